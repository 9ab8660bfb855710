// The WIA-style scan's rules on a scripted scanner and in its step windows: the special
// devices' stop rule, pages a device hands over as JPEG, the device's read statuses by
// their WIA names, an empty feeder, the page files never written over, a cancel during
// a page, a preview of a picture without a width, the name step's checks and free
// names, the data callback, the results' texts and the preview's size.

#include "scanner/Jpegfile.h"
#include "tests/support/FakeScanDriver.h"
#include "wia_fixture.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace veltrane::testing {
namespace {

    using platform::ScanStatus;
    using test::FakePage;
    using test::FakeScanDriver;
    using test::FakeScanScript;
    using test::MakeTestDib;

    // A scripted feeder of pages (8 x 6 pixels, colour, 300 dpi) with these sources.
    FakeScanScript ScriptedFeeder(int pages, std::vector<std::string> sources)
    {
        FakeScanScript script;
        for (int i = 0; i < pages; ++i)
            script.pages.push_back(FakePage { MakeTestDib(8, 6, 24, 300, static_cast<uint8_t>(40 * i)) });
        script.sourceChoices = std::move(sources);
        script.source = "ADF";
        script.resolution = 300;
        return script;
    }

    platform::ScanOptions FromFeeder()
    {
        platform::ScanOptions options;
        options.Source = "ADF";
        return options;
    }

