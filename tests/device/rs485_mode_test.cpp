/*
 * Checks how a connection sets a serial port's RS-485 mode and how per-port settings reach it. A
 * fake port control stands in for the kernel's calls while the port itself is a real
 * pseudo-terminal, so Open runs its whole path: ask, write, read back, compare, raise the modem
 * lines. The later tests cover the settings text, its merging with what a command asks for,
 * network ports and the answer time. The fake is installed for a scope and must outlive it.
 */
#include "device/rs485_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/device_snapshot.h"
#include "device/link_settings.h"
#include "device/port_map.h"
#include "device/rs485_text.h"
#include "device/serial_connection.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// How a driver answers the kernel's RS-485 calls.
enum class Driver {
    NoMode,       // no RS-485 mode at all (ENOTTY): a USB adapter, a pseudo-terminal
    AcceptsAll,   // off until asked, then keeps what it is given
    KeepsSubset,  // only RTS high while sending, delays cut to 100 ms
    Refuses,      // reads its mode but refuses every write (EINVAL)
    BoardSet,     // already on, RTS high while sending, set by the board's device tree
};

// Plays one driver behaviour and records what the connection does to it: the number of mode
// writes, the state now held and each set of modem lines raised.
class FakePortControl final : public PortControl {
  public:
    explicit FakePortControl(Driver driver) : driver(driver) {
        if (driver == Driver::BoardSet) {
            held.enabled = true;
            held.rtsOnSend = true;
        }
    }

    int ReadRs485(int, Rs485State& state) override {
        if (driver == Driver::NoMode) {
            // The state is left untouched, so the caller has to go by the error code.
            return ENOTTY;
        }
        state = held;
        return 0;
    }
    int WriteRs485(int, const Rs485State& state) override {
        // Refused writes count as well, so the tests can tell a failed attempt from none at all.
        ++writes;
        switch (driver) {
            case Driver::NoMode:
                return ENOTTY;
            case Driver::Refuses:
                return EINVAL;
            case Driver::KeepsSubset:
                held = state;
                held.rtsOnSend = true;
                held.rtsAfterSend = false;
                held.delayBeforeMs = std::min(state.delayBeforeMs, 100);
                held.delayAfterMs = std::min(state.delayAfterMs, 100);
                // Reports success although the settings may have been changed, so only reading the
                // state back reveals the difference. Delays of 5 and 200 ms are kept as 5 and 100.
                return 0;
            case Driver::AcceptsAll:
            case Driver::BoardSet:
                held = state;
                return 0;
        }
        return EINVAL;
    }
    int RaiseModemLines(int, int lines) override {
        raised.push_back(lines);
        return 0;
    }

    Driver driver;
    Rs485State held;
    int writes = 0;
    std::vector<int> raised;
};

// An empty request leaves the driver's mode alone, which is not the same as asking for it to be
// off.
const std::optional<Rs485ModeRequest> kNotAsked;
const Rs485ModeRequest kHigh{RtsWhileSending::High, 0, 0};
const Rs485ModeRequest kLow{RtsWhileSending::Low, 0, 0};
// Only the second delay exceeds the 100 ms that KeepsSubset allows, so a single rewrite is
// expected.
const Rs485ModeRequest kHighLongDelays{RtsWhileSending::High, 5, 200};

// One driver behaviour paired with one request, and all that Open should make of it.
struct Row {
    const char* name;
    Driver driver;
    std::optional<Rs485ModeRequest> asked;
    Rs485Verdict verdict;
    PortOpenError openError;
    std::vector<Rs485Rewrite> rewrites;
    bool rtsRaised;  // whether the tool raises RTS itself
};

