/*
 * Joins the scope's model to Qt widgets: the plot, the trigger controls and the menus and
 * shortcuts. ScopePlot turns paint, mouse, wheel and key events into calls on the ScopeWindow's
 * scope, and PainterCanvas draws its picture with a QPainter. Each call returns a set of changes
 * that redraw() acts on: it refreshes the controls, repaints, remakes the table and raises
 * accessibility events. A one-shot timer brings a pending table change in when no acquisition tick
 * comes. The accessible classes, made by a factory installed once, give the plot its table as
 * read-only text.
 */
#include "scopewindow.h"

#include "controls.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

QColor colour(scope::Colour rgb)
{
    // Setting the top byte to all ones makes the colour fully opaque, whatever rgb holds there.
    return QColor::fromRgb(QRgb(0xff000000 | rgb));
}

QRect toRect(const scope::Box &box)
{
    return QRect(box.left, box.top, box.width(), box.height());
}

/// The scope's picture drawn with a QPainter, its layer kept in a pixmap.
class PainterCanvas : public scope::Canvas
{
public:
    PainterCanvas(QPainter &painter, const FontTextMetrics &metrics, QPixmap *layer, QString *layerKey)
        : m_painter(painter), m_metrics(metrics), m_layer(layer), m_layerKey(layerKey)
    {
    }

