/*
 * Turns the command line into a SimOptions, including the full register block the simulated bridge
 * starts with. CLI11 fills a BridgeIdentity, some text variables and the plain options; the texts
 * are then checked by ParseVersion, ParseSerial and FaultNamed, since their rules go beyond a
 * numeric range. Once everything has passed, RegistersFor lays the identity out as registers. The
 * result is an exit code when the program should end at once, or nothing when it should go on.
 */
#include "tools/sim/sim_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>

#include "device/register_map.h"
#include "device/serial_line.h"

namespace {

// The largest number that fits three 16-bit registers, 281474976710655.
constexpr unsigned long long kMaxSerialNumber = (1ULL << 48) - 1;

// Stores a 32-bit value in two registers, high word first: 100000 becomes 1 and 34464. Both reg
// and reg + 1 must lie inside the block.
void Put32(RegisterBlock& block, int reg, std::uint32_t value) {
    block[static_cast<std::size_t>(reg)] = static_cast<std::uint16_t>(value >> 16);
    block[static_cast<std::size_t>(reg) + 1] = static_cast<std::uint16_t>(value);
}

}  // namespace

// Without a leading letter the prefix is 0 and the digits start at once. The outputs may already
// be changed when the result is false, so a caller must not use them then.
bool ParseSerial(const std::string& text, char16_t& prefix, unsigned long long& number) {
    std::size_t at = 0;
    prefix = 0;
    // The cast matters because isalpha and isdigit are undefined for negative values, which a
    // plain char can hold.
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) != 0) {
        prefix = static_cast<char16_t>(text[0]);
        at = 1;
    }
    const std::string digits = text.substr(at);
    // Fifteen digits stay far below the 64-bit limit, so the sum in the loop cannot overflow. They
    // can still pass 48 bits: 281474976710656 has 15 digits and is refused by the last comparison.
    if (digits.empty() || digits.size() > 15) {
        return false;
    }
    number = 0;
    for (const char c : digits) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
        number = number * 10 + static_cast<unsigned long long>(c - '0');
    }
    return number <= kMaxSerialNumber;
}

// Both parts are whole numbers, not a decimal fraction, so 2.1 and 2.10 are different versions. As
// in ParseSerial, the outputs may be set even on failure: 2.256 is stored before its range is
// refused.
bool ParseVersion(const std::string& text, int& major, int& minor) {
    const std::size_t dot = text.find('.');
    // Each side of the first dot must have 1 to 3 characters: ".5", "2." and "2.1000" fail here. A
    // second dot fails the digit test below.
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() || dot > 3 ||
        text.size() - dot - 1 > 3) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != dot && std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    // Only 1 to 3 digits can get here, so stoi cannot throw.
    major = std::stoi(text.substr(0, dot));
    minor = std::stoi(text.substr(dot + 1));
    return major <= 255 && minor <= 255;
}

// Starts from a block of zeros, so a register not named here reads 0. Values stored through Put32
// take two registers, and a small one ends up in the second: station 1 is stored as 0, 1.
RegisterBlock RegistersFor(const BridgeIdentity& identity) {
    namespace r = registers;
    RegisterBlock block{};
    block[r::kSerialPrefix] = identity.serialPrefix;
    // The 48-bit number is split high word first, each cast keeping the low 16 bits of the shifted
    // value. Serial number 100200 becomes 0, 1, 34664.
    block[r::kSerialNumber] = static_cast<std::uint16_t>(identity.serialNumber >> 32);
    block[r::kSerialNumber + 1] = static_cast<std::uint16_t>(identity.serialNumber >> 16);
    block[r::kSerialNumber + 2] = static_cast<std::uint16_t>(identity.serialNumber);
    // The major part goes in the high byte and the minor in the low one: 2.14 is 0x020E, or 526.
    // ParseVersion has kept both within a byte.
    block[r::kSoftwareVersion] =
        static_cast<std::uint16_t>(identity.softwareMajor << 8 | identity.softwareMinor);
    block[r::kVersionId] = static_cast<std::uint16_t>(identity.versionId);
    block[r::kHardwareVersion] =
        static_cast<std::uint16_t>(identity.hardwareMajor << 8 | identity.hardwareMinor);
    Put32(block, r::kChassisNumber, static_cast<std::uint32_t>(identity.chassis));
    Put32(block, r::kRs485Station, static_cast<std::uint32_t>(identity.station));
    Put32(block, r::kRs485PortConfig, static_cast<std::uint32_t>(identity.line));
    Put32(block, r::kRs485Mode, static_cast<std::uint32_t>(identity.mode));
    // LoRa defaults of a bridge fresh from the factory: DR5 both ways on the g1 and g3
    // sub-bands, AES-128, the private-network synchronisation word 0x12.
    Put32(block, r::kUplinkMode, 5);
    Put32(block, r::kDownlinkMode, 5);
    Put32(block, r::kUplinkFrequency, 3);
    Put32(block, r::kDownlinkFrequency, 7);
    Put32(block, r::kGatewayId, 1);
    Put32(block, r::kEncryption, 128);
    Put32(block, r::kTxPower, 2);
    Put32(block, r::kSyncId, 0x12);
    block[r::kSilentTimeAnswer] = 0;
    return block;
}

