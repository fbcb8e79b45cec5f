/*
 * Builds the SVG text by appending to one string, so what comes later is painted over what came
 * before: background, grid, ticks, labels, frame, reference lines, then series. The data range is
 * settled first, because the tick positions and both coordinate mappings depend on it. Ticks are
 * chosen in data units, and their spacing also decides how many decimals their labels show.
 */
#include "tools/svg_plot/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace svg_plot {

namespace {

constexpr double kWidth = 860, kHeight = 560;
// The plot area is what these margins leave: 860 - 80 - 190 = 590 wide and 560 - 50 - 70 = 440
// high. The wide right margin holds the legend.
constexpr double kLeft = 80, kRight = 190, kTop = 50, kBottom = 70;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

// Works through the input one character at a time, so the ampersands of the entities it adds are
// not escaped again.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string tickLabel(double value, double step) {
  char text[32];
  // Enough decimals to tell neighbouring ticks apart: a step of 0.05 gives -log10 = 1.30, rounded
  // up to 2. The 1e-9 keeps a step of 0.1, whose logarithm may land just above 1, from getting a
  // second decimal.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  // Adding up steps can leave a tiny remainder where zero is meant; replacing it with 0.0 avoids a
  // label such as "-0.0".
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-6 ? 0.0 : value);
  return text;
}

}  // namespace

std::string seriesColour(size_t index) {
  constexpr size_t kPaletteSize = sizeof kColours / sizeof kColours[0];
  if (index < kPaletteSize) return kColours[index];
  char text[40];
  // Index 10 starts at hue 15.0 and index 11 lands on 152.5, with the lightness alternating
  // between 38% and 55%.
  const double hue = std::fmod(static_cast<double>(index - kPaletteSize) * 137.50776405 + 15.0, 360.0);
  std::snprintf(text, sizeof text, "hsl(%.1f,70%%,%d%%)", hue, index % 2 == 0 ? 38 : 55);
  return text;
}

std::vector<double> niceTicks(double low, double high, int count) {
  std::vector<double> ticks;
  if (!(high > low) || count < 1) return ticks;
  const double rough = (high - low) / count;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double fraction = rough / power;
  // For 0 to 1 and a count of 8, rough is 0.125, power 0.1 and fraction 1.25, so the step is 0.1
  // and eleven ticks result: the count is a target, not a limit.
  const double step = (fraction < 1.5 ? 1 : fraction < 3.5 ? 2 : fraction < 7.5 ? 5 : 10) * power;
  // The tolerances of 1e-9 steps keep a tick that rounding has moved just past either bound.
  for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step) {
    ticks.push_back(t);
  }
  return ticks;
}

