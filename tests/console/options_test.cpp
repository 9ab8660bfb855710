// The program options (Tools / "Configuration...") and the About box, run modally from the
// main window's menu as a user runs them: what each button saves, the information panel
// they show, the choice across a restart, and the version and captions in both languages.

#include "console/Aboutbox.h"
#include "console/Configuredlg.h"
#include "servertree_fixture.h"
#include "when_shown.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <fstream>
#include <optional>
#include <sstream>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::Found;
using veltrane::testing::ServerTreeFixture;
using veltrane::testing::WhenShown;

namespace {

class OptionsTest : public ServerTreeFixture {
protected:
    void TearDown() override
    {
        DestroyDialogs();
        ServerTreeFixture::TearDown();
    }

    // The main form with two servers listed and nothing selected (so showing the panel asks
    // no server), and the two dialogs made after it, as the program makes its forms.
    TMainFm& CreateFormWithDialogs()
    {
        TMainFm& form = CreateQuietForm();
        Merge(form, { Found("A", "10.1.0.20", 0x20), Found("B", "10.1.0.21", 0x21) });
        CreateDialogs();
        return form;
    }

    void CreateDialogs()
    {
        configure_ = std::make_unique<TConfigureDlg>(nullptr);
        ConfigureDlg = configure_.get();
        about_ = std::make_unique<TAboutBox>(nullptr);
        AboutBox = about_.get();
    }

    void DestroyDialogs()
    {
        ConfigureDlg = nullptr;
        AboutBox = nullptr;
        configure_.reset();
        about_.reset();
    }

    // Tools / "Configuration..." with `user` doing the user's part once the dialog shows.
    void RunOptions(TMainFm& form, std::function<void(TConfigureDlg&)> user)
    {
        WhenShown(ConfigureDlg, [user] { user(*ConfigureDlg); });
        form.Configure->trigger();
        ASSERT_FALSE(ConfigureDlg->isVisible());
    }

    // Ends the program and starts it again, dialogs included.
    TMainFm& Restart()
    {
        DestroyDialogs();
        EndProgram();
        return CreateFormWithDialogs();
    }

