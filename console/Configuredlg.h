#pragma once
// TConfigureDlg: the program options, opened modally by Tools / "Configuration...". The
// form holds three groups (start with the desktop session, user-interface language,
// display of the server information); this edition hides the first two when the form is
// made, so the dialog offers the one check box "Show LAN board information", which
// switches the main window's information panel.
//
// OK and Apply save the choice at once ("Language" and "Hide Information" under
// HKEY_CURRENT_USER); Apply also shows or hides the panel at once, OK leaves that to the
// main window's ConfigureClick. Cancel, Esc and the close box save nothing.
//
// While the dialog opens, five repaint passes 100 ms apart paint the Display group's frame
// and caption over with the dialog's background, so only its check box stays. They run
// from a timer on the GUI thread: no other thread touches the dialog.

#include <QDialog>
#include <QGroupBox>
#include <QString>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace veltrane::console {

// A group box whose frame and caption a repaint pass can paint over with the background.
class TPaintedGroupBox : public QGroupBox {
    Q_OBJECT

public:
    TPaintedGroupBox(const QString& caption, QWidget* parent);
    void SetPaintedOver(bool paintedOver);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool paintedOver_ = false;
};

class TConfigureDlg : public QDialog {
    Q_OBJECT

public:
    // The form's creation handler runs first, then the language captions.
    explicit TConfigureDlg(QWidget* owner);

    // How many repaint passes a showing runs, and how far apart.
    static constexpr int kRepaintPasses = 5;
    static constexpr int kRepaintIntervalMs = 100;

    // --- Components ---
    QGroupBox* GroupBox_Basic = nullptr;
    QCheckBox* CheckBox_AutoRun = nullptr;
    QGroupBox* GroupBox_Lan = nullptr;
    QListWidget* LanListBox = nullptr; // the language names as shown
    QListWidget* LanListBox1 = nullptr; // invisible: the stored value of each, item by item
    QLabel* Label_LanNote = nullptr;
    TPaintedGroupBox* GroupBox_Display = nullptr;
    QCheckBox* CheckBox_SInfo = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* ApplyButton = nullptr;
    // The repaint passes' timer; active while passes are left.
    QTimer* RepaintTimer = nullptr;

    // "Language" as it was stored when the dialog was shown.
    QString CurrentLanguage;

    // --- Handlers ---
    void FormCreate();
    void FormShow();
    void FormClose();
    void OKButtonClick();
    void CancelButtonClick();
    void ApplyButtonClick();
    void CheckBox_AutoRunClick();
    void LanListBoxClick();
    void StartRepaintThread();

    // Repaint passes run since the dialog was last shown.
    int RepaintPassesDone() const { return repaintPasses_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void repaintPass();
    // Buttons keep their distance to the bottom edge as the form's height changes.
    void placeButtons();
    // The stored value of the selected language, or empty when none is selected.
    QString selectedLanguageValue() const;
    // Writes "Language" when the list can stand for the stored value: the user chose an
    // entry, or the stored value is one of the list's. A stored language the list does not
    // offer (the list is hidden in this edition) is kept, not replaced by its first entry.
    void saveLanguage();
    // Sets the main window's flag from the check box and stores it.
    void saveHideInformation();

    int repaintPasses_ = 0;
    bool languageChosen_ = false;
};

// The form, once made (Forms.h).
extern TConfigureDlg* ConfigureDlg;

} // namespace veltrane::console
