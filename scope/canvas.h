#pragma once

#include "layout.h"
#include "strokes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scope {

/// A colour, 0xRRGGBB, as scope::colours names them.
using Colour = std::uint32_t;

/// What a scope picture is drawn on, in its pixels (x right, y down): the
/// few things Scope::draw asks for, each front end's painter behind them, as
/// console::TextMetrics measures text.
class Canvas
{
public:
    virtual ~Canvas() = default;

    /// Fills box.
    virtual void fill(const Box &box, Colour colour) = 0;
    /// A horizontal or vertical line one pixel wide from (x0, y0) to (x1, y1), both ends drawn.
    virtual void line(int x0, int y0, int x1, int y1, Colour colour) = 0;
    /// A line of text where the label says, in the font the layout was measured in.
    virtual void text(const Label &label, Colour colour) = 0;
    /// Vertical strokes one pixel wide: each in its column (the picture's x)
    /// from its top row to its bottom row, both drawn.
    virtual void strokes(const std::vector<Stroke> &strokes, Colour colour) = 0;
    /// Lines one pixel wide joining the points (the picture's x and y) in order, drawn only inside clip.
    virtual void polyline(const std::vector<Point> &points, const Box &clip, Colour colour) = 0;
    /// What seldom changes, kept from picture to picture: `draw` draws it on
    /// a clear layer only when key is not the kept layer's; the layer is then
    /// laid over the picture, which shows through where the layer has no ink.
    virtual void layer(const std::string &key, const std::function<void(Canvas &)> &draw) = 0;
};

} // namespace scope