// Each rewrite lists the setting, the value asked and the value kept. In SubsetLow the request is
// RTS 0 while sending and 1 after; the driver holds 1 and 0, so both are named. The tool raises
// RTS itself only where nothing was asked and the driver's mode is off. BoardSetNotAsked therefore
// expects no RTS, since the driver already steers that line.
const Row kRows[] = {
    {"NoModeNotAsked",
     Driver::NoMode,
     kNotAsked,
     Rs485Verdict::NotAsked,
     PortOpenError::None,
     {},
     true},
    {"NoModeAsked",
     Driver::NoMode,
     kHigh,
     Rs485Verdict::NoMode,
     PortOpenError::NoRs485Mode,
     {},
     false},
    {"AcceptsAllNotAsked",
     Driver::AcceptsAll,
     kNotAsked,
     Rs485Verdict::NotAsked,
     PortOpenError::None,
     {},
     true},
    {"AcceptsAllHigh",
     Driver::AcceptsAll,
     kHigh,
     Rs485Verdict::Set,
     PortOpenError::None,
     {},
     false},
    {"AcceptsAllLow", Driver::AcceptsAll, kLow, Rs485Verdict::Set, PortOpenError::None, {}, false},
    {"AcceptsAllDelays",
     Driver::AcceptsAll,
     kHighLongDelays,
     Rs485Verdict::Set,
     PortOpenError::None,
     {},
     false},
    {"SubsetHigh", Driver::KeepsSubset, kHigh, Rs485Verdict::Set, PortOpenError::None, {}, false},
    {"SubsetLow",
     Driver::KeepsSubset,
     kLow,
     Rs485Verdict::Rewritten,
     PortOpenError::Rs485NotSet,
     {{Rs485Setting::RtsOnSend, 0, 1}, {Rs485Setting::RtsAfterSend, 1, 0}},
     false},
    {"SubsetDelays",
     Driver::KeepsSubset,
     kHighLongDelays,
     Rs485Verdict::Rewritten,
     PortOpenError::Rs485NotSet,
     {{Rs485Setting::DelayAfter, 200, 100}},
     false},
    {"RefusesNotAsked",
     Driver::Refuses,
     kNotAsked,
     Rs485Verdict::NotAsked,
     PortOpenError::None,
     {},
     true},
    {"RefusesHigh",
     Driver::Refuses,
     kHigh,
     Rs485Verdict::Refused,
     PortOpenError::Rs485NotSet,
     {},
     false},
    {"BoardSetNotAsked",
     Driver::BoardSet,
     kNotAsked,
     Rs485Verdict::NotAsked,
     PortOpenError::None,
     {},
     false},
    {"BoardSetLow", Driver::BoardSet, kLow, Rs485Verdict::Set, PortOpenError::None, {}, false},
};

class Rs485ModeTable : public testing::TestWithParam<Row> {};

// Every driver behaviour with every request, through the connection on a real pseudo-terminal:
// the verdict, the settings named, whether the port opened, and whether the tool raised RTS.
TEST_P(Rs485ModeTable, OpenSetsReadsBackAndNamesWhatTheDriverKept) {
    const Row& row = GetParam();
    FakePortControl control(row.driver);
    // Declared after the control it installs, so it is destroyed before it.
    const ScopedPortControl installed(control);
    PtyPeer peer;
    DevicePort port(std::filesystem::path(peer.SlavePath()));
    port.link.rs485 = row.asked;
    XCRSDeviceConnection connection;
    connection.SetPort(port);
    const bool opened = connection.Open(0);
    EXPECT_EQ(opened, row.openError == PortOpenError::None);
    // A failed Open leaves its outcome in the failure record, a successful one in the connection.
    const Rs485Outcome& outcome = opened ? connection.Rs485() : connection.Failure().rs485;
    EXPECT_EQ(outcome.verdict, row.verdict);
    EXPECT_EQ(outcome.rewrites, row.rewrites);
    // Without a request nothing is written, so a mode set by the board survives. A driver without
    // the mode is recognised before any write is tried.
    EXPECT_EQ(control.writes > 0, row.asked.has_value() && row.driver != Driver::NoMode);
    if (!opened) {
        EXPECT_EQ(connection.LastOpenError(), row.openError);
        EXPECT_FALSE(Rs485FailureText(outcome).empty());
        EXPECT_TRUE(control.raised.empty()) << "nothing is driven on a port that failed";
        return;
    }
    if (row.asked) {
        ASSERT_TRUE(outcome.state);
        EXPECT_TRUE(outcome.state->enabled);
        EXPECT_EQ(outcome.state->rtsOnSend, row.asked->rts == RtsWhileSending::High);
        EXPECT_EQ(outcome.state->delayAfterMs, row.asked->delayAfterMs);
    }
    // The lines are raised in a single call. DTR is part of it whatever the mode; RTS is left out
    // when the driver switches it for sending.
    ASSERT_EQ(control.raised.size(), 1U);
    EXPECT_NE(control.raised.front() & TIOCM_DTR, 0);
    EXPECT_EQ((control.raised.front() & TIOCM_RTS) != 0, row.rtsRaised);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Rs485ModeTable, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rs485Mode, RewrittenSettingsAreNamedOneByOne) {
    Rs485Outcome outcome;
    outcome.verdict = Rs485Verdict::Rewritten;
    // Listed as asked, then kept: RTS on send was asked 0 and is held at 1, the delay was asked
    // 300 ms and is held at 100.
    outcome.rewrites = {{Rs485Setting::RtsOnSend, 0, 1}, {Rs485Setting::DelayBefore, 300, 100}};
    EXPECT_EQ(Rs485FailureText(outcome),
              "the driver keeps RTS on send on (asked off); the driver keeps the delay before "
              "send at 100 ms (asked 300 ms)");
    Rs485State state;
    // While the mode is off, the text leaves out all the other settings.
    EXPECT_EQ(Rs485StateText(state), "off");
    state.enabled = true;
    state.rtsAfterSend = true;
    state.delayAfterMs = 2;
    EXPECT_EQ(Rs485StateText(state),
              "on, RTS low while sending, delays 0 ms before and 2 ms after, no receiving while "
              "sending");
}

