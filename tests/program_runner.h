// Runs one of the suite's programs as a user would, in a child process: its
// arguments, an environment of the test's choosing (the sanitizers' options
// passed on), its output in files, and a time limit past which it is killed
// and the test fails. POSIX only.
#pragma once

#include "support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

struct ProgramRun {
    int status = -1; // exit status; -1 when it did not exit
    std::string out, err;
    double seconds = 0;
};

struct StartedProgram {
    pid_t pid = -1;
    fs::path out, err;
};

// Starts program with args and exactly `env` (plus ASAN/LSAN/UBSAN options);
// its output goes to files named after `outputs` (".out", ".err").
inline StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                                   std::vector<std::string> env, const fs::path& outputs) {
    StartedProgram r;
    r.out = outputs.string() + ".out";
    r.err = outputs.string() + ".err";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (const char* passed : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(passed)) env.push_back(std::string(passed) + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&r.pid, program.c_str(), &fa, nullptr, cargv.data(), cenv.data()), 0)
        << program;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// Waits at most `limit` seconds; a run still going then is killed (and fails the test).
inline ProgramRun finishProgram(const StartedProgram& started, double limit) {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    ProgramRun r;
    int st = 0;
    while (::waitpid(started.pid, &st, WNOHANG) == 0) {
        if (Clock::now() - begin > std::chrono::duration<double>(limit)) {
            ::kill(started.pid, SIGKILL);
            ::waitpid(started.pid, &st, 0);
            ADD_FAILURE() << "still running after " << limit << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(started.out);
    r.err = readFile(started.err);
    return r;
}

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const fs::path& outputs,
                             double limit) {
    return finishProgram(startProgram(program, args, env, outputs), limit);
}

} // namespace testsupport
