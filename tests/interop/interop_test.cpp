// The project against Modbus peers nobody here wrote: mbpoll and libmodbus.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/device_snapshot.h"
#include "tests/support/line_reader.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tools/sim/sim_options.h"

namespace {

// The registers expected from a bridge with the default identity. Reads through mbpoll and
// libmodbus are compared with it, one register at a time.
const RegisterBlock kFactoryBlock = RegistersFor(BridgeIdentity{});

// A child process started for a test and stopped with it.
class Child {
  public:
    // Starts arguments[0] with fork and exec. With `captureOutput` the child's standard output
    // goes into a pipe that Line() reads; otherwise the child shares the test's own output.
    Child(const std::vector<std::string>& arguments, bool captureOutput) {
        int out[2] = {-1, -1};
        // Close-on-exec keeps both pipe ends out of the started program. The copy that dup2 makes
        // on standard output does not inherit the flag, so that one stays open.
        if (captureOutput && pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // The pointers borrow from `arguments`, which outlives the exec call; the list has to end
        // with a null pointer.
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            if (captureOutput) {
                dup2(out[1], STDOUT_FILENO);
            }
            execvp(argv[0], argv.data());
            // Reached only if the program could not be started. _exit skips the exit handlers and
            // stream buffers copied from the test process.
            _exit(127);
        }
        // The parent gives up its write end, so that the pipe reports its end once the child is
        // gone.
        if (captureOutput) {
            ::close(out[1]);
            output = out[0];
            lines = LineReader(output);
        }
    }
    ~Child() {
        // SIGTERM first, then a wait without a time limit: the child is reaped before the next
        // test, but one that ignored the signal would block here.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (output >= 0) {
            ::close(output);
        }
    }
    // The next line of output, or "" after the time-out.
    std::string Line(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return lines.Next(timeout);
    }

  private:
    pid_t pid = -1;
    int output = -1;
    LineReader lines;
};

bool WaitForPath(const std::filesystem::path& path) {
    // Up to 500 waits of 10 ms, about 5 seconds; the check after the loop decides the result.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path);
}

std::string Cli() {
    return std::string(QUILLON_BIN_DIR) + "/quillon-cli";
}

}  // namespace

TEST(Interop, MbpollReadsAndWritesTheSimulatedBridge) {
    SimProcess sim({"--no-wire-timing"});
    std::string output;
    // Reads holding registers (-t 4) of station 1, numbered from 0 (-0), once (-1) instead of
    // polling for ever.
    ASSERT_EQ(RunProgram({"mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4",
                          "-0", "-1", "-r", "0", "-c", "108", sim.Path()},
                         output),
              0)
        << output;
    // mbpoll prints each register as "[N]: \tVALUE", with the signed value behind large ones.
    int seen = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int reg = 0;
        int value = 0;
        // Banner and statistics lines do not match and are skipped. %d takes the first number
        // after the colon, so a signed value behind it is ignored.
        if (std::sscanf(line.c_str(), "[%d]: %d", &reg, &value) != 2) {
            continue;
        }
        // Has to stop the test, because the number printed by mbpoll is used as an index on the
        // next line.
        ASSERT_LT(reg, kSlaveRegisterCount);
        EXPECT_EQ(value, kFactoryBlock[static_cast<std::size_t>(reg)]) << reg;
        ++seen;
    }
    EXPECT_EQ(seen, 108) << output;

    // The gateway id fills registers 88 and 89, high word first, so 0 and 4242 make 4242. The
    // project's own reader then confirms it.
    ASSERT_EQ(RunProgram({"mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4",
                          "-0", "-1", "-r", "88", sim.Path(), "0", "4242"},
                         output),
              0)
        << output;
    DeviceSnapshot snapshot;
    ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(sim.Path()), 0, 1), ReadOk);
    EXPECT_EQ(snapshot.gatewayId, 4242);
}

