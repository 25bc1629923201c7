#include "cardclaimer.h"
#include "cardlibrary.h"
#include "cardlocator.h"
#include "consolecommandline.h"
#include "fatalerror.h"
#include "form1.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// Reports a fatal failure in a message box, then ends the program.
void showFatalErrorAndExit(const std::string &message)
{
    // A timer tick may fail again while the box is open; the first report
    // is the one that counts.
    static bool reporting = false;
    if (reporting)
        return;
    reporting = true;
    std::fprintf(stderr, "zk583-console: %s\n", message.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("ZK583 Testing Program"),
                          QString::fromStdString(message));
    std::_Exit(EXIT_FAILURE);
}

} // namespace

int main(int argc, char *argv[])
{
    // Help, the version, a mistyped long option and a stray argument are
    // answered before the toolkit starts, so that they need no display.
    // Options with one dash are the toolkit's own (-platform, -style, ...).
    if (const ui::CommandLine early =
            ui::parseCommandLine(ui::argumentsBeforeToolkit(std::vector<std::string>(argv + 1, argv + argc)));
        early.action != ui::CommandLineAction::RunWindow)
        return ui::finishCommandLine(early);

    QApplication app(argc, argv);
    // Whatever the toolkit did not take as its own is not an option of ours.
    std::vector<std::string> rest;
    for (const QString &argument : app.arguments().mid(1))
        rest.push_back(argument.toStdString());
    if (const ui::CommandLine late = ui::parseCommandLine(rest);
        late.action != ui::CommandLineAction::RunWindow)
        return ui::finishCommandLine(late);
    device::setFatalErrorHandler(showFatalErrorAndExit);

    device::CardLibrary library(
        device::cardLibraryCandidates(QCoreApplication::applicationDirPath().toStdString()));
    if (!library.load())
        return EXIT_FAILURE;
    device::LibraryCard card(library);
    // Held until the program ends: the console never puts the card back sooner.
    procedures::LibraryCardClaimer claimer(library, "zk583-console");

    Form1 form(card, device::describeCardLibrary(library), &claimer);
    QObject::connect(&form, &Form1::exitRequested, &app, &QCoreApplication::quit);
    form.load();
    form.show();
    return app.exec();
}
