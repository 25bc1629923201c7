#pragma once

// Where the scope window draws each part of a picture of its client size at
// its DPI: plain arithmetic, shared by the window and by the tests that look
// at its pixels.

namespace win32::scopelayout {

/// A rectangle in client pixels: [left, right) x [top, bottom).
struct Box
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
};

// Sizes in pixels at 96 dpi, scaled to the window's DPI.
inline constexpr int readoutHeight = 22;  ///< the strip above the plot: time and span
inline constexpr int axisHeight = 22;     ///< the strip below it: the time labels
inline constexpr int namesWidth = 124;    ///< left of it: channel names and readings
inline constexpr int scaleWidth = 52;     ///< right of it: millivolt labels
inline constexpr int laneInset = 2;       ///< between a lane's edge and its trace
inline constexpr int defaultWidth = 760;  ///< the client area a new window asks for
inline constexpr int defaultHeight = 560;

/// Pixels at 96 dpi as pixels at dpi, rounded to the nearest.
constexpr int scaled(int at96, int dpi)
{
    return (at96 * dpi + 48) / 96;
}

/// The plot, where the lanes lie, in a client area of width x height at dpi.
constexpr Box plot(int width, int height, int dpi)
{
    Box box{scaled(namesWidth, dpi), scaled(readoutHeight, dpi), width - scaled(scaleWidth, dpi),
            height - scaled(axisHeight, dpi)};
    if (box.right < box.left + 1)
        box.right = box.left + 1;
    if (box.bottom < box.top + 1)
        box.bottom = box.top + 1;
    return box;
}

/// Lane k of n across the plot, top first.
constexpr Box lane(const Box &plot, int k, int n)
{
    return Box{plot.left, plot.top + k * plot.height() / n, plot.right,
               plot.top + (k + 1) * plot.height() / n};
}

/// The part of a lane its trace is drawn in: clear of the neighbouring lanes.
constexpr Box trace(const Box &lane, int dpi)
{
    const int inset = lane.height() > 4 * scaled(laneInset, dpi) ? scaled(laneInset, dpi) : 0;
    return Box{lane.left, lane.top + inset, lane.right, lane.bottom - inset};
}

} // namespace win32::scopelayout
