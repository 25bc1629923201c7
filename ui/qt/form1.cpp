#include "form1.h"

#include "consoleview.h"
#include "controls.h"
#include "qtext.h"
#include "scopewindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

/// The window, for screen readers: a window (a frame, on Linux), not a pane.
QAccessibleInterface *form1AccessibleFactory(const QString &, QObject *object)
{
    if (auto *form = qobject_cast<Form1 *>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

Form1::Form1(device::Card &card, const std::string &cardSource, procedures::CardClaimer *claimer,
             QWidget *parent)
    : QWidget(parent)
    , m_metrics(applyCaptionFittingFont(this))
    , m_console(m_metrics)
    , m_procedures(card, m_console, *this, cardSource, claimer)
    , m_timer1(new QTimer(this))
    , m_saveTimer(new QTimer(this))
{
    static const bool accessible = [] {
        QAccessible::installFactory(form1AccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("Form1"));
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

    // Copy, save and the scope live in the console area's context menu and
    // in its shortcuts, not in controls of their own.
    m_consoleView = new ConsoleView(m_console, m_metrics, this);
    m_consoleView->setGeometry(consoleRect());
    connect(m_consoleView->action(form1::Command::SaveSamples), &QAction::triggered, this,
            &Form1::askAndSaveSamples);
    connect(m_consoleView->action(form1::Command::OpenScope), &QAction::triggered, this,
            &Form1::openScope);
    updateSaveAction();

    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(form1::timer1IntervalMs);
    connect(m_timer1, &QTimer::timeout, this, &Form1::timer1Tick);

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
    (m_procedures.*procedure)();
    m_consoleView->takePage();
    updateSaveAction();
}

QString Form1::consoleText() const
{
    return m_consoleView->pageText();
}

QWidget *Form1::consoleObject() const
{
    return m_consoleView;
}

bool Form1::canSaveSamples() const
{
    return !m_save && m_procedures.acquisition().samplesTaken > 0;
}

void Form1::updateSaveAction()
{
    m_consoleView->action(form1::Command::SaveSamples)->setEnabled(canSaveSamples());
}

QRect Form1::consoleRect() const
{
    int left = form1::clientWidthTwips;
    for (const form1::Control &row : form1::controls)
        left = std::min(left, row.left);
    return QRect(0, 0, form1::pixels(left), height());
}

void Form1::resizeEvent(QResizeEvent *)
{
    m_consoleView->setGeometry(consoleRect());
}

void Form1::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu asked for from the keyboard, on a control that has none of its
    // own, is the console area's; a click beside the console area has none.
    if (event->reason() != QContextMenuEvent::Keyboard) {
        event->ignore();
        return;
    }
    m_consoleView->showContextMenu(m_consoleView->mapToGlobal(QPoint(0, 0)));
}

void Form1::askAndSaveSamples()
{
    if (!canSaveSamples())
        return;
    // The description's types, each with its pattern; the first is the default.
    QStringList filters;
    for (const form1::SaveType &type : form1::saveTypes) {
        const QLatin1String extension(samples::saveFormatExtension(type.format));
        filters << QStringLiteral("%1 (*.%2)").arg(qText(type.caption), extension);
    }
    QString filter = filters.front();
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save samples"), QDir::home().filePath(QStringLiteral("samples.csv")),
        filters.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty())
        return;
    const auto chosen = std::max<qsizetype>(filters.indexOf(filter), 0);
    const samples::SaveFormat format = form1::saveTypes[std::size_t(chosen)].format;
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
    updateSaveAction();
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
    updateSaveAction();
    emit samplesSaved(written, message);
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
