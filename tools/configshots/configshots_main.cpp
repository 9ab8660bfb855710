// veltrane-configshots FOLDER: writes pictures of the login dialog, of every visible
// page of the configuration window, of the parts of it that this edition hides (the code
// page group, the SNMP and Email pages, the server clock; named "-hidden-") and of the
// restart wait (waiting, and the board found again), in English and in Japanese, into
// FOLDER. The window is filled from a simulated wireless LAN board on the in-memory
// network, so nothing is sent on any real network. Runs on Qt's offscreen platform unless
// another is chosen.

#include "config/Configtarget.h"
#include "config/Logindlg.h"
#include "config/Restartingdlg.h"
#include "config/Timesetupfm.h"
#include "config/Veltraneform.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Discoveryrecords.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "tests/support/FakeNet.h"
#include "tests/support/Hiddenconfigparts.h"
#include "tools/simboard/FakeNetBoard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace veltrane;

bool Save(QWidget& widget, const std::string& path)
{
    QApplication::processEvents();
    const bool saved = widget.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", saved ? "wrote" : "could not write", path.c_str());
    return saved;
}

bool Pictures(const std::string& folder, const std::string& language)
{
    console::UiLanguage = language;
    const std::string prefix = folder + "/config-" + (language == "Japanese" ? "ja" : "en") + "-";

    platform::ScopedFakeNet net;
    net.addAdapter("eth0", "10.42.0.1", "255.255.255.0", { 0x02, 0x42, 0, 0, 0, 0x01 });
    link::InitNetwork();
    if (!link::OpenSocket(false))
        return false;
    simboard::BoardSetup setup;
    setup.name = "LANBOARD1";
    setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x00, 0xA1 };
    setup.ip = link::Ipv4Address { 10, 42, 0, 21 };
    setup.gateway = { 10, 42, 0, 254 };
    setup.networkType = 1;
    setup.restartAfterSetMs = -1;
    bool ok = true;
    {
        simboard::FakeNetBoard board(net, "eth0", setup);
        board.board().wireless().Security = 1;
        board.board().wireless().WepKeys = { "0123456789", "", "", "" };

        config::TLoginDlg login;
        login.setWindowTitle("Login to LANBOARD1");
        login.show();
        login.LabeledEdit1->setText("admin");
        login.LabeledEdit2->setText("password");
        ok = Save(login, prefix + "login.png") && ok;
        login.hide();

        config::ConfigTarget target;
        target.Name = setup.name;
        target.Ip = "10.42.0.21";
        target.Id = link::ServerIdFromMac(setup.mac);
        target.Model = setup.model;
        target.FirmwareVersion = "1.20";
        target.ConfigdVersion = setup.configdVersion;
        target.Location = config::kLocationLocal;
        target.NetworkType = 1;
        target.LoginUser = "admin";
        target.ConfigSocketIndex = link::kConfigSocketSlot;
        const int socket = link::OpenSocketTCPIP(target.Ip, 2);
        if (socket <= 0)
            return false;
        link::AdapterSocket[link::kConfigSocketSlot] = socket;
        link::ConfigSocketIndex = link::kConfigSocketSlot;
        if (link::Login(target.Id, "admin", "", 0) != link::CONFIG_OK)
            return false;

        config::TVeltraneForm form;
        form.SetTarget(target);
        form.LoadServerSettings();
        form.show();
        for (int i = 0; i < form.PageControl->count(); ++i) {
            if (!form.PageControl->isTabVisible(i))
                continue;
            form.PageControl->setCurrentIndex(i);
            ok = Save(form, prefix + form.PageControl->widget(i)->objectName().toStdString() + ".png") && ok;
        }
        veltrane::testing::ForEachHiddenConfigPart(
            form, [&](const std::string& part) { ok = Save(form, prefix + "hidden-" + part + ".png") && ok; });
        form.close();
        // The server clock, which the window's hidden Time Setup button opens, read from the board.
        config::TTimeSetupFm clock;
        clock.ServerId = target.Id;
        clock.show();
        ok = Save(clock, prefix + "hidden-timesetup.png") && ok;
        clock.hide();

        // The wait before its first search, then a quick wait that finds the board.
        config::RestartWaitTimings waiting;
        waiting.InitialWait = std::chrono::hours(1);
        config::TRestartingDlg restarting(nullptr, waiting);
        restarting.ServerId = target.Id;
        restarting.show();
        ok = Save(restarting, prefix + "restarting.png") && ok;
        restarting.hide();
        config::RestartWaitTimings quick;
        quick.InitialWait = std::chrono::milliseconds(0);
        quick.PassPause = std::chrono::milliseconds(0);
        config::TRestartingDlg found(nullptr, quick);
        found.ServerId = target.Id;
        found.show();
        while (!found.WaitOver())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ok = Save(found, prefix + "restarted.png") && ok;
        found.hide();
        link::CloseAllSockets();
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-configshots FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    // Nobody answers message boxes here: they are recorded and answered OK.
    platform::SetMessageBoxHandler({});
    link::SetApplicationTitle("Pendrake");
    const bool ok = Pictures(folder, "English") && Pictures(folder, "Japanese");
    return ok ? 0 : 1;
}
