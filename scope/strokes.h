#pragma once

#include "view.h"

#include <vector>

namespace scope {

/// One pixel column's vertical stroke in a lane, in pixel rows (y down);
/// both ends are drawn.
struct Stroke
{
    int column;     ///< the pixel column, from the plot's left
    int top;        ///< the row of the column's highest reading
    int bottom;     ///< the row of its lowest reading (>= top)

    friend bool operator==(const Stroke &, const Stroke &) = default;
};

/// A sample of a trace drawn as samples, in pixels: x from the plot's left,
/// in the middle of the columns the sample's time spans; y in its lane.
struct Point
{
    double x;
    double y;
};

/// The strokes of a trace drawn as columns (not drawSamples), in a lane of
/// that top and height: each column from its highest to its lowest reading.
/// Where two neighbouring strokes do not overlap, each reaches half-way to
/// the other, so that a steep edge shows no gap. A column with no sample
/// gives no stroke. `out`'s storage is reused from call to call.
void columnStrokes(const View &view, const Trace &trace, double laneTop, double laneHeight,
                   std::vector<Stroke> &out);

/// The points of a trace drawn as samples (drawSamples), on a plot `columns`
/// wide, in a lane of that top and height, to be joined by lines in order.
void samplePoints(const View &view, const Trace &trace, int columns, double laneTop,
                  double laneHeight, std::vector<Point> &out);

} // namespace scope
