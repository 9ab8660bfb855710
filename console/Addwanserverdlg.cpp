/*
 * Runs the dialog that takes one IPv4 address typed into an IP panel. The panel's clicked signal
 * drives ServerIPPanelClick. While the user types, that handler keeps Add enabled only when octets
 * 1 to 3 hold text; when the panel saw Enter, it tries to add at once. AddBtnClick requires all
 * four octets, stores the trimmed address in ServerIp and accepts. Every other way out goes
 * through reject, which clears ServerIp first.
 */
#include "console/Addwanserverdlg.h"

#include "console/Appglobals.h"
#include "console/Ippanel.h"
#include "console/Reconst.h"
#include "platform/MessageBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace veltrane::console {

// Null until the form is made; nothing in this file sets it.
QWidget* AddWANServerDlg = nullptr;

namespace {

    // Octets 1 to `octets` hold text, and the address is none of the empty ones.
    bool AddressGiven(const TIPPanel& panel, int octets)
    {
        // A blank address counts as none, and so does one of all zeros.
        const QString address = panel.GetIPStr().trimmed();
        if (address.isEmpty() || address == "0.0.0.0")
            return false;
        // With octets 1 to 3 filled and octet 4 empty, this returns true for 3 and false for 4.
        // Add therefore lights up while typing but still refuses the address.
        for (int i = 1; i <= octets; ++i)
            if (panel.GetMemoText(i).isEmpty())
                return false;
        return true;
    }

} // namespace

TAddWANServerDlg::TAddWANServerDlg(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("AddWANServerDlg");
    setWindowTitle("Manually Add Servers");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(321, 128);

    NoteLabel = new QLabel(
        "Note : Please input the IP address of the server with different subnet from your PC. This enables "
        "Veltrane to access servers with different subnets from your PC.",
        this);
    NoteLabel->setObjectName("NoteLabel");
    NoteLabel->setTextFormat(Qt::PlainText);
    NoteLabel->setWordWrap(true);
    NoteLabel->setGeometry(16, 4, 289, 54);
    QPalette red = NoteLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    NoteLabel->setPalette(red);

    ServerIPLabel = new QLabel("IP address of the server : ", this);
    ServerIPLabel->setObjectName("ServerIPLabel");
    ServerIPLabel->setGeometry(16, 66, 150, 20);

    ServerIPPanel = new TIPPanel(this);
    ServerIPPanel->setObjectName("ServerIPPanel");
    ServerIPPanel->setGeometry(168, 62, 137, 25);
    connect(ServerIPPanel, &TIPPanel::clicked, this, [this] { ServerIPPanelClick(); });

    AddBtn = new QPushButton("Add", this);
    AddBtn->setObjectName("AddBtn");
    AddBtn->setGeometry(136, 96, 80, 25);
    // Neither button is auto-default, so Enter does not press either of them.
    AddBtn->setAutoDefault(false);
    connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(224, 96, 80, 25);
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
    // Runs after every control exists, since it measures the note, the caption and the panel.
    fitTexts();
}

void TAddWANServerDlg::fitTexts()
{
    // The design's places, as far as the texts fit them in the font they are shown in: the
    // note as tall as its lines, the address after its caption, the buttons below, and
    // the dialog as large as that needs.
    constexpr int kMargin = 16;
    constexpr int kGap = 8;
    // The note keeps its designed 289-pixel width and grows only in height, never below 54.
    const int noteHeight = std::max(54, NoteLabel->heightForWidth(NoteLabel->width()));
    NoteLabel->setGeometry(kMargin, kGap, NoteLabel->width(), noteHeight);
    const int rowTop = NoteLabel->geometry().bottom() + 1 + kGap;
    const int captionWidth = ServerIPLabel->sizeHint().width();
    ServerIPLabel->setGeometry(kMargin, rowTop + 4, captionWidth, 20);
    // For a 160-pixel caption the panel moves to 184 and its right edge to 320. The dialog then
    // widens to 337, and both buttons shift right by 16.
    const int panelLeft = std::max(168, kMargin + captionWidth + kGap);
    ServerIPPanel->move(panelLeft, rowTop);
    const int width = std::max(321, ServerIPPanel->geometry().right() + 1 + kMargin);
    const int buttonsTop = ServerIPPanel->geometry().bottom() + 1 + kGap + 1;
    const int shift = width - 321;
    AddBtn->move(136 + shift, buttonsTop);
    CancelBtn->move(224 + shift, buttonsTop);
    // The height never falls below the designed 128, and 7 pixels stay free below the buttons.
    setFixedSize(width, std::max(128, buttonsTop + AddBtn->height() + 7));
}

TAddWANServerDlg::~TAddWANServerDlg() = default;

void TAddWANServerDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only shows the program asks for reset the address, so each opening starts empty.
    if (!event->spontaneous())
        FormShow();
}

void TAddWANServerDlg::reject()
{
    // ServerIp is cleared before closing, for Cancel, Esc and the close box alike.
    CancelBtnClick();
    QDialog::reject();
}

void TAddWANServerDlg::FormShow()
{
    // Sets four empty octets between three dots.
    ServerIPPanel->SetIPStr("...");
    ServerIPPanel->Memo1->setFocus();
    AddBtn->setEnabled(false);
}

void TAddWANServerDlg::ServerIPPanelClick()
{
    // Enter in the panel goes straight to the full four-octet check; any other change only updates
    // Add.
    if (ServerIPPanel->bEnterPressed)
        AddBtnClick();
    else
        AddBtn->setEnabled(AddressGiven(*ServerIPPanel, 3));
}

void TAddWANServerDlg::AddBtnClick()
{
    if (!AddressGiven(*ServerIPPanel, 4)) {
        // The dialog stays open so that the address can be completed.
        platform::ShowMessageBox(ApplicationTitle(), LoadResourceString(SNo_IpAddress));
        return;
    }
    ServerIp = ServerIPPanel->GetIPStr().trimmed();
    accept();
}

void TAddWANServerDlg::CancelBtnClick()
{
    ServerIp.clear();
}

} // namespace veltrane::console
