/*
 * Drives the pointer window through its own buttons and handlers, with scripted dialogs in place
 * of real ones and a workspace made anew for each test. A test queues the answers first, then
 * builds the form or clicks, and reads back the labels and fields, the workspace settings, and the
 * prompts and messages the dialogs recorded. Order matters, because the constructor may already
 * ask for the solver folder and a click runs the whole solve before it returns. The one test
 * without a window checks how positions become text.
 */
#include "pointer/an_parameters.h"
#include "pointer/main.h"
#include "polar/astro_calcul.h"
#include "readings/pointing.h"
#include "window_suite.h"

#include <QTest>
#include <QTimer>
#include <chrono>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>
#include <numbers>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {
constexpr double DEG = std::numbers::pi / 180;
// The brackets hold the folder offered as a start, empty here because none is known yet.
const std::string kFolderPrompt = "folder: Indiquer le dossier Cygwin []";

class Skyaim : public WindowSuite<pointer::TForm1> {
  protected:
    // Windows made by each test, with no solver folder yet and cygwin.txt
    // looked for in a program folder of their own.
    void SetUp() override {
        // Made before any test writes cygwin.txt into it: an ofstream does not create missing
        // folders.
        fs::create_directories(work / "bin");
        prepareWorkspace("skyaim", SettingsVariant::Saving, programFolder(), "");
    }
    // Ends with a slash because file names are appended to it as plain text.
    std::string programFolder() const { return (work / "bin").string() + "/"; }
    // To be called before the form is built, which fills its lens list from these settings.
    void useLenses(std::vector<TLens> lenses) { workspace->settings.lenses = std::move(lenses); }
};
} // namespace

TEST(PointingTexts, WholeDegreesAndRotation) {
    struct Case {
        double raDeg, rotRad;
        std::string degrees, rotation;
    };
    // Rotation comes in radians: -0.0004 * 180 / pi is -0.0229, shown as -0.023, and 0.5 gives
    // 28.648. The bytes C2 B0 are the degree sign in UTF-8.
    const std::vector<Case> cases = {{12.4, -0.0004, "12\xC2\xB0", "-0.023\xC2\xB0"},
                                     {12.6, 0.5, "13\xC2\xB0", "28.648\xC2\xB0"},
                                     {359.6, 0, "360\xC2\xB0", "0.000\xC2\xB0"},
                                     {12.5, 0, "12\xC2\xB0", "0.000\xC2\xB0"}, // half to even
                                     {13.5, 0, "14\xC2\xB0", "0.000\xC2\xB0"},
                                     // an R.A. below 0h (as precession can give) shows in [0, 360)
                                     {-160, 0, "200\xC2\xB0", "0.000\xC2\xB0"}};
    for (const auto& c : cases) {
        PointingTexts t = pointingTexts(c.raDeg * DEG, 0.1, c.rotRad, false, 0);
        EXPECT_EQ(t.raDegrees, c.degrees) << c.raDeg;
        EXPECT_EQ(t.rotation, c.rotation) << c.rotRad;
    }
    // 359.6 / 15 is 23.97333 hours: 23h, then 58.4 minutes, so 58mn and 24 seconds.
    EXPECT_EQ(pointingTexts(359.6 * DEG, 0, 0, false, 0).ra, "23h 58mn 24.000s");
    double ra, dec;
    // The expected texts use the same conversion and formatters, so this checks that the flag
    // precesses both coordinates before they are written, not the precession itself.
    J2000TOJNOW(1.0, 0.5, 46000, ra, dec);
    EXPECT_EQ(pointingTexts(1.0, 0.5, 0, true, 46000).ra, RATOSTR(ra));
    EXPECT_EQ(pointingTexts(1.0, 0.5, 0, true, 46000).dec, DECTOSTR(dec));
}

