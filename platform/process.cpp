/*
 * Converts argument lists to and from one Windows-style command line, and drains a child's output.
 * An argument holding quotes goes through quoteArgument first; buildCommandLine then joins the
 * elements, and splitCommandLine undoes the quoting by the same backslash rules. runToEnd stands
 * apart and needs only the read and wait of ChildProcess.
 */
#include "platform/process.h"

namespace platform {

std::string buildCommandLine(const std::string& program, const std::vector<std::string>& args) {
    auto element = [](const std::string& s) {
        bool blank = s.find(' ') != std::string::npos;
        bool quote = s.find('"') != std::string::npos;
        // Text that already holds a quote goes in as it is, so the result of quoteArgument is not
        // wrapped a second time.
        return (blank && !quote) ? "\"" + s + "\"" : s;
    };
    std::string line = element(program);
    for (const auto& a : args)
        line += " " + element(a);
    return line;
}

std::vector<std::string> splitCommandLine(const std::string& cmd) {
    std::vector<std::string> out;
    std::size_t i = 0, n = cmd.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    // The program name: no escapes, quotes only group.
    while (i < n && isBlank(cmd[i]))
        ++i;
    if (i >= n) return out;
    {
        std::string prog;
        bool inQuotes = false;
        for (; i < n; ++i) {
            char c = cmd[i];
            if (c == '"')
                inQuotes = !inQuotes;
            else if (isBlank(c) && !inQuotes)
                break;
            else
                prog += c;
        }
        out.push_back(prog);
    }
    // The arguments: backslashes count only before a quote.
    for (;;) {
        while (i < n && isBlank(cmd[i]))
            ++i;
        if (i >= n) break;
        std::string arg;
        bool inQuotes = false;
        while (i < n) {
            char c = cmd[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && cmd[i] == '\\')
                    ++count, ++i;
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash and leave the quote for the next turn, where it opens or closes a
                // group.
                if (i < n && cmd[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (inQuotes && i + 1 < n && cmd[i + 1] == '"') {
                    arg += '"'; // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            if (isBlank(c) && !inQuotes) break;
            arg += c;
            ++i;
        }
        // Reached even with nothing collected, so "" yields an empty argument.
        out.push_back(arg);
    }
    return out;
}

std::string quoteArgument(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One pending backslash before a quote becomes three: two that read back as one, and
            // one that escapes the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled too; otherwise its last backslash
    // would escape that quote.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

int runToEnd(ChildProcess& child, const std::function<void(const char*, std::size_t)>& onBytes,
             const std::function<void()>& idle) {
    char buffer[4096];
    for (;;) {
        long got = child.read(buffer, sizeof buffer, idle);
        if (got <= 0) break;
        if (onBytes) onBytes(buffer, static_cast<std::size_t>(got));
        // Runs after each chunk too, so a child that writes without pause cannot keep idle from
        // being called.
        if (idle) idle();
    }
    return child.wait(idle);
}

} // namespace platform
