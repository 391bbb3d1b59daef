// The Windows platform layer, run under wine: command-line quoting through a
// real Windows child, ending a process tree, folders and UTF-16 names, the
// time-zone rules of a date, a face for the dialog font.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>

using namespace platform;
using testsupport::TempDir;

namespace {

std::string helper(const std::string& name) {
    return testsupport::nativePath(HELPER_DIR) + "\\" + name + ".exe";
}

// The exit status is dropped here: a child that fails shows up only as missing or different text
// in the caller's comparison.
std::string outputOf(const std::string& commandLine, const ProcessOptions& options = {}) {
    ChildProcess child(commandLine, options);
    std::string out;
    runToEnd(child, [&](const char* d, std::size_t n) { out.append(d, n); }, {});
    return out;
}

// Takes arguments that are already quoted, since buildCommandLine receives them as they are. The
// helper prints each argument between < and > on its own line, so blanks at either end and an
// empty argument stay visible in the output.
std::vector<std::string> argsSeenBy(const std::vector<std::string>& quotedArgs) {
    std::string out = outputOf(buildCommandLine(helper("printargs"), quotedArgs));
    std::vector<std::string> args;
    std::size_t start = 0, end;
    // Only text that ends in a line feed counts as an argument; a last piece without one is left
    // out.
    while ((end = out.find('\n', start)) != std::string::npos) {
        std::string line = out.substr(start, end - start);
        // With the CR left on, the strip below would take it for the closing mark: "<a>\r" would
        // give "a>" and not "a".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<>" has size 2, so substr(1, 0) gives back the empty argument. A wholly empty line
        // would make substr throw, so the helper must print both marks for each argument.
        args.push_back(line.substr(1, line.size() - 2)); // strip < and >
        start = end + 1;
    }
    return args;
}

// A process handle becomes signalled when the process ends, so a wait of 0 ms that times out means
// it still runs. Opening the pid is not proof enough: an ended process can still be opened while
// someone holds a handle to it.
bool processRunning(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Any failure to open the pid counts as not running.
    if (!h) return false;
    bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

// Checks about every 20 ms and returns early once the process is gone: 3000 ms allows up to 150
// sleeps. Below 20 ms it checks once without sleeping.
bool waitGone(DWORD pid, int ms) {
    for (int i = 0; i < ms / 20 && processRunning(pid); ++i)
        ::Sleep(20);
    // Asked again, because the process may have ended during the last sleep.
    return !processRunning(pid);
}

} // namespace

// What quoteArgument writes, a Windows child's C runtime reads back whole,
// accents and other scripts included (UTF-16 on the way).
TEST(WindowsCommandLine, QuotedArgumentsReachTheChildWhole) {
    // The C runtime takes backslashes literally except in a run before a quote, hence the cases
    // with backslashes at the end and before a quote. The empty string would vanish from the
    // command line if it were not quoted.
    const std::vector<std::string> cases = {"plain",
                                            "with blank",
                                            "",
                                            "say \"hi\"",
                                            "C:\\back\\slash",
                                            "trail\\",
                                            "trail\\\\",
                                            "\\\"",
                                            "a\\\\\"b",
                                            "tab\there",
                                            "  lead and trail  ",
                                            "%PATH% ^& | < > 'q'",
                                            "Ångström ñ \xe6\x98\x9f\xe7\xa9\xba"};
    std::vector<std::string> quoted;
    for (const auto& c : cases)
        quoted.push_back(quoteArgument(c));
    // Comparing whole vectors also catches an argument that was split in two or lost, as the
    // counts would differ.
    EXPECT_EQ(argsSeenBy(quoted), cases);
}

TEST(WindowsCommandLine, ProgramInAFolderWithBlanksAndAccents) {
    TempDir dir("aimkit win");
    auto folder = dir.path() / platform::fsPath("dossier étoilé");
    std::filesystem::create_directories(folder);
    auto copy = folder / "printargs.exe";
    std::filesystem::copy_file(platform::fsPath(helper("printargs")), copy);
    std::string out = outputOf(buildCommandLine(pathText(copy), {"--login", "-c", "x"}));
    // Compared as raw text, unlike argsSeenBy, so the helper has to end its lines with a bare line
    // feed.
    EXPECT_EQ(out, "<--login>\n<-c>\n<x>\n");
}

TEST(WindowsChildProcess, MissingProgramThrowsWithTheCause) {
    try {
        // The constructor itself starts the program, so the error must come from here, before any
        // read or wait.
        ChildProcess child("C:\\no\\such\\program.exe arg", ProcessOptions{});
        FAIL() << "started a missing program";
    } catch (const ProcessError& e) {
        EXPECT_NE(std::string(e.what()).find("C:\\no\\such\\program.exe"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(ChildProcess("", ProcessOptions{}), ProcessError);
}

TEST(WindowsChildProcess, ExitStatusReachesTheCaller) {
    ChildProcess child(buildCommandLine(helper("family"), {"exit", "7"}), ProcessOptions{});
    // 7 can be confused neither with success (0) nor with the -1 that a terminated child reports.
    EXPECT_EQ(runToEnd(child, {}, {}), 7);
}

// Abandoning a child (a cancel, a closed window) ends what it started too.
TEST(WindowsChildProcess, AbandonedChildTreeIsEnded) {
    // Declared outside the block because the pid is still needed after the child object is gone.
    DWORD grandchild = 0;
    {
        // The end of this block destroys the ChildProcess without a wait or terminate; that
        // destruction is the abandonment being tested.
        ChildProcess child(buildCommandLine(helper("family"), {"parent"}), ProcessOptions{});
        char buf[64];
        long n = child.read(buf, sizeof buf, {});
        ASSERT_GT(n, 0);
        // The helper's first output is the grandchild's pid in decimal; atol stops at the line end
        // after it.
        grandchild =
            static_cast<DWORD>(std::atol(std::string(buf, static_cast<size_t>(n)).c_str()));
        // Without this check, a grandchild that never ran would pass the test below.
        ASSERT_TRUE(processRunning(grandchild));
    }
    EXPECT_TRUE(waitGone(grandchild, 3000)) << "the grandchild outlived its abandoned parent";
}

TEST(WindowsChildProcess, TerminateEndsTheTreeAndReportsKilled) {
    ChildProcess child(buildCommandLine(helper("family"), {"parent"}), ProcessOptions{});
    char buf[64];
    long n = child.read(buf, sizeof buf, {});
    ASSERT_GT(n, 0);
    DWORD grandchild =
        static_cast<DWORD>(std::atol(std::string(buf, static_cast<size_t>(n)).c_str()));
    // Taken after the first read, so the time the helper needs to start does not count against the
    // limit.
    auto start = std::chrono::steady_clock::now();
    child.terminate();
    EXPECT_EQ(child.wait({}), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(waitGone(grandchild, 3000));
}

TEST(WindowsChildProcess, IdleRunsWhileTheChildIsSilentAndMayAbandonIt) {
    ChildProcess child(buildCommandLine(helper("family"), {"sleep"}), ProcessOptions{});
    int idles = 0;
    struct Stop {};
    // Throwing from the idle callback is how a caller gets out of a blocked read. The exception
    // must pass through read unchanged, and the callback must not run again after it, so the count
    // stays at exactly 10.
    auto idle = [&] {
        if (++idles == 10) throw Stop{};
    };
    char buf[16];
    EXPECT_THROW(child.read(buf, sizeof buf, idle), Stop);
    EXPECT_EQ(idles, 10);
}

TEST(WindowsFolders, KnownFoldersAndTheProgramFile) {
    std::string local = localAppDataFolder();
    // Stops the test here if the text is too short for the index and back() below.
    ASSERT_GT(local.size(), 3u);
    EXPECT_EQ(local[1], ':') << local; // a drive path, not a variable's text
    EXPECT_TRUE(folderExists(local)) << local;
    // This folder comes without a closing backslash, while programFolder and programConfigFolder
    // end in one; code that joins paths depends on the difference.
    EXPECT_NE(local.back(), '\\');
    EXPECT_EQ(programName(), "test_windows");
    EXPECT_TRUE(fileExists(programFilePath())) << programFilePath();
    // Holds only while the test program is named test_windows and sits in the same folder as the
    // helpers.
    EXPECT_EQ(programFolder(), testsupport::nativePath(HELPER_DIR) + "\\");
    EXPECT_EQ(programConfigFolder(), local + "\\test_windows\\");
    EXPECT_EQ(extractFileName("C:\\a b\\c/d.jpg"), "d.jpg");
}

// Names reach the disk as UTF-16: the file Windows lists is the one named.
TEST(WindowsFolders, NamesWithAccentsAndOtherScriptsAreKeptOnDisk) {
    TempDir dir("aimkit utf");
    const std::string name = "Réglages \xe6\x98\x9f\xe7\xa9\xba";
    const std::wstring wide = L"R\u00e9glages \u661f\u7a7a";
    const std::string folder = dir.str() + "\\" + name;
    ASSERT_TRUE(createFolderPath(folder + "\\sub"));
    std::string error;
    ASSERT_TRUE(replaceFile(folder + "\\Aimkit.cfg", "line\r\n", error)) << error;
    WIN32_FIND_DATAW found{};
    // Asks Windows directly, not through the platform layer: a wrong conversion made alike on
    // writing and reading would otherwise cancel out and go unseen.
    HANDLE h = ::FindFirstFileW((dir.path().wstring() + L"\\R*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::FindClose(h);
    EXPECT_EQ(std::wstring(found.cFileName), wide);
    std::string text;
    ASSERT_TRUE(readRegularFile(folder + "\\Aimkit.cfg", text));
    EXPECT_EQ(text, "line\r\n");
    EXPECT_TRUE(fileExists(folder + "\\Aimkit.cfg"));
    EXPECT_TRUE(folderExists(folder + "\\sub"));
    EXPECT_TRUE(isOtherThanRegularFile(folder + "\\sub"));
    EXPECT_FALSE(readRegularFile(folder + "\\sub", text));
    std::FILE* f = openFile(folder + "\\table.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    // The five characters may still be in the stream's buffer at this point; the file must
    // nevertheless be two bytes long once closed.
    EXPECT_TRUE(truncateFile(f, 2));
    std::fclose(f);
    ASSERT_TRUE(readRegularFile(folder + "\\table.txt", text));
    EXPECT_EQ(text, "12");
}

TEST(WindowsFolders, ReplaceLeavesAReadOnlyFileAndKeepsNoTemporary) {
    TempDir dir("aimkit ro");
    const std::string path = dir.str() + "\\Aimkit.cfg";
    std::string error;
    ASSERT_TRUE(replaceFile(path, "old", error)) << error;
    ASSERT_TRUE(replaceFile(path, "new", error)) << error;
    std::string text;
    ASSERT_TRUE(readRegularFile(path, text));
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fileExists(path + ".tmp"));
    ::SetFileAttributesW(fsPath(path).c_str(), FILE_ATTRIBUTE_READONLY);
    // The refusal must come with a cause in error and leave the old content whole, which the next
    // read checks.
    EXPECT_FALSE(replaceFile(path, "lost", error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    ASSERT_TRUE(readRegularFile(path, text));
    EXPECT_EQ(text, "new");
    ::SetFileAttributesW(fsPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsConsole, WildcardsBecomeTheFilesTheyMatch) {
    TempDir dir("aimkit glob");
    // Created out of name order, and one with an upper-case extension, so the expected list shows
    // both sorting and matching without regard to case.
    for (const char* name : {"b 2.jpg", "a 1.jpg", "\xc3\xa9t\xc3\xa9.JPG", "notes.txt"}) {
        std::string error;
        ASSERT_TRUE(replaceFile(dir.str() + "\\" + name, "x", error)) << error;
    }
    createFolderPath(dir.str() + "\\c.jpg"); // a folder is no picture
    const std::string d = dir.str() + "\\";
    EXPECT_EQ(
        expandWildcards(d + "*.jpg"),
        (std::vector<std::string>{d + "a 1.jpg", d + "b 2.jpg", d + "\xc3\xa9t\xc3\xa9.JPG"}));
    EXPECT_EQ(expandWildcards(d + "? 1.jpg"), std::vector<std::string>{d + "a 1.jpg"});
    // A pattern that matches nothing comes back as it was given, so the caller still has a name to
    // report.
    EXPECT_EQ(expandWildcards(d + "*.png"), std::vector<std::string>{d + "*.png"});
    EXPECT_EQ(expandWildcards(d + "a 1.jpg"), std::vector<std::string>{d + "a 1.jpg"});
}

TEST(WindowsFolders, LockIsHeldWhileItsOwnerLives) {
    TempDir dir("aimkit lock");
    const std::string path = dir.str() + "\\run-1.lock";
    EXPECT_FALSE(FileLock::isHeld(path));
    {
        FileLock lock(path);
        EXPECT_TRUE(FileLock::isHeld(path));
        // The lock also shuts out a second owner within the same process, not just other
        // processes.
        EXPECT_THROW(FileLock second(path), std::runtime_error);
    }
    EXPECT_FALSE(FileLock::isHeld(path));
}

// Central European rules: +1 h in winter, +2 h from the last Sunday of March
// to the last Sunday of October.
TEST(WindowsClock, OffsetFollowsTheZoneRulesOfTheDate) {
    // Windows defines UTC = local time + bias, in minutes, so the offset is the negated sum: -(-60
    // + -60) = 120 in summer and -(-60 + 0) = 60 in winter. A year of 0 in the two dates makes
    // them a rule for every year.
    TIME_ZONE_INFORMATION paris{};
    paris.Bias = -60;
    paris.StandardBias = 0;
    paris.DaylightBias = -60;
    paris.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0}; // October, Sunday, last, 03:00
    paris.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};  // March, Sunday, last, 02:00
    EXPECT_EQ(utcOffsetMinutesAt(encodeDateTime(2026, 7, 14, 22, 30, 0), &paris), 120);
    EXPECT_EQ(utcOffsetMinutesAt(encodeDateTime(2026, 1, 10, 22, 30, 0), &paris), 60);
    // 29 March 2026 is the last Sunday of March: 01:30 comes before the change at 02:00 and keeps
    // 60, 04:00 comes after it and gets 120.
    EXPECT_EQ(utcOffsetMinutesAt(encodeDateTime(2026, 3, 29, 1, 30, 0), &paris), 60);
    EXPECT_EQ(utcOffsetMinutesAt(encodeDateTime(2026, 3, 29, 4, 0, 0), &paris), 120);
    // The zeroed dates mean a zone without daylight saving, so July gives the plain -(-330) = 330.
    TIME_ZONE_INFORMATION india{};
    india.Bias = -330;
    EXPECT_EQ(utcOffsetMinutesAt(encodeDateTime(2026, 7, 14, 22, 30, 0), &india), 330);
}

TEST(WindowsClock, LocalClockAgreesWithUtcAndTheOffset) {
    SYSTEMTIME utc{};
    ::GetSystemTime(&utc);
    double utcNow = encodeDateTime(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                                   utc.wSecond, utc.wMilliseconds);
    // Dates count in days, hence minutes / 1440. The clock is read a second time here, so two
    // seconds are allowed; the next line converts the same instant and gets one.
    EXPECT_NEAR(nowLocal(), utcNow + utcOffsetMinutes() / 1440.0, 2.0 / 86400);
    EXPECT_NEAR(utcToLocal(utcNow), utcNow + utcOffsetMinutes() / 1440.0, 1.0 / 86400);
}

static int CALLBACK countFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count) {
    // The count parameter carries the address of the caller's int. Returning nonzero keeps the
    // enumeration going, so the count covers each face found.
    ++*reinterpret_cast<int*>(count);
    return 1;
}

// The windows' text takes the face of Windows' dialog font (Qt's default on
// Windows). Where it has none (a wine prefix without wine's own Tahoma), Qt
// falls back to the first face it lists, a serif one whose line height puts
// every line edit's text out of its box.
TEST(WindowsFonts, TheDialogFontHasAFace) {
    LOGFONTW dialog{};
    ASSERT_NE(::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof dialog, &dialog), 0);
    LOGFONTW wanted{};
    // With this character set and a face name, Windows lists that face in whatever character sets
    // it has, so a font is not missed for lacking one of them.
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::copy(std::begin(dialog.lfFaceName), std::end(dialog.lfFaceName), wanted.lfFaceName);
    HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    int faces = 0;
    ::EnumFontFamiliesExW(dc, &wanted, countFace, reinterpret_cast<LPARAM>(&faces), 0);
    ::DeleteDC(dc);
    std::string name;
    // Used for the failure message alone: each UTF-16 unit is cut to one char, which is enough for
    // an ASCII face name.
    for (const wchar_t* c = dialog.lfFaceName; *c; ++c)
        name += static_cast<char>(*c);
    EXPECT_GT(faces, 0) << "no face installed for the dialog font \"" << name << "\"";
}
