/*
 * Builds a fixed-size wait window with a bold headline, a note, a progress bar from 0 to 100 and a
 * hidden number label. The 200 ms timer is connected here but not started. While it runs, each
 * tick handles pending messages, steps the bar by one, shows its value in the label and wraps it
 * back to 0 at 100.
 */
#include "scanner/Savefilefm.h"

#include "platform/MessagePump.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>


namespace veltrane::scanner {

TSaveFileFm::TSaveFileFm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint
              | Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint)
{
    setObjectName("SaveFileFm");
    setWindowTitle("Save to File...");
    // The wait cursor shows over the window for as long as it is up.
    setCursor(Qt::WaitCursor);
    auto* layout = new QVBoxLayout(this);
    auto* headline = new QLabel("!!!  Saving Picture  !!!", this);
    headline->setObjectName("StaticText1");
    headline->setAlignment(Qt::AlignCenter);
    headline->setStyleSheet("color: navy; font-weight: bold;");
    // Plain text, so the exclamation marks and spaces show as written.
    headline->setTextFormat(Qt::PlainText);
    auto* note = new QLabel("Please wait a moment !", this);
    note->setObjectName("StaticText2");
    note->setAlignment(Qt::AlignCenter);
    note->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->hide();
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);
    // Timer1Timer runs on each tick only once something starts the timer.
    connect(Timer1, &QTimer::timeout, this, &TSaveFileFm::Timer1Timer);
    layout->addWidget(headline);
    layout->addWidget(note);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label1);
    setFixedSize(320, 130);
}

void TSaveFileFm::FormShow() { }

void TSaveFileFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs after Qt's own show handling, each time the window is shown.
    FormShow();
}

void TSaveFileFm::Timer1Timer()
{
    platform::ProcessMessages();
    ProgressBar1->setValue(ProgressBar1->value() + 1);
    Label1->setText(QString::number(ProgressBar1->value()));
    // At 100, the bar wraps back to 0, so it keeps cycling for as long as the timer runs.
    if (ProgressBar1->value() >= ProgressBar1->maximum())
        ProgressBar1->setValue(ProgressBar1->minimum());
}

} // namespace veltrane::scanner
