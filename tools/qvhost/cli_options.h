// What the commands' own options share on the command-line parser (CLI11).
#pragma once

namespace CLI {
class App;
}

namespace qvhost {

// Every option of `command` that takes one value takes the last one given when it is repeated,
// as sox and ffmpeg do ("--clip 3 -c 4" is 4).
void takeLastValue(CLI::App& command);

}  // namespace qvhost
