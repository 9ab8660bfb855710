// The auto-connect hold on a real private CUPS scheduler, as one table over what it depends on
// (cups_hold_table.h): the scheduler's policy for this user, what the user does to the queue
// and when, and the runs of the program that bind it. Every case plays one story on a queue
// whose backend prints and records when each job started, while each run's simulated bus
// records its locks; a second queue that no run binds (the reference) gets the same
// commands of the user, and so shows the state the user chose. Three invariants are
// checked for every case, in one place (Breaks):
//
//  1. No job reaches the backend without a lock of this computer's, unless every run told
//     its user at binding that the queue cannot be held. A run tells that exactly where the
//     policy keeps this user from stopping the queue, and watches the queue all the same.
//  2. After the last clean close each dimension of the queue (stopped, its text, taking
//     jobs, the scheduler's reasons, holding new jobs) is the reference's, and a job sent
//     then is refused, kept or printed as the reference's state has it. While the runs bind
//     the queue, it refuses a job exactly when the user has made it refuse jobs.
//  3. No job is lost or printed twice (but for a job whose printing the user's stop broke
//     off, which the scheduler sends again). A job prints while the runs bind the queue
//     unless a stop of the user's keeps it, and after the last close when the queue lets
//     it. Each run's device is unlocked within a bound after the last job, and at its clean
//     close.
//
// The story: the user's command before binding; the runs bind the queue (where there are
// two, or one to be killed, the first is this test run again in a child process, with a
// simulated bus of its own); the command while the queue is held and idle; the first job,
// and the command while it prints; the command after it. Then one run closes; or of two
// runs one closes, a job comes while the other still binds the queue, and the other closes;
// or the first run is killed, a new run binds the queue, a job comes, and the new run
// closes. Last, a job to each queue.
//
// The user's command is run as this user first. One that the policy refuses is then made as
// an administrator makes it (as the desktop's printer settings do once they have asked for
// an administrator's password): run as a user whom the scheduler lets do everything
// (VELTRANE_CUPSD_ADMINISTRATOR, scripts/private-cupsd). The program always runs with this
// user's rights, which the scheduler knows by their peer credentials, as a desktop's does.
//
// The thread's own pauses (its start, a claim's waits) run on a clock ten times quicker
// than real time: the table is about what it does to the queue, not about how long it
// waits. A case known to break an invariant with the program as it is stands in
// cups_hold_table_known_faults.h.

#include "cups_hold_table.h"
#include "cups_hold_table_known_faults.h"
#include "printthread_fixture.h"

#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Printthread.h"
#include "console/Mainwindowlink.h"
#include "platform/CupsSpooler.h"
#include "tests/support/Childrun.h"
#include "tests/support/Lockrecord.h"
#include "tests/support/PrivateCupsd.h"

#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace veltrane::testing::cupstable {

using autoconnect::QueueGuard;

constexpr const char* kQueue = "Lab_Laser";
constexpr const char* kQueueUri = "usb://Ostrander/Laser%201?serial=OL1";
constexpr const char* kReference = "Lab_Reference";
constexpr const char* kReferenceUri = "usb://Ostrander/Reference?serial=OR1";
constexpr const char* kAdministratorVariable = "VELTRANE_CUPSD_ADMINISTRATOR";
// A user of every Debian system, whom the tables' scheduler lets do everything.
constexpr const char* kAdministrator = "daemon";
constexpr const char* kOtherRunVariable = "VELTRANE_CUPS_TABLE_OTHER_RUN";
// A bound for what a sound program does at once: it prints a job within a second of its
// coming and unlocks the device about a second after it. Long enough for a busy machine,
// and shorter than the minute of an idle watch's wait, so that an unlock that waits for
// that is seen.
constexpr int kBoundMs = 30000;
// How long a run in a child process waits to be told to end, at most.
constexpr int kChildLifeMs = 600000;
constexpr int kQuickerBy = 10;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The print thread's pauses, kQuickerBy times shorter than asked.
class QuickClock : public autoconnect::PrintClock {
public:
    bool Sleep(int ms, const std::function<bool()>& stop) override
    {
        using namespace std::chrono;
        const auto until = steady_clock::now() + milliseconds(std::max(ms, 0) / kQuickerBy);
        while (!(stop && stop())) {
            const auto now = steady_clock::now();
            if (now >= until)
                return true;
            std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(20)));
        }
        return false;
    }
};

