// A stand-in for the Windows solver tree's programs, for tests under wine.
// Built twice: as bin\bash.exe of a stand-in tree (taking `--login -c
// COMMAND`, as Cygwin's bash does) and as exiftool.exe beside the programs.
// Its "pictures" are small JPEGs whose comment holds lines:
//   SOLVE                      solve-field leaves the solved marker
//   SLEEP 2                    solve-field takes that many seconds first
//   HANG                       solve-field closes its output and runs on
//   ra_center 83.6 ...         what wcsinfo prints (copied into the .wcs file)
//   XY2RD 10.5 20.25           what wcs-xy2rd gives for any pixel
//   EXIF TagName=value         what exiftool.exe reports
// bash also answers `echo WORDS` and `env NAME`, and runs a program named by
// its full path with the words after it (for the runner's tests).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Passing -1 makes the API count the terminating zero too, so the string is sized n - 1. A failed
// conversion (n of 0) leaves it empty.
std::string utf8(const std::wstring& w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring utf16(const std::string& s) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}

// Opens through the UTF-16 path, so a name outside the ANSI code page still works. A file that
// cannot be opened reads as an empty string, which the callers see as a picture without any of its
// lines.
std::string readAll(const std::string& path) {
    std::ifstream in(utf16(path).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at \n only: a \r before it stays in the line, and hasLine would then find no match. A
// last line without \n still counts.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const auto& l : linesOf(text))
        if (l == line) return true;
    return false;
}

// The first line with that prefix, whole, or an empty string when there is none; callers take
// empty as "not given".
std::string lineStarting(const std::string& text, const std::string& start) {
    for (const auto& l : linesOf(text))
        if (l.rfind(start, 0) == 0) return l;
    return {};
}

// Flushed each time, so that a reader on a pipe has the text at once, even when solve-field then
// sleeps or hangs.
void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Words of a shell command: '...' literal, "..." with \ before \ ` $ ",
// and `cygpath -a PATH` giving PATH (the tree's paths are Windows paths).
std::vector<std::string> shellWords(const std::string& cmd);

// Splits the inner command with shellWords again, so the path may carry quotes of its own. Any
// other command gives nothing.
std::string substitute(const std::string& inner) {
    std::vector<std::string> words = shellWords(inner);
    if (words.size() == 3 && words[0] == "cygpath" && words[1] == "-a") return words[2];
    return {};
}

std::vector<std::string> shellWords(const std::string& cmd) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a '' b gives three words, the second empty.
    bool inWord = false;
    for (std::size_t i = 0; i < cmd.size(); ++i) {
        char c = cmd[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            std::size_t end = cmd.find('\'', i + 1);
            word += cmd.substr(i + 1, end - i - 1);
            // Leaves i on the closing quote, which the loop's own step passes. What follows
            // without a space joins the same word: 'it'\''s' gives it's.
            i = end;
        } else if (c == '"') {
            for (++i; i < cmd.size() && cmd[i] != '"'; ++i) {
                // A backslash before any other character stays, so "C:\dir" keeps its own.
                if (cmd[i] == '\\' && i + 1 < cmd.size() &&
                    std::string("\\`$\"").find(cmd[i + 1]) != std::string::npos) {
                    word += cmd[++i];
                } else if (cmd[i] == '`') {
                    // One level of backslashes is taken off here, the next when substitute splits
                    // the text: "`cygpath -a \"C:\a b\"`" hands on cygpath -a "C:\a b" and yields
                    // C:\a b. The result goes into the current word unsplit, spaces included.
                    std::string inner;
                    for (++i; i < cmd.size() && cmd[i] != '`'; ++i) {
                        if (cmd[i] == '\\' && i + 1 < cmd.size() &&
                            std::string("\\`$\"").find(cmd[i + 1]) != std::string::npos)
                            ++i;
                        inner += cmd[i];
                    }
                    word += substitute(inner);
                } else {
                    word += cmd[i];
                }
            }
        } else if (c == '\\' && i + 1 < cmd.size()) {
            word += cmd[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The name without folder and last extension: C:\p\a.b.jpg gives a.b. Either slash separates, and
// a name without a dot stays whole.
std::string baseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    return name.substr(0, name.rfind('.'));
}

int solveField(const std::vector<std::string>& w) {
    // The output folder is the word after -D; the picture is whichever word comes last, so it must
    // end the command.
    std::string out, picture;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i - 1] == "-D") out = w[i];
        picture = w[i];
    }
    say("solving " + picture + "\n");
    std::string text = readAll(picture);
    // Looked at before SLEEP and SOLVE, so HANG wins over both. The reader of the output meets its
    // end while the process lives on for ten minutes.
    if (hasLine(text, "HANG")) {
        ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
        ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
        std::fclose(stdout);
        std::fclose(stderr);
        ::Sleep(600000);
        return 0;
    }
    std::string pause = lineStarting(text, "SLEEP ");
    // Skips the six characters of "SLEEP "; fractions work too, "SLEEP 0.5" waiting 500 ms.
    if (!pause.empty()) ::Sleep(static_cast<DWORD>(std::atof(pause.c_str() + 6) * 1000));
    if (!hasLine(text, "SOLVE")) {
        say("Did not solve\n");
        // Exit status 0 here as well: a failure shows only in the text and in the absence of the
        // .solved file.
        return 0;
    }
    std::string base = out + "\\" + baseName(picture);
    // The .wcs file is a copy of the whole picture, so wcsinfo and xy2rd find their lines in it.
    // It is written and closed before the marker, so whoever sees .solved finds .wcs complete.
    std::ofstream(utf16(base + ".wcs").c_str(), std::ios::binary) << text;
    std::ofstream(utf16(base + ".solved").c_str(), std::ios::binary) << "";
    say("Field 1 solved\n");
    return 0;
}