    void fill(const scope::Box &box, scope::Colour rgb) override { m_painter.fillRect(toRect(box), colour(rgb)); }
    void line(int x0, int y0, int x1, int y1, scope::Colour rgb) override
    {
        m_painter.setPen(colour(rgb));
        m_painter.drawLine(x0, y0, x1, y1);
    }
    void text(const scope::Label &label, scope::Colour rgb) override
    {
        int x = label.x;
        if (label.align != scope::Align::Left) {
            const int width = m_metrics.textWidth(label.text);
            // Centre moves the start back by half the width and any other non-left alignment by
            // the whole width. With x 100 and a text 40 pixels wide, centre gives 80 and right
            // gives 60.
            x -= label.align == scope::Align::Centre ? width / 2 : width;
        }
        m_painter.setPen(colour(rgb));
        // label.y is the text's top, while drawText wants the baseline, so the ascent is added.
        m_painter.drawText(x, label.y + m_metrics.ascent(), qText(label.text));
    }
    void strokes(const std::vector<scope::Stroke> &strokes, scope::Colour rgb) override
    {
        // Each stroke a filled column one pixel wide: the cheapest way to
        // the same pixels as a vertical line.
        m_rects.resize(strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            m_rects[i] = QRect(strokes[i].column, strokes[i].top, 1, strokes[i].bottom - strokes[i].top + 1);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(colour(rgb));
        m_painter.drawRects(m_rects.data(), int(m_rects.size()));
        m_painter.setBrush(Qt::NoBrush);
    }
    void polyline(const std::vector<scope::Point> &points, const scope::Box &clip, scope::Colour rgb) override
    {
        QPolygonF line(qsizetype(points.size()));
        for (std::size_t i = 0; i < points.size(); ++i)
            line[qsizetype(i)] = QPointF(points[i].x, points[i].y);
        // save and restore keep the clip and pen from reaching later drawing on the same painter.
        m_painter.save();
        m_painter.setClipRect(toRect(clip));
        // A width of 0 is Qt's cosmetic pen, one device pixel wide at any scale.
        m_painter.setPen(QPen(colour(rgb), 0));
        m_painter.drawPolyline(line);
        m_painter.restore();
    }
    // Draws the layer once into a pixmap and then reuses it until the key changes. The pixmap and
    // its key live in the plot, so the cache lasts from one paint to the next.
    void layer(const std::string &key, const std::function<void(scope::Canvas &)> &draw) override
    {
        const qreal ratio = m_painter.device()->devicePixelRatioF();
        // The device pixel ratio and font are part of the key, because either one changes the
        // pixels. Key "grid" at ratio 2 becomes "grid @2 " followed by the font's key.
        const QString full = qText(key) + QStringLiteral(" @%1 %2").arg(ratio).arg(m_painter.font().key());
        if (full != *m_layerKey) {
            *m_layerKey = full;
            *m_layer = QPixmap(QSize(m_painter.device()->width(), m_painter.device()->height()) * ratio);
            m_layer->setDevicePixelRatio(ratio);
            m_layer->fill(Qt::transparent);
            QPainter painter(m_layer);
            painter.setFont(m_painter.font());
            PainterCanvas on(painter, m_metrics, m_layer, m_layerKey);
            draw(on);
        }
        m_painter.drawPixmap(0, 0, *m_layer);
    }

private:
    QPainter &m_painter;
    const FontTextMetrics &m_metrics;
    QPixmap *m_layer;
    QString *m_layerKey;
    std::vector<QRect> m_rects;
};

/// Qt's keys by the names the scope's command table gives them.
constexpr std::pair<int, scope::Key> keyNames[] = {
    {Qt::Key_Plus, scope::Key::Plus}, {Qt::Key_Equal, scope::Key::Plus}, {Qt::Key_Minus, scope::Key::Minus},
    {Qt::Key_Up, scope::Key::Up}, {Qt::Key_Down, scope::Key::Down}, {Qt::Key_Left, scope::Key::Left},
    {Qt::Key_Right, scope::Key::Right}, {Qt::Key_Home, scope::Key::Home}, {Qt::Key_End, scope::Key::End},
    {Qt::Key_0, scope::Key::Digit0}, {Qt::Key_C, scope::Key::C}, {Qt::Key_N, scope::Key::N},
    {Qt::Key_P, scope::Key::P}, {Qt::Key_R, scope::Key::R}, {Qt::Key_S, scope::Key::S},
};

/// The command a key gives, if any.
std::optional<scope::Command> commandOf(const QKeyEvent &event)
{
    // A key with Alt or Meta gives no command; Ctrl is passed on as part of the chord.
    if (event.modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    // Both Qt::Key_Plus and Qt::Key_Equal give scope::Key::Plus; a key not in the table gives
    // nothing.
    for (const auto &[qtKey, key] : keyNames) {
        if (event.key() == qtKey)
            return scope::commandForKey({key, (event.modifiers() & Qt::ControlModifier) != 0});
    }
    return std::nullopt;
}

QKeySequence sequenceOf(const scope::KeyChord &chord)
{
    return QKeySequence(qText(scope::keyText(chord)));
}

scope::MenuChoice commandChoice(scope::Command command)
{
    return {.kind = scope::MenuChoice::Kind::Command, .command = command};
}

} // namespace

// m_window is also the widget's parent, which the accessible interface relies on when it casts
// parentWidget().
ScopePlot::ScopePlot(ScopeWindow *window)
    : QWidget(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("ScopePlot"));
    // Strong focus lets the plot take the keys that keyPressEvent turns into commands.
    setFocusPolicy(Qt::StrongFocus);
    // Tracking sends moves without a button too, so the pointer readout follows the mouse.
    setMouseTracking(true);
    // The picture covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The metrics are made from the current font on first use and dropped again by changeEvent when
// the font changes.
const FontTextMetrics &ScopePlot::metrics() const
{
    if (!m_metrics)
        m_metrics.emplace(font());
    return *m_metrics;
}

scope::Layout ScopePlot::layout() const
{
    return scope::Layout(width(), height(), metrics());
}

QRect ScopePlot::plotRect() const
{
    return toRect(layout().plot());
}

// Gives the trace area of lane i out of lanes, through top and height.
void ScopePlot::lane(int i, int lanes, int &top, int &height) const
{
    const scope::Box area = scope::Layout::traceArea(layout().lane(i, lanes));
    top = area.top;
    height = area.height();
}

void ScopePlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The canvas borrows m_layer and m_layerKey, so a cached layer carries over between paints.
    PainterCanvas canvas(painter, metrics(), &m_layer, &m_layerKey);
    m_window->scope().draw(layout(), canvas);
}

void ScopePlot::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Without this reset, text would still be measured with the old font.
        m_metrics.reset();
        m_window->redraw(m_window->scope().changed());
    }
    QWidget::changeEvent(event);
}

void ScopePlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_window->redraw(m_window->scope().changed());
}

void ScopePlot::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120 units of angle, so -240 becomes -2.0 notches at the pointer's x.
    m_window->redraw(m_window->scope().wheelAt(event->angleDelta().y() / 120.0, event->position().x(), layout()));
}

void ScopePlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_window->scope().pressed(int(event->position().x()));
}

void ScopePlot::mouseMoveEvent(QMouseEvent *event)
{
    // A move with the left button up ends any drag whose release never reached the plot.
    if (!(event->buttons() & Qt::LeftButton))
        m_window->scope().released();
    const QPointF at = event->position();
    m_window->redraw(m_window->scope().pointerMoved(int(at.x()), int(at.y()), layout()));
}

void ScopePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_window->scope().released();
}

