#include "scopewindow.h"

#include "controls.h"
#include "form1description.h"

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
#include <QSaveFile>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QColor colour(std::uint32_t rgb)
{
    return QColor::fromRgb(QRgb(0xff000000 | rgb));
}

QRect toRect(const scope::Box &box)
{
    return QRect(box.left, box.top, box.width(), box.height());
}

/// A key as the scope's command table names it; none for keys it does not know.
std::optional<scope::KeyChord> chordOf(const QKeyEvent &event)
{
    using scope::Key;
    std::optional<Key> key;
    switch (event.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: key = Key::Plus; break;
    case Qt::Key_Minus: key = Key::Minus; break;
    case Qt::Key_Up: key = Key::Up; break;
    case Qt::Key_Down: key = Key::Down; break;
    case Qt::Key_Left: key = Key::Left; break;
    case Qt::Key_Right: key = Key::Right; break;
    case Qt::Key_Home: key = Key::Home; break;
    case Qt::Key_End: key = Key::End; break;
    case Qt::Key_0: key = Key::Digit0; break;
    case Qt::Key_C: key = Key::C; break;
    case Qt::Key_N: key = Key::N; break;
    case Qt::Key_P: key = Key::P; break;
    case Qt::Key_R: key = Key::R; break;
    case Qt::Key_S: key = Key::S; break;
    default: return std::nullopt;
    }
    if (event.modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    return scope::KeyChord{*key, (event.modifiers() & Qt::ControlModifier) != 0};
}

QKeySequence sequenceOf(const scope::KeyChord &chord)
{
    return QKeySequence(qText(scope::keyText(chord)));
}

} // namespace

ScopePlot::ScopePlot(ScopeWindow *window)
    : QWidget(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("ScopePlot"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colour(scope::colours::background));
    colours.setColor(QPalette::WindowText, colour(scope::colours::text));
    setPalette(colours);
}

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

void ScopePlot::lane(int i, int lanes, int &top, int &height) const
{
    const scope::Box area = scope::Layout::traceArea(layout().lane(i, lanes));
    top = area.top;
    height = area.height();
}

void ScopePlot::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_metrics.reset();
        m_window->apply(m_window->scope().changed());
    }
    QWidget::changeEvent(event);
}

void ScopePlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_window->apply(m_window->scope().changed());
}

void ScopePlot::drawLabel(QPainter &painter, const scope::Label &label) const
{
    const QString text = qText(label.text);
    int x = label.x;
    if (label.align != scope::Align::Left) {
        const int width = metrics().textWidth(label.text);
        x -= label.align == scope::Align::Centre ? width / 2 : width;
    }
    painter.drawText(x, label.y + metrics().ascent(), text);
}

scope::Readout ScopePlot::pointerReadout(const scope::Layout &layout) const
{
    const scope::Box plot = layout.plot();
    if (!m_window->scope().hasSamples() || m_pointerX < plot.left || m_pointerX >= plot.right)
        return {};
    return m_window->view().readout(m_pointerX - plot.left + 0.5, plot.width());
}