std::string renderSvg(const Plot& plot) {
  double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
  for (const PlotSeries& s : plot.series) {
    for (size_t i = 0; i < s.x.size(); ++i) {
      // Each series needs at least as many y values as x values, since x gives the count for both.
      // A point without a finite y widens neither axis.
      if (!std::isfinite(s.y[i])) continue;
      xMin = std::min(xMin, s.x[i]);
      xMax = std::max(xMax, s.x[i]);
      yMin = std::min(yMin, s.y[i]);
      yMax = std::max(yMax, s.y[i]);
    }
  }
  for (const ReferenceLine& line : plot.references) {
    if (!line.setsRange) continue;
    yMin = std::min({yMin, line.y1, line.y2});
    yMax = std::max({yMax, line.y1, line.y2});
  }
  // Also taken when no point was finite, as the bounds are then still infinity and -infinity. A
  // width of zero would make px divide by zero.
  if (!(xMax > xMin)) { xMin = -1; xMax = 1; }
  // Flat data at 3 gets the range 2 to 4, and a plot without data -1 to 1; yMax builds on the yMin
  // just replaced.
  if (!(yMax > yMin)) { yMin = std::isfinite(yMin) ? yMin - 1 : -1; yMax = yMin + 2; }
  const double pad = (yMax - yMin) * 0.06;
  yMin -= pad;
  yMax += pad;
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto px = [&](double x) { return kLeft + (x - xMin) / (xMax - xMin) * plotW; };
  // SVG's y grows downwards, so yMax maps to the top edge.
  auto py = [&](double y) { return kTop + (yMax - y) / (yMax - yMin) * plotH; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" +
         number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(kLeft + plotW / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"17\">" +
         escape(plot.title) + "</text>\n";

  // Grid, ticks and their labels.
  const std::vector<double> xTicks = niceTicks(xMin, xMax, 8);
  const std::vector<double> yTicks = niceTicks(yMin, yMax, 8);
  // A single tick has no spacing to measure, so a step of 1 stands in and its label shows no
  // decimals.
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
  svg += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
  for (double t : xTicks) {
    svg += "<line x1=\"" + number(px(t)) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(px(t)) +
           "\" y2=\"" + number(kTop + plotH) + "\"/>\n";
  }
  for (double t : yTicks) {
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(py(t)) + "\" x2=\"" +
           number(kLeft + plotW) + "\" y2=\"" + number(py(t)) + "\"/>\n";
  }
  svg += "</g>\n<g stroke=\"black\" stroke-width=\"1\">\n";
  for (double t : xTicks) {
    svg += "<line x1=\"" + number(px(t)) + "\" y1=\"" + number(kTop + plotH) + "\" x2=\"" +
           number(px(t)) + "\" y2=\"" + number(kTop + plotH + 6) + "\"/>\n";
  }
  for (double t : yTicks) {
    svg += "<line x1=\"" + number(kLeft - 6) + "\" y1=\"" + number(py(t)) + "\" x2=\"" +
           number(kLeft) + "\" y2=\"" + number(py(t)) + "\"/>\n";
  }
  svg += "</g>\n";
  for (double t : xTicks) {
    svg += "<text x=\"" + number(px(t)) + "\" y=\"" + number(kTop + plotH + 22) +
           "\" text-anchor=\"middle\">" + tickLabel(t, xStep) + "</text>\n";
  }
  for (double t : yTicks) {
    svg += "<text x=\"" + number(kLeft - 10) + "\" y=\"" + number(py(t) + 4) +
           "\" text-anchor=\"end\">" + tickLabel(t, yStep) + "</text>\n";
  }
  // The zero lines, where they are inside the plot, and the frame.
  svg += "<g stroke=\"#888\" stroke-width=\"1\">\n";
  if (xMin < 0 && xMax > 0) {
    svg += "<line x1=\"" + number(px(0)) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(px(0)) +
           "\" y2=\"" + number(kTop + plotH) + "\"/>\n";
  }
  if (yMin < 0 && yMax > 0) {
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(py(0)) + "\" x2=\"" +
           number(kLeft + plotW) + "\" y2=\"" + number(py(0)) + "\"/>\n";
  }
  svg += "</g>\n<rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" + number(plotW) +
         "\" height=\"" + number(plotH) + "\" fill=\"none\" stroke=\"black\"/>\n";
  svg += "<text x=\"" + number(kLeft + plotW / 2) + "\" y=\"" + number(kHeight - 20) +
         "\" text-anchor=\"middle\">" + escape(plot.xLabel) + "</text>\n";
  svg += "<text transform=\"translate(22 " + number(kTop + plotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + escape(plot.yLabel) + "</text>\n";

  // The series, clipped to the plot area, and the legend.
  svg += "<clipPath id=\"area\"><rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) +
         "\" width=\"" + number(plotW) + "\" height=\"" + number(plotH) + "\"/></clipPath>\n";
  const double lx = kLeft + plotW + 20;
  double ly = kTop + 18;
  // Lines that don't set the range may run outside it, hence the clip path. Drawn before the
  // series, they stay beneath them.
  for (const ReferenceLine& line : plot.references) {
    svg += "<line class=\"reference\" clip-path=\"url(#area)\" x1=\"" + number(px(line.x1)) + "\" y1=\"" +
           number(py(line.y1)) + "\" x2=\"" + number(px(line.x2)) + "\" y2=\"" + number(py(line.y2)) +
           "\" stroke=\"#555\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
  }
  for (size_t s = 0; s < plot.series.size(); ++s) {
    const PlotSeries& series = plot.series[s];
    const std::string colour = seriesColour(s);
    std::string path;
    bool penDown = false;
    for (size_t i = 0; i < series.x.size(); ++i) {
      // A gap lifts the pen, so the next finite point opens a new subpath: y values 1, NaN, 2, 3
      // become M, M, L.
      if (!std::isfinite(series.y[i])) {
        penDown = false;
        continue;
      }
      path += (penDown ? " L" : " M") + number(px(series.x[i])) + " " + number(py(series.y[i]));
      penDown = true;
    }
    if (!path.empty()) {
      svg += "<path clip-path=\"url(#area)\" fill=\"none\" stroke=\"" + colour +
             "\" stroke-width=\"2\" d=\"" + path + "\"/>\n";
    }
    // The legend row is written even when the path is empty.
    svg += "<line x1=\"" + number(lx) + "\" y1=\"" + number(ly) + "\" x2=\"" + number(lx + 28) +
           "\" y2=\"" + number(ly) + "\" stroke=\"" + colour + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + number(lx + 36) + "\" y=\"" + number(ly + 4) + "\">" +
           escape(series.label) + (path.empty() ? " (no finite output)" : "") + "</text>\n";
    ly += 24;
  }
  // ly carries on from the series rows, so reference lines are listed below them.
  for (const ReferenceLine& line : plot.references) {
    svg += "<line x1=\"" + number(lx) + "\" y1=\"" + number(ly) + "\" x2=\"" + number(lx + 28) +
           "\" y2=\"" + number(ly) + "\" stroke=\"#555\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
    svg += "<text x=\"" + number(lx + 36) + "\" y=\"" + number(ly + 4) + "\">" + escape(line.label) + "</text>\n";
    ly += 24;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace svg_plot