// Waits until the condition holds, looking every 100 ms (each look asks the scheduler or
// reads files) while the events are served; false when the bound ran out first.
bool Eventually(const std::function<bool()>& condition, int boundMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QTest::qWait(100);
    }
}

// How many requests of that operation the scheduler's access log holds.
std::size_t Requests(const std::string& schedulerFolder, const std::string& operation)
{
    std::ifstream in(schedulerFolder + "/log/access_log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + operation + " ") != std::string::npos)
            ++count;
    return count;
}

// One binding of the queue to device 1 of the server, its thread made and set as the
// program's lists make and set it, its notices kept.
class Binding {
public:
    Binding(QTreeWidgetItem* server, autoconnect::PrintClock* clock)
    {
        autoconnect::PrintThreadContext context;
        context.Window = console::MainWindow();
        context.Clock = clock;
        context.Notice = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            notices_.push_back(text);
        };
        thread_ = std::make_unique<autoconnect::TPrintThread>(
            BindingFor(*console::ServerOf(server), 1, kQueue), std::move(context));
        thread_->LockTimeout = autoconnect::kLockTimeoutSeconds;
        thread_->UnlockTimeout = autoconnect::kPrinterUnlockSeconds;
        thread_->Start();
    }
    ~Binding() { Close(); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    // The clean close: the thread stopped and waited for.
    void Close()
    {
        if (!thread_)
            return;
        thread_->Stop();
        thread_.reset();
    }
    bool Opened() const { return thread_ && thread_->Guard() != QueueGuard::Unknown; }
    // Whether the user was told that the queue cannot be held: the thread gave a notice,
    // or its guard says so. The table's one reading of it.
    bool Told() const
    {
        std::lock_guard lock(mutex_);
        return !notices_.empty() || (thread_ && thread_->Guard() == QueueGuard::CannotHold);
    }
    // Waits until the thread has opened the queue and watches it (the scheduler has
    // answered a subscription to its events, one more than `subscriptions`).
    bool WaitUntilWatching(const std::string& schedulerFolder, std::size_t subscriptions) const
    {
        return Eventually(
            [&] {
                return Opened() && Requests(schedulerFolder, "Create-Printer-Subscriptions") > subscriptions;
            },
            kBoundMs);
    }

private:
    std::unique_ptr<autoconnect::TPrintThread> thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
};

// What a child run says of itself: whether it watches the queue, and whether its user was
// told, a line each.
void WriteStatus(const std::string& folder, bool watching, bool told)
{
    const std::string part = folder + "/status.part";
    std::ofstream(part) << "watching " << watching << "\ntold " << told << "\n";
    std::filesystem::rename(part, folder + "/status");
}

struct Status {
    bool watching = false;
    bool told = false;
};
std::optional<Status> ReadStatus(const std::string& folder)
{
    std::ifstream in(folder + "/status");
    std::string key;
    Status status;
    if (!(in >> key >> status.watching >> key >> status.told))
        return std::nullopt;
    return status;
}

// Whether a name matches a pattern in which '*' stands for any text.
bool Matches(std::string_view pattern, std::string_view name)
{
    if (pattern.empty())
        return name.empty();
    if (pattern.front() == '*')
        return Matches(pattern.substr(1), name) || (!name.empty() && Matches(pattern, name.substr(1)));
    return !name.empty() && pattern.front() == name.front() && Matches(pattern.substr(1), name.substr(1));
}

bool Listed(const std::vector<std::string>& patterns, const std::string& name)
{
    return std::any_of(
        patterns.begin(), patterns.end(), [&](const std::string& pattern) { return Matches(pattern, name); });
}

// A queue as the user sees it.
struct QueueState {
    bool stopped = false;
    bool holdsNewJobs = false;
    bool accepting = true;
    std::string message;
    // The scheduler's reasons (lpstat's "Alerts").
    std::string reasons;
};

// What becomes of a job sent to a queue.
enum class Fate { Refused, Kept, Printed };
std::string TextOf(Fate fate)
{
    return fate == Fate::Refused ? "refused" : fate == Fate::Kept ? "kept" : "printed";
}
// What a queue's state makes of a job: a queue that takes no jobs refuses it, a stopped one
// keeps it, any other prints it (this scheduler prints the jobs of a queue that holds new
// jobs but runs).
Fate FateIn(const QueueState& state)
{
    return !state.accepting ? Fate::Refused : state.stopped ? Fate::Kept : Fate::Printed;
}

struct RunSeen {
    std::string name;
    std::string lockFile;
    bool child = false;
    bool watching = false;
    // Told before its first job.
    bool told = false;
    bool toldNoted = false;
    bool live = false;
    bool closed = false;
    std::vector<LockEvent> locks;
};

struct JobSeen {
    std::string name;
    // 0: the scheduler refused it.
    int id = 0;
    // Its twin sent to the reference, 0 when refused: whether the user's queue took it.
    int referenceId = 0;
    // A stop of the user's broke off its printing.
    bool brokenOff = false;
    std::vector<int64_t> starts;
};

// All that a case saw, for the invariants.
struct Seen {
    std::vector<RunSeen> runs;
    std::vector<JobSeen> jobs;
    int64_t startNs = 0;
    int64_t lastCloseNs = 0;
    // Waits for the program that ran out, by invariant.
    std::vector<std::pair<int, std::string>> missed;
    QueueState queue;
    QueueState user;
    Fate lastJob = Fate::Printed;
    // The user's commands that the policy refused to this user (made by the administrator).
    std::vector<std::string> refusedToTheUser;
};

std::string Seconds(int64_t ns)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(2);
    text << static_cast<double>(ns) / 1e9 << " s";
    return text.str();
}

