#pragma once

#include "canvas.h"

#include <string>
#include <vector>

/// One thing drawn on a RecordingCanvas.
struct Drawn
{
    enum class Kind { Fill, Line, Text, Strokes, Polyline, Layer };
    Kind kind;
    scope::Colour colour = 0;
    /// A fill's box; a line's ends as {x0, y0, x1, y1}; a polyline's clip.
    scope::Box box{};
    scope::Label label{};
    std::vector<scope::Stroke> strokes{};
    std::vector<scope::Point> points{};
    bool inLayer = false;       ///< drawn into the kept layer
};

/// A canvas that keeps what is drawn on it, in order, instead of pixels.
/// Like a front end's, it keeps one layer and draws it again only for
/// another key; the layer itself is one Layer entry where it is laid over.
class RecordingCanvas : public scope::Canvas
{
public:
    std::vector<Drawn> drawn;
    int layersDrawn = 0;

    void fill(const scope::Box &box, scope::Colour colour) override
    {
        add({.kind = Drawn::Kind::Fill, .colour = colour, .box = box});
    }
    void line(int x0, int y0, int x1, int y1, scope::Colour colour) override
    {
        add({.kind = Drawn::Kind::Line, .colour = colour, .box = {x0, y0, x1, y1}});
    }
    void text(const scope::Label &label, scope::Colour colour) override
    {
        add({.kind = Drawn::Kind::Text, .colour = colour, .label = label});
    }
    void strokes(const std::vector<scope::Stroke> &strokes, scope::Colour colour) override
    {
        add({.kind = Drawn::Kind::Strokes, .colour = colour, .strokes = strokes});
    }
    void polyline(const std::vector<scope::Point> &points, const scope::Box &clip, scope::Colour colour) override
    {
        add({.kind = Drawn::Kind::Polyline, .colour = colour, .box = clip, .points = points});
    }
    void layer(const std::string &key, const std::function<void(scope::Canvas &)> &draw) override
    {
        if (key != m_key) {
            m_key = key;
            ++layersDrawn;
            m_inLayer = true;
            draw(*this);
            m_inLayer = false;
        }
        add({.kind = Drawn::Kind::Layer});
    }

private:
    void add(Drawn d)
    {
        d.inLayer = m_inLayer;
        drawn.push_back(std::move(d));
    }

    std::string m_key;
    bool m_inLayer = false;
};