    std::string UserFile() const
    {
        std::ifstream file(Folder() + "/user.reg", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static int TreeClientHeight(const TMainFm& form)
    {
        return form.UDSTreeViewHeight() - 2 * form.UDSTreeView->frameWidth();
    }

    struct Geometry {
        int tree;
        int panel;
        int window;
        bool operator==(const Geometry&) const = default;
    };
    static Geometry GeometryOf(const TMainFm& form)
    {
        return { form.UDSTreeViewHeight(), form.InfoTreeView->height(), form.height() };
    }

    std::unique_ptr<TConfigureDlg> configure_;
    std::unique_ptr<TAboutBox> about_;
};

// Turning the option on showed nothing until the next start; Apply shows the panel at
// once and OK after it neither toggles it back nor resizes the window again.
TEST_F(OptionsTest, ShowingTheInformationTakesEffectAtOnceOnApplyAndAtOk)
{
    for (const bool apply : { true, false }) {
        SCOPED_TRACE(apply ? "Apply, then OK" : "OK");
        SetUserValue("Hide Information", "1");
        TMainFm& form = CreateFormWithDialogs();
        ASSERT_TRUE(form.HideInformation);
        ASSERT_FALSE(form.InfoPanelShown());
        const int savedInfoHeight = SavedInfoHeight;
        std::optional<Geometry> afterApply;
        RunOptions(form, [&](TConfigureDlg& dialog) {
            EXPECT_FALSE(dialog.CheckBox_SInfo->isChecked());
            EXPECT_FALSE(dialog.ApplyButton->isEnabled());
            dialog.CheckBox_SInfo->click();
            EXPECT_TRUE(dialog.ApplyButton->isEnabled());
            if (apply) {
                dialog.ApplyButton->click();
                EXPECT_TRUE(form.InfoTreeView->isVisibleTo(&form));
                EXPECT_FALSE(dialog.ApplyButton->isEnabled());
                afterApply = GeometryOf(form);
            }
            dialog.OKButton->click();
        });
        EXPECT_FALSE(form.HideInformation);
        EXPECT_TRUE(form.InfoPanelShown());
        EXPECT_TRUE(form.InfoTreeView->isVisibleTo(&form));
        // Two nodes need 2 x 20 + 40, at least 100: the tree gives the rest to the panel.
        EXPECT_EQ(TreeClientHeight(form), 100);
        EXPECT_GE(form.InfoTreeView->height(), savedInfoHeight);
        if (afterApply) {
            EXPECT_EQ(GeometryOf(form), *afterApply);
        }
        EXPECT_EQ(UserValue("Hide Information"), "0");
        DestroyDialogs();
        EndProgram();
    }
}

TEST_F(OptionsTest, EscCancelAndTheCloseBoxSaveNothing)
{
    const struct {
        const char* how;
        std::function<void(TConfigureDlg&)> leave;
    } cases[] = {
        { "Esc", [](TConfigureDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); } },
        { "Cancel", [](TConfigureDlg& dialog) { dialog.CancelButton->click(); } },
        { "close box", [](TConfigureDlg& dialog) { dialog.close(); } },
    };
    TMainFm& form = CreateFormWithDialogs();
    SetUserValue("Language", "Chinese Simplified");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string before = UserFile();
        const Geometry geometry = GeometryOf(form);
        RunOptions(form, [&](TConfigureDlg& dialog) {
            dialog.CheckBox_SInfo->click();
            c.leave(dialog);
        });
        EXPECT_TRUE(form.HideInformation);
        EXPECT_FALSE(form.InfoPanelShown());
        EXPECT_EQ(GeometryOf(form), geometry);
        EXPECT_EQ(UserFile(), before);
    }
}

TEST_F(OptionsTest, TheChoiceSurvivesARestart)
{
    TMainFm* form = &CreateFormWithDialogs();
    for (const bool show : { true, false }) {
        SCOPED_TRACE(show ? "turned on" : "turned off");
        RunOptions(*form, [](TConfigureDlg& dialog) {
            dialog.CheckBox_SInfo->click();
            dialog.OKButton->click();
        });
        form = &Restart();
        EXPECT_EQ(form->HideInformation, !show);
        EXPECT_EQ(form->InfoPanelShown(), show);
        RunOptions(*form, [show](TConfigureDlg& dialog) {
            EXPECT_EQ(dialog.CheckBox_SInfo->isChecked(), show);
            dialog.CancelButton->click();
        });
    }
}

// The language list is hidden in this edition, so a stored language it does not offer
// used to be overwritten with its first entry ("English") by any OK: a stored Chinese
// language then changed the program's name at the next start.
TEST_F(OptionsTest, OkKeepsAStoredLanguageTheHiddenListDoesNotOffer)
{
    const struct {
        const char* stored;
        int chosenRow; // -1: the user leaves the list alone
        const char* written;
    } cases[] = {
        { "Japanese", -1, "Japanese" },
        { "English", -1, "English" },
        { "German", -1, "German" },
        { "Chinese Simplified", -1, "Chinese Simplified" },
        { "German", 1, "Japanese" },
        { "Japanese", 0, "English" },
    };
    TMainFm& form = CreateFormWithDialogs();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / row " + std::to_string(c.chosenRow));
        SetUserValue("Language", c.stored);
        RunOptions(form, [&](TConfigureDlg& dialog) {
            if (c.chosenRow >= 0)
                dialog.LanListBox->setCurrentRow(c.chosenRow);
            dialog.OKButton->click();
        });
        EXPECT_EQ(UserValue("Language"), c.written);
    }
}