void ScopePlot::leaveEvent(QEvent *)
{
    m_window->redraw(m_window->scope().pointerLeft());
}

void ScopePlot::keyPressEvent(QKeyEvent *event)
{
    // Keys that give no command go on to QWidget, so the default handling still applies.
    if (const std::optional<scope::Command> command = commandOf(*event))
        m_window->choose(commandChoice(*command));
    else
        QWidget::keyPressEvent(event);
}

ScopeWindow::ScopeWindow(scope::Feed feed, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_scope(std::move(feed))
    , m_plot(new ScopePlot(this))
    , m_tableTimer(new QTimer(this))
{
    // The factory is installed only on the first call, however many windows are made.
    installScopeAccessibility();
    setObjectName(QStringLiteral("Scope"));
    setWindowTitle(qText(scope::texts::title));
    // The console's window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeTriggerControls());
    layout->addWidget(m_plot, 1);
    // Focus given to the window goes to the plot, where the keys without Ctrl are handled.
    setFocusProxy(m_plot);
    resize(scope::Scope::defaultWidth, scope::Scope::defaultHeight);

    // After tableDelayMs the timer calls refresh once; redraw starts it while a table change is
    // pending.
    m_tableTimer->setSingleShot(true);
    m_tableTimer->setInterval(scope::Scope::tableDelayMs);
    connect(m_tableTimer, &QTimer::timeout, this, &ScopeWindow::refresh);

    // Commands with Ctrl work wherever the focus is in the window; the
    // others are the plot's keys, so that the trigger's boxes keep theirs.
    for (const scope::CommandRow &row : scope::commands) {
        for (const std::optional<scope::KeyChord> &key : row.keys) {
            if (!key || !key->control)
                continue;
            auto *action = new QAction(qText(row.caption), this);
            action->setShortcut(sequenceOf(*key));
            // The command is captured by value, so each action keeps its own.
            connect(action, &QAction::triggered, this, [this, command = row.command] { choose(commandChoice(command)); });
            addAction(action);
        }
    }
}

QWidget *ScopeWindow::makeTriggerControls()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("TriggerControls"));
    auto *grid = new QGridLayout(box);
    int columns[2] = {0, 1};    // the second row starts under the first's first label
    for (const scope::TriggerControl &row : scope::triggerControls) {
        // m_showingTrigger is set while showTrigger writes the model's values into the boxes.
        // Without it, each of those writes would come back here as an edit and be passed to
        // setControl.
        const auto edited = [this, &row](double value) {
            if (!m_showingTrigger)
                redraw(m_scope.setControl(row, value));
        };
        QWidget *control = nullptr;
        if (row.kind == scope::ControlKind::Check) {
            auto *check = new QCheckBox(qText(row.label), box);
            // The check box reports a bool, which the model takes as 1 or 0.
            connect(check, &QCheckBox::toggled, this, [edited](bool on) { edited(on ? 1 : 0); });
            // A click on the box gives the keys back to the plot, so that its
            // commands' keys work at once; the lists keep their arrows.
            connect(check, &QCheckBox::clicked, m_plot, [this] { m_plot->setFocus(); });
            control = check;
        } else if (row.kind == scope::ControlKind::Choice) {
            auto *choice = new QComboBox(box);
            for (const std::string &name : row.choices())
                choice->addItem(qText(name));
            // The chosen index is the value given to the model; showTrigger sets it back the same
            // way.
            connect(choice, &QComboBox::currentIndexChanged, this, edited);
            control = choice;
        } else {
            auto *number = new QDoubleSpinBox(box);
            number->setDecimals(row.decimals);
            number->setSingleStep(row.step);
            connect(number, &QDoubleSpinBox::valueChanged, this, edited);
            control = number;
        }
        // The label is also the object name, which is how triggerControl finds the control.
        control->setObjectName(qText(row.label));
        control->setAccessibleName(qText(row.label));
        // row.row picks one of the two column counters, so it must be 0 or 1. Each widget placed
        // moves that row's counter one column on.
        int &column = columns[row.row];
        // Check boxes carry their own text, so only the other kinds get a label in front.
        if (row.kind != scope::ControlKind::Check) {
            auto *label = new QLabel(qText(row.label), box);
            label->setBuddy(control);
            grid->addWidget(label, row.row, column++);
        }
        grid->addWidget(control, row.row, column++);
        // Controls are kept in the order of scope::triggerControls, and showTrigger matches them
        // by index.
        m_triggerControls.push_back(control);
    }
    // The empty column after the last one takes the spare width, so the controls stay packed to
    // the left.
    grid->setColumnStretch(grid->columnCount(), 1);
    showTrigger();
    return box;
}

