// Child processes on POSIX: fork and execve, a pipe, a process group.
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::mutex registryMutex;
// Never destroyed: the exit handler may still need it.
std::set<int>& runningGroups() {
    static auto* groups = new std::set<int>;
    return *groups;
}

void killGroup(int pgid) {
    // A negative pid addresses a whole group. Zero would signal our own group, and the -1 of an
    // unset pid_ would turn into process 1.
    if (pgid > 0) ::kill(-pgid, SIGKILL);
}

void atExitKill() {
    terminateAllChildren();
}

// Resetting the caller's variable makes a second call harmless: the number may by then belong to
// another open file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

void terminateAllChildren() {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (int g : runningGroups())
        killGroup(g);
    runningGroups().clear();
}

ChildProcess::ChildProcess(const std::string& commandLine, const ProcessOptions& options) {
    std::vector<std::string> argv = splitCommandLine(commandLine);
    if (argv.empty() || argv[0].empty()) throw ProcessError("Cannot start an empty command line");
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(atExitKill); });

    // The status pipe reports a failed execve. Its write end is close-on-exec, so a successful
    // start closes it and the parent reads end of file; a failed one sends errno.
    int out[2], in[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw ProcessError("Cannot create a pipe");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]), ::close(out[1]);
        throw ProcessError("Cannot create a pipe");
    }
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(out[0]), ::close(out[1]), ::close(in[0]), ::close(in[1]);
        throw ProcessError("Cannot create a pipe");
    }
    // Everything the child needs is built here: after fork only
    // async-signal-safe calls are allowed in a threaded program.
    std::vector<char*> cargv;
    // These pointers borrow the strings' own storage, so argv must not change before the fork; the
    // same holds for env and cenv.
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The comparison includes the "=", so replacing PATH leaves an entry such as PATHEXT=x
        // alone.
        for (const auto& [k, v] : options.environment)
            replaced = replaced || entry.compare(0, k.size() + 1, k + "=") == 0;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.environment)
        env.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const int errFd = options.mergeStderr ? out[1] : 2;

    // Both sides call setpgid, so the group exists whichever runs first. The parent then closes
    // its copies of the child's ends; with out[1] still open here, read would never see the end of
    // the output.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(errFd, 2);
        ::execve(cargv[0], cargv.data(), cenv.data());
        // Saved before another call can change it. The child leaves through _exit so that the
        // inherited atexit handlers, atExitKill among them, do not run in it.
        int err = errno;
        (void)!::write(status[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    ::close(status[1]);
    if (pid < 0) {
        ::close(out[0]), ::close(in[1]), ::close(status[0]);
        throw ProcessError("Cannot create a process");
    }
    ::setpgid(pid, pid);
    pid_ = pid;
    outFd_ = out[0];
    // Nothing is written to this end. While it stays open, a child reading its standard input
    // waits instead of meeting end of file.
    inFd_ = in[1];
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        runningGroups().insert(pid);
    }
    int err = 0;
    long got;
    do {
        // Blocks until the child has either executed the program or reported why it could not.
        got = ::read(status[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == sizeof err) {
        // The destructor does not run when a constructor throws, so the child is collected and the
        // pipe ends are closed here.
        reap();
        closeFd(outFd_);
        closeFd(inFd_);
        throw ProcessError("Cannot start \"" + argv[0] + "\": " + std::strerror(err));
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        // Abandoned while running: end the shell and everything it started.
        // An unreaped leader keeps the group id reserved, so this hits no stranger.
        killGroup(pid_);
        reap();
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    runningGroups().erase(pid_);
    closeFd(outFd_);
    closeFd(inFd_);
}

void ChildProcess::reap() {
    if (reaped_) return;
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    // Set even when waitpid fails, so no later call waits for this pid again. A child ended by a
    // signal has no exit code and gives -1.
    reaped_ = true;
    status_ = (r == pid_ && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

bool ChildProcess::tryReap() {
    if (reaped_) return true;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    // Zero means still running; an interrupted call counts the same, and the caller simply asks
    // again.
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    reaped_ = true;
    status_ = (r == pid_ && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return true;
}

int ChildProcess::wait(const std::function<void()>& idle) {
    while (!tryReap()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If idle throws, reaped_ is still false, so the destructor kills the group and collects
        // the child.
        if (idle) idle();
    }
    return status_;
}

void ChildProcess::terminate() {
    // Only sends the signal; wait or the destructor still has to collect the child.
    killGroup(pid_);
}

long ChildProcess::read(char* buffer, std::size_t maxBytes, const std::function<void()>& idle) {
    if (outFd_ < 0) return 0;
    for (;;) {
        pollfd p{outFd_, POLLIN, 0};
        // A closed pipe wakes poll as well as data does, and the read below then returns 0. Only
        // 50 ms of silence leads to idle.
        int r = ::poll(&p, 1, 50);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            if (idle) idle();
            continue;
        }
        long got = ::read(outFd_, buffer, maxBytes);
        if (got < 0 && errno == EINTR) continue;
        // With outFd_ now -1, later calls return 0 at once.
        if (got <= 0) closeFd(outFd_); // the caller waits for the child itself
        return got;
    }
}

} // namespace platform
