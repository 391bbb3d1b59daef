// What each window keeps of the user's choices for its next start: night
// mode, switched by its own "Night" box at once, leaving every other
// control's text as it was; and the lens preset chosen, the tool's own.
// With AIMKIT_SCREENSHOT set (tools/screenshots, under Xvfb) each window is
// pictured at night into that folder.
#include "gui/lens_list.h"
#include "gui/night_mode.h"
#include "gui/picture_view.h"
#include "pointer/main.h"
#include "polar/main.h"
#include "tracker/main.h"
#include "window_suite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <cstdlib>
#include <set>
#include <type_traits>

namespace {

template <class Form> struct Program;
template <> struct Program<pointer::TForm1> {
    static constexpr const char* name = "skyaim";
    static constexpr SettingsVariant variant = SettingsVariant::Saving;
};
template <> struct Program<polar::TForm1> {
    static constexpr const char* name = "axisaim";
    static constexpr SettingsVariant variant = SettingsVariant::ReadOnly;
};
template <> struct Program<tracker::TForm1> {
    static constexpr const char* name = "driftaim";
    static constexpr SettingsVariant variant = SettingsVariant::ReadOnly;
};

template <class Form> class WindowChoices : public WindowSuite<Form> {
  protected:
    void SetUp() override { this->openWindow(Program<Form>::name, Program<Form>::variant); }
    NightSwitch* nightSwitch() const { return this->form->template findChild<NightSwitch*>(); }
    // Every text the window shows, but the switch's own.
    std::multiset<std::string> texts() const {
        std::multiset<std::string> all;
        for (QWidget* w : this->form->template findChildren<QWidget*>()) {
            if (w == nightSwitch()) continue;
            QStringList shown;
            if (auto* b = qobject_cast<QAbstractButton*>(w)) shown << b->text();
            if (auto* l = qobject_cast<QLabel*>(w)) shown << l->text();
            if (auto* e = qobject_cast<QLineEdit*>(w)) shown << e->text();
            if (auto* g = qobject_cast<QGroupBox*>(w)) shown << g->title();
            if (auto* t = qobject_cast<QTabWidget*>(w))
                for (int k = 0; k < t->count(); ++k)
                    shown << t->tabText(k);
            for (const QString& text : shown)
                all.insert(std::string(w->metaObject()->className()) + ": " + text.toStdString());
        }
        return all;
    }
    std::optional<std::string> kept() const {
        return this->workspace->store.preferences().get("night");
    }
};

using Windows = ::testing::Types<pointer::TForm1, polar::TForm1, tracker::TForm1>;
TYPED_TEST_SUITE(WindowChoices, Windows);

// Dim red on near black: no colour but red, nothing bright.
void expectNightColours(QWidget* window) {
    const QPalette p = window->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button,
                                     QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        const QColor c = p.color(role);
        EXPECT_LE(c.green(), c.red() / 4) << role;
        EXPECT_LE(c.blue(), c.red() / 4) << role;
        EXPECT_LT(c.red(), 200) << role;
    }
    EXPECT_LT(p.color(QPalette::Window).red(), 40);
}

} // namespace

