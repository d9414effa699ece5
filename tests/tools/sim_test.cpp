/*
 * Starts the simulator as a child process and acts as its client: over its pseudo-terminal,
 * through its gateway and by text commands, checking the answers, exit codes and messages. Some
 * tests send raw bytes with Exchange and compare the whole answer, others take the outcome of one
 * full register read from Status, and the rest go through the device library's own read and write
 * functions. Registers, station, line settings and fault belong to the running simulator and last
 * from one request to the next, so the steps within a test depend on their order. Two tests call
 * the option parser and the terminal endpoint in this process instead.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/device_snapshot.h"
#include "device/modbus_transaction.h"
#include "device/parameter_writes.h"
#include "device/port_map.h"
#include "device/register_map.h"
#include "device/serial_connection.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tools/sim/pty_endpoint.h"
#include "tools/sim/sim_options.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sends any request and collects whatever comes back within the response time.
class RawTransaction : public XCDeviceTransaction {
  public:
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, so the body must say this->request. The copy has no length check: a request may hold
    // at most the 512 bytes the buffer is sized to.
    explicit RawTransaction(Bytes request) : request(std::move(request)) {
        buffer.resize(512);
        std::copy(this->request.begin(), this->request.end(), buffer.begin());
    }
    int GetStatus() override { return status; }
    int GetRequestLength() override { return static_cast<int>(request.size()); }
    std::uint8_t* GetBuffer() override { return buffer.data(); }
    // Only collects bytes and leaves the status alone, so this transaction never declares an
    // answer complete. Ending it is left to the connection, through SetStatus. That is what lets a
    // test see bytes too many or too few, which a transaction that parses its answer might hide.
    void FeedRtu(const std::uint8_t* bytes, int count) override {
        received.insert(received.end(), bytes, bytes + count);
    }
    int GetBytesExpected() override { return 256; }
    int GetPreSendDelay() override { return 0; }
    int GetResponseTimeout() override { return 300; }
    void SetStatus(int newStatus) override { status = newStatus; }
    int Reserved() override { return 0; }

    Bytes received;

  private:
    Bytes request;
    Bytes buffer;
    int status = Pending;
};

// Makes a new connection for each request and returns the raw bytes that came back, check sum
// included. An empty result means that nothing was received, which is how the cases for a bad
// check sum, another station and a broadcast expect silence.
Bytes Exchange(const std::string& path, const Bytes& request, int line = 0) {
    XCRSDeviceConnection link;
    link.SetDevicePath(path);
    EXPECT_TRUE(link.Open(line));
    RawTransaction transaction(request);
    link.Execute(transaction);
    return transaction.received;
}

// Reads the whole register block, 108 registers from 0, and returns the transaction's final
// status. The result -1 is kept for a port that does not open, so a test can tell a missing port
// from a bridge that stays silent (TimedOut).
int Status(const std::string& path, int station = 1, int line = 0) {
    DeviceSnapshot snapshot;
    XCRSDeviceConnection link;
    link.SetDevicePath(path);
    if (!link.Open(line)) {
        return -1;
    }
    XCModBusTransaction transaction;
    transaction.PrepareRead(station, 0, 108);
    link.Execute(transaction);
    return transaction.GetStatus();
}

}  // namespace

TEST(Simulator, AnswersRequestsAsTheDeviceDoes) {
    SimProcess sim({"--no-wire-timing"});
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    };
    // The cases run in order on one simulator, and the last one checks several before it. "write"
    // puts 0x1234 in register 0x58, the two refused writes to that register must leave it so, and
    // the broadcast puts 7 in 0x59 without an answer. The final read of both therefore gives 12 34
    // 00 07. A refusal repeats the function code with its top bit set, so 0x03 comes back as 0x83,
    // followed by the exception code. "beyond the block" asks for registers 100 to 109, while the
    // last one is 107.
    const Case cases[] = {
        {"read", WithCrc({0x01, 0x03, 0x00, 0x05, 0x00, 0x01}),
         WithCrc({0x01, 0x03, 0x02, 0x02, 0x0E})},
        {"beyond the block", WithCrc({0x01, 0x03, 0x00, 0x64, 0x00, 0x0A}),
         WithCrc({0x01, 0x83, 0x02})},
        {"count 0", WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x00}), WithCrc({0x01, 0x83, 0x03})},
        {"count 126", WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x7E}), WithCrc({0x01, 0x83, 0x03})},
        {"write", WithCrc({0x01, 0x10, 0x00, 0x58, 0x00, 0x01, 0x02, 0x12, 0x34}),
         WithCrc({0x01, 0x10, 0x00, 0x58, 0x00, 0x01})},
        {"write count mismatch", WithCrc({0x01, 0x10, 0x00, 0x58, 0x00, 0x02, 0x02, 0x12, 0x34}),
         WithCrc({0x01, 0x90, 0x03})},
        {"write single register", WithCrc({0x01, 0x06, 0x00, 0x58, 0x00, 0x01}),
         WithCrc({0x01, 0x86, 0x01})},
        {"unknown function", WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x00}), WithCrc({0x01, 0xAB, 0x01})},
        {"bad CRC", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, {}},
        {"other station", WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), {}},
        {"broadcast write", WithCrc({0x00, 0x10, 0x00, 0x59, 0x00, 0x01, 0x02, 0x00, 0x07}), {}},
        {"broadcast applied", WithCrc({0x01, 0x03, 0x00, 0x58, 0x00, 0x02}),
         WithCrc({0x01, 0x03, 0x04, 0x12, 0x34, 0x00, 0x07})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Exchange(sim.Path(), c.request), c.answer) << c.name;
    }
}

TEST(Simulator, StaysSilentOnOtherLineSettings) {
    SimProcess sim({"--no-wire-timing", "--line", "1"});
    EXPECT_EQ(Status(sim.Path(), 1, 0), TimedOut);  // 9600 against 19200
    EXPECT_EQ(Status(sim.Path(), 1, 8), TimedOut);  // two stop bits
    EXPECT_EQ(Status(sim.Path(), 1, 1), Done);
    // A pseudo-terminal carries no parity: the even-parity line of the same speed answers too.
    EXPECT_EQ(Status(sim.Path(), 1, 6), Done);
}

TEST(Simulator, AdoptsNewStationAndLineAfterAnswering) {
    SimProcess sim({"--no-wire-timing"});
    const std::filesystem::path port(sim.Path());
    ASSERT_EQ(WriteRs485Parameters(port, 0, 1, 7, 2, 1, 1), ReadOk);
    EXPECT_EQ(Status(sim.Path(), 1, 0), TimedOut);
    DeviceSnapshot snapshot;
    ASSERT_EQ(snapshot.ReadDevice(port, 2, 7), ReadOk);
    EXPECT_EQ(snapshot.rs485Station, 7);
    EXPECT_EQ(snapshot.rs485PortConfig, 2);
    EXPECT_EQ(snapshot.rs485Mode, 1);
    EXPECT_EQ(snapshot.silentTimeAnswer, 1);
}

TEST(Simulator, Faults) {
    SimProcess sim({"--no-wire-timing"});
    // Each command replaces the fault before it, so one simulator serves the whole table. "none"
    // stands last to show that a fault can be cleared, and it leaves a clean line for the latency
    // checks further down.
    const std::pair<const char*, int> cases[] = {
        {"silent", TimedOut},
        {"bad-crc", CrcError},
        {"wrong-station", Failed},
        {"exception", ExceptionAnswer},
        {"partial", TimedOut},
        {"slow", TimedOut},
        // The line's faults: the answer is found behind them.
        {"echo", Done},
        {"junk before", Done},
        {"junk after", Done},
        {"junk both", Done},
        {"junk", Done},
        {"noise before", Done},
        {"noise after", Done},
        {"noise", Done},
        {"replay", Done},
        {"other-station", Done},
        {"none", Done},
    };
    for (const auto& [fault, status] : cases) {
        ASSERT_EQ(sim.Command(std::string("fault ") + fault), "ok");
        EXPECT_EQ(Status(sim.Path()), status) << fault;
    }
    // One bad kind, one bad position, and a position given to a kind that takes none. Calling
    // rfind with position 0 can only match at the start, so comparing its result with 0 is a test
    // for a prefix.
    for (const char* bad : {"fault melting", "fault junk sideways", "fault echo twice"}) {
        EXPECT_EQ(sim.Command(bad).rfind("error: unknown fault", 0), 0u) << bad;
    }
    EXPECT_EQ(sim.Command("fault melting"),
              "error: unknown fault 'melting'; kinds: none, silent, bad-crc, wrong-station, "
              "exception, partial, slow, echo, junk-before, junk-after, junk, noise-before, "
              "noise-after, noise, replay, other-station (junk or noise before, after or both)");
    EXPECT_EQ(sim.Command("latency 16"), "ok");
    EXPECT_EQ(Status(sim.Path()), Done);
    EXPECT_EQ(sim.Command("latency 256").rfind("error: usage: latency", 0), 0u);
}

// On a line that adds random noise, replays the previous answer or carries another station's
// traffic, every write is taken and said done, and a read finds what was written.
TEST(Simulator, WritesAndReadsSucceedOnAFaultyLine) {
    for (const char* fault : {"noise-before", "noise-after", "noise", "replay", "other-station"}) {
        SimProcess sim({"--no-wire-timing", "--fault", fault, "--noise-seed", "7"});
        const std::filesystem::path port(sim.Path());
        // The values change with each round: gateway id 91, 92, 93 and mode 1, 0, 1. A read that
        // took a replayed answer from the round before for its own would show the old values and
        // fail.
        for (int run = 1; run <= 3; ++run) {
            ASSERT_EQ(WriteLoRaParameters(port, 0, 1, 1, 2, 3, 4, 90 + run, 2, 18), ReadOk)
                << fault;
            ASSERT_EQ(WriteRs485Parameters(port, 0, 1, 1, 0, run % 2, 1), ReadOk) << fault;
            DeviceSnapshot snapshot;
            ASSERT_EQ(snapshot.ReadDevice(port, 0, 1), ReadOk) << fault;
            EXPECT_EQ(snapshot.gatewayId, 90 + run) << fault;
            EXPECT_EQ(snapshot.rs485Mode, run % 2) << fault;
        }
    }
}

TEST(Simulator, CommandsSetRegistersAndRejectNonsense) {
    SimProcess sim({"--no-wire-timing"});
    EXPECT_EQ(sim.Command("set 88 0x00AB"), "ok");
    // Register 88 is 0x58 in the request, so this reads back over the line what the command has
    // just set.
    EXPECT_EQ(Exchange(sim.Path(), WithCrc({0x01, 0x03, 0x00, 0x58, 0x00, 0x01})),
              WithCrc({0x01, 0x03, 0x02, 0x00, 0xAB}));
    // The first two lie one past a limit: registers end at 107, and a register holds at most
    // 65535.
    for (const char* bad : {"set 108 1", "set 1 65536", "set x 1", "set"}) {
        EXPECT_EQ(sim.Command(bad).rfind("error: usage: set", 0), 0u) << bad;
    }
    EXPECT_EQ(sim.Command("dance").rfind("error: unknown command 'dance'", 0), 0u);
    EXPECT_EQ(sim.Finish(), 0);
}

TEST(Simulator, UnplugAndPlugBehindTheSameLink) {
    TempFolder folder;
    const std::string link = (folder.Path() / "bridge").string();
    // Clients keep to the link's name, because the terminal behind it goes away on unplug and plug
    // announces a terminal again, whose number may differ.
    SimProcess sim({"--no-wire-timing", "--link", link});
    EXPECT_EQ(Status(link), Done);
    EXPECT_EQ(sim.Command("unplug"), "ok");
    EXPECT_EQ(Status(link), -1);  // the link dangles: the port does not open
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(sim.Command("plug").rfind("ready /dev/pts/", 0), 0u);
    EXPECT_EQ(Status(link), Done);
    sim.Finish();
    // symlink_status looks at the link itself. A plain exists() follows it and would also call a
    // dangling link absent, so a link left behind would go unnoticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(Simulator, SignalsRemoveTheLinks) {
    TempFolder folder;
    // Must be set before the simulator starts: the child inherits it, and PortOverrideFolder() in
    // this process has to lead to the same folder as in the child.
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string link = (folder.Path() / "bridge").string();
        SimProcess sim({"--no-wire-timing", "--link", link, "--com", "9"});
        const std::filesystem::path com = PortOverrideFolder() / "COM9";
        EXPECT_EQ(std::filesystem::read_symlink(com), sim.Path());
        EXPECT_EQ(Status(link), Done);
        EXPECT_EQ(sim.Stop(signal), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(com)));
    }
    // The port map's folders it made are the user's alone, as the window makes them.
    for (std::filesystem::path level = PortOverrideFolder(); level != folder.Path();
         level = level.parent_path()) {
        // The walk climbs from the port map folder to the temporary folder and ends only because
        // the first lies below the second. The mask keeps the permission bits and drops the file
        // type, leaving 0700 for a folder that only its owner can enter.
        struct stat info {};
        ASSERT_EQ(stat(level.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
    }
    // A port map folder others may write is refused, with its name.
    std::filesystem::permissions(PortOverrideFolder(), std::filesystem::perms(0777));
    std::string output;
    EXPECT_EQ(RunProgram({SimProcess::Program(), "--com", "9"}, output), 1);
    EXPECT_NE(output.find("may be written by other users"), std::string::npos) << output;
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Simulator, UnplugInTheMiddleOfUseEndsInATimeOut) {
    // A slow bridge leaves time to pull the port between the request and its answer. This fault
    // alone already ends in TimedOut, so the test shows that losing the port during the wait gives
    // the caller that same status and that Execute still returns.
    SimProcess sim({"--no-wire-timing", "--fault", "slow"});
    XCRSDeviceConnection link;
    link.SetDevicePath(sim.Path());
    ASSERT_TRUE(link.Open(0));
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 108);
    // Pulled while the bridge is slow to answer the request it has received.
    std::thread pull([&] {
        // Waits for the simulator to count a request. Unplugging earlier could hit the port before
        // anything was sent, which is a different case.
        WaitFor([&] { return sim.Requests() >= 1; });
        sim.Command("unplug");
    });
    link.Execute(transaction);
    pull.join();
    EXPECT_EQ(transaction.GetStatus(), TimedOut);
}

TEST(Simulator, StateFileKeepsTheRegistersAcrossRuns) {
    TempFolder folder;
    const std::string state = (folder.Path() / "bridge.json").string();
    {
        // The inner scope ends this simulator before the next one opens the same state file. The
        // second run is given no --serial, so the B42 it reports can only have come from the file.
        SimProcess sim({"--state", state, "--serial", "B42", "--turnaround", "1"});
        ASSERT_EQ(
            WriteLoRaParameters(std::filesystem::path(sim.Path()), 0, 1, 1, 2, 3, 4, 99, 2, 18),
            ReadOk);
    }
    SimProcess again({"--state", state, "--no-wire-timing"});
    DeviceSnapshot snapshot;
    ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(again.Path()), 0, 1), ReadOk);
    EXPECT_EQ(snapshot.gatewayId, 99);
    EXPECT_EQ(snapshot.serialNumber.Str(), u"B42");

    // Well-formed JSON is not enough: with two registers in place of the full block the program
    // must stop with exit code 1 and not start on half a state.
    std::ofstream(state) << "{\"registers\": [1, 2]}";
    std::string output;
    EXPECT_EQ(RunProgram({SimProcess::Program(), "--state", state}, output), 1);
    EXPECT_NE(output.find("is not a state file"), std::string::npos) << output;
}

TEST(Simulator, IdentityOptionsAndTheirErrors) {
    SimProcess sim({"--no-wire-timing", "--station", "9", "--mode", "master", "--software", "2.13",
                    "--hardware", "3.1", "--serial", "123", "--version-id", "77", "--chassis",
                    "4294967295"});
    DeviceSnapshot snapshot;
    ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(sim.Path()), 0, 9), ReadOk);
    // A serial number is a prefix character and a number. Given without a letter, it reads back
    // with a blank as its prefix.
    EXPECT_EQ(snapshot.serialNumber.Str(), u" 123");
    EXPECT_EQ(snapshot.softwareVersion.Str(), u"2.13");
    EXPECT_EQ(snapshot.hardwareVersion.Str(), u"3.1");
    EXPECT_EQ(snapshot.versionId.Str(), u"77");
    EXPECT_EQ(snapshot.chassisNumber, 4294967295.0);
    EXPECT_EQ(snapshot.rs485Mode, 1);
    EXPECT_EQ(snapshot.silentTimeAnswer, -1);

    // Each entry breaks one option. For --serial these are two letters in front of the number, and
    // a number above 281474976710655, the most that the three 16-bit registers of the serial
    // number can hold.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--station", "0"},
                                                {"--line", "9"},
                                                {"--mode", "boss"},
                                                {"--software", "2"},
                                                {"--serial", "AB12"},
                                                {"--serial", "1234567890123456"},
                                                {"--fault", "melting"},
                                                {"--bogus"}}) {
        std::vector<std::string> arguments{SimProcess::Program()};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        std::string output;
        // A command line that cannot be understood exits with 64, while a file or folder that
        // cannot be used exits with 1, so a script can tell them apart.
        EXPECT_EQ(RunProgram(arguments, output), 64) << bad[0];
        EXPECT_FALSE(output.empty());
    }
}

TEST(Simulator, FilesThatAreNotWhatTheySeemStopItWithAMessage) {
    TempFolder folder;
    const std::filesystem::path fifo = folder.Path() / "fifo";
    // Opening a FIFO to read blocks until a writer comes, and none does here. The simulator has to
    // see what kind of file it is before it reads, or this run would never end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--state", folder.Path().string()}, "not a file"},
        {{"--state", fifo.string()}, "not a file"},
        {{"--link", (folder.Path() / "no" / "such" / "x").string()}, "there is no folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{SimProcess::Program()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::string output;
        EXPECT_EQ(RunProgram(arguments, output), 1) << c.options[1];
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    // A refusal must leave the disk as it was: the missing folders are not created, and the FIFO
    // is not replaced by a state file.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "no"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(Simulator, LogShowsRequestsAndAnswers) {
    SimProcess sim({"--no-wire-timing", "--log"});
    Status(sim.Path());
    sim.Finish();
    const std::string log = sim.ErrorOutput();
    // The count 00 6C is the 108 registers Status asks for, and D8 in the answer is their 216
    // bytes.
    EXPECT_NE(log.find("<- 01 03 00 00 00 6C 45 E7"), std::string::npos) << log;
    EXPECT_NE(log.find("-> 01 03 D8"), std::string::npos) << log;
}

// A client killed while it held the port leaves the line exclusive; the simulator gives the port
// back once nobody holds its lock, and never takes it from a client that still does.
TEST(Simulator, APortAClientDiedHoldingIsGivenBack) {
    PtyEndpoint endpoint;
    std::string error;
    ASSERT_TRUE(endpoint.Plug(error)) << error;
    const auto exclusive = [&] {
        const int fd = ::open(endpoint.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int set = 0;
        ioctl(fd, TIOCGEXCL, &set);
        ::close(fd);
        return set != 0;
    };
    {
        XCRSDeviceConnection client;
        client.SetDevicePath(endpoint.SlavePath());
        ASSERT_TRUE(client.Open(0));
        // The client is still in scope and holds the port, so this call must change nothing.
        endpoint.FreeAbandonedPort();
        EXPECT_TRUE(exclusive()) << "taken from a living client";
    }
    // The dead client: exclusive mode set, no lock held any more.
    const int dead = ::open(endpoint.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Exclusive mode belongs to the terminal, not to the descriptor that set it, so it outlasts
    // the close below. Opening the port directly takes no lock, which leaves just the state of a
    // client that was killed.
    ASSERT_EQ(ioctl(dead, TIOCEXCL), 0);
    ::close(dead);
    ASSERT_TRUE(exclusive());
    endpoint.FreeAbandonedPort();
    EXPECT_FALSE(exclusive());
    endpoint.Unplug();
}

// Without --serial each simulator is a bridge of its own (two never share a device history), and
// with --no-commands it serves on when its input ends, as `quillon-sim ... &` in a script needs.
TEST(Simulator, EachIsABridgeOfItsOwnAndServesWithoutCommands) {
    // Runs the option parser in this process, with a program name put in front as argv[0], and
    // rebuilds the serial number as text from the registers it filled. The parser's nullopt means
    // that it found no reason to exit.
    const auto serialOf = [](std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "quillon-sim");
        SimOptions options;
        std::ostringstream ignored;
        EXPECT_EQ(ParseSimOptions(static_cast<int>(arguments.size()), arguments.data(), options,
                                  ignored, ignored),
                  std::nullopt);
        const RegisterBlock& r = options.registers;
        // The number lies in three registers, highest word first: 100003 is 0, 1, 34467, since
        // 65536 + 34467 = 100003. The casts widen each word before the shift, because shifting an
        // int by 32 bits is undefined.
        const unsigned long long number =
            static_cast<unsigned long long>(r[registers::kSerialNumber]) << 32 |
            static_cast<unsigned long long>(r[registers::kSerialNumber + 1]) << 16 |
            r[registers::kSerialNumber + 2];
        return std::string(1, static_cast<char>(r[registers::kSerialPrefix])) +
               std::to_string(number);
    };
    EXPECT_EQ(serialOf({"--com", "3", "--no-wire-timing"}), "A100003");
    // Without a port number the process id sets the simulators apart; id 4242 would give A1004242.
    // The parser runs in this process, so getpid() here is the id it used.
    EXPECT_EQ(serialOf({}), "A" + std::to_string(1000000 + getpid()));
    EXPECT_EQ(serialOf({"--com", "3", "--serial", "B7"}), "B7");

    SimProcess sim({"--no-wire-timing", "--no-commands"});
    sim.CloseInput();
    // Leaves time for a simulator that would stop at the end of its input to do so. Without the
    // wait, the read below could succeed on one that was about to exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Status(sim.Path()), Done);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

namespace {

// A client of the simulator's gateway at "modbus-tcp://127.0.0.1:PORT".
int ConnectToGateway(const std::string& url) {
    // The last colon is the one before the port, as the scheme has a colon too. The caller owns
    // the returned descriptor and closes it; -1 means that the connection failed.
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection within `limit` (a bound, never a pace: it returns as
// soon as the close arrives).
bool ClosedByServerWithin(int fd, std::chrono::seconds limit) {
    pollfd entry{fd, POLLIN, 0};
    std::uint8_t byte = 0;
    // A recv of 0 bytes is an orderly close. Data from the server, a reset or no event within the
    // limit all give false.
    return ::poll(&entry, 1, static_cast<int>(limit.count() * 1000)) == 1 &&
           ::recv(fd, &byte, 1, 0) == 0;
}

}  // namespace

// The gateway serves its clients in turn: idle connections never lock a new client out (the one
// idle longest makes room, and a silent one is dropped after --gateway-idle), and a client that
// queues many slow requests delays another client by one of them at most, and the
// pseudo-terminal not at all.
TEST(Simulator, TheGatewayServesEveryClientFairly) {
    SimProcess bridge({"--gateway", "0", "--gateway-idle", "1", "--no-wire-timing"});
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(ConnectToGateway(bridge.GatewayUrl()));
        ASSERT_GE(idle.back(), 0);
    }
    DeviceSnapshot through;
    // A ninth client while eight connections sit idle. The first of those was opened earliest, so
    // it has been idle longest and is the one to be closed.
    EXPECT_EQ(through.ReadDevice(std::filesystem::path(bridge.GatewayUrl()), 0, 1), ReadOk);
    EXPECT_TRUE(ClosedByServerWithin(idle.front(), std::chrono::seconds(10)));
    for (const int fd : idle) {
        ::close(fd);
    }
    const int silent = ConnectToGateway(bridge.GatewayUrl());
    EXPECT_TRUE(ClosedByServerWithin(silent, std::chrono::seconds(10)));
    ::close(silent);

    // 40 reads of a station nobody answers on, each held for the gateway's 100 ms time-out.
    const int greedy = ConnectToGateway(bridge.GatewayUrl());
    std::vector<std::uint8_t> burst;
    for (std::uint8_t id = 0; id < 40; ++id) {
        // A Modbus TCP frame: transaction number, protocol 0, 6 bytes to follow, then station 9,
        // function 3, register 0, count 1. Each of the 40 has its own transaction number. Served
        // in one go they would hold the gateway for about 40 x 100 ms = 4 s.
        const std::uint8_t frame[] = {0, id, 0, 0, 0, 6, 9, 0x03, 0, 0, 0, 1};
        burst.insert(burst.end(), std::begin(frame), std::end(frame));
    }
    ASSERT_EQ(::send(greedy, burst.data(), burst.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(burst.size()));
    // Both reads run while the burst is still queued, first over the pseudo-terminal and then
    // through the gateway as a second client. The greedy connection stays open until both are
    // done, so its requests are not dropped early.
    DeviceSnapshot onTheLine;
    EXPECT_EQ(onTheLine.ReadDevice(std::filesystem::path(bridge.Path()), 0, 1), ReadOk);
    DeviceSnapshot beside;
    EXPECT_EQ(beside.ReadDevice(std::filesystem::path(bridge.GatewayUrl()), 0, 1), ReadOk);
    ::close(greedy);
}

// A bridge given a reserved station (248 to 255) answers there, and is heard.
TEST(Simulator, ABridgeOnAReservedStationIsHeard) {
    // With noise on the line, the answer also has to be picked out from among stray bytes,
    // although its station number lies above 247, the highest that Modbus assigns to devices.
    // Station 1 must then be silent: the option moves the bridge and does not add an address.
    SimProcess sim({"--no-wire-timing", "--station", "250", "--fault", "noise"});
    EXPECT_EQ(Status(sim.Path(), 250), Done);
    EXPECT_EQ(Status(sim.Path(), 1), TimedOut);
}