TEST(Interop, CommandLineToolDrivesALibmodbusSlave) {
    TempFolder folder;
    const auto bridgeSide = folder.Path() / "bridge";
    const auto toolSide = folder.Path() / "tool";
    // socat joins two pseudo-terminals like a serial cable: the slave opens one end, the tool the
    // other. The links appear only once socat is running, hence the wait.
    Child socat({"socat", "pty,raw,echo=0,link=" + bridgeSide.string(),
                 "pty,raw,echo=0,link=" + toolSide.string()},
                false);
    ASSERT_TRUE(WaitForPath(bridgeSide) && WaitForPath(toolSide));
    // Held open so the tool's side stays up between two runs of the tool.
    const int holder = ::open(toolSide.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    Child slave({std::string(QUILLON_BIN_DIR) + "/../tests/modbus-rtu-slave", bridgeSide.string()},
                true);
    // Waits until the slave listens; a request sent earlier could go unanswered.
    ASSERT_EQ(slave.Line(), "ready");

    std::string output;
    ASSERT_EQ(RunProgram({Cli(), "read", toolSide.string()}, output), 0) << output;
    EXPECT_NE(output.find("A123456"), std::string::npos) << output;

    ASSERT_EQ(RunProgram({Cli(), "write-lora", toolSide.string(), "--uplink-mode", "3",
                          "--gateway-id", "305419896", "--yes"},
                         output),
              0)
        << output;
    // The slave prints each write before it answers, so the lines come in the order of the writes,
    // and one extra write would shift all later expectations. Here 305419896 is 0x12345678, split
    // into 0x1234 = 4660 and 0x5678 = 22136.
    EXPECT_EQ(slave.Line(), "write 80 10 0 3 0 5 0 3 0 7 4660 22136");
    EXPECT_EQ(slave.Line(), "write 102 4 0 2 0 18");

    ASSERT_EQ(RunProgram({Cli(), "write-rs485", toolSide.string(), "--mode", "master",
                          "--silent-time", "yes", "--yes"},
                         output),
              0)
        << output;
    EXPECT_EQ(slave.Line(), "write 102 2 0 8");  // a master transmits on downlink code 7
    // Register 107 carries the silent time and the last value of the block at 14 the mode, 1 for
    // master; the profile below brings both back to 0.
    EXPECT_EQ(slave.Line(), "write 107 1 1");
    EXPECT_EQ(slave.Line(), "write 14 6 0 1 0 0 0 1");

    // A profile: back to Slave on uplink frequency 2, gateway id 9, the power following it.
    const auto profile = folder.Path() / "profile.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool reads it.
    std::ofstream(profile) << R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 0}, "silentTime": {"code": 0}},
        "lora": {"uplinkMode": {"code": 3}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 2}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 9}})";
    ASSERT_EQ(RunProgram({Cli(), "apply", toolSide.string(), profile.string(), "--yes"}, output), 0)
        << output;
    // The ten values are the profile's codes 3, 5, 2 and 7, each after a 0, then gateway id 9 as
    // two words.
    EXPECT_EQ(slave.Line(), "write 80 10 0 3 0 5 0 2 0 7 0 9");
    EXPECT_EQ(slave.Line(), "write 102 4 0 2 0 18");
    EXPECT_EQ(slave.Line(), "write 102 2 0 2");
    EXPECT_EQ(slave.Line(), "write 107 1 0");
    EXPECT_EQ(slave.Line(), "write 14 6 0 1 0 0 0 0");
    ::close(holder);
}

TEST(Interop, LibmodbusMasterReadsWritesAndGetsExceptions) {
    SimProcess sim({"--no-wire-timing"});
    modbus_t* context = modbus_new_rtu(sim.Path().c_str(), 9600, 'N', 8, 1);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(modbus_set_slave(context, 1), 0);
    ASSERT_EQ(modbus_connect(context), 0);

    std::uint16_t block[kSlaveRegisterCount] = {};
    ASSERT_EQ(modbus_read_registers(context, 0, kSlaveRegisterCount, block), kSlaveRegisterCount)
        << modbus_strerror(errno);
    for (int r = 0; r < kSlaveRegisterCount; ++r) {
        EXPECT_EQ(block[r], kFactoryBlock[static_cast<std::size_t>(r)]) << r;
    }
    // Registers 80 to 83; the two values that differ from 0 land in 81 and 83 and are read back
    // from there.
    const std::uint16_t modes[] = {0, 9, 0, 8};
    ASSERT_EQ(modbus_write_registers(context, 80, 4, modes), 4) << modbus_strerror(errno);
    std::uint16_t back[4] = {};
    ASSERT_EQ(modbus_read_registers(context, 80, 4, back), 4);
    EXPECT_EQ(back[1], 9);
    EXPECT_EQ(back[3], 8);

    // Registers 100 to 109 run past the last one, 107, so the whole request is refused as an
    // illegal address.
    EXPECT_EQ(modbus_read_registers(context, 100, 10, back), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // This call sends function 6, a single write, which the simulator refuses; the block write
    // above uses function 16.
    EXPECT_EQ(modbus_write_register(context, 88, 5), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    // From here the simulator answers with an exception even to a read that would otherwise
    // succeed.
    EXPECT_EQ(sim.Command("fault exception"), "ok");
    EXPECT_EQ(modbus_read_registers(context, 0, 4, back), -1);
    EXPECT_EQ(errno, EMBXSFAIL);

    modbus_close(context);
    modbus_free(context);
}

TEST(Interop, MbpollReadsAndWritesThroughTheSimulatorsGateway) {
    SimProcess sim({"--no-wire-timing", "--gateway", "0"});
    // The port is whatever follows the last colon of the gateway's URL.
    const std::string port = sim.GatewayUrl().substr(sim.GatewayUrl().rfind(':') + 1);
    std::string output;
    ASSERT_EQ(RunProgram({"mbpoll", "-m", "tcp", "-p", port, "-a", "1", "-t", "4", "-0", "-1", "-r",
                          "0", "-c", "108", "127.0.0.1"},
                         output),
              0)
        << output;
    int seen = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int reg = 0;
        int value = 0;
        if (std::sscanf(line.c_str(), "[%d]: %d", &reg, &value) == 2) {
            EXPECT_EQ(value, kFactoryBlock[static_cast<std::size_t>(reg)]) << reg;
            ++seen;
        }
    }
    EXPECT_EQ(seen, 108) << output;
    ASSERT_EQ(RunProgram({"mbpoll", "-m", "tcp", "-p", port, "-a", "1", "-t", "4", "-0", "-1", "-r",
                          "88", "127.0.0.1", "0", "4242"},
                         output),
              0)
        << output;
    // The write came in over TCP and is read back over the serial path, which shows that both lead
    // to the same registers.
    DeviceSnapshot snapshot;
    ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(sim.Path()), 0, 1), ReadOk);
    EXPECT_EQ(snapshot.gatewayId, 4242);
}

