// The baseline of the program's memory and idle CPU: a bare Qt window with the main
// window's menus, pop-up menus, three tool bars of text buttons and a tree listing as
// many servers as the program lists (argument 1, default 250), and nothing else: no
// network, no threads, no timers of its own. It prints one line once it is shown and
// then idles until it is ended; SIGTERM closes its window as a close box would, which
// ends it (the baseline of the program's close).

#include <QApplication>
#include <QSocketNotifier>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int g_signalPipe[2] = { -1, -1 };

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int servers = argc > 1 ? std::atoi(argv[1]) : 250;

    QMainWindow window;
    window.setWindowTitle("Bare window");
    QMenuBar* bar = window.menuBar();
    bar->setNativeMenuBar(false);
    bar->addMenu("&System")->addAction("Exit");
    QMenu* tools = bar->addMenu("&Tools");
    for (const char* item :
        { "&Configuration...", "Auto-Connect Printer List", "Auto-Connect Fax List", "Manually Add Servers" })
        tools->addAction(item);
    bar->addMenu("&Help")->addAction("&About...");
    QMenu tray(&window);
    tray.addAction("Open");
    tray.addAction("Exit");
    QMenu forServer(&window);
    for (const char* item : { "Configure Server", "Go to Homepage", "Set Printer", "Delete Server" })
        forServer.addAction(item);
    QMenu forDevice(&window);
    for (const char* item :
        { "Connect", "Disconnect", "Request to Connect", "Network Scanner", "Set Auto-Connect Printer",
            "Delete Auto-Connect Printer", "Set Auto-Connect Fax", "Delete Auto-Connect Fax",
            "Set import image", "Set import image (TWAIN)", "Delete import image" })
        forDevice.addAction(item);

    const char* const toolBars[][6] = {
        { "Refresh\nList", "Go to\nWeb page", "Configure\nLAN board", "Auto-Connect\nPrinter",
            "Auto-Connect\nFax", "Zelva" },
        { "Connect", "Disconnect", "Request to\nConnect", nullptr, nullptr, nullptr },
        { "Network\nScanner", "Network\nStorage", nullptr, nullptr, nullptr, nullptr },
    };
    for (const auto& buttons : toolBars) {
        QToolBar* toolBar = window.addToolBar("tools");
        toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        for (const char* text : buttons)
            if (text != nullptr)
                toolBar->addAction(text);
    }

    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* tree = new QTreeWidget(central);
    tree->setHeaderHidden(true);
    for (int i = 0; i < servers; ++i)
        tree->addTopLevelItem(new QTreeWidgetItem(
            QStringList { QString("LANBOARD%1 - 10.47.%2.%3").arg(i).arg(1 + i / 250).arg(1 + i % 250) }));
    tree->sortItems(0, Qt::AscendingOrder);
    layout->addWidget(tree);
    window.setCentralWidget(central);
    window.resize(520, 700);

    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] { window.close(); });
        struct sigaction action { };
        action.sa_handler = &onTerminate;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }
    window.show();
    QTimer::singleShot(0, [] {
        std::printf("bare window shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}