// The three invariants over all that a case saw; each break is a line that begins with its
// invariant's number.
std::vector<std::string> Breaks(const Case& c, const Seen& seen)
{
    std::vector<std::string> breaks;
    const auto add = [&](int invariant, const std::string& text) {
        breaks.push_back("invariant " + std::to_string(invariant) + ": " + text);
    };
    // 1. Every job under a lock of this computer's, unless the user was told.
    bool everyRunTold = true;
    for (const RunSeen& run : seen.runs) {
        if (!run.watching)
            add(1, "the " + run.name + " never watched the queue");
        if (run.told && MayStop(c.policy))
            add(1, "the " + run.name + " told its user that the queue cannot be held, though this user may stop it");
        if (!run.told && !MayStop(c.policy))
            add(1, "the " + run.name + " did not tell its user that the queue cannot be held");
        everyRunTold = everyRunTold && run.told;
    }
    for (const JobSeen& job : seen.jobs)
        for (const int64_t start : job.starts) {
            if (start >= seen.lastCloseNs)
                continue;
            const bool locked = std::any_of(seen.runs.begin(), seen.runs.end(),
                [&](const RunSeen& run) { return LockedAt(run.locks, start); });
            if (!locked && !(everyRunTold && !MayStop(c.policy)))
                add(1, "the " + job.name + " reached the printer at " + Seconds(start - seen.startNs)
                        + " with no lock of this computer's");
        }
    // 2. The user's state.
    for (const JobSeen& job : seen.jobs)
        if ((job.id != 0) != (job.referenceId != 0))
            add(2,
                "the queue " + std::string(job.id != 0 ? "took" : "refused") + " the " + job.name + ", though the user "
                    + (job.referenceId != 0 ? "lets it take jobs" : "made it refuse them"));
    const auto differs = [&](const std::string& what, const auto& queue, const auto& user) {
        std::ostringstream text;
        text << std::boolalpha << "after the last close the queue's " << what << " is \"" << queue
             << "\", the user's \"" << user << "\"";
        add(2, text.str());
    };
    if (seen.queue.stopped != seen.user.stopped)
        differs("stop", seen.queue.stopped, seen.user.stopped);
    if (seen.queue.message != seen.user.message)
        differs("text", seen.queue.message, seen.user.message);
    if (seen.queue.accepting != seen.user.accepting)
        differs("taking of jobs", seen.queue.accepting, seen.user.accepting);
    if (seen.queue.holdsNewJobs != seen.user.holdsNewJobs)
        differs("holding of new jobs", seen.queue.holdsNewJobs, seen.user.holdsNewJobs);
    if (seen.queue.reasons != seen.user.reasons)
        differs("reasons", seen.queue.reasons, seen.user.reasons);
    if (seen.lastJob != FateIn(seen.user))
        add(2, "the job sent after the last close was " + TextOf(seen.lastJob) + ", though the user's queue "
                + (FateIn(seen.user) == Fate::Refused ? "refuses" : FateIn(seen.user) == Fate::Kept ? "keeps" : "prints")
                + " it");
    // 3. Every job printed once, every device unlocked.
    for (const JobSeen& job : seen.jobs)
        if (job.starts.size() > 1 && !job.brokenOff)
            add(3, "the " + job.name + " was printed " + std::to_string(job.starts.size()) + " times");
    for (const auto& [invariant, text] : seen.missed)
        add(invariant, text);
    for (const RunSeen& run : seen.runs)
        if (run.closed && LockedNow(run.locks))
            add(3, "the " + run.name + " left its device locked when it closed");
    return breaks;
}

