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
    // The user's holding of new jobs is lost: set on the held queue, which holds new jobs
    // already (nothing the scheduler shows tells the two apart), or hidden under a killed
    // run's mark.
    "Admin_CupsdisableHold_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableHold_AfterJob_OneRun",
    "Admin_CupsdisableHold_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsdisableHold_DuringJob_KilledRunThenNewRun",
    "Admin_CupsdisableHold_HeldIdle_KilledRunThenNewRun",
    "Admin_CupsdisableHold_HeldIdle_OneRun",
    "StopOnly_CupsdisableHold_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_AfterJob_OneRun",
    "StopOnly_CupsdisableHold_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_DuringJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_HeldIdle_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_HeldIdle_OneRun",
    // A killed run's hold whose mark an accept cleared is taken by the next run for the
    // user's stop, and left.
    "Admin_Cupsaccept_AfterJob_KilledRunThenNewRun",
    // The user's reason for refusing jobs, hidden under a killed run's mark, is lost.
    "Admin_CupsrejectWithText_AfterJob_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_HeldIdle_KilledRunThenNewRun",
    "StopOnly_CupsrejectWithText_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsrejectWithText_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_CupsrejectWithText_HeldIdle_KilledRunThenNewRun",
    // After a killed run, the next run takes the killed run's holding of new jobs on the
    // user's stopped queue for the user's, and leaves it (or the text a job's end cleared).
    "Admin_CupsdisableWithText_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_DuringJob_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_HeldIdle_KilledRunThenNewRun",
    "Admin_Cupsdisable_AfterJob_KilledRunThenNewRun",
    "Admin_Cupsdisable_BeforeBinding_KilledRunThenNewRun",
    "Admin_Cupsdisable_DuringJob_KilledRunThenNewRun",
    "Admin_Cupsdisable_HeldIdle_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_DuringJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_HeldIdle_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_AfterJob_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_DuringJob_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_HeldIdle_KilledRunThenNewRun",
};

inline const std::vector<std::string> kRacyFaults = {
    // Two runs where the user may stop the queue: a change of the user's that reaches one
    // run late (the scheduler's printer events come up to a second apart) is lost at the
    // handover of the hold, or stays hidden under the other run's mark (a reason, a holding
    // of new jobs); which run sees it first decides, so each of these breaks in some runs
    // and not in others.
    "Admin_*_TwoRuns*",
    "StopOnly_*_TwoRuns*",
    // A killed run's hold whose mark an accept cleared is taken by the next run for the
    // user's stop, and left.
    "StopOnly_Cupsaccept_AfterJob_KilledRunThenNewRun",
};

} // namespace veltrane::testing::cupstable
