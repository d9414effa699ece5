/*
 * Lists the serial ports by their COMn numbers, or ties one number to its USB adapter. Ports::Run
 * chooses: a --pin text goes to RunPin, which leaves the work to PinPort and turns the outcome
 * into a message and an exit code; otherwise RunPorts walks the numbers. For each number it
 * gathers the facts first, then writes them either into a JSON array, printed whole after the
 * walk, or as text lines at once. Failures to pin and the hint that no port was found go to
 * io.err, apart from the list.
 */
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "device/adapter_facts.h"
#include "device/port_map.h"
#include "device/port_pin.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"
#include "tools/cli/link_words.h"

namespace {

int RunPorts(bool json, CliIo& io) {
    // Counts present ports only. A port map link whose device is away is still listed but does not
    // count, so the hint at the end can appear even after some lines were printed.
    int listed = 0;
    nlohmann::json entries = nlohmann::json::array();
    for (int number = kFirstPortNumber; number <= kLastListedPortNumber; ++number) {
        const auto path = ResolvePortPath(number);
        if (!path) {
            continue;
        }
        std::error_code error;
        const bool present = PortIsPresent(number);
        // An entry of the port map that leads nowhere, or to no serial line, shows as absent.
        const bool mapped =
            path->parent_path() == PortOverrideFolder() &&
            std::filesystem::is_symlink(std::filesystem::symlink_status(*path, error));
        // A number with neither a device nor a link in the port map is passed over. The link is
        // tested without being followed, so one whose adapter is unplugged stays in the list as
        // absent.
        if (!present && !mapped) {
            continue;
        }
        // Where the port leads: a server gives its address; a link to a present device is followed
        // to its end, as canonical needs a target that exists; a dangling link gives just the path
        // stored in it. The error code keeps a device unplugged in the meantime from throwing
        // here.
        const std::optional<ServerAddress> server = PortServer(number);
        const std::string target = server ? server->Url()
                                   : mapped
                                       ? (present ? std::filesystem::canonical(*path, error)
                                                  : std::filesystem::read_symlink(*path, error))
                                             .string()
                                       : std::string();
        listed += present ? 1 : 0;
        // What the system says of the adapter itself: a serial device that is there.
        const bool adapter = present && !server;
        // Servers and absent ports get empty facts and an empty list of programs, so the tests
        // further down find nothing to print for them.
        const AdapterFacts facts = adapter ? FactsOfAdapter(*path) : AdapterFacts{};
        const std::vector<PortThief> thieves =
            adapter ? ThievesOfPort(*path) : std::vector<PortThief>{};
        const Rs485Look rs485 = adapter ? LookAtRs485(*path) : Rs485Look{};
        LinkSettings entrySettings;
        std::string entryProblem;
        // Read for absent ports as well, so an unusable entry shows before its adapter is plugged
        // in.
        ReadPortSettings(number, entrySettings, entryProblem);
        if (json) {
            nlohmann::json entry = {{"name", ComPortName(number)},
                                    {"path", Shown(path->string())},
                                    {"present", present}};
            if (mapped) {
                entry["linkTo"] = Shown(target);
            }
            if (adapter) {
                // A default nlohmann::json is null: for an adapter this key and latencyMs are
                // there either way, with null when the value is not known.
                entry["stableName"] = facts.stableName.empty()
                                          ? nlohmann::json()
                                          : nlohmann::json(Shown(facts.stableName.string()));
                entry["latencyMs"] =
                    facts.latencyMs ? nlohmann::json(*facts.latencyMs) : nlohmann::json();
                AddRs485Look(entry, rs485);
                // Set to an array before the loop, so a port without such programs shows an empty
                // list rather than lacking the key.
                entry["heldBy"] = nlohmann::json::array();
                for (const PortThief& thief : thieves) {
                    entry["heldBy"].push_back({{"program", thief.program},
                                               {"holds", thief.holdsPort},
                                               {"howToStop", thief.howToStop}});
                }
            }
            if (entrySettings.Given()) {
                entry["settings"] = LinkSettingsJson(entrySettings);
            }
            if (!entryProblem.empty()) {
                entry["settingsProblem"] = Shown(entryProblem);
            }
            // The entry is complete here, and the jump to the next number keeps the text lines
            // below out of the JSON output.
            entries.push_back(entry);
            continue;
        }
        io.out << ComPortName(number) << '\t' << Shown(path->string());
        if (mapped) {
            io.out << " -> " << Shown(target);
        }
        if (!present) {
            io.out << " (absent)";
        }
        io.out << '\n';
        if (!facts.stableName.empty() && target != facts.stableName.string()) {
            io.out << "\tstable name " << Shown(facts.stableName.string())
                   << " (quillon-cli ports --pin " << ComPortName(number)
                   << " keeps this number for it)\n";
        }
        // ENOTTY means a port without an RS-485 mode and gets no line, while a look that failed
        // for another reason does. The adapter test is needed because rs485 is just a blank value
        // for a port that was not looked at.
        if (adapter && (rs485.state || rs485.errnoValue != ENOTTY)) {
            io.out << "\tRS-485 mode " << Rs485LookText(rs485) << '\n';
        }
        if (entrySettings.Given()) {
            io.out << "\tport map entry: " << LinkSettingsText(entrySettings) << '\n';
        }
        if (!entryProblem.empty()) {
            io.out << "\tport map entry unusable: " << Shown(entryProblem) << '\n';
        }
        // The advice has to be empty whenever latencyMs is not set, because the line below reads
        // the value without a test.
        if (const std::string advice = LowerLatencyAdvice(facts); !advice.empty()) {
            io.out << "\tlatency timer " << *facts.latencyMs << " ms: " << advice << '\n';
        }
        for (const PortThief& thief : thieves) {
            io.out << '\t' << thief.program
                   << (thief.holdsPort ? " holds this port" : " runs and probes new serial ports")
                   << "; stop it: " << thief.howToStop << '\n';
        }
    }
    if (json) {
        PrintJson(io,
                  nlohmann::json{
                      {"format", kPortsFormat}, {"version", kFirstVersion}, {"ports", entries}});
    }
    // Goes to standard error, so the JSON on standard output stays whole; finding no port still
    // ends with kExitDone.
    if (listed == 0) {
        io.err << "no serial port found; plug in the adapter, or link a device as "
               << (PortOverrideFolder() / "COMn").string() << '\n';
    }
    return kExitDone;
}

// Links COMn to its adapter's stable name; the port map's words for each outcome.
int RunPin(const std::string& text, CliIo& io) {
    DevicePort port(0);
    std::string name;
    // A text may parse as a port and still carry no positive number; there is then no COMn to
    // link, so it is refused like one that does not parse.
    if (!ParsePortArgument(text, port, name) || port.number <= 0) {
        io.err << "quillon-cli: --pin takes a port number such as COM33 ('" << Shown(text)
               << "' is none); 'quillon-cli ports' lists them\n";
        return kExitUsage;
    }
    const std::string com = ComPortName(port.number);
    const PinResult pin = PinPort(port.number);
    const std::string stable = Shown(pin.stableName.string());
    switch (pin.outcome) {
        case PinOutcome::Pinned:
            io.out << com << " now names " << stable << " (" << Shown(pin.device.string())
                   << " today): the adapter keeps " << com << " across replugs and reboots\n";
            return kExitDone;
        case PinOutcome::AlreadyPinned:
            io.out << com << " already names " << stable << '\n';
            return kExitDone;
        case PinOutcome::NoSuchPort:
            io.err << "quillon-cli: " << com
                   << " does not exist; 'quillon-cli ports' lists the ports\n";
            return kExitUsage;
        // The number is valid but its device is away, so this ends with kExitPortNotOpened and not
        // the usage code: the same command can work once the adapter is back.
        case PinOutcome::NoDevice:
            io.err << "quillon-cli: nothing is plugged in behind " << com << " ("
                   << Shown(pin.device.string()) << "); plug the adapter in, then pin it\n";
            return kExitPortNotOpened;
        case PinOutcome::NotAnAdapter:
            io.err << "quillon-cli: " << com
                   << " has no stable name to pin: only USB adapters have one in /dev/serial/by-id "
                      "(a built-in port or a server keeps its name anyway)\n";
            return kExitUsage;
        // Here pin.detail is the name of the entry that already has this adapter: it is the port
        // to use and, joined to the folder, the link to remove. For NotWritten the same field
        // carries the reason.
        case PinOutcome::OtherEntry:
            io.err << "quillon-cli: this adapter (" << stable << ") is already " << pin.detail
                   << "; use " << pin.detail << ", or remove "
                   << Shown((PortOverrideFolder() / pin.detail).string()) << " first\n";
            return kExitUsage;
        case PinOutcome::NotALink:
            io.err << "quillon-cli: " << Shown((PortOverrideFolder() / com).string())
                   << " is a file, not a link; it was left alone\n";
            return kExitFileError;
        case PinOutcome::NotWritten:
            io.err << "quillon-cli: the port map could not be written: " << pin.detail << '\n';
            return kExitFileError;
    }
    // The cases above all return; a value without a case ends here and is reported as a failure,
    // not as a pinned port.
    return kExitFileError;
}

// Declare ties json and pin to their options, and Run reads them afterwards. A pin text wins:
// RunPin is not given json, so --json has no effect on its messages.
class Ports final : public Command {
  public:
    const char* Name() const override { return "ports"; }
    const char* Summary() const override { return "List the serial ports COMn that have a device"; }
    const char* ExitCodes() const override {
        return "Exit codes: 0 listed (no port is said on standard error) or pinned, 1 nothing "
               "plugged in behind the port to pin, 5 the output or the port map not written, 64 "
               "usage (a port without a stable name, or one another number already names).";
    }
    void Declare(CommandOptions& options) override {
        options.Flag("--json", json, "print the list as JSON");
        options.Text("--pin", pin,
                     "link COMn to its USB adapter's stable name, so that it keeps the number");
    }
    int Run(CliIo& io) override { return pin.empty() ? RunPorts(json, io) : RunPin(pin, io); }

  private:
    bool json = false;
    std::string pin;
};

}  // namespace

std::unique_ptr<Command> PortsCommand() {
    return std::make_unique<Ports>();
}
