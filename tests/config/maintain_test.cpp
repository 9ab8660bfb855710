// The Maintenance page against a simulated LAN board on the in-memory network: restart and
// factory default with their question, failure and restart wait; the firmware file choice
// and its refusals; the upload on its own thread, byte for byte, with the notice first, the
// gauge moved on the GUI thread only, the window held open while it runs, and a failure in
// the middle reported without a restart wait.

#include "config/Firmwarefile.h"
#include "config/Restartwait.h"
#include "config/Upgradefirmwarethread.h"
#include "config_fixture.h"
#include "console/Filedialog.h"
#include "console/Guibridge.h"
#include "link/Configops.h"
#include "platform/Workerthread.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veltrane::testing {
namespace {

using link::OPCODE_FACTORY_DEFAULT;
using link::OPCODE_LOGOUT;
using link::OPCODE_RESTART;
using link::OPCODE_UPGRADE_FIRMWARE;
using platform::MessageAnswer;

// Shown after a failed upload, after the message for the failing status.
constexpr const char* kFailedUpgrade
    = "Firmware upgrade failed. Please reboot manually and then do the firmware upgrade again.";
constexpr const char* kNoticeCaption = "Upgrade Firmware";

// Byte i is (i * 131) ^ (i >> 8) ^ 0x5A, cut to 8 bits: byte 0 is 0x5A and byte 1 is 0x83 ^ 0x5A =
// 0xD9. The i >> 8 term makes each 256-byte block differ from the last.
std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8) ^ 0x5A);
    return image;
}

class MaintainTest : public ConfigTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the bridge and handlers below rely on what it sets
        // up.
        ConfigTest::SetUp();
        // The GUI thread registered, so a worker's message box would be told apart.
        bridge_ = std::make_unique<console::GuiBridgeScope>();
        // Default answer for any box no test has queued an answer for.
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return MessageAnswer::Ok; });
        // Clears names left over from an earlier test, so each choice sees only what the test
        // queues.
        console::ClearNextOpenFileNames();
        console::ClearShownFileDialogs();
        // Records the target each wait is asked for and reports the board found at once.
        config::SetRestartWaitRunner([this](QWidget*, const config::RestartWaitTarget& target) {
            waits_.push_back(target);
            return config::RestartWaitOutcome::Found;
        });
        ASSERT_TRUE(dir_.isValid());
    }

    void TearDown() override
    {
        config::SetRestartWaitRunner(nullptr);
        console::ClearNextOpenFileNames();
        ConfigTest::TearDown();
        // The bridge is released after the base TearDown, so it stays registered for everything
        // that closes there.
        bridge_.reset();
    }

    // A new wired board (10.0.0.30, then .31 and so on), logged in, its window open on
    // the Maintenance page; the configuration over TCP (slot 10) or UDP.
    config::TVeltraneForm& OpenOnBoard(bool tcp, const std::function<void(simboard::BoardSetup&)>& change = {})
    {
        // nextHost_ advances on every call, so each call gets a fresh board at a new address and
        // nothing carries over from an earlier board.
        setup_ = Board(nextHost_++, "LANBOARD-M");
        // The board stays up after an upload, so the window's logout reaches it.
        setup_.restartAfterFirmware = false;
        // Applied before AddBoard, so faults set here are present from the board's start.
        if (change)
            change(setup_);
        board_ = &AddBoard(setup_);
        target_ = TargetFor(setup_);
        if (tcp)
            UseTcp(target_);
        // The configuration transport follows the target: UDP unless UseTcp switched it to a TCP
        // slot.
        link::ConfigSocketIndex = target_.ConfigSocketIndex;
        EXPECT_EQ(link::Login(target_.Id, "admin", "Board-Pw-77", 0), link::CONFIG_OK);
        config::TVeltraneForm& form = Open(target_);
        form.PageControl->setCurrentWidget(form.MaintainTabSt);
        // Drops the login and the window's loading requests, so Count and Opcodes see only what
        // the test itself causes.
        board_->clearRequestLog();
        platform::ClearShownMessageBoxes();
        return form;
    }

    simboard::SimulatedBoard& TheBoard() { return *board_; }

    // QFile opened WriteOnly truncates, so writing empty bytes to an existing name empties that
    // file.
    QString WriteFile(const QString& name, const std::vector<uint8_t>& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    // The file chosen through Open, as the user picks it.
    static void Choose(config::TVeltraneForm& form, const std::optional<QString>& path)
    {
        console::SetNextOpenFileName(path);
        form.OpenBitBtn->click();
    }

    // Chooses the file and uploads it, the notice answered OK.
    static void Upload(config::TVeltraneForm& form, const QString& path)
    {
        Choose(form, path);
        ASSERT_TRUE(form.UploadBitBtn->isEnabled());
        platform::SetNextAnswer(MessageAnswer::Ok);
        form.UploadBitBtn->click();
    }

    // Counts requests with this opcode in the current board's log.
    int Count(uint32_t opcode) const
    {
        const auto opcodes = Opcodes(*board_);
        return static_cast<int>(std::count(opcodes.begin(), opcodes.end(), opcode));
    }

    // Any open TCP socket other than the configuration slot's is taken as an upload connection
    // left open.
    bool TcpConnectionOpenBesidesSlot10()
    {
        for (const platform::SocketHandle s : Net().openSockets())
            if (Net().socketInfo(s)->kind == platform::SocketKind::Tcp
                && s != link::AdapterSocket[link::kConfigSocketSlot].load())
                return true;
        return false;
    }

    // True also when no box was shown at all.
    static bool EveryBoxAskedOnTheGuiThread()
    {
        for (const auto& box : platform::ShownMessageBoxes())
            if (!box.askedOnGuiThread)
                return false;
        return true;
    }

    // Each target the restart wait was asked for, in order.
    std::vector<config::RestartWaitTarget> waits_;
    config::ConfigTarget target_;
    simboard::BoardSetup setup_;
    QTemporaryDir dir_;

private:
    std::unique_ptr<console::GuiBridgeScope> bridge_;
    // The board from the most recent OpenOnBoard; null before the first call.
    simboard::SimulatedBoard* board_ = nullptr;
    // Host number for the next board: 30, then 31, and so on.
    int nextHost_ = 30;
};