    TEST_F(WiaTest, SpecialDevicesGoOnOnlyWhileTheyReportFeedReadyAlone)
    {
        struct Case {
            const char* vid;
            const char* pid;
            std::vector<std::string> sources; // with a flatbed the status reads 3, else 1
            int scripted;
            std::size_t pages;
        };
        const std::vector<Case> cases {
            { "043D", "00F7", { "ADF" }, 3, 3 },
            { "043D", "00F7", { "Flatbed", "ADF" }, 3, 1 },
            { "03F0", "042A", { "Flatbed", "ADF" }, 3, 1 },
            { "03F0", "3B17", { "ADF" }, 3, 3 },
            // Any other device goes on while a sheet is ready, whatever the flatbed says,
            // and stops when the status after a page is 0.
            { "1D6B", "0104", { "Flatbed", "ADF" }, 3, 3 },
            { "1D6B", "0104", { "ADF" }, 1, 1 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.vid) + "/" + c.pid + " with " + std::to_string(c.sources.size()) + " sources");
            fs::remove_all(pictures_);
            fs::create_directories(pictures_);
            scanner::ScanVid = c.vid;
            scanner::ScanPid = c.pid;
            FakeScanDriver driver(ScriptedFeeder(c.scripted, c.sources));
            scanner::SetNextDeviceDialogAnswer(FromFeeder());
            nameSteps_ = { Next("Page", 1) };
            RunWia("fake:0", &driver);
            EXPECT_EQ(FilesIn(pictures_).size(), c.pages) << Log();
        }
        EXPECT_GE(TraceCount("special WIA scan."), 3);
    }

    TEST_F(WiaTest, PagesTheDeviceWritesAsJpegStayAsItWroteThem)
    {
        // The device's own JPEG at 200 dpi: the group keeps it, not the item's 300 dpi.
        const std::string made = temp_ + "/device.jpg";
        ASSERT_TRUE(scanner::EncodeDibToJpeg(
            MakeTestDib(16, 8, 24, 200), made, 90, 200, scanner::CreateMode::Exclusive));
        const std::vector<uint8_t> jpeg = ReadBytes(made);
        FakeScanScript script = ScriptedFeeder(2, { "ADF" });
        script.offersJpeg = true;
        for (FakePage& page : script.pages)
            page.jpeg = jpeg;
        FakeScanDriver driver(script);
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Own", 0) };
        RunWia("fake:0", &driver);
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Own.jpg", "Own_001.jpg" }));
        for (const char* name : { "Own.jpg", "Own_001.jpg" })
            EXPECT_EQ(ReadBytes(PicturePath(name)), jpeg) << name;
        EXPECT_TRUE(scanner::WiaJpegFormat);
        EXPECT_FALSE(saveForm_->ScanImage->pixmap().isNull());

        // BMP chosen: the device's bitmaps, though it offers JPEG.
        fs::remove_all(pictures_);
        fs::create_directories(pictures_);
        FakeScanDriver again(script);
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Own", 1) };
        RunWia("fake:0", &again);
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Own.bmp", "Own_001.bmp" }));
    }

    TEST_F(WiaTest, APictureWithoutAWidthHasNoPreviewAndStays)
    {
        // The device's JPEG states a width of 0 in its frame header.
        const std::string made = temp_ + "/device.jpg";
        ASSERT_TRUE(scanner::EncodeDibToJpeg(MakeTestDib(16, 8, 24, 200), made, 90, 200, scanner::CreateMode::Exclusive));
        std::vector<uint8_t> jpeg = ReadBytes(made);
        bool patched = false;
        for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 7] = 0;
                jpeg[i + 8] = 0;
                patched = true;
                break;
            }
        ASSERT_TRUE(patched);
        FakeScanScript script = ScriptedFeeder(1, { "ADF" });
        script.offersJpeg = true;
        script.pages[0].jpeg = jpeg;
        FakeScanDriver driver(script);
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Flat", 0) };
        RunWia("fake:0", &driver);
        EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Flat.jpg" });
        EXPECT_TRUE(saveForm_->ScanImage->pixmap().isNull());
        EXPECT_TRUE(Logged("Preview : no picture size")) << Log();
    }

    TEST_F(WiaTest, ReadStatusesEndTheTransferWithTheirWiaNamesAndLeaveNoPage)
    {
        struct Case {
            ScanStatus status;
            const char* logged; // the log line's name; empty for the cancel
        };
        const std::vector<Case> cases {
            { ScanStatus::Jammed, "hResult : WIA_ERROR_PAPER_JAM" },
            { ScanStatus::IoError, "hResult : WIA_ERROR_DEVICE_COMMUNICATION" },
            { ScanStatus::DeviceBusy, "hResult : WIA_ERROR_BUSY" },
            { ScanStatus::CoverOpen, "hResult : WIA_ERROR_USER_INTERVENTION" },
            { ScanStatus::NoMem, "hResult : -2147024882 : " },
            { ScanStatus::Other, "hResult : WIA_ERROR_GENERAL_ERROR" },
            { ScanStatus::EmptyPage, "hResult : WIA_ERROR_GENERAL_ERROR" },
            { ScanStatus::Cancelled, "" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(platform::ScanStatusName(c.status));
            platform::ClearShownMessageBoxes();
            FakeScanScript script = ScriptedFeeder(3, { "ADF" });
            script.pages[0].readStatus = c.status;
            FakeScanDriver driver(script);
            scanner::SetNextDeviceDialogAnswer(FromFeeder());
            nameSteps_ = { Next("Status", 1) };
            RunWia("fake:0", &driver);
            EXPECT_TRUE(FilesIn(pictures_).empty());
            // The step names no picture and shows no page complete: none was written.
            EXPECT_EQ(saveForm_->Edit_FileName->text(), "");
            EXPECT_NE(saveForm_->Label_Percent->text(), "100% complete");
            if (*c.logged) {
                EXPECT_TRUE(Logged(std::string("idtGetData() : other error. ") + c.logged)) << Log();
                // The user hears why the scan stopped, in the driver's words; a scanner
                // taken meanwhile by another program or computer is named.
                const std::string why = c.status == ScanStatus::DeviceBusy
                    ? scanner::ScannerInUseText("fake:0", scanner::InUseElsewhereText())
                    : "The scan stopped: " + platform::ScanStatusName(c.status);
                EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { why });
                // An error ends the scan: only Close is left.
                EXPECT_FALSE(saveForm_->BackBtn->isEnabled());
            } else {
                EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "The user canceled the scan job." });
                EXPECT_EQ(saveForm_->Label_Cancel->text(), "Canceled scan.");
                EXPECT_TRUE(saveForm_->BackBtn->isEnabled());
            }
            EXPECT_TRUE(Logged("idtGetData() Finish !!!0 pages"));
        }
    }

    TEST_F(WiaTest, AnEmptyFeederAtTheFirstPageIsTriedThreeTimesNotForEver)
    {
        // Every sheet starts, and every read says the feeder is empty: the status keeps
        // telling a sheet is ready.
        FakeScanScript script = ScriptedFeeder(10, { "ADF" });
        for (FakePage& page : script.pages)
            page.readStatus = ScanStatus::NoDocs;
        FakeScanDriver driver(script);
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Empty", 0) };
        RunWia("fake:0", &driver);
        const std::string text = "The user requested a scan and there are no documents left in the document feeder.";
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string>(3, text));
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_TRUE(saveForm_->BackBtn->isEnabled());
    }

    TEST_F(WiaTest, PageFilesAreNeverWrittenOver)
    {
        // Another group's second page under the name a BMP group's takes: the transfer
        // stops before it.
        std::ofstream(PicturePath("Name_001.bmp")) << "another picture";
        FakeScanDriver driver(ScriptedFeeder(10, { "ADF" }));
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Name", 1) };
        RunWia("fake:0", &driver);
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.bmp", "Name_001.bmp" }));
        EXPECT_EQ(ReadBytes(PicturePath("Name_001.bmp")).size(), 15u);
        const std::string exists = "\n(" + std::string(std::strerror(EEXIST)) + ")";
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Can't save file :  : " + PicturePath("Name_001.bmp") + exists });
        // The step names the last page that was written, and no page as complete.
        EXPECT_EQ(saveForm_->Edit_FileName->text(), "Name.bmp");
        EXPECT_NE(saveForm_->Label_Percent->text(), "100% complete");

        // Another group's second page as a JPEG: the page arrives, its picture does not
        // replace the file, the page stays as its bitmap, and the step names the bitmap.
        fs::remove(PicturePath("Name_001.bmp"));
        fs::remove(PicturePath("Name.bmp"));
        std::ofstream(PicturePath("Name_001.jpg")) << "another picture";
        platform::ClearShownMessageBoxes();
        FakeScanDriver again(ScriptedFeeder(2, { "ADF" }));
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Name", 0) };
        RunWia("fake:0", &again);
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.jpg", "Name_001.bmp", "Name_001.jpg" }));
        EXPECT_EQ(ReadBytes(PicturePath("Name_001.jpg")).size(), 15u);
        EXPECT_EQ(saveForm_->Edit_FileName->text(), "Name_001.bmp");
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Can't save file :  : " + PicturePath("Name_001.jpg") + exists });
    }

    // During a page the step's Cancel button, its close box and Escape each cancel the
    // scan: the pages before it are kept and converted, and the button reads Close.
    TEST_F(WiaTest, CancelDuringAPageCancelsTheScanAndKeepsTheEarlierPages)
    {
        const struct {
            const char* name;
            std::function<void(scanner::TNetWIASaveFm&)> cancel;
        } ways[] = {
            { "Cancel", [](scanner::TNetWIASaveFm& form) { form.CancelBtn->click(); } },
            { "the close box", [](scanner::TNetWIASaveFm& form) { form.close(); } },
            { "Escape", [](scanner::TNetWIASaveFm& form) { QTest::keyClick(&form, Qt::Key_Escape); } },
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            StartCase();
            FakeScanScript script = ScriptedFeeder(3, { "ADF" });
            bool offered = false;
            // The device's thread reads; the step's buttons are pressed on the GUI thread.
            script.onRead = [this, &way, &offered](int read) {
                if (read != 2)
                    return;
                platform::Synchronize([&] {
                    offered = saveForm_->CancelBtn->isEnabled() && saveForm_->CancelBtn->text() == "Cancel";
                    way.cancel(*saveForm_);
                });
            };
            FakeScanDriver driver(script);
            scanner::SetNextDeviceDialogAnswer(FromFeeder());
            nameSteps_ = { Next("Stop", 0) };
            RunWia("fake:0", &driver);
            EXPECT_TRUE(offered);
            EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Stop.jpg" });
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "The user canceled the scan job." });
            EXPECT_EQ(saveForm_->Label_Cancel->text(), "Canceled scan.");
            EXPECT_TRUE(saveForm_->Label_Cancel->isVisibleTo(saveForm_.get()));
            EXPECT_FALSE(saveForm_->BackBtn->isEnabled());
            EXPECT_EQ(saveForm_->CancelBtn->text(), "Close");
            EXPECT_TRUE(Logged("Save JPEG Finish !!!1 th page"));
        }
    }

    // A cancel that arrives as a page's last bytes come in (its progress at 100%) keeps
    // no page: the step does not show the page complete.
    TEST_F(WiaTest, ACancelOnAPagesLastReadShowsThePageNotComplete)
    {
        bool cancelled = false;
        QObject::connect(saveForm_->ProgressBar_Scan, &QProgressBar::valueChanged, saveForm_.get(),
            [this, &cancelled](int value) {
                if (value == 100 && !cancelled && saveForm_->CancelBtn->text() == "Cancel") {
                    cancelled = true;
                    saveForm_->CancelBtn->click();
                }
            });
        FakeScanDriver driver(ScriptedFeeder(3, { "ADF" }));
        scanner::SetNextDeviceDialogAnswer(FromFeeder());
        nameSteps_ = { Next("Last", 0) };
        RunWia("fake:0", &driver);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "The user canceled the scan job." });
        EXPECT_NE(saveForm_->Label_Percent->text(), "100% complete");
        EXPECT_NE(saveForm_->ProgressBar_Scan->value(), 100);
        EXPECT_EQ(saveForm_->Edit_FileName->text(), "");
    }

    // A page read that throws (memory that cannot be had, an error inside the program)
    // ends the transfer with a message, on the GUI thread that runs it: the pages before it
    // are kept and the step ends with Close, the program goes on.
    TEST_F(WiaTest, AnExceptionWhileAPageIsReadEndsTheScanWithAMessage)
    {
        for (const ThrowingRead& c : ThrowingReads()) {
            SCOPED_TRACE(c.name);
            StartCase();
            FakeScanScript script = ScriptedFeeder(3, { "ADF" });
            script.onRead = [&c](int read) {
                if (read == c.read)
                    c.fail();
            };
            FakeScanDriver driver(script);
            scanner::SetNextDeviceDialogAnswer(FromFeeder());
            nameSteps_ = { Next("Name", 0) };
            RunWia("fake:0", &driver);
            // The pages before the one that failed are kept, and said with the reason.
            const std::vector<std::string> kept = c.read > 1 ? std::vector<std::string> { "Name.jpg" }
                                                             : std::vector<std::string> {};
            const std::string said = c.read > 1
                ? scanner::ArrivedPagesText(StoppedBy(c.kind), 1, true, PicturePath("Name.jpg"))
                : StoppedBy(c.kind);
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { said });
            EXPECT_EQ(FilesIn(pictures_), kept);
            EXPECT_TRUE(scanner::WiaTransferEnded);
            EXPECT_EQ(saveForm_->CancelBtn->text(), "Close");
            EXPECT_NE(saveForm_->Label_Percent->text(), "100% complete");
        }
    }

    // --- The name step ---

    class WiaNameStepTest : public WiaTest {
    protected:
        // Presses Next in a shown name step: the name taken, or nothing when the step
        // stays open.
        std::optional<std::string> Press(const std::string& name, const std::string& folder, int format = 0)
        {
            setForm_->show();
            setForm_->FileNameEdit->setText(QString::fromStdString(name));
            setForm_->FilePathEdit->setText(QString::fromStdString(folder));
            setForm_->FileFmtComboBox->setCurrentIndex(format);
            setForm_->setResult(scanner::mrNone);
            scanner::WiaSaveName.clear();
            setForm_->NextBtnClick();
            if (setForm_->isVisible()) {
                setForm_->hide();
                return std::nullopt;
            }
            EXPECT_EQ(setForm_->result(), scanner::mrOk);
            return scanner::WiaSaveName;
        }
        void Touch(const std::string& name) { std::ofstream(PicturePath(name)) << "x"; }
    };

    TEST_F(WiaNameStepTest, NamesAndFoldersThatCannotBeTheGroupsAreRefused)
    {
        // A deep folder, so that a name within the step's 64 characters can be too long.
        const std::string folder = pictures_ + "/" + std::string(150, 'd') + "/";
        fs::create_directories(folder);
        // The longest file of a group is its page 1000: folder + name + "_999" + ".jpg".
        const std::size_t room = 250 - folder.size() - 8;
        ASSERT_LT(room, 64u);
        struct Case {
            const char* fault;
            std::string name;
            std::string folder;
            std::string message; // empty: accepted
        };
        const std::string saveError = "Can't save file : \n\n";
        const std::vector<Case> cases {
            { "empty name", "", folder, "Please input a name for this group of pictures !" },
            { "empty folder", "Picture", "", "Please choose a place to save this group of pictures !" },
            { "a name with a separator", "../Picture", folder, saveError + "../Picture" },
            { "the parent folder as a name", "..", folder, saveError + ".." },
            { "the last page's name too long", std::string(room + 1, 'n'), folder,
                saveError + folder + std::string(room + 1, 'n') + ".jpg" },
            { "the last page's name just fits", std::string(room, 'n'), folder, "" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fault);
            platform::ClearShownMessageBoxes();
            const auto taken = Press(c.name, c.folder);
            if (c.message.empty()) {
                EXPECT_EQ(taken, c.name);
                EXPECT_TRUE(test::ShownMessageTexts().empty());
            } else {
                EXPECT_EQ(taken, std::nullopt);
                EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { c.message });
            }
        }
        EXPECT_EQ(scanner::WiaSaveExt, ".jpg");
        EXPECT_EQ(scanner::WiaSaveFolder, folder);
    }

    TEST_F(WiaNameStepTest, ATakenNameGetsTheFirstFreeThreeDigitNumber)
    {
        const std::string folder = pictures_ + "/";
        EXPECT_EQ(Press("Picture", folder), "Picture");
        Touch("Picture.bmp");
        EXPECT_EQ(Press("Picture", folder), "Picture 001");
        // A .jpg or .bmp of the candidate blocks it whatever the format.
        Touch("Picture 001.jpg");
        EXPECT_EQ(Press("Picture", folder, 1), "Picture 002");
        EXPECT_EQ(scanner::WiaSaveExt, ".bmp");
        EXPECT_FALSE(scanner::WiaReplaceGroup);
    }

    TEST_F(WiaNameStepTest, WithEveryNumberTakenTheQuestionDecides)
    {
        const std::string folder = pictures_ + "/";
        Touch("Picture.jpg");
        for (int i = 1; i <= 1000; ++i)
            Touch("Picture" + scanner::WiaGroupNumber(i) + ".jpg");
        platform::SetNextAnswer(platform::MessageAnswer::No);
        EXPECT_EQ(Press("Picture", folder), std::nullopt);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].request.text, "File existed already ! Overwirte?");
        EXPECT_EQ(Boxes()[0].request.caption, "Network Scanner");
        EXPECT_EQ(Boxes()[0].request.buttons, platform::MessageButtons::YesNo);
        platform::SetNextAnswer(platform::MessageAnswer::Yes);
        EXPECT_EQ(Press("Picture", folder), "Picture");
        EXPECT_TRUE(scanner::WiaReplaceGroup);
    }

    TEST_F(WiaNameStepTest, TheStepProposesThePicturesFolderAndKeepsAChosenOne)
    {
        setForm_->FilePathEdit->clear();
        setForm_->DefaultFolder = "/nowhere/";
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        const std::string expected
            = QFileInfo(pictures).isDir() ? pictures.toStdString() + "/" : std::string("/nowhere/");
        setForm_->show();
        EXPECT_EQ(setForm_->FilePathEdit->text().toStdString(), expected);
        setForm_->hide();
        console::SetNextOpenFileName(QString::fromStdString(temp_));
        setForm_->BrowseBtnClick();
        EXPECT_EQ(setForm_->FilePathEdit->text().toStdString(), temp_ + "/");
        EXPECT_EQ(scanner::WiaBrowseStart, expected);
        // A folder chosen before stays at the next showing.
        setForm_->show();
        EXPECT_EQ(setForm_->FilePathEdit->text().toStdString(), temp_ + "/");
        setForm_->FileFmtComboBox->setCurrentIndex(1);
        EXPECT_EQ(setForm_->FileFmtComboBox1->currentText(), "BMP");
        setForm_->hide();
    }

    // --- The callback, the texts, the preview ---

    TEST_F(WiaTest, TheCallbackCountsItsReferencesAndCarriesTheCancel)
    {
        saveForm_->show();
        saveForm_->Timer->stop();
        auto* callback = new scanner::CWiaDataCallback(saveForm_.get());
        EXPECT_EQ(callback->QueryInterface(platform::IID_IWiaDataCallback, nullptr), platform::E_POINTER);
        void* other = &other;
        EXPECT_EQ(callback->QueryInterface(platform::WiaImgFmt_BMP, &other), platform::E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        void* unknown = nullptr;
        EXPECT_EQ(callback->QueryInterface(platform::IID_IUnknown, &unknown), platform::S_OK);
        EXPECT_EQ(unknown, static_cast<platform::IWiaDataCallback*>(callback));
        EXPECT_EQ(callback->AddRef(), 3u);

        scanner::WiaCancelRequested = false;
        scanner::WiaProgressStarted = false;
        EXPECT_EQ(callback->BandedDataCallback(platform::IT_MSG_STATUS, 1, 40, 0, 0, 0, 0, nullptr), platform::S_OK);
        EXPECT_EQ(saveForm_->ProgressBar_Scan->value(), 40);
        EXPECT_EQ(saveForm_->Label_Percent->text(), "40% complete");
        EXPECT_TRUE(scanner::WiaProgressStarted);
        scanner::WiaCancelRequested = true;
        EXPECT_EQ(callback->BandedDataCallback(platform::IT_MSG_STATUS, 1, 60, 0, 0, 0, 0, nullptr), platform::S_FALSE);
        EXPECT_EQ(callback->BandedDataCallback(platform::IT_MSG_DATA, 1, 0, 0, 0, 0, 0, nullptr), platform::S_FALSE);
        EXPECT_TRUE(Logged("IT_MSG_DATA"));
        scanner::WiaCancelRequested = false;
        saveForm_->hide();

        EXPECT_EQ(callback->Release(), 2u);
        EXPECT_EQ(callback->Release(), 1u);
        EXPECT_EQ(callback->Release(), 0u);
    }

    TEST(WiaTexts, ResultsReadByTheirNamesAndOthersByTheirNumber)
    {
        const std::vector<std::pair<platform::HRESULT, std::string>> cases {
            { platform::WIA_ERROR_PAPER_EMPTY, "hResult : WIA_ERROR_PAPER_EMPTY" },
            { platform::WIA_ERROR_OFFLINE, "hResult : WIA_ERROR_OFFLINE" },
            { platform::WIA_S_NO_DEVICE_AVAILABLE, "hResult : WIA_S_NO_DEVICE_AVAILABLE" },
            { platform::WIA_ERROR_INVALID_COMMAND, "hResult : WIA_ERROR_INVALID_COMMAND" },
            { platform::E_FAIL, "hResult : -2147467259 : " },
            { platform::S_OK, "hResult : 0 : " },
        };
        for (const auto& [hr, text] : cases)
            EXPECT_EQ(scanner::WiaErrorText(hr), text);
        EXPECT_EQ(scanner::WiaPageSuffix(0), "");
        EXPECT_EQ(scanner::WiaPageSuffix(1), "_001");
        EXPECT_EQ(scanner::WiaPageSuffix(1000), "_1000");
        EXPECT_EQ(scanner::WiaGroupNumber(7), " 007");
    }

    TEST(WiaPreview, ThePictureKeepsItsProportionsInTheFrameAndNeedsAWidthAndHeight)
    {
        using Box = scanner::PreviewBox;
        EXPECT_EQ(scanner::PreviewSize(2550, 3300, 145, 200), (Box { 145, 187 }));
        EXPECT_EQ(scanner::PreviewSize(3300, 2550, 145, 200), (Box { 145, 112 }));
        EXPECT_EQ(scanner::PreviewSize(1000, 4000, 145, 200), (Box { 50, 200 }));
        EXPECT_EQ(scanner::PreviewSize(145, 200, 145, 200), (Box { 145, 200 }));
        // A sliver still shows a line.
        EXPECT_EQ(scanner::PreviewSize(100000, 1, 145, 200), (Box { 145, 1 }));
        for (const auto& [w, h] : std::vector<std::pair<int, int>> { { 0, 3300 }, { 2550, 0 }, { -1, 10 } })
            EXPECT_EQ(scanner::PreviewSize(w, h, 145, 200), std::nullopt) << w << " x " << h;
        EXPECT_EQ(scanner::PreviewSize(10, 10, 0, 200), std::nullopt);
    }

} // namespace
} // namespace veltrane::testing