QWidget *ScopeWindow::triggerControl(std::string_view label) const
{
    return findChild<QWidget *>(qText(label));
}

void ScopeWindow::showTrigger()
{
    m_showingTrigger = true;
    for (std::size_t i = 0; i < m_triggerControls.size(); ++i) {
        const scope::TriggerControl &row = scope::triggerControls[i];
        const double value = m_scope.controlValue(row);
        if (auto *check = qobject_cast<QCheckBox *>(m_triggerControls[i])) {
            check->setChecked(value != 0);
        } else if (auto *choice = qobject_cast<QComboBox *>(m_triggerControls[i])) {
            choice->setCurrentIndex(int(value));
        } else if (auto *number = qobject_cast<QDoubleSpinBox *>(m_triggerControls[i])) {
            // The box takes only what the trigger takes.
            const auto [low, high] = m_scope.controlRange(row);
            number->setRange(low, high);
            number->setValue(value);
        }
    }
    m_showingTrigger = false;
}

void ScopeWindow::refresh()
{
    // A hidden window does not tick; showEvent refreshes it when it appears again.
    if (isVisible())
        redraw(m_scope.tick());
}

void ScopeWindow::redraw(const scope::Changes &changes)
{
    if (changes.controls)
        showTrigger();
    if (changes.picture)
        m_plot->update();
    if (changes.table)
        remakeTable();
    // The description event is only built while an accessibility client listens.
    if (changes.readout && QAccessible::isActive()) {
        QAccessibleEvent event(m_plot, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    // A change made here reaches the table at the next tick, which no
    // acquisition may bring: this one-shot timer does.
    if (m_scope.tablePending() && !m_tableTimer->isActive())
        m_tableTimer->start();
}

void ScopeWindow::choose(const scope::MenuChoice &choice, bool checked)
{
    const bool command = choice.kind == scope::MenuChoice::Kind::Command;
    // Copying and saving the picture need the clipboard and a dialog, so the window handles them
    // itself; every other choice goes to the scope.
    if (command && choice.command == scope::Command::CopyPicture)
        copyPicture();
    else if (command && choice.command == scope::Command::SavePicture)
        askAndSavePicture();
    else
        redraw(m_scope.choose(choice, checked));
}

void ScopeWindow::tableStale()
{
    redraw(m_scope.changed());
}

void ScopeWindow::remakeTable()
{
    // The old text is kept so the update event can say what it replaced. m_tableText is updated
    // even with no client listening, so the accessible text is always current.
    const QString before = m_tableText;
    m_tableText = qText(m_scope.tableText());
    if (m_tableText == before || !QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent event(m_plot, 0, before, m_tableText);
    QAccessible::updateAccessibility(&event);
}

QString ScopeWindow::tableDescription() const
{
    // Describes the table as it reads at the pointer's place in the plot's current layout.
    return qText(m_scope.tableDescription(m_scope.pointerReadout(m_plot->layout())));
}

void ScopeWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    remakeTable();
}

void ScopeWindow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    fillMenu(menu, m_scope.contextMenu());
    // A menu opened from the keyboard appears at the window's top-left corner; one opened by mouse
    // appears at the pointer.
    menu.exec(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0)) : event->globalPos());
}

void ScopeWindow::fillMenu(QMenu &menu, const std::vector<scope::MenuItem> &items)
{
    for (const scope::MenuItem &item : items) {
        // An item with no caption is a separator, and one with children becomes a submenu, filled
        // recursively.
        if (item.caption.empty()) {
            menu.addSeparator();
        } else if (!item.items.empty()) {
            QMenu *submenu = menu.addMenu(qText(item.caption));
            submenu->menuAction()->setEnabled(item.enabled);
            fillMenu(*submenu, item.items);
        } else {
            QAction *action = menu.addAction(qText(item.caption));
            QList<QKeySequence> keys;
            for (const scope::KeyChord &key : item.keys)
                keys << sequenceOf(key);
            // Shown in the menu; the window and the plot take the keys themselves.
            action->setShortcuts(keys);
            action->setShortcutContext(Qt::WidgetShortcut);
            action->setEnabled(item.enabled);
            action->setCheckable(item.checkable);
            // The checked state is set before the signal is connected, so setting it sends no
            // choice.
            action->setChecked(item.checked);
            if (item.checkable)
                connect(action, &QAction::toggled, this, [this, choice = item.choice](bool on) { choose(choice, on); });
            else
                connect(action, &QAction::triggered, this, [this, choice = item.choice] { choose(choice); });
        }
    }
}