// --- Restart and factory default ---------------------------------------------

struct RequestCase {
    // Used only in failure output.
    const char* name;
    bool factoryDefault;
    uint32_t opcode;
    // Exact text of the Yes/No question.
    const char* question;
    // Exact text shown when the request fails.
    const char* failure;
};

const RequestCase kRequests[] = {
    { "restart", false, OPCODE_RESTART,
        "Reboot LAN board?\nLAN board will be disconnected from the network for a while until it reboots "
        "successfully.\n",
        "The LAN board could not be restarted." },
    { "factory default", true, OPCODE_FACTORY_DEFAULT,
        "Load the factory default settings?\nLAN board will load the factory default settings and then reboot.\n",
        "The LAN board could not load the factory default settings." },
};

QPushButton* ButtonFor(config::TVeltraneForm& form, const RequestCase& c)
{
    return c.factoryDefault ? form.DefaultBitBtn : form.RestartBitBtn;
}

TEST_F(MaintainTest, AnsweredYesTheAcceptedRequestEndsInTheRestartWaitAndClosesTheWindow)
{
    // Exactly one box, the question, must appear. The request goes out once and one wait is
    // started with the window's address and id.
    for (const auto& c : kRequests) {
        config::TVeltraneForm& form = OpenOnBoard(true);
        waits_.clear();
        platform::SetNextAnswer(MessageAnswer::Yes);
        ButtonFor(form, c)->click();

        ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u) << c.name;
        const auto box = platform::ShownMessageBoxes().front().request;
        EXPECT_EQ(box.caption, "Brevant") << c.name;
        EXPECT_EQ(box.text, c.question) << c.name;
        EXPECT_EQ(box.buttons, platform::MessageButtons::YesNo) << c.name;
        EXPECT_EQ(Count(c.opcode), 1) << c.name;
        ASSERT_EQ(waits_.size(), 1u) << c.name;
        EXPECT_EQ(waits_[0].ServerIp, target_.Ip) << c.name;
        EXPECT_EQ(waits_[0].ServerId, target_.Id) << c.name;
        EXPECT_FALSE(form.isVisible()) << c.name;
        EndUse(form);
    }
}

