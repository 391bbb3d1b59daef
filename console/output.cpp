#include "console/output.h"

void Output::line(const std::string& text) {
    if (json_) return;
    out_ << text << '\n';
    out_.flush();
}

void Output::object(const json::Members& members) {
    if (!json_) return;
    out_ << json::obj(members) << '\n';
    out_.flush();
}

void Output::note(const std::string& text) {
    err_ << "aimkit: " << text << '\n';
    err_.flush();
}

void Output::error(const std::string& text) {
    err_ << text << '\n';
    err_.flush();
}

void Output::raw(const std::string& text) {
    out_ << text;
    out_.flush();
}
