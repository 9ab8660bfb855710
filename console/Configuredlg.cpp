/*
 * Builds the Configuration dialog and moves the user's language and show-information choices into
 * the per-user settings and the main window. The constructor lays out three groups at their design
 * positions. FormCreate then hides the Basic and Language groups, lifts the Display group and
 * shrinks the dialog before its size is frozen. Each show asked for by the program runs FormShow,
 * which loads the stored language, mirrors the main window's information state in the check box,
 * disables Apply and starts a repaint timer; hiding stops that timer. OK and Apply both save, but
 * only Apply tells the main window, and only when the state changes.
 */
#include "console/Configuredlg.h"

#include "console/Appglobals.h"
#include "console/Mainwindowlink.h"
#include "console/Statusform.h"
#include "console/Reconst.h"
#include "console/Uitexts.h"
#include "link/Reg_function.h"

#include <QCheckBox>
#include <QFont>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>

#include <array>
#include <string>

namespace veltrane::console {

// Null until the form is made; nothing in this file sets it.
TConfigureDlg* ConfigureDlg = nullptr;

namespace {

    // The form as designed, before its creation handler hides two groups.
    constexpr int kClientWidth = 320;
    constexpr int kDesignHeight = 287;
    constexpr int kGroupLeft = 8;
    constexpr int kGroupWidth = 304;
    constexpr int kButtonWidth = 75;
    constexpr int kButtonHeight = 25;
    // The buttons' top edge lies this far above the form's bottom edge.
    constexpr int kButtonsFromBottom = 35;

    // The languages that "Language" may name, in the order FormShow looks for them.
    constexpr std::array<const char*, 8> kStoredLanguages = { "Japanese", "Chinese Traditional",
        "Chinese Simplified", "German", "French", "Dutch", "Italian", "Spanish" };

    QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* caption, int top)
    {
        auto* box = new QCheckBox(caption, parent);
        box->setObjectName(name);
        // Inset 12 pixels on each side of the group.
        box->setGeometry(12, top, kGroupWidth - 24, 20);
        return box;
    }

    QPushButton* makeButton(QWidget* parent, const char* name, const char* caption)
    {
        auto* button = new QPushButton(caption, parent);
        button->setObjectName(name);
        button->resize(kButtonWidth, kButtonHeight);
        return button;
    }

} // namespace

// --- TPaintedGroupBox ---

TPaintedGroupBox::TPaintedGroupBox(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent)
{
}

void TPaintedGroupBox::SetPaintedOver(bool paintedOver)
{
    paintedOver_ = paintedOver;
    // repaint() paints at once instead of queueing, so the change is on screen before the caller
    // goes on.
    repaint();
}

void TPaintedGroupBox::paintEvent(QPaintEvent* event)
{
    // Outside painted-over mode, the group paints as a standard group box.
    if (!paintedOver_) {
        QGroupBox::paintEvent(event);
        return;
    }
    // The dialog's background over the whole group, its edges included: frame and caption
    // vanish, the check box (a widget of its own) stays.
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Window);
    painter.fillRect(rect(), face);
    painter.setPen(face);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// --- TConfigureDlg ---

