// The per-device auto-connect record in the user's registry file: the round trip, the
// read-back rules, the key's name (also from hostile network texts), a device without a
// record, the scanner-import commands, and a store that fails reaching its caller.

#include "autoconnect/Autoconnectinfo.h"

#include "console/Appglobals.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Reg_function.h"
#include "platform/registry_fixture.h"

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

    using namespace veltrane::autoconnect;
    using console::kSettingsKey;

    // Fills only the four fields that name a device's key (server MAC, Vid, Pid and serial, with
    // "SN0001" as the default serial), so every other field keeps its default value.
    AutoConnectInfo KeyFields(const std::string& serial = "SN0001")
    {
        AutoConnectInfo info;
        info.ServerMAC = "02:00:00:42:00:11";
        info.DeviceVid = "1A2B";
        info.DevicePid = "0101";
        info.DeviceSNo = serial;
        return info;
    }

    // Starts from KeyFields and gives every remaining field a non-default value, so a round trip
    // that drops or swaps any field shows up as a mismatch; ScanIndex is 2 and each switch is 1.
    AutoConnectInfo FullRecord()
    {
        AutoConnectInfo info = KeyFields();
        info.ServerName = "LB1";
        info.ServerIP = "10.42.0.11";
        info.DeviceType = "MFP";
        info.DeviceManufacturer = "Ostrander";
        info.DeviceProduct = "Laser 5";
        info.PrinterEnable = 1;
        info.PrinterName = "Ostrander Laser 5";
        info.PrinterPort = "USB001";
        info.FaxEnable = 1;
        info.FaxName = "Ostrander Fax";
        info.FaxPort = "USB002";
        info.ScanIndex = 2;
        info.ScanNameWIA = "Ostrander Scan";
        info.ScanNameTwain = "Ostrander TWAIN";
        info.ScanToTwainEnable = 1;
        info.AutoAskUser = 1;
        info.Reserve2 = "r2";
        info.Reserve3 = "r3";
        return info;
    }

    // Runs each test on the registry that RegistryFixture provides and collects every debug-log
    // line into log_, so tests can check what a failed read reports.
    class AutoConnectInfoTest : public RegistryFixture {
    protected:
        void SetUp() override
        {
            RegistryFixture::SetUp();
            // The hook is installed after the base setup and the previous one is kept, so TearDown
            // can hand logging back unchanged to whatever ran before.
            previousHook_ = link::SetDebugLogHook([this](const std::string& text) { log_.push_back(text); });
        }
        void TearDown() override
        {
            // Undoes SetUp in reverse order: the hook is restored before the base fixture tears
            // down.
            link::SetDebugLogHook(previousHook_);
            RegistryFixture::TearDown();
        }

        // Lists the device subkeys under the settings key's "Auto-Connect" key; if that key can't
        // be opened it returns an empty list, so a test that wrote nothing sees no devices.
        std::vector<std::string> DeviceKeys()
        {
            platform::Registry registry(platform::KEY_READ);
            if (!registry.openKey(std::string(kSettingsKey) + "\\Auto-Connect", false))
                return {};
            return registry.getKeyNames();
        }

        std::vector<std::string> log_;

    private:
        link::DebugLogHook previousHook_;
    };

    TEST_F(AutoConnectInfoTest, ARecordRoundTripsWithAllItsValuesInFieldOrder)
    {
        const AutoConnectInfo written = FullRecord();
        ASSERT_TRUE(WriteDeviceReg(kSettingsKey, written));
        // The read starts from the key fields alone because ReadDeviceReg finds the record through
        // the fields of the info it is given.
        AutoConnectInfo read = KeyFields();
        ASSERT_TRUE(ReadDeviceReg(kSettingsKey, read));
        EXPECT_EQ(read, written);

        platform::Registry registry(platform::KEY_READ);
        ASSERT_TRUE(registry.openKey(*DeviceKeyPath(kSettingsKey, written), false));
        const std::vector<std::string> names = registry.getValueNames();
        // The names are compared index by index with console::RegValueNames, so the values must be
        // written in that order, not just as the same set.
        ASSERT_EQ(names.size(), console::RegValueNames.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(names[i], console::RegValueNames[i]);
        std::string text;
        // Numbers are stored as decimal text: ScanIndex 2 reads back as "2".
        registry.readString("ScanIndex", text);
        EXPECT_EQ(text, "2");
        registry.readString("PrinterEnable", text);
        EXPECT_EQ(text, "1");
    }

    TEST_F(AutoConnectInfoTest, SwitchesReadOnlyZeroOrOneAndScanIndexOnlyOneOrTwo)
    {
        struct Case {
            const char* stored;
            uint8_t asSwitch;
            int32_t asScanIndex;
        };
        // Each case pairs a stored text with the switch value and the ScanIndex it must read as.
        // "2" is not a valid switch, so it reads as 0, but it is a valid ScanIndex. " 1" and "1x"
        // read as 0, so only the exact digit text counts.
        const Case cases[] = { { "2", 0, 2 }, { "", 0, 0 }, { "x", 0, 0 }, { "-1", 0, 0 }, { "3", 0, 0 },
            { "1", 1, 1 }, { "0", 0, 0 }, { " 1", 0, 0 }, { "1x", 0, 0 } };
        const std::string path = *DeviceKeyPath(kSettingsKey, KeyFields());
        for (const Case& c : cases) {
            // Each round writes the same text into all five values, replacing what the previous
            // round stored.
            for (const char* name :
                { "PrinterEnable", "FaxEnable", "ScanToTwainEnable", "AutoAskUser", "ScanIndex" })
                link::WriteString(link::HKEY_CURRENT_USER, path, name, c.stored, true, false);
            AutoConnectInfo read = KeyFields();
            ASSERT_TRUE(ReadDeviceReg(kSettingsKey, read));
            EXPECT_EQ(read.PrinterEnable, c.asSwitch) << '"' << c.stored << '"';
            EXPECT_EQ(read.FaxEnable, c.asSwitch) << '"' << c.stored << '"';
            EXPECT_EQ(read.ScanToTwainEnable, c.asSwitch) << '"' << c.stored << '"';
            EXPECT_EQ(read.AutoAskUser, c.asSwitch) << '"' << c.stored << '"';
            EXPECT_EQ(read.ScanIndex, c.asScanIndex) << '"' << c.stored << '"';
        }
    }

    TEST_F(AutoConnectInfoTest, TheKeyIsNamedAfterServerAndDeviceAndAHostileSerialStaysOneKey)
    {
        // An empty serial still gives a key that ends in "SNo_". The name joins the MAC, Vid, Pid
        // and serial in that order.
        EXPECT_EQ(*DeviceKeyPath(kSettingsKey, KeyFields("")),
            "Software\\Quintar\\QuintarLAN\\Auto-Connect\\MAC_02:00:00:42:00:11&Vid_1A2B&Pid_0101&SNo_");
        EXPECT_EQ(*DeviceKeyPath(kSettingsKey, KeyFields("AB-12.c_3")),
            "Software\\Quintar\\QuintarLAN\\Auto-Connect\\MAC_02:00:00:42:00:11&Vid_1A2B&Pid_0101&SNo_AB-12."
            "c_3")
            << "a plain serial is written as it is";

        // Backslash, "&", space and "%" in the serial are percent-encoded as %5C, %26, %20 and
        // %25. The trailing "%5C" therefore becomes "%255C", and the serial can't climb out of the
        // key or fake a "&Pid_" part.
        const AutoConnectInfo hostile = KeyFields("..\\..\\Evil&Pid_0000 %5C");
        ASSERT_TRUE(WriteDeviceReg(kSettingsKey, hostile));
        EXPECT_EQ(DeviceKeys(),
            std::vector<std::string> {
                "MAC_02:00:00:42:00:11&Vid_1A2B&Pid_0101&SNo_..%5C..%5CEvil%26Pid_0000%20%255C" });
        AutoConnectInfo read = KeyFields("..\\..\\Evil&Pid_0000 %5C");
        ASSERT_TRUE(ReadDeviceReg(kSettingsKey, read));
        EXPECT_EQ(read.DeviceSNo, hostile.DeviceSNo);
        // An already-encoded serial has its "%" encoded again, so it names a different key that
        // was never written.
        AutoConnectInfo other = KeyFields("..%5C..%5CEvil%26Pid_0000%20%255C");
        EXPECT_FALSE(ReadDeviceReg(kSettingsKey, other)) << "an encoded serial is another device's";

        // Each Vid is refused: three and five characters, a non-hex "G" and a backslash.
        // DeviceKeyPath, WriteDeviceReg and ReadDeviceReg all fail on it.
        for (const char* id : { "1A2", "1A2B3", "1A2G", "1A\\B" }) {
            AutoConnectInfo bad = KeyFields();
            bad.DeviceVid = id;
            EXPECT_FALSE(DeviceKeyPath(kSettingsKey, bad)) << id;
            EXPECT_FALSE(WriteDeviceReg(kSettingsKey, bad)) << id;
            EXPECT_FALSE(ReadDeviceReg(kSettingsKey, bad)) << id;
        }
        // Only the hostile serial's key exists, which shows that the refused Vids wrote nothing.
        EXPECT_EQ(DeviceKeys().size(), 1u);
    }

    TEST_F(AutoConnectInfoTest, ADeviceWithoutRecordKeepsTheCallersFieldsAndOneWithARecordTakesTheStoredOnes)
    {
        AutoConnectInfo caller = KeyFields();
        caller.ServerName = "LB1";
        caller.DeviceProduct = "Laser 5";
        caller.AutoAskUser = 1;
        const AutoConnectInfo before = caller;
        // With no stored record the read returns false, leaves every caller field as it was, and
        // logs exactly one line that names the key path it tried.
        EXPECT_FALSE(ReadDeviceReg(kSettingsKey, caller));
        EXPECT_EQ(caller, before);
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0],
            "ReadDeviceReg() : OpenKey Fail : "
            "Software\\Quintar\\QuintarLAN\\Auto-Connect\\MAC_02:00:00:42:00:11&Vid_"
            "1A2B&Pid_0101&SNo_SN0001");

        // This record holds only the key fields, so reading it clears the caller's ServerName,
        // DeviceProduct and AutoAskUser.
        ASSERT_TRUE(WriteDeviceReg(kSettingsKey, KeyFields()));
        EXPECT_TRUE(ReadDeviceReg(kSettingsKey, caller));
        EXPECT_EQ(caller, KeyFields()) << "stored empty texts replace the caller's";
    }

    TEST_F(AutoConnectInfoTest, ScanImportCommandsChangeOnlyTheirFieldsAndMakeARecordWhereNoneWas)
    {
        const AutoConnectInfo key = KeyFields();
        // The command builds the key from its separate parts and creates a record with only key
        // fields when none exists.
        ASSERT_TRUE(StoreScanImport(
            kSettingsKey, key.ServerMAC, key.DeviceVid, key.DevicePid, key.DeviceSNo, ScanImport::Off));
        AutoConnectInfo read = key;
        ASSERT_TRUE(ReadDeviceReg(kSettingsKey, read));
        EXPECT_EQ(read, key) << "key fields only, imports off";

        ASSERT_TRUE(StoreScanImport(
            kSettingsKey, key.ServerMAC, key.DeviceVid, key.DevicePid, key.DeviceSNo, ScanImport::FromWia));
        ASSERT_TRUE(ReadDeviceReg(kSettingsKey, read));
        // The stored record has no WIA name, so FromWia keeps ScanIndex at 0 and only turns the
        // import switch on.
        EXPECT_EQ(read.ScanIndex, 0) << "no WIA name: the interface stays";
        EXPECT_EQ(read.ScanToTwainEnable, 1);

        struct Case {
            ScanImport change;
            int32_t scanIndex;
            uint8_t imports;
        };
        // Each case starts from ScanIndex 1. FromWia keeps 1 because FullRecord has a WIA name,
        // FromTwain sets 2, and Off keeps 1 while clearing the switch.
        for (const Case& c : { Case { ScanImport::FromWia, 1, 1 }, Case { ScanImport::FromTwain, 2, 1 },
                 Case { ScanImport::Off, 1, 0 } }) {
            AutoConnectInfo info = FullRecord();
            info.ScanIndex = 1;
            // The switch starts opposite to the value each case expects, so the check sees an
            // actual change.
            info.ScanToTwainEnable = c.change == ScanImport::Off ? 1 : 0;
            ChangeScanImport(info, c.change);
            EXPECT_EQ(info.ScanIndex, c.scanIndex);
            EXPECT_EQ(info.ScanToTwainEnable, c.imports);
            // Puts the two changed fields back to FullRecord's values, so the whole-record
            // comparison tests only the untouched fields.
            AutoConnectInfo rest = info;
            rest.ScanIndex = FullRecord().ScanIndex;
            rest.ScanToTwainEnable = FullRecord().ScanToTwainEnable;
            EXPECT_EQ(rest, FullRecord()) << "nothing else changes";
        }
    }

    TEST_F(AutoConnectInfoTest, AStoreThatFailsReachesItsCaller)
    {
        // The fault stops each store before its rename, and both the full write and the
        // scan-import command report false.
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::StopBeforeRename);
        EXPECT_FALSE(WriteDeviceReg(kSettingsKey, FullRecord()));
        const AutoConnectInfo key = KeyFields();
        EXPECT_FALSE(StoreScanImport(
            kSettingsKey, key.ServerMAC, key.DeviceVid, key.DevicePid, key.DeviceSNo, ScanImport::FromTwain));
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::None);
        AutoConnectInfo read = key;
        // Once the fault is cleared, no record can be read, so an interrupted store leaves nothing
        // half-written.
        EXPECT_FALSE(ReadDeviceReg(kSettingsKey, read));
    }

} // namespace
} // namespace veltrane::testing
