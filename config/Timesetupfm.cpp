/*
 * The Time Setup dialog reads the server's time record each time it is shown and fills the
 * time-server and zone boxes from it. On Apply it sends a record built on the one it read, with
 * only what the user changed put in. TimeZoneTable and NtpServerList map between the server's
 * codes and indexes and the boxes' items. Every read and write runs inside a TransactionScope,
 * which sets transactionRunning_. done and ApplyBtnClick check that flag, so the dialog neither
 * closes nor starts a second transaction while one runs. The configuration window's
 * TimeSetupBitBtnClick opens the dialog for its own server.
 */
#include "config/Timesetupfm.h"

#include "config/Formparts.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "console/Reconst.h"
#include "link/Configops.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"

#include <QLineEdit>
#include <QShowEvent>

namespace veltrane::config {

using console::ToQString;

// Labels as the list shows them; the codes are the server's.
const std::array<TimeZoneEntry, kTimeZoneCount> TimeZoneTable { {
    { -120, "(GMT-12:00) Eniwetok, Kwajalein" },
    { -110, "(GMT-11:00) Midway Island, Samoa" },
    { -100, "(GMT-10:00) Hawaii" },
    { -90, "(GMT-09:00) Alaska" },
    { -80, "(GMT-08:00) Pacific Time (US & Canada)" },
    { -70, "(GMT-07:00) Arizona" },
    { -71, "(GMT-07:00) Mountain Time (US & Canada)" },
    { -60, "(GMT-06:00) Central Time (US & Canada)" },
    { -61, "(GMT-06:00) Mexico City, Tegucigalpa" },
    { -50, "(GMT-05:00) Bogota, Lima, Quito" },
    { -51, "(GMT-05:00) Eastern Time (US & Canada)" },
    { -52, "(GMT-05:00) Indiana (East)" },
    { -40, "(GMT-04:00) Atlantic Time (US & Canada)" },
    { -41, "(GMT-04:00) Caracas, La Paz" },
    { -35, "(GMT-03:30) Newfoundland" },
    { -30, "(GMT-03:00) Brasilia" },
    { -31, "(GMT-03:00) Buenos Aires, Georgetown" },
    { -20, "(GMT-02:00) Mid-Atlantic" },
    { -10, "(GMT-01:00) Azores, Cape Verde Is." },
    { 0, "(GMT) Casablanca, Monrovia" },
    { -1, "(GMT) Dublin, Edinburgh, Lisbon, London" },
    { 10, "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna" },
    { 11, "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague" },
    { 12, "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris, Vilnius" },
    { 13, "(GMT+01:00) Sarajevo, Skopje, Sofija, Warsaw, Zagreb" },
    { 20, "(GMT+02:00) Athens, Bucharest, Cairo, Istanbul, Minsk" },
    { 21, "(GMT+02:00) Harare, Helsinki, Jerusalem, Pretoria, Riga, Tallinn" },
    { 30, "(GMT+03:00) Baghdad, Kuwait, Riyadh" },
    { 31, "(GMT+03:00) Moscow, St.Petersburg, Volgograd" },
    { 35, "(GMT+03:30) Tehran" },
    { 40, "(GMT+04:00) Abu Dhabi, Baku, Muscat, Tbilisi" },
    { 45, "(GMT+04:30) Kabul" },
    { 50, "(GMT+05:00) Ekaterinburg, Islamabad, Karachi, Tashkent" },
    { 55, "(GMT+05:30) New Delhi" },
    { 60, "(GMT+06:00) Astana, Almaty, Colombo, Dhaka" },
    { 70, "(GMT+07:00) Bangkok, Hanoi, Jakarta" },
    { 80, "(GMT+08:00) Beijing, Hong Kong, Singapore, Taipei" },
    { 90, "(GMT+09:00) Seoul, Tokyo, Yakutsk" },
    { 95, "(GMT+09:30) Adelaide, Darwin" },
    { 100, "(GMT+10:00) Canberra, Guam, Port Moresby, Vladivostok" },
    { 110, "(GMT+11:00) Magadan, Solomon Islands" },
    { 120, "(GMT+12:00) Fiji, Kamchatka, Marshall Islands, Wellington" },
} };

// Public time servers; the server is told the index, and the first is the box's first text.
const std::array<std::string_view, kNtpServerCount> NtpServerList {
    "pool.ntp.org",
    "time.nist.gov",
    "time.google.com",
    "time.cloudflare.com",
    "time.windows.com",
    "time.apple.com",
    "ntp.nict.jp",
    "ptbtime1.ptb.de",
    "ntp.ubuntu.com",
    "time.facebook.com",
};

// A linear search over the table. Code -51 (Eastern Time) gives 10. A code the table lacks, such
// as 5, gives -1, and setCurrentIndex(-1) then shows no zone.
int TimeZoneCodeToIndex(int code)
{
    for (int i = 0; i < kTimeZoneCount; ++i)
        if (TimeZoneTable[static_cast<std::size_t>(i)].code == code)
            return i;
    return -1;
}

// 0 for a bad index is itself a listed code (Casablanca), so a caller must check the index first;
// RecordToSend calls this only with an index of 0 or more.
int TimeZoneIndexToCode(int index)
{
    if (index < 0 || index >= kTimeZoneCount)
        return 0;
    return TimeZoneTable[static_cast<std::size_t>(index)].code;
}

namespace {

