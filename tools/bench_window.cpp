// Prints how long skyaim's window takes for one reading, driven offscreen
// from the click to the result, beside the same solve without a window (as
// aimkit does it), alternated; the window should cost no more than 10 %.
//   bench_window SOLVER_TREE PICTURE [RUNS]
#include "gui/qt_dialogs.h"
#include "platform/dialogs.h"
#include "pointer/main.h"
#include "readings/solver.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Answers every file dialog with the picture; says nothing.
class BenchDialogs : public TDialogs {
  public:
    // The path is taken by value and moved, so the object owns its copy for as long as the form
    // uses it.
    explicit BenchDialogs(std::string picture) : picture_(std::move(picture)) {}
    std::optional<std::string> openFile(const std::string&, const std::string&,
                                        const std::string&) override {
        // Only this single-file dialog yields the picture, the same one at each call; the other
        // choosers return nullopt and confirm answers false.
        return picture_;
    }
    std::optional<std::vector<std::string>> openFiles(const std::string&, const std::string&,
                                                      const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> saveFile(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> selectFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> inputBox(const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
    bool confirm(const std::string&, const std::string&) override { return false; }
    // Messages go to stderr, which keeps stdout for the figures, and nothing here waits for a key.
    void message(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void beep() override {}

  private:
    std::string picture_;
};

// The vector comes by value, so sorting leaves the caller's run order alone. With an even count
// the upper middle is taken: of 4 values, index 4 / 2 = 2, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_window SOLVER_TREE PICTURE [RUNS]\n");
        return 2;
    }
    // Offscreen unless told otherwise (qputenv: Windows has no setenv).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication picks its platform plugin while it is constructed, so the environment variable
    // has to be set before this line, and it must exist before the form, a widget, is created.
    QApplication app(argc, argv);
    installQtPlatform();
    const std::string picture = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const auto folder = std::filesystem::temp_directory_path() / "bench-window";
    Workspace workspace =
        openWorkspace(SettingsStore::forProgram((folder / "x").string() + "/", "x"),
                      folder.string() + "/", SettingsVariant::Saving);
    // Set before the form and the solver are built from the workspace, so both sides of the
    // comparison start with the same solver tree.
    workspace.settings.cygwinPath = argv[1];
    BenchDialogs dialogs(picture);
    pointer::TForm1 form(dialogs, workspace);
    form.show();
    Solver solver(workspace);
    using Clock = std::chrono::steady_clock;
    std::vector<double> window, plain;
    // Each pass times the window and then the plain solve, so a slow change in the machine's load
    // falls on both series. The form and the solver are built once, outside the timing.
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        // click() emits the button's signal before it returns, so the work of directly connected
        // slots falls inside the measured time.
        form.ButtonDirect->click();
        window.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // The label is read after the clock has stopped. An unsolved run is reported, but its time
        // stays in the median.
        if (form.LabelDirect->text() != "Solved") std::fprintf(stderr, "window: not solved\n");
        start = Clock::now();
        SolvedPicture solved;
        solver.solve(picture, solveOptionsFor(workspace, workspace.settings.lenses.front()), false,
                     nullptr, solved);
        plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("one reading of %s, median of %d alternated runs:\n", picture.c_str(), runs);
    std::printf("  skyaim's window, click to result  %6.3f s\n", median(window));
    // The extra cost is the ratio of the medians less one: 1.10 s against 1.00 s gives (1.10 - 1)
    // * 100, printed as +10 %.
    std::printf("  the same solve without a window   %6.3f s   (window +%.0f %%)\n", median(plain),
                (median(window) / median(plain) - 1) * 100);
    return 0;
}
