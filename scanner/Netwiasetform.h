#pragma once
// TNetWIASetFm: the name step of the WIA-style scan, "Picture Name and Destination". The
// user names the group of pictures, picks JPG or BMP and a folder; Next checks them and
// finds a free name (the name, or the name with " 001" to " 1000"), "< Back" goes back to
// the device's settings dialog, Cancel ends the scan.

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane::scanner {

// The heading of a step window: its title in bold, its note below, a line under both.
void MakeWizardHeading(QWidget* owner, const QString& title, const QString& note, int width);

class TNetWIASetFm : public QDialog {
    Q_OBJECT

public:
    explicit TNetWIASetFm(QWidget* owner = nullptr);

    QLineEdit* FileNameEdit = nullptr;
    QComboBox* FileFmtComboBox = nullptr;
    QComboBox* FileFmtComboBox1 = nullptr; // hidden: the extension
    QLineEdit* FilePathEdit = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QPushButton* BackBtn = nullptr;
    QPushButton* NextBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    std::string DefaultFolder;

    void FormShow();
    void FileFmtComboBoxChange();
    void BrowseBtnClick();
    void NextBtnClick();
    void CancelBtnClick() { }

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace veltrane::scanner