TEST_F(MaintainTest, AnsweredNoNothingIsSentAndTheWindowStaysButTheProgramNameHasChanged)
{
    for (const auto& c : kRequests) {
        // Reset in every case because asking the question changes ProgramName.
        console::ProgramName = "Veltrane";
        config::TVeltraneForm& form = OpenOnBoard(true);
        platform::SetNextAnswer(MessageAnswer::No);
        ButtonFor(form, c)->click();

        EXPECT_EQ(console::ProgramName, "Brevant") << c.name;
        // Answering No sends nothing at all and starts no wait.
        EXPECT_TRUE(Opcodes(TheBoard()).empty()) << c.name;
        EXPECT_TRUE(waits_.empty()) << c.name;
        EXPECT_TRUE(form.isVisible()) << c.name;
        EndUse(form);
    }
}

TEST_F(MaintainTest, ARefusedOrUnansweredRequestSaysSoStartsNoWaitAndLeavesTheWindowOpen)
{
    for (const auto& c : kRequests) {
        for (const bool answered : { true, false }) {
            // These cases run over UDP. A board told to drop its first million requests never
            // answers, while one given status 5 answers with a refusal.
            config::TVeltraneForm& form = OpenOnBoard(false);
            if (answered)
                TheBoard().faults().statusFor[c.opcode] = 5;
            else
                TheBoard().faults().dropFirst = 1000000;
            platform::SetNextAnswer(MessageAnswer::Yes);
            ButtonFor(form, c)->click();

            // At least once, because an unanswered request may be tried again.
            EXPECT_GE(Count(c.opcode), 1) << c.name;
            EXPECT_TRUE(waits_.empty()) << c.name;
            EXPECT_TRUE(form.isVisible()) << c.name << " answered " << answered;
            // The window stays open, so no logout follows the failure.
            EXPECT_EQ(Count(OPCODE_LOGOUT), 0) << c.name;
            // The question, then the failure message.
            ASSERT_EQ(platform::ShownMessageBoxes().size(), 2u) << c.name;
            EXPECT_EQ(platform::ShownMessageBoxes().back().request.text, c.failure) << c.name;
            EndUse(form);
        }
    }
}

// --- The firmware file -------------------------------------------------------

TEST_F(MaintainTest, OnlyAChosenBinFileInAnyCaseIsOfferedForUpload)
{
    config::TVeltraneForm& form = OpenOnBoard(true);
    const struct {
        const char* name;
        bool offered;
    } cases[] = {
        { "fw.bin", true },
        { "FW.BIN", true },
        { "fw.Bin", true },
        { "fw.bin.txt", false },
        { "fw.img", false },
        { "fwbin", false },
    };
    for (const auto& c : cases) {
        // Called before each choice, so no earlier choice carries over into the next case.
        form.MaintainTabStShow();
        const QString path = WriteFile(c.name, Image(10));
        Choose(form, path);
        EXPECT_EQ(form.UploadBitBtn->isEnabled(), c.offered) << c.name;
        // A refused name leaves the file field empty.
        EXPECT_EQ(form.FileLEdit->text(), c.offered ? path : QString()) << c.name;
    }
    // A cancelled choice changes nothing.
    form.MaintainTabStShow();
    Choose(form, std::nullopt);
    EXPECT_FALSE(form.UploadBitBtn->isEnabled());
    EXPECT_TRUE(platform::ShownMessageBoxes().empty()) << "a name that is not taken is ignored silently";
    // The filter the last dialog was opened with.
    EXPECT_EQ(console::ShownFileDialogs().back().filter, "Binaryfiles (*.bin)");
    EndUse(form);
}

