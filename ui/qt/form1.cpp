#include "form1.h"

#include "consoleaccessible.h"
#include "controls.h"
#include "scopewindow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

/// Opens the scope, in the console area's menu and from anywhere in the window.
QKeySequence scopeKeys()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
}

} // namespace

Form1::Form1(device::Card &card, const std::string &cardSource, procedures::CardClaimer *claimer,
             QWidget *parent)
    : QWidget(parent)
    , m_metrics(applyCaptionFittingFont(this))
    , m_console(m_metrics)
    , m_procedures(card, m_console, *this, cardSource, claimer)
    , m_timer1(new QTimer(this))
    , m_consoleArea(new ConsoleArea(this, this))
    , m_saveTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("Form1"));
    installConsoleAccessibility();
    resize(clientSize);

    m_controls = makeControls(this);
    for (const form1::Control &row : form1::controls) {
        auto *button = qobject_cast<QPushButton *>(control(qText(row.name)));
        if (row.click)
            connect(button, &QPushButton::clicked, this,
                    [this, procedure = row.click] { run(procedure); });
        else if (row.exits)
            connect(button, &QPushButton::clicked, this, &Form1::exitRequested);
    }

    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(form1::timer1IntervalMs);
    connect(m_timer1, &QTimer::timeout, this, &Form1::timer1Tick);

    // Copy and save live in the console area's context menu and in these
    // shortcuts, not in controls of their own.
    connect(new QShortcut(QKeySequence::Copy, this), &QShortcut::activated, this,
            &Form1::copyConsole);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, [this] {
        if (canSaveSamples())
            askAndSaveSamples();
    });
    connect(new QShortcut(scopeKeys(), this), &QShortcut::activated, this, &Form1::openScope);
    // A save goes on a slice at a time whenever the window has no events waiting.
    m_saveTimer->setInterval(0);
    connect(m_saveTimer, &QTimer::timeout, this, &Form1::saveSlice);
}

Form1::~Form1() = default;

void Form1::load()
{
    m_procedures.startUp();
}

void Form1::timer1Tick()
{
    run(&procedures::Procedures::acquisitionTick);
    emit ticked();
}

void Form1::openScope()
{
    if (!m_scope) {
        m_scope = std::make_unique<ScopeWindow>(
            scope::feedFrom(m_procedures, [this] { return m_timer1->isActive(); }));
        connect(this, &Form1::ticked, m_scope.get(), &ScopeWindow::refresh);
    }
    m_scope->show();
    m_scope->raise();
    m_scope->activateWindow();
}

void Form1::run(form1::Procedure procedure)
{
    // Only the part of the surface that held or now holds text is drawn
    // again; the controls beside it are left alone.
    const QRect before = consoleArea();
    (m_procedures.*procedure)();
    if (m_console.revision() != m_drawnRevision) {
        takeConsoleText();
        update(before.united(consoleArea()));
        announceConsoleText();
    }
}

QString Form1::consoleText() const
{
    if (m_textRevision != m_console.revision()) {
        m_consoleText = qText(m_console.pageText());
        m_textRevision = m_console.revision();
    }
    return m_consoleText;
}

void Form1::announceConsoleText()
{
    if (!QAccessible::isActive())
        return;
    const QString before = m_consoleText;
    const QString now = consoleText();
    if (now == before)
        return;
    QAccessibleInterface *console = QAccessible::queryAccessibleInterface(m_consoleArea);
    QAccessibleTextUpdateEvent event(console, 0, before, now);
    QAccessible::updateAccessibility(&event);
}

void Form1::copyConsole()
{
    // The page as it stands now, also while an acquisition runs.
    const QString text = consoleText();
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    QApplication::clipboard()->setMimeData(data);
}

bool Form1::canSaveSamples() const
{
    return !m_save && m_procedures.acquisition().samplesTaken > 0;
}

QRect Form1::consoleRect() const
{
    int left = form1::clientWidthTwips;
    for (const form1::Control &row : form1::controls)
        left = std::min(left, row.left);
    return QRect(0, 0, form1::pixels(left), height());
}

void Form1::contextMenuEvent(QContextMenuEvent *event)
{
    const bool byKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    if (!byKeyboard && !consoleRect().contains(event->pos())) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("Copy"), this, &Form1::copyConsole);
    copy->setShortcut(QKeySequence::Copy);
    QAction *save = menu.addAction(QStringLiteral("Save samples…"), this, &Form1::askAndSaveSamples);
    save->setShortcut(QKeySequence::Save);
    save->setEnabled(canSaveSamples());
    QAction *scope = menu.addAction(QStringLiteral("Scope…"), this, &Form1::openScope);
    scope->setShortcut(scopeKeys());
    menu.exec(byKeyboard ? mapToGlobal(consoleRect().topLeft()) : event->globalPos());
}

void Form1::askAndSaveSamples()
{
    if (!canSaveSamples())
        return;
    // The types offered, each with its format; the first is the default.
    struct Type
    {
        QString filter;
        samples::SaveFormat format;
    };
    const Type types[] = {
        {QStringLiteral("CSV, raw codes (*.csv)"), samples::SaveFormat::Csv},
        {QStringLiteral("CSV, raw codes and millivolts (*.csv)"), samples::SaveFormat::CsvMillivolts},
        {QStringLiteral("sigrok session, volts (*.sr)"), samples::SaveFormat::Sigrok},
    };
    QStringList filters;
    for (const Type &type : types)
        filters << type.filter;
    QString filter = types[0].filter;
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save samples"), QDir::home().filePath(QStringLiteral("samples.csv")),
        filters.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty())
        return;
    samples::SaveFormat format = types[0].format;
    for (const Type &type : types) {
        if (type.filter == filter)
            format = type.format;
    }
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + QLatin1String(samples::saveFormatExtension(format));
    // A failed save is told in a box; a cancel needs no word.
    QMetaObject::Connection *told = new QMetaObject::Connection;
    *told = connect(this, &Form1::samplesSaved, this, [this, told](bool written, const QString &message) {
        disconnect(*told);
        delete told;
        if (!written && !message.isEmpty())
            QMessageBox::warning(this, QStringLiteral("Save samples"), message);
    });
    saveSamples(path, format);
}

