/*
 * Keeps one loaded library for the whole test program and opens instances over it. load() must
 * succeed before library() is called or a ModuleTest is constructed, since both dereference the
 * shared pointer.
 */
#include <gtest/gtest.h>

#include "tests/support/module_under_test.h"

#include <cstdio>
#include <memory>

namespace qvtest {

namespace {
std::unique_ptr<qvhost::ModuleLibrary>& loaded() {
  // Built on first use, so it does not depend on the order in which other files' statics are
  // initialized.
  static std::unique_ptr<qvhost::ModuleLibrary> library;
  return library;
}
}  // namespace

bool ModuleUnderTest::load() {
  std::string error;
  loaded() = qvhost::ModuleLibrary::load(defaultModulePath(), &error);
  if (!loaded()) std::fprintf(stderr, "cannot test: %s\n", error.c_str());
  return loaded() != nullptr;
}

const qvhost::ModuleLibrary& ModuleUnderTest::library() { return *loaded(); }

void bindClipBuffers(qvhost::HostedInstance& instance, const float* in, const float* clip,
                     float* out) {
  // The host writes buffer addresses into the members; the module only reads through them.
  instance.writePinVariable(kInputPin, const_cast<float*>(in));
  instance.writePinVariable(kClipPin, const_cast<float*>(clip));
  instance.writePinVariable(kOutputPin, out);
}

void ModuleTest::TearDown() {
  // Runs after the test body, whose local instances are destroyed by then, so calls made during
  // their destruction are seen too.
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