TEST_F(MaintainTest, AnEmptyOrUnreadableFileIsRefusedAtChoiceAndAtUploadBeforeAnythingIsSent)
{
    // Every open failure gives this prefix followed by the path.
    const std::string cannotOpen = "Can't open file :  : ";
    for (const bool tcp : { true, false }) {
        config::TVeltraneForm& form = OpenOnBoard(tcp);
        // At the choice: a folder, a missing file, an empty file.
        QDir(dir_.path()).mkdir("folder.bin");
        const QString folder = dir_.filePath("folder.bin");
        const QString missing = dir_.filePath("missing.bin");
        const QString empty = WriteFile("empty.bin", {});
        const struct {
            QString path;
            std::string message;
        } atChoice[] = {
            { folder, cannotOpen + folder.toStdString() },
            { missing, cannotOpen + missing.toStdString() },
            { empty, "The firmware file is empty : " + empty.toStdString() },
        };
        for (const auto& c : atChoice) {
            platform::ClearShownMessageBoxes();
            Choose(form, c.path);
            EXPECT_FALSE(form.UploadBitBtn->isEnabled()) << c.message;
            ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u) << c.message;
            EXPECT_EQ(platform::ShownMessageBoxes()[0].request.text, c.message);
        }
        // At the upload: the chosen file was removed, or emptied, since.
        const QString gone = WriteFile("gone.bin", Image(600));
        const QString emptied = WriteFile("emptied.bin", Image(600));
        const struct {
            QString path;
            std::function<void()> change;
            std::string message;
        } atUpload[] = {
            { gone, [&] { QFile::remove(gone); }, cannotOpen + gone.toStdString() },
            { emptied, [&] { WriteFile("emptied.bin", {}); }, "The firmware file is empty : " + emptied.toStdString() },
        };
        for (const auto& c : atUpload) {
            Choose(form, c.path);
            ASSERT_TRUE(form.UploadBitBtn->isEnabled());
            c.change();
            // Cleared after the choice, so only the box raised by Upload is counted.
            platform::ClearShownMessageBoxes();
            form.UploadBitBtn->click();
            ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u) << c.message;
            EXPECT_EQ(platform::ShownMessageBoxes()[0].request.text, c.message);
        }
        // Checked after both transports' cases: no chunk was sent, no upload connection stayed
        // open and no wait was started.
        EXPECT_EQ(Count(OPCODE_UPGRADE_FIRMWARE), 0);
        EXPECT_FALSE(TcpConnectionOpenBesidesSlot10());
        EXPECT_TRUE(waits_.empty());
        EXPECT_TRUE(form.isVisible());
        EndUse(form);
    }
}

TEST_F(MaintainTest, AnImageOverTheBoundIsRefusedFromItsSizeAloneAtTheChoice)
{
    config::TVeltraneForm& form = OpenOnBoard(true);
    // A sparse file: reading it whole would take 4 GiB and freeze the window.
    const QString huge = WriteFile("huge.bin", {});
    // 4 << 30 is 4 GiB. A sparse file of that size takes little disk space and must be refused
    // from its reported size alone.
    ASSERT_TRUE(QFile::resize(huge, qint64 { 4 } << 30));
    Choose(form, huge);
    EXPECT_FALSE(form.UploadBitBtn->isEnabled());
    EXPECT_TRUE(form.FileLEdit->text().isEmpty());
    EXPECT_EQ(test::ShownMessageTexts(),
        std::vector<std::string> { "The firmware file is larger than 64 MiB : " + huge.toStdString() });
    EXPECT_TRUE(Opcodes(TheBoard()).empty());
    EndUse(form);
}

