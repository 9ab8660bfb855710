#include "tools/demoshots/Demohooks.h"

#include "autoconnect/Addprinterdialog.h"
#include "autoconnect/Autoconnectactions.h"
#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Autoconnectsubsystem.h"
#include "autoconnect/Autoform.h"
#include "autoconnect/Autoprintapplydialog.h"
#include "autoconnect/Printerautoshare.h"
#include "autoconnect/Printersetup.h"
#include "config/Logindlg.h"
#include "config/Veltraneform.h"
#include "console/Aboutbox.h"
#include "console/Addwanserverdlg.h"
#include "console/Debugpanel.h"
#include "console/Appglobals.h"
#include "console/Configuredlg.h"
#include "console/Forms.h"
#include "console/Ippanel.h"
#include "console/Main.h"
#include "console/Servertree.h"
#include "console/Uitexts.h"
#include "console/Waitcloseform.h"
#include "link/Findtarvelthread.h"
#include "platform/Ipv4.h"
#include "platform/Registry.h"
#include "tests/support/Autoconnectshown.h"
#include "tests/support/Deviceactionsshown.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace veltrane::console {

namespace {

    int envNumber(const char* name, int fallback)
    {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == '\0')
            return fallback;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return end != nullptr && *end == '\0' && value >= 0 && value < 24 * 3600 * 1000
            ? static_cast<int>(value)
            : fallback;
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    void save(const QImage& image, const QString& folder, const QString& name)
    {
        const QString path = QDir(folder).filePath(name);
        if (image.save(path))
            std::printf("screenshot: %s\n", path.toUtf8().constData());
        else
            std::fprintf(stderr, "screenshot: cannot write %s\n", path.toUtf8().constData());
        std::fflush(stdout);
    }

