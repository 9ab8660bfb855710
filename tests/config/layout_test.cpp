// Layout of every window the program shows, in English and in Japanese: every visible
// caption fits its control (labels, buttons, check boxes, group titles, tabs, the current
// item of a drop-down), and no two visible controls overlap. One table of windows: the
// main window (with and without the information panel, and with the device side the tests
// show), the login dialog, every visible page of the configuration window (the wireless
// page with each of its settings groups), the restart wait, the progress and closing
// notices, the options and the About box.

#include "config/Logindlg.h"
#include "config/Restartingdlg.h"
#include "config/Veltraneform.h"
#include "console/Aboutbox.h"
#include "console/Configuredlg.h"
#include "console/Statusform.h"
#include "config_fixture.h"
#include "console/gui_test_base.h"
#include "link/Netadapter.h"
#include "tests/support/Deviceactionsshown.h"
#include "tests/support/Hiddenconfigparts.h"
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

std::string NameOf(const QWidget* widget)
{
    const QString name = widget->objectName();
    return (name.isEmpty() ? QString(widget->metaObject()->className()) : name).toStdString();
}

std::string Describe(const QRect& r)
{
    std::ostringstream out;
    out << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
    return out.str();
}

// Controls drawn as one piece: their own children are theirs to place.
bool IsControl(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget)
        || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget)
        || qobject_cast<const QProgressBar*>(widget) || qobject_cast<const QAbstractScrollArea*>(widget)
        || qobject_cast<const QTabBar*>(widget) || widget->inherits("veltrane::console::TIPPanel")
        || widget->inherits("QMenuBar");
}

QSize TextSize(const QFontMetrics& metrics, const QString& text)
{
    return metrics.boundingRect(QRect(), Qt::TextShowMnemonic, text).size();
}

QStyleOptionButton ButtonOption(const QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return option;
}

// Where a check box or radio button draws its indicator and caption.
QRect IndicatorAndCaption(const QAbstractButton* button, QStyle::SubElement contents)
{
    const QStyleOptionButton option = ButtonOption(button);
    const QRect area = button->style()->subElementRect(contents, &option, button);
    const int captionWidth = button->text().isEmpty() ? 0 : TextSize(button->fontMetrics(), button->text()).width() + 4;
    return QRect(0, 0, std::min(button->width(), area.left() + captionWidth), button->height());
}

// The part of a label that shows its text (or its picture).
QRect LabelInk(const QLabel* label)
{
    QRect area = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (!label->pixmap().isNull() || label->movie() != nullptr)
        return area;
    if (label->text().isEmpty())
        return {};
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextShowMnemonic;
    return label->fontMetrics().boundingRect(area, flags, label->text());
}