TEST_F(MaintainTest, TheImageIsReadOnTheUploadThreadAndAFileChangedSinceTheChoiceSendsNothing)
{
    const std::string changed
        = "The firmware file has changed since it was chosen. Please choose it again : ";
    // The file is changed either before Upload is clicked or from inside the upload thread's read.
    for (const bool duringRead : { false, true }) {
        SCOPED_TRACE(duringRead ? "changed while the upload thread read it" : "changed before Upload");
        config::TVeltraneForm& form = OpenOnBoard(false);
        const QString path = WriteFile("fw.bin", Image(3000));
        Choose(form, path);
        ASSERT_TRUE(form.UploadBitBtn->isEnabled());
        // The same size, another content and time: the file was rebuilt.
        auto rebuild = [&] {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write("new!");
            file.close();
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime));
        };
        // Atomic, because the hook runs on the upload thread while the test reads the values here.
        std::atomic<bool> readOnGuiThread { false };
        std::atomic<int> reads { 0 };
        // Runs at each read of the image by the upload thread.
        config::FirmwareReadHookForTests = [&] {
            ++reads;
            readOnGuiThread = platform::IsGuiThread();
            if (duringRead)
                rebuild();
        };
        // Changed before the click, the file is caught at Upload before any notice, so the thread
        // never reads it.
        if (!duringRead)
            rebuild();
        platform::ClearShownMessageBoxes();
        platform::SetNextAnswer(MessageAnswer::Ok);
        form.UploadBitBtn->click();
        // Cleared once the click has returned, so no later test runs this hook.
        config::FirmwareReadHookForTests = nullptr;

        EXPECT_EQ(reads.load(), duringRead ? 1 : 0);
        EXPECT_FALSE(readOnGuiThread.load());
        const auto texts = test::ShownMessageTexts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), changed + path.toStdString());
        // A change during the read gives the notice and then the message; a change before gives
        // only the message.
        EXPECT_EQ(texts.size(), duringRead ? 2u : 1u) << "the notice comes only before a read";
        EXPECT_EQ(Count(OPCODE_UPGRADE_FIRMWARE), 0);
        EXPECT_FALSE(TcpConnectionOpenBesidesSlot10());
        EXPECT_TRUE(waits_.empty());
        EXPECT_TRUE(form.isVisible());
        // The page is usable again, but Upload stays off until the file is chosen anew.
        EXPECT_TRUE(form.PageControl->isEnabled());
        EXPECT_FALSE(form.UploadBitBtn->isEnabled());
        EndUse(form);
    }
}

// --- The upload --------------------------------------------------------------

TEST_F(MaintainTest, UploadsArriveByteIdenticalOverTheirOwnConnectionAndEndInTheWait)
{
    for (const bool tcp : { true, false }) {
        // 1 byte is a single short chunk, 512 is exactly one full chunk, and 513 needs a second
        // chunk of one byte.
        for (const std::size_t size : { std::size_t { 1 }, std::size_t { 512 }, std::size_t { 513 } }) {
            const std::string name = std::to_string(size) + (tcp ? " bytes, TCP" : " bytes, UDP");
            config::TVeltraneForm& form = OpenOnBoard(tcp);
            waits_.clear();
            const auto image = Image(size);
            Upload(form, WriteFile("image.bin", image));

            EXPECT_EQ(TheBoard().firmwareImage(), image) << name;
            // One completed upload on the board.
            EXPECT_EQ(TheBoard().firmwareUploads(), 1) << name;
            EXPECT_EQ(form.UpgradeResult, 0) << name;
            EXPECT_EQ(form.CGauge->value(), 100) << name;
            ASSERT_EQ(waits_.size(), 1u) << name;
            EXPECT_EQ(waits_[0].ServerIp, target_.Ip) << name;
            EXPECT_FALSE(form.isVisible()) << name;
            // The notice came first, and nothing else was said.
            ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u) << name;
            EXPECT_EQ(platform::ShownMessageBoxes()[0].request.caption, kNoticeCaption) << name;
            // Chunks over TCP; the logout after them, over the configuration's own transport.
            const auto& log = TheBoard().requestLog();
            for (const auto& entry : log) {
                if (entry.opcode == OPCODE_UPGRADE_FIRMWARE) {
                    EXPECT_EQ(entry.transport, simboard::BoardTransport::Tcp) << name;
                }
            }
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().opcode, OPCODE_LOGOUT) << name;
            // The logout goes over whichever transport the configuration used.
            EXPECT_EQ(log.back().transport, tcp ? simboard::BoardTransport::Tcp : simboard::BoardTransport::Udp)
                << name;
            // The upload's connection is gone and the transport points where it did.
            EXPECT_EQ(link::AdapterSocket[link::kUpgradeSocketSlot].load(), platform::kNoSocket) << name;
            // The index is back where it was before the upload.
            EXPECT_EQ(link::ConfigSocketIndex.load(), target_.ConfigSocketIndex) << name;
            EXPECT_FALSE(form.UpgradeThread) << name;
            EndUse(form);
        }
    }
}

