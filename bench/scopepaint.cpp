// The scope window's paint against the floor's, in one process: the plot of
// 16 lanes following the newest second of a running acquisition, rendered
// into an image the window's size, against 16 polylines with a low and a high
// point per column (as bench/floor.cpp --scope paints them), rendered into the
// same image. Prints the medians of 201 frames each, alternated, and their ratio.
//
//   build/release/bench/scopepaint
#include "scopewindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int channels = 16;
constexpr int scans = 12'500;          ///< two seconds at 6,250 scans/s
constexpr int frames = 201;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    // Each channel a sine of its own frequency over the card's 12-bit codes.
    std::vector<std::int32_t> samples(std::size_t(scans) * channels);
    for (int i = 0; i < scans; ++i)
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(i) * channels + std::size_t(c)] = std::int32_t(
                2048 + 1800 * std::sin(2 * std::numbers::pi * (c + 1) * 12.5 * i / 6250.0));
    std::vector<double> millivolts(4096);
    for (std::size_t r = 0; r < millivolts.size(); ++r)
        millivolts[r] = -10000.0 + double(r) * 20000.0 / 4096;
    scope::Feed feed;
    feed.acquisition = [&] {
        return scope::Acquisition{samples.data(), std::int64_t(samples.size()), 0, channels - 1,
                                  6250.0, 1, true};
    };
    feed.millivolts = [&] { return millivolts; };
    ScopeWindow window(std::move(feed));
    window.resize(960, 720);
    window.show();
    window.refresh();
    ScopePlot *plot = window.plot();
    QImage image(plot->size(), QImage::Format_RGB32);

    // The floor: 16 polylines computed once.
    std::vector<QPolygon> lines;
    const int columns = plot->plotRect().width();
    const double laneHeight = double(plot->plotRect().height()) / channels;
    for (int k = 0; k < channels; ++k) {
        QPolygon line;
        const double middle = plot->plotRect().top() + (k + 0.5) * laneHeight;
        for (int c = 0; c < columns; ++c) {
            const double a = std::sin(2 * std::numbers::pi * (k + 1) * c / columns);
            const double b = std::sin(2 * std::numbers::pi * (k + 1) * (c + 1) / columns);
            line << QPoint(plot->plotRect().left() + c, int(middle - 0.45 * laneHeight * std::max(a, b)))
                 << QPoint(plot->plotRect().left() + c, int(middle - 0.45 * laneHeight * std::min(a, b)));
        }
        lines.push_back(line);
    }

    std::vector<double> scope, floor;
    QElapsedTimer clock;
    for (int f = 0; f < frames; ++f) {
        clock.start();
        plot->render(&image);
        scope.push_back(double(clock.nsecsElapsed()) / 1e6);

        clock.start();
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(QPen(QColor(0, 80, 200), 0));
        for (const QPolygon &line : lines)
            painter.drawPolyline(line);
        painter.end();
        floor.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::vector<double> query;
    std::vector<scope::Trace> traces;
    for (int f = 0; f < frames; ++f) {
        clock.start();
        window.view().traces(columns, traces);
        query.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const double s = median(scope), f = median(floor);
    std::printf("of which the envelope's traces: median %.3f ms\n", median(query));
    std::printf("scope paint, %dx%d, 16 lanes, newest second: median %.3f ms\n", plot->width(), plot->height(), s);
    std::printf("floor paint, 16 polylines of %d points: median %.3f ms\n", 2 * columns, f);
    std::printf("ratio %.2f\n", s / f);
    return 0;
}