QImage ScopeWindow::picture() const
{
    // Only the plot is grabbed; the trigger controls are not part of the picture.
    return m_plot->grab().toImage();
}

void ScopeWindow::copyPicture()
{
    QApplication::clipboard()->setImage(picture());
}

void ScopeWindow::askAndSavePicture()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save picture"),
                                                QDir::home().filePath(QStringLiteral("scope.png")),
                                                QStringLiteral("PNG picture (*.png)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // A name without a suffix gets .png, so "trace" is saved as "trace.png". A name with another
    // suffix keeps it, and the file still holds PNG data.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    savePictureAndTell(path);
}

// Returns an empty string on success, or otherwise a message naming the path and the reason.
QString ScopeWindow::savePicture(const QString &path) const
{
    const auto failed = [&path](const QString &why) {
        return QStringLiteral("The picture could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), why);
    };
    // Encoded first, so that a failure to write is told with the file's own reason.
    QByteArray png;
    QBuffer encoded(&png);
    encoded.open(QIODevice::WriteOnly);
    if (!picture().save(&encoded, "PNG"))
        return failed(QStringLiteral("the picture could not be encoded as PNG"));
    // Written beside its target and renamed into place once whole, so a
    // failure leaves any file of that name as it was.
    QSaveFile file(path);
    // Unbuffered: a full disk fails the write itself, which tells why.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    // A write that stores part says nothing; the next one says why it stopped.
    for (qint64 done = 0; done < png.size();) {
        const qint64 written = file.write(png.constData() + done, png.size() - done);
        if (written <= 0) {
            const QString why = file.errorString();
            // Cancelling drops the temporary file, so the target is left untouched.
            file.cancelWriting();
            return failed(why);
        }
        done += written;
    }
    // Commit renames the finished file onto the path; a failure there is reported with the file's
    // own reason.
    if (!file.commit())
        return failed(file.errorString());
    return {};
}

bool ScopeWindow::savePictureAndTell(const QString &path)
{
    // A failure is shown in a warning box; the return value tells whether the file was written.
    const QString message = savePicture(path);
    if (message.isEmpty())
        return true;
    QMessageBox::warning(this, QStringLiteral("Save picture"), message);
    return false;
}

ScopeWindowAccessible::ScopeWindowAccessible(ScopeWindow *window)
    : QAccessibleWidget(window, QAccessible::Window)
{
}

QString ScopeWindowAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name)
        return qText(scope::texts::title);
    return QAccessibleWidget::text(t);
}

ScopePlotAccessible::ScopePlotAccessible(ScopePlot *plot)
    : QAccessibleWidget(plot, QAccessible::Chart)
{
}

QString ScopePlotAccessible::content() const
{
    // The plot's parent is always its ScopeWindow, as ScopePlot's constructor sets up. The text is
    // the table last made by remakeTable.
    return static_cast<ScopeWindow *>(widget()->parentWidget())->tableText();
}

QString ScopePlotAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return qText(scope::texts::tableName);
    case QAccessible::Description:
        return static_cast<ScopeWindow *>(widget()->parentWidget())->tableDescription();
    case QAccessible::Value:
        return content();
    default:
        return QAccessibleWidget::text(t);
    }
}

void *ScopePlotAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Hands out this object's text interface, whose text is content(); every other interface comes
    // from QAccessibleWidget.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QRect ScopePlotAccessible::characterRect(int) const
{
    // The table is not drawn: its characters have no place on the screen.
    return {};
}

namespace {

QAccessibleInterface *scopeAccessibleFactory(const QString &className, QObject *object)
{
    // Qt calls the factory with each class name up an object's meta-object chain. Returning
    // nullptr leaves other classes to the other factories and to Qt's defaults.
    if (className == QLatin1String("ScopePlot") && object->isWidgetType())
        return new ScopePlotAccessible(static_cast<ScopePlot *>(object));
    if (className == QLatin1String("ScopeWindow") && object->isWidgetType())
        return new ScopeWindowAccessible(static_cast<ScopeWindow *>(object));
    return nullptr;
}

} // namespace

void installScopeAccessibility()
{
    // The static's initialiser runs the install exactly once; Q_UNUSED only keeps the compiler
    // quiet about the otherwise unused flag.
    static const bool installed = [] {
        QAccessible::installFactory(scopeAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