TEST_F(Skyaim, FirstStartAsksForTheFolderAndCancelLeavesItEmpty) {
    // nullopt stands for Cancel. It is queued before the form exists because the constructor is
    // what asks.
    dialogs.answers = {std::nullopt};
    pointer::TForm1 form(dialogs, *workspace);
    EXPECT_EQ(dialogs.prompts, Lines{kFolderPrompt});
    EXPECT_EQ(workspace->settings.cygwinPath, "");
    EXPECT_EQ(text(form.LabelDirect), "Not solved");
    EXPECT_EQ(text(form.Label_RA), "X");
    EXPECT_EQ(form.EditParams->text().toStdString(), DEFAULT_PARAM);
    EXPECT_EQ(form.EditLower->text(), "25");
    EXPECT_EQ(form.SpinDownSampling->value(), 2);
    EXPECT_FALSE(form.CheckBoxJNow->isChecked());
}

TEST_F(Skyaim, FolderComesFromCygwinTxtOrTheSettings) {
    std::ofstream(programFolder() + "cygwin.txt", std::ios::binary)
        << "/opt/tree one\r\nignored\r\n";
    {
        pointer::TForm1 form(dialogs, *workspace);
        EXPECT_TRUE(dialogs.prompts.empty());
        EXPECT_EQ(workspace->settings.cygwinPath, "/opt/tree one");
    }
    // cygwin.txt is still on disk with another folder, so this shows that a folder in the settings
    // wins over the file.
    workspace->settings.cygwinPath = "/from/settings";
    pointer::TForm1 form(dialogs, *workspace);
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_EQ(workspace->settings.cygwinPath, "/from/settings");
    // "Cygwin ..." offers the current folder; cancel keeps it, a choice replaces it.
    dialogs.answers = {std::nullopt, std::string("/chosen")};
    form.ButtonCygwinClick();
    EXPECT_EQ(workspace->settings.cygwinPath, "/from/settings");
    form.ButtonCygwinClick();
    EXPECT_EQ(workspace->settings.cygwinPath, "/chosen");
    // The second click still offers the old folder, because the cancelled first one changed
    // nothing.
    EXPECT_EQ(dialogs.prompts.back(), "folder: Indiquer le dossier Cygwin [/from/settings]");
}

TEST_F(Skyaim, PresetsAreAppliedWithSpinValuesHeldInRange) {
    workspace->settings.cygwinPath = "/t";
    // Values outside the controls' ranges on purpose. Wide's sigma 0 becomes 1 and its
    // down-sampling 9 becomes 5; Odd's 5000 becomes 1000, its -1 becomes 1, and its crop 7, which
    // is no entry of the list, falls back to 0.
    useLenses({{"Wide", "10", "20", 0, 9, 2, "5 s"}, {"Odd", "a", "b", 5000, -1, 7, ""}});
    pointer::TForm1 form(dialogs, *workspace);
    EXPECT_EQ(form.ComboBoxLens->count(), 2);
    EXPECT_EQ(form.SpinEditSigma->value(), 1);
    EXPECT_EQ(form.SpinDownSampling->value(), 5);
    EXPECT_EQ(form.ComboBoxCrop->currentIndex(), 2);
    EXPECT_EQ(form.EditExposure->text(), "5 s");
    form.ComboBoxLens->setCurrentIndex(1);
    // Called directly, so the check does not rest on which combo box signal the form listens to.
    form.ComboBoxLensChange();
    EXPECT_EQ(form.SpinEditSigma->value(), 1000);
    EXPECT_EQ(form.SpinDownSampling->value(), 1);
    EXPECT_EQ(form.ComboBoxCrop->currentIndex(), 0);
    EXPECT_EQ(workspace->settings.lenses[0].SIGMA, 0); // the preset itself is unchanged
}

