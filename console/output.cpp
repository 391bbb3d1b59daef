#include "console/output.h"

#include <cstdio>

namespace {
// A text as a terminal shows it and nothing more: control characters (ESC,
// BEL, C1's CSI...) a file's name may hold are written out, never sent, so
// a name cannot move the cursor, recolour or retitle the user's terminal.
std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
} // namespace

void Output::line(const std::string& text) {
    if (json_) return;
    out_ << printable(text) << '\n';
    out_.flush();
}

void Output::object(const json::Members& members) {
    if (!json_) return;
    out_ << json::obj(members) << '\n';
    out_.flush();
}

void Output::note(const std::string& text) {
    err_ << "aimkit: " << printable(text) << '\n';
    err_.flush();
}

void Output::error(const std::string& text) {
    err_ << printable(text) << '\n';
    err_.flush();
}

void Output::raw(const std::string& text) {
    out_ << text;
    out_.flush();
}