    // palette() hands back a copy, so the colour is set on that copy and the copy is put back on
    // the label.
    void SetRed(QLabel* label)
    {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        label->setPalette(palette);
    }

    // Marks a transaction of the dialog, so that a second one and closing wait for its end.
    class TransactionScope {
    public:
        // Holds a reference to the dialog's flag, so the scope must end before the dialog does.
        // The destructor clears the flag on every way out of the block, early returns included.
        // Scopes are not counted: an inner scope's end would clear the flag while an outer one
        // still runs. The callers here open their scopes one after another.
        explicit TransactionScope(bool& running)
            : running_(running)
        {
            running_ = true;
        }
        ~TransactionScope() { running_ = false; }
        TransactionScope(const TransactionScope&) = delete;
        TransactionScope& operator=(const TransactionScope&) = delete;

    private:
        bool& running_;
    };

} // namespace

TTimeSetupFm::TTimeSetupFm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("TimeSetupFm");
    setWindowTitle("Time Setup");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // A fixed design size; the widgets below are placed at absolute positions inside it.
    resize(474, 324);

    StaticText35 = MakeLabel(this, "StaticText35", "Current Time : ", 16, 16, 110);
    CurrentTimeSText = MakeLabel(this, "CurrentTimeSText", QString(), 130, 16, 320);
    StaticText43 = MakeLabel(this, "StaticText43", "You can use NTP to set the system time", 16, 52, 440);
    QFont underlined = StaticText43->font();
    underlined.setUnderline(true);
    StaticText43->setFont(underlined);

    StaticText120 = MakeLabel(this, "StaticText120", "NTP Server ", 16, 86, 100);
    QStringList servers;
    for (std::string_view server : NtpServerList)
        servers << ToQString(server);
    NTPServerComboBox = MakeCombo(this, "NTPServerComboBox", servers, 120, 84, 300);
    NTPServerComboBox->setEditable(true);
    // A typed name is sent as it stands; it never becomes an item of the list.
    NTPServerComboBox->setInsertPolicy(QComboBox::NoInsert);
    // The same 40-character limit that RecordToSend applies when it cuts a typed name.
    NTPServerComboBox->lineEdit()->setMaxLength(kCustomNtpServerWidth);
    // Shows the first list item until LoadTimeSetup replaces it with the server's choice.
    NTPServerComboBox->setCurrentIndex(0);
    // Only the user's choice and typing count as a change; loading sends neither signal.
    connect(NTPServerComboBox, &QComboBox::activated, this, [this] { NTPServerComboBoxChange(); });
    connect(NTPServerComboBox->lineEdit(), &QLineEdit::textEdited, this, [this] { NTPServerComboBoxChange(); });

