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
    // The user's holding of new jobs, set on the held queue with a stop: the program's own
    // hold already holds new jobs, and the close gives back no holding of new jobs.
    "Admin_CupsdisableHold_AfterJob_OneRun",
    "Admin_CupsdisableHold_HeldIdle_OneRun",
    "StopOnly_CupsdisableHold_AfterJob_OneRun",
    "StopOnly_CupsdisableHold_HeldIdle_OneRun",
    // A run killed while it held the queue, then a new run: the user's change (before the
    // binding or of the held queue: a stop, its text, a reason, a holding of new jobs) is
    // lost, or the killed run's holding of new jobs is left, after the new run's close.
    "Admin_Cupsaccept_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableHold_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableHold_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsdisableHold_DuringJob_KilledRunThenNewRun",
    "Admin_CupsdisableHold_HeldIdle_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_AfterJob_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_DuringJob_KilledRunThenNewRun",
    "Admin_CupsdisableWithText_HeldIdle_KilledRunThenNewRun",
    "Admin_Cupsdisable_AfterJob_KilledRunThenNewRun",
    "Admin_Cupsdisable_BeforeBinding_KilledRunThenNewRun",
    "Admin_Cupsdisable_DuringJob_KilledRunThenNewRun",
    "Admin_Cupsdisable_HeldIdle_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_AfterJob_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_BeforeBinding_KilledRunThenNewRun",
    "Admin_CupsrejectWithText_HeldIdle_KilledRunThenNewRun",
    "StopOnly_Cupsaccept_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_DuringJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableHold_HeldIdle_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_DuringJob_KilledRunThenNewRun",
    "StopOnly_CupsdisableWithText_HeldIdle_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_AfterJob_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_DuringJob_KilledRunThenNewRun",
    "StopOnly_Cupsdisable_HeldIdle_KilledRunThenNewRun",
    "StopOnly_CupsrejectWithText_AfterJob_KilledRunThenNewRun",
    "StopOnly_CupsrejectWithText_BeforeBinding_KilledRunThenNewRun",
    "StopOnly_CupsrejectWithText_HeldIdle_KilledRunThenNewRun",
};

inline const std::vector<std::string> kRacyFaults = {
    // Two runs on one queue where the user may stop it: which run's pass reads the user's
    // change first decides whether the user's stop, text or reason survives the handover
    // of the hold from one run to the other, and in a few runs a job prints twice or
    // unlocked.
    "Admin_Cupsaccept_AfterJob_TwoRunsFirstClosesFirst",
    "Admin_Cupsaccept_AfterJob_TwoRunsSecondClosesFirst",
    "Admin_Cupsaccept_DuringJob_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableHold_AfterJob_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableHold_AfterJob_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableHold_BeforeBinding_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableHold_DuringJob_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableHold_DuringJob_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableHold_HeldIdle_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableHold_HeldIdle_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableWithText_BeforeBinding_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableWithText_BeforeBinding_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableWithText_DuringJob_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableWithText_DuringJob_TwoRunsSecondClosesFirst",
    "Admin_CupsdisableWithText_HeldIdle_TwoRunsFirstClosesFirst",
    "Admin_CupsdisableWithText_HeldIdle_TwoRunsSecondClosesFirst",
    "Admin_Cupsdisable_BeforeBinding_TwoRunsFirstClosesFirst",
    "Admin_Cupsdisable_BeforeBinding_TwoRunsSecondClosesFirst",
    "Admin_Cupsdisable_DuringJob_TwoRunsFirstClosesFirst",
    "Admin_Cupsdisable_DuringJob_TwoRunsSecondClosesFirst",
    "Admin_Cupsdisable_HeldIdle_TwoRunsFirstClosesFirst",
    "Admin_Cupsdisable_HeldIdle_TwoRunsSecondClosesFirst",
    "Admin_CupsenableRelease_DuringJob_TwoRunsSecondClosesFirst",
    "Admin_CupsrejectWithText_AfterJob_TwoRunsFirstClosesFirst",
    "Admin_CupsrejectWithText_AfterJob_TwoRunsSecondClosesFirst",
    "Admin_CupsrejectWithText_BeforeBinding_TwoRunsFirstClosesFirst",
    "Admin_CupsrejectWithText_BeforeBinding_TwoRunsSecondClosesFirst",
    "Admin_CupsrejectWithText_HeldIdle_TwoRunsFirstClosesFirst",
    "Admin_CupsrejectWithText_HeldIdle_TwoRunsSecondClosesFirst",
    "StopOnly_CupsdisableHold_AfterJob_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableHold_AfterJob_TwoRunsSecondClosesFirst",
    "StopOnly_CupsdisableHold_BeforeBinding_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableHold_DuringJob_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableHold_DuringJob_TwoRunsSecondClosesFirst",
    "StopOnly_CupsdisableHold_HeldIdle_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableHold_HeldIdle_TwoRunsSecondClosesFirst",
    "StopOnly_CupsdisableWithText_BeforeBinding_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableWithText_BeforeBinding_TwoRunsSecondClosesFirst",
    "StopOnly_CupsdisableWithText_DuringJob_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableWithText_DuringJob_TwoRunsSecondClosesFirst",
    "StopOnly_CupsdisableWithText_HeldIdle_TwoRunsFirstClosesFirst",
    "StopOnly_CupsdisableWithText_HeldIdle_TwoRunsSecondClosesFirst",
    "StopOnly_Cupsdisable_BeforeBinding_TwoRunsFirstClosesFirst",
    "StopOnly_Cupsdisable_BeforeBinding_TwoRunsSecondClosesFirst",
    "StopOnly_Cupsdisable_DuringJob_TwoRunsFirstClosesFirst",
    "StopOnly_Cupsdisable_DuringJob_TwoRunsSecondClosesFirst",
    "StopOnly_Cupsdisable_HeldIdle_TwoRunsFirstClosesFirst",
    "StopOnly_Cupsdisable_HeldIdle_TwoRunsSecondClosesFirst",
    "StopOnly_Cupsenable_DuringJob_TwoRunsSecondClosesFirst",
    "StopOnly_CupsrejectWithText_AfterJob_TwoRunsFirstClosesFirst",
    "StopOnly_CupsrejectWithText_AfterJob_TwoRunsSecondClosesFirst",
    "StopOnly_CupsrejectWithText_BeforeBinding_TwoRunsFirstClosesFirst",
    "StopOnly_CupsrejectWithText_BeforeBinding_TwoRunsSecondClosesFirst",
    "StopOnly_CupsrejectWithText_DuringJob_TwoRunsFirstClosesFirst",
    "StopOnly_CupsrejectWithText_DuringJob_TwoRunsSecondClosesFirst",
    "StopOnly_CupsrejectWithText_HeldIdle_TwoRunsFirstClosesFirst",
    "StopOnly_CupsrejectWithText_HeldIdle_TwoRunsSecondClosesFirst",
};

} // namespace veltrane::testing::cupstable