TConfigureDlg::TConfigureDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("ConfigureDlg");
    setModal(true);
    setWindowTitle("Configuration");
    resize(kClientWidth, kDesignHeight);

    GroupBox_Basic = new QGroupBox(" Basic ", this);
    GroupBox_Basic->setObjectName("GroupBox_Basic");
    GroupBox_Basic->setGeometry(kGroupLeft, 8, kGroupWidth, 49);
    CheckBox_AutoRun = makeCheckBox(GroupBox_Basic, "CheckBox_AutoRun", "automatically execute when logging on windows", 20);

    GroupBox_Lan = new QGroupBox(" Language ", this);
    GroupBox_Lan->setObjectName("GroupBox_Lan");
    GroupBox_Lan->setGeometry(kGroupLeft, 64, kGroupWidth, 120);
    LanListBox = new QListWidget(GroupBox_Lan);
    LanListBox->setObjectName("LanListBox");
    LanListBox->setGeometry(12, 20, 180, 64);
    LanListBox1 = new QListWidget(GroupBox_Lan);
    LanListBox1->setObjectName("LanListBox1");
    LanListBox1->setGeometry(200, 20, 90, 64);
    LanListBox1->hide();
    Label_LanNote = new QLabel("Note : Language setting will take effect on next execution", GroupBox_Lan);
    Label_LanNote->setObjectName("Label_LanNote");
    Label_LanNote->setGeometry(12, 92, kGroupWidth - 24, 17);
    Label_LanNote->setStyleSheet("color: red");

    GroupBox_Display = new TPaintedGroupBox(" Display ", this);
    GroupBox_Display->setObjectName("GroupBox_Display");
    // The check box below the title, which takes more room in the Japanese 10-point font.
    GroupBox_Display->setGeometry(kGroupLeft, 192, kGroupWidth, 54);
    CheckBox_SInfo = makeCheckBox(GroupBox_Display, "CheckBox_SInfo", "show server information", 26);

    // Enter presses OK; Esc and the close box cancel (QDialog's reject).
    OKButton = makeButton(this, "OKButton", "OK");
    OKButton->setDefault(true);
    CancelButton = makeButton(this, "CancelButton", "Cancel");
    ApplyButton = makeButton(this, "ApplyButton", "Apply");
    ApplyButton->setEnabled(false);

    RepaintTimer = new QTimer(this);
    RepaintTimer->setObjectName("RepaintTimer");
    // Drives repaintPass, which stops the timer after kRepaintPasses passes.
    RepaintTimer->setInterval(kRepaintIntervalMs);
    connect(RepaintTimer, &QTimer::timeout, this, [this] { repaintPass(); });

    // A check box's state set from code runs the same handler as the user's click.
    connect(CheckBox_AutoRun, &QCheckBox::toggled, this, [this] { CheckBox_AutoRunClick(); });
    // Both boxes share one handler, which only enables Apply.
    connect(CheckBox_SInfo, &QCheckBox::toggled, this, [this] { CheckBox_AutoRunClick(); });
    // Row changes made under a QSignalBlocker never reach LanListBoxClick, so only the user's own
    // choices set languageChosen_.
    connect(LanListBox, &QListWidget::currentRowChanged, this, [this] { LanListBoxClick(); });
    // Saves before closing. accept then hides the dialog, and hideEvent stops the repaint timer.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        OKButtonClick();
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        CancelButtonClick();
        reject();
    });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });

    // FormCreate shrinks the dialog first. The Japanese font and texts below are set afterwards,
    // and setFixedSize freezes whatever size results.
    FormCreate();

    // Japanese replaces every caption; any other language replaces only the title and the check
    // box text.
    if (UiLanguage == "Japanese") {
        for (QWidget* widget : { static_cast<QWidget*>(GroupBox_Display), static_cast<QWidget*>(CheckBox_SInfo) }) {
            QFont font = widget->font();
            font.setPointSize(10);
            widget->setFont(font);
        }
        setWindowTitle(ToQString(UiTexts[35]));
        GroupBox_Display->setTitle(ToQString(UiTexts[36]));
        CheckBox_SInfo->setText(ToQString(UiTexts[39]));
        OKButton->setText(ToQString(UiTexts[198]));
        CancelButton->setText(ToQString(UiTexts[200]));
        ApplyButton->setText(ToQString(UiTexts[199]));
    } else {
        setWindowTitle(ToQString(UiTexts[322]));
        CheckBox_SInfo->setText(ToQString(UiTexts[327]));
    }
    setFixedSize(size());
}

void TConfigureDlg::FormCreate()
{
    {
        // Filling the lists is no choice of the user's.
        const QSignalBlocker blocker(LanListBox);
        // LanListBox shows each language's display name, and the hidden LanListBox1 holds its
        // stored value at the same row. The two lists must therefore be filled in step.
        LanListBox->clear();
        LanListBox1->clear();
        LanListBox->addItem("English");
        LanListBox1->addItem("English");
        LanListBox->addItem(ToQString(LoadResourceString(LStr_JPN_ORI)));
        LanListBox1->addItem("Japanese");
    }
    int height = this->height();
    GroupBox_Lan->hide();
    // From the designed 287, subtracting 125 for the Language group and 59 for the Basic group
    // leaves 103. The Display group moves up to top 8, and the buttons land at 68.
    height -= GroupBox_Lan->height() + 5;
    GroupBox_Display->move(GroupBox_Display->x(), GroupBox_Basic->y());
    GroupBox_Basic->hide();
    height -= GroupBox_Basic->height() + 10;
    resize(width(), height);
    placeButtons();
}

void TConfigureDlg::placeButtons()
{
    // The buttons sit 35 pixels above the bottom, at fixed x positions 82 apart.
    const int top = height() - kButtonsFromBottom;
    OKButton->move(72, top);
    CancelButton->move(154, top);
    ApplyButton->move(236, top);
}

void TConfigureDlg::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        FormShow();
        CentreOnMainForm(this);
    }
    QDialog::showEvent(event);
}

void TConfigureDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Only hides done by the program, such as accept or reject, stop the timer.
    if (!event->spontaneous())
        FormClose();
}

