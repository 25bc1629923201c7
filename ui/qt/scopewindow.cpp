#include "scopewindow.h"

#include "controls.h"
#include "form1description.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

/// Zoom of one wheel notch or key press: the span's width shrinks to this.
constexpr double zoomStep = 0.5;
/// Pan of one arrow key, in fractions of the span's width.
constexpr double panStep = 0.25;
/// Room between grid labels, in pixels.
constexpr int timeLabelRoom = 90;
constexpr int gap = 4;

QColor gridColor()
{
    return QColor(0xd8, 0xd8, 0xd8);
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
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
}

QRect ScopePlot::plotRect() const
{
    const QFontMetrics metrics(font());
    // Two lines of readout above; a lane's name and its millivolt labels on the left.
    const int top = 2 * metrics.lineSpacing() + 2 * gap;
    const int left = metrics.horizontalAdvance(QStringLiteral("CH15 -10000")) + 2 * gap;
    const int bottom = metrics.lineSpacing() + 2 * gap;
    return QRect(left, top, std::max(1, width() - left - gap), std::max(1, height() - top - bottom));
}

void ScopePlot::lane(int i, int lanes, int &top, int &height) const
{
    const QRect plot = plotRect();
    const double each = double(plot.height()) / std::max(1, lanes);
    // One pixel of each lane's edge stays clear of its trace.
    const int from = plot.top() + int(std::lround(i * each));
    const int to = plot.top() + int(std::lround((i + 1) * each));
    top = from + 1;
    height = std::max(1, to - from - 2);
}

void ScopePlot::paintEvent(QPaintEvent *)
{
    const scope::View &view = m_window->view();
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QRect plot = plotRect();
    const int columns = plot.width();
    const QColor text = palette().color(QPalette::WindowText);

    // Time grid and its labels, in seconds from the scan's start.
    const double rate = view.scansPerSecond();
    if (rate > 0 && view.scans() > 0) {
        const int labelY = plot.bottom() + gap + metrics.ascent();
        for (const scope::Tick &tick : view.timeTicks(std::max(2, columns / timeLabelRoom))) {
            const int x = plot.left() + int(std::lround(view.columnX(tick.value * rate, columns)));
            if (x < plot.left() || x > plot.right())
                continue;
            painter.setPen(gridColor());
            painter.drawLine(x, plot.top(), x, plot.bottom());
            const QString label = qText(tick.label);
            painter.setPen(text);
            painter.drawText(x - metrics.horizontalAdvance(label) / 2, labelY, label);
        }
        painter.setPen(text);
        painter.drawText(gap, labelY, QStringLiteral("s"));
    }

    const std::vector<int> shown = view.shownChannels();
    const int lanes = int(shown.size());
    const bool cursor = m_pointerX >= plot.left() && m_pointerX <= plot.right();
    painter.setPen(text);
    if (!cursor)  // the readout takes its place
        painter.drawText(gap, plot.top() - gap - metrics.descent(), QStringLiteral("mV"));
    if (lanes == 0 || view.scans() == 0) {
        painter.drawText(plot, Qt::AlignCenter,
                         lanes == 0 ? QStringLiteral("No channel shown")
                                    : QStringLiteral("No samples yet: start a continuous acquisition (AD连续)"));
        return;
    }

    painter.drawPixmap(0, 0, lanesLayer(shown));
    view.traces(columns, m_traces);
    for (int i = 0; i < lanes; ++i) {
        int top = 0, height = 0;
        lane(i, lanes, top, height);
        drawTrace(painter, m_traces[std::size_t(shown[std::size_t(i)])], top, height);
    }

    // The cursor: a line under the pointer, and the readings there above the plot.
    if (cursor) {
        painter.setPen(QPen(text, 0, Qt::DotLine));
        painter.drawLine(m_pointerX, plot.top(), m_pointerX, plot.bottom());
        const scope::Readout readout = view.readout(m_pointerX - plot.left() + 0.5, columns);
        painter.setPen(text);
        painter.drawText(QRect(gap, gap, width() - 2 * gap, 2 * metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         qText(scope::View::readoutText(readout, view)));
    }
}

const QPixmap &ScopePlot::lanesLayer(const std::vector<int> &shown)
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
    const QFontMetrics metrics(font());
    const QRect plot = plotRect();
    const QColor text = palette().color(QPalette::WindowText);
    const int lanes = int(shown.size());
    for (int i = 0; i < lanes; ++i) {
        int top = 0, height = 0;
        lane(i, lanes, top, height);
        // The lane's edge, its name and its millivolt grid.
        painter.setPen(QColor::fromRgb(laneEdgeColor));
        painter.drawLine(plot.left(), top + height, plot.right(), top + height);
        const int most = std::max(1, height / (metrics.lineSpacing() + 2));
        for (const scope::Tick &tick : view.millivoltTicks(most)) {
            const int y = int(std::lround(view.laneY(tick.value, top, height)));
            painter.setPen(gridColor());
            painter.drawLine(plot.left(), y, plot.right(), y);
            const QString label = qText(tick.label);
            painter.setPen(text);
            painter.drawText(plot.left() - gap - metrics.horizontalAdvance(label),
                             std::clamp(y + metrics.ascent() / 2, top + metrics.ascent(), top + height),
                             label);
        }
        painter.setPen(text);
        painter.drawText(gap, top + metrics.ascent(), qText(view.channelName(shown[std::size_t(i)])));
    }
    return m_lanesLayer;
}

