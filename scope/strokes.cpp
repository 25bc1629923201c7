/*
 * Maps a trace's columns and samples to pixels in one lane. columnStrokes turns each column's
 * highest and lowest codes into rows, then stretches each stroke toward any neighbour column it
 * doesn't overlap. samplePoints places each sample at its column's middle. Both clear `out` first.
 */
#include "strokes.h"

#include <algorithm>
#include <cmath>

namespace scope {

void columnStrokes(const View &view, const Trace &trace, double laneTop, double laneHeight,
                   std::vector<Stroke> &out)
{
    out.clear();
    const auto row = [&](std::int32_t raw) {
        return static_cast<int>(std::lround(view.laneY(view.millivolts(raw), laneTop, laneHeight)));
    };
    for (std::size_t c = 0; c < trace.columns.size(); ++c) {
        const ColumnRange &range = trace.columns[c];
        if (!range.empty())
            out.push_back({static_cast<int>(c), row(range.max), row(range.min)});
    }
    // Joins are worked out from each neighbour's own extent, before its join:
    // the one before is kept aside, the one after is not changed yet.
    Stroke before{-2, 0, 0};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Stroke own = out[i];
        Stroke &drawn = out[i];
        const auto join = [&](const Stroke &other) {
            // Worked example: a neighbour with bottom 10 and a stroke with top 20 give a new top
            // of min(20, 31/2) = 15.
            if (other.bottom < own.top)
                drawn.top = std::min(drawn.top, (other.bottom + own.top + 1) / 2);
            else if (other.top > own.bottom)
                drawn.bottom = std::max(drawn.bottom, (other.top + own.bottom) / 2);
        };
        if (before.column == own.column - 1)
            join(before);
        if (i + 1 < out.size() && out[i + 1].column == own.column + 1)
            join(out[i + 1]);
        // Keeping the unjoined copy stops one stroke's join from spreading into the next.
        before = own;
    }
}

void samplePoints(const View &view, const Trace &trace, int columns, double laneTop,
                  double laneHeight, std::vector<Point> &out)
{
    out.clear();
    out.reserve(trace.points.size());
    for (const SamplePoint &point : trace.points)
        out.push_back({view.columnX(static_cast<double>(point.index) + 0.5, columns),
                       view.laneY(view.millivolts(point.value), laneTop, laneHeight)});
}

} // namespace scope
