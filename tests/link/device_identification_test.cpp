// Device identification and driver names over the machine's device tree: the tree is
// made of the small registry files in devicetrees/, joined into the machine's file that
// the registry reads through its environment override. The user is no administrator, so
// nothing here could write the machine's file.

#include "link/Reg_function.h"

#include "link/Debugprint.h"
#include "platform/registry_fixture.h"

#include <algorithm>
#include <filesystem>

namespace veltrane::testing {
namespace {

    using namespace veltrane::link;

    // Registry path below which the device tree lists each enumerator's devices and instances.
    const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
    // Driver-key prefix of the device class that the scanner and camera cases use.
    const std::string kStillImageClass = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";

    class DeviceTreeTest : public RegistryFixture {
    protected:
        // The pieces are joined in sorted file-name order, so the machine file is the same on
        // every run. Sub-keys enumerate in that file order.
        void SetUp() override
        {
            RegistryFixture::SetUp();
            std::vector<std::filesystem::path> pieces;
            for (const auto& entry :
                std::filesystem::directory_iterator(VELTRANE_SOURCE_DIR "/tests/link/devicetrees"))
                pieces.push_back(entry.path());
            std::sort(pieces.begin(), pieces.end());
            std::string machine;
            for (const auto& piece : pieces)
                machine += readFile(piece.string()) + "\n";
            writeFile(systemFile_, machine);
            // Without administrator rights nothing could write the machine file, so the readers
            // are checked working read-only.
            setAdministrator(false);
            // Collects WriteDebugLog texts into log_; the previous hook is put back in TearDown.
            previousHook_ = SetDebugLogHook([this](const std::string& text) { log_.push_back(text); });
        }

        void TearDown() override
        {
            SetDebugLogHook(previousHook_);
            RegistryFixture::TearDown();
        }

        // Trace lines of the readers, not the registry file's own reports.
        std::vector<std::string> readerTraces()
        {
            std::vector<std::string> found;
            for (const std::string& line : traces()) {
                if (line.find("() : ") != std::string::npos)
                    found.push_back(line);
            }
            return found;
        }

        std::vector<std::string> log_;

    private:
        DebugLogHook previousHook_;
    };