TEST(Interop, CommandLineToolDrivesALibmodbusTcpServer) {
    Child server({std::string(QUILLON_BIN_DIR) + "/../tests/modbus-tcp-server"}, true);
    const std::string ready = server.Line();
    // rfind with position 0 tests for a prefix. The port follows the six characters of "ready ",
    // hence substr(6) below.
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    const std::string url = "modbus-tcp://127.0.0.1:" + ready.substr(6);
    std::string output;
    ASSERT_EQ(RunProgram({Cli(), "read", url}, output), 0) << output;
    EXPECT_NE(output.find("A123456"), std::string::npos) << output;
    ASSERT_EQ(RunProgram({Cli(), "write-lora", url, "--uplink-mode", "3", "--gateway-id",
                          "305419896", "--yes"},
                         output),
              0)
        << output;
    // The same writes as over RTU: the transport must not change what the tool sends.
    EXPECT_EQ(server.Line(), "write 80 10 0 3 0 5 0 3 0 7 4660 22136");
    EXPECT_EQ(server.Line(), "write 102 4 0 2 0 18");
}

// libmodbus on both sides of a gateway (TCP in front, RTU behind on the simulator's line) carries
// every command of the tool.
TEST(Interop, ALibmodbusGatewayCarriesEveryCommand) {
    TempFolder folder;
    SimProcess sim({"--serial", "G1"});
    Child gateway({std::string(QUILLON_BIN_DIR) + "/../tests/modbus-gateway", sim.Path()}, true);
    const std::string ready = gateway.Line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    const std::string url = "modbus-tcp://127.0.0.1:" + ready.substr(6);
    const auto profile = folder.Path() / "profile.json";
    std::ofstream(profile) << R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 0}, "silentTime": {"code": 0}},
        "lora": {"uplinkMode": {"code": 3}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 2}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 9}})";
    // The order matters. The third command moves the bridge to station 5, so `apply` has to name
    // station 5 and the scan of 4 to 6 finds it there. The profile also replaces gateway id 77 and
    // the master mode set before it.
    const std::vector<std::vector<std::string>> commands = {
        {"read", url},
        {"write-lora", url, "--gateway-id", "77", "--yes"},
        {"write-rs485", url, "--mode", "master", "--new-station", "5", "--yes"},
        {"apply", url, profile.string(), "--station", "5", "--yes"},
        {"scan", url, "--stations", "4-6"},
    };
    std::string output;
    for (const auto& command : commands) {
        std::vector<std::string> arguments{Cli()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        // A failure does not end the loop, so each command runs and reports its own output.
        EXPECT_EQ(RunProgram(arguments, output), 0) << command[0] << ": " << output;
    }
    EXPECT_NE(output.find("station 5 at the gateway's line settings, serial number G1"),
              std::string::npos)
        << output;
    DeviceSnapshot snapshot;
    // Reads the simulator directly, past the gateway, which reads its serial side only while it
    // handles a request. The values are those of the profile, the last command that wrote.
    ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(sim.Path()), 0, 5), ReadOk);
    EXPECT_EQ(snapshot.gatewayId, 9);
    EXPECT_EQ(snapshot.rs485Mode, 0);
    EXPECT_EQ(snapshot.uplinkFrequency, 2);
}
