// The scope's picture, back to front: what is filled, stroked and written,
// in that order, the same for every front end.
#include "scope.h"

#include <cmath>

namespace scope {

namespace {

/// What the lanes' layer is drawn from: the picture's size and plot, the
/// font's line, the readings' span and the number of lanes.
std::string lanesKey(const Layout &layout, const View &view, int lanes)
{
    const Box plot = layout.plot();
    std::string key;
    for (const int n : {layout.width(), layout.height(), plot.left, plot.top, plot.right, plot.bottom,
                        layout.lineHeight(), layout.gap(), lanes}) {
        key += std::to_string(n);
        key += ' ';
    }
    key += std::to_string(view.bottomMillivolts());
    key += "..";
    key += std::to_string(view.topMillivolts());
    key += " mV";
    return key;
}

} // namespace

void Scope::draw(const Layout &layout, Canvas &canvas)
{
    canvas.fill(Box{0, 0, layout.width(), layout.height()}, colours::background);
    const View &view = *m_view;
    const std::vector<int> shown = view.shownChannels();
    const auto lanes = static_cast<int>(shown.size());
    if (lanes == 0 || !hasSamples()) {
        canvas.text(layout.headingLabel(heading()), colours::text);
        return;
    }
    const Box plot = layout.plot();
    const int columns = plot.width();

    // The time grid, under the lanes' grids, labels and edges; its labels below the plot.
    std::vector<Label> timeLabels;
    if (const double rate = view.scansPerSecond(); rate > 0) {
        for (const Tick &tick : view.timeTicks(layout.timeLines())) {
            const int x = plot.left + static_cast<int>(std::lround(view.columnX(tick.value * rate, columns)));
            if (x < plot.left || x >= plot.right)
                continue;
            canvas.line(x, plot.top, x, plot.bottom - 1, colours::grid);
            timeLabels.push_back(layout.timeLabel(x, tick.label));
        }
    }
    canvas.layer(lanesKey(layout, view, lanes), [&](Canvas &layer) { drawLanes(layout, lanes, layer); });
    for (const Label &label : timeLabels)
        canvas.text(label, colours::text);
    canvas.text(layout.secondsLabel(), colours::text);
    canvas.text(layout.millivoltsLabel(), colours::text);

    // The trigger's level on its source's lane and the event's time.
    const TriggerMarks marks = triggerMarks(layout);
    if (marks.lane >= 0)
        canvas.line(plot.left, marks.levelRow, plot.right - 1, marks.levelRow, colours::trigger);
    if (marks.column >= 0)
        canvas.line(plot.left + marks.column, plot.top, plot.left + marks.column, plot.bottom - 1, colours::trigger);

    // Each lane's trace, kept inside it, and its name with the reading under the pointer.
    view.traces(columns, m_traces);
    const Readout readout = pointerReadout(layout);
    for (int i = 0; i < lanes; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const Box lane = layout.lane(i, lanes);
        const Box area = Layout::traceArea(lane);
        const Trace &trace = m_traces[static_cast<std::size_t>(shown[at])];
        if (trace.drawSamples) {
            // Few samples a column: the samples themselves, joined by lines.
            samplePoints(view, trace, columns, area.top, area.height(), m_points);
            for (Point &point : m_points)
                point.x += plot.left;
            canvas.polyline(m_points, Box{plot.left, area.top, plot.right, area.bottom}, colours::trace);
        } else {
            columnStrokes(view, trace, area.top, area.height(), m_strokes);
            for (Stroke &stroke : m_strokes)
                stroke.column += plot.left;
            canvas.strokes(m_strokes, colours::trace);
        }
        std::string name = view.channelName(shown[at]);
        if (readout.valid) {
            name += "  ";
            name += gridLabel(readout.millivolts[at], 0.1);
            name += " mV";
        }
        canvas.text(layout.nameLabel(lane, std::move(name)), colours::text);
    }

    // The heading, or under the pointer its time and a line there.
    if (readout.valid) {
        canvas.text(layout.headingLabel("t = " + gridLabel(readout.seconds, 1e-6) + " s"), colours::text);
        canvas.line(m_pointer.x, plot.top, m_pointer.x, plot.bottom - 1, colours::cursor);
    } else {
        canvas.text(layout.headingLabel(heading()), colours::text);
    }
}

void Scope::drawLanes(const Layout &layout, int lanes, Canvas &canvas) const
{
    const View &view = *m_view;
    const Box plot = layout.plot();
    for (int i = 0; i < lanes; ++i) {
        const Box lane = layout.lane(i, lanes);
        const Box area = Layout::traceArea(lane);
        for (const Tick &tick : view.millivoltTicks(layout.millivoltLines(lane))) {
            const int y = static_cast<int>(std::lround(view.laneY(tick.value, area.top, area.height())));
            canvas.line(plot.left, y, plot.right - 1, y, colours::grid);
            canvas.text(layout.millivoltLabel(lane, y, tick.label), colours::text);
        }
        const int edge = Layout::edgeRow(lane);
        canvas.line(layout.edgeLeft(), edge, plot.right - 1, edge, colours::laneEdge);
    }
}

} // namespace scope