    TEST_F(DeviceTreeTest, ReadersTakeWhatFitsTheirBufferAndReadMalformedValuesAsAbsentWithATrace)
    {
        enum Reader { Text, Dword, Multi };
        struct Case {
            const char* fault;
            Reader reader;
            std::string name;
            std::vector<std::string> expected; // a text or a number as one entry; a list
            bool traced;
        };
        const std::vector<std::string> none;
        const std::vector<std::string> noText { "" };
        const std::vector<std::string> zero { "0" };
        // Ten texts of 100 characters and one of 12: 1012 characters plus 11 terminators plus the
        // final zero make exactly 1024 bytes.
        std::vector<std::string> list1024;
        for (int i = 0; i < 10; ++i)
            list1024.push_back(std::string(100, 'm'));
        list1024.push_back(std::string(12, 'm'));
        const std::vector<Case> cases = {
            { "a stored text", Text, "Text", { "plain" }, false },
            { "255 bytes and the terminator fill the buffer", Text, "Text255", { std::string(255, 'a') },
                false },
            { "256 bytes do not fit and are not cut", Text, "Text256", noText, true },
            { "a text ends at its first zero", Text, "TextWithZero", { "AB" }, false },
            { "a text stored with its zero", Text, "TextEndingInZero", { "AB" }, false },
            { "an expandable text is read unexpanded", Text, "Expand", { "%SystemRoot%\\twain_32" }, false },
            { "a missing text is empty, silently", Text, "Missing", noText, false },
            { "a number is no text", Text, "Number", noText, true },
            { "a multi-string is no text", Text, "Multi", noText, true },
            { "a stored number", Dword, "Number", { "10" }, false },
            { "a text is no number", Dword, "NumberAsText", zero, true },
            { "two bytes are no number", Dword, "ShortNumber", zero, true },
            { "five bytes are no number", Dword, "LongNumber", zero, true },
            { "binary bytes are no number", Dword, "BinaryNumber", zero, true },
            { "a missing number is 0, silently", Dword, "Missing", zero, false },
            { "a readable multi-string", Multi, "Multi", { "USB\\Class_07&SubClass_01", "USB\\Class_07" },
                false },
            { "a multi-string without its zeros ends at its bytes", Multi, "MultiUnterminated", { "A", "B" },
                false },
            { "a multi-string with one final zero", Multi, "MultiOneZero", { "A" }, false },
            { "a leading zero gives one empty text", Multi, "MultiLeadingZero", { "" }, false },
            { "no bytes give no texts", Multi, "MultiEmpty", none, false },
            { "1024 bytes fill the buffer", Multi, "Multi1024", list1024, false },
            { "1025 bytes do not fit and are not cut", Multi, "Multi1025", none, true },
            { "a text is no multi-string", Multi, "MultiAsText", none, true },
            { "a missing multi-string is empty, silently", Multi, "Missing", none, false },
        };
        // Every malformed value lives under this one key, and the trace of a failed read must name
        // it.
        const std::string key = "SYSTEM\\Malformed\\";
        for (const Case& c : cases) {
            const std::size_t tracesBefore = readerTraces().size();
            std::vector<std::string> read;
            if (c.reader == Text) {
                // Each output starts out stale, to show that the reader overwrites it even when
                // the value is missing or malformed.
                std::string text = "stale";
                RegReadText(key, c.name, text);
                read = { text };
            } else if (c.reader == Dword) {
                uint32_t number = 77;
                RegReadDword(key, c.name, number);
                read = { std::to_string(number) };
            } else {
                std::vector<std::string> list { "stale" };
                RegReadMultiText(key, c.name, list);
                read = list;
            }
            EXPECT_EQ(read, c.expected) << c.fault;
            const std::vector<std::string> traced = readerTraces();
            // A malformed value gives exactly one reader trace. A missing or well-formed value
            // gives none.
            ASSERT_EQ(traced.size() - tracesBefore, c.traced ? 1u : 0u) << c.fault;
            if (c.traced) {
                EXPECT_EQ(traced.back().rfind("VL:", 0), 0u) << c.fault;
                EXPECT_NE(traced.back().find(key + c.name), std::string::npos) << c.fault;
            }
        }
    }

    TEST_F(DeviceTreeTest, ReadersOfAMissingKeyGiveNothing)
    {
        std::string text = "stale";
        // A missing key clears each output without a trace. An empty key and a key without its
        // trailing backslash are read the same way.
        RegReadText("SYSTEM\\Nothing\\", "Text", text);
        EXPECT_EQ(text, "");
        uint32_t number = 5;
        RegReadDword("", "Number", number);
        EXPECT_EQ(number, 0u);
        std::vector<std::string> list { "stale" };
        RegReadMultiText("SYSTEM\\Nothing", "Multi", list);
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(readerTraces().empty());
    }

    TEST_F(DeviceTreeTest, SubKeysEnumerateInTheFilesOrderAndOutOfRangeIsEmpty)
    {
        const std::string functions = kEnum + "USB\\Vid_1A2B&Pid_0301\\D4001\\Device Parameters\\Functions\\";
        struct Case {
            const char* fault;
            std::string key;
            int index;
            std::string expected;
        };
        const std::vector<Case> cases = {
            { "first sub-key", functions, 0, "PRINT" },
            { "second sub-key in file order", functions, 1, "SCAN" },
            { "past the last", functions, 2, "" },
            { "negative index", functions, -1, "" },
            { "key without the trailing backslash", kEnum + "USB\\Vid_1A2B&Pid_0801", 1, "SECOND" },
            { "missing key", kEnum + "USB\\Vid_FFFF&Pid_FFFF\\", 0, "" },
        };
        for (const Case& c : cases)
            EXPECT_EQ(RegEnumSubKey(c.key, c.index), c.expected) << c.fault;
    }

