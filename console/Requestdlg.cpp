/*
 * Builds the two device-request dialogs from numbered UI texts, with blue labels for the remote
 * user, server and device, and fixed-size, always-on-top frames. TRequestDlg is the asker's wait
 * window: its Cancel and Close buttons both run the caller's onCancel and then reject the dialog.
 * TRequestRecvDlg is the holder's window: Accept unlocks and releases the device named by
 * BusHandle and DeviceNo, and Reject sends a reject answer to RequesterIp. The caller must fill
 * those fields before the buttons are used.
 */
#include "console/Requestdlg.h"

#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Uitexts.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane::console {

// Nothing in this file assigns these; they stay null until the form set stores the dialogs.
QWidget* RequestDlg = nullptr;
QWidget* RequestRecvDlg = nullptr;

namespace {

    // English text number k has its Japanese twin at k - 287 (but the buttons').
    constexpr int kCancelJa = 200;
    constexpr int kCloseJa = 201;
    // For example, text(421) passes Japanese number 134 and English number 421 to UiText, which
    // chooses between them.
    QString text(int english)
    {
        return QString::fromUtf8(UiText(english - 287, english));
    }

    // Each label gets an object name so it can be looked up by name. A colour is put into a style
    // sheet, and a null colour keeps the palette's colour.
    QLabel* label(QWidget* owner, const char* name, const QString& caption, const char* colour = nullptr)
    {
        auto* item = new QLabel(caption, owner);
        item->setObjectName(name);
        // Values come from the network: shown as plain text.
        item->setTextFormat(Qt::PlainText);
        if (colour != nullptr)
            item->setStyleSheet(QString("color: %1;").arg(colour));
        return item;
    }

    // The rows "Remote User :", "Server :", "Device :" with their blue value labels.
    void rows(QWidget* owner, QGridLayout* grid, QLabel*& remote, QLabel*& server, QLabel*& device)
    {
        // Each row writes its new label back through the value pointer, so remote, server and
        // device end up pointing at column 1 of rows 0 to 2.
        const struct {
            int caption;
            const char* name;
            QLabel** value;
        } table[] = { { 424, "Label_RemotePC", &remote }, { 425, "Label_Server", &server },
            { 426, "Label_Device", &device } };
        int row = 0;
        for (const auto& line : table) {
            grid->addWidget(new QLabel(text(line.caption), owner), row, 0);
            *line.value = label(owner, line.name, QString(), "blue");
            grid->addWidget(*line.value, row++, 1);
        }
    }

    // Both dialogs are 336 wide; only the height differs.
    void frame(QDialog* dialog, const char* name, int caption, int height)
    {
        dialog->setObjectName(name);
        dialog->setWindowTitle(text(caption));
        dialog->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
        dialog->setFixedSize(336, height);
    }

} // namespace

TRequestDlg::TRequestDlg(std::function<void()> onCancel, QWidget* owner)
    : QDialog(owner)
    , onCancel_(std::move(onCancel))
{
    frame(this, "RequestDlg", 420, 220);
    auto* layout = new QVBoxLayout(this);
    Label_Title = label(this, "Label_Title", text(421), "blue");
    Label_TitleOK = label(this, "Label_TitleOK", text(422), "green");
    Label_TitleReject = label(this, "Label_TitleReject", text(423), "red");
    for (QLabel* title : { Label_Title, Label_TitleOK, Label_TitleReject })
        layout->addWidget(title);
    // Only the plain title shows at first; the OK and reject titles wait hidden in the same
    // layout.
    Label_TitleOK->hide();
    Label_TitleReject->hide();
    auto* grid = new QGridLayout;
    rows(this, grid, Label_RemotePC, Label_Server, Label_Device);
    layout->addLayout(grid);
    ReqAnimate = label(this, "ReqAnimate", QString());
    // This uses the same text number, 420, as the dialog's caption.
    Label_Wait = label(this, "Label_Wait", text(420));
    Label_Replied = label(this, "Label_Replied", text(427));
    for (QLabel* item : { ReqAnimate, Label_Wait, Label_Replied }) {
        layout->addWidget(item);
        item->hide();
    }
    // The buttons' Japanese texts stand apart from the others: "キャンセル" and "閉じる".
    CancelBtn = new QPushButton(QString::fromUtf8(UiText(kCancelJa, 480)), this);
    CancelBtn->setObjectName("CancelBtn");
    CloseBtn = new QPushButton(QString::fromUtf8(UiText(kCloseJa, 481)), this);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->hide();
    layout->addWidget(CancelBtn, 0, Qt::AlignHCenter);
    layout->addWidget(CloseBtn, 0, Qt::AlignHCenter);
    // Both buttons run one handler, so Close also calls onCancel before rejecting.
    for (QPushButton* button : { CancelBtn, CloseBtn })
        connect(button, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

void TRequestDlg::CancelBtnClick()
{
    // An empty onCancel, which is the default, is skipped, and the dialog is still rejected.
    if (onCancel_)
        onCancel_();
    done(QDialog::Rejected);
}

TRequestRecvDlg::TRequestRecvDlg(QWidget* owner)
    : QDialog(owner)
{
    frame(this, "RequestRecvDlg", 428, 178);
    auto* layout = new QVBoxLayout(this);
    Label_Title = label(this, "Label_Title", text(429), "green");
    layout->addWidget(Label_Title);
    auto* grid = new QGridLayout;
    rows(this, grid, Label_RemotePC, Label_Server, Label_Device);
    layout->addLayout(grid);
    Label_Question = label(this, "Label_Question", text(430), "red");
    // Wider than the dialog in one line.
    Label_Question->setWordWrap(true);
    layout->addWidget(Label_Question);
    auto* buttons = new QHBoxLayout;
    AcceptBtn = new QPushButton(text(431), this);
    AcceptBtn->setObjectName("AcceptBtn");
    RejectBtn = new QPushButton(text(432), this);
    RejectBtn->setObjectName("RejectBtn");
    buttons->addWidget(AcceptBtn);
    buttons->addWidget(RejectBtn);
    layout->addLayout(buttons);
    connect(AcceptBtn, &QPushButton::clicked, this, [this] { AcceptBtnClick(); });
    connect(RejectBtn, &QPushButton::clicked, this, [this] { RejectBtnClick(); });
}

void TRequestRecvDlg::AcceptBtnClick()
{
    // The manual lock is dropped before the release. A failed release is reported under the
    // program name, yet the dialog still closes as accepted.
    link::UnlockDevice(BusHandle, DeviceNo, link::LOCK_KIND_MANUAL, 0);
    if (!link::ReleaseDevice(BusHandle, DeviceNo))
        platform::ShowMessageBox(ProgramName, LoadResourceString(SFail_Disconnect));
    done(QDialog::Accepted);
}

void TRequestRecvDlg::RejectBtnClick()
{
    // RequestDevice's result is not checked, so the dialog closes as rejected whether or not the
    // answer was sent.
    link::RequestDevice(BusHandle, DeviceNo, link::REQUEST_ANSWER_REJECT, RequesterIp);
    done(QDialog::Rejected);
}

} // namespace veltrane::console
