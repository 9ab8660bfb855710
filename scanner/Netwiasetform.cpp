/*
 * Builds and runs the name step of the WIA-style scan. The constructor lays out the fixed 520×320
 * window and wires its buttons. Each show made by the program fills the folder field, and Browse
 * replaces it. Next checks the name, the folder and the longest file name before it hands the
 * result to the scan through the WiaSave globals. The dialog ends with mrOk only from a Next that
 * passes every check, with mrRetry from "< Back" and with mrCancel from Cancel; a failing check
 * shows a message and leaves the dialog open.
 */
#include "scanner/Netwiasetform.h"

#include "console/Appglobals.h"
#include "console/Filedialog.h"
#include "console/Formparts.h"
#include "console/Reconst.h"
#include "platform/MessageBox.h"
#include "scanner/Netwiascan.h"
#include "scanner/Scanfiles.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>

namespace veltrane::scanner {

namespace {

    // The longest name a group's files may take, in characters.
    constexpr qsizetype kMaxFullName = 250;

    // Gives the folder field its trailing '/': "C:/Pics" and "C:/Pics/" both become "C:/Pics/", so
    // JoinPath and the page names below always start from a folder written the same way.
    QString WithSeparator(const QString& folder) { return folder.endsWith('/') ? folder : folder + '/'; }

} // namespace

// Coordinates are fixed: the title at (10,10), the note indented at (30,34), the rule at y 58 and
// 4 high, so a step's own widgets must start below 62 (this window starts at 72).
void MakeWizardHeading(QWidget* owner, const QString& title, const QString& note, int width)
{
    QLabel* heading = console::MakeLabel(owner, "HeadingLabel", title, 10, 10, width - 20);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    console::MakeLabel(owner, "NoteLabel", note, 30, 34, width - 40);
    auto* line = new QFrame(owner);
    line->setFrameShape(QFrame::HLine);
    line->setGeometry(0, 58, width, 4);
}

TNetWIASetFm::TNetWIASetFm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("NetWIASetFm");
    setWindowTitle("Network Scanner");
    setModal(true);
    setFixedSize(520, 320);
    MakeWizardHeading(this, "           Picture Name and Destination ",
        "Select a name and destination for your pictures.", 520);

    console::MakeLabel(this, "NameLabel", "1. Type a name for this group of pictures :", 16, 72, 460);
    FileNameEdit = console::MakeEdit(this, "FileNameEdit", 64, 32, 94, 330);
    FileNameEdit->setText("Picture");
    console::MakeLabel(this, "FormatLabel", "2. Select a file format :", 16, 128, 460);
    FileFmtComboBox
        = console::MakeCombo(this, "FileFmtComboBox", { "JPG (JPEG Image)", "BMP (Bitmap Image)" }, 32, 150, 330);
    // The hidden combo sits at the same place and holds the bare extension at the same index as
    // each visible format. FileFmtComboBoxChange copies the visible index into it and NextBtnClick
    // reads the extension from it, so both lists must keep the same order.
    FileFmtComboBox1 = console::MakeCombo(this, "FileFmtComboBox1", { "JPG", "BMP" }, 32, 150, 330);
    FileFmtComboBox1->hide();
    console::MakeLabel(this, "PathLabel", "3. Choose a place to save this group of pictures :", 16, 184, 460);
    FilePathEdit = console::MakeEdit(this, "FilePathEdit", 32767, 32, 206, 330);
    // Read-only: the folder comes only from the default or from the Browse dialog.
    FilePathEdit->setReadOnly(true);
    BrowseBtn = console::MakeButton(this, "BrowseBtn", "Browse ...", 372, 204, 95);

    auto* bottom = new QFrame(this);
    bottom->setFrameShape(QFrame::HLine);
    bottom->setGeometry(0, 262, 520, 4);
    BackBtn = console::MakeButton(this, "BackBtn", "< Back", 196, 278, 95);
    NextBtn = console::MakeButton(this, "NextBtn", "Next >", 296, 278, 95);
    // Next is the default button, so Enter runs the same checks as a click.
    NextBtn->setDefault(true);
    CancelBtn = console::MakeButton(this, "CancelBtn", "Cancel", 410, 278, 95);

    connect(FileFmtComboBox, &QComboBox::currentIndexChanged, this, &TNetWIASetFm::FileFmtComboBoxChange);
    connect(BrowseBtn, &QPushButton::clicked, this, &TNetWIASetFm::BrowseBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &TNetWIASetFm::NextBtnClick);
    // Back and Cancel close at once without any checks; Next closes only through NextBtnClick's
    // done(mrOk).
    connect(BackBtn, &QPushButton::clicked, this, [this] { done(mrRetry); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        CancelBtnClick();
        done(mrCancel);
    });
}

void TNetWIASetFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show made by the program, such as exec, refills the field. A spontaneous show from
    // the window system, such as a restore from minimized, leaves the field as the user had it.
    if (!event->spontaneous())
        FormShow();
}

void TNetWIASetFm::FormShow()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The Pictures folder becomes the default only when it exists; otherwise DefaultFolder keeps
    // its earlier value, which is empty on the first show.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        DefaultFolder = WithSeparator(pictures).toStdString();
    // The field is filled only while it is empty, so a folder chosen in an earlier pass survives
    // going back and showing the dialog again. The cursor at the end shows a long path's last
    // folder.
    if (FilePathEdit->text().isEmpty()) {
        FilePathEdit->setText(QString::fromStdString(DefaultFolder));
        FilePathEdit->setCursorPosition(FilePathEdit->text().size());
    }
}

void TNetWIASetFm::FileFmtComboBoxChange()
{
    FileFmtComboBox1->setCurrentIndex(FileFmtComboBox->currentIndex());
}

void TNetWIASetFm::BrowseBtnClick()
{
    // The browse starts in the field's folder, or in DefaultFolder while the field is empty, and
    // the same start is kept in WiaBrowseStart.
    const std::string start = FilePathEdit->text().isEmpty() ? DefaultFolder : FilePathEdit->text().toStdString();
    WiaBrowseStart = start;
    const auto chosen = console::GetExistingFolder(
        this, { "Select a destination folder", QString::fromStdString(start), QString() });
    // A cancelled browse leaves the field unchanged.
    if (!chosen)
        return;
    FilePathEdit->setText(WithSeparator(*chosen));
    FilePathEdit->setCursorPosition(FilePathEdit->text().size());
}

void TNetWIASetFm::NextBtnClick()
{
    const std::string name = FileNameEdit->text().toStdString();
    const std::string folder = FilePathEdit->text().toStdString();
    const std::string title = console::ApplicationTitle();
    if (name.empty()) {
        platform::ShowMessageBox(title, console::LoadResourceString(console::SNo_PFile_Name));
        return;
    }
    if (folder.empty()) {
        platform::ShowMessageBox(title, console::LoadResourceString(console::SNo_PFile_Path));
        return;
    }
    const std::string saveError = console::LoadResourceString(console::SFile_Save_Err) + "\n\n";
    // A name is a file's name in the chosen folder, never a way into another folder.
    if (!IsPlainName(name)) {
        platform::ShowMessageBox(title, saveError + name);
        return;
    }
    // The hidden combo's text lowercased gives "jpg" or "bmp".
    const std::string ext = FileFmtComboBox1->currentText().toLower().toStdString();
    bool replace = false;
    std::string number;
    // FreeGroupNumber gives 0 when the bare name is free, so "Picture" stays as it is, and n for
    // the first free numbered name, so 1 gives "Picture 001". Nothing means every numbered name is
    // taken. Then only a Yes lets the group write over the existing files under the bare name.
    if (const auto free = FreeGroupNumber(folder, name, ext, WiaGroupNumber)) {
        number = *free == 0 ? std::string() : WiaGroupNumber(*free);
    } else {
        const auto answer = platform::ShowMessageBox(windowTitle().toStdString(),
            console::LoadResourceString(console::SFile_Open_Exist), platform::MessageButtons::YesNo,
            platform::MessageIcon::Question);
        if (answer != platform::MessageAnswer::Yes)
            return;
        replace = true;
    }
    // The limit holds for every file of the group: the last page's name is the longest.
    const std::string full = JoinPath(folder, name + number) + "." + ext;
    // Example: folder "C:/Pics/", name "Picture", number " 001" and JPG give the longest name
    // "C:/Pics/Picture 001_999.jpg". The length is counted in QString units, and the message shows
    // the first page's name, not the longest.
    const std::string longest = JoinPath(folder, name + number + WiaPageSuffix(999)) + "." + ext;
    if (QString::fromStdString(longest).size() > kMaxFullName) {
        platform::ShowMessageBox(title, saveError + full);
        return;
    }
    // These globals are all that the step hands on to the scan. They are set only after every
    // check has passed, so a refused Next leaves the previous pass's values in place.
    WiaSaveFolder = folder;
    WiaSaveName = name + number;
    WiaSaveExt = "." + ext;
    WiaReplaceGroup = replace;
    done(mrOk);
}

} // namespace veltrane::scanner
