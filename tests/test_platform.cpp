/*
 * Checks the platform layer against the real system: command lines are quoted, split and passed to
 * a live child, children are started and abandoned, folders are read from the environment, and
 * dates go to day counts and back. The quoting tests use a small reader that runs a helper program
 * and collects the arguments it received. Folder and time-zone tests change HOME, XDG_CONFIG_HOME
 * and TZ for the whole process, so a test that depends on one of these sets or clears it first.
 * The memory test is built on Linux alone, as it reads /proc and /sys.
 */
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

using namespace platform;

namespace {
// Relies on the helper printing one argument per line between < and >, so an argument holding a
// newline would come back as two.
std::vector<std::string> runPrintargs(const std::vector<std::string>& quotedArgs) {
    std::string line = buildCommandLine(std::string(HELPER_DIR) + "/printargs", quotedArgs);
    ChildProcess child(line, ProcessOptions{});
    std::string out;
    char buf[256];
    long n;
    // One read may end in the middle of a line, so the output is gathered whole before it is
    // split; zero or a negative count ends the loop.
    while ((n = child.read(buf, sizeof buf, {})) > 0)
        out.append(buf, static_cast<size_t>(n));
    std::vector<std::string> args;
    std::size_t start = 0, end;
    while ((end = out.find('\n', start)) != std::string::npos) {
        // For "<abc>" start is 0 and end is 5, so substr(1, 3) gives abc; for "<>" the length is 0
        // and the empty argument is kept.
        args.push_back(out.substr(start + 1, end - start - 2)); // strip < and >
        start = end + 1;
    }
    return args;
}
} // namespace

// Arguments that must survive quoteArgument -> command line -> split, as
// a Windows child would receive them.
TEST(CommandLine, QuotedArgumentsRoundTripThroughTheChild) {
    // Trailing backslashes matter because they land just before a closing quote, where they could
    // escape it. The $HOME and backtick case would come back changed if a shell expanded the line
    // on the way.
    const std::vector<std::string> cases = {
        "plain",     "with blank", "",         "say \"hi\"", "back\\slash",        "trail\\",
        "trail\\\\", "\\\"",       "a\\\\\"b", "tab\there",  "  lead and trail  ", "$HOME `x` 'q'"};
    std::vector<std::string> quoted;
    for (const auto& c : cases)
        quoted.push_back(quoteArgument(c));
    // Comparing the whole list from one run also catches a lost empty argument or two arguments
    // merged into one.
    EXPECT_EQ(runPrintargs(quoted), cases);
    for (const auto& c : cases) {
        auto split = splitCommandLine("prog " + quoteArgument(c));
        // Has to stop the test on a wrong count, since split[1] is read next.
        ASSERT_EQ(split.size(), 2u) << c;
        EXPECT_EQ(split[1], c);
    }
}

// An argument that already holds a quote is taken as quoted by the caller and passed unchanged, so
// x"y z keeps its bare blank while a b gains quotes.
TEST(CommandLine, BuildQuotesOnlyBlankWithoutQuote) {
    EXPECT_EQ(buildCommandLine("C:\\cyg win\\bin\\bash", {"--login", "-c", "\"echo \\\"a b\\\"\""}),
              "\"C:\\cyg win\\bin\\bash\" --login -c \"echo \\\"a b\\\"\"");
    EXPECT_EQ(buildCommandLine("p", {"a b", "x\"y z"}), "p \"a b\" x\"y z");
}

