/*
 * Implements the platform interface with POSIX calls. startWorker makes a pipe, puts its write
 * end's descriptor number in an environment variable and forks, and the child execs this program's
 * own binary; in the worker supervisorPipe reads the number back and removes the variable. The
 * supervisor polls the read end with readFromWorker, may forward a signal or kill the worker, and
 * waitForWorker closes the pipe, reaps the child and turns its wait status into text. The file and
 * folder helpers report failures as text built with strerror.
 */
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace selftest::platform {

namespace {

// Marks a process as the worker and carries the pipe's write descriptor to it.
constexpr const char *workerVariable = "ZK583_SELFTEST_WORKER";

// Names for the signals a worker is expected to end by; any other is shown by number.
const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "Ctrl+C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT, abort()";
    case SIGKILL: return "SIGKILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
    }
}

} // namespace

bool startWorker(const std::vector<std::string> &arguments, Worker &worker, std::string &error)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // Only the read end is close-on-exec; the write end stays open across execv so the worker
    // inherits it.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // Set before the fork, in this single-threaded process, so that the child
    // only calls execv.
    setenv(workerVariable, std::to_string(fds[1]).c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
        // /proc/self/exe names this program's own binary on Linux, so the worker is the same
        // program whatever argv[0] says; argv is passed unchanged.
        execv("/proc/self/exe", argv.data());
        // Reached only when execv fails; _exit skips the parent's atexit handlers and stdio
        // flushing in the child.
        _exit(127);
    }
    // Saved before unsetenv and close can change errno.
    const int forkError = errno;
    unsetenv(workerVariable);
    // The parent drops its copy of the write end so that, once the worker ends, read sees
    // end-of-file and readFromWorker returns -1.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error = std::string("cannot start the worker process: ") + std::strerror(forkError);
        return false;
    }
    worker.process = pid;
    worker.pipe = fds[0];
    return true;
}

long readFromWorker(Worker &worker, char *buffer, std::size_t size, int milliseconds)
{
    pollfd wanted = {static_cast<int>(worker.pipe), POLLIN, 0};
    const int ready = poll(&wanted, 1, milliseconds);
    if (ready <= 0)
        return 0;  // nothing yet, or a signal came: the caller looks again
    const ssize_t got = read(static_cast<int>(worker.pipe), buffer, size);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    // Zero bytes means end-of-file: every copy of the write end is closed.
    return got == 0 ? -1 : static_cast<long>(got);
}

void forwardInterruption(Worker &worker, const Interruption &interruption)
{
    // An interruption status above 128 carries the signal as status - 128, e.g. 130 gives SIGINT
    // (2) and 143 gives SIGTERM (15).
    if (worker.process > 0 && interruption.status > 128)
        kill(static_cast<pid_t>(worker.process), interruption.status - 128);
}

void killWorker(Worker &worker)
{
    if (worker.process > 0)
        kill(static_cast<pid_t>(worker.process), SIGKILL);
}

std::string waitForWorker(Worker &worker)
{
    if (worker.pipe >= 0) {
        // Closing the read end first makes a worker still writing get EPIPE, since it ignores
        // SIGPIPE, instead of blocking on a full pipe while this waits.
        close(static_cast<int>(worker.pipe));
        worker.pipe = -1;
    }
    if (worker.process <= 0)
        return "not started";
    int status = 0;
    pid_t got;
    do
        got = waitpid(static_cast<pid_t>(worker.process), &status, 0);
    while (got < 0 && errno == EINTR);
    // Cleared so that a later call returns "not started" and killWorker does nothing.
    worker.process = -1;
    if (got < 0)
        return "unknown";
    if (WIFSIGNALED(status)) {
        const char *name = signalName(WTERMSIG(status));
        return name ? name : "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

std::intptr_t supervisorPipe()
{
    const char *value = std::getenv(workerVariable);
    if (!value || !*value)
        return -1;
    char *end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    // Rejects trailing characters such as "12x" and negative numbers.
    if (*end || fd < 0)
        return -1;
    // The card library and whatever it starts need not see it.
    unsetenv(workerVariable);
    // Close-on-exec keeps programs that the card library starts from inheriting the pipe.
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return fd;
}

// With SIGPIPE ignored, a write after the supervisor is gone fails with EPIPE, and
// writeToSupervisor returns false instead of the process ending.
void prepareWorker()
{
    // Crashes need nothing here: the default action ends the worker, and
    // the supervisor reads the signal from its status.
    std::signal(SIGPIPE, SIG_IGN);
}

bool writeToSupervisor(std::intptr_t pipe, std::string_view bytes)
{
    // write may take only part of the bytes; the loop sends the rest, and retries after EINTR.
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(pipe), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string stateFolder()
{
    // Only absolute values are used; a relative XDG_STATE_HOME or HOME is ignored.
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/zk583";
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/state/zk583";
    return {};
}

bool makeFolders(const std::string &folder, std::string &error)
{
    // Makes each prefix that ends before a slash, searching from index 1 so a leading '/' gives no
    // empty part: "/a/b" tries "/a", then "/a/b".
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        // EEXIST lets prefixes that are already there pass, even when one is a file; the test
        // after the loop catches that for folder itself.
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    if (pathKind(folder) != 'o') {
        error = "cannot make the folder " + folder + ": not a folder";
        return false;
    }
    return true;
}

bool readFile(const std::string &path, std::string &text, std::string &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

bool removeFile(const std::string &path, std::string &error)
{
    // A file that is already gone counts as removed, so remove succeeds when there was no journal.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's tm instead of a shared one.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hostName()
{
    char name[256] = {};
    // One byte is held back and the buffer zero-filled so that the name ends with a zero even when
    // gethostname cuts it short.
    if (gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

} // namespace selftest::platform
