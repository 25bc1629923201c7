/*
 * Computes where each part of a scope picture goes, from the font's line height and the widths of
 * its widest labels. The constructor fixes the plot box once. It leaves a text strip above and
 * below the plot, the names' column on its left and the millivolt column on its right. Every other
 * member places lanes, trace areas, grid counts and labels relative to that box, the gap and the
 * line height.
 */
#include "layout.h"

#include <algorithm>

namespace scope {

namespace {

/// The widest lane name with a reading beside it, as the names' column must hold.
constexpr std::string_view widestName = "CH15  -10000.0 mV";
/// The widest millivolt label.
constexpr std::string_view widestMillivolts = "-10000";
/// The widest time label, with room on either side.
constexpr std::string_view widestTime = "0.000000   ";

} // namespace

// Width, height and line are floored at 1 and the gap at 2, so the sizes and divisions below stay
// positive on degenerate input.
Layout::Layout(int width, int height, const console::TextMetrics &metrics)
    : m_metrics(metrics)
    , m_width(std::max(1, width))
    , m_height(std::max(1, height))
    , m_line(std::max(1, metrics.lineHeight()))
    , m_gap(std::max(2, m_line / 4))
{
    // For example, a 16-pixel line gives a gap of 4 and a strip of 24 pixels above and below the
    // plot.
    const int strip = m_line + 2 * m_gap;
    m_plot.left = metrics.textWidth(widestName) + 2 * m_gap;
    m_plot.top = strip;
    m_plot.right = m_width - metrics.textWidth(widestMillivolts) - 2 * m_gap;
    m_plot.bottom = m_height - strip;
    // On a picture too small for its labels, these keep the plot at least one pixel wide and high.
    m_plot.right = std::max(m_plot.right, m_plot.left + 1);
    m_plot.bottom = std::max(m_plot.bottom, m_plot.top + 1);
}

Box Layout::lane(const Box &plot, int k, int n)
{
    n = std::max(1, n);
    const int h = plot.height();
    // Integer division splits the height so that neighbouring lanes share a boundary and the last
    // one ends exactly at the plot's bottom; with h = 100 and n = 3 the lanes span rows 0–33,
    // 33–66 and 66–100.
    return Box{plot.left, plot.top + k * h / n, plot.right, plot.top + (k + 1) * h / n};
}

Box Layout::traceArea(const Box &lane)
{
    // One row clear of the lane above's edge, and the lane's own edge left out.
    const int inset = lane.height() >= 4 ? 1 : 0;
    // Bottom minus one leaves the lane's edge row out, and the max keeps at least one row for very
    // short lanes.
    return Box{lane.left, lane.top + inset, lane.right, std::max(lane.top + inset + 1, lane.bottom - 1)};
}

Label Layout::nameLabel(const Box &lane, std::string text) const
{
    return Label{m_gap, lane.top + std::max(0, (lane.height() - m_line) / 2), Align::Left, std::move(text)};
}

Label Layout::millivoltLabel(const Box &lane, int y, std::string text) const
{
    // The upper bound is raised to lane.top when the lane is shorter than a line, so std::clamp
    // always gets low <= high.
    const int top = std::clamp(y - m_line / 2, lane.top, std::max(lane.top, lane.bottom - m_line));
    return Label{m_plot.right + m_gap, top, Align::Left, std::move(text)};
}

int Layout::millivoltLines(const Box &lane) const
{
    // One grid line per two text lines of trace height, so stacked labels never touch.
    return std::max(1, traceArea(lane).height() / (2 * m_line));
}

Label Layout::timeLabel(int x, std::string text) const
{
    return Label{x, m_plot.bottom + m_gap, Align::Centre, std::move(text)};
}

int Layout::timeLines() const
{
    return std::max(1, m_plot.width() / std::max(1, m_metrics.textWidth(widestTime)));
}

Label Layout::secondsLabel() const
{
    return Label{m_width - m_gap, m_plot.bottom + m_gap, Align::Right, "s"};
}

Label Layout::millivoltsLabel() const
{
    return Label{m_width - m_gap, m_gap, Align::Right, "mV"};
}

Label Layout::headingLabel(std::string text) const
{
    return Label{m_gap, m_gap, Align::Left, std::move(text)};
}

} // namespace scope