struct EntryRow {
    const char* text;
    bool usable;
    LinkSettings settings;
};

TEST(PortSettings, EntriesAreReadStrictly) {
    // The answer time may be 100 but not 99 or 30001. A delay needs an rs485 line to belong to and
    // must give both times, as in 1:20; 1001 ms is too long. Unknown keys and lines without a
    // value are refused, not skipped.
    const EntryRow rows[] = {
        {"", true, {}},
        {"# comment only\n\n", true, {}},
        {"rs485 = rts-high\n", true, {Rs485ModeRequest{RtsWhileSending::High, 0, 0}, {}}},
        {"rs485=rts-low\nrs485-delay = 1:20  # ms\nanswer-time = 2500\n",
         true,
         {Rs485ModeRequest{RtsWhileSending::Low, 1, 20}, 2500}},
        {"answer-time = 100\n", true, {{}, 100}},
        {"answer-time = 99\n", false, {}},
        {"answer-time = 30001\n", false, {}},
        {"rs485 = on\n", false, {}},
        {"rs485-delay = 1:2\n", false, {}},
        {"rs485 = rts-high\nrs485-delay = 1001:0\n", false, {}},
        {"rs485 = rts-high\nrs485-delay = 12\n", false, {}},
        {"baud = 9600\n", false, {}},
        {"rs485\n", false, {}},
    };
    for (const EntryRow& row : rows) {
        LinkSettings settings;
        std::string problem;
        EXPECT_EQ(ParsePortSettings(row.text, settings, problem), row.usable) << row.text;
        // The problem text is filled exactly when the entry is refused.
        EXPECT_EQ(problem.empty(), row.usable) << row.text;
        if (row.usable) {
            EXPECT_EQ(settings, row.settings) << row.text;
            LinkSettings again;
            // Writing the settings out and reading them again must give the same values, also when
            // nothing is set.
            EXPECT_TRUE(ParsePortSettings(PortSettingsText(settings), again, problem));
            EXPECT_EQ(again, settings);
        }
    }
}