TEST_F(MaintainTest, CancellingTheNoticeSendsNothingAndOpensNoConnection)
{
    config::TVeltraneForm& form = OpenOnBoard(false);
    Choose(form, WriteFile("fw.bin", Image(2000)));
    platform::SetNextAnswer(MessageAnswer::Cancel);
    form.UploadBitBtn->click();

    ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
    const auto notice = platform::ShownMessageBoxes()[0].request;
    EXPECT_EQ(notice.caption, kNoticeCaption);
    EXPECT_EQ(notice.text, "!!! Before Upgrade Firmware, Please Restart Server First !!!\nStart upgrading now?");
    // Cancel on this OK/Cancel notice leaves no request, no connection and Upload still enabled.
    EXPECT_EQ(notice.buttons, platform::MessageButtons::OkCancel);
    EXPECT_TRUE(Opcodes(TheBoard()).empty());
    EXPECT_FALSE(TcpConnectionOpenBesidesSlot10());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.UploadBitBtn->isEnabled());
    EndUse(form);
}

TEST_F(MaintainTest, OverUdpAServerThatTakesNoTcpConnectionGetsTheSameLanMessageAndNoUpload)
{
    config::TVeltraneForm& form = OpenOnBoard(false);
    // The window knows the server at an address where nothing answers TCP.
    config::ConfigTarget moved = target_;
    // Only the window's address is moved. The login made earlier over UDP stays, so the failure
    // comes from the upload's TCP connect alone.
    moved.Ip = "10.0.0.99";
    form.ServerIp = moved.Ip;
    Choose(form, WriteFile("fw.bin", Image(2000)));
    platform::SetNextAnswer(MessageAnswer::Ok);
    form.UploadBitBtn->click();

    // The notice, then the LAN message.
    ASSERT_EQ(platform::ShownMessageBoxes().size(), 2u);
    EXPECT_EQ(platform::ShownMessageBoxes()[1].request.text,
        "Please configure your PC's TCP/IP and Server's to the same LAN !");
    EXPECT_EQ(Count(OPCODE_UPGRADE_FIRMWARE), 0);
    EXPECT_FALSE(form.UpgradeThread);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.PageControl->isEnabled());
    EndUse(form);
}

TEST_F(MaintainTest, AFailureAtTheSecondChunkShowsTheFailureStartsNoWaitAndNoBoxComesFromTheUploadThread)
{
    const struct {
        const char* name;
        int32_t status;
        std::vector<std::string> messages; // after the notice
    } cases[] = {
        { "no firmware buffer", link::ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL,
            { "ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL", kFailedUpgrade } },
        { "logged out", link::CONFIG_LOGGED_OUT, { "Timeout and Logout!\nPlease login again.\n\n", kFailedUpgrade } },
    };
    for (const auto& c : cases) {
        config::TVeltraneForm& form = OpenOnBoard(false, [&](simboard::BoardSetup& setup) {
            // 3000 bytes make six 512-byte chunks; the board fails the second with the given
            // status.
            setup.faults.firmwareFailChunk = 2;
            setup.faults.firmwareFailStatus = c.status;
        });
        waits_.clear();
        std::vector<int> gauge;
        // Records every gauge value, so the test can check that 100 never appeared.
        QObject::connect(form.CGauge, &QProgressBar::valueChanged, [&](int value) { gauge.push_back(value); });
        Upload(form, WriteFile("fw.bin", Image(3000)));

        // Two chunks in all: none is sent after the failing one.
        EXPECT_EQ(Count(OPCODE_UPGRADE_FIRMWARE), 2) << c.name;
        EXPECT_EQ(TheBoard().firmwareUploads(), 0) << c.name;
        EXPECT_EQ(form.UpgradeResult, -1) << c.name;
        EXPECT_TRUE(waits_.empty()) << c.name;
        EXPECT_EQ(std::count(gauge.begin(), gauge.end(), 100), 0) << c.name;
        auto texts = test::ShownMessageTexts();
        ASSERT_FALSE(texts.empty());
        // The notice comes first and is dropped; the rest must match the case's messages.
        texts.erase(texts.begin());
        EXPECT_EQ(texts, c.messages) << c.name;
        EXPECT_TRUE(EveryBoxAskedOnTheGuiThread()) << c.name;
        EXPECT_FALSE(form.isVisible()) << c.name;
        EndUse(form);
    }
}

