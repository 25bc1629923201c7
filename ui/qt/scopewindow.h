#pragma once

#include "readonlytextaccessible.h"
#include "strokes.h"
#include "view.h"

#include <QAccessibleWidget>
#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <vector>

class QTimer;
class ScopeWindow;

/// Where the scope's samples come from: the acquisition as it stands now.
using ScopeSource = std::function<scope::Acquisition()>;

/// The plot of a scope window: lanes, grid, traces and the cursor readout,
/// drawn from what the view answers; takes the mouse and the keys that move
/// the view.
class ScopePlot : public QWidget
{
    Q_OBJECT

public:
    /// The colour of every trace; nothing else is drawn in it.
    static constexpr QRgb traceColor = 0xff0050c8;
    /// The colour of the line along each lane's bottom edge.
    static constexpr QRgb laneEdgeColor = 0xff909090;

    explicit ScopePlot(ScopeWindow *window);

    /// Where the traces go: the widget less the readout above, the labels
    /// on the left and the time labels below.
    QRect plotRect() const;
    /// The top and height of lane i of `lanes`, in pixels, inside plotRect.
    void lane(int i, int lanes, int &top, int &height) const;
    /// The pointer's x in the widget, or -1 when it is not over the plot.
    int pointerX() const { return m_pointerX; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    /// One lane's trace, its columns or its samples.
    void drawTrace(QPainter &painter, const scope::Trace &trace, int top, int height);
    /// The view moved: drawn again, and the table made again within a tick.
    void moved();
    /// What does not move while the acquisition runs: each lane's edge,
    /// millivolt grid and labels, and name, drawn once into m_lanesLayer
    /// and again only when the size, the lanes or the range change.
    const QPixmap &lanesLayer(const std::vector<int> &shown);

    ScopeWindow *m_window;
    int m_pointerX = -1;
    int m_dragX = -1;
    std::vector<scope::Trace> m_traces;    ///< reused from frame to frame
    // A lane's strokes or points, their storage reused from lane to lane and frame to frame.
    std::vector<scope::Stroke> m_columns;
    std::vector<QRect> m_strokes;
    std::vector<scope::Point> m_points;
    QPolygonF m_line;
    QPixmap m_lanesLayer;
    QString m_lanesLayerKey;
};

/// A second top-level window that draws the continuous acquisition's
/// samples, live while it runs and the whole buffer once it stops.
class ScopeWindow : public QWidget
{
    Q_OBJECT

public:
    /// millivolts[code]: the card's reading of raw code 0..4095 in the scan's range.
    ScopeWindow(std::vector<double> millivolts, ScopeSource source, QWidget *parent = nullptr);

    scope::View &view() { return m_view; }
    const scope::View &view() const { return m_view; }
    ScopePlot *plot() const { return m_plot; }

    /// Takes in what the acquisition holds now and draws it again; the
    /// tick. Costs nothing while the window is hidden.
    void refresh();
    /// The table of the span on screen, as the screen reader reads it.
    QString tableText() const { return m_tableText; }
    /// Makes the table again within a tick, not at once.
    void tableStale();

    /// The window as it is drawn.
    QImage picture() const;
    /// Puts the picture on the clipboard.
    void copyPicture();
    /// Asks for a file name in the platform's save dialog, then saves the picture.
    void askAndSavePicture();
    /// Writes the picture as PNG, whole or not at all; the empty string when
    /// written, else the message that says why not.
    QString savePicture(const QString &path) const;
    /// savePicture, telling a failure in a message box.
    bool savePictureAndTell(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    /// Makes the table from the view and tells screen readers when it changed.
    void remakeTable();

    scope::View m_view;
    ScopeSource m_source;
    ScopePlot *m_plot;
    QTimer *m_tableTimer;
    QString m_tableText;
};

/// The plot for screen readers: a chart whose text is the table of the span
/// on screen, one line per shown channel.
class ScopePlotAccessible : public QAccessibleWidget, public ReadOnlyTextAccessible
{
public:
    explicit ScopePlotAccessible(ScopePlot *plot);

    using ReadOnlyTextAccessible::text;
    QString text(QAccessible::Text t) const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // The text interface, over the table.
    QRect characterRect(int offset) const override;

private:
    /// The table.
    QString content() const override;
};

/// Makes the scope's plot known to Qt's accessibility; once.
void installScopeAccessibility();
