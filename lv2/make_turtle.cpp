// make_turtle TEMPLATE OUTPUT [NAME=VALUE...]: writes the template with every @NAME@ replaced,
// at build time. The controls' ranges and defaults come from the headers that the code uses, so
// the Turtle that hosts read holds the very numbers that run() clamps to; NAME=VALUE pairs add
// the build's own values (the version). A placeholder without a value is an error, not a blank.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "lv2/oversampler.h"
#include "lv2/plugin_controls.h"

namespace {

#define QV_TURTLE_TEXT_(token) #token
#define QV_TURTLE_TEXT(token) QV_TURTLE_TEXT_(token)

// A decimal as Turtle reads a number of type xsd:decimal: with a point (100 becomes 100.0).
std::string turtleDecimal(const std::string& text) {
  return text.find_first_of(".eE") == std::string::npos ? text + ".0" : text;
}

std::map<std::string, std::string> controlValues() {
  return {
      {"CLIP_FACTOR_MIN", turtleDecimal(clipper::kClipFactorMinText)},
      {"CLIP_FACTOR_MAX", turtleDecimal(clipper::kClipFactorMaxText)},
      {"CLIP_FACTOR_DEFAULT", turtleDecimal(QV_TURTLE_TEXT(QV_LV2_CLIP_FACTOR_DEFAULT))},
      {"LEVEL_MIN_DB", turtleDecimal(QV_TURTLE_TEXT(QV_LV2_LEVEL_MIN_DB))},
      {"LEVEL_MAX_DB", turtleDecimal(QV_TURTLE_TEXT(QV_LV2_LEVEL_MAX_DB))},
      {"LEVEL_DEFAULT_DB", turtleDecimal(QV_TURTLE_TEXT(QV_LV2_LEVEL_DEFAULT_DB))},
      {"OVERSAMPLING_OFF", turtleDecimal(QV_TURTLE_TEXT(QV_LV2_OVERSAMPLING_OFF))},
      {"OVERSAMPLING_MAX", turtleDecimal(QV_TURTLE_TEXT(QV_LV2_OVERSAMPLING_MAX))},
      {"LATENCY_MAX", turtleDecimal(std::to_string(quorvantine_lv2::Oversampler::kMaxLatency))},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_turtle TEMPLATE OUTPUT [NAME=VALUE...]\n";
    return 2;
  }
  std::map<std::string, std::string> values = controlValues();
  for (int i = 3; i < argc; ++i) {
    const std::string pair = argv[i];
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) {
      std::cerr << "make_turtle: not NAME=VALUE: " << pair << "\n";
      return 2;
    }
    values[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  std::ifstream input(argv[1]);
  std::stringstream text;
  text << input.rdbuf();
  if (!input) {
    std::cerr << "make_turtle: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string source = text.str();
  // A placeholder is @ and a name of capitals, digits and underscores, then @; any other @ (in
  // @prefix, in a mail address) is text.
  std::string result;
  size_t at = 0;
  while (at < source.size()) {
    const size_t end = source.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 1);
    if (source[at] != '@' || end == at + 1 || end == std::string::npos || source[end] != '@') {
      result += source[at++];
      continue;
    }
    const std::string name = source.substr(at + 1, end - at - 1);
    const auto value = values.find(name);
    if (value == values.end()) {
      std::cerr << argv[1] << ": no value for @" << name << "@\n";
      return 1;
    }
    result += value->second;
    at = end + 1;
  }
  // Written beside and renamed, so that an interrupted build leaves no half file.
  const std::string partial = std::string(argv[2]) + ".partial";
  std::ofstream output(partial, std::ios::binary);
  output << result;
  output.close();
  if (!output || std::rename(partial.c_str(), argv[2]) != 0) {
    std::cerr << "make_turtle: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
