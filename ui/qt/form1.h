#pragma once

#include "card.h"
#include "fonttextmetrics.h"
#include "form1description.h"
#include "outputconsole.h"
#include "procedures.h"
#include "samplesave.h"
#include "windowservices.h"

#include <QHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class ConsoleView;
class QProgressDialog;
class QTimer;
class ScopeWindow;

/// The console's only window: the output console's view on the left, the
/// buttons and boxes on the right, and the acquisition timer.
class Form1 : public QWidget, public console::WindowServices
{
    Q_OBJECT

public:
    /// Client area, in pixels at 96 dots per inch.
    static constexpr QSize clientSize{form1::pixels(form1::clientWidthTwips),
                                      form1::pixels(form1::clientHeightTwips)};

    /// cardSource names the card library in use, for the caption; claimer
    /// claims the card before start-up opens it (nullptr: nothing to claim).
    Form1(device::Card &card, const std::string &cardSource,
          procedures::CardClaimer *claimer = nullptr, QWidget *parent = nullptr);
    ~Form1() override;

    /// The window's load event: start-up, before the window is first shown.
    void load();

    /// The control named name (such as "Command5" or "TAD_TEXT"), or nullptr.
    QWidget *control(const QString &name) const { return m_controls.value(name); }
    QTimer *timer1() const { return m_timer1; }
    /// The procedures behind the buttons, and the acquisition they keep.
    procedures::Procedures &procedures() { return m_procedures; }
    const console::OutputConsole &outputConsole() const { return m_console; }
    /// The console area: the widget that draws the page, copies it and has its menu.
    QWidget *consoleObject() const;

    void setCaption(const std::string &text) override;
    void setBoxText(console::Box box, const std::string &text) override;
    void setTimerEnabled(bool on) override;
    void beep() override;

    /// One tick of Timer1: the acquisition tick, then a repaint.
    void timer1Tick();

    /// The console page as plain text, line by line (see OutputConsole::pageText).
    QString consoleText() const;
    /// True once the latest acquisition has taken samples, and while no save runs.
    bool canSaveSamples() const;
    /// Asks for a file name in the platform's save dialog, then saves the samples.
    void askAndSaveSamples();
    /// Saves the samples taken so far to path, a slice per turn of the event
    /// loop, with a progress dialog that can cancel; samplesSaved tells the end.
    void saveSamples(const QString &path, samples::SaveFormat format);

    /// Shows the scope window, made on first use, and brings it to the front.
    void openScope();
    /// The scope window, or nullptr until it was first opened.
    ScopeWindow *scopeWindow() const { return m_scope.get(); }

    /// The longest a save keeps the window from its events at a time, in ms.
    static constexpr int saveSliceMs = 10;

signals:
    /// The exit button was pressed.
    void exitRequested();
    /// A save ended: written, or not with the reason (empty after a cancel).
    void samplesSaved(bool written, const QString &message);
    /// A tick of Timer1 ran, and the window shows what it printed.
    void ticked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    /// Runs one procedure to its end, then shows what it printed.
    void run(form1::Procedure procedure);
    /// Offers Save samples in the console's menu and keys only while it can run.
    void updateSaveAction();
    /// The part of the window the console is drawn in, left of the controls.
    QRect consoleRect() const;
    /// Writes the next slice of a running save; commits after the last.
    void saveSlice();
    /// Ends a save and tells how it went.
    void endSave(bool written, const QString &message);

    FontTextMetrics m_metrics;
    console::OutputConsole m_console;
    procedures::Procedures m_procedures;
    QHash<QString, QWidget *> m_controls;
    ConsoleView *m_consoleView = nullptr;
    QTimer *m_timer1;

    // The save that runs, if any.
    std::unique_ptr<samples::SampleSave> m_save;
    std::uint32_t m_savedAcquisition = 0;
    QProgressDialog *m_saveProgress = nullptr;
    bool m_committing = false;      ///< the last block and the flush run on a thread
    QTimer *m_saveTimer;

    std::unique_ptr<ScopeWindow> m_scope;
};
