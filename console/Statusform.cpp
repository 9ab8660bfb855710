/*
 * Builds the fixed-size progress window and centres small windows on the main window. The
 * constructor gives the dialog a fixed 296 x 26 size and a textless bar from 0 to 100. showEvent
 * re-centres it each time it is shown through CentreOnMainForm, which prefers the visible
 * top-level window named "MainFm" and otherwise falls back to the primary screen's work area.
 */
#include "console/Statusform.h"


#include <QApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

namespace veltrane::console {

// Stays null until the form is made elsewhere.
TStatusForm* StatusForm = nullptr;

namespace {
    constexpr int kClientWidth = 296;
    constexpr int kClientHeight = 26;
} // namespace

TStatusForm::TStatusForm(QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint)
{
    setObjectName("StatusForm");
    setFixedSize(kClientWidth, kClientHeight);
    setCursor(Qt::WaitCursor);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    // The bar is inset 4 pixels on every side, giving 288 x 18.
    ProgressBar->setGeometry(4, 4, kClientWidth - 8, kClientHeight - 8);
}

void TStatusForm::showEvent(QShowEvent* event)
{
    CentreOnMainForm(this);
    QDialog::showEvent(event);
}

void CentreOnMainForm(QWidget* window)
{
    // The main window is found by its name: this unit stays below the main window's.
    const QWidget* mainWindow = nullptr;
    // When several visible windows carry the name, the last one listed wins.
    for (const QWidget* candidate : QApplication::topLevelWidgets())
        if (candidate->objectName() == QLatin1String("MainFm") && candidate->isVisible())
            mainWindow = candidate;
    QRect area;
    if (mainWindow != nullptr) {
        area = mainWindow->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // With no main window and no screen the area stays empty, and the window stays where it is.
    if (area.isEmpty())
        return;
    const QSize size = window->frameGeometry().size();
    // Example: an area 1000 wide at x 0 and a window 300 wide put the window at x 350.
    window->move(
        area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

} // namespace veltrane::console
