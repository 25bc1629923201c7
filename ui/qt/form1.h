#pragma once

#include "card.h"
#include "controls.h"
#include "form1description.h"
#include "outputconsole.h"
#include "procedures.h"
#include "samplesave.h"
#include "fonttextmetrics.h"
#include "consoleaccessible.h"
#include "windowservices.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QProgressDialog;
class QTimer;
class ScopeWindow;

/// The console's only window: the output console on the left, the buttons
/// and boxes on the right, and the acquisition timer.
class Form1 : public QWidget, public console::WindowServices, public ConsoleSurface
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
    const FontTextMetrics &textMetrics() const override { return m_metrics; }

    void setCaption(const std::string &text) override;
    void setBoxText(console::Box box, const std::string &text) override;
    void setTimerEnabled(bool on) override;
    void beep() override;

    /// One tick of Timer1: the acquisition tick, then a repaint.
    void timer1Tick();

    /// The console page as plain text, line by line (see OutputConsole::pageText).
    QString consoleText() const override;
    /// Puts the console page on the clipboard as plain UTF-8 text.
    void copyConsole();
    /// True once the latest acquisition has taken samples, and while no save runs.
    bool canSaveSamples() const;
    /// Asks for a file name in the platform's save dialog, then saves the samples.
    void askAndSaveSamples();
    /// Saves the samples taken so far to path, a slice per turn of the event
    /// loop, with a progress dialog that can cancel; samplesSaved tells the end.
    void saveSamples(const QString &path, samples::SaveFormat format);
    /// The part of the window the console's text is drawn in, left of the controls.
    QRect consoleRect() const override;
    /// Stands for the console area in the accessible tree.
    ConsoleArea *consoleObject() const override { return m_consoleArea; }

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
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    /// Runs one procedure to its end, then shows what it printed.
    void run(form1::Procedure procedure);
    /// The part of the surface that the console's text covers.
    QRect consoleArea() const;
    /// Takes the console's runs over as the text the window draws.
    void takeConsoleText();
    /// Tells screen readers that the page changed from before to now.
    void announceConsoleText();
    /// Writes the next slice of a running save; commits after the last.
    void saveSlice();
    /// Ends a save and tells how it went.
    void endSave(bool written, const QString &message);

    /// A run of console text as the window draws it; its text is made again
    /// only when the run's text changes from one page to the next.
    struct DrawnRun
    {
        QPoint baseline;
        std::string utf8;
        QString text;
    };

    FontTextMetrics m_metrics;
    console::OutputConsole m_console;
    procedures::Procedures m_procedures;
    QHash<QString, QWidget *> m_controls;
    QTimer *m_timer1;
    std::vector<DrawnRun> m_drawn;
    std::uint64_t m_drawnRevision = 0;
    ConsoleArea *m_consoleArea;
    mutable QString m_consoleText;  ///< the page as text, as of m_textRevision
    mutable std::uint64_t m_textRevision = ~std::uint64_t{0};

    // The save that runs, if any.
    std::unique_ptr<samples::SampleSave> m_save;
    std::uint32_t m_savedAcquisition = 0;
    QProgressDialog *m_saveProgress = nullptr;
    bool m_committing = false;      ///< the last block and the flush run on a thread
    QTimer *m_saveTimer;

    std::unique_ptr<ScopeWindow> m_scope;
};
