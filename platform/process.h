// Child processes: a Windows-style command line, a pipe for the output,
// and a process group (a Job Object on Windows) so that nothing the child
// starts outlives us.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ProcessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Joins program and arguments with single blanks; an element is enclosed in
// double quotes only when it holds a blank and no double quote.
std::string buildCommandLine(const std::string& program, const std::vector<std::string>& args);

// Splits a command line into arguments by the rules of the Windows C runtime,
// so a child here receives exactly what a Windows child would.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Quotes one argument so that splitCommandLine gives it back unchanged:
// enclosed in double quotes, quotes escaped, backslashes before quotes doubled.
std::string quoteArgument(const std::string& arg);

struct ProcessOptions {
    bool mergeStderr = false;
    std::vector<std::pair<std::string, std::string>> environment; // added or replaced
};

class ChildProcess {
  public:
    // Starts the program named by the first element of the command line.
    // Throws ProcessError when it cannot be started.
    ChildProcess(const std::string& commandLine, const ProcessOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads at most maxBytes of output. Waits in short slices, calling idle()
    // between them, until something has arrived or the pipe is closed.
    // Returns 0 once every writer has closed the pipe.
    long read(char* buffer, std::size_t maxBytes, const std::function<void()>& idle);

    // Waits for the child to end, in short slices calling idle() between
    // them, so a child that closed its output but keeps running can still be
    // abandoned (idle may throw). Returns its exit status (-1 when killed).
    int wait(const std::function<void()>& idle);

    // Ends the child's whole process group (its job on Windows).
    void terminate();
    int pid() const { return pid_; }

  private:
#ifdef _WIN32
    // Windows: the process, the Job Object that holds it and all it starts
    // (killed when the job's last handle closes), and the output pipe.
    void* process_ = nullptr;
    void* job_ = nullptr;
    void* outRead_ = nullptr;
    bool ended_ = false;
    bool terminated_ = false;
    int pid_ = -1;
    int status_ = -1;
#else
    void reap();
    bool tryReap();
    int pid_ = -1;
    int outFd_ = -1;
    int inFd_ = -1;
    bool reaped_ = false;
    int status_ = -1;
#endif
};

// Reads a child's output to its end and waits for it: bytes go to onBytes
// as they arrive, idle() runs while nothing comes. Returns the exit status.
int runToEnd(ChildProcess& child, const std::function<void(const char*, std::size_t)>& onBytes,
             const std::function<void()>& idle);

// Ends every child process group still running (at program exit).
void terminateAllChildren();

} // namespace platform
