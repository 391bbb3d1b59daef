// What every window suite starts from: a temporary folder with a stand-in
// solver tree (whose exiftool.exe the window uses), the program's workspace
// as its main() makes it, scripted dialogs, and the window itself.
#pragma once

#include "scripted_dialogs.h"
#include "support.h"

#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <memory>

template <class Form> class WindowSuite : public ::testing::Test {
  protected:
    testsupport::TempDir made{"aimkit-window"};
    const testsupport::fs::path work = made.path();
    ScriptedDialogs dialogs;
    std::string tree;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Form> form;

    // The window of `program` (the settings folder is named after it), with
    // the stand-in tree as its solver folder and program folder.
    void openWindow(const std::string& program,
                    SettingsVariant variant = SettingsVariant::ReadOnly) {
        tree = testsupport::makeFakeTree(work / "tree");
        prepareWorkspace(program, variant, tree + "/", tree);
        form = std::make_unique<Form>(dialogs, *workspace);
    }
    // The workspace alone, for suites that make their windows themselves.
    void prepareWorkspace(const std::string& program, SettingsVariant variant,
                          const std::string& programFolder, const std::string& solverFolder) {
#ifndef _WIN32 // under wine the zone is the one wine starts in (TZ=UTC)
        ::setenv("TZ", "UTC", 1);
        ::tzset();
#endif
        workspace = std::make_unique<Workspace>(testsupport::testWorkspace(
            work / "cfg" / program, programFolder, solverFolder, variant));
    }
    void TearDown() override {
        form.reset();
    }

    // A stand-in picture: solved as it says when solvable.
    std::string picture(const std::string& name, testsupport::StandIn p) {
        return testsupport::standInPicture(work / name, p);
    }
    void click(QPushButton* button, const std::optional<std::string>& chosen) {
        dialogs.answers.push_back(chosen);
        button->click();
    }
    static std::string text(QLabel* l) {
        return l->text().toStdString();
    }
};
