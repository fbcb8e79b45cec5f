/*
 * Turns each question about a module into a message to a server in a child process, and turns what
 * comes back into a value, a failed outcome or a CommandFailure. The constructor starts the child,
 * request() makes one exchange, and declarationOf() and checkOutcomeOf() judge the reply. The
 * one-shot calls end the child with finish() after their request; the isolated ones leave it
 * running and need isolateEachRequest() first. The child's failure texts pass through shown(), so
 * that they carry the path the user gave.
 */
#include "tools/qvhost/module_client.h"

#include "tools/qvhost/cli.h"
#include "tools/qvhost/windows_build.h"

namespace qvhost {

ModuleClient::ModuleClient(const std::string& modulePath, const Limits& limits) : modulePath_(modulePath) {
  const ServerLaunch launch = serverLaunchFor(modulePath);
  // The server may know the module by another path than the user does, so both are kept for
  // shown().
  serverPath_ = launch.modulePath;
  windowsServer_ = launch.windows;
  std::string error;
  child_ = ModuleChild::start(launch.command, limits, &error);
  if (!child_) throw CommandFailure(error);
}

std::string ModuleClient::shown(const std::string& text) const {
  if (serverPath_ == modulePath_) return text;
  std::string result;
  size_t from = 0;
  // The search goes on behind each match in the original text, so a user's path that contains the
  // server's is not replaced again. With the server's path Z:\tmp\a.dll and the user's a.dll,
  // "cannot load Z:\tmp\a.dll!" gives its first 12 characters, then a.dll, then the rest from 24,
  // "!".
  for (size_t at = text.find(serverPath_); at != std::string::npos; at = text.find(serverPath_, from)) {
    result.append(text, from, at - from).append(modulePath_);
    from = at + serverPath_.size();
  }
  return result.append(text, from, std::string::npos);
}

ModuleClient::Reply ModuleClient::request(uint32_t type, const server::MessageWriter& fields) {
  return request(type, fields.bytes().data(), fields.bytes().size());
}

ModuleClient::Reply ModuleClient::request(uint32_t type, const void* payload, size_t bytes) {
  // A server that stopped reading may have said why before it went: its answer is read either way.
  child_->send(type, payload, bytes);
  // The kind starts as kLost, which the early return below leaves in place.
  Reply reply;
  ModuleChild::Message message;
  if (!child_->receive(&message)) {
    reply.text = shown(child_->failure());
    return reply;
  }
  if (message.type == server::kFailed) {
    reply.kind = Reply::Kind::kRefused;
    reply.text = shown(message.text());
    return reply;
  }
  // Any type but kFailed counts as an answer here; the caller compares it with the type it asked
  // for.
  reply.kind = Reply::Kind::kAnswer;
  reply.type = message.type;
  reply.payload = std::move(message.payload);
  return reply;
}

std::string ModuleClient::finish(int okStatus) { return shown(child_->finish(okStatus)); }

void ModuleClient::isolateEachRequest(const Limits& perRequest) {
  server::MessageWriter limits;
  limits.i32(perRequest.totalMs).i32(perRequest.stallMs).i32(perRequest.stallInModuleOnly ? 1 : 0);
  limits.text(perRequest.purpose);
  const Reply reply = request(server::kIsolate, limits);
  // A lost child may leave no text, and an answer of another type has none: the fixed sentence
  // covers both.
  if (reply.kind != Reply::Kind::kAnswer || reply.type != server::kIsolating) {
    throw CommandFailure(reply.text.empty() ? "the module server does not isolate its requests" : reply.text);
  }
}

// `failure` counts only for a lost reply: a declaration that arrived is used even if the child
// failed afterwards.
Declaration ModuleClient::declarationOf(const Reply& reply, const std::string& failure) const {
  if (reply.kind == Reply::Kind::kRefused) throw CommandFailure(reply.text);
  if (reply.kind == Reply::Kind::kLost) {
    const std::string why = !reply.text.empty() ? reply.text : failure;
    throw CommandFailure("'" + modulePath_ + "': " + (why.empty() ? "the describing process gave no answer" : why));
  }
  Declaration declaration;
  // The type is compared first, so that take() reads only fields sent as a declaration.
  if (reply.type != server::kDeclaration || !server::take(reply.payload, &declaration)) {
    throw CommandFailure("'" + modulePath_ + "': the describing process's answer is damaged");
  }
  return declaration;
}

// Unlike declarationOf(), this throws nothing of its own: a refusal, a lost child and a damaged
// answer each become a failed outcome with the reason as its detail.
CheckOutcome ModuleClient::checkOutcomeOf(const Reply& reply) const {
  if (reply.kind == Reply::Kind::kRefused) return CheckOutcome{false, reply.text};
  CheckOutcome outcome;
  if (reply.kind != Reply::Kind::kAnswer || reply.type != server::kCheckOutcome || !server::take(reply.payload, &outcome)) {
    return CheckOutcome{false, reply.kind == Reply::Kind::kLost && !reply.text.empty() ? reply.text
                                                                                     : "the check ended without a result"};
  }
  // Only a delivered detail still needs this; request() has already put the user's path into
  // reply.text.
  outcome.detail = shown(outcome.detail);
  return outcome;
}

Declaration ModuleClient::describe(bool open) {
  // Held in a variable so that the exchange is over before finish() ends the child.
  const Reply reply = request(server::kDescribe, server::MessageWriter().i32(open ? 1 : 0));
  // What the process does after its answer (a leak checker's verdict at exit, for one) is no
  // part of the declaration: validate's memory check is where it counts.
  return declarationOf(reply, finish());
}

Declaration ModuleClient::describeIsolated(bool open) {
  // The server's own failure, if it has one, is in the reply.
  return declarationOf(request(server::kDescribe, server::MessageWriter().i32(open ? 1 : 0)), "");
}

CheckOutcome ModuleClient::runCheck(const std::string& name, uint32_t seed) {
  // The seed travels as the same 32 bits, so 4294967295 is sent as -1.
  const Reply reply =
      request(server::kRunCheck, server::MessageWriter().text(name).i32(static_cast<int32_t>(seed)));
  // Status 1 after the answer is the verdict of a leak checker at exit: the memory check is
  // where a leak counts.
  const std::string failure = finish(1);
  // The child's failure outranks its reply: a check that answered and then crashed on the way out
  // has failed.
  if (!failure.empty()) {
    const ModulePhase phase = lastPhase().phase;
    CheckOutcome ended{false, failure};
    ended.endedInProcessing = phase == ModulePhase::kBlock || phase == ModulePhase::kEvent;
    return ended;
  }
  return checkOutcomeOf(reply);
}

// No finish() and no phase here: endedInProcessing keeps its default or what take() read from the
// answer.
CheckOutcome ModuleClient::runIsolatedCheck(const std::string& name, uint32_t seed) {
  return checkOutcomeOf(
      request(server::kRunCheck, server::MessageWriter().text(name).i32(static_cast<int32_t>(seed))));
}

Trace ModuleClient::recordTrace(uint32_t seed, const std::string& which) {
  const Reply reply = request(server::kRecordTrace, server::MessageWriter().i32(static_cast<int32_t>(seed)));
  // With the default status, exit status 1 is not excused as it is in runCheck(), even after a
  // whole trace.
  const std::string failure = finish();
  const std::string tracing = "tracing the " + which + " '" + modulePath_ + "': ";
  if (!failure.empty()) throw CommandFailure(tracing + failure);
  if (reply.kind == Reply::Kind::kRefused) throw CommandFailure(tracing + reply.text);
  Trace trace;
  if (reply.kind != Reply::Kind::kAnswer || reply.type != server::kTrace || !server::take(reply.payload, &trace)) {
    throw CommandFailure(tracing + "the trace is cut short");
  }
  return trace;
}

Declaration describeModule(const std::string& path, int timeoutMs, bool open) {
  ModuleClient::Limits limits;
  limits.totalMs = timeoutMs;
  limits.purpose = "describe";
  // The temporary client lives until describe() has returned its declaration by value.
  return ModuleClient(path, limits).describe(open);
}

}  // namespace qvhost
