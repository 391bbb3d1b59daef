// Where a command's results go: its text form (lines for a person) or its
// JSON form (one object per line), and its notes and errors, which go to
// the error stream in both forms.
#pragma once

#include "console/json.h"

#include <ostream>
#include <string>

class Output {
  public:
    Output(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    void setJson(bool json) { json_ = json; }
    bool json() const { return json_; }

    // A line of the text form (nothing with --json).
    void line(const std::string& text);
    // An object of the JSON form (nothing without --json).
    void object(const json::Members& members);
    // "aimkit: ..." on the error stream.
    void note(const std::string& text);
    // A line as it stands on the error stream ("Sorry: ...").
    void error(const std::string& text);
    // Whatever the form, printed as it stands (help texts).
    void raw(const std::string& text);

  private:
    std::ostream& out_;
    std::ostream& err_;
    bool json_ = false;
};
