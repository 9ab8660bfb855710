// Layout of the configuration's windows, in English and in Japanese: every caption fits,
// nothing is cut or crowded (tests/support/layoutcheck says what counts). The login
// dialog (whose buttons keep room around their captions), every visible page of the
// configuration window (the wireless page with each of its settings groups, and every
// page as it stands when the board could not be read), the restart wait while it waits
// and once it is over, and the server clock's dialog. Tab goes through each window as it
// reads.

#include "config/Logindlg.h"
#include "config/Restartingdlg.h"
#include "config/Timesetupfm.h"
#include "config/Veltraneform.h"
#include "console/Configuredlg.h"
#include "config_fixture.h"
#include "console/gui_test_base.h"
#include "link/Netadapter.h"
#include "tests/support/Hiddenconfigparts.h"
#include "tests/support/layoutcheck/Layoutcheck.h"
#include "tools/simboard/FakeNetBoard.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <QApplication>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

namespace veltrane::testing {
namespace {

// The least room, in pixels, on each side of a login button's caption within the button.
constexpr int kLoginCaptionRoom = 8;

class LayoutTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        AddAdapter("10.0.0.1");
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        simboard::BoardSetup setup;
        setup.name = "LANBOARD1";
        setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x21 };
        setup.ip = link::Ipv4Address { 10, 0, 0, 21 };
        setup.networkType = 1;
        setup.adminPassword = "Board-Pw-77";
        setup.restartAfterSetMs = -1;
        board_ = std::make_unique<simboard::FakeNetBoard>(Net(), "eth0", setup);
        target_ = BoardTarget(setup);
    }

    void TearDown() override
    {
        board_.reset();
        GuiTest::TearDown();
    }

    void SetLanguage(const std::string& language)
    {
        console::UiLanguage = language;
        console::SetSystemLocaleForTests(
            QLocale(language == "Japanese" ? QLocale::Japanese : QLocale::English, QLocale::AnyTerritory));
    }

    // Opens the configuration window on the board and runs `check` on each visible page
    // (the wireless page once for each of its security choices), with what it shows.
    void ForEachPage(const std::function<void(config::TVeltraneForm&, QWidget* page, const std::string& what)>& check)
    {
        // The main window's end may have closed the sockets.
        link::CloseAllSockets();
        ASSERT_TRUE(link::OpenSocket(false));
        config::TVeltraneForm form;
        form.SetTarget(target_);
        form.LoadServerSettings();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        for (int i = 0; i < form.PageControl->count(); ++i) {
            if (!form.PageControl->isTabVisible(i))
                continue;
            form.PageControl->setCurrentIndex(i);
            QWidget* page = form.PageControl->widget(i);
            if (page != form.WirelessTabSt) {
                check(form, page, WidgetName(page));
                continue;
            }
            for (int security = 0; security < form.WSecurityComboBox->count(); ++security) {
                form.WSecurityComboBox->setCurrentIndex(security);
                form.WSecurityComboBoxChange();
                check(form, page, "wireless page with " + form.WSecurityComboBox->currentText().toStdString());
            }
        }
        form.close();
    }

    std::unique_ptr<simboard::FakeNetBoard> board_;
    config::ConfigTarget target_;
};