    // The picture of a window with a plain title bar drawn above it: under Xvfb no window
    // manager draws one, and the title is part of what the picture is to show.
    QImage withTitleBar(const QWidget& window, const QImage& content)
    {
        constexpr int kBar = 26;
        QImage picture(content.width(), content.height() + kBar, QImage::Format_ARGB32);
        picture.fill(QColor(0x3c, 0x40, 0x43));
        QPainter p(&picture);
        p.drawImage(0, kBar, content);
        const QIcon icon = window.windowIcon();
        if (!icon.isNull())
            p.drawPixmap(5, 5, icon.pixmap(16, 16));
        p.setPen(Qt::white);
        QFont font = window.font();
        font.setBold(true);
        p.setFont(font);
        p.drawText(
            QRect(28, 0, content.width() - 32, kBar), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
        return picture;
    }

    // The window with one of its menus open below its title in the menu bar.
    QImage windowWithMenu(TMainFm& form, QMenu* menu)
    {
        const QPoint below = form.MainMenu->actionGeometry(menu->menuAction()).bottomLeft();
        menu->popup(form.MainMenu->mapToGlobal(below));
        settle();
        const QImage window = form.grab().toImage();
        const QImage popup = menu->grab().toImage();
        menu->hide();
        QImage picture(std::max(window.width(), below.x() + popup.width()),
            std::max(window.height(), form.MainMenu->y() + below.y() + popup.height()),
            QImage::Format_ARGB32);
        picture.fill(Qt::white);
        QPainter p(&picture);
        p.drawImage(0, 0, window);
        p.drawImage(form.MainMenu->mapTo(&form, below), popup);
        return picture;
    }

    QImage popupMenu(QMenu* menu)
    {
        menu->popup(QPoint(0, 0));
        settle();
        QImage picture = menu->grab().toImage();
        menu->hide();
        return picture;
    }

    // How long a printer list may take to be read before its picture is taken all the same:
    // more than a silent print service's stall bound.
    constexpr int64_t kPrinterListBoundMs = 30000;

    // Says so when a printer list's picture shows no printer: the demo's session fails then.
    void checkPrintersShown(int rows, const QString& picture)
    {
        if (rows == 0)
            std::fprintf(stderr, "screenshot: no printers listed in %s\n", picture.toUtf8().constData());
    }

    // Serves events until the window has read its printers, within kPrinterListBoundMs.
    template <typename Window> void waitForPrinters(const Window& window)
    {
        const int64_t startedAt = SteadyNowMs();
        while (window.PrinterListReading() && SteadyNowMs() - startedAt < kPrinterListBoundMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    template <typename Window> Window* shownWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<Window*>(widget); window != nullptr && window->isVisible())
                return window;
        return nullptr;
    }

    // Configure Server on the selected board as a user runs it: the login dialog is answered
    // with the board's administrator, and the configuration window is pictured once its
    // first page is filled, then closed. The action runs its dialogs in loops of their own,
    // so a timer watching for them does the user's part; after a minute without the window
    // it gives up and cancels whatever is open, so the demo still ends.
    void shootConfigureWindow(TMainFm& form, const QString& folder, const QString& language)
    {
        const QString user = qEnvironmentVariable("VELTRANE_DEMO_ADMIN", "admin");
        const QString password = qEnvironmentVariable("VELTRANE_DEMO_PASSWORD");
        const int64_t startedAt = SteadyNowMs();
        bool loginAnswered = false;
        bool shot = false;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* login = shownWindow<config::TLoginDlg>(); login != nullptr && !loginAnswered) {
                loginAnswered = true;
                login->LabeledEdit1->setText(user);
                login->LabeledEdit2->setText(password);
                settle();
                save(withTitleBar(*login, login->grab().toImage()), folder, "login-" + language + ".png");
                login->OKBtn->click();
                return;
            }
            auto* window = shownWindow<config::TVeltraneForm>();
            if (window != nullptr && !shot && !window->Loading() && window->LoadedGeneral) {
                shot = true;
                window->raise();
                settle();
                save(withTitleBar(*window, window->grab().toImage()), folder,
                    "config-window-" + language + ".png");
                window->CloseBtn->click();
                return;
            }
            if (!shot && SteadyNowMs() - startedAt > 60000) {
                std::fprintf(stderr, "screenshot: the configuration window did not open\n");
                if (QWidget* modal = QApplication::activeModalWidget())
                    if (auto* dialog = qobject_cast<QDialog*>(modal))
                        dialog->reject();
            }
        });
        watch.start();
        form.Action_Configure->trigger();
        watch.stop();
        settle();
    }

    // The first server with devices under it: a simulated bus driver presents its bus
    // with a printer this PC holds, a scanner another PC holds and a free storage device,
    // and the device actions are shown as the tests show them (the edition hides them).
    // The first device is selected, or with `serverSelected` the server again.
    void shootDevices(TMainFm& form, const QString& folder, const QString& language, const QString& stem = "devices-",
        bool serverSelected = false)
    {
        QTreeWidgetItem* first = form.UDSTreeView->topLevelItem(0);
        const ServerData* server = ServerOf(first);
        if (server == nullptr)
            return;
        static simbus::SimulatedBusDriver driver;
        simbus::SimBus bus;
        bus.server = platform::Ipv4FromText(server->Ip).value_or(platform::Ipv4Address {});
        const auto device = [](uint8_t number, const char* type, const char* maker, const char* product,
                                std::string owner, uint8_t lockKind) {
            simbus::SimDevice one;
            one.number = number;
            one.vid = 0x1A2B;
            one.pid = static_cast<uint16_t>(0x0800 + number);
            one.type = type;
            one.manufacturer = maker;
            one.product = product;
            one.serial = "DEMO" + std::to_string(number);
            one.owner = std::move(owner);
            one.lockKind = lockKind;
            return one;
        };
        bus.devices = { device(1, "PRINTER", "Ostrander", "Laser 160", form.ComputerName, 2),
            device(2, "SCANNER", "Corvel", "ScanDesk 400", "OFFICE-PC", 1),
            device(3, "MASS STORAGE", "Pellworth", "DiskBox 2", "", 0) };
        driver.edit([&](simbus::BusScenario& scenario) {
            scenario.hostName = form.ComputerName;
            scenario.buses = { bus };
        });
        platform::InstallBusDriver(&driver);
        testing::ShowDeviceActions(form);
        if (form.ConnectUDS(first) != 1)
            return;
        // ConnectUDS waits: the node is taken again.
        first = form.UDSTreeView->topLevelItem(0);
        form.getDevList(first);
        if (first == nullptr || first->childCount() == 0)
            return;
        first->setExpanded(true);
        form.UDSTreeView->setCurrentItem(serverSelected ? first : first->child(0));
        form.Action_UDSClickExecute();
        // Wide enough for the shown bars.
        form.resize(std::max(form.width(), 1000), form.height());
        settle();
        save(withTitleBar(form, form.grab().toImage()), folder, stem + language + ".png");
    }

    // The window in debug mode (the demo's debug run turns it on before the window is
    // made): the first server with its devices, the server's summary in the debug panel
    // and the bus driver's version on its label; a few lines in the log memo.
    void takeDebugScreenshot(TMainFm& form, const QString& folder)
    {
        QDir().mkpath(folder);
        const QString language = ToQString(UiLanguage).toLower();
        form.raise();
        if (form.UDSTreeView->topLevelItem(0) == nullptr)
            return;
        form.DebugPanel->Memo->setPlainText("VL: demo run in debug mode\nVL: the servers found: "
            + QString::number(form.UDSTreeView->topLevelItemCount()));
        form.DebugPanel->Edit_FindText->setText("servers");
        shootDevices(form, folder, language, "debug-panel-", true);
    }

    // Set Printer on the first board, as the test setting shows it (the edition hides it):
    // the dialog once the board's shares are read, then Apply with LPR and the Printer Port
    // Setup dialog with the print service's queues, the first one chosen. A timer does the
    // user's part; each click is queued, so that the modal loop it opens runs outside it.
    void shootPrinterDialogs(TMainFm& form, const QString& folder, const QString& language)
    {
        QTreeWidgetItem* first = form.UDSTreeView->topLevelItem(0);
        auto* setPrinter = qobject_cast<QAction*>(form.ClaimedComponent("Action_SetPrinter"));
        if (first == nullptr || setPrinter == nullptr)
            return;
        testing::ShowAutoConnectActions(form);
        form.UDSTreeView->setCurrentItem(first);
        form.Action_UDSClickExecute();
        const auto queuedClick = [](QPushButton* button) {
            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
        };
        const int64_t startedAt = SteadyNowMs();
        bool dialogShot = false;
        bool setupShot = false;
        int64_t setupShownAt = -1;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* setup = shownWindow<autoconnect::TPrinterSetupForm>(); setup != nullptr && !setupShot) {
                // The picture shows the printers once they are read.
                if (setupShownAt < 0)
                    setupShownAt = SteadyNowMs();
                if (setup->PrinterListReading() && SteadyNowMs() - setupShownAt < kPrinterListBoundMs)
                    return;
                setupShot = true;
                if (QTreeWidgetItem* row = setup->PrinterListView->topLevelItem(0))
                    setup->PrinterListView->setCurrentItem(row);
                setup->raise();
                settle();
                const QString picture = "printer-setup-" + language + ".png";
                save(withTitleBar(*setup, setup->grab().toImage()), folder, picture);
                checkPrintersShown(setup->PrinterListView->topLevelItemCount(), picture);
                queuedClick(setup->OKBtn);
                return;
            }
            auto* dialog = shownWindow<autoconnect::TAddPrinterForm>();
            if (dialog != nullptr && !dialogShot) {
                dialogShot = true;
                dialog->LPRRadioBtn->setChecked(true);
                dialog->raise();
                settle();
                save(withTitleBar(*dialog, dialog->grab().toImage()), folder,
                    "set-printer-" + language + ".png");
                queuedClick(dialog->ApplyBtn);
                return;
            }
            if (dialog != nullptr && setupShot && shownWindow<autoconnect::TPrinterSetupForm>() == nullptr) {
                queuedClick(dialog->CloseBtn);
                return;
            }
            if (SteadyNowMs() - startedAt > 60000 + kPrinterListBoundMs) {
                std::fprintf(stderr, "screenshot: the printer dialogs did not open\n");
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    modal->reject();
            }
        });
        watch.start();
        setPrinter->trigger();
        watch.stop();
        settle();
    }

    // The auto-connect windows for the first device of the first server (the device side
    // of shootDevices), opened directly as the tests open them: the edition never shows
    // them. The printer choice lists the print service's queues, with the device's own
    // driver recommended and a queue that a fax binding of another device uses; the list
    // window shows the bindings, the question offers the device's queue, and the settings
    // dialog shows what identification finds in a device tree written for the demo.
    void shootAutoConnectWindows(TMainFm& form, const QString& folder, const QString& language)
    {
        QTreeWidgetItem* server = form.UDSTreeView->topLevelItem(0);
        const ServerData* serverData = ServerOf(server);
        const DeviceData* device
            = server != nullptr && server->childCount() > 0 ? DeviceOf(server->child(0)) : nullptr;
        auto* share = qobject_cast<autoconnect::TAutoShareFm*>(AutoShareFm);
        auto* list = qobject_cast<autoconnect::TShowAutoConnectDlg*>(ShowAutoConnectDlg);
        auto* question = qobject_cast<autoconnect::TAutoPrintApplyDlg*>(AutoPrintApplyDlg);
        auto* settings = qobject_cast<autoconnect::TAutoConnectFm*>(AutoConnectFm);
        if (serverData == nullptr || device == nullptr || share == nullptr || list == nullptr
            || question == nullptr || settings == nullptr)
            return;
        const std::string ownQueue = "Ostrander_Laser_1";
        // Shows a window, lets `act` do the user's part, and pictures it.
        const auto show = [&](QWidget& window, const QString& name, const std::function<void()>& act = {}) {
            window.show();
            window.raise();
            if (act)
                act();
            settle();
            save(withTitleBar(window, window.grab().toImage()), folder, name + "-" + language + ".png");
            window.hide();
        };

        autoconnect::AutoConnectLists& lists = autoconnect::TheAutoConnectLists();
        autoconnect::AutoConnectBinding other;
        other.ServerName = serverData->Name;
        other.ServerIP = serverData->Ip;
        other.ServerMAC = serverData->MacText;
        other.DeviceVid = "1A2B";
        other.DevicePid = "0C07";
        other.DeviceSNo = "FX7";
        other.DeviceType = "MFP";
        other.DeviceManufacturer = "Quill";
        other.DeviceProduct = "Q10";
        other.WindowsQueue = "Quill_Q10";
        other.Port = "usb://Quill/Q10?serial=QL001";
        other.Kind = autoconnect::kKindFax;
        other.UseText = autoconnect::kUsed;
        lists.AddEntry(other, false);

        const DeviceCopy copy { *device, IdentityOf(*serverData) };
        autoconnect::FillDeviceMembers(*share, copy);
        share->IsPrinter = 1;
        share->PickOnly = 0;
        share->RecommendedQueue = ownQueue;
        show(*share, "printer-choice", [&] {
            waitForPrinters(*share);
            checkPrintersShown(share->RowCount(), "printer-choice-" + language + ".png");
            for (int row = 0; row < share->RowCount(); ++row)
                if (share->RowAt(row).Name == ownQueue)
                    share->PrinterListViewMouseDown(share->PrinterListView->topLevelItem(row));
        });

        autoconnect::AutoConnectBinding own = other;
        own.DeviceVid = device->Vid;
        own.DevicePid = device->Pid;
        own.DeviceSNo = device->Serial;
        own.DeviceType = device->DeviceType;
        own.DeviceManufacturer = device->Manufacturer;
        own.DeviceProduct = device->Product;
        own.WindowsQueue = ownQueue;
        own.Kind = autoconnect::kKindPrinter;
        lists.AddEntry(own, true);
        // A binding whose server is gone: its stored address shows.
        autoconnect::AutoConnectBinding gone = other;
        gone.ServerIP = "10.42.0.99";
        gone.ServerMAC = "02:00:00:00:99:99";
        gone.WindowsQueue = "Pellworth_Jet_200";
        gone.Kind = autoconnect::kKindPrinter;
        lists.AddEntry(gone, true);
        list->IsPrinter = 1;
        show(*list, "autoconnect-list");

        autoconnect::FillDeviceMembers(*question, copy);
        question->PrinterQueue = ownQueue;
        question->QueuePort = "usb://Ostrander/Laser1?serial=DEMO1";
        show(*question, "autoconnect-question");
        autoconnect::AutoPrintApplyShowing = false;

        // The device's printer function as the device tree of this PC would tell it.
        {
            std::ofstream tree(platform::RegistryFilePath(platform::HKEY_LOCAL_MACHINE), std::ios::app);
            tree << "\n[SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_" << device->Vid << "&Pid_" << device->Pid
                 << "\\" << device->Serial << "]\n"
                 << "\"CompatibleIDs\"=multi:\"USB\\\\Class_07&SubClass_01\",\"USB\\\\Class_07\"\n"
                 << "\"ParentIdPrefix\"=\"7&d1&0\"\n"
                 << "[SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\Demo1\\7&d1&0&USB001]\n"
                 << "\"Driver\"=\"{4d36e979-e325-11ce-bfc1-08002be10318}\\\\0001\"\n"
                 << "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" << ownQueue << "]\n"
                 << "\"Port\"=\"" << question->QueuePort << "\"\n"
                 << "\"Printer Driver\"=\"Ostrander Laser1\"\n"
                 << "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" << ownQueue << "\\PnPData]\n"
                 << "\"DeviceInstanceId\"=\"USBPRINT\\\\Demo1\\\\7&d1&0&USB001\"\n";
        }
        autoconnect::AutoConnectInfo setting;
        setting.ServerName = serverData->Name;
        setting.ServerIP = serverData->Ip;
        setting.ServerMAC = serverData->MacText;
        setting.DeviceVid = device->Vid;
        setting.DevicePid = device->Pid;
        setting.DeviceSNo = device->Serial;
        setting.DeviceType = device->DeviceType;
        setting.DeviceManufacturer = device->Manufacturer;
        setting.DeviceProduct = device->Product;
        settings->BusHandle = serverData->BusHandle;
        settings->DeviceNo = device->DeviceNo;
        settings->Owner = device->Owner;
        settings->Setting = &setting;
        show(*settings, "autoconnect-settings");
        settings->Setting = nullptr;

        lists.ACPrinterList.clear();
        lists.ACFaxList.clear();
    }

    // Manually Add Servers as a user runs it (the edition hides it): the address of a server
    // on a network that discovery does not reach, typed and added, then the window with the
    // server's node, offline. A timer does the user's part in the dialog's own loop; after a
    // minute without the dialog it cancels whatever is open, so the demo still ends.
    void shootAddedServer(TMainFm& form, const QString& folder, const QString& language)
    {
        auto* dialog = qobject_cast<TAddWANServerDlg*>(AddWANServerDlg);
        if (dialog == nullptr)
            return;
        const int64_t startedAt = SteadyNowMs();
        bool answered = false;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!answered && dialog->isVisible()) {
                answered = true;
                dialog->ServerIPPanel->SetIPStr("10.42.9.30");
                dialog->ServerIPPanelClick();
                settle();
                save(withTitleBar(*dialog, dialog->grab().toImage()), folder, "add-server-" + language + ".png");
                dialog->AddBtn->click();
                return;
            }
            if (!answered && SteadyNowMs() - startedAt > 60000) {
                std::fprintf(stderr, "screenshot: the address dialog did not open\n");
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    modal->reject();
            }
        });
        watch.start();
        form.AddWANServer1Click();
        watch.stop();
        settle();
        save(withTitleBar(form, form.grab().toImage()), folder, "added-server-" + language + ".png");
    }

    void takeScreenshots(TMainFm& form, const QString& folder)
    {
        QDir().mkpath(folder);
        const QString language = ToQString(UiLanguage).toLower();
        form.raise();
        settle();
        save(withTitleBar(form, form.grab().toImage()), folder, "main-" + language + ".png");
        int index = 1;
        for (QMenu* menu : { form.FileMenu, form.Tools1, form.HelpMenu })
            save(withTitleBar(form, windowWithMenu(form, menu)), folder,
                QString("menu%1-%2.png").arg(index++).arg(language));
        save(popupMenu(form.PopupMenu), folder, "tray-menu-" + language + ".png");
        save(popupMenu(form.PopupMenu_ForServer), folder, "server-menu-" + language + ".png");
        // The first server selected and the information panel shown, as a click shows it.
        if (QTreeWidgetItem* first = form.UDSTreeView->topLevelItem(0)) {
            form.HideInformation = false;
            form.Action_InfoDetailExecute();
            form.UDSTreeView->setCurrentItem(first);
            form.Action_UDSClickExecute();
            settle();
            save(withTitleBar(form, form.grab().toImage()), folder, "info-" + language + ".png");
            shootConfigureWindow(form, folder, language);
            shootPrinterDialogs(form, folder, language);
            shootDevices(form, folder, language);
            shootAutoConnectWindows(form, folder, language);
            shootAddedServer(form, folder, language);
        }
        // The program options once their repaint passes are done, and the About box.
        if (ConfigureDlg != nullptr) {
            ConfigureDlg->show();
            while (ConfigureDlg->RepaintTimer->isActive())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            settle();
            save(withTitleBar(*ConfigureDlg, ConfigureDlg->grab().toImage()), folder,
                "options-" + language + ".png");
            ConfigureDlg->hide();
        }
        if (AboutBox != nullptr) {
            AboutBox->show();
            settle();
            save(withTitleBar(*AboutBox, AboutBox->grab().toImage()), folder, "about-" + language + ".png");
            AboutBox->hide();
        }
        if (WaitCloseFm != nullptr) {
            WaitCloseFm->show();
            settle();
            save(withTitleBar(*WaitCloseFm, WaitCloseFm->grab().toImage()), folder,
                "closing-" + language + ".png");
            WaitCloseFm->hide();
        }
    }

} // namespace

long ResidentMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kib = -1;
            fields >> kib;
            return kib;
        }
    }
    return -1;
}

long MillisecondsSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: fields are counted after its closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the name: 19 to skip.
    for (int i = 0; i < 19 && fields >> field; ++i) { }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks))
        return -1;
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    if (!(uptimeFile >> uptime))
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return -1;
    return static_cast<long>(
        uptime * 1000.0 - static_cast<double>(startTicks) * 1000.0 / static_cast<double>(ticks));
}

void InstallDemoHooks(TMainFm& form)
{
    const QString folder = qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        const int delay = envNumber("VELTRANE_SCREENSHOT_DELAY_MS", 12000);
        QTimer::singleShot(delay, &form, [&form, folder] {
            if (DebugMode)
                takeDebugScreenshot(form, folder);
            else
                takeScreenshots(form, folder);
            form.close();
        });
    }

    const int boards = envNumber("VELTRANE_BENCH_BOARDS", -1);
    if (boards >= 0) {
        // The process's age at the entry, to add the time before main to the figures.
        const long ageAtCheck = MillisecondsSinceProcessStart();
        const int64_t checkedAt = SteadyNowMs();
        auto* poll = new QTimer(&form);
        poll->setInterval(100);
        QObject::connect(poll, &QTimer::timeout, &form, [&form, poll, boards, ageAtCheck, checkedAt] {
            link::LockServerListServingCalls();
            const auto servers = static_cast<int>(link::ServerInfoList.size());
            link::ServerListMutex.unlock();
            const bool timedOut = SteadyNowMs() - checkedAt > 60000;
            if (servers < boards && !timedOut)
                return;
            poll->stop();
            const int64_t beforeEntry = ageAtCheck < 0 ? 0 : ageAtCheck - (checkedAt - StartupTiming.entryMs);
            const int64_t toShown = StartupTiming.firstShownMs - StartupTiming.entryMs;
            std::printf("bench: process_start_to_entry_ms=%lld\n", static_cast<long long>(beforeEntry));
            std::printf("bench: entry_to_first_show_ms=%lld\n", static_cast<long long>(toShown));
            std::printf("bench: protocol_waits_before_show_ms=%lld\n",
                static_cast<long long>(StartupTiming.protocolWaitMs));
            std::printf("bench: process_start_to_first_show_without_protocol_waits_ms=%lld\n",
                static_cast<long long>(beforeEntry + toShown - StartupTiming.protocolWaitMs));
            std::printf("bench: servers_listed=%d%s\n", servers, timedOut ? " (timed out)" : "");
            std::printf("bench: resident_memory_kib=%ld\n", ResidentMemoryKiB());
            std::fflush(stdout);
            form.close();
        });
        poll->start();
    }
}

} // namespace veltrane::console