void Form1::saveSamples(const QString &path, samples::SaveFormat format)
{
    if (!canSaveSamples()) {
        emit samplesSaved(false, QStringLiteral("No samples to save"));
        return;
    }
    // What has been taken so far; the acquisition goes on filling the buffer
    // beyond it, and the modal progress dialog keeps a new one from starting.
    const procedures::AcquisitionRecord acquisition = m_procedures.acquisition();
    m_savedAcquisition = acquisition.number;
    m_save = samples::makeSampleSave(acquisition, format, m_procedures.scanMillivolts(),
                                     QFile::encodeName(path).toStdString());
    if (!m_save->open()) {
        endSave(false, QString::fromStdString(m_save->error()));
        return;
    }
    m_saveProgress = new QProgressDialog(QStringLiteral("Saving samples to %1").arg(path),
                                         QStringLiteral("Cancel"), 0,
                                         int(std::min<std::int64_t>(m_save->scans(), INT_MAX)), this);
    m_saveProgress->setWindowTitle(QStringLiteral("Save samples"));
    m_saveProgress->setWindowModality(Qt::WindowModal);
    m_saveProgress->setMinimumDuration(500);
    m_saveProgress->setAutoReset(false);
    m_saveProgress->setAutoClose(false);
    connect(m_saveProgress, &QProgressDialog::canceled, this, [this] {
        if (!m_save || m_committing)
            return;  // already writing to the disk
        m_save->cancel();
        endSave(false, QString());
    });
    m_saveTimer->start();
}

void Form1::saveSlice()
{
    if (!m_save)
        return;
    if (m_saveProgress->wasCanceled()) {
        m_save->cancel();
        endSave(false, QString());
        return;
    }
    if (m_procedures.acquisition().number != m_savedAcquisition) {
        m_save->cancel();
        endSave(false, QStringLiteral("A new acquisition started during the save; nothing was written"));
        return;
    }
    const bool more = m_save->writeSlice(std::chrono::milliseconds(saveSliceMs));
    if (m_save->failed()) {
        endSave(false, QString::fromStdString(m_save->error()));
        return;
    }
    // setValue of a modal dialog runs the event loop, so the timer is held first.
    m_saveTimer->stop();
    m_saveProgress->setValue(int(std::min<std::int64_t>(m_save->scansWritten(), INT_MAX)));
    if (!m_save)
        return;  // cancelled meanwhile
    if (more) {
        m_saveTimer->start();
        return;
    }
    // The last block and the flush to the disk can take long for a large
    // file: they run on a thread of their own while the window goes on.
    m_saveProgress->setLabelText(QStringLiteral("Writing to the disk…"));
    m_saveProgress->setCancelButton(nullptr);
    m_committing = true;
    samples::SampleSave *writer = m_save.get();
    auto written = std::make_shared<bool>(false);
    QThread *commit = QThread::create([writer, written] { *written = writer->commit(); });
    connect(commit, &QThread::finished, this, [this, commit, written] {
        commit->deleteLater();
        endSave(*written, *written ? QString() : QString::fromStdString(m_save->error()));
    });
    commit->start();
}

void Form1::endSave(bool written, const QString &message)
{
    m_saveTimer->stop();
    if (m_saveProgress) {
        m_saveProgress->deleteLater();
        m_saveProgress->hide();
        m_saveProgress = nullptr;
    }
    m_save.reset();
    m_committing = false;
    emit samplesSaved(written, message);
}

void Form1::takeConsoleText()
{
    const int lineHeight = m_metrics.lineHeight();
    const int ascent = m_metrics.ascent();
    const std::vector<console::Run> &runs = m_console.runs();
    m_drawn.resize(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        DrawnRun &drawn = m_drawn[i];
        drawn.baseline = QPoint(runs[i].x, runs[i].line * lineHeight + ascent);
        if (drawn.utf8 != runs[i].text || drawn.text.isEmpty()) {
            drawn.utf8 = runs[i].text;
            drawn.text = qText(drawn.utf8);
        }
    }
    m_drawnRevision = m_console.revision();
}

QRect Form1::consoleArea() const
{
    // One column more: a glyph may reach past its advance.
    return QRect(0, 0, m_console.usedWidth() + m_metrics.columnWidth(),
                 m_console.usedLines() * m_metrics.lineHeight());
}

void Form1::setCaption(const std::string &text)
{
    setWindowTitle(qText(text));
}

void Form1::setBoxText(console::Box box, const std::string &text)
{
    static_cast<QLineEdit *>(control(qText(form1::boxControl(box))))->setText(qText(text));
}

void Form1::setTimerEnabled(bool on)
{
    if (on)
        m_timer1->start();
    else
        m_timer1->stop();
}

void Form1::beep()
{
    QApplication::beep();
}

void Form1::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const int bottom = height() + m_metrics.ascent();
    for (const DrawnRun &run : m_drawn) {
        if (run.baseline.y() > bottom)
            break;  // runs come in line order; the rest is out of sight
        painter.drawText(run.baseline, run.text);
    }
}
