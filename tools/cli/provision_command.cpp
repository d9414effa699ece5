/*
 * Applies one profile to bridges as they are connected, on several ports. Provision gathers the
 * options; RunProvision turns them into a ProvisioningPlan, opens the report, asks for consent and
 * starts a Provisioning on a thread of its own. The calling thread meanwhile polls for a stop
 * signal. Outcomes come back through callbacks that print under the stream lock, and the summaries
 * are printed once the thread has been joined. Profile, ports, report and backup folder are
 * checked before that thread starts.
 */
#include <atomic>
#include <cstdio>
#include <thread>

#include "base/stop_signals.h"
#include "device/device_rules.h"
#include "fleet/provisioning.h"
#include "tools/cli/commands.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"
#include "tools/cli/station_lists.h"

namespace {

// The caller holds the stream lock, so the outcome and its warning stay together when several
// ports report at once.
void PrintOutcome(std::ostream& out, std::ostream& err, const BridgeOutcome& outcome) {
    out << Shown(outcome.port) << ": " << Shown(outcome.serialNumber);
    switch (outcome.kind) {
        case BridgeOutcome::Kind::LeftAlone:
            out << " was provisioned before (in the report); left alone";
            break;
        case BridgeOutcome::Kind::Done: {
            // One decimal is kept: 12.34 seconds prints as "12.3 s".
            char duration[32];
            std::snprintf(duration, sizeof duration, "%.1f s", outcome.seconds);
            out << " station " << outcome.stationBefore << " -> " << outcome.stationAfter
                << ", done in " << duration;
            break;
        }
        case BridgeOutcome::Kind::Failed:
            out << " failed: " << outcome.problem;
            // Station and line are added only when the outcome carries them, because after a
            // failure they may differ from those the bridge was reached on.
            if (outcome.now) {
                out << "; it answers on station " << outcome.now->at.station << " at "
                    << LineText(outcome.now->at.line);
            }
            break;
    }
    // The flush shows the outcome at once, and makes a failed write visible in the stream state
    // that the callback tests after this returns.
    out << std::endl;
    // This does not depend on the outcome's kind: a bridge that was done or left alone gets the
    // warning as well.
    if (outcome.powerMismatch) {
        err << "quillon-cli: " << Shown(outcome.port) << ": " << Shown(outcome.serialNumber)
            << " holds a transmission power that does not match the frequency it transmits on; "
               "fix it with write-lora\n";
    }
}

// Filled in two steps: Declare binds the fields that options can set directly, and Provision::Run
// adds line, link and assignStations once their input has been checked.
struct ProvisionOptions {
    std::string profilePath;
    std::vector<std::string> ports;
    int line = 0;
    int station = 1;
    std::optional<std::pair<int, int>> assignStations;  // first and last
    std::string reportPath;
    bool once = false;
    bool again = false;
    WriteConsent consent;
    LinkSettings link;
};

int RunProvision(const ProvisionOptions& options, CliIo& io) {
    ProvisioningPlan plan;
    if (const int loaded = LoadProfile(options.profilePath, plan.profile, io);
        loaded != kExitDone) {
        return loaded;
    }
    for (const std::string& text : options.ports) {
        // Port 0 is only a starting value; ParsePortArgument fills in the port and its name. The
        // link settings go in afterwards, so that parsing cannot replace them.
        ProvisioningPort port{{DevicePort(0), options.line, options.station}, ""};
        if (!ParsePortArgument(text, port.at.port, port.name)) {
            io.err << "quillon-cli: " << NoPortMessage(text) << '\n';
            return kExitUsage;
        }
        port.at.port.link = options.link;
        plan.ports.push_back(port);
    }
    plan.assignStations = options.assignStations;
    plan.once = options.once;
    plan.again = options.again;
    plan.withoutBackup =
        options.consent.withoutBackup ? WithoutBackup::Write : WithoutBackup::Refuse;
    plan.stationCheck = options.consent.forceStation ? StationCheck::Forced : StationCheck::Ask;

    // The report is checked and read before any bridge is touched.
    ReportJournal journal;
    // Without a report path the journal stays unopened, but it is still passed to Provisioning.
    if (!options.reportPath.empty()) {
        std::string problem;
        if (!journal.Open(options.reportPath, problem)) {
            io.err << "quillon-cli: " << problem << "; nothing written\n";
            return kExitFileError;
        }
        for (const std::string& note : journal.TakeNotes()) {
            io.err << "quillon-cli: " << Shown(options.reportPath) << ": " << note << '\n';
        }
    }
    // With --no-backup the folder is not looked at and the problem stays empty, so the run goes
    // on.
    if (const std::string problem =
            options.consent.withoutBackup ? "" : DeviceHistory::FolderProblem();
        !problem.empty()) {
        io.err << "quillon-cli: no backup of the bridges' configurations can be kept, so these "
                  "writes could not be undone: "
               << problem << "; nothing written (--no-backup writes without them)\n";
        return kExitInputFile;
    }
    // With --quiet the question still says what it is about.
    (options.consent.yes || !io.quiet ? io.Info() : io.err)
        << "Provisioning with " << Shown(options.profilePath) << " on " << plan.ports.size()
        << " port(s); connect one bridge after another" << (options.once ? "" : ", Ctrl-C to end")
        << ".\n";
    // Asked after the checks above, so a run that they refuse never gets as far as the question.
    if (!ConfirmWrite(io, options.consent.yes)) {
        return kExitRefused;
    }

    // Held before the workers start, so that they inherit the hold.
    StopSignalHold hold;
    // The bridge callback has to stop the object that is built from the callbacks, so it reaches
    // it through this pointer. The pointer must be set before Run starts, because the callback
    // uses it without a null test.
    Provisioning* running = nullptr;
    ProvisioningEvents events;
    events.bridge = [&](const BridgeOutcome& outcome) {
        const std::lock_guard streams(*io.streamLock);
        PrintOutcome(io.out, io.err, outcome);
        if (!io.out || !io.err) {
            running->Stop();  // nobody reads the output any more
        }
    };
    events.note = [&](const std::string& note) {
        const std::lock_guard streams(*io.streamLock);
        io.err << "quillon-cli: " << note << '\n';
    };
    events.explainNoAnswer = [](const ProvisioningPort& port, const DeviceFailure& failure) {
        return DescribeNoAnswer(CliTarget{port.at, port.name}, failure);
    };
    Provisioning provisioning(plan, journal, events);
    running = &provisioning;
    // Declared before the thread, like `provisioning`, so that both outlive it: locals are
    // destroyed in reverse order, and a jthread joins in its destructor.
    std::atomic<bool> finished{false};
    std::jthread work([&] {
        provisioning.Run();
        // Ends the polling loop below at its next test, up to about 100 ms later, since the end of
        // the work does not cut short the wait for a signal.
        finished = true;
    });
    // The workers end by themselves only with --once; a stop signal ends them between bridges.
    while (!finished && hold.Arrived(std::chrono::milliseconds(100)) == 0) {
    }
    // Either condition can have ended the loop, so the signal is asked for again before the
    // workers are told to stop.
    if (hold.Arrived() != 0) {
        provisioning.Stop();
    }
    // Joined here and not left to the destructor, because the summaries read next must be final.
    work.join();

    bool someSawNone = false;
    for (const PortSummary& summary : provisioning.Summaries()) {
        // Bridges left alone count as seen: 0 done, 0 failed and 2 left alone makes 2, so the port
        // is not reported as empty.
        const int bridges = summary.done + summary.failed + summary.leftAlone;
        if (bridges == 0) {
            someSawNone = true;
            io.out << Shown(summary.port) << ": no bridge came\n";
            continue;
        }
        io.out << Shown(summary.port) << ": " << summary.done << " done, " << summary.failed
               << " failed, " << summary.leftAlone << " left alone";
        if (!summary.unrecorded.empty()) {
            io.out << "; not recorded in the report:";
            for (const std::string& serial : summary.unrecorded) {
                io.out << ' ' << Shown(serial);
            }
        }
        io.out << '\n';
    }
    io.out << std::flush;
    // A stop signal outranks failed bridges in the exit status. It follows the shell convention of
    // 128 plus the signal number, so SIGINT, number 2, gives 130.
    if (const int signal = hold.Arrived()) {
        io.err << "quillon-cli: stopped by " << StopSignalName(signal)
               << "; no bridge was left part way\n";
        return 128 + signal;
    }
    // A port that saw no bridge counts as a failure only with --once, where one bridge per port
    // was expected.
    if (provisioning.Failed() || (options.once && someSawNone)) {
        return kExitNoAnswer;
    }
    return kExitDone;
}

// Declare binds the options to members, so the object must stay alive until they are parsed; Run
// then resolves what needs checking.
class Provision final : public Command {
  public:
    const char* Name() const override { return "provision"; }
    const char* Summary() const override {
        return "Apply a profile to one bridge after another, on several ports at once";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 every bridge done, 2 a bridge failed, a report line was not "
               "written, or (--once) a port saw no bridge, 4 not confirmed, 5 the report cannot "
               "be used (nothing written) or the output not written, 6 the profile cannot be "
               "read or used, or no backup can be kept (--no-backup), 64 usage, 128+n stopped by "
               "signal n after the bridges under way.";
    }
    void Declare(CommandOptions& options) override {
        options.Argument("PROFILE", provision.profilePath, "profile file");
        options.RequiredTexts("--port", provision.ports, "a port to work on; repeat for more");
        line.Declare(options, "line settings the bridges answer on");
        options.Number("-a,--station", provision.station, kFirstStation, kLastStation,
                       "station the bridges answer on");
        options.Text("--assign-stations", assign,
                     "give each bridge the next free station of FROM-TO");
        options.Text("--report", provision.reportPath,
                     "append one JSON line per bridge to this file");
        options.Flag("--once", provision.once, "one bridge per port, then end");
        options.Flag("--again", provision.again, "provision bridges the report already lists");
        provision.consent.Declare(options, "start without asking");
        link.Declare(options);
    }
    int Run(CliIo& io) override {
        const std::optional<int> index = line.Resolve(io);
        if (!index) {
            return kExitUsage;
        }
        provision.line = *index;
        const std::optional<LinkSettings> settings = link.Resolve(io);
        if (!settings) {
            return kExitUsage;
        }
        provision.link = *settings;
        // Kept as optional text until here, so that leaving the option out differs from giving a
        // range that does not parse.
        if (assign) {
            std::pair<int, int> range;
            if (!ParseStationRange(*assign, range)) {
                io.err << "quillon-cli: --assign-stations takes FROM-TO within 1 to 255, as 2-40\n";
                return kExitUsage;
            }
            provision.assignStations = range;
        }
        return RunProvision(provision, io);
    }

  private:
    ProvisionOptions provision;
    LineChoice line;
    LinkOptions link;
    std::optional<std::string> assign;
};

}  // namespace

std::unique_ptr<Command> ProvisionCommand() {
    return std::make_unique<Provision>();
}
