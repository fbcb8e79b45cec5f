// qvhost curve: the module's transfer curve, measured by running the module itself over an
// input ramp once per clip factor, drawn as an SVG plot.
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostlib/recording_host.h"
#include "tools/hostlib/system_error.h"
#include "tools/qvhost/cli.h"
#include "tools/qvhost/commands.h"
#include "tools/qvhost/module_file.h"
#include "tools/qvhost/output_file.h"
#include "tools/qvhost/render_job.h"
#include "tools/qvhost/svg_plot.h"

namespace qvhost {

namespace {

constexpr char kUsage[] = "qvhost curve MODULE [--k LIST] [--range X] [--points N] OUT.svg";
constexpr char kDefaultK[] = "0.5,1,2,4,8";

std::vector<double> parseList(const std::string& text) {
  std::vector<double> values;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) values.push_back(parseFiniteNumber(item, "clip factor"));
  if (values.empty()) throw usageError("--k '" + text + "' names no clip factor");
  return values;
}

std::string moduleName(const ModuleLibrary& library) {
  ModuleDescription description{};
  if (library.getModuleProperties()(SE_MODULE_INDEX, &description) == 0 || description.name == nullptr) {
    return library.path();
  }
  return description.name;
}

}  // namespace

int runCurve(const Args& args) {
  const ParsedArgs parsed(args, {"--k", "--range", "--points", "--display-out"}, {});
  if (parsed.help()) {
    std::printf("usage: %s\n\n"
                "Runs MODULE over an input ramp from -X to X once for each clip factor, and plots\n"
                "output against input as an SVG file with axes, ticks, labels and a legend.\n\n"
                "  --k LIST     comma-separated clip factors (default %s)\n"
                "  --range X    input ramp from -X to X (default 4)\n"
                "  --points N   points on the ramp (default 1601)\n",
                kUsage, kDefaultK);
    return 0;
  }
  parsed.expectPositionals(2, kUsage);
  const std::string& modulePath = parsed.positionals()[0];
  const std::string& outPath = parsed.positionals()[1];
  const std::vector<double> factors = parseList(parsed.value("--k", kDefaultK));
  const double range = parsed.has("--range") ? parseFiniteNumber(parsed.value("--range"), "range") : 4.0;
  if (range <= 0) throw usageError("range '" + parsed.value("--range") + "' is not positive");
  const int32_t points = parsed.has("--points")
                             ? parsePositiveInteger(parsed.value("--points"), "point count", 1 << 20)
                             : 1601;
  if (points < 2) throw usageError("point count '" + parsed.value("--points") + "' is below 2");
  if (outPath != "-" && sameFile(modulePath, outPath)) throw usageError("output '" + outPath + "' is the module");

  if (needsWindowsBuild(modulePath)) {
    return runWindowsBuild({"curve", windowsPath(modulePath), "--k", parsed.value("--k", kDefaultK),
                            "--range", parsed.value("--range", "4"), "--points",
                            std::to_string(points), windowsPath(outPath), "--display-out", outPath});
  }
  std::unique_ptr<ModuleLibrary> probe = loadModule(modulePath);
  Plot plot;
  plot.title = moduleName(*probe) + " transfer curve, measured";
  plot.xLabel = "input sample";
  plot.yLabel = "output sample";
  probe.reset();

  std::vector<float> ramp(static_cast<size_t>(points)), output(static_cast<size_t>(points));
  for (int32_t i = 0; i < points; ++i) {
    ramp[static_cast<size_t>(i)] = static_cast<float>(-range + 2.0 * range * i / (points - 1));
  }
  for (double k : factors) {
    RenderJobSettings settings;
    settings.clipSource = RenderJobSettings::kConstant;
    settings.clipValue = static_cast<float>(k);
    std::unique_ptr<RenderJob> job = openLocalRenderJob(loadModule(modulePath), settings);
    job->process(ramp.data(), nullptr, output.data(), points);
    job->finish();
    PlotSeries series;
    char label[48];
    std::snprintf(label, sizeof label, "k = %g", static_cast<double>(settings.clipValue));
    series.label = label;
    for (int32_t i = 0; i < points; ++i) {
      series.x.push_back(ramp[static_cast<size_t>(i)]);
      series.y.push_back(output[static_cast<size_t>(i)]);
    }
    plot.series.push_back(series);
  }

  OutputDestination destination(outPath);
  const std::string svg = renderSvg(plot);
  if (destination.isStream()) {
    if (std::fwrite(svg.data(), svg.size(), 1, destination.stream()) != 1) {
      throw CommandFailure("cannot write '" + outPath + "': " + errnoText(errno));
    }
  } else {
    std::FILE* file = std::fopen(destination.filePath().c_str(), "wb");
    if (file == nullptr) throw CommandFailure("cannot create '" + outPath + "': " + errnoText(errno));
    const bool written = std::fwrite(svg.data(), svg.size(), 1, file) == 1;
    const int reason = errno;
    if (std::fclose(file) != 0 || !written) {
      throw CommandFailure("cannot write '" + outPath + "': " + errnoText(written ? errno : reason));
    }
  }
  destination.commit();
  std::fprintf(destination.isStandardOutput() ? stderr : stdout, "wrote '%s': %zu curves over [-%g, %g]\n", parsed.value("--display-out", outPath).c_str(),
              factors.size(), range, range);
  return 0;
}

}  // namespace qvhost
