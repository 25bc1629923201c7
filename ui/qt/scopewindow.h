#pragma once

#include "fonttextmetrics.h"
#include "readonlytextaccessible.h"
#include "scope.h"

#include <QAccessibleWidget>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

class QMenu;
class QTimer;
class ScopeWindow;

/// The plot of a scope window: the scope's picture, drawn with QPainter;
/// passes the mouse and the keys on to the scope.
class ScopePlot : public QWidget
{
    Q_OBJECT

public:
    /// The colour of every trace; nothing else is drawn in it.
    static constexpr QRgb traceColor = 0xff000000 | scope::colours::trace;
    /// The colour of the line along each lane's bottom edge.
    static constexpr QRgb laneEdgeColor = 0xff000000 | scope::colours::laneEdge;
    /// The colour of the trigger's level line and time marker.
    static constexpr QRgb triggerColor = 0xff000000 | scope::colours::trigger;

    explicit ScopePlot(ScopeWindow *window);

    /// The scope's layout at the widget's size, in its font.
    scope::Layout layout() const;
    /// Where the traces go.
    QRect plotRect() const;
    /// The top and height of lane i of `lanes` where its trace is drawn, in
    /// pixels; its edge is the row just below.
    void lane(int i, int lanes, int &top, int &height) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const FontTextMetrics &metrics() const;

    ScopeWindow *m_window;
    mutable std::optional<FontTextMetrics> m_metrics;
    /// The picture's layer of what seldom changes, and what it was drawn for.
    QPixmap m_layer;
    QString m_layerKey;
};

/// A second top-level window that draws the continuous acquisition's
/// samples, live while it runs and the whole buffer once it stops, with the
/// trigger's controls above the plot.
class ScopeWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ScopeWindow(scope::Feed feed, QWidget *parent = nullptr);

    scope::Scope &scope() { return m_scope; }
    const scope::Scope &scope() const { return m_scope; }
    scope::View &view() { return m_scope.view(); }
    const scope::View &view() const { return m_scope.view(); }
    ScopePlot *plot() const { return m_plot; }

    /// Takes in what the acquisition holds now and draws it again; the
    /// tick. Costs nothing while the window is hidden.
    void refresh();
    /// The table of the span on screen, as the screen reader reads it.
    QString tableText() const { return m_tableText; }
    /// The table's description, with what lies under the pointer, as the screen reader reads it.
    QString tableDescription() const;
    /// Makes the table again within a tick, not at once.
    void tableStale();
    /// Does what a key or a menu item chooses; copy and save here, the rest in the scope.
    void choose(const scope::MenuChoice &choice, bool checked = true);
    /// Draws again, shows again and tells what changes says; the table within a tick.
    void redraw(const scope::Changes &changes);
    /// The trigger's control named by its label (texts::triggerChannel, ...), or nullptr.
    QWidget *triggerControl(std::string_view label) const;

    /// The plot as it is drawn.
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
    /// The trigger's controls, built from the scope's table, with their labels.
    QWidget *makeTriggerControls();
    /// The controls as the scope's settings are.
    void showTrigger();
    /// A menu's items, and their submenus', from the scope's menu.
    void fillMenu(QMenu &menu, const std::vector<scope::MenuItem> &items);
    /// Makes the table from the scope and tells screen readers when it changed.
    void remakeTable();

    scope::Scope m_scope;
    ScopePlot *m_plot;
    QTimer *m_tableTimer;
    QString m_tableText;
    std::vector<QWidget *> m_triggerControls;  ///< in the order of scope::triggerControls
    bool m_showingTrigger = false;
};

/// The scope window for screen readers: a window named "Scope".
class ScopeWindowAccessible : public QAccessibleWidget
{
public:
    explicit ScopeWindowAccessible(ScopeWindow *window);
    QString text(QAccessible::Text t) const override;
};

/// The plot for screen readers: a chart whose text is the table of the span
/// on screen, one line per shown channel, and the trigger's line.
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

/// Makes the scope's window and plot known to Qt's accessibility; once.
void installScopeAccessibility();