void ScopePlot::drawTrace(QPainter &painter, const scope::Trace &trace, int top, int height)
{
    const scope::View &view = m_window->view();
    const QRect plot = plotRect();
    painter.setPen(QPen(QColor::fromRgb(traceColor), 0));
    if (trace.drawSamples) {
        scope::samplePoints(view, trace, plot.width(), top, height, m_points);
        m_line.resize(qsizetype(m_points.size()));
        for (std::size_t i = 0; i < m_points.size(); ++i)
            m_line[qsizetype(i)] = QPointF(plot.left() + m_points[i].x, m_points[i].y);
        painter.save();
        painter.setClipRect(QRect(plot.left(), top, plot.width(), height));
        painter.drawPolyline(m_line);
        painter.restore();
        return;
    }
    // Each stroke a column one pixel wide, filled: the cheapest way to the
    // same pixels as a vertical line.
    scope::columnStrokes(view, trace, top, height, m_columns);
    m_strokes.resize(m_columns.size());
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        m_strokes[i] = QRect(plot.left() + m_columns[i].column, m_columns[i].top, 1,
                             m_columns[i].bottom - m_columns[i].top + 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(traceColor));
    painter.drawRects(m_strokes.data(), int(m_strokes.size()));
    painter.setBrush(Qt::NoBrush);
}

void ScopePlot::moved()
{
    update();
    m_window->tableStale();
}

void ScopePlot::wheelEvent(QWheelEvent *event)
{
    const QRect plot = plotRect();
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const double anchor = (event->position().x() - plot.left()) / plot.width();
    m_window->view().zoom(std::pow(zoomStep, notches), anchor);
    moved();
}

void ScopePlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragX = int(event->position().x());
}

void ScopePlot::mouseMoveEvent(QMouseEvent *event)
{
    const int x = int(event->position().x());
    if (m_dragX >= 0 && (event->buttons() & Qt::LeftButton) && x != m_dragX) {
        m_window->view().drag(x - m_dragX, plotRect().width());
        m_dragX = x;
        m_pointerX = x;
        moved();
        return;
    }
    if (x != m_pointerX) {
        m_pointerX = x;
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
    update();
}

void ScopePlot::keyPressEvent(QKeyEvent *event)
{
    scope::View &view = m_window->view();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Up:
        view.zoom(zoomStep);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Down:
        view.zoom(1 / zoomStep);
        break;
    case Qt::Key_Left:
        view.pan(-panStep);
        break;
    case Qt::Key_Right:
        view.pan(panStep);
        break;
    case Qt::Key_Home:
        view.home();
        break;
    case Qt::Key_End:
        view.end();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    moved();
}

ScopeWindow::ScopeWindow(std::vector<double> millivolts, ScopeSource source, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_view(std::move(millivolts))
    , m_source(std::move(source))
    , m_plot(new ScopePlot(this))
    , m_tableTimer(new QTimer(this))
{
    installScopeAccessibility();
    setObjectName(QStringLiteral("Scope"));
    setWindowTitle(QStringLiteral("Scope"));
    // The console's window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plot);
    setFocusProxy(m_plot);
    resize(960, 720);

    m_tableTimer->setSingleShot(true);
    m_tableTimer->setInterval(form1::timer1IntervalMs);
    connect(m_tableTimer, &QTimer::timeout, this, &ScopeWindow::remakeTable);

    const struct
    {
        const char *text;
        QKeySequence keys;
        void (ScopeWindow::*slot)();
    } actions[] = {
        {"Fit all", QKeySequence(Qt::CTRL | Qt::Key_0), nullptr},
        {"Copy picture", QKeySequence::Copy, &ScopeWindow::copyPicture},
        {"Save picture…", QKeySequence::Save, &ScopeWindow::askAndSavePicture},
    };
    for (const auto &row : actions) {
        auto *action = new QAction(QString::fromUtf8(row.text), this);
        action->setShortcut(row.keys);
        if (row.slot)
            connect(action, &QAction::triggered, this, row.slot);
        else
            connect(action, &QAction::triggered, this, [this] {
                m_view.fitAll();
                m_plot->update();
                tableStale();
            });
        addAction(action);
    }
}

void ScopeWindow::refresh()
{
    if (!isVisible())
        return;
    m_view.update(m_source());
    m_plot->update();
    tableStale();
}

void ScopeWindow::tableStale()
{
    if (!m_tableTimer->isActive())
        m_tableTimer->start();
}

void ScopeWindow::remakeTable()
{
    const QString before = m_tableText;
    m_tableText = qText(m_view.tableText());
    if (m_tableText == before || !QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent event(m_plot, 0, before, m_tableText);
    QAccessible::updateAccessibility(&event);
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
    const QList<QAction *> own = actions();
    menu.addAction(own.at(0));
    QMenu *channels = menu.addMenu(QStringLiteral("Channels"));
    for (int k = 0; k < m_view.channelCount(); ++k) {
        QAction *channel = channels->addAction(qText(m_view.channelName(k)));
        channel->setCheckable(true);
        channel->setChecked(m_view.channelShown(k));
        connect(channel, &QAction::toggled, this, [this, k](bool on) {
            m_view.setChannelShown(k, on);
            m_plot->update();
            tableStale();
        });
    }
    channels->addSeparator();
    channels->addAction(QStringLiteral("Show all"), this, [this] {
        for (int k = 0; k < m_view.channelCount(); ++k)
            m_view.setChannelShown(k, true);
        m_plot->update();
        tableStale();
    });
    menu.addSeparator();
    menu.addAction(own.at(1));
    menu.addAction(own.at(2));
    menu.exec(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0))
                                                              : event->globalPos());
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
        return QStringLiteral("Scope");
    case QAccessible::Description:
        return QStringLiteral("Min, max, mean and RMS in mV of each shown channel over the span on screen");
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
