// qvhost bridge: the Windows build's side of the processing bridge (bridge.h). Not for users.
#include <cstdio>

#include "tools/qvhost/bridge.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"

namespace qvhost {

int runBridge(const Args& args) {
  const ParsedArgs parsed(args, {}, {});
  if (parsed.help()) {
    std::puts("usage: qvhost bridge MODULE\n\nServes one render for the Linux build of qvhost on "
              "standard input and output (started by qvhost render; not for direct use).");
    return 0;
  }
  parsed.expectPositionals(1, "qvhost bridge MODULE");
  return runBridgeChild(parsed.positionals()[0]);
}

}  // namespace qvhost