    TEST_F(DeviceTreeTest, PrinterQueueIsTheLastOnTheInstanceAndTheFaxSharesTwoModelWords)
    {
        struct Case {
            const char* fault;
            std::string enumName;
            std::string prefix;
            bool found;
            std::string printerQueue, printerPort, faxQueue, faxPort;
        };
        const std::vector<Case> cases = {
            { "last queue on the instance wins, its ID matched ignoring case; a two-word fax beats an "
              "earlier "
              "one-word fax",
                "USBPRINT", "7&a100&0", true, "Alpha X100 Series", "USB001", "Alpha X100 Fax", "USB002" },
            { "\"Series\" is no model word, so one shared word is no fax", "USBPRINT", "7&b200&0", true,
                "Beta Y200", "USB011", "", "" },
            { "a queue of the printer's own driver is never the fax", "USBPRINT", "7&c300&0", true,
                "Gamma Z300", "USB021", "", "" },
            { "a fax queue without a port is never taken", "USBPRINT", "7&d400&0", true, "Delta W400",
                "USB031", "", "" },
            { "the later printer queue's driver chooses the fax; of equal faxes the earlier stays",
                "USBPRINT", "7&e500&0", true, "Epsilon New", "USB043", "Epsilon V2 Fax A", "USB044" },
            { "an instance without a driver is passed over", "USBPRINT", "7&f600", true, "Eta U600", "USB052",
                "", "" },
            { "an instance without a queue finds nothing", "USBPRINT", "7&g700&0", false, "", "", "", "" },
            { "only the first ten instances are looked at", "USBPRINT", "7&z800&9", false, "", "", "", "" },
            { "a prefix of no instance", "USBPRINT", "7&none&0", false, "", "", "", "" },
            { "a DOT4 printer function's queues", "DOT4PRT", "7&p400p&0", true, "Delphin P400", "DOT4_001",
                "Delphin P400 Fax", "DOT4_002" },
            { "a DOT4 prefix under the USB printer enumerator", "USBPRINT", "7&p400p&0", false, "", "", "",
                "" },
        };
        for (const Case& c : cases) {
            // Outputs start out stale. Every case, found or not, checks them, so a miss must also
            // clear them to empty text.
            std::string printerQueue = "stale", faxQueue = "stale", printerPort = "stale", faxPort = "stale";
            EXPECT_EQ(
                FindPrinterAndFax(c.enumName, c.prefix, &printerQueue, &faxQueue, &printerPort, &faxPort),
                c.found)
                << c.fault;
            EXPECT_EQ(printerQueue, c.printerQueue) << c.fault;
            EXPECT_EQ(printerPort, c.printerPort) << c.fault;
            EXPECT_EQ(faxQueue, c.faxQueue) << c.fault;
            EXPECT_EQ(faxPort, c.faxPort) << c.fault;
        }
    }

    TEST_F(DeviceTreeTest, EmptyPrefixOrMissingOutputLeavesTheOutputsUntouched)
    {
        std::string printerQueue = "kept", faxQueue = "kept", printerPort = "kept", faxPort = "kept";
        // An empty prefix or any null output returns false before anything is written: all four
        // outputs stay "kept".
        EXPECT_FALSE(FindPrinterAndFax("USBPRINT", "", &printerQueue, &faxQueue, &printerPort, &faxPort));
        EXPECT_FALSE(
            FindPrinterAndFax("USBPRINT", "7&a100&0", &printerQueue, nullptr, &printerPort, &faxPort));
        for (const std::string* output : { &printerQueue, &faxQueue, &printerPort, &faxPort })
            EXPECT_EQ(*output, "kept");
    }