TEST_F(Skyaim, NewSaveAndDeleteLens) {
    workspace->settings.cygwinPath = "/t";
    useLenses({{"A", "1", "2", 3, 1, 0, "a"},
               {"B", "4", "5", 6, 2, 1, "b"},
               {"C", "7", "8", 9, 3, 2, "c"}});
    pointer::TForm1 form(dialogs, *workspace);

    // Cancel and No change nothing.
    dialogs.answers = {std::nullopt, std::nullopt};
    // The two cancelled inputs go to New and Save; this refusal goes to Delete.
    dialogs.confirmations = {false};
    form.ButtonNewLensClick();
    form.ButtonSaveLensClick();
    form.ButtonDeleteLensClick();
    EXPECT_EQ(workspace->settings.lenses.size(), 3u);
    EXPECT_EQ(dialogs.prompts.back(),
              "confirm: Confirmation / Are you sure you want to delete the A lens?");

    // New lens with an existing name: both kept, the new one at the end and selected.
    form.EditLower->setText("11");
    dialogs.answers = {std::string("A")};
    form.ButtonNewLensClick();
    ASSERT_EQ(workspace->settings.lenses.size(), 4u);
    // A new lens is made from what the fields show now: the typed 11, and the rest as lens A
    // filled them.
    EXPECT_EQ(workspace->settings.lenses[3], (TLens{"A", "11", "2", 3, 1, 0, "a"}));
    EXPECT_EQ(form.ComboBoxLens->currentIndex(), 3);
    EXPECT_EQ(dialogs.prompts.back(), "input: Lens name / Give name of the new lens [A]");

    // Save lens renames and updates in place.
    form.ComboBoxLens->setCurrentIndex(1);
    form.ComboBoxLensChange();
    form.SpinEditSigma->setValue(42);
    dialogs.answers = {std::string("B2")};
    form.ButtonSaveLensClick();
    EXPECT_EQ(workspace->settings.lenses[1], (TLens{"B2", "4", "5", 42, 2, 1, "b"}));
    EXPECT_EQ(form.ComboBoxLens->itemText(1), "B2");

    // Delete the last one: the new last is selected and applied.
    form.ComboBoxLens->setCurrentIndex(3);
    dialogs.confirmations = {true};
    form.ButtonDeleteLensClick();
    EXPECT_EQ(workspace->settings.lenses.size(), 3u);
    // Four lenses less the one at index 3 leaves C last, at index 2, and its lower limit 7 shows
    // that its values were loaded too.
    EXPECT_EQ(form.ComboBoxLens->currentIndex(), 2);
    EXPECT_EQ(form.EditLower->text(), "7");
    // Delete the first one: the former second is first, selected and applied.
    form.ComboBoxLens->setCurrentIndex(0);
    dialogs.confirmations = {true};
    form.ButtonDeleteLensClick();
    EXPECT_EQ(form.ComboBoxLens->currentIndex(), 0);
    EXPECT_EQ(form.ComboBoxLens->currentText(), "B2");
    // 42 was saved into B2 earlier, so seeing it here proves the fields follow the new selection
    // and not just the name.
    EXPECT_EQ(form.SpinEditSigma->value(), 42);
    // One confirmation serves two clicks: the first deletes B2, the second finds a single lens
    // left and gives the message instead.
    dialogs.confirmations = {true};
    form.ButtonDeleteLensClick();
    form.ButtonDeleteLensClick(); // the last lens stays
    EXPECT_EQ(dialogs.messages, Lines{"Can't delete the last lens"});
    ASSERT_EQ(workspace->settings.lenses.size(), 1u);
    EXPECT_EQ(workspace->settings.lenses[0].NAME, "C");
}

TEST_F(Skyaim, ResetAndParametersReachTheSettingsFileAtExit) {
    workspace->settings.cygwinPath = "/t";
    workspace->settings.cygwinParams = "--custom";
    pointer::TForm1 form(dialogs, *workspace);
    EXPECT_EQ(form.EditParams->text(), "--custom");
    form.EditParams->setText("--typed");
    // Typing reaches the settings at once, with no save in between.
    EXPECT_EQ(workspace->settings.cygwinParams, "--typed");
    form.MenuItem1Click();
    EXPECT_EQ(workspace->settings.cygwinParams, DEFAULT_PARAM);
    form.EditParams->setText("");
    dialogs.answers = {std::string("Tele")};
    form.ButtonNewLensClick();
    ASSERT_TRUE(SAVEPARAMS(workspace->store, workspace->settings));
    // A second workspace on the same settings folder reads back what was saved, so the checks
    // below compare the file and not the values still in memory.
    const Settings again = testsupport::testWorkspace(work / "cfg" / "skyaim", programFolder(), "",
                                                      SettingsVariant::Saving)
                               .settings;
    EXPECT_EQ(again.lenses, workspace->settings.lenses);
    EXPECT_EQ(again.cygwinPath, "/t");
    EXPECT_EQ(again.cygwinParams, DEFAULT_PARAM); // a cleared text comes back as the default
}