QRect GroupTitle(const QGroupBox* group)
{
    if (group->title().isEmpty())
        return {};
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = group->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (group->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
}

// Why a control's caption does not fit it; empty when it does.
std::string CaptionFault(const QWidget* widget)
{
    auto tooSmall = [&](const QSize& needed, const QRect& room) {
        if (needed.width() <= room.width() && needed.height() <= room.height())
            return std::string();
        std::ostringstream out;
        out << NameOf(widget) << ": caption needs " << needed.width() << "x" << needed.height() << ", has "
            << room.width() << "x" << room.height();
        return out.str();
    };
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() && label->pixmap().isNull() && label->movie() == nullptr
            && label->objectName().startsWith("Image"))
            return NameOf(widget) + ": an empty picture slot";
        const QRect ink = LabelInk(label);
        const QRect area = label->contentsRect();
        if (ink.isEmpty() || area.contains(ink))
            return {};
        return tooSmall(ink.size(), area.intersected(ink).isEmpty() ? QRect() : area) + " " + Describe(ink)
            + " outside " + Describe(area);
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(widget))
        return tooSmall(tool->sizeHint(), tool->rect());
    if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
        if (push->text().isEmpty())
            return {};
        const QStyleOptionButton option = ButtonOption(push);
        const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        QSize needed = TextSize(push->fontMetrics(), push->text());
        if (!push->icon().isNull())
            needed.rwidth() += push->iconSize().width() + 4;
        return tooSmall(needed, contents);
    }
    const QAbstractButton* box = qobject_cast<const QCheckBox*>(widget);
    const bool radio = qobject_cast<const QRadioButton*>(widget) != nullptr;
    if (box != nullptr || radio) {
        const auto* button = static_cast<const QAbstractButton*>(widget);
        if (button->text().isEmpty())
            return {};
        const QStyleOptionButton option = ButtonOption(button);
        const QRect contents = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
        return tooSmall(TextSize(button->fontMetrics(), button->text()), contents.intersected(button->rect()));
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        option.frame = combo->hasFrame();
        const QRect field
            = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        return tooSmall(QSize(combo->fontMetrics().horizontalAdvance(combo->currentText()), 0), field);
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        const QRect title = GroupTitle(group);
        if (title.isEmpty() || (title.left() >= 0 && title.right() < group->width()))
            return {};
        return NameOf(widget) + ": title " + Describe(title) + " runs past the group's width "
            + std::to_string(group->width());
    }
    if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
        const QWidget* owner = tabs->parentWidget();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i))
                continue;
            const QRect tab = tabs->tabRect(i);
            if (tab.right() >= tabs->width() || tabs->geometry().right() >= owner->width()
                || tab.width() < tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) + 8)
                return NameOf(widget) + ": tab \"" + tabs->tabText(i).toStdString() + "\" " + Describe(tab)
                    + " does not fit the bar " + Describe(tabs->geometry());
        }
    }
    return {};
}

struct Drawn {
    const QWidget* widget;
    std::string what;
    QRect rect; // in the window's coordinates
    bool framed; // an edit, a push button, a list: drawn to its edges, so it may not even touch another
};

void Collect(const QWidget* window, const QWidget* widget, std::vector<Drawn>& drawn, std::vector<std::string>& faults)
{
    for (const QObject* child : widget->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w == nullptr || w->isWindow() || !w->isVisibleTo(window))
            continue;
        const QPoint origin = w->mapTo(window, QPoint(0, 0));
        if (const std::string fault = CaptionFault(w); !fault.empty())
            faults.push_back(fault);
        if (const auto* button = qobject_cast<const QAbstractButton*>(w);
            button != nullptr && button->text().isEmpty() && button->accessibleName().isEmpty())
            faults.push_back(NameOf(w) + ": no caption and no accessible name");
        if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            const QRect title = GroupTitle(group);
            if (!title.isEmpty())
                drawn.push_back({ w, NameOf(w) + " (title)", title.translated(origin), false });
        }
        if (!IsControl(w)) {
            Collect(window, w, drawn, faults);
            continue;
        }
        QRect rect = w->rect();
        bool framed = true;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            rect = LabelInk(label);
            framed = false;
        } else if (qobject_cast<const QToolButton*>(w) != nullptr) {
            // Flat tool-bar buttons sit edge to edge.
            framed = false;
        }
        else if (const auto* box = qobject_cast<const QCheckBox*>(w))
            rect = IndicatorAndCaption(box, QStyle::SE_CheckBoxContents), framed = false;
        else if (const auto* radio = qobject_cast<const QRadioButton*>(w))
            rect = IndicatorAndCaption(radio, QStyle::SE_RadioButtonContents), framed = false;
        if (!rect.isEmpty())
            drawn.push_back({ w, NameOf(w), rect.translated(origin), framed });
    }
}