    TEST_F(DeviceTreeTest, ScanDriverGivesTheDeviceTypeAndNamesOnlyForAScanner)
    {
        struct Case {
            const char* fault;
            std::string driverKey;
            uint32_t type;
            std::string scannerName, twainSource, deviceId; // "kept" when untouched
        };
        const std::vector<Case> cases = {
            { "a scanner fills its three names", kStillImageClass + "0002", 1, "Corvo C200 Scanner",
                "Corvo C200 TWAIN", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0002" },
            { "a camera gives 2 and leaves the names", kStillImageClass + "0006", 2, "kept", "kept", "kept" },
            { "a driver key of another class gives 0", "{36fc9e60-c465-11cf-8056-444553540000}\\0012", 0,
                "kept", "kept", "kept" },
            { "a missing driver key gives 0", kStillImageClass + "0099", 0, "kept", "kept", "kept" },
            { "an empty driver key gives 0", "", 0, "kept", "kept", "kept" },
        };
        for (const Case& c : cases) {
            // The names are filled only for type 1; a camera (type 2) and the failing keys (type
            // 0) leave them as they were.
            std::string scannerName = "kept", twainSource = "kept", deviceId = "kept";
            EXPECT_EQ(GetScanDriver(c.driverKey, &scannerName, &twainSource, &deviceId), c.type) << c.fault;
            EXPECT_EQ(scannerName, c.scannerName) << c.fault;
            EXPECT_EQ(twainSource, c.twainSource) << c.fault;
            EXPECT_EQ(deviceId, c.deviceId) << c.fault;
            // With null outputs the same device type comes back, so the outputs are optional.
            EXPECT_EQ(GetScanDriver(c.driverKey, nullptr, nullptr, nullptr), c.type)
                << c.fault << ", no outputs";
        }
    }

    TEST_F(DeviceTreeTest, InstanceKeyIsChosenBySerialOrInterfacePrefix)
    {
        struct Case {
            const char* fault;
            std::string vid, pid;
            int mi;
            std::string match;
            std::string expected; // below Enum\USB\, without the trailing backslash; "" for none
        };
        const std::vector<Case> cases = {
            { "serial \"0\" takes the first instance", "1A2B", "0801", -1, "0", "Vid_1A2B&Pid_0801\\FIRST" },
            { "the instance named by the serial", "1A2B", "0801", -1, "SECOND", "Vid_1A2B&Pid_0801\\SECOND" },
            { "the serial compares case-sensitively", "1A2B", "0801", -1, "second", "" },
            { "no instance of the serial", "1A2B", "0801", -1, "THIRD", "" },
            { "no such device", "1A2B", "9999", -1, "0", "" },
            { "04E8/3413 passes over names that begin with the serial", "04E8", "3413", -1, "S123",
                "Vid_04E8&Pid_3413\\ABC" },
            { "04E8/3413 takes the first name not beginning with the serial", "04E8", "3413", -1, "ABC",
                "Vid_04E8&Pid_3413\\S123&x" },
            { "a missing sub-key is never taken as the instance", "132B", "2058", -1, "S9", "" },
            { "the interface instance of the device's prefix", "1A2B", "0201", 0, "6&c200&0",
                "Vid_1A2B&Pid_0201&MI_00\\6&c200&0&0000" },
            { "of several interface instances with the prefix the last wins", "1A2B", "0201", 0, "&0&0000",
                "Vid_1A2B&Pid_0201&MI_00\\6&c299&0&0000" },
            { "an empty prefix is in no name", "1A2B", "0201", 0, "", "" },
            { "interfaces go up to MI_09 only", "1A2B", "0201", 10, "6&c200&0", "" },
            { "a number below -1 names nothing", "1A2B", "0801", -2, "0", "" },
        };
        for (const Case& c : cases) {
            const std::string expected = c.expected.empty() ? "" : kEnum + "USB\\" + c.expected + "\\";
            EXPECT_EQ(FindUsbInstanceKey(c.vid, c.pid, c.mi, c.match), expected) << c.fault;
        }
    }

    TEST_F(DeviceTreeTest, WhatInterfaceFindsTheFunctionsAndNamesOfEachDevice)
    {
        struct Case {
            const char* device;
            std::string vid, pid, serial;
            bool useSerial;
            USBClass flags;
            DeviceDriverInfo names;
        };
        const std::string scanId = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\";
        const std::vector<Case> cases = {
            { "a printer with a fax queue of its model", "1A2B", "0101", "PR0001", true, USBCLASS_PRINTER,
                { "Alpha X100 Series", "USB001", "Alpha X100 Fax", "USB002", "", "", "" } },
            { "a composite printer-scanner", "1A2B", "0201", "CMP001", true,
                USBCLASS_COMPOSITE | USBCLASS_PRINTER | USBCLASS_SCANNER,
                { "Corvo C200 Series", "USB003", "", "", "Corvo C200 Scanner", "Corvo C200 TWAIN",
                    scanId + "0002" } },
            { "a composite whose fax function comes first, with a third printer interface", "1A2B", "0202",
                "MFP001", true,
                USBCLASS_COMPOSITE | USBCLASS_PRINTER | USBCLASS_PRINTER_SECOND | USBCLASS_UNKNOWN,
                { "Falco F300", "USB005", "Falco F300 FAX", "USB004", "", "", "" } },
            { "a composite whose second printer function's queue becomes the fax queue", "1A2B", "0203", "GAR001",
                true, USBCLASS_COMPOSITE | USBCLASS_PRINTER | USBCLASS_PRINTER_SECOND,
                { "Garrulus G600", "USB007", "Garrulus Send", "USB008", "", "", "" } },
            { "a DOT4 device with print and scan functions", "1A2B", "0301", "D4001", true,
                USBCLASS_DOT4 | USBCLASS_PRINTER | USBCLASS_SCANNER,
                { "Delphin P400", "DOT4_001", "Delphin P400 Fax", "DOT4_002", "Delphin P400 Scan",
                    "Delphin P400 TWAIN", scanId + "0003" } },
            { "a composite with a DOT4USB interface and a scanner", "1A2B", "0701", "CD001", true,
                USBCLASS_COMPOSITE | USBCLASS_DOT4 | USBCLASS_PRINTER | USBCLASS_SCANNER,
                { "Cygnus D500", "DOT4_003", "", "", "Cygnus D500 Scanner", "Cygnus D500 TWAIN",
                    scanId + "0004" } },
            { "a storage device", "1A2B", "0401", "ST001", true, USBCLASS_STORAGE, {} },
            { "an unknown device", "1A2B", "0501", "UNK001", true, USBCLASS_UNKNOWN, {} },
            { "a scanner by its service", "1A2B", "0601", "SC001", true, USBCLASS_SCANNER,
                { "", "", "", "", "Hydra H900 Scanner", "Hydra H900 TWAIN", scanId + "0005" } },
            { "a camera by its driver's device type", "1A2B", "0602", "CAM001", true, USBCLASS_CAMERA, {} },
            { "vendor 04E8 is a scanner without still-image data", "04E8", "3413", "S123", true,
                USBCLASS_SCANNER, {} },
            { "vendor 132B without an instance is no device", "132B", "2058", "S9", true, 0, {} },
            { "a device that is not there", "1A2B", "9999", "X", true, 0, {} },
            { "the instance of the serial", "1A2B", "0801", "SECOND", true, USBCLASS_AUDIO, {} },
            { "without the serial, the first instance", "1A2B", "0801", "SECOND", false, USBCLASS_HID, {} },
        };
        // The machine file is read before and after the cases, to show that WhatInterface only
        // reads it.
        const std::string machineBefore = readFile(systemFile_);
        for (const Case& c : cases) {
            DeviceDriverInfo names;
            EXPECT_EQ(WhatInterface(c.vid, c.pid, c.serial, c.useSerial, &names), c.flags) << c.device;
            // Passing nullptr for the names gives the same flags, so the names are optional.
            EXPECT_EQ(WhatInterface(c.vid, c.pid, c.serial, c.useSerial, nullptr), c.flags)
                << c.device << ", flags only";
            EXPECT_EQ(names.PrinterQueue, c.names.PrinterQueue) << c.device;
            EXPECT_EQ(names.PrinterPort, c.names.PrinterPort) << c.device;
            EXPECT_EQ(names.FaxQueue, c.names.FaxQueue) << c.device;
            EXPECT_EQ(names.FaxPort, c.names.FaxPort) << c.device;
            EXPECT_EQ(names.ScannerName, c.names.ScannerName) << c.device;
            EXPECT_EQ(names.TwainSource, c.names.TwainSource) << c.device;
            EXPECT_EQ(names.ScannerDeviceId, c.names.ScannerDeviceId) << c.device;
        }
        EXPECT_EQ(readFile(systemFile_), machineBefore);
        // No path through these devices meets a malformed value, so no reader trace appears.
        EXPECT_TRUE(readerTraces().empty());
    }

} // namespace
} // namespace veltrane::testing