TEST_F(LayoutTest, EveryCaptionFitsAndNothingIsCutOrCrowdedInEitherLanguage)
{
    const std::function<void(const std::string&)> windows[] = {
        [](const std::string& language) {
            config::TLoginDlg login;
            login.setWindowTitle("Login to LANBOARD1");
            login.show();
            ExpectLaidOut(login, language + " login dialog");
            // A caption that fills its button from side to side reads as squeezed in: the
            // two buttons keep room on either side of theirs.
            for (const QPushButton* button : { login.OKBtn, login.CancelBtn }) {
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = button->text();
                const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
                const int caption = button->fontMetrics().horizontalAdvance(button->text());
                EXPECT_GE(room - caption, 2 * kLoginCaptionRoom)
                    << language << " " << WidgetName(button) << ": caption " << caption << " wide in " << room;
            }
        },
        [this](const std::string& language) {
            ForEachPage([&](config::TVeltraneForm& form, QWidget* page, const std::string& what) {
                // The page's groups take its width: no empty band is left on the right.
                for (const QGroupBox* group : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
                    if (group->isVisibleTo(page)) {
                        EXPECT_GE(group->geometry().right(), page->width() - 8)
                            << language << " " << WidgetName(page) << " " << WidgetName(group);
                    }
                ExpectLaidOut(form, language + " configuration window, " + what);
            });
        },
        [this](const std::string& language) {
            // A board that answers nothing: every page shows its note that it could not be read.
            link::CloseAllSockets();
            ASSERT_TRUE(link::OpenSocket(false));
            config::ConfigTarget target = target_;
            target.Id = link::ServerIdFromMac({ 0x02, 0, 0, 0, 0, 0x77 });
            config::TVeltraneForm form;
            form.SetTarget(target);
            form.LoadServerSettings();
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            EXPECT_TRUE(form.GeneralLoadNote->isVisibleTo(form.GeneralTabSt));
            EXPECT_TRUE(form.TcpIpLoadNote->isVisibleTo(form.GeneralTabSt));
            for (QWidget* page : { form.GeneralTabSt, form.WirelessTabSt, form.ProtocolTabSt }) {
                form.PageControl->setCurrentWidget(page);
                ExpectLaidOut(form, language + " configuration window that could not be read, " + WidgetName(page));
            }
            form.close();
        },
        [](const std::string& language) {
            config::RestartWaitTimings waiting;
            waiting.InitialWait = std::chrono::hours(1);
            config::TRestartingDlg restarting(nullptr, waiting);
            restarting.show();
            ExpectLaidOut(restarting, language + " restart wait");
            restarting.hide();
        },
        [](const std::string& language) {
            // A wait that could not start ends at once, with its time-out text.
            config::TRestartingDlg::SetThreadStarter([](platform::WorkerThread&) { return false; });
            config::TRestartingDlg restarting(nullptr);
            const int waitingWidth = restarting.width();
            restarting.show();
            config::TRestartingDlg::SetThreadStarter({});
            ASSERT_TRUE(restarting.WaitOver());
            // The shown dialog does not jump narrower for the shorter text at the end.
            EXPECT_EQ(restarting.width(), waitingWidth) << language;
            ExpectLaidOut(restarting, language + " restart wait that is over");
            restarting.hide();
        },
        [this](const std::string& language) {
            config::TTimeSetupFm clock;
            clock.ServerId = target_.Id;
            clock.show();
            ExpectLaidOut(clock, language + " server clock");
            clock.hide();
        },
    };
    for (const std::string language : { "English", "Japanese" }) {
        for (const auto& window : windows) {
            SetLanguage(language);
            window(language);
        }
    }
}

// Where a control lies in its window.
QRect PlaceIn(const QWidget* window, const QWidget* widget)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Whether b may come after a as the window reads: below it, or beside it to the right, or
// a part of it.
bool ReadsAfter(const QRect& a, const QRect& b)
{
    if (a.contains(b))
        return true;
    if (b.top() >= a.bottom())
        return true;
    if (b.bottom() <= a.top())
        return false;
    return b.left() > a.left();
}

// The controls Tab visits from `start` until it comes back (at most a hundred).
std::vector<QWidget*> TabStops(QWidget* start)
{
    std::vector<QWidget*> stops { start };
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || now == start)
            break;
        stops.push_back(now);
    }
    return stops;
}

std::vector<std::string> TabOrderFaults(QWidget& window, QWidget* start)
{
    std::vector<std::string> faults;
    const std::vector<QWidget*> stops = TabStops(start);
    if (QApplication::focusWidget() != start)
        faults.push_back("Tab does not come back to " + WidgetName(start));
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const QRect a = PlaceIn(&window, stops[i - 1]);
        const QRect b = PlaceIn(&window, stops[i]);
        if (!ReadsAfter(a, b))
            faults.push_back(WidgetName(stops[i]) + " " + DescribeRect(b) + " comes after " + WidgetName(stops[i - 1]) + " "
                + DescribeRect(a));
    }
    // Every control that takes the focus is visited.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus
            || widget->focusProxy() != nullptr)
            continue;
        if (std::find(stops.begin(), stops.end(), widget) == stops.end())
            faults.push_back(WidgetName(widget) + " is never reached by Tab");
    }
    return faults;
}

TEST_F(LayoutTest, TabGoesThroughEveryWindowAsItReads)
{
    auto check = [](QWidget& window, QWidget* start, const std::string& what) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << what;
        const std::vector<std::string> faults = TabOrderFaults(window, start);
        std::string all;
        for (const std::string& fault : faults)
            all += "\n  " + fault;
        EXPECT_TRUE(faults.empty()) << what << ":" << all;
    };
    for (const std::string language : { "English", "Japanese" }) {
        SetLanguage(language);
        ForEachPage([&](config::TVeltraneForm& form, QWidget*, const std::string& what) {
            // Apply on, so that every button below the pages takes part.
            form.ApplyBtn->setEnabled(true);
            check(form, form.PageControl->tabBar(), language + " " + what);
        });
        {
            config::TLoginDlg login;
            login.show();
            check(login, login.LabeledEdit1, language + " login dialog");
        }
        {
            console::TConfigureDlg options(nullptr);
            options.show();
            options.ApplyButton->setEnabled(true);
            check(options, options.CheckBox_SInfo, language + " options");
        }
    }
}

// The parts this edition hides are built all the same: they are laid out as well. Each is
// checked on its page (the tab bar was never made for the hidden pages' tabs as well).
TEST_F(LayoutTest, HiddenPartsOfTheConfigurationWindowFitInEitherLanguage)
{
    for (const std::string language : { "English", "Japanese" }) {
        SetLanguage(language);
        config::TVeltraneForm form;
        form.SetTarget(target_);
        form.LoadServerSettings();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ForEachHiddenConfigPart(form, [&](const std::string& part) {
            QWidget* page = form.PageControl->currentWidget();
            EXPECT_TRUE(part.starts_with(page->objectName().toStdString())) << part << " is not shown";
            ExpectLaidOut(*page, language + " configuration window, hidden " + part);
        });
        form.close();
    }
}

} // namespace
} // namespace veltrane::testing