    StaticText121 = MakeLabel(this, "StaticText121", "Time zone ", 16, 122, 100);
    QStringList zones;
    for (const TimeZoneEntry& zone : TimeZoneTable)
        zones << ToQString(zone.label);
    TimeZoneComboBox = MakeCombo(this, "TimeZoneComboBox", zones, 120, 120, 340);
    // No zone is chosen until the load sets one. A code the table lacks keeps it at -1, and
    // RecordToSend then sends the code it read.
    TimeZoneComboBox->setCurrentIndex(-1);
    connect(TimeZoneComboBox, &QComboBox::activated, this, [this] { TimeZoneComboBoxChange(); });

    DaylightCheckBox = MakeCheck(this, "DaylightCheckBox",
        "Automatically adjust clock for daylight saving changes. ", 16, 156, 440);
    // Hidden, but still loaded. RecordToSend never touches Daylight, so the value read is the
    // value sent.
    DaylightCheckBox->hide();
    connect(DaylightCheckBox, &QCheckBox::clicked, this, [this] { DaylightCheckBoxClick(); });

    StaticText122 = MakeLabel(this, "StaticText122", "Apply : Confirm the modification and save. ", 16, 200, 440);
    StaticText123 = MakeLabel(this, "StaticText123",
        "Close : Cancel the modification and reset the above settings to the original settings.", 16, 222, 440);
    StaticText123->setWordWrap(true);
    StaticText123->resize(440, 40);
    SetRed(StaticText122);
    SetRed(StaticText123);

    ApplyBtn = MakeButton(this, "ApplyBtn", "Apply", 270, 280);
    ApplyBtn->setEnabled(false);
    // With autoDefault off, Apply does not become the default button when it has focus, so Enter
    // presses Close, the default button, rather than sending.
    ApplyBtn->setAutoDefault(false);
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    CancelBtn = MakeButton(this, "CancelBtn", "&Close", 370, 280);
    CancelBtn->setDefault(true);
    // Close goes through the overridden done, so it is ignored while a transaction runs. Edits are
    // discarded simply because nothing is sent.
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

TTimeSetupFm::~TTimeSetupFm() = default;

void TTimeSetupFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window.
    // Only the show from code loads the record, so restoring the window keeps the user's unsent
    // edits.
    if (!event->spontaneous())
        FormShow();
}

void TTimeSetupFm::done(int result)
{
    // Every way of ending the dialog (Close, Escape, the title bar) reaches done, so all of them
    // wait while the flag is set.
    if (transactionRunning_)
        return;
    QDialog::done(result);
}

void TTimeSetupFm::FormShow()
{
    LoadTimeSetup();
    // The load's own settings of the boxes are not changes, so Apply starts disabled.
    ApplyBtn->setEnabled(false);
}

void TTimeSetupFm::LoadTimeSetup()
{
    link::TTimeConfig time;
    {
        // The braces end the scope before the widgets are touched. On a failed read the function
        // returns with LoadedTime and the boxes as they were: on the first show that means an
        // empty LoadedTime and no zone chosen.
        const TransactionScope scope(transactionRunning_);
        if (link::GetTimeConfig(ServerId, &time) != 0)
            return;
    }
    LoadedTime = time;
    // Reset on every successful read. After an Apply, the index just read is kept until the user
    // edits the time-server box again.
    ntpChangedByUser_ = false;
    CurrentTimeSText->setText(ToQString(time.CurrentTime));
    // Indexes 0 to 9 select their item; index 3, for example, shows time.cloudflare.com. Any other
    // index selects no item. Index 100 then puts CustomNtpServer into the edit as typed text.
    const bool listed = time.NtpServerIndex >= 0 && time.NtpServerIndex < kNtpServerCount;
    NTPServerComboBox->setCurrentIndex(listed ? time.NtpServerIndex : -1);
    if (time.NtpServerIndex == kCustomNtpServerIndex)
        NTPServerComboBox->setEditText(ToQString(time.CustomNtpServer));
    TimeZoneComboBox->setCurrentIndex(TimeZoneCodeToIndex(time.TimeZoneCode));
    // Setting the box from code would count as a click; the load changes nothing.
    const QSignalBlocker blocker(DaylightCheckBox);
    DaylightCheckBox->setChecked(time.Daylight == 1);
}

