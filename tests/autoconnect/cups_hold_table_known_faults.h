#pragma once
// The cases of the auto-connect hold's table (cups_hold_table_test.cpp) that break one of its
// invariants with the program as it is, by name (NameOf in cups_hold_table.h; '*' stands for
// any text). A known fault passes while it breaks one, and prints its breaks; it fails once
// it keeps them all, so that the fix that mends it takes it off this list. A racy one breaks
// in some of its runs only (which run prints the job between decides it) and passes either
// way; the fix takes it off too, once a run of the whole table shows it sound.

#include <string>
#include <vector>

namespace veltrane::testing::cupstable {

inline const std::vector<std::string> kKnownFaults = {
    // The right to hold is asked of another operation: where the user may stop the queue
    // but not change it, the user is told that it cannot be held and jobs print unlocked;
    // where the user may change it but not stop it, nobody is told, jobs print unlocked, and
    // a device locked for a job may stay locked.
    "StopOnly_*",
    "ChangeOnly_*",
    // An accept on the held queue is read as the user's stop: it stays stopped.
    "Admin_Cupsaccept_HeldIdle_*",
    "Admin_Cupsaccept_AfterJob_OneRun",
    "Admin_Cupsaccept_AfterJob_KilledRunThenNewRun",
    "Admin_Cupsaccept_AfterJob_TwoRunsSecondClosesFirst",
    // A resume of the held queue leaves the program's holding of new jobs as the user's.
    "Admin_Cupsenable_HeldIdle_OneRun",
    "Admin_Cupsenable_AfterJob_OneRun",
    // The user's own holding of new jobs, set on the held queue, is lost.
    "Admin_CupsdisableHold_AfterJob_*",
    "Admin_CupsdisableHold_HeldIdle_*",
    "Admin_CupsdisableHold_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsdisableHold_DuringJob_KilledRunThenNewRun",
    // After a killed run, the next run's close leaves the killed run's holding of new jobs,
    // and the user's reason for refusing jobs, hidden under its mark, is lost.
    "Admin_Cupsdisable_BeforeBinding_KilledRunThenNewRun",
    "Admin_Cupsdisable_HeldIdle_KilledRunThenNewRun",
    "Admin_Cupsdisable_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_BeforeBinding_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableWithText_HeldIdle_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_AfterJob_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_BeforeBinding_TwoRunsFirstClosesFirst",
    "Admin_CupsrejectWithText_HeldIdle_KilledRunThenNewRun",
};

inline const std::vector<std::string> kRacyFaults = {
    // Two runs: a job between names only the run that printed it in the hold's mark; when
    // that run closes first the queue is freed under the other one (a job then prints
    // unlocked), and the runs' views of the user's state differ with the order of their
    // passes.
    "Admin_*_TwoRuns*",
    // A resume of the held queue by the user races with the runs' hold.
    "Admin_Cupsenable_*_KilledRunThenNewRun",
};

} // namespace veltrane::testing::cupstable
