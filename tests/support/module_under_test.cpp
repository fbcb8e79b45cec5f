#include <gtest/gtest.h>

#include "tests/support/module_under_test.h"

#include <cstdio>
#include <memory>

namespace qvtest {

namespace {
std::unique_ptr<qvhost::ModuleLibrary>& loaded() {
  static std::unique_ptr<qvhost::ModuleLibrary> library;
  return library;
}
}  // namespace

bool ModuleUnderTest::load() {
  std::string error;
  loaded() = qvhost::ModuleLibrary::load(qvhost::defaultModulePath(), &error);
  if (!loaded()) std::fprintf(stderr, "cannot test: %s\n", error.c_str());
  return loaded() != nullptr;
}

const qvhost::ModuleLibrary& ModuleUnderTest::library() { return *loaded(); }

void ModuleTest::TearDown() {
  for (const qvhost::HostCall& call : qvhost::RecordingHost::strayCalls()) {
    ADD_FAILURE() << "host call for no live instance: " << qvhost::describeHostCall(call);
  }
}

std::unique_ptr<qvhost::HostedInstance> ModuleTest::openInstance(int32_t frames) {
  auto instance = host.create();
  if (instance == nullptr) return nullptr;
  instance->attachAudioBuffers(frames);
  instance->open();
  return instance;
}

}  // namespace qvtest
