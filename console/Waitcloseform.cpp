/*
 * Builds the closing notice: a dialog with only a title bar, the wait cursor and a centred
 * plain-text label. Its captions come from the UI text table according to UiLanguage, and its
 * width grows to fit the label's text.
 */
#include "console/Waitcloseform.h"

#include "console/Appglobals.h"
#include "console/Statusform.h"
#include "console/Uitexts.h"

#include <QLabel>

#include <algorithm>

namespace veltrane::console {

TWaitCloseFm* WaitCloseFm = nullptr;

namespace {
    constexpr int kClientWidth = 286;
    constexpr int kClientHeight = 45;
    constexpr int kJapaneseWidth = 340;
    constexpr int kJapaneseLabelWidth = 320;
    constexpr int kLabelMargin = 10;
} // namespace

TWaitCloseFm::TWaitCloseFm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("WaitCloseFm");
    setCursor(Qt::WaitCursor);
    Label = new QLabel(this);
    Label->setObjectName("Label1");
    Label->setTextFormat(Qt::PlainText);
    Label->setAlignment(Qt::AlignCenter);
    int width = kClientWidth;
    int labelWidth = kClientWidth - 2 * kLabelMargin;
    if (UiLanguage == "Japanese") {
        width = kJapaneseWidth;
        labelWidth = kJapaneseLabelWidth;
        setWindowTitle(ToQString(UiTexts[191]));
        Label->setText(ToQString(UiTexts[192]));
    } else {
        // With a language other than Japanese or English the title stays empty; the English line
        // is fixed text, not a table entry.
        if (UiLanguage == "English")
            setWindowTitle(ToQString(UiTexts[471]));
        Label->setText("Please wait until the program terminates correctly !");
    }
    // The line is shown in full: a wider text widens the label and the window.
    const int needed = Label->fontMetrics().horizontalAdvance(Label->text()) + 8;
    if (needed > labelWidth) {
        width += needed - labelWidth;
        labelWidth = needed;
    }
    setFixedSize(width, kClientHeight);
    Label->setGeometry((width - labelWidth) / 2, 0, labelWidth, kClientHeight);
}

void TWaitCloseFm::showEvent(QShowEvent* event)
{
    CentreOnMainForm(this);
    QDialog::showEvent(event);
}

} // namespace veltrane::console