int wcsinfo(const std::vector<std::string>& w) {
    if (w.size() < 2) return 2;
    // Prints in the order of the file, not of the keys. The space ending each key keeps longer
    // names with the same start from matching.
    for (const auto& l : linesOf(readAll(w[1])))
        for (const char* key : {"ra_center ", "dec_center ", "orientation_center ", "pixscale "})
            if (l.rfind(key, 0) == 0) say(l + "\n");
    return 0;
}

int xy2rd(const std::vector<std::string>& w) {
    std::string file, x, y;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i - 1] == "-w") file = w[i];
        if (w[i - 1] == "-x") x = w[i];
        if (w[i - 1] == "-y") y = w[i];
    }
    // The pixel is only echoed, never computed with: "XY2RD 10.5 20.25" with -x 100 -y 50 prints
    // "Pixel (100, 50) -> RA,Dec (10.5, 20.25)".
    std::istringstream line(lineStarting(readAll(file), "XY2RD "));
    std::string tag, ra, dec;
    line >> tag >> ra >> dec;
    say("Pixel (" + x + ", " + y + ") -> RA,Dec (" + ra + ", " + dec + ")\n");
    return 0;
}

// The program runs with our standard handles, as a shell's child does.
int runProgram(const std::vector<std::string>& w) {
    std::wstring line;
    for (const auto& word : w) {
        std::wstring quoted = L"\"";
        // Backslashes are held back until the next character is known, as the C runtime reads them
        // specially only before a quote: a\"b is written with three backslashes before the quote,
        // a\b with its one.
        std::size_t backslashes = 0;
        for (wchar_t c : utf16(word)) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            quoted += c;
        }
        // Doubled, or a word ending in a backslash, such as C:\dir\, would escape its own closing
        // quote.
        quoted.append(backslashes * 2, L'\\');
        line += (line.empty() ? L"" : L" ") + quoted + L"\"";
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Handle inheritance (TRUE) lets the child write to our output. A program that cannot be
    // started gives 126, the shell's status for found but not executable.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                          &pi))
        return 126;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

int bash(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[0] != "--login" || args[1] != "-c") return 2;
    std::vector<std::string> w = shellWords(args[2]);
    if (w.empty()) return 0;
    // The tree's tools are matched by exact Cygwin path and answered in this process; these names
    // come before the test for a real file below.
    if (w[0] == "/lib/astrometry/bin/solve-field.exe") return solveField(w);
    if (w[0] == "/lib/astrometry/bin/wcsinfo.exe") return wcsinfo(w);
    if (w[0] == "/lib/astrometry/bin/wcs-xy2rd.exe") return xy2rd(w);
    if (w[0] == "echo") {
        // The brackets show where each word begins and ends, empty ones too: echo 'a b' '' prints
        // <a b><>.
        for (std::size_t i = 1; i < w.size(); ++i)
            say("<" + w[i] + ">");
        say("\n");
        return 0;
    }
    if (w[0] == "env" && w.size() == 2) {
        const wchar_t* v = ::_wgetenv(utf16(w[1]).c_str());
        // An unset variable prints an empty line, and the status is 0 either way.
        say(v ? utf8(v) + "\n" : "\n");
        return 0;
    }
    if (::GetFileAttributesW(utf16(w[0]).c_str()) != INVALID_FILE_ATTRIBUTES) return runProgram(w);
    std::fprintf(stderr, "bash: %s: command not found\n", w[0].c_str());
    return 127;
}

// exiftool FILE -Tag...: "Tag    : value" for each tag the picture carries.
int exiftool(const std::vector<std::string>& args) {
    if (args.empty()) return 1;
    std::string text = readAll(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        // "-Model" looks for a line starting "EXIF Model=". The value runs from the first = on, so
        // it may hold more of them. A tag not carried prints nothing and leaves the status at 0.
        std::string tag = args[i].substr(args[i][0] == '-' ? 1 : 0);
        std::string line = lineStarting(text, "EXIF " + tag + "=");
        if (!line.empty()) say(tag + "                : " + line.substr(line.find('=') + 1) + "\n");
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(utf8(argv[i]));
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The executable's own file name picks the role, compared in lower case exactly as written;
    // under any name but exiftool it acts as bash.
    std::string name = baseName(utf8(self));
    return name == "exiftool" ? exiftool(args) : bash(args);
}
