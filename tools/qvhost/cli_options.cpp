/*
 * Sets the repeat policy of single-value options already added to a command; later ones keep
 * theirs.
 */
#include "tools/qvhost/cli_options.h"

#include <CLI/CLI.hpp>

namespace qvhost {

void takeLastValue(CLI::App& command) {
  for (CLI::Option* option : command.get_options()) {
    if (option->get_expected_max() <= 1) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
}

}  // namespace qvhost
