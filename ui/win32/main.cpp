// The console on Windows: loads the card library, then opens Form1.
#include "cardclaimer.h"
#include "cardlibrary.h"
#include "cardlocator.h"
#include "consolecommandline.h"
#include "fatalerror.h"
#include "form1window.h"
#include "libraryloader.h"
#include "utf16.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t *messageBoxTitle = L"ZK583 Testing Program";

/// The main window once it exists: it owns the box that reports a fatal error.
win32::Form1Window *mainWindow = nullptr;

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
    std::fflush(stderr);
    HWND owner = nullptr;
    if (mainWindow) {
        // The box is modal to the window: no click runs a procedure meanwhile,
        // and no tick comes.
        mainWindow->stopTimerForGood();
        owner = mainWindow->handle();
    }
    MessageBoxW(owner, win32::widen(message).c_str(), messageBoxTitle,
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    std::_Exit(EXIT_FAILURE);
}

/// The arguments after the program's name, as UTF-8.
std::vector<std::string> commandLineArguments()
{
    int count = 0;
    LPWSTR *list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!list)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(win32::narrow(list[i]));
    LocalFree(list);
    return arguments;
}

/// A window program has no console of its own: what --help, --version and a
/// usage error print goes where it was redirected, else to the console of
/// the program that started it, if that has one.
void reachStartingConsole()
{
    const auto usable = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
    };
    const bool output = usable(STD_OUTPUT_HANDLE);
    const bool error = usable(STD_ERROR_HANDLE);
    if ((output && error) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output)
        std::freopen("CONOUT$", "w", stdout);
    if (!error)
        std::freopen("CONOUT$", "w", stderr);
}

int runConsole(HINSTANCE instance, int showCommand)
{
    device::CardLibrary library(device::cardLibraryCandidates(device::loader::programDirectory()));
    if (!library.load())
        return EXIT_FAILURE;
    device::LibraryCard card(library);
    // Held until the program ends: the console never puts the card back sooner.
    procedures::LibraryCardClaimer claimer(library, "zk583-console");

    win32::Form1Window form(card, device::describeCardLibrary(library), claimer);
    if (!form.create(instance)) {
        device::reportFatalError("Cannot create the window (error "
                                 + std::to_string(GetLastError()) + ").");
        return EXIT_FAILURE;
    }
    mainWindow = &form;
    form.load();
    form.show(showCommand);

    MSG msg{};
    BOOL got = 0;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (!form.dialogMessage(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    mainWindow = nullptr;
    return got < 0 ? EXIT_FAILURE : static_cast<int>(msg.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    if (const ui::CommandLine commandLine = ui::parseCommandLine(commandLineArguments());
        commandLine.action != ui::CommandLineAction::RunWindow) {
        reachStartingConsole();
        return ui::finishCommandLine(commandLine);
    }
    device::setFatalErrorHandler(showFatalErrorAndExit);
    // COM on the window's thread: screen readers get the console's object
    // marshalled from here (WM_GETOBJECT).
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&commonControls);
    struct ComEnd
    {
        bool started;
        ~ComEnd()
        {
            if (started)
                CoUninitialize();
        }
    } comEnd{SUCCEEDED(com)};
    try {
        return runConsole(instance, showCommand);
    } catch (const std::exception &error) {
        device::reportFatalError(error.what());
    } catch (...) {
        device::reportFatalError("Unexpected failure.");
    }
    return EXIT_FAILURE;
}
