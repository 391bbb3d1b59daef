// Child processes on Windows: CreateProcessW with the command line as built,
// one pipe for stdout and stderr, and a Job Object that is killed when its
// last handle closes, so cancelling, closing or crashing ends the whole tree.
#include "platform/process.h"
#include "platform/unicode.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::mutex registryMutex;
// Never destroyed: the exit handler may still need it.
std::set<HANDLE>& runningJobs() {
    static auto* jobs = new std::set<HANDLE>;
    return *jobs;
}

void closeHandle(HANDLE& h) {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
}

bool sameKey(const std::wstring& entry, const std::wstring& key) {
    if (entry.size() <= key.size() || entry[key.size()] != L'=') return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (std::towupper(entry[i]) != std::towupper(key[i])) return false;
    return true;
}

// This process's environment with the options' variables added or replaced
// (names compare without case, as Windows does), sorted as CreateProcess wants.
std::wstring environmentBlock(const ProcessOptions& options) {
    std::vector<std::wstring> entries;
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            std::wstring entry = e;
            bool replaced = false;
            for (const auto& [k, v] : options.environment)
                replaced = replaced || sameKey(entry, widen(k));
            if (!replaced) entries.push_back(entry);
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : options.environment)
        entries.push_back(widen(k + "=" + v));
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (const auto& e : entries)
        block += e + L'\0';
    return block + L'\0';
}

HANDLE openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                         nullptr);
}

HANDLE newKillOnCloseJob() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        throw ProcessError("Cannot create a job object: " + windowsErrorText(::GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The handles a child starts with, all inheritable; closed here after the start.
struct ChildHandles {
    HANDLE input = nullptr, output = nullptr, error = nullptr;
    ~ChildHandles() {
        if (error != output) closeHandle(error);
        closeHandle(output);
        closeHandle(input);
    }
};

} // namespace

void terminateAllChildren() {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (HANDLE job : runningJobs())
        ::TerminateJobObject(job, 1);
}

ChildProcess::ChildProcess(const std::string& commandLine, const ProcessOptions& options) {
    std::vector<std::string> argv = splitCommandLine(commandLine);
    if (argv.empty() || argv[0].empty()) throw ProcessError("Cannot start an empty command line");

    // A start that fails leaves nothing open (the destructor does not run).
    auto releaseAll = [this] {
        closeHandle(process_);
        closeHandle(job_);
        closeHandle(outRead_);
    };
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ChildHandles child;
    HANDLE readEnd = nullptr;
    if (!::CreatePipe(&readEnd, &child.output, &inherit, 0))
        throw ProcessError("Cannot create a pipe: " + windowsErrorText(::GetLastError()));
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    outRead_ = readEnd;
    child.input = openNul(GENERIC_READ);
    if (options.mergeStderr) {
        child.error = child.output;
    } else {
        HANDLE ours = ::GetStdHandle(STD_ERROR_HANDLE);
        if (!ours || ours == INVALID_HANDLE_VALUE ||
            !::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &child.error, 0,
                               TRUE, DUPLICATE_SAME_ACCESS))
            child.error = openNul(GENERIC_WRITE);
    }

    // Only these handles reach the child, whatever else is inheritable now.
    HANDLE handles[3] = {child.input, child.output, child.error};
    DWORD handleCount = child.error == child.output ? 2 : 3;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeBuffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    ::InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                handleCount * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child.input;
    si.StartupInfo.hStdOutput = child.output;
    si.StartupInfo.hStdError = child.error;
    si.lpAttributeList = attributes;

    try {
        job_ = newKillOnCloseJob();
    } catch (...) {
        releaseAll();
        throw;
    }
    std::wstring line = widen(commandLine);
    std::wstring environment = environmentBlock(options);
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape.
    BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                    CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                    environment.data(), nullptr, &si.StartupInfo, &pi);
    DWORD startError = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) {
        releaseAll();
        throw ProcessError("Cannot start \"" + argv[0] + "\": " + windowsErrorText(startError));
    }
    process_ = pi.hProcess;
    pid_ = static_cast<int>(pi.dwProcessId);
    if (!::AssignProcessToJobObject(job_, pi.hProcess)) {
        // Without the job the tree could outlive us: refuse to run it.
        DWORD err = ::GetLastError();
        ::TerminateProcess(pi.hProcess, 1);
        ::CloseHandle(pi.hThread);
        ::WaitForSingleObject(pi.hProcess, 5000);
        releaseAll();
        throw ProcessError("Cannot start \"" + argv[0] + "\" in a job: " + windowsErrorText(err));
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        runningJobs().insert(job_);
    }
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
}

ChildProcess::~ChildProcess() {
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        runningJobs().erase(job_);
    }
    if (!ended_) {
        // Abandoned while running: end the shell and everything it started.
        ::TerminateJobObject(job_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    closeHandle(outRead_);
    closeHandle(process_);
    closeHandle(job_); // kill on close: whatever is left in the job ends here
}

long ChildProcess::read(char* buffer, std::size_t maxBytes, const std::function<void()>& idle) {
    while (outRead_) {
        DWORD available = 0;
        if (!::PeekNamedPipe(outRead_, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            ::Sleep(20);
            if (idle) idle();
            continue;
        }
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>({maxBytes, available, 1u << 20}));
        if (!::ReadFile(outRead_, buffer, want, &got, nullptr) || got == 0) break;
        return static_cast<long>(got);
    }
    // Every writer has closed the pipe; the caller waits for the child.
    closeHandle(outRead_);
    return 0;
}

int ChildProcess::wait(const std::function<void()>& idle) {
    while (!ended_) {
        if (::WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
            DWORD code = 0;
            ::GetExitCodeProcess(process_, &code);
            ended_ = true;
            status_ = terminated_ ? -1 : static_cast<int>(code);
        } else if (idle) {
            idle();
        }
    }
    return status_;
}

void ChildProcess::terminate() {
    if (job_ && !ended_) {
        terminated_ = true;
        ::TerminateJobObject(job_, 1);
    }
}

} // namespace platform
