// The device interface log over a small machine device tree: a composite printer with a
// fax queue, a printer without a queue, and a device identification does not find.

#include "autoconnect/Deviceinterfacelog.h"

#include "link/Debugprint.h"
#include "platform/registry_fixture.h"

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

    // Quill Q10: a composite device whose printer interface (MI_00) holds the queue "Quill
    // Q10 Series" and whose model's fax queue is "Quill Q10 Fax". Quill Q20: a printer whose
    // queue is not installed.
    const char* const kDeviceTree = R"(
[SYSTEM\CurrentControlSet\Enum\USB\Vid_2C3D&Pid_0A01\QL001]
"CompatibleIDs"=multi:"USB\\COMPOSITE"
"ParentIdPrefix"="6&q10&0"
[SYSTEM\CurrentControlSet\Enum\USB\Vid_2C3D&Pid_0A01&MI_00\6&q10&0&0000]
"CompatibleIDs"=multi:"USB\\Class_07&SubClass_01&Prot_02","USB\\Class_07"
"ParentIdPrefix"="7&q10p&0"
[SYSTEM\CurrentControlSet\Enum\USBPRINT\QuillQ10\7&q10p&0&USB011]
"Driver"="{4d36e979-e325-11ce-bfc1-08002be10318}\\0031"
[SYSTEM\CurrentControlSet\Control\Print\Printers\Quill Q10 Series]
"Port"="USB011"
"Printer Driver"="Quill Q10 Series"
[SYSTEM\CurrentControlSet\Control\Print\Printers\Quill Q10 Series\PnPData]
"DeviceInstanceId"="USBPRINT\\QuillQ10\\7&q10p&0&USB011"
[SYSTEM\CurrentControlSet\Control\Print\Printers\Quill Q10 Fax]
"Port"="USB012"
"Printer Driver"="Quill Q10 FAX"

[SYSTEM\CurrentControlSet\Enum\USB\Vid_2C3D&Pid_0A02\QL002]
"CompatibleIDs"=multi:"USB\\Class_07&SubClass_01&Prot_02","USB\\Class_07"
"ParentIdPrefix"="7&q20&0"
)";

    class DeviceInterfaceLogTest : public RegistryFixture {
    protected:
        void SetUp() override
        {
            RegistryFixture::SetUp();
            writeFile(systemFile_, kDeviceTree);
            setAdministrator(false);
            // Identification writes lines of its own; these are the device's.
            previousHook_ = link::SetDebugLogHook([this](const std::string& text) {
                if (text.rfind("Vid_", 0) == 0)
                    log_.push_back(text);
            });
        }
        void TearDown() override
        {
            link::SetDebugLogHook(previousHook_);
            RegistryFixture::TearDown();
        }

        std::vector<std::string> log_;

    private:
        link::DebugLogHook previousHook_;
    };

    TEST_F(DeviceInterfaceLogTest, OneLinePerFunctionWithItsNamesInTheTablesOrder)
    {
        struct Case {
            const char* device;
            std::string pid, serial;
            std::vector<std::string> lines;
        };
        const std::vector<Case> cases = {
            { "a composite printer with a fax queue", "0A01", "QL001",
                { "Vid_2C3D&Pid_0A01&SNo_QL001 : Composite USB Device",
                    "Vid_2C3D&Pid_0A01&SNo_QL001 : Has Printer : Printer Name : Quill Q10 Series",
                    "Vid_2C3D&Pid_0A01&SNo_QL001 : Has Fax : Fax Name : Quill Q10 Fax" } },
            { "a printer without its queue", "0A02", "QL002",
                { "Vid_2C3D&Pid_0A02&SNo_QL002 : Has Printer : Printer Name : No Install" } },
            { "a device identification does not find", "0A03", "QL003",
                { "Vid_2C3D&Pid_0A03&SNo_QL003 : Device Not Found" } },
        };
        for (const Case& c : cases) {
            log_.clear();
            autoconnect::LogDeviceInterfaces("2C3D", c.pid, c.serial);
            EXPECT_EQ(log_, c.lines) << c.device;
        }
    }

} // namespace
} // namespace veltrane::testing
