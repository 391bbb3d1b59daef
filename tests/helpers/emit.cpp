// Test stand-in child: writes its arguments in pieces.
//   @N     sleep N milliseconds
//   !TEXT  write TEXT to standard error
//   #N     write N bytes of 'x' (no line end)
//   TEXT   write TEXT to standard output
// TEXT may use \n, \r, \t and \\ escapes. Every piece is flushed at once.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

static void writeAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

int main(int argc, char** argv) {
#ifdef _WIN32
    ::_setmode(1, _O_BINARY); // the bytes as given, no CR added
    ::_setmode(2, _O_BINARY);
#endif
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 1 && a[0] == '@')
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(a.substr(1))));
        else if (!a.empty() && a[0] == '!')
            writeAll(2, unescape(a.substr(1)));
        else if (a.size() > 1 && a[0] == '#')
            writeAll(1, std::string(std::stoul(a.substr(1)), 'x'));
        else
            writeAll(1, unescape(a));
    }
    return 0;
}