void TConfigureDlg::FormShow()
{
    std::string language;
    link::ReadString(link::HKEY_CURRENT_USER, kSettingsKey, "Language", language);
    CurrentLanguage = ToQString(language);
    languageChosen_ = false;
    {
        const QSignalBlocker blocker(LanListBox);
        LanListBox->setCurrentRow(0);
        // Only names from kStoredLanguages that also appear in LanListBox1 move the selection.
        // With the lists as filled, a stored "Japanese" selects row 1, while "German" or an empty
        // value leaves row 0.
        for (const char* known : kStoredLanguages) {
            if (CurrentLanguage != QLatin1String(known))
                continue;
            const QList<QListWidgetItem*> found = LanListBox1->findItems(known, Qt::MatchExactly);
            if (found.isEmpty())
                continue;
            LanListBox->setCurrentRow(LanListBox1->row(found.first()));
            break;
        }
    }
    const MainWindowLink* mainWindow = MainWindow();
    CheckBox_SInfo->setChecked(mainWindow != nullptr && !mainWindow->InformationHidden());
    // setChecked may fire toggled and enable Apply, so Apply is disabled after it.
    ApplyButton->setEnabled(false);
    StartRepaintThread();
}

void TConfigureDlg::CheckBox_AutoRunClick()
{
    ApplyButton->setEnabled(true);
}

void TConfigureDlg::LanListBoxClick()
{
    languageChosen_ = true;
    // Apply lights only when the choice differs from the stored value: with "Japanese" stored,
    // choosing English enables it and choosing Japanese again disables it.
    ApplyButton->setEnabled(selectedLanguageValue() != CurrentLanguage);
}

void TConfigureDlg::OKButtonClick()
{
    // Runs on every OK, whether or not Apply was pressed before; saveLanguage may still skip the
    // language.
    saveLanguage();
    saveHideInformation();
}

void TConfigureDlg::CancelButtonClick() { }

void TConfigureDlg::ApplyButtonClick()
{
    saveLanguage();
    MainWindowLink* mainWindow = MainWindow();
    // A checked box while the information is hidden, or an unchecked box while it shows, means the
    // state must change. Only then is it saved and the main window toggled.
    if (mainWindow != nullptr && CheckBox_SInfo->isChecked() == mainWindow->InformationHidden()) {
        saveHideInformation();
        mainWindow->ShowOrHideInformation();
    }
    ApplyButton->setEnabled(false);
}

void TConfigureDlg::FormClose()
{
    RepaintTimer->stop();
}

void TConfigureDlg::StartRepaintThread()
{
    // Each showing restarts the count and the group's normal painting, then runs the first pass at
    // once instead of waiting one interval.
    repaintPasses_ = 0;
    GroupBox_Display->SetPaintedOver(false);
    RepaintTimer->start();
    repaintPass();
}

void TConfigureDlg::repaintPass()
{
    // A timeout that arrives after the last pass only stops the timer.
    if (repaintPasses_ >= kRepaintPasses) {
        RepaintTimer->stop();
        return;
    }
    GroupBox_Display->SetPaintedOver(true);
    ++repaintPasses_;
    // Stops the timer as soon as the last pass is done, so no extra timeout is needed.
    if (repaintPasses_ >= kRepaintPasses)
        RepaintTimer->stop();
}

QString TConfigureDlg::selectedLanguageValue() const
{
    const int row = LanListBox->currentRow();
    // No selection, or a row past the end of the hidden list, gives an empty value.
    if (row < 0 || row >= LanListBox1->count())
        return {};
    return LanListBox1->item(row)->text();
}

void TConfigureDlg::saveLanguage()
{
    const QString value = selectedLanguageValue();
    if (value.isEmpty())
        return;
    // A stored value outside the list, such as "German", is not overwritten by the preselected
    // English unless the user picked a row.
    if (!languageChosen_ && LanListBox1->findItems(CurrentLanguage, Qt::MatchExactly).isEmpty())
        return;
    link::WriteString(link::HKEY_CURRENT_USER, kSettingsKey, "Language", value.toStdString(), true, false);
}

void TConfigureDlg::saveHideInformation()
{
    MainWindowLink* mainWindow = MainWindow();
    if (mainWindow == nullptr)
        return;
    // Unchecked means hidden, written as "1"; without a main window nothing is written.
    const bool hide = !CheckBox_SInfo->isChecked();
    mainWindow->SetInformationHidden(hide);
    link::WriteString(link::HKEY_CURRENT_USER, kSettingsKey, "Hide Information", hide ? "1" : "0", true, false);
}

} // namespace veltrane::console
