// skyaim's solve flow with the real solver on generated pictures.
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "pointer/main.h"
#include "polar/astro_calcul.h"
#include "scripted_dialogs.h"
#include "support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <numbers>

namespace fs = std::filesystem;
namespace {
constexpr double DEG = std::numbers::pi / 180;

// Gives seconds of time, each worth 15 arc-seconds at the equator: the text above becomes 5 * 3600
// + 34 * 60 + 24.12 = 20064.12.
double raSecondsOf(const std::string& text) { // "5h 34mn 24.120s"
    int h, m;
    double s;
    std::sscanf(text.c_str(), "%dh %dmn %lfs", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}
// The sign is taken off first and put back at the end, because a degree field of -0 would lose it
// as an integer. The text above gives -(18000 + 1440 + 1) = -19441.
double decArcsecOf(const std::string& text) { // "-5° 24' 1.000\""
    int d, m;
    double s;
    bool negative = text[0] == '-';
    std::sscanf(text.c_str() + (negative ? 1 : 0), "%d\xC2\xB0 %d' %lf", &d, &m, &s);
    double v = d * 3600 + m * 60 + s;
    return negative ? -v : v;
}
} // namespace

TEST(SkyaimSolve, SolvedFailedAndPrecessed) {
    fs::path work = fs::temp_directory_path() / "aimkit-solve-window";
    // The folder name is fixed and a failed ASSERT leaves before the removal at the end, so an
    // earlier run may have left files here.
    fs::remove_all(work);
    Workspace workspace = testsupport::testWorkspace(work / "skyaim", work.string() + "/",
                                                     TEST_TREE, SettingsVariant::Saving);
    ScriptedDialogs dialogs;
    pointer::TForm1 form(dialogs, workspace);
    auto text = [](QLabel* l) { return l->text().toStdString(); };

    dialogs.answers = {std::string(TEST_PICTURES) + "/field30.jpg"};
    form.show();
    form.ButtonDirect->click();
    // tools/screenshots runs this under Xvfb to picture the window for the docs.
    if (const char* shot = std::getenv("AIMKIT_SCREENSHOT")) {
        QApplication::processEvents();
        form.grab().save(QString::fromStdString(std::string(shot) + "/skyaim.png"));
    }
    // Fatal on failure: the helpers below need real figures, and an unsolved window shows only X.
    ASSERT_EQ(text(form.LabelDirect), "Solved")
        << (dialogs.messages.empty() ? "" : dialogs.messages[0]);
    EXPECT_EQ(dialogs.beeps, 1);
    EXPECT_GT(form.Memo1->blockCount(), 3);
    EXPECT_NE(form.Memo1->toPlainText().indexOf("Field center"), -1);
    // Rendered at R.A. 83.6 deg = 5h 34mn 24s, Dec. -5.4 deg; within 10 arc-seconds.
    EXPECT_NEAR(raSecondsOf(text(form.Label_RA)) * 15 * std::cos(5.4 * DEG),
                83.6 * 240 * 15 * std::cos(5.4 * DEG), 10);
    EXPECT_NEAR(decArcsecOf(text(form.Label_Dec)), -5.4 * 3600, 10);
    EXPECT_EQ(text(form.Label_RA2), "84\xC2\xB0");
    // The field was rendered with a roll of 30 degrees, less a half turn. stod stops at the degree
    // sign.
    EXPECT_NEAR(std::stod(text(form.Label_Rot)), -150, 0.05);

    // JNow: the same picture shows the position precessed to now.
    std::string j2000Dec = text(form.Label_Dec);
    form.CheckBoxJNow->setChecked(true);
    dialogs.answers = {std::string(TEST_PICTURES) + "/field30.jpg"};
    form.ButtonDirect->click();
    ASSERT_EQ(text(form.LabelDirect), "Solved");
    // Both declinations come from the same picture, so the solve's own error largely cancels and 1
    // arc-second is enough room.
    double shift = decArcsecOf(text(form.Label_Dec)) - decArcsecOf(j2000Dec);
    double ra, dec;
    J2000TOJNOW(83.6 * DEG, -5.4 * DEG, platform::nowLocal(), ra, dec);
    EXPECT_NEAR(shift, (dec / DEG + 5.4) * 3600, 1.0);

    dialogs.answers = {std::string(TEST_PICTURES) + "/noise.jpg"};
    form.ButtonDirect->click();
    // The whole list is compared, so this also shows that the two solved runs gave no message.
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Sorry: Solving failed"});
    EXPECT_EQ(text(form.LabelDirect), "Not solved");
    // The figures of the previous solve must not stay beside a failed one.
    for (QLabel* l : {form.Label_RA, form.Label_RA2, form.Label_Dec, form.Label_Rot})
        EXPECT_EQ(text(l), "X");
    // Counted over the whole test: 1 after the first solve, 2 after all three runs.
    EXPECT_EQ(dialogs.beeps, 2);
    fs::remove_all(work);
}