TYPED_TEST(WindowChoices, OwnNightSwitchTurnsTheWindowRedAndDimAndIsKept) {
    NightSwitch* night = this->nightSwitch();
    ASSERT_NE(night, nullptr);
    EXPECT_EQ(night->text(), "Night");
    EXPECT_FALSE(night->isChecked());
    EXPECT_FALSE(inNightMode(this->form.get()));
    const QColor dayWindow = this->form->palette().color(QPalette::Window);
    EXPECT_GT(dayWindow.green(), 100); // the day look is not night's

    // axisaim's toned lines (a failure, "Done") take the night's red, no day colour.
    auto failureTone = [this]() -> std::string {
        if constexpr (std::is_same_v<TypeParam, polar::TForm1>) {
            try {
                this->form->readNext(this->picture("noise.jpg", {false, 0, 0, 0}));
            } catch (const std::exception&) {
            }
            EXPECT_NE(this->form->LabelFailure->text().indexOf("noise.jpg"), -1);
            return this->form->LabelFailure->styleSheet().toStdString();
        }
        return "";
    };
    const std::string dayTone = failureTone();
    const auto before = this->texts();
    night->click();
    EXPECT_EQ(this->texts(), before); // no other text changed
    const std::string nightTone = failureTone();
    if constexpr (std::is_same_v<TypeParam, polar::TForm1>) {
        EXPECT_NE(dayTone, nightTone);
        for (const char* day : {"#b00000", "#1a7f1a"})
            EXPECT_EQ(nightTone.find(day), std::string::npos) << nightTone;
    }
    EXPECT_TRUE(inNightMode(this->form.get()));
    expectNightColours(this->form.get());
    EXPECT_EQ(this->kept(), std::optional<std::string>("on"));
    EXPECT_TRUE(this->workspace->store.preferences().warnings().empty()); // a key the suite knows

    if (const char* dir = std::getenv("AIMKIT_SCREENSHOT")) {
        if constexpr (std::is_same_v<TypeParam, polar::TForm1>) {
            // The Live tab after two readings and a picture that failed.
            polar::TForm1& f = *this->form;
            f.resize(1000, 600);
            f.PageControl1->setCurrentWidget(f.TabLive);
            f.readFirst(this->picture("a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"}));
            f.readSecond(this->picture("b.jpg", {true, 90.5, 40.3, 10.2, "2026:12:15 03:02:00"}));
            f.readAdjusted(this->picture("c.jpg", {true, 91.5, 40.5, 10.3, "2026:12:15 03:10:00"}));
            f.readNext(this->picture("noise.jpg", {false, 0, 0, 0, "2026:12:15 03:12:00"}));
        }
        this->form->show();
        QApplication::processEvents();
        this->form->grab().save(QString::fromStdString(std::string(dir) + "/" +
                                                       Program<TypeParam>::name + "-night.png"));
    }

    // The next start is at night from the first moment.
    this->form.reset();
    this->form = std::make_unique<TypeParam>(this->dialogs, *this->workspace);
    ASSERT_NE(this->nightSwitch(), nullptr);
    EXPECT_TRUE(this->nightSwitch()->isChecked());
    EXPECT_TRUE(inNightMode(this->form.get()));
    expectNightColours(this->form.get());
    EXPECT_EQ(failureTone(), nightTone); // at night from the start

    // And back to the day's look.
    this->nightSwitch()->click();
    EXPECT_FALSE(inNightMode(this->form.get()));
    EXPECT_EQ(this->form->palette().color(QPalette::Window), dayWindow);
    EXPECT_EQ(this->kept(), std::optional<std::string>("off"));
}

// The lens chosen is the tool's own at its next start; the other tools keep
// theirs, and a preset gone since leaves the first.
TYPED_TEST(WindowChoices, LensChosenIsChosenAgainAtTheNextStart) {
    const std::string tool = Program<TypeParam>::name;
    auto reopen = [&] {
        this->form.reset();
        this->form = std::make_unique<TypeParam>(this->dialogs, *this->workspace);
        return this->form->ComboBoxLens;
    };
    TLens tele = this->workspace->settings.lenses.front();
    tele.NAME = "Tele";
    tele.LOWERFOV = "5";
    tele.UPPERFOV = "10";
    this->workspace->settings.lenses.push_back(tele);
    QComboBox* list = reopen();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), 0);
    list->setCurrentIndex(1);
    emit list->activated(1); // as a user's choice
    EXPECT_EQ(this->workspace->store.preferences().get("lens_" + tool),
              std::optional<std::string>("Tele"));
    EXPECT_TRUE(this->workspace->store.preferences().warnings().empty());
    list = reopen();
    EXPECT_EQ(list->currentText(), "Tele");
    if constexpr (std::is_same_v<TypeParam, pointer::TForm1>) { // its fields are the preset's
        EXPECT_EQ(this->form->EditLower->text(), "5");
    }
    // Each tool its own.
    for (const std::string other : {"skyaim", "axisaim", "driftaim"}) {
        if (other != tool) {
            EXPECT_FALSE(this->workspace->store.preferences().get("lens_" + other)) << other;
        }
    }
    // Gone since: the first preset.
    this->workspace->settings.lenses.pop_back();
    list = reopen();
    EXPECT_EQ(list->currentIndex(), 0);
}

// The picture is dimmed to its red at night.
TEST(NightPicture, ShowsOnlyDimRed) {
    QWidget window;
    auto* view = new PictureView(&window);
    view->resize(40, 40);
    QImage white(8, 8, QImage::Format_RGB32);
    white.fill(Qt::white);
    view->show(white, {}, std::nullopt);
    auto centre = [&] { return view->grab().toImage().pixelColor(20, 20); };
    EXPECT_EQ(centre(), QColor(Qt::white));
    setNightMode(&window, true);
    const QColor night = centre();
    EXPECT_EQ(night.green(), 0);
    EXPECT_EQ(night.blue(), 0);
    EXPECT_GT(night.red(), 60);
    EXPECT_LT(night.red(), 200);
}
