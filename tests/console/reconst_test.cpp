// The resource strings of both units: their numbers, the lookup by number that a
// language module would go through, the signal words, and the blanks that callers
// rely on when they put texts together.

#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Uitexts.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::console;

    std::vector<ResourceString> AllResourceStrings()
    {
        // Copies the Reconst table first and then appends the Reconst_uds table, so each test
        // walks both units as one list.
        std::vector<ResourceString> all(ReconstStrings().begin(), ReconstStrings().end());
        all.insert(all.end(), ReconstUdsStrings().begin(), ReconstUdsStrings().end());
        return all;
    }

    // Each text must have a number inside the shared range, a number no other entry in either unit
    // uses, and non-empty text.
    TEST(ResourceStrings, NumbersAreUniqueAcrossBothUnitsAndInRange)
    {
        std::set<int> seen;
        for (const ResourceString& resource : AllResourceStrings()) {
            EXPECT_GE(resource.number, kFirstResourceNumber) << resource.text;
            EXPECT_LE(resource.number, kLastResourceNumber) << resource.text;
            // std::set::insert reports false in .second when the number is already present, so a
            // clash between the two units names the repeated number.
            EXPECT_TRUE(seen.insert(resource.number).second) << "number used twice: " << resource.number;
            EXPECT_FALSE(resource.text.empty()) << resource.number;
        }
    }

    TEST(ResourceStrings, UnknownNumberGivesEmptyText)
    {
        // The numbers cover negatives, zero, the number just below the first signal word (65499)
        // and values past 65535; each must give empty text.
        for (int number : { -1, 0, 65327, 65498, 65536, 70000 })
            EXPECT_EQ(LoadResourceString(number), "") << number;
    }

    TEST(ResourceStrings, SignalWordsSitAtTheirFixedNumbers)
    {
        const char* words[] = { "Not available", "Bad", "Fair", "Good", "Excellent" };
        // Level n reads number 65499 + n: for example, level 3 reads 65502 and must give "Good".
        for (int level = 0; level < 5; ++level)
            EXPECT_EQ(LoadResourceString(65499 + level), words[level]) << level;
    }

    TEST(ResourceStrings, FillSignalLevelNamesReplacesEmptyWordsByLevel)
    {
        // SignalLevelNames is global and shared with other tests, so it is saved here and put back
        // at the end.
        const auto saved = SignalLevelNames;
        // Emptying every entry makes the call fill all five levels.
        SignalLevelNames = {};
        FillSignalLevelNames();
        EXPECT_EQ(SignalLevelNames[0], "Not available");
        EXPECT_EQ(SignalLevelNames[1], "Bad");
        EXPECT_EQ(SignalLevelNames[2], "Fair");
        EXPECT_EQ(SignalLevelNames[3], "Good");
        EXPECT_EQ(SignalLevelNames[4], "Excellent");
        // EXPECT failures do not stop the test, so this restore still runs when a check fails.
        SignalLevelNames = saved;
    }

    TEST(ResourceStrings, TextsJoinedToOthersKeepTheirBlanks)
    {
        // Callers build "USB" + n + text, label + value, or text + " " + name: a lost or
        // extra blank shows in every such message.
        const struct {
            ResourceString resource;
            std::string_view text;
        } cases[] = {
            { SNo_Printer_Attach, " Port has no printer attached !" },
            { SQueueName, "Queue Name : " },
            { SPortNumber, "Port Number : " },
            { SSsid, "SSID : " },
            { SBssid, "BSSID : " },
            { SOpen_File_Fail, "Can't open file : " },
            { LoginTo, "Login to" },
            { SManual_Connected_By, "Manually Connected by" },
            { SAuto_Connected_By, "Auto-Connected by" },
            { SEject_Fail,
                "The device \"Generic volume\" cannot be stopped right now. Try stopping the device again "
                "later." },
        };
        for (const auto& c : cases)
            EXPECT_EQ(LoadResourceString(c.resource), c.text) << c.resource.number;
    }

} // namespace
} // namespace veltrane::testing