void ScopePlot::paintEvent(QPaintEvent *)
{
    const scope::Scope &scope = m_window->scope();
    const scope::View &view = scope.view();
    const scope::Layout layout = this->layout();
    const scope::Box plot = layout.plot();
    const int columns = plot.width();
    QPainter painter(this);
    painter.setPen(colour(scope::colours::text));

    const std::vector<int> shown = view.shownChannels();
    const int lanes = int(shown.size());
    if (lanes == 0 || !scope.hasSamples()) {
        drawLabel(painter, layout.headingLabel(scope.heading()));
        return;
    }

    painter.drawPixmap(0, 0, lanesLayer(layout, shown));

    // The time grid across every lane, its labels below the plot.
    const double rate = view.scansPerSecond();
    if (rate > 0) {
        for (const scope::Tick &tick : view.timeTicks(layout.timeLines())) {
            const int x = plot.left + int(std::lround(view.columnX(tick.value * rate, columns)));
            if (x < plot.left || x >= plot.right)
                continue;
            painter.setPen(colour(scope::colours::grid));
            painter.drawLine(x, plot.top, x, plot.bottom - 1);
            painter.setPen(colour(scope::colours::text));
            drawLabel(painter, layout.timeLabel(x, tick.label));
        }
    }
    painter.setPen(colour(scope::colours::text));
    drawLabel(painter, layout.secondsLabel());
    drawLabel(painter, layout.millivoltsLabel());

    // The trigger's level on its source's lane and the event's time.
    const scope::TriggerMarks marks = scope.triggerMarks(layout);
    painter.setPen(colour(scope::colours::trigger));
    if (marks.lane >= 0)
        painter.drawLine(plot.left, marks.levelRow, plot.right - 1, marks.levelRow);
    if (marks.column >= 0)
        painter.drawLine(plot.left + marks.column, plot.top, plot.left + marks.column, plot.bottom - 1);

    view.traces(columns, m_traces);
    const scope::Readout readout = pointerReadout(layout);
    for (int i = 0; i < lanes; ++i) {
        const scope::Box lane = layout.lane(i, lanes);
        drawTrace(painter, layout, m_traces[std::size_t(shown[std::size_t(i)])], scope::Layout::traceArea(lane));
        std::string name = view.channelName(shown[std::size_t(i)]);
        if (readout.valid) {
            name += "  ";
            name += scope::gridLabel(readout.millivolts[std::size_t(i)], 0.1);
            name += " mV";
        }
        painter.setPen(colour(scope::colours::text));
        drawLabel(painter, layout.nameLabel(lane, name));
    }

    // The heading, or under the pointer its time and a line there.
    painter.setPen(colour(scope::colours::text));
    if (readout.valid) {
        drawLabel(painter, layout.headingLabel("t = " + scope::gridLabel(readout.seconds, 1e-6) + " s"));
        painter.setPen(colour(scope::colours::cursor));
        painter.drawLine(m_pointerX, plot.top, m_pointerX, plot.bottom - 1);
    } else {
        drawLabel(painter, layout.headingLabel(scope.heading()));
    }
}

const QPixmap &ScopePlot::lanesLayer(const scope::Layout &layout, const std::vector<int> &shown)
{
    const scope::View &view = m_window->view();
    const qreal ratio = devicePixelRatioF();
    QString key = QStringLiteral("%1x%2@%3 %4..%5 mV %6 %7:")
                      .arg(width())
                      .arg(height())
                      .arg(ratio)
                      .arg(view.bottomMillivolts())
                      .arg(view.topMillivolts())
                      .arg(qText(view.channelName(0)))
                      .arg(font().key());
    for (const int k : shown)
        key += QString::number(k) + QLatin1Char(' ');
    if (key == m_lanesLayerKey)
        return m_lanesLayer;

    m_lanesLayerKey = key;
    m_lanesLayer = QPixmap(size() * ratio);
    m_lanesLayer.setDevicePixelRatio(ratio);
    m_lanesLayer.fill(Qt::transparent);
    QPainter painter(&m_lanesLayer);
    painter.setFont(font());
    const int lanes = int(shown.size());
    const scope::Box plot = layout.plot();
    for (int i = 0; i < lanes; ++i) {
        const scope::Box lane = layout.lane(i, lanes);
        const scope::Box area = scope::Layout::traceArea(lane);
        for (const scope::Tick &tick : view.millivoltTicks(layout.millivoltLines(lane))) {
            const int y = int(std::lround(view.laneY(tick.value, area.top, area.height())));
            painter.setPen(colour(scope::colours::grid));
            painter.drawLine(plot.left, y, plot.right - 1, y);
            painter.setPen(colour(scope::colours::text));
            drawLabel(painter, layout.millivoltLabel(lane, y, tick.label));
        }
        const int edge = scope::Layout::edgeRow(lane);
        painter.setPen(colour(scope::colours::laneEdge));
        painter.drawLine(layout.edgeLeft(), edge, plot.right - 1, edge);
    }
    return m_lanesLayer;
}