TEST_F(OptionsTest, CaptionsInBothLanguagesAndTheOneGroupLeftFitsTheForm)
{
    const struct {
        QLocale locale;
        std::array<int, 6> texts; // caption, group, check box, OK, Cancel, Apply (-1: designed)
        std::array<const char*, 3> designed; // group, OK, Cancel and Apply as designed
    } cases[] = {
        { QLocale(QLocale::Japanese), { 35, 36, 39, 198, 200, 199 }, {} },
        { QLocale(QLocale::English), { 322, -1, 327, -1, -1, -1 }, { " Display ", "OK", "Cancel" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        SetSystemLocaleForTests(c.locale);
        CreateFormWithDialogs();
        TConfigureDlg& dialog = *ConfigureDlg;
        const auto text = [](int number, const char* designed) {
            return number >= 0 ? ToQString(UiTexts[static_cast<std::size_t>(number)]) : QString(designed);
        };
        EXPECT_EQ(dialog.windowTitle(), text(c.texts[0], ""));
        EXPECT_EQ(dialog.GroupBox_Display->title(), text(c.texts[1], c.designed[0]));
        EXPECT_EQ(dialog.CheckBox_SInfo->text(), text(c.texts[2], ""));
        EXPECT_EQ(dialog.OKButton->text(), text(c.texts[3], c.designed[1]));
        EXPECT_EQ(dialog.CancelButton->text(), text(c.texts[4], c.designed[2]));
        EXPECT_EQ(dialog.ApplyButton->text(), text(c.texts[5], "Apply"));

        // The two hidden groups gave up their height; the Display group and the buttons
        // that are left lie inside the form, one above the other.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_FALSE(dialog.GroupBox_Basic->isVisible());
        EXPECT_FALSE(dialog.GroupBox_Lan->isVisible());
        EXPECT_EQ(dialog.GroupBox_Display->y(), dialog.GroupBox_Basic->y());
        for (QWidget* button : { dialog.OKButton, dialog.CancelButton, dialog.ApplyButton }) {
            EXPECT_TRUE(dialog.rect().contains(button->geometry())) << button->objectName().toStdString();
            EXPECT_GT(button->y(), dialog.GroupBox_Display->geometry().bottom());
        }
        EXPECT_LT(dialog.height(), 120);
        dialog.hide();
        DestroyDialogs();
        EndProgram();
    }
}

// The frame and caption of the Display group vanish into the background while the check
// box stays; the passes run on the GUI thread and end by themselves, or when it closes.
TEST_F(OptionsTest, RepaintPassesPaintTheDisplayFrameOverAndStop)
{
    CreateFormWithDialogs();
    TConfigureDlg& dialog = *ConfigureDlg;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.RepaintPassesDone() == TConfigureDlg::kRepaintPasses; }));
    EXPECT_FALSE(dialog.RepaintTimer->isActive());

    const QImage picture = dialog.grab().toImage();
    const QColor face = dialog.palette().color(QPalette::Window);
    const QRect group = dialog.GroupBox_Display->geometry();
    const QRect box = dialog.CheckBox_SInfo->geometry().translated(group.topLeft());
    int frameDots = 0;
    for (int y = group.top(); y <= group.bottom(); ++y)
        for (int x = group.left(); x <= group.right(); ++x)
            if (!box.contains(x, y) && picture.pixelColor(x, y) != face)
                ++frameDots;
    EXPECT_EQ(frameDots, 0);
    int textDots = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            textDots += picture.pixelColor(x, y) != face ? 1 : 0;
    EXPECT_GT(textDots, 0) << "the check box is drawn";

    // Shown again: the passes start over; closing stops them.
    dialog.hide();
    dialog.show();
    EXPECT_TRUE(dialog.RepaintTimer->isActive());
    dialog.hide();
    EXPECT_FALSE(dialog.RepaintTimer->isActive());
}

TEST_F(OptionsTest, AboutShowsTheStoredVersionOrTheDefaultInBothLanguages)
{
    const struct {
        std::optional<std::string> stored; // nullopt: no value at all
        const char* shown;
    } versions[] = {
        { "3.1.4", "3.1.4" },
        { "", TAboutBox::kDefaultVersion },
        { std::nullopt, TAboutBox::kDefaultVersion },
    };
    const struct {
        QLocale locale;
        int caption;
    } languages[] = { { QLocale(QLocale::English), 331 }, { QLocale(QLocale::Japanese), 44 } };
    for (const auto& language : languages) {
        for (const auto& version : versions) {
            SCOPED_TRACE(language.locale.name().toStdString() + " / " + version.stored.value_or("missing"));
            SetSystemLocaleForTests(language.locale);
            std::filesystem::remove(Folder() + "/system.reg");
            if (version.stored)
                SetSystemValue("Product Version", *version.stored);
            TMainFm& form = CreateFormWithDialogs();
            WhenShown(AboutBox, [&] {
                EXPECT_EQ(AboutBox->AppVerLabel->text().toStdString(), version.shown);
                EXPECT_TRUE(AboutBox->AppVerLabel->isVisible());
                EXPECT_EQ(AboutBox->AppVerLabelName->text(), "Version   ");
                EXPECT_EQ(AboutBox->windowTitle(), ToQString(UiTexts[static_cast<std::size_t>(language.caption)]));
                EXPECT_TRUE(AboutBox->CopyrightLabel->isVisible());
                EXPECT_FALSE(AboutBox->CopyrightLabel->text().isEmpty());
                for (QLabel* hidden : { AboutBox->DriverVerLabel, AboutBox->WebsiteLabel, AboutBox->EmailLabel })
                    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
                AboutBox->OKBtn->click();
            });
            form.HelpAbout->trigger();
            EXPECT_FALSE(AboutBox->isVisible());
            DestroyDialogs();
            EndProgram();
        }
    }
}

} // namespace