std::vector<std::string> LayoutFaults(QWidget& window)
{
    std::vector<Drawn> drawn;
    std::vector<std::string> faults;
    Collect(&window, &window, drawn, faults);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        for (std::size_t j = i + 1; j < drawn.size(); ++j) {
            if (drawn[i].widget == drawn[j].widget)
                continue;
            const bool overlap = drawn[i].rect.intersects(drawn[j].rect);
            // Two framed controls side by side keep a gap between their frames.
            const bool touch = drawn[i].framed && drawn[j].framed
                && drawn[i].rect.adjusted(-1, -1, 1, 1).intersects(drawn[j].rect);
            if (!overlap && !touch)
                continue;
            faults.push_back(drawn[i].what + " " + Describe(drawn[i].rect) + (overlap ? " overlaps " : " touches ")
                + drawn[j].what + " " + Describe(drawn[j].rect));
        }
    }
    return faults;
}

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

    // Checks one shown window; `what` names it in the failures.
    static void Check(QWidget& window, const std::string& what)
    {
        QCoreApplication::processEvents();
        const std::vector<std::string> faults = LayoutFaults(window);
        std::string all;
        for (const std::string& fault : faults)
            all += "\n  " + fault;
        EXPECT_TRUE(faults.empty()) << what << ":" << all;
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
                check(form, page, NameOf(page));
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

TEST_F(LayoutTest, EveryVisibleCaptionFitsAndNoTwoControlsOverlapInEitherLanguage)
{
    const std::function<void(const std::string&)> windows[] = {
        // The main window, with servers, without and with the information panel and with the
        // device side shown.
        [this](const std::string& language) {
            console::TMainFm& form = CreateMainForm();
            ShowAndFinishSearch(form);
            Check(form, language + " main window");
            form.HideInformation = false;
            form.Action_InfoDetailExecute();
            Check(form, language + " main window with the information panel");
            ShowDeviceActions(form);
            Check(form, language + " main window with the device actions");
            EndProgram();
        },
        [](const std::string& language) {
            config::TLoginDlg login;
            login.setWindowTitle("Login to LANBOARD1");
            login.show();
            Check(login, language + " login dialog");
        },
        [this](const std::string& language) {
            ForEachPage([&](config::TVeltraneForm& form, QWidget* page, const std::string& what) {
                // The page's groups take its width: no empty band is left on the right.
                for (const QGroupBox* group : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
                    if (group->isVisibleTo(page)) {
                        EXPECT_GE(group->geometry().right(), page->width() - 8)
                            << language << " " << NameOf(page) << " " << NameOf(group);
                    }
                Check(form, language + " configuration window, " + what);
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
                Check(form, language + " configuration window that could not be read, " + NameOf(page));
            }
            form.close();
        },
        [](const std::string& language) {
            config::RestartWaitTimings waiting;
            waiting.InitialWait = std::chrono::hours(1);
            config::TRestartingDlg restarting(nullptr, waiting);
            restarting.show();
            Check(restarting, language + " restart wait");
            restarting.hide();
        },
        [](const std::string& language) {
            console::TStatusForm status(nullptr);
            status.setWindowTitle("Getting Pendrake Status ...");
            status.show();
            Check(status, language + " progress notice");
            console::TWaitCloseFm closing(nullptr);
            closing.show();
            Check(closing, language + " closing notice");
        },
        [](const std::string& language) {
            console::TConfigureDlg options(nullptr);
            options.show();
            Check(options, language + " options");
            options.hide();
            console::TAboutBox about(nullptr);
            about.show();
            Check(about, language + " About box");
            about.hide();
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
        faults.push_back("Tab does not come back to " + NameOf(start));
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const QRect a = PlaceIn(&window, stops[i - 1]);
        const QRect b = PlaceIn(&window, stops[i]);
        if (!ReadsAfter(a, b))
            faults.push_back(NameOf(stops[i]) + " " + Describe(b) + " comes after " + NameOf(stops[i - 1]) + " "
                + Describe(a));
    }
    // Every control that takes the focus is visited.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus
            || widget->focusProxy() != nullptr)
            continue;
        if (std::find(stops.begin(), stops.end(), widget) == stops.end())
            faults.push_back(NameOf(widget) + " is never reached by Tab");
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
            Check(*page, language + " configuration window, hidden " + part);
        });
        form.close();
    }
}

} // namespace
} // namespace veltrane::testing