void ScopePlot::drawTrace(QPainter &painter, const scope::Layout &layout, const scope::Trace &trace,
                          const scope::Box &area)
{
    const scope::View &view = m_window->view();
    const scope::Box plot = layout.plot();
    painter.setPen(QPen(QColor::fromRgb(traceColor), 0));
    if (trace.drawSamples) {
        scope::samplePoints(view, trace, plot.width(), area.top, area.height(), m_points);
        m_line.resize(qsizetype(m_points.size()));
        for (std::size_t i = 0; i < m_points.size(); ++i)
            m_line[qsizetype(i)] = QPointF(plot.left + m_points[i].x, m_points[i].y);
        painter.save();
        painter.setClipRect(QRect(plot.left, area.top, plot.width(), area.height()));
        painter.drawPolyline(m_line);
        painter.restore();
        return;
    }
    // Each stroke a column one pixel wide, filled: the cheapest way to the
    // same pixels as a vertical line.
    scope::columnStrokes(view, trace, area.top, area.height(), m_columns);
    m_strokes.resize(m_columns.size());
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        m_strokes[i] = QRect(plot.left + m_columns[i].column, m_columns[i].top, 1,
                             m_columns[i].bottom - m_columns[i].top + 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(traceColor));
    painter.drawRects(m_strokes.data(), int(m_strokes.size()));
    painter.setBrush(Qt::NoBrush);
}

void ScopePlot::wheelEvent(QWheelEvent *event)
{
    const scope::Box plot = layout().plot();
    const double notches = event->angleDelta().y() / 120.0;
    const double anchor = (event->position().x() - plot.left) / plot.width();
    m_window->apply(m_window->scope().wheel(notches, anchor));
}

void ScopePlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragX = int(event->position().x());
}

void ScopePlot::mouseMoveEvent(QMouseEvent *event)
{
    const int x = int(event->position().x());
    const int y = int(event->position().y());
    if (m_dragX >= 0 && (event->buttons() & Qt::LeftButton) && x != m_dragX) {
        const int dragged = x - m_dragX;
        m_dragX = x;
        m_pointerX = x;
        m_pointerY = y;
        m_window->apply(m_window->scope().drag(dragged, layout().plot().width()));
        return;
    }
    if (x != m_pointerX || y != m_pointerY) {
        m_pointerX = x;
        m_pointerY = y;
        update();
    }
}

void ScopePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragX = -1;
}

void ScopePlot::leaveEvent(QEvent *)
{
    m_pointerX = -1;
    m_pointerY = -1;
    update();
}

void ScopePlot::keyPressEvent(QKeyEvent *event)
{
    const std::optional<scope::KeyChord> chord = chordOf(*event);
    const std::optional<scope::Command> command = chord ? scope::commandForKey(*chord) : std::nullopt;
    if (!command) {
        QWidget::keyPressEvent(event);
        return;
    }
    m_window->runCommand(*command);
}