// The upload thread wakes the window only when its gauge would change: a percentage that
// shows as the last posted one did is not posted (it once posted every percent).
TEST_F(MaintainTest, TheUploadThreadPostsOnlyThePercentagesThatChangeTheGauge)
{
    config::TVeltraneForm& form = OpenOnBoard(true);
    // The QString path converted to the form the firmware helpers take.
    const std::string file = config::LocalFileName(WriteFile("fw.bin", Image(200 * 1024)));
    const config::FirmwareFileCheck chosen = config::CheckFirmwareFile(file);
    ASSERT_EQ(chosen.error, config::FirmwareFileError::None);
    // Runs the thread without the window, using the stamp from the check as its record of the
    // chosen file.
    config::TUpgradeFirmwareThread thread(target_.Id, file, chosen.stamp);
    // The thread uses the window's step function to decide whether a new percentage would change
    // the gauge.
    thread.ProgressStep = &config::TVeltraneForm::GaugeStep;
    std::vector<int> shown;
    QObject::connect(&thread, &config::TUpgradeFirmwareThread::Progress,
        [&](int percent) { shown.push_back(config::TVeltraneForm::GaugeStep(percent)); });
    QEventLoop wait;
    // Finished ends the loop; WaitFor then joins the thread.
    QObject::connect(&thread, &config::TUpgradeFirmwareThread::Finished, &wait, &QEventLoop::quit);
    ASSERT_TRUE(thread.Start());
    wait.exec();
    ASSERT_TRUE(thread.WaitFor());
    EXPECT_EQ(thread.Result(), link::CONFIG_OK);
    // 200 KiB is 400 chunks. Each gauge step appears once: 0 to 12 during the transfer, then 99
    // and 100.
    EXPECT_EQ(shown, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 100 }));
    EndUse(form);
}

TEST_F(MaintainTest, TheGaugeMovesOnTheGuiThreadOnlyAndTheChunksFillAnEighthOfIt)
{
    config::TVeltraneForm& form = OpenOnBoard(true);
    std::vector<int> values;
    bool offGuiThread = false;
    QObject::connect(form.CGauge, &QProgressBar::valueChanged, [&](int value) {
        values.push_back(value);
        offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
    });
    Upload(form, WriteFile("fw.bin", Image(200 * 1024)));

    EXPECT_FALSE(offGuiThread);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    values.pop_back();
    EXPECT_FALSE(values.empty()) << "the gauge did not move during the transfer";
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Percentages are divided by 8 during the transfer, so even 98 percent shows as 12.
        EXPECT_LE(values[i], 12) << "during the transfer";
        if (i > 0) {
            // Strictly rising: no step is shown twice.
            EXPECT_GT(values[i], values[i - 1]);
        }
    }
    EndUse(form);
}

