// qvhost curve: the module's transfer curve, measured by running the module itself over an
// input ramp once per clip factor, drawn as an SVG plot. The module runs in a child process, as
// in render, so that one that crashes or hangs is reported with its phase.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostlib/system/system_error.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/cli_options.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/file_paths.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/module_client.h"
#include "tools/qvhost/served_render.h"
#include "tools/svg_plot/svg_plot.h"

namespace qvhost {

namespace {

// Kept as text because it takes the same route as a typed --k: parseList splits it, and the help
// shows it as the default. Its five factors give five curves.
constexpr char kDefaultK[] = "0.5,1,2,4,8";

// The numbers stay strings until runCurve parses them, so a refusal can quote what was typed.
struct CurveOptions {
  std::string module;
  std::string out;
  std::string factors = kDefaultK;
  std::string range = "4";
  std::string points = "1601";
  std::string timeout = "60";
};

// Splits at commas and keeps the order given, which becomes the order of the channels and of the
// legend. A duplicate factor is kept and gets its own curve. "1,2" gives {1, 2}; a trailing comma
// adds no item, while an empty item in the middle goes to parseFiniteNumber as an empty string.
std::vector<double> parseList(const std::string& text) {
  std::vector<double> values;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) values.push_back(parseFiniteNumber(item, "clip factor"));
  // Only an empty text gets here without an item, since getline then reads nothing.
  if (values.empty()) throw usageError("--k '" + text + "' names no clip factor");
  return values;
}

int runCurve(const CurveOptions& options) {
  const std::string& modulePath = options.module;
  const std::string& outPath = options.out;
  const std::vector<double> factors = parseList(options.factors);
  const double range = parseFiniteNumber(options.range, "range");
  if (range <= 0) throw usageError("range '" + options.range + "' is not positive");
  const int32_t points = parsePositiveInteger(options.points, "point count", 1 << 20);
  // The ramp divides by points - 1, so a single point would divide by zero.
  if (points < 2) throw usageError("point count '" + options.points + "' is below 2");
  if (outPath != "-" && sameFile(modulePath, outPath)) throw usageError("output '" + outPath + "' is the module");
  std::string extension = std::filesystem::path(outPath).extension().string();
  // Lower-cased so that .SVG passes as .svg. The cast to unsigned char is needed because tolower
  // is undefined for negative char values.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (outPath != "-" && !extension.empty() && extension != ".svg") {
    throw usageError("'" + outPath + "': curve writes SVG only, so OUT needs the extension .svg (or none, or - for standard output)");
  }
  const int32_t timeoutMs = parseSecondsAsMs(options.timeout, "timeout", 86400);
  // Done before the render because the plot's title needs the declared name; a module without one
  // is titled by its path.
  const Declaration declaration = describeModule(modulePath, timeoutMs);
  svg_plot::Plot plot;
  plot.title = declaration.name.value_or(modulePath) + " transfer curve, measured";
  plot.xLabel = "input sample";
  plot.yLabel = "output sample";
  // Both full-scale lines run level across the whole ramp, and the unity line is its diagonal,
  // from (-range, -range) to (range, range).
  plot.references = {{"full scale (+1)", -range, 1.0, range, 1.0, true},
                     {"full scale (-1)", -range, -1.0, range, -1.0, true},
                     {"unity gain (out = in)", -range, -range, range, range, false}};

