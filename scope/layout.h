#pragma once

#include "textmetrics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scope {

/// A rectangle in a picture's pixels: [left, right) x [top, bottom).
struct Box
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }

    friend bool operator==(const Box &, const Box &) = default;
};

/// The scope's colours, 0xRRGGBB. Only the traces and the text are dark; the
/// grid stays light, so that it never reads as signal, and so do the
/// trigger's marks.
namespace colours {
inline constexpr std::uint32_t background = 0xFFFFFF;
inline constexpr std::uint32_t grid = 0xE2E2E2;
inline constexpr std::uint32_t laneEdge = 0xBEBEBE;
inline constexpr std::uint32_t trace = 0x0050C8;
inline constexpr std::uint32_t cursor = 0xFF9696;
inline constexpr std::uint32_t text = 0x000000;
inline constexpr std::uint32_t trigger = 0xF08000;
} // namespace colours

/// How a label lies against its x: its left edge, middle or right edge there.
enum class Align { Left, Centre, Right };

/// A line of text: x as aligned, y its top.
struct Label
{
    int x = 0;
    int y = 0;
    Align align = Align::Left;
    std::string text;
};

/// Where the parts of a scope picture lie, measured in its font: the strip
/// above the plot (the heading or the readout, and "mV"), the plot with a
/// lane per shown channel, the channels' names on its left, the lanes'
/// millivolt labels on its right and the time labels below it.
class Layout
{
public:
    /// A picture of width x height pixels whose text is measured by metrics.
    Layout(int width, int height, const console::TextMetrics &metrics);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int lineHeight() const { return m_line; }
    /// Room around text, in pixels.
    int gap() const { return m_gap; }
    /// Where the traces go.
    const Box &plot() const { return m_plot; }
    /// The strip above the plot, where the heading or the readout is.
    Box headingStrip() const { return {0, 0, m_width, m_plot.top}; }
    /// The strip below the plot, where the time labels are.
    Box axisStrip() const { return {0, m_plot.bottom, m_width, m_height}; }

    /// Lane k of n across the plot, top first.
    Box lane(int k, int n) const { return lane(m_plot, k, n); }
    /// Lane k of n across a plot, top first.
    static Box lane(const Box &plot, int k, int n);
    /// The row of a lane's edge, drawn along its bottom.
    static int edgeRow(const Box &lane) { return lane.bottom - 1; }
    /// The part of a lane its trace is drawn in: clear of its own edge and
    /// of the edge of the lane above.
    static Box traceArea(const Box &lane);
    /// Where the edge's line starts: a little left of the plot, so that lanes
    /// read apart beside the names too.
    int edgeLeft() const { return m_plot.left - m_gap; }

    /// The lane's name at its left, in the middle of its height.
    Label nameLabel(const Box &lane, std::string text) const;
    /// A millivolt grid line's label at the plot's right, beside row y, kept in its lane.
    Label millivoltLabel(const Box &lane, int y, std::string text) const;
    /// At most this many millivolt grid lines in a lane.
    int millivoltLines(const Box &lane) const;
    /// A time grid line's label below the plot, centred on column x.
    Label timeLabel(int x, std::string text) const;
    /// At most this many time grid lines across the plot.
    int timeLines() const;
    /// The unit of the time labels, at the axis strip's right.
    Label secondsLabel() const;
    /// The unit of the lanes' labels, at the heading strip's right.
    Label millivoltsLabel() const;
    /// The heading strip's text, from its left.
    Label headingLabel(std::string text) const;

private:
    const console::TextMetrics &m_metrics;
    int m_width;
    int m_height;
    int m_line;
    int m_gap;
    Box m_plot;
};

} // namespace scope
