// A list of text lines that the bridge appends to: the window's log, or a
// private list that the caller reads afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TStrings {
  public:
    virtual ~TStrings() = default;
    virtual void Add(const std::string& line) = 0;
    virtual void Clear() = 0;
    virtual std::size_t Count() const = 0;
};

class TStringList : public TStrings {
  public:
    void Add(const std::string& line) override { lines.push_back(line); }
    void Clear() override { lines.clear(); }
    std::size_t Count() const override { return lines.size(); }
    std::vector<std::string> lines;
};

// Splits text into lines at CR LF, LF or CR.
std::vector<std::string> splitLines(const std::string& text);