  // One render of as many channels as clip factors: every channel the same ramp, each with its
  // own clip factor held, so one child draws every curve.
  const size_t curves = factors.size();
  std::vector<float> ramp(static_cast<size_t>(points));
  for (int32_t i = 0; i < points; ++i) {
    // Both ends are included: with range 4 and 1601 points the step is 8 / 1600 = 0.005, so i = 0
    // gives -4, i = 800 gives 0 and i = 1600 gives 4. The leading 2.0 keeps the product in double.
    ramp[static_cast<size_t>(i)] = static_cast<float>(-range + 2.0 * range * i / (points - 1));
  }
  // Interleaved buffers: frame i of curve c is at i * curves + c. The defaults need 1601 * 5 =
  // 8005 floats in each. The declarators run left to right, so input already has its size when
  // clip and output copy it.
  std::vector<float> input(ramp.size() * curves), clip(input.size()), output(input.size());
  for (size_t i = 0; i < ramp.size(); ++i) {
    for (size_t c = 0; c < curves; ++c) {
      input[i * curves + c] = ramp[i];
      clip[i * curves + c] = static_cast<float>(factors[c]);
    }
  }
  RenderJobSettings settings;
  settings.channels = static_cast<int32_t>(curves);
  // The factor differs between channels, so it has to come from the clip buffer and not from one
  // constant.
  settings.clipSource = RenderJobSettings::kStream;
  settings.watchdogMs = timeoutMs;
  std::unique_ptr<RenderJob> job = openRenderJob(modulePath, settings);
  // The last block may be shorter: 1601 points in blocks of 1024 would go as 1024 and then 577.
  for (int32_t done = 0; done < points; done += settings.blockSize) {
    const int32_t frames = std::min(settings.blockSize, points - done);
    // done counts frames but the buffers hold samples, hence the factor of curves.
    const size_t at = static_cast<size_t>(done) * curves;
    job->process(input.data() + at, clip.data() + at, output.data() + at, frames);
  }
  job->finish();
  for (size_t c = 0; c < curves; ++c) {
    svg_plot::PlotSeries series;
    char label[48];
    // Goes through float as the clip buffer did, so the label shows the value the module was
    // given.
    std::snprintf(label, sizeof label, "k = %g", static_cast<double>(static_cast<float>(factors[c])));
    series.label = label;
    for (size_t i = 0; i < ramp.size(); ++i) {
      series.x.push_back(ramp[i]);
      series.y.push_back(output[i * curves + c]);
    }
    plot.series.push_back(series);
  }

  // Opened only after the render and the plot's data are complete, so an exception from the
  // module's run comes before OUT is touched.
  OutputDestination destination(outPath);
  writeWhole(destination, svg_plot::renderSvg(plot));
  // With the SVG on standard output, this line must go to standard error or it would end up inside
  // the document.
  std::fprintf(destination.isStandardOutput() ? stderr : stdout, "wrote '%s': %zu curve%s over [-%g, %g]\n",
               outPath.c_str(), factors.size(), factors.size() == 1 ? "" : "s", range, range);
  return 0;
}

}  // namespace

void addCurveCommand(CLI::App& app, int* status) {
  // Shared with the callback, which runs after this function has returned; the options write into
  // these fields during parsing. status is a plain pointer and must stay valid until then.
  auto options = std::make_shared<CurveOptions>();
  CLI::App* command = app.add_subcommand("curve", "the measured transfer curve as an SVG plot");
  command->footer(
      "Runs MODULE over an input ramp from -X to X once for each clip factor, and plots output\n"
      "against input as an SVG file with axes, ticks, labels, a legend, and reference lines at\n"
      "full scale and at unity gain. OUT may be - (standard output); an extension other than\n"
      ".svg is refused, since SVG is all it writes.");
  command->add_option("MODULE", options->module, "the module file")->type_name("")->required();
  command->add_option("OUT", options->out, "the SVG file to write (- for standard output)")->type_name("")->required();
  command->add_option("-k,--k", options->factors, "comma-separated clip factors")->type_name("LIST")->capture_default_str();
  command->add_option("-r,--range", options->range, "input ramp from -X to X")->type_name("X")->capture_default_str();
  command->add_option("-n,--points", options->points, "points on the ramp")->type_name("N")->capture_default_str();
  command->add_option("-t,--timeout", options->timeout, "seconds without progress before the module counts as hung")
      ->type_name("S")
      ->capture_default_str();
  takeLastValue(*command);
  command->callback([options, status] { *status = runCurve(*options); });
}

}  // namespace qvhost