void TTimeSetupFm::NTPServerComboBoxChange()
{
    // This makes RecordToSend derive the time server from the box instead of keeping the one it
    // read.
    ntpChangedByUser_ = true;
    ApplyBtn->setEnabled(true);
}

void TTimeSetupFm::TimeZoneComboBoxChange()
{
    ApplyBtn->setEnabled(true);
}

void TTimeSetupFm::DaylightCheckBoxClick()
{
    ApplyBtn->setEnabled(true);
}

int TTimeSetupFm::SelectedNtpServer() const
{
    // Exact and case-sensitive. A typed "time.nist.gov" matches item 1 and is sent as index 1. A
    // typed "Time.nist.gov" matches nothing and is sent as a custom name.
    return NTPServerComboBox->findText(NTPServerComboBox->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

std::optional<link::TTimeConfig> TTimeSetupFm::RecordToSend() const
{
    // Built on the record as read, so what the dialog does not show or the user did not
    // change goes back unchanged. The server's clock itself is not sent.
    link::TTimeConfig time = LoadedTime.value_or(link::TTimeConfig {});
    time.CurrentTime.clear();
    // The time-server part is rebuilt only when the user changed the box or no record was read.
    // Otherwise the index and the custom name go back as read, even an index outside 0 to 9 other
    // than 100.
    if (ntpChangedByUser_ || !LoadedTime) {
        const int item = SelectedNtpServer();
        if (item >= 0) {
            time.NtpServerIndex = item;
            time.CustomNtpServer.clear();
        } else {
            // The name is cut to 40 characters and trailing blanks are dropped; leading blanks
            // stay. "abc   " becomes "abc". "   " becomes empty, which makes the function return
            // nullopt, so Apply shows its message and sends nothing.
            QString name = NTPServerComboBox->currentText().left(kCustomNtpServerWidth);
            while (!name.isEmpty() && name.back().isSpace())
                name.chop(1);
            if (name.isEmpty())
                return std::nullopt;
            time.NtpServerIndex = kCustomNtpServerIndex;
            time.CustomNtpServer = name.toStdString();
        }
    }
    const int zone = TimeZoneComboBox->currentIndex();
    // With no zone shown (-1), the record keeps the code it already holds.
    if (zone >= 0)
        time.TimeZoneCode = TimeZoneIndexToCode(zone);
    return time;
}

void TTimeSetupFm::ApplyBtnClick()
{
    // A second Apply while a transaction runs is dropped rather than queued.
    if (transactionRunning_)
        return;
    const std::optional<link::TTimeConfig> time = RecordToSend();
    if (!time) {
        platform::ShowMessageBox(link::ApplicationTitle(),
            Tx("タイムサーバー名を入力してください。", "Please enter the name of the time server.").toStdString());
        // Focus goes back to the box, so the user can type the missing name at once.
        NTPServerComboBox->setFocus();
        return;
    }
    // The wait cursor covers only the Apply button.
    ApplyBtn->setCursor(Qt::WaitCursor);
    int result = -1;
    {
        const TransactionScope scope(transactionRunning_);
        result = link::SetTimeConfig(ServerId, *time);
    }
    // Only a result of 0 counts as success. The record is then read again, after the write's scope
    // has ended, so that the boxes and LoadedTime show what the server now holds. A failed write
    // leaves the edits in place for another try.
    if (result == 0) {
        LoadTimeSetup();
        platform::ShowMessageBox(
            link::ApplicationTitle(), console::LoadResourceString(console::SSet_TimeSetup_S));
    }
    ApplyBtn->unsetCursor();
}

void TVeltraneForm::TimeSetupBitBtnClick()
{
    // The dialog lives on the stack and is destroyed when this method returns. It waits for the
    // server set on the next line.
    TTimeSetupFm dialog(this);
    dialog.ServerId = ServerId;
    RunModal(dialog);
}

} // namespace veltrane::config
