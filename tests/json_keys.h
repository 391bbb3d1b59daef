// The keys a command's --json output prints, held to those its declaration
// lists ('aimkit help --json COMMAND'), for the tests that run aimkit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// The key paths of JSON texts (one object a line) as the commands declare
// them: "a.b" for a member of an object, "a[].b" for a member of a list's
// items. Reads what console/json.h writes; at() throws on a cut text.
class KeyPaths {
  public:
    void add(const std::string& lines) {
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) text_ = line, at_ = 0, value("");
    }
    const std::set<std::string>& paths() const { return paths_; }

  private:
    char peek() {
        while (std::isspace(static_cast<unsigned char>(text_.at(at_))))
            ++at_;
        return text_.at(at_);
    }
    std::string string() {
        std::string s;
        for (++at_; text_.at(at_) != '"'; ++at_)
            s += text_.at(text_.at(at_) == '\\' ? ++at_ : at_);
        ++at_;
        return s;
    }
    void value(const std::string& path) {
        const char c = peek();
        if (c == '"') return void(string());
        if (c != '{' && c != '[') { // a number, true, false or null
            while (!std::strchr(",}]", text_.at(at_)))
                ++at_;
            return;
        }
        const char close = c == '{' ? '}' : ']';
        ++at_;
        if (peek() == close) return void(++at_);
        for (;;) {
            std::string member = path + "[]";
            if (c == '{') {
                peek();
                const std::string key = string();
                member = path.empty() ? key : path + "." + key;
                paths_.insert(member);
                if (peek() != ':') throw std::runtime_error("not JSON: " + text_);
                ++at_;
            }
            value(member);
            const char next = peek();
            ++at_;
            if (next == close) return;
            if (next != ',') throw std::runtime_error("not JSON: " + text_);
        }
    }
    std::string text_;
    std::size_t at_ = 0;
    std::set<std::string> paths_;
};

// Holds a command's printed keys to those it declares ('aimkit help --json
// COMMAND': a path and its meaning a line). A key with declared members (an
// object or a list of them) counts as declared. With `everyDeclared`, each
// declared key must also have been printed.
inline void expectKeysDeclared(const std::string& command, const std::string& declaredText,
                               const KeyPaths& printed, bool everyDeclared) {
    std::set<std::string> declared;
    std::istringstream in(declaredText);
    for (std::string line; std::getline(in, line);)
        declared.insert(line.substr(0, line.find('\t')));
    ASSERT_FALSE(declared.empty()) << command << " declares no key";
    auto isDeclared = [&](const std::string& path) {
        if (declared.count(path)) return true;
        return std::any_of(declared.begin(), declared.end(), [&](const std::string& d) {
            return d.rfind(path + ".", 0) == 0 || d.rfind(path + "[].", 0) == 0;
        });
    };
    for (const auto& path : printed.paths())
        EXPECT_TRUE(isDeclared(path))
            << command << " prints \"" << path << "\", which its declaration does not list";
    if (!everyDeclared) return;
    for (const auto& path : declared)
        EXPECT_TRUE(printed.paths().count(path))
            << command << " declares \"" << path << "\", which it did not print";
}

} // namespace testsupport
