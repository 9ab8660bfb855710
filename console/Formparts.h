#pragma once
// Small builders shared by the forms of the upper subsystems (the configuration window's
// pages, the printer dialogs): labelled controls placed at fixed positions, the language
// choice of a caption, and the modal run of a dialog.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

#include <vector>

namespace veltrane::console {

// The Japanese text when the interface language is Japanese, else the English one.
QString Tx(const char* japanese, const char* english);

QLabel* MakeLabel(QWidget* owner, const char* name, const QString& text, int x, int y, int w = 120);
QLineEdit* MakeEdit(QWidget* owner, const char* name, int maxLength, int x, int y, int w = 150);
// An edit that shows "*" for every character.
QLineEdit* MakeSecretEdit(QWidget* owner, const char* name, int maxLength, int x, int y, int w = 150);
QCheckBox* MakeCheck(QWidget* owner, const char* name, const QString& text, int x, int y, int w = 300);
QRadioButton* MakeRadio(QWidget* owner, const char* name, const QString& text, int x, int y, int w = 150);
QComboBox* MakeCombo(QWidget* owner, const char* name, const QStringList& items, int x, int y, int w = 200);
QGroupBox* MakeGroup(QWidget* owner, const char* name, const QString& title, int x, int y, int w, int h);
QWidget* MakePanel(QWidget* owner, const char* name, int x, int y, int w, int h);
QPushButton* MakeButton(QWidget* owner, const char* name, const QString& text, int x, int y, int w = 90);

// A label in red, for notes that warn.
QLabel* MakeRedLabel(QWidget* owner, const char* name, const QString& text, int x, int y, int w);
// A red note, hidden at first, that a page's settings could not be read.
QLabel* MakeLoadNote(QWidget* owner, const char* name, int x, int y);

// Makes `label` the caption of `button`, a radio button or check box without a caption
// of its own: the label is its buddy (its mnemonic and accessible caption) and a click on
// the label acts as a click on the button, as a click on a button's own caption does.
void MakeCaptionOf(QLabel* label, QAbstractButton* button);

// Unchecks every button of an exclusive radio group (Qt refuses to uncheck the checked
// one of an auto-exclusive group by itself).
void UncheckRadio(QRadioButton* button);

// Shows a dialog modally until it has closed. A dialog that loads while it is being shown
// runs events in its waits: a Close taken then ends the dialog before QDialog::exec would
// start its loop, which would then wait for a hidden dialog forever.
void RunModal(QDialog& dialog);

// Sets a text without running the edit's change handlers.
void SetTextQuietly(QLineEdit* edit, const QString& text);

// The controls below `area` that Tab stops at, in the order they read: rows from the top,
// left to right within a row (controls whose middle lies beside each other share a row).
// A control's own parts (the boxes of an address entry) follow it in their order. Hidden
// and disabled controls are listed too: Tab passes over them while they are.
std::vector<QWidget*> ReadingOrder(QWidget* area);
// Makes Tab go through `order` one after the other.
void ChainTabOrder(const std::vector<QWidget*>& order);

// The hourglass on a control for the life of the object, as buttons that start a long
// operation show it.
class WaitCursor {
public:
    explicit WaitCursor(QWidget* control)
        : control_(control)
    {
        control_->setCursor(Qt::WaitCursor);
    }
    ~WaitCursor() { control_->unsetCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    QWidget* control_;
};

} // namespace veltrane::console