TEST(CommandLine, SplitFollowsTheWindowsRuntime) {
    struct Case {
        std::string line;
        std::vector<std::string> args;
    };
    // In the three-backslash case the first two make one backslash and the third makes the quote
    // literal, giving a\"b. With two, the pair makes one backslash and the quote is left to open a
    // quoted part, so the blank before c does not split.
    const std::vector<Case> cases = {
        {"p a b", {"p", "a", "b"}},
        {"\"my prog\" \"a b\" c", {"my prog", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},       // backslashes alone are literal
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},   // 3 backslashes + quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}}, // 2 backslashes + quote opens quotes
        {"p \"\"", {"p", ""}},               // empty argument
        {"p \"a\"\"b\"", {"p", "a\"b"}},     // "" inside quotes
        {"  p   x  ", {"p", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

TEST(ChildProcess, MissingProgramThrows) {
    // A failed start is reported by the constructor itself, so the caller never holds a child that
    // did not run.
    EXPECT_THROW(ChildProcess("/no/such/program arg", ProcessOptions{}), ProcessError);
    EXPECT_THROW(ChildProcess("", ProcessOptions{}), ProcessError);
}

TEST(ChildProcess, EnvironmentAndStderrMerge) {
    ProcessOptions opt;
    opt.mergeStderr = true;
    opt.environment = {{"AIMKIT_PROBE", "v a l"}};
    // The shell splits the unquoted variable into three words and echo joins them with single
    // blanks, so a value with double blanks would not come back intact.
    ChildProcess child("/bin/sh -c \"echo $AIMKIT_PROBE; echo err >&2\"", opt);
    std::string out;
    char buf[64];
    long n;
    while ((n = child.read(buf, sizeof buf, {})) > 0)
        out.append(buf, static_cast<size_t>(n));
    // Both echoes share one stream, so the order of writing is checked as well as the text.
    EXPECT_EQ(out, "v a l\nerr\n");
}

TEST(ChildProcess, AbandonedChildGroupIsEnded) {
    int grandchild = 0;
    {
        // The shell prints the process id of its background sleep, then waits, so both are still
        // running when the block ends.
        ChildProcess child("/bin/sh -c \"sleep 30 & echo $!; wait\"", ProcessOptions{});
        char buf[64];
        long n = child.read(buf, sizeof buf, {});
        ASSERT_GT(n, 0);
        // The buffer has no terminating zero, so the string is built from the count; atoi stops at
        // the newline.
        grandchild = std::atoi(std::string(buf, static_cast<size_t>(n)).c_str());
    } // abandoned here while the shell and its sleep still run
    ASSERT_GT(grandchild, 0);
    // The sleep was in the child's group: it is gone (or a zombie being reaped by init).
    for (int i = 0; i < 50 && ::kill(grandchild, 0) == 0; ++i)
        ::usleep(20000);
    // After at most 50 waits of 20 ms, a missing stat file means the process is gone and the test
    // passes.
    std::string stat = "/proc/" + std::to_string(grandchild) + "/stat";
    if (std::FILE* f = std::fopen(stat.c_str(), "r")) {
        // Stays '?' if the scan fails, which then fails the check below instead of passing
        // unnoticed.
        char state = '?';
        std::fscanf(f, "%*d %*s %c", &state);
        std::fclose(f);
        EXPECT_EQ(state, 'Z');
    }
}

TEST(Folders, LocalAppDataFollowsXdg) {
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg here", 1);
    EXPECT_EQ(localAppDataFolder(), "/tmp/xdg here");
    EXPECT_EQ(programConfigFolder(), "/tmp/xdg here/test_platform/");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(localAppDataFolder(), "/home/someone/.config");
    EXPECT_EQ(programName(), "test_platform");
    EXPECT_EQ(programFolder(), std::string(TEST_BIN_DIR) + "/tests/");
    EXPECT_EQ(extractFileName("/a/b c/d.jpg"), "d.jpg");
    EXPECT_EQ(extractFileName("d.jpg"), "d.jpg");
}

// Day counts: 1899-12-30 is day 0, 2000-01-01 is day 36526.
// HOME unset (a service, cron, env -i): the account's home from the password
// database, never "/.config" at the top of the file system.
TEST(Folders, SettingsFolderWithoutHome) {
    // An empty variable counts as unset, so the order is xdg, then home, then the account's
    // folder, skipping empty ones.
    const struct {
        const char *xdg, *home, *account, *expected;
    } cases[] = {
        {"/x", "/h", "/a", "/x"},
        {"", "/h", "/a", "/h/.config"},
        {nullptr, "/h", "/a", "/h/.config"},
        {nullptr, nullptr, "/a", "/a/.config"},
        {nullptr, "", "/a", "/a/.config"},
        {"", "", "/a", "/a/.config"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(configBaseFolder(c.xdg, c.home, c.account), c.expected)
            << (c.home ? c.home : "(no HOME)");
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        try {
            configBaseFolder(none, none, none);
            ADD_FAILURE() << "no folder accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("HOME is not set"), std::string::npos);
        }
    }
    // This process without HOME: its account's home.
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // Looks the account up by user id, which needs no HOME; the result may be null, hence the
    // assertion before pw_dir is used.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(localAppDataFolder(), std::string(pw->pw_dir) + "/.config");
    EXPECT_NE(localAppDataFolder(), "/.config");
    ::setenv("HOME", saved.c_str(), 1);
}

TEST(Clock, EncodeDecodeDayCounts) {
    EXPECT_DOUBLE_EQ(encodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(encodeDateTime(2000, 1, 1, 0, 0, 0), 36526.0);
    EXPECT_DOUBLE_EQ(encodeDateTime(2000, 1, 1, 12, 0, 0), 36526.5);
    EXPECT_DOUBLE_EQ(encodeDateTime(2020, 1, 1, 0, 0, 0), 43831.0);
    // 22:10:05 is 79805 seconds, about 0.9237 of a day, which binary cannot hold exactly, hence
    // the tolerance.
    EXPECT_NEAR(encodeDateTime(2021, 3, 4, 22, 10, 5), 44259 + (22 * 3600 + 10 * 60 + 5) / 86400.0,
                1e-9);
    // The last millisecond of a leap day: a decoder that cut off the fraction could give 998, and
    // one that rounded to seconds would spill into March.
    auto c = decodeDateTime(encodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 2);
    EXPECT_EQ(c.day, 29);
    EXPECT_EQ(c.hour, 23);
    EXPECT_EQ(c.minute, 59);
    EXPECT_EQ(c.second, 59);
    EXPECT_EQ(c.millisecond, 999);
}

// Moving a date-time by minutes, before 1899-12-30 (a negative whole part
// with a positive time of day) as after, and across that day.
TEST(Clock, AddDaysMovesEveryDateTheRightWay) {
    // Both arrays hold year, month, day, hour and minute.
    const struct {
        int from[5];
        double minutes;
        int to[5];
    } cases[] = {
        {{2026, 12, 15, 22, 0}, 60, {2026, 12, 15, 23, 0}},
        {{2026, 12, 15, 22, 0}, -1440, {2026, 12, 14, 22, 0}},
        {{1890, 6, 1, 12, 0}, 60, {1890, 6, 1, 13, 0}},
        {{1890, 6, 1, 12, 0}, -60, {1890, 6, 1, 11, 0}},
        {{1890, 6, 1, 0, 30}, -60, {1890, 5, 31, 23, 30}},
        {{1890, 6, 1, 23, 30}, 60, {1890, 6, 2, 0, 30}},
        {{1899, 12, 29, 23, 0}, 120, {1899, 12, 30, 1, 0}},
        {{1899, 12, 30, 1, 0}, -120, {1899, 12, 29, 23, 0}},
    };
    for (const auto& c : cases) {
        const double from =
            encodeDateTime(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], 0);
        const double to = encodeDateTime(c.to[0], c.to[1], c.to[2], c.to[3], c.to[4], 0);
        // addDays takes days, so 60 minutes become 1/24; the tolerance of 1e-9 day is under a
        // tenth of a millisecond.
        EXPECT_NEAR(addDays(from, c.minutes / 1440), to, 1e-9)
            << c.from[0] << "-" << c.from[1] << "-" << c.from[2] << " " << c.minutes;
    }
}

TEST(Clock, RejectsDatesThatDoNotExist) {
    EXPECT_THROW(encodeDateTime(2021, 13, 1, 0, 0, 0), DateError);
    EXPECT_THROW(encodeDateTime(2021, 2, 29, 0, 0, 0), DateError);
    EXPECT_THROW(encodeDateTime(2021, 4, 31, 0, 0, 0), DateError);
    // Hour 24 is refused, not rolled over to the next day.
    EXPECT_THROW(encodeDateTime(2021, 1, 1, 24, 0, 0), DateError);
    EXPECT_THROW(encodeDateTime(2021, 1, 1, 0, 60, 0), DateError);
    EXPECT_THROW(encodeDateTime(2021, 0, 1, 0, 0, 0), DateError);
    // 2000 is a leap year although it ends a century, because 400 divides it.
    EXPECT_NO_THROW(encodeDateTime(2000, 2, 29, 0, 0, 0));
}

TEST(Clock, UtcOffsetFollowsTz) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(utcOffsetMinutes(), 0);
    ::setenv("TZ", "IST-5:30", 1); // half-hour zone east of UTC, no daylight saving
    ::tzset();
    // POSIX TZ counts west as positive, so -5:30 lies east and gives 5 * 60 + 30 = 330.
    EXPECT_EQ(utcOffsetMinutes(), 330);
    // A zone whose daylight saving is in force all year ("always summer").
    ::setenv("TZ", "XST-1XDT-2,0/0,J365/25", 1);
    ::tzset();
    // Standard time is 60 minutes east and daylight time 120, so 120 shows that daylight saving is
    // included.
    EXPECT_EQ(utcOffsetMinutes(), 120);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    double now = nowLocal();
    // 25569 is the day count of 1970-01-01, where time() starts; with TZ at UTC, local time must
    // match it.
    double sys = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    // Two seconds of slack cover the separate clock readings and the whole seconds of time().
    EXPECT_NEAR(now, sys, 2.0 / 86400);
}

#ifdef __linux__
namespace {
// The flags of the mapping holding `address`, as /proc/self/smaps lists them.
std::string mappingFlagsOf(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    // Matches the address-range line that opens a mapping; the field lines after it, such as
    // VmFlags, do not fit.
    const std::regex header("^([0-9a-f]+)-([0-9a-f]+) .*");
    bool inside = false;
    std::smatch m;
    for (std::string line; std::getline(smaps, line);) {
        // Each range line switches inside on or off, with the end address excluded, so the flags
        // line returned belongs to the mapping around the address.
        if (std::regex_match(line, m, header))
            inside = std::stoull(m[1], nullptr, 16) <= at && at < std::stoull(m[2], nullptr, 16);
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}
} // namespace

// A picture-sized buffer lies in memory backed by large pages (the
// mapping's "hg" flag) where the system offers them on request.
TEST(Memory, APictureSizedBufferLiesInLargePages) {
    if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
    std::ifstream offered("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(offered, modes);
    // The kernel puts the mode in force in brackets, as in "always [madvise] never"; a file that
    // cannot be opened leaves modes empty.
    if (modes.find("[never]") != std::string::npos || modes.empty())
        GTEST_SKIP() << "this system has no large pages";
    // Comes before the allocation so that the buffer is made with the request in place.
    useLargePages();
    std::vector<float> levels(2000 * 2000); // a 2000 x 2000 picture's grey levels
    // Its middle: its start may lie in the heap's older part, below the
    // first large page.
    const std::string flags = mappingFlagsOf(levels.data() + levels.size() / 2);
    // The leading blank matches the start of a flag; an empty result, when no mapping was found,
    // fails here too.
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
#endif