ScopeWindow::ScopeWindow(scope::Feed feed, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_scope(std::move(feed))
    , m_plot(new ScopePlot(this))
    , m_tableTimer(new QTimer(this))
{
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
    setFocusProxy(m_plot);
    resize(960, 720);

    // The table follows a change made here within a tick, which no
    // acquisition may bring: this one-shot timer does.
    m_tableTimer->setSingleShot(true);
    m_tableTimer->setInterval(form1::timer1IntervalMs);
    connect(m_tableTimer, &QTimer::timeout, this, &ScopeWindow::refresh);

    // Commands with Ctrl work wherever the focus is in the window; the
    // others are the plot's keys, so that the trigger's boxes keep theirs.
    for (const scope::CommandRow &row : scope::commands) {
        for (const std::optional<scope::KeyChord> &key : row.keys) {
            if (!key || !key->control)
                continue;
            auto *action = new QAction(qText(row.caption), this);
            action->setShortcut(sequenceOf(*key));
            connect(action, &QAction::triggered, this, [this, command = row.command] { runCommand(command); });
            addAction(action);
        }
    }
}

QWidget *ScopeWindow::makeTriggerControls()
{
    namespace texts = scope::texts;
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("TriggerControls"));
    auto *grid = new QGridLayout(box);
    int column = 0;
    const auto labelled = [&](std::string_view label, QWidget *control, int row) {
        auto *text = new QLabel(qText(label), box);
        text->setBuddy(control);
        control->setAccessibleName(qText(label));
        control->setObjectName(qText(label));
        grid->addWidget(text, row, column);
        grid->addWidget(control, row, column + 1);
        column += 2;
    };
    m_triggerOn = new QCheckBox(qText(texts::triggerOn), box);
    m_triggerOn->setObjectName(qText(texts::triggerOn));
    m_triggerOn->setAccessibleName(qText(texts::triggerOn));
    grid->addWidget(m_triggerOn, 0, column++);
    m_triggerChannel = new QComboBox(box);
    for (int k = 0; k < 16; ++k)
        m_triggerChannel->addItem(QStringLiteral("CH%1").arg(k));
    labelled(texts::triggerChannel, m_triggerChannel, 0);
    m_triggerLevel = new QDoubleSpinBox(box);
    m_triggerLevel->setDecimals(1);
    m_triggerLevel->setSingleStep(100);
    labelled(texts::triggerLevel, m_triggerLevel, 0);
    m_slope = new QComboBox(box);
    for (std::string_view name : texts::slopes)
        m_slope->addItem(qText(name));
    labelled(texts::slope, m_slope, 0);
    m_mode = new QComboBox(box);
    for (std::string_view name : texts::modes)
        m_mode->addItem(qText(name));
    labelled(texts::mode, m_mode, 0);

    column = 1;
    m_hysteresis = new QDoubleSpinBox(box);
    m_hysteresis->setDecimals(1);
    m_hysteresis->setRange(0, 20'000);
    m_hysteresis->setSingleStep(10);
    labelled(texts::hysteresis, m_hysteresis, 1);
    m_position = new QSpinBox(box);
    m_position->setRange(0, 100);
    labelled(texts::position, m_position, 1);
    m_holdoff = new QDoubleSpinBox(box);
    m_holdoff->setDecimals(1);
    m_holdoff->setRange(0, 10'000);
    labelled(texts::holdoff, m_holdoff, 1);
    grid->setColumnStretch(grid->columnCount(), 1);

    showTrigger();
    connect(m_triggerOn, &QCheckBox::toggled, this, &ScopeWindow::triggerEdited);
    // A click on the box gives the keys back to the plot, so that its
    // commands' keys work at once; the lists keep their arrows.
    connect(m_triggerOn, &QCheckBox::clicked, m_plot, [this] { m_plot->setFocus(); });
    for (QComboBox *choice : {m_triggerChannel, m_slope, m_mode})
        connect(choice, &QComboBox::currentIndexChanged, this, &ScopeWindow::triggerEdited);
    for (QDoubleSpinBox *number : {m_triggerLevel, m_hysteresis, m_holdoff})
        connect(number, &QDoubleSpinBox::valueChanged, this, &ScopeWindow::triggerEdited);
    connect(m_position, &QSpinBox::valueChanged, this, &ScopeWindow::triggerEdited);
    return box;
}

QWidget *ScopeWindow::triggerControl(std::string_view label) const
{
    return findChild<QWidget *>(qText(label));
}

void ScopeWindow::showTrigger()
{
    const scope::TriggerSettings &settings = m_scope.trigger();
    m_showingTrigger = true;
    // The level's box takes only what the trigger takes.
    m_triggerLevel->setRange(m_scope.levelBottom(), m_scope.levelTop());
    m_triggerOn->setChecked(settings.enabled);
    m_triggerChannel->setCurrentIndex(settings.channel);
    m_triggerLevel->setValue(settings.levelMillivolts);
    m_slope->setCurrentIndex(settings.slope == scope::Slope::Rising ? 0 : 1);
    m_mode->setCurrentIndex(int(settings.mode));
    m_hysteresis->setValue(settings.hysteresisMillivolts);
    m_position->setValue(int(std::lround(settings.position * 100)));
    m_holdoff->setValue(settings.holdoffSeconds * 1000);
    m_showingTrigger = false;
}

void ScopeWindow::triggerEdited()
{
    if (m_showingTrigger)
        return;
    scope::TriggerSettings settings = m_scope.trigger();
    settings.enabled = m_triggerOn->isChecked();
    settings.channel = m_triggerChannel->currentIndex();
    settings.levelMillivolts = m_triggerLevel->value();
    settings.slope = m_slope->currentIndex() == 0 ? scope::Slope::Rising : scope::Slope::Falling;
    settings.mode = scope::TriggerMode(m_mode->currentIndex());
    settings.hysteresisMillivolts = m_hysteresis->value();
    settings.position = m_position->value() / 100.0;
    settings.holdoffSeconds = m_holdoff->value() / 1000;
    if (m_scope.setTrigger(settings))
        showTrigger();  // refused: the controls say what holds
    m_plot->update();
    tableStale();
}

void ScopeWindow::refresh()
{
    if (!isVisible())
        return;
    const bool hadSamples = m_scope.hasSamples();
    const scope::Changes changes = m_scope.tick();
    if (m_scope.hasSamples() != hadSamples)
        showTrigger();  // the level's range is now the card's own
    if (changes.picture)
        m_plot->update();
    if (changes.table)
        remakeTable();
}

void ScopeWindow::apply(const scope::Changes &changes)
{
    if (changes.picture)
        m_plot->update();
    if (m_scope.tablePending())
        tableStale();
}

void ScopeWindow::runCommand(scope::Command command)
{
    switch (command) {
    case scope::Command::CopyPicture:
        copyPicture();
        return;
    case scope::Command::SavePicture:
        askAndSavePicture();
        return;
    default:
        apply(m_scope.run(command));
    }
}

void ScopeWindow::tableStale()
{
    m_scope.changed();
    if (!m_tableTimer->isActive())
        m_tableTimer->start();
}

void ScopeWindow::remakeTable()
{
    const QString before = m_tableText;
    m_tableText = qText(m_scope.tableText());
    if (m_tableText == before || !QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent event(m_plot, 0, before, m_tableText);
    QAccessible::updateAccessibility(&event);
}

QString ScopeWindow::tableDescription() const
{
    return qText(m_scope.tableDescription());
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
    for (const scope::CommandRow &row : scope::commands) {
        if (row.command == scope::Command::CopyPicture)
            menu.addSeparator();
        QAction *action = menu.addAction(qText(row.caption));
        QList<QKeySequence> keys;
        for (const std::optional<scope::KeyChord> &key : row.keys) {
            if (key)
                keys << sequenceOf(*key);
        }
        // Shown in the menu; the window and the plot take the keys themselves.
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(m_scope.canRun(row.command));
        connect(action, &QAction::triggered, this, [this, command = row.command] { runCommand(command); });
        if (row.command != scope::channelsMenuAfter)
            continue;
        QMenu *channels = menu.addMenu(qText(scope::channelsCaption));
        for (int k = 0; k < view().channelCount(); ++k) {
            QAction *channel = channels->addAction(qText(view().channelName(k)));
            channel->setCheckable(true);
            channel->setChecked(view().channelShown(k));
            connect(channel, &QAction::toggled, this, [this, k](bool on) { apply(m_scope.setChannelShown(k, on)); });
        }
        channels->addSeparator();
        channels->addAction(qText(scope::showAllCaption), this, [this] { apply(m_scope.showAllChannels()); });
    }
    menu.exec(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0)) : event->globalPos());
}

QImage ScopeWindow::picture() const
{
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
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    savePictureAndTell(path);
}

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
            file.cancelWriting();
            return failed(why);
        }
        done += written;
    }
    if (!file.commit())
        return failed(file.errorString());
    return {};
}

bool ScopeWindow::savePictureAndTell(const QString &path)
{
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
    if (className == QLatin1String("ScopePlot") && object->isWidgetType())
        return new ScopePlotAccessible(static_cast<ScopePlot *>(object));
    if (className == QLatin1String("ScopeWindow") && object->isWidgetType())
        return new ScopeWindowAccessible(static_cast<ScopeWindow *>(object));
    return nullptr;
}

} // namespace

void installScopeAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(scopeAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
