// A line plot as an SVG document: axes with ticks and labels, a grid, one line per series and
// a legend. NaN points leave a gap in their line.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

struct PlotSeries {
  std::string label;
  std::vector<double> x;
  std::vector<double> y;
};

struct Plot {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  std::vector<PlotSeries> series;
};

std::string renderSvg(const Plot& plot);

// Tick positions with a step of 1, 2 or 5 times a power of ten, about `count` of them.
std::vector<double> niceTicks(double low, double high, int count);

}  // namespace qvhost
