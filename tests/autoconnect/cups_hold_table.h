#pragma once
// The cases of the auto-connect hold's table (cups_hold_table_test.cpp), generated from its
// dimensions: what the scheduler's policy lets this user do to the queue, what the user
// does to it, when, and how many runs of the program bind it.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace veltrane::testing::cupstable {

// What the scheduler's policy lets this user do to a queue (scripts/private-cupsd).
enum class Policy {
    Admin, // everything
    DebianDefault, // neither stop nor change it: a desktop user's rights
    StopOnly, // stop, resume, hold new jobs, accept and reject it, but not change it
    ChangeOnly, // change it, but not stop it
};
inline constexpr std::array kPolicies { Policy::Admin, Policy::DebianDefault, Policy::StopOnly, Policy::ChangeOnly };

// Whether this user may hold the queue (stop it): what the program must find out.
inline bool MayStop(Policy policy)
{
    return policy == Policy::Admin || policy == Policy::StopOnly;
}

// What the user does to the queue: nothing, or one command of the scheduler's.
enum class Action {
    Nothing,
    Cupsdisable,
    CupsdisableWithText,
    Cupsenable,
    Cupsaccept,
    CupsrejectWithText,
    CupsdisableHold,
    CupsenableRelease,
};
inline constexpr std::array kActions { Action::Nothing, Action::Cupsdisable, Action::CupsdisableWithText,
    Action::Cupsenable, Action::Cupsaccept, Action::CupsrejectWithText, Action::CupsdisableHold,
    Action::CupsenableRelease };

// The user's command, to be followed by the queue's name.
inline std::string CommandOf(Action action)
{
    switch (action) {
    case Action::Nothing:
        return {};
    case Action::Cupsdisable:
        return "cupsdisable";
    case Action::CupsdisableWithText:
        return "cupsdisable -r 'Toner change'";
    case Action::Cupsenable:
        return "cupsenable";
    case Action::Cupsaccept:
        return "cupsaccept";
    case Action::CupsrejectWithText:
        return "cupsreject -r 'Out of paper'";
    case Action::CupsdisableHold:
        return "cupsdisable --hold";
    case Action::CupsenableRelease:
        return "cupsenable --release";
    }
    return {};
}

// Whether the command stops the queue: a job it meets while printing is stopped and sent
// again later, by the scheduler.
inline bool Stops(Action action)
{
    return action == Action::Cupsdisable || action == Action::CupsdisableWithText;
}

// When the user acts: before any run binds the queue, while the runs hold it and it is
// idle, while the first job prints, after it (the queue held again).
enum class When { BeforeBinding, HeldIdle, DuringJob, AfterJob };
inline constexpr std::array kWhens { When::BeforeBinding, When::HeldIdle, When::DuringJob, When::AfterJob };

// The runs of the program that bind the queue: one; two (the first binds first), either
// closing first; one killed as a crash would end it, then a new run.
enum class Runs { OneRun, TwoRunsFirstClosesFirst, TwoRunsSecondClosesFirst, KilledRunThenNewRun };
inline constexpr std::array kRuns { Runs::OneRun, Runs::TwoRunsFirstClosesFirst, Runs::TwoRunsSecondClosesFirst,
    Runs::KilledRunThenNewRun };

struct Case {
    Policy policy;
    Action action;
    When when;
    Runs runs;

    bool operator==(const Case&) const = default;
};

inline std::string NameOf(Policy policy)
{
    static constexpr const char* names[] = { "Admin", "DebianDefault", "StopOnly", "ChangeOnly" };
    return names[static_cast<int>(policy)];
}
inline std::string NameOf(Action action)
{
    static constexpr const char* names[] = { "Nothing", "Cupsdisable", "CupsdisableWithText", "Cupsenable",
        "Cupsaccept", "CupsrejectWithText", "CupsdisableHold", "CupsenableRelease" };
    return names[static_cast<int>(action)];
}
inline std::string NameOf(When when)
{
    static constexpr const char* names[] = { "BeforeBinding", "HeldIdle", "DuringJob", "AfterJob" };
    return names[static_cast<int>(when)];
}
inline std::string NameOf(Runs runs)
{
    static constexpr const char* names[]
        = { "OneRun", "TwoRunsFirstClosesFirst", "TwoRunsSecondClosesFirst", "KilledRunThenNewRun" };
    return names[static_cast<int>(runs)];
}
// "StopOnly_Cupsenable_HeldIdle_OneRun"; doing nothing has no moment: "Admin_Nothing_OneRun".
inline std::string NameOf(const Case& c)
{
    const std::string moment = c.action == Action::Nothing ? "" : NameOf(c.when) + "_";
    return NameOf(c.policy) + "_" + NameOf(c.action) + "_" + moment + NameOf(c.runs);
}

// Doing nothing happens at no moment of its own: one case stands for all.
inline Case Normalised(Case c)
{
    if (c.action == Action::Nothing)
        c.when = When::HeldIdle;
    return c;
}

// Every case: each policy, action, moment and runs.
inline std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Policy policy : kPolicies)
        for (const Action action : kActions)
            for (const When when : kWhens)
                for (const Runs runs : kRuns) {
                    const Case c = Normalised({ policy, action, when, runs });
                    if (c == Case { policy, action, when, runs })
                        cases.push_back(c);
                }
    return cases;
}

// A few cases that cover the table: every pair of values of policy, moment and runs, and
// every action twice. Rows of an orthogonal array of strength two over the field of four
// elements (+ as exclusive or, kTimes for products): for x and y from 0 to 3 the policy is
// y, the moment x + y, the runs x + 2y, and the action x, or x + 4 where x + 3y is 2 or 3.
// 16 cases, and the cases of the faults that the user's commands on a held queue have had.
inline std::vector<Case> CoveringCases()
{
    static constexpr int kTimes[4][4] = { { 0, 0, 0, 0 }, { 0, 1, 2, 3 }, { 0, 2, 3, 1 }, { 0, 3, 1, 2 } };
    std::vector<Case> cases;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            const int secondHalf = (x ^ kTimes[3][y]) >= 2 ? 4 : 0;
            cases.push_back(Normalised(
                { kPolicies[y], kActions[x + secondHalf], kWhens[x ^ y], kRuns[x ^ kTimes[2][y]] }));
        }
    for (const Case& fault : { Case { Policy::Admin, Action::Cupsenable, When::HeldIdle, Runs::OneRun },
             Case { Policy::Admin, Action::Cupsaccept, When::HeldIdle, Runs::OneRun },
             Case { Policy::Admin, Action::Cupsaccept, When::AfterJob, Runs::KilledRunThenNewRun },
             Case { Policy::Admin, Action::CupsdisableHold, When::HeldIdle, Runs::OneRun },
             Case { Policy::Admin, Action::CupsrejectWithText, When::BeforeBinding, Runs::KilledRunThenNewRun } })
        if (std::find(cases.begin(), cases.end(), fault) == cases.end())
            cases.push_back(fault);
    return cases;
}

} // namespace veltrane::testing::cupstable