class CupsHoldTable : public DeviceFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        if (!PrivateCupsd::available())
            GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
        std::string lockFile;
        if (IsOtherRun()) {
            // The scheduler of the test that started this run, whose folder holds this run's.
            const std::filesystem::path folder = std::getenv(kOtherRunVariable);
            setenv("CUPS_SERVER", (folder.parent_path() / "cups.sock").c_str(), 1);
            lockFile = folder / "locks";
        } else {
            // An administrator's commands are run as that user.
            if (std::system((std::string("setpriv --reuid=") + kAdministrator + " --regid=" + kAdministrator
                                + " --clear-groups true")
                                .c_str())
                != 0)
                GTEST_SKIP() << "the administrator's commands need the right to change user (setpriv)";
            const char* previous = std::getenv(kAdministratorVariable);
            previousAdministrator_ = previous ? std::optional<std::string>(previous) : std::nullopt;
            setenv(kAdministratorVariable, kAdministrator, 1);
            cupsd_ = std::make_unique<PrivateCupsd>(PolicyOf(GetParam().policy));
            folder_ = cupsd_->folder();
            lockFile = folder_ + "/locks-of-this-process";
        }
        recorder_ = std::make_unique<LockRecordingBusDriver>(
            driver_, lockFile, simbus::SIM_LOCK_DEVICE, simbus::SIM_UNLOCK_DEVICE);
        platform::InstallBusDriver(recorder_.get());
    }

    void TearDown() override
    {
        binding_.reset();
        child_.reset();
        DeviceFixture::TearDown();
        cupsd_.reset();
        if (previousAdministrator_)
            setenv(kAdministratorVariable, previousAdministrator_->c_str(), 1);
        else
            unsetenv(kAdministratorVariable);
    }

    static bool IsOtherRun() { return std::getenv(kOtherRunVariable) != nullptr; }

    // --- This test as the first run, in a child process ---

    // Binds the queue, says when it watches it (and whether its user was told, also when
    // that changes), and closes cleanly when told to end (or is killed before).
    void ActAsOtherRun()
    {
        const std::string folder = std::getenv(kOtherRunVariable);
        const std::string scheduler = std::filesystem::path(folder).parent_path();
        QTreeWidgetItem* server = ConnectedServer({ Printer(1) });
        const std::size_t subscriptions = Requests(scheduler, "Create-Printer-Subscriptions");
        Binding binding(server, &clock_);
        const bool watching = binding.WaitUntilWatching(scheduler, subscriptions);
        bool told = binding.Told();
        WriteStatus(folder, watching, told);
        const pid_t parent = getppid();
        // Told to end, or the test that started it has gone.
        (void)Eventually(
            [&] {
                if (binding.Told() != told) {
                    told = !told;
                    WriteStatus(folder, watching, told);
                }
                return std::filesystem::exists(folder + "/end") || getppid() != parent;
            },
            kChildLifeMs);
        binding.Close();
    }

    // --- The story ---

    void Play()
    {
        const Case& c = GetParam();
        seen_.startNs = NowNs();
        jobFile_ = folder_ + "/job.prn";
        std::ofstream(jobFile_) << "raw bytes for the device\n";
        go_ = folder_ + "/go";
        records_ = cupsd_->setPrintingBackend("usb", go_);
        for (const auto& [queue, uri] : { std::pair { kQueue, kQueueUri }, std::pair { kReference, kReferenceUri } }) {
            const PrivateCupsd::Output output
                = cupsd_->run(AsAdministrator({ "lpadmin", "-p", queue, "-v", uri, "-E" }));
            ASSERT_EQ(output.status, 0) << output.text;
        }
        if (c.when != When::DuringJob)
            std::ofstream(go_).flush();

        if (c.when == When::BeforeBinding) {
            ASSERT_NO_FATAL_FAILURE(UserActs());
        }
        if (c.runs != Runs::OneRun) {
            ASSERT_NO_FATAL_FAILURE(StartChildRun(c.runs == Runs::KilledRunThenNewRun ? "killed run" : "first run"));
        }
        if (c.runs != Runs::KilledRunThenNewRun)
            StartThisRun(c.runs == Runs::OneRun ? "run" : "second run");
        if (c.when == When::HeldIdle) {
            ASSERT_NO_FATAL_FAILURE(UserActs());
            AwaitHold();
        }

        ASSERT_NO_FATAL_FAILURE(SendJob("first job"));
        if (c.when == When::DuringJob) {
            JobSeen& first = seen_.jobs.back();
            ASSERT_TRUE(Eventually([&] { return !StartsOf(first.referenceId).empty(); }, kBoundMs))
                << "the reference's first job did not print";
            if (first.id != 0 && !Eventually([&] { return !StartsOf(first.id).empty(); }, kBoundMs))
                seen_.missed.emplace_back(3, "the first job never reached the printer while the runs bound the queue");
            ASSERT_NO_FATAL_FAILURE(UserActs());
            first.brokenOff = Stops(c.action) && !StartsOf(first.id).empty();
            std::ofstream(go_).flush();
        }
        AwaitJobs();
        if (c.when == When::AfterJob) {
            ASSERT_NO_FATAL_FAILURE(UserActs());
            AwaitHold();
        }

        switch (c.runs) {
        case Runs::OneRun:
            CloseThisRun();
            break;
        case Runs::TwoRunsFirstClosesFirst:
            ASSERT_NO_FATAL_FAILURE(EndChildRun());
            ASSERT_NO_FATAL_FAILURE(SendJob("job after the first run's close"));
            AwaitJobs();
            CloseThisRun();
            break;
        case Runs::TwoRunsSecondClosesFirst:
            CloseThisRun();
            ASSERT_NO_FATAL_FAILURE(SendJob("job after the second run's close"));
            AwaitJobs();
            ASSERT_NO_FATAL_FAILURE(EndChildRun());
            break;
        case Runs::KilledRunThenNewRun:
            KillChildRun();
            StartThisRun("new run");
            ASSERT_NO_FATAL_FAILURE(SendJob("new run's job"));
            AwaitJobs();
            CloseThisRun();
            break;
        }
        seen_.lastCloseNs = NowNs();
        ASSERT_NO_FATAL_FAILURE(AfterTheLastClose());
        for (RunSeen& run : seen_.runs)
            run.locks = ReadLockRecord(run.lockFile);
        for (JobSeen& job : seen_.jobs)
            job.starts = StartsOf(job.id);
    }

    static PrivateCupsd::Admin PolicyOf(Policy policy)
    {
        switch (policy) {
        case Policy::Admin:
            return PrivateCupsd::Admin::Allowed;
        case Policy::DebianDefault:
            return PrivateCupsd::Admin::Refused;
        case Policy::StopOnly:
            return PrivateCupsd::Admin::StopOnly;
        case Policy::ChangeOnly:
            return PrivateCupsd::Admin::ChangeOnly;
        }
        return PrivateCupsd::Admin::Refused;
    }

    // A command as the administrator runs it.
    static std::vector<std::string> AsAdministrator(const std::vector<std::string>& command)
    {
        std::vector<std::string> argv { "setpriv", std::string("--reuid=") + kAdministrator,
            std::string("--regid=") + kAdministrator, "--clear-groups" };
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // The user's command on both queues: as this user, else as the administrator.
    void UserActs()
    {
        const std::string command = CommandOf(GetParam().action);
        if (command.empty())
            return;
        for (const char* queue : { kQueue, kReference }) {
            const std::vector<std::string> shell { "sh", "-c", command + " \"$0\"", queue };
            PrivateCupsd::Output output = cupsd_->run(shell);
            if (output.status != 0) {
                seen_.refusedToTheUser.push_back(command + " " + queue + ": " + output.text);
                output = cupsd_->run(AsAdministrator(shell));
            }
            ASSERT_EQ(output.status, 0) << command << " " << queue << " as the administrator: " << output.text;
        }
    }

    // Waits until the runs hold the queue again after a command of the user's that let it
    // run (a job sent before they see the command would print unguarded, which nothing can
    // prevent), where the policy lets them hold it.
    void AwaitHold()
    {
        if (!MayStop(GetParam().policy) || Eventually([&] { return Stopped(Info(kQueue)); }, kBoundMs))
            return;
        seen_.missed.emplace_back(1, "the runs did not hold the queue again after the user's command");
    }

    // --- The runs ---

    void StartThisRun(const std::string& name)
    {
        const std::size_t subscriptions = Requests(folder_, "Create-Printer-Subscriptions");
        if (server_ == nullptr)
            server_ = ConnectedServer({ Printer(1) });
        binding_ = std::make_unique<Binding>(server_, &clock_);
        RunSeen run;
        run.name = name;
        run.lockFile = folder_ + "/locks-of-this-process";
        run.watching = binding_->WaitUntilWatching(folder_, subscriptions);
        run.live = true;
        seen_.runs.push_back(run);
        thisRun_ = seen_.runs.size() - 1;
    }
    void CloseThisRun()
    {
        binding_->Close();
        binding_.reset();
        seen_.runs[thisRun_].live = false;
        seen_.runs[thisRun_].closed = true;
    }

    void StartChildRun(const std::string& name)
    {
        childFolder_ = folder_ + "/other-run";
        std::filesystem::create_directories(childFolder_);
        child_ = std::make_unique<ChildTestRun>(kOtherRunVariable, childFolder_, childFolder_ + "/output");
        ASSERT_TRUE(child_->Started());
        // The child starts, then waits for its binding with kBoundMs of its own.
        ASSERT_TRUE(Eventually([&] { return ReadStatus(childFolder_) || child_->Ended(); }, 3 * kBoundMs))
            << child_->Output();
        const std::optional<Status> status = ReadStatus(childFolder_);
        ASSERT_TRUE(status) << child_->Output();
        RunSeen run;
        run.name = name;
        run.child = true;
        run.lockFile = childFolder_ + "/locks";
        run.watching = status->watching;
        run.live = true;
        seen_.runs.push_back(run);
        childRun_ = seen_.runs.size() - 1;
    }
    void EndChildRun()
    {
        std::ofstream(childFolder_ + "/end").flush();
        ASSERT_TRUE(Eventually([&] { return child_->Ended(); }, kBoundMs)) << child_->Output();
        ASSERT_TRUE(child_->EndedWell()) << child_->Output();
        seen_.runs[childRun_].live = false;
        seen_.runs[childRun_].closed = true;
    }
    void KillChildRun()
    {
        child_->Kill();
        seen_.runs[childRun_].live = false;
    }

    // Notes, for each live run that has seen no job yet, whether its user was told.
    void NoteTold()
    {
        for (std::size_t i = 0; i < seen_.runs.size(); ++i) {
            RunSeen& run = seen_.runs[i];
            if (!run.live || run.toldNoted)
                continue;
            run.toldNoted = true;
            if (!run.child)
                run.told = binding_->Told();
            else if (const std::optional<Status> status = ReadStatus(childFolder_))
                run.told = status->told;
        }
    }

    // --- Queues and jobs ---

    static platform::PrinterInfo Info(const char* queue) { return QueueInfo(queue); }
    static bool Stopped(const platform::PrinterInfo& info)
    {
        return (info.Status & platform::PRINTER_STATUS_PAUSED) != 0;
    }
    QueueState StateOf(const char* queue)
    {
        const platform::PrinterInfo info = Info(queue);
        QueueState state;
        state.stopped = Stopped(info);
        state.holdsNewJobs = info.HoldsNewJobs || (info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
        state.accepting = info.AcceptsJobs;
        state.message = info.StateMessage;
        const std::string text = cupsd_->run({ "lpstat", "-l", "-p", queue }).text;
        if (const std::size_t at = text.find("Alerts: "); at != std::string::npos)
            state.reasons = text.substr(at + 8, text.find('\n', at) - at - 8);
        return state;
    }

    // The jobs of a queue not completed yet; none when it cannot be read.
    std::vector<int> Pending(const char* queue)
    {
        std::vector<int> ids;
        platform::PrinterHandle handle = platform::kNoPrinterHandle;
        if (reader_.OpenPrinter(queue, platform::PRINTER_ACCESS_USE, handle) != platform::SPOOL_SUCCESS)
            return ids;
        std::vector<platform::JobInfo> jobs;
        reader_.EnumJobs(handle, 0, 1000, jobs);
        reader_.ClosePrinter(handle);
        for (const platform::JobInfo& job : jobs)
            ids.push_back(static_cast<int>(job.JobId));
        return ids;
    }
    // When the backend started the job, each time it did.
    std::vector<int64_t> StartsOf(int id)
    {
        std::vector<int64_t> starts;
        std::ifstream in(records_);
        int64_t ns = 0;
        int job = 0;
        while (in >> ns >> job)
            if (job == id && id != 0)
                starts.push_back(ns);
        return starts;
    }
    bool Printed(int id, const std::vector<int>& pending)
    {
        return !StartsOf(id).empty() && std::find(pending.begin(), pending.end(), id) == pending.end();
    }

    // Sends a job to a queue: its number, 0 when the scheduler refused it.
    int Send(const char* queue)
    {
        const PrivateCupsd::Output output = cupsd_->run({ "lp", "-d", queue, "-o", "raw", jobFile_ });
        if (output.status != 0)
            return 0;
        // "request id is Lab_Laser-12 (1 file(s))"
        const std::string prefix = std::string("request id is ") + queue + "-";
        const std::size_t at = output.text.find(prefix);
        EXPECT_NE(at, std::string::npos) << output.text;
        return at == std::string::npos ? 0 : std::atoi(output.text.c_str() + at + prefix.size());
    }
    // A job to the queue and its twin to the reference, which meets the scheduler's own
    // answers to jobs as the queue does (the end of a job clears a queue's text).
    void SendJob(const std::string& name)
    {
        NoteTold();
        JobSeen job;
        job.name = name;
        job.id = Send(kQueue);
        job.referenceId = Send(kReference);
        seen_.jobs.push_back(job);
    }

    // Waits until the jobs print that must print while the runs bind the queue (the user's
    // queue lets them) or may (a stop of the user's that the runs lift for a job, as they
    // may), then until each live run's device is unlocked, the queue empty. A wait that ran
    // out once is not waited out again.
    void AwaitJobs()
    {
        const bool userStopped = Stopped(Info(kReference));
        std::vector<const JobSeen*> awaited;
        for (const JobSeen& job : seen_.jobs)
            if (job.id != 0 && !(userStopped && job.brokenOff))
                awaited.push_back(&job);
        const auto printed = [&](const JobSeen& job, const std::vector<int>& pending) {
            return Printed(job.id, pending);
        };
        const bool allPrinted = Eventually(
            [&] {
                const std::vector<int> pending = Pending(kQueue);
                return std::all_of(
                    awaited.begin(), awaited.end(), [&](const JobSeen* job) { return printed(*job, pending); });
            },
            jobWaitSpent_ ? 0 : kBoundMs);
        if (!allPrinted) {
            jobWaitSpent_ = true;
            const std::vector<int> pending = Pending(kQueue);
            for (const JobSeen* job : awaited)
                if (!printed(*job, pending) && !userStopped)
                    seen_.missed.emplace_back(3, "the " + job->name + " did not print while the runs bound the queue, though the user's queue lets it");
        }
        if (!Pending(kQueue).empty())
            return;
        const auto unlocked = [&] {
            return std::none_of(seen_.runs.begin(), seen_.runs.end(),
                [](const RunSeen& run) { return run.live && LockedNow(ReadLockRecord(run.lockFile)); });
        };
        if (!Eventually(unlocked, unlockWaitSpent_ ? 0 : kBoundMs)) {
            unlockWaitSpent_ = true;
            for (const RunSeen& run : seen_.runs)
                if (run.live && LockedNow(ReadLockRecord(run.lockFile)))
                    seen_.missed.emplace_back(3, "the " + run.name + "'s device stayed locked after the last job");
        }
    }

    // The state that the last close left against the user's, and a job to each queue.
    void AfterTheLastClose()
    {
        seen_.queue = StateOf(kQueue);
        seen_.user = StateOf(kReference);
        const Fate expected = FateIn(seen_.user);
        const int id = Send(kQueue);
        const int referenceId = Send(kReference);
        if (id != 0) {
            JobSeen job;
            job.name = "job after the last close";
            job.id = id;
            job.referenceId = referenceId;
            seen_.jobs.push_back(job);
        }
        // Every job the queue lets print prints, the reference's too.
        const auto fates = [&] {
            const std::vector<int> pending = Pending(kQueue);
            const std::vector<int> referencePending = Pending(kReference);
            return std::make_pair(id == 0 ? Fate::Refused : Printed(id, pending) ? Fate::Printed : Fate::Kept,
                referenceId == 0 ? Fate::Refused
                    : Printed(referenceId, referencePending) ? Fate::Printed
                                                             : Fate::Kept);
        };
        // (A stopped queue prints nothing: a fault that left it so is not waited out.)
        if (expected == Fate::Printed)
            (void)Eventually(
                [&] {
                    return (seen_.queue.stopped || Pending(kQueue).empty()) && fates().second == Fate::Printed;
                },
                kBoundMs);
        const auto [fate, referenceFate] = fates();
        seen_.lastJob = fate;
        ASSERT_EQ(referenceFate, expected)
            << "the reference queue " << TextOf(referenceFate) << " its job, though its state has it "
            << TextOf(expected) << ": the table reads the scheduler wrong";
        // A job that the queue lets print and that has not printed is lost with it; a job
        // that went without ever reaching the printer is lost.
        const std::vector<int> pending = Pending(kQueue);
        for (const JobSeen& job : seen_.jobs) {
            if (job.id == 0)
                continue;
            const bool isPending = std::find(pending.begin(), pending.end(), job.id) != pending.end();
            if (isPending && !seen_.queue.stopped)
                seen_.missed.emplace_back(3, "the " + job.name + " did not print after the last close, though the queue lets it");
            if (!isPending && StartsOf(job.id).empty())
                seen_.missed.emplace_back(3, "the " + job.name + " was lost: it never reached the printer");
        }
    }

    // What the case saw, for a failure's message.
    std::string Story() const
    {
        std::ostringstream text;
        for (const RunSeen& run : seen_.runs) {
            text << "\n  " << run.name << ": " << (run.watching ? "watched" : "never watched")
                 << (run.told ? ", told" : ", not told") << "; locks";
            for (const LockEvent& event : run.locks)
                text << " " << (event.locks ? "L" : "U") << "@" << Seconds(event.ns - seen_.startNs);
        }
        for (const JobSeen& job : seen_.jobs) {
            text << "\n  " << job.name << " #" << job.id << ": printed at";
            for (const int64_t start : job.starts)
                text << " " << Seconds(start - seen_.startNs);
        }
        for (const std::string& refused : seen_.refusedToTheUser)
            text << "\n  refused to the user, made by the administrator: " << refused;
        return text.str();
    }

    // Each break fails the case, unless it is known to break one: then it passes, and
    // fails when it breaks none (a racy one passes either way).
    void Judge()
    {
        const std::string name = NameOf(GetParam());
        const std::vector<std::string> breaks = Breaks(GetParam(), seen_);
        const bool known = Listed(kKnownFaults, name);
        if (!known && !Listed(kRacyFaults, name)) {
            for (const std::string& each : breaks)
                ADD_FAILURE() << each << Story();
            return;
        }
        if (breaks.empty() && known) {
            ADD_FAILURE() << name << " keeps every invariant but is listed as a known fault: take it off the "
                          << "list (cups_hold_table_known_faults.h)" << Story();
            return;
        }
        if (breaks.empty())
            return;
        std::cout << "[ KNOWN    ] " << name << " breaks its invariants, as listed:";
        for (const std::string& each : breaks)
            std::cout << "\n  " << each;
        std::cout << Story() << std::endl;
    }

    std::unique_ptr<PrivateCupsd> cupsd_;
    std::optional<std::string> previousAdministrator_;
    std::string folder_;
    std::string childFolder_;
    std::string jobFile_;
    std::string go_;
    std::string records_;
    std::unique_ptr<LockRecordingBusDriver> recorder_;
    QuickClock clock_;
    platform::CupsSpooler reader_;
    QTreeWidgetItem* server_ = nullptr;
    std::unique_ptr<Binding> binding_;
    std::unique_ptr<ChildTestRun> child_;
    std::size_t thisRun_ = 0;
    std::size_t childRun_ = 0;
    bool jobWaitSpent_ = false;
    bool unlockWaitSpent_ = false;
    Seen seen_;
};

TEST_P(CupsHoldTable, KeepsItsInvariants)
{
    if (IsOtherRun()) {
        ActAsOtherRun();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(Play());
    Judge();
}

std::vector<Case> TheRestOfTheTable()
{
    const std::vector<Case> covering = CoveringCases();
    std::vector<Case> rest;
    for (const Case& c : AllCases())
        if (std::find(covering.begin(), covering.end(), c) == covering.end())
            rest.push_back(c);
    return rest;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return NameOf(info.param);
}

// The covering cases run with the other tests; the rest of the table only in its own run
// (make cups-table), being long.
INSTANTIATE_TEST_SUITE_P(Covering, CupsHoldTable, ::testing::ValuesIn(CoveringCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Long, CupsHoldTable, ::testing::ValuesIn(TheRestOfTheTable()), CaseName);

} // namespace veltrane::testing::cupstable