TEST_F(Skyaim, UnexpectedErrorsReachTheReportAndTheWindowStaysUsable) {
    workspace->settings.cygwinPath = "/t";
    pointer::TForm1 form(dialogs, *workspace);
    std::ofstream((work / "broken.jpg").string()) << "not a picture";
    form.ComboBoxCrop->setCurrentIndex(1);
    dialogs.answers = {(work / "broken.jpg").string()};
    form.ButtonDirect->click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("broken.jpg"), std::string::npos);
    // The label keeps the text of the run that was cut short, while the button and the lens list
    // are enabled again.
    EXPECT_EQ(text(form.LabelDirect), "Solving...");
    EXPECT_EQ(text(form.Label_RA), "X");
    EXPECT_TRUE(form.ButtonDirect->isEnabled());
    EXPECT_TRUE(form.ComboBoxLens->isEnabled());
}

// A solve that hangs (the stand-in solver ignores signals and closes its
// output): Esc stops it, and closing the window stops it and then closes.
TEST_F(Skyaim, EscOrClosingStopsASolveAndItsSolver) {
    workspace->settings.cygwinPath = testsupport::makeFakeTree(work / "tree");
    std::string hang =
        testsupport::standInPicture(work / "hang.jpg", {true, 1, 2, 3, "", "HANG\n"});
    using Clock = std::chrono::steady_clock;
    // Esc first, then closing, each on a window of its own.
    for (bool closing : {false, true}) {
        pointer::TForm1 form(dialogs, *workspace);
        form.show();
        // Armed before the click, which returns only when the solve has ended; the timer fires
        // from the events handled meanwhile. With the form as its context, it is dropped if the
        // form goes first.
        QTimer::singleShot(500, &form, [&] {
            if (closing)
                form.close();
            else
                QTest::keyClick(&form, Qt::Key_Escape);
        });
        dialogs.answers = {hang};
        auto start = Clock::now();
        form.ButtonDirect->click();
        // The stop comes at 0.5 s, which leaves 2.5 s to end the solver.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << closing;
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front(); // not a failure
        EXPECT_EQ(text(form.LabelDirect), "Not solved");
        EXPECT_TRUE(form.ButtonDirect->isEnabled());
        QCoreApplication::processEvents();
        EXPECT_EQ(form.isVisible(), !closing);
        // pgrep exits non-zero when nothing matches. With -f it compares whole command lines, and
        // the anchors keep it from matching the shell that runs this very command.
        EXPECT_NE(std::system("pgrep -f '^sleep 600$' >/dev/null"), 0) << "the solver is left";
    }
}

TEST_F(Skyaim, EnterSolvesFromAnyControl) {
    workspace->settings.cygwinPath = "/t";
    pointer::TForm1 form(dialogs, *workspace);
    form.show();
    form.activateWindow();
    // Keyboard focus needs an active window, so without one the key checks below would mean
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    for (QWidget* w :
         std::initializer_list<QWidget*>{form.EditLower, form.EditParams, form.SpinEditSigma,
                                         form.CheckBoxJNow, form.ComboBoxCrop, form.EditExposure}) {
        // Emptied on each pass, so the count below belongs to one key press. The cancelled answer
        // keeps a solve from starting.
        dialogs.prompts.clear();
        dialogs.answers = {std::nullopt};
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        // None would mean the control kept the key for itself, two that it was handled twice.
        EXPECT_EQ(dialogs.prompts.size(), 1u) << w->metaObject()->className();
        dialogs.answers.clear();
    }
}