// The port map's entry reaches every Open of COMn; what a command was told wins over it, one
// setting at a time, and an entry that cannot be used keeps the port closed.
TEST(PortSettings, TheEntryOfAPortAppliesUnderWhatACommandSays) {
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    FakePortControl control(Driver::AcceptsAll);
    const ScopedPortControl installed(control);
    PtyPeer peer;
    std::filesystem::create_directories(PortOverrideFolder());
    std::filesystem::permissions(home.Path(), std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(peer.SlavePath(), PortOverrideFolder() / "COM7");
    // An empty string means the entry was written. It holds both RTS low and 3000 ms, so the next
    // Open can show which of them the command replaces.
    ASSERT_EQ(WritePortSettings(7, {Rs485ModeRequest{RtsWhileSending::Low, 0, 0}, 3000}), "");

    XCRSDeviceConnection connection;
    DevicePort port(7);
    // Only the answer time is given here: 200 must win over the entry's 3000, while RTS low still
    // comes from the entry.
    port.link.answerTimeMs = 200;
    connection.SetPort(port);
    ASSERT_TRUE(connection.Open(0));
    EXPECT_EQ(connection.AnswerTimeMs(), 200);
    EXPECT_EQ(connection.Rs485().verdict, Rs485Verdict::Set);
    // RTS low while sending means the line is high after sending.
    EXPECT_TRUE(control.held.rtsAfterSend);
    connection.Close();

    // The same connection is opened again without a new SetPort, so the entry must be read afresh
    // at each Open.
    std::ofstream(PortSettingsPath(7)) << "answer-time = fast\n";
    EXPECT_FALSE(connection.Open(0));
    EXPECT_EQ(connection.LastOpenError(), PortOpenError::PortEntryUnusable);
    EXPECT_NE(connection.Failure().detail.find("COM7.conf: line 1"), std::string::npos);

    // Empty settings remove the file instead of leaving an empty one.
    ASSERT_EQ(WritePortSettings(7, {}), "");
    EXPECT_FALSE(std::filesystem::exists(PortSettingsPath(7)));
    ASSERT_TRUE(connection.Open(0));
    // The 200 ms belong to the port handed to the connection, so they outlast the entry.
    EXPECT_EQ(connection.AnswerTimeMs(), 200);
    EXPECT_EQ(connection.Rs485().verdict, Rs485Verdict::NotAsked);
    unsetenv("XDG_CONFIG_HOME");
}

// A serial device server's port has its RS-485 mode set on the server, never through the network.
TEST(PortSettings, ANetworkPortHasNoRs485Mode) {
    XCRSDeviceConnection connection;
    // The test needs no server at this address: the expected error is about the mode, not about a
    // failed connection.
    DevicePort port(std::filesystem::path("tcp://127.0.0.1:1"));
    port.link.rs485 = kHigh;
    connection.SetPort(port);
    EXPECT_FALSE(connection.Open(0));
    EXPECT_EQ(connection.LastOpenError(), PortOpenError::NoRs485Mode);
    EXPECT_EQ(connection.Failure().rs485.verdict, Rs485Verdict::NoMode);
}

// A device behind a slow link answers 1.5 s after the request: past the default answer time and
// the last read it may still be in, yet within the one the link was given. The read-out waits
// what its link says.
TEST(PortSettings, TheAnswerTimeOfTheLinkIsWhatAReadWaits) {
    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x6C, 0x45, 0xE7};
    // The same late answer is tried twice: with no answer time set it comes too late, with 10000
    // ms it is in time.
    for (const std::optional<int> answerTime : {std::optional<int>(), std::optional<int>(10000)}) {
        PtyPeer peer;
        std::thread slowDevice([&] {
            // Answers only the exact request expected; anything else ends the thread without a
            // reply.
            if (peer.Read(request.size()) != request) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // The byte count 216 is two bytes for each of the 108 (0x6C) registers asked for. The
            // frame is three header bytes, 216 zeros and the CRC.
            Bytes answer{0x01, 0x03, 216};
            answer.resize(3 + 216, 0);
            peer.Write(WithCrc(answer));
        });
        DevicePort port(std::filesystem::path(peer.SlavePath()));
        port.link.answerTimeMs = answerTime;
        DeviceSnapshot snapshot;
        DeviceFailure failure;
        const int result = snapshot.ReadDevice(port, 0, 1, &failure);
        // Joined before any check, because a failing ASSERT returns from the test, and destroying
        // a thread that is still joinable ends the whole program. The thread also uses this
        // round's peer by reference.
        slowDevice.join();
        if (answerTime) {
            // Claims only that the exchange got through, not that registers full of zeros make a
            // good read-out.
            EXPECT_NE(result, ExchangeFailed);
        } else {
            EXPECT_EQ(result, ExchangeFailed);
            ASSERT_TRUE(failure.lastExchange);
            EXPECT_EQ(failure.lastExchange->result, ExchangeResult::NoAnswer);
        }
    }
}

}  // namespace