// The options are bound by reference to the locals below and to the fields of `options`, and parse
// writes straight into them. An option that is not given leaves its default in place. `options`
// may be partly filled when an exit code comes back.
std::optional<int> ParseSimOptions(int argc, const char* const* argv, SimOptions& options,
                                   std::ostream& out, std::ostream& err) {
    CLI::App app{
        "quillon-sim: a simulated Quillon RS-485 to LoRa bridge on a pseudo-terminal.\n\n"
        "Prints 'ready PATH' when it answers; open PATH as the serial port. When standard input\n"
        "is not a terminal, it reads commands, one a line: fault KIND, set REGISTER VALUE,\n"
        "latency MS, requests, unplug, plug, quit. Fault kinds: none, silent, bad-crc,\n"
        "wrong-station, exception, partial, slow (the bridge's); echo (the adapter hears each\n"
        "request), junk-before, junk-after, junk (stray bytes around answers), noise-before,\n"
        "noise-after, noise (random bytes around answers), replay (the previous answer again\n"
        "before each), other-station (noise and another station's request before each answer).\n"
        "With --gateway the same bridge also answers through a Modbus TCP gateway; unplug then\n"
        "leaves the gateway without its bridge.",
        "quillon-sim"};
    BridgeIdentity identity;
    std::string mode = "slave";
    std::string software = "2.14";
    std::string hardware = "1.0";
    std::string serial;
    std::string fault = "none";
    // Station 0 is left out because it is the broadcast address, and 255 is the most the station
    // byte of a frame can hold.
    app.add_option("--station", identity.station, "Modbus station, 1 to 255")
        ->check(CLI::Range(1, 255));
    // The gateway later uses the line configuration of this index without testing that there is
    // one, so it relies on this range.
    app.add_option("--line", identity.line,
                   "line settings index, 0 to 8; answers only at this baud rate and these stop "
                   "bits (a pseudo-terminal carries no parity, so 8N1 and 8E1 of one speed both "
                   "answer)")
        ->check(CLI::Range(0, kPortConfigCount - 1));
    app.add_option("--mode", mode, "RS-485 mode")->check(CLI::IsMember({"slave", "master"}));
    app.add_option("--software", software,
                   "software version X.Y (2.14 has the silent-time setting)");
    app.add_option("--hardware", hardware, "hardware version X.Y");
    app.add_option("--serial", serial,
                   "serial number: an optional letter, then up to 15 digits (default: A1 and "
                   "the COM number with --com, as A100200, else one from the process id, so "
                   "that no two simulators share one)");
    app.add_option("--version-id", identity.versionId, "version id, 0 to 65535")
        ->check(CLI::Range(0u, 65535u));
    app.add_option("--chassis", identity.chassis, "chassis number, 0 to 4294967295")
        ->check(CLI::Range(0ul, 4294967295ul));
    app.add_option("--state", options.stateFile,
                   "JSON file that keeps the registers across runs (loaded if present, saved "
                   "after every write)");
    app.add_option("--link", options.link, "also make this symbolic link to the port");
    // The range leaves out 0, so com == 0 can go on meaning that no COM name was asked for. The
    // gateway port does the same with -1.
    app.add_option("--com", options.com, "register the port as COMn in the port map")
        ->check(CLI::Range(1, 256));
    app.add_option("--turnaround", options.turnaroundMs, "milliseconds before answering")
        ->check(CLI::Range(0, 10000));
    // The leading '!' makes the flag store false when given, so wireTiming stays true by default.
    // --no-commands works the same way.
    app.add_flag("!--no-wire-timing", options.wireTiming, "answer at once, not at line speed");
    app.add_option("--fault", fault, "start with this fault");
    app.add_option("--noise-seed", options.noiseSeed,
                   "seed of the random noise of the noise faults (default 1)");
    app.add_option("--latency", options.latencyMs,
                   "milliseconds the adapter holds each answer (an FTDI adapter's latency timer: "
                   "16)")
        ->check(CLI::Range(0, 255));
    app.add_flag("--log", options.log, "print every request and answer on standard error");
    app.add_flag("!--no-commands", options.commands,
                 "read no commands from standard input: serve until SIGINT or SIGTERM, as "
                 "'quillon-sim ... &' in a script needs (its standard input is at its end)");
    app.add_option("--gateway", options.gatewayPort,
                   "also put the bridge behind a Modbus TCP gateway on 127.0.0.1:PORT (0: a free "
                   "port), whose serial line keeps the bridge's starting line settings; prints "
                   "'gateway URL' before 'ready PATH'")
        ->check(CLI::Range(0, 65535));
    app.add_option("--gateway-timeout", options.gatewayTimeoutMs,
                   "milliseconds the gateway waits for the bridge before it answers exception 11 "
                   "(default 100)")
        ->check(CLI::Range(1, 10000));
    app.add_flag("--gateway-any-unit", options.gatewayAnyUnit,
                 "the gateway passes every unit id to the bridge, so it answers on all of them");
    app.add_option("--gateway-idle", options.gatewayIdleSeconds,
                   "seconds after which the gateway drops a client that sends nothing (default "
                   "60)")
        ->check(CLI::Range(1, 86400));
    app.set_version_flag("--version", std::string("quillon-sim ") + QUILLON_VERSION);
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must come first; otherwise they would be reported as errors with exit code 64.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return 0;
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        err << "quillon-sim: " << error.what() << "\n(--help lists the options)\n";
        return 64;
    }
    // Reports the problem and yields the exit code, so each check below can end with a single
    // return.
    const auto bad = [&](const std::string& message) {
        err << "quillon-sim: " << message << "\n";
        return 64;
    };
    if (!ParseVersion(software, identity.softwareMajor, identity.softwareMinor)) {
        return bad("--software must be X.Y with each part 0 to 255, such as 2.14");
    }
    if (!ParseVersion(hardware, identity.hardwareMajor, identity.hardwareMinor)) {
        return bad("--hardware must be X.Y with each part 0 to 255, such as 1.0");
    }
    if (serial.empty()) {
        // With --com 200 this gives A100200; without it, process 4321 gives A1004321. COM numbers
        // reach 100256 at most and process ids start above 1000000, so the two kinds do not
        // collide.
        serial = "A" + std::to_string(options.com > 0 ? 100000 + options.com : 1000000 + getpid());
    }
    if (!ParseSerial(serial, identity.serialPrefix, identity.serialNumber)) {
        return bad(
            "--serial must be an optional letter and 1 to 15 digits below 2^48, such as A123456");
    }
    const std::optional<Fault> startFault = FaultNamed(fault);
    if (!startFault) {
        return bad("unknown fault '" + fault + "'; kinds: " + FaultNames());
    }
    // IsMember has let only the two words through, so anything other than master is slave.
    identity.mode = mode == "master" ? 1 : 0;
    options.fault = *startFault;
    options.registers = RegistersFor(identity);
    // A copy of its own, so a later write to the bridge's line register does not change the
    // gateway's side.
    options.gatewayLine = identity.line;
    return std::nullopt;
}