TEST_F(MaintainTest, TheGaugeCreepsToNinetyNineAfterNinetyNineAndStopsAtHundred)
{
    config::TVeltraneForm& form = OpenOnBoard(true);
    const struct {
        int percent;
        int gauge;
    } steps[] = { { 0, 0 }, { 7, 0 }, { 8, 1 }, { 50, 6 }, { 98, 12 } };
    for (const auto& s : steps) {
        form.UpgradeProgress(s.percent);
        EXPECT_EQ(form.CGauge->value(), s.gauge) << s.percent;
        EXPECT_FALSE(form.Timer_UpdateCGauge->isActive()) << s.percent;
    }
    // 99 starts the creep timer at 258 ms instead of jumping the gauge.
    form.UpgradeProgress(99);
    ASSERT_TRUE(form.Timer_UpdateCGauge->isActive());
    EXPECT_EQ(form.Timer_UpdateCGauge->interval(), 258);
    // Ticks are driven directly, 100 of them, to show the gauge halts at 99 however long the wait.
    for (int tick = 0; tick < 100; ++tick)
        form.Timer_UpdateCGaugeTimer();
    EXPECT_EQ(form.CGauge->value(), 99);
    // A repeated 99 neither moves the gauge back nor starts it over.
    form.UpgradeProgress(99);
    EXPECT_EQ(form.CGauge->value(), 99);
    // 100 sets the gauge and stops the creep timer.
    form.UpgradeProgress(100);
    EXPECT_EQ(form.CGauge->value(), 100);
    EXPECT_FALSE(form.Timer_UpdateCGauge->isActive());
    EndUse(form);
}

TEST_F(MaintainTest, CloseAndTheCloseBoxAreRefusedWhileTheUploadRunsAndNoLogoutGoesBesideIt)
{
    for (const bool tcp : { true, false }) {
        config::TVeltraneForm& form = OpenOnBoard(tcp);
        // The board holds the upload at its third chunk until the test has tried to close.
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        std::atomic<int> chunks { 0 };
        std::atomic<bool> logoutDuringUpload { false };
        // 4000 bytes round up to 8 chunks of 512.
        constexpr int kChunks = 8; // 4000 bytes
        TheBoard().setRequestObserver([&](const simboard::RequestLogEntry& entry) {
            // A logout seen before all 8 chunks means one was sent beside the upload.
            if (entry.opcode == OPCODE_LOGOUT && chunks.load() < kChunks)
                logoutDuringUpload = true;
            // Only the third chunk holds the board; every other request passes straight through.
            if (entry.opcode != OPCODE_UPGRADE_FIRMWARE || ++chunks != 3)
                return;
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            // Bounded, so that a logout blocked behind this hold fails the test instead of hanging it.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        });
        // Tried once the upload thread runs, from the window's wait for it.
        std::function<void()> tryToClose = [&] {
            if (!form.UpgradeThread) {
                // Until the window has started its upload thread, the try is rescheduled on the
                // window's event loop.
                QTimer::singleShot(0, &form, tryToClose);
                return;
            }
            // Waits until the board is holding the third chunk, so the upload is surely
            // mid-transfer.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                std::lock_guard lock(mutex);
                return held;
            }));
            EXPECT_FALSE(form.CloseBtn->isEnabled());
            EXPECT_FALSE(form.PageControl->isEnabled());
            form.close(); // the close box
            form.reject(); // Escape
            form.accept(); // what Close does
            // None of the three closed the window.
            EXPECT_TRUE(form.isVisible());
            std::lock_guard lock(mutex);
            // Releases the board, so the upload can finish.
            released = true;
            changed.notify_all();
        };
        // Queued before Upload, because the click blocks until the upload is over.
        QTimer::singleShot(0, &form, tryToClose);
        Upload(form, WriteFile("fw.bin", Image(4000)));

        EXPECT_TRUE(held);
        EXPECT_FALSE(logoutDuringUpload.load());
        EXPECT_EQ(TheBoard().firmwareImage(), Image(4000));
        // The logout comes only after the upload and is the last request the board sees.
        EXPECT_GE(Count(OPCODE_LOGOUT), 1);
        EXPECT_EQ(Opcodes(TheBoard()).back(), OPCODE_LOGOUT);
        EXPECT_FALSE(form.isVisible());
        TheBoard().setRequestObserver({});
        EndUse(form);
    }
}

} // namespace
} // namespace veltrane::testing
