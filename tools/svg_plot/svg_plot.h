// A line plot as an SVG document: axes with ticks and labels, a grid, reference lines, one line
// per series, each in a colour of its own, and a legend. NaN points leave a gap in their line.
#pragma once

#include <string>
#include <vector>

namespace svg_plot {

struct PlotSeries {
  std::string label;
  std::vector<double> x;
  std::vector<double> y;
};

// A dashed straight line from (x1, y1) to (x2, y2), named in the legend; `setsRange`: the plot's
// vertical range includes it.
struct ReferenceLine {
  std::string label;
  double x1, y1, x2, y2;
  bool setsRange;
};

struct Plot {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  std::vector<ReferenceLine> references;
  std::vector<PlotSeries> series;
};

// The colour of series `index`: a palette of ten, then hues a golden angle apart, so that no
// two series of a plot share one.
std::string seriesColour(size_t index);

std::string renderSvg(const Plot& plot);

// Tick positions with a step of 1, 2 or 5 times a power of ten, about `count` of them.
std::vector<double> niceTicks(double low, double high, int count);

}  // namespace svg_plot
