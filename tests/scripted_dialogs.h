// A dialogs double for the window tests: answers from a script, records every
// prompt, and checks at the end that every scripted answer was used.
#pragma once

#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

// Lets a test drive a window's dialogs without a user. The test fills the queues before it
// triggers the window, and a dialog that needs a reply takes the front entry of its queue, so
// entries must stand in the order the dialogs open. Single paths, folders and typed text share one
// queue through next(), while confirmations and multiple-file choices have their own.
class ScriptedDialogs : public TDialogs {
  public:
    using Answer = std::optional<std::string>;
    std::deque<Answer> answers; // for openFile, saveFile, selectFolder, inputBox
    std::deque<bool> confirmations;
    std::deque<std::optional<std::vector<std::string>>> fileLists;
    std::vector<std::string> prompts; // "kind: text" of every dialog shown
    std::vector<std::string> messages;
    int beeps = 0;

    // Leftover entries fail the test when the object is destroyed, which catches a dialog that
    // never opened.
    ~ScriptedDialogs() override {
        EXPECT_TRUE(answers.empty()) << "unused answers";
        EXPECT_TRUE(confirmations.empty()) << "unused confirmations";
        EXPECT_TRUE(fileLists.empty()) << "unused file lists";
    }
    // Records the prompt before looking at the queue, so an unscripted dialog still appears in
    // prompts.
    Answer next(const std::string& prompt) {
        prompts.push_back(prompt);
        if (answers.empty()) {
            ADD_FAILURE() << "no scripted answer for " << prompt;
            return std::nullopt;
        }
        // Copied first, because pop_front() destroys the element front() refers to.
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    Answer openFile(const std::string& title, const std::string& filter,
                    const std::string&) override {
        return next("open: " + title + " " + filter);
    }
    std::optional<std::vector<std::string>> openFiles(const std::string& title, const std::string&,
                                                      const std::string&) override {
        prompts.push_back("open files: " + title);
        // Unlike next(), an empty queue here gives nullopt without failing the test.
        if (fileLists.empty()) return std::nullopt;
        auto a = fileLists.front();
        fileLists.pop_front();
        return a;
    }
    Answer saveFile(const std::string& filter, const std::string&) override {
        return next("save: " + filter);
    }
    Answer selectFolder(const std::string& title, const std::string& initial) override {
        return next("folder: " + title + " [" + initial + "]");
    }
    Answer inputBox(const std::string& caption, const std::string& prompt,
                    const std::string& initial) override {
        return next("input: " + caption + " / " + prompt + " [" + initial + "]");
    }
    bool confirm(const std::string& caption, const std::string& text) override {
        prompts.push_back("confirm: " + caption + " / " + text);
        if (confirmations.empty()) {
            // ADD_FAILURE does not stop the test, so the window still gets a reply: false.
            ADD_FAILURE() << "no scripted confirmation for " << text;
            return false;
        }
        bool a = confirmations.front();
        confirmations.pop_front();
        return a;
    }
    void message(const std::string& text) override { messages.push_back(text); }
    void beep() override { ++beeps; }
};
