/*
 * Drives the serial link against a pseudo-terminal whose other end plays the device. The fixture
 * owns both ends. In the exchange tests a second thread reads the eight-byte request from the peer
 * and writes a scripted answer, while the test thread blocks in Execute; joining that thread comes
 * before the results are checked. The transaction then shows the outcome through its status and
 * received length, and the recording variant adds the chunks and the sizes asked for. Other tests
 * open the port with bad indexes, unsuitable paths or a competing holder and check the reported
 * reason.
 */
#include "device/serial_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "device/modbus_transaction.h"
#include "device/port_map.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_folder.h"

namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

// The frame expected on the wire for PrepareRead(1, 0, 108): station 1, function 3, start register
// 0, count 0x006C = 108, then the CRC.
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x6C, 0x45, 0xE7};

// Records what the link hands over, so tests can see chunk sizes and the number of passes.
class RecordingTransaction : public XCModBusTransaction {
  public:
    // The copy is taken before the base class handles the bytes, so a chunk is kept exactly as the
    // link delivered it, even if the protocol check then rejects it.
    void FeedRtu(const std::uint8_t* bytes, int count) override {
        chunks.emplace_back(bytes, bytes + count);
        XCModBusTransaction::FeedRtu(bytes, count);
    }
    // Tests count a call here as one pass of the link's read loop. The base class's answer is
    // returned unchanged, so recording does not alter the exchange.
    int GetBytesExpected() override {
        ++passes;
        const int expected = XCModBusTransaction::GetBytesExpected();
        asked.push_back(expected);
        return expected;
    }

    std::vector<Bytes> chunks;
    std::vector<int> asked;
    int passes = 0;
};

// Builds a valid function 3 answer in which register r holds the value r, high byte first. For 108
// registers the count byte is 216 and the frame is 3 + 216 + 2 CRC bytes = 221. The count has to
// fit one byte, which limits registers to 127.
Bytes BlockAnswer(std::uint8_t station, int registers) {
    Bytes frame{station, 0x03, static_cast<std::uint8_t>(2 * registers)};
    for (int r = 0; r < registers; ++r) {
        frame.push_back(static_cast<std::uint8_t>(r >> 8));
        frame.push_back(static_cast<std::uint8_t>(r));
    }
    return WithCrc(frame);
}

class SerialConnection : public testing::Test {
  protected:
    void OpenLink(int portConfig = 0) {
        link.SetDevicePath(peer.SlavePath());
        ASSERT_TRUE(link.Open(portConfig));
    }

    // Declared before the link so that it is destroyed after it: the pseudo-terminal still exists
    // while the link is torn down.
    PtyPeer peer;
    XCRSDeviceConnection link;
};

}  // namespace

TEST_F(SerialConnection, ReadsAWholeAnswer) {
    OpenLink();
    // The device needs its own thread because Execute does not return until the exchange is over.
    // Reading all 8 bytes first keeps the answer from reaching the link before the request has
    // left.
    auto device = std::async(std::launch::async, [&] {
        Bytes request = peer.Read(8);
        peer.Write(BlockAnswer(1, 108));
        return request;
    });
    RecordingTransaction transaction;
    transaction.PrepareRead(1, 0, 108);
    link.Execute(transaction);
    EXPECT_EQ(device.get(), kReadRequest);
    EXPECT_EQ(transaction.GetStatus(), Done);
    EXPECT_EQ(transaction.GetReceivedLength(), 221);
}

TEST_F(SerialConnection, AnswerInSeveralChunksNeverMoreThanExpected) {
    OpenLink();
    const Bytes answer = BlockAnswer(1, 108);
    auto device = std::async(std::launch::async, [&] {
        peer.Read(8);
        peer.Write(Bytes(answer.begin(), answer.begin() + 100));
        // Well beyond one read's time-out (5 + 221 ms), so the first read ends with 100 bytes.
        std::this_thread::sleep_for(milliseconds(500));
        peer.Write(Bytes(answer.begin() + 100, answer.end()));
    });
    RecordingTransaction transaction;
    transaction.PrepareRead(1, 0, 108);
    link.Execute(transaction);
    device.get();
    EXPECT_EQ(transaction.GetStatus(), Done);
    // The split shows that the second read asks only for what is missing: 221 bytes at first, then
    // 221 - 100 = 121.
    ASSERT_EQ(transaction.chunks.size(), 2u);
    EXPECT_EQ(transaction.chunks[0].size(), 100u);
    EXPECT_EQ(transaction.chunks[1].size(), 121u);
    EXPECT_EQ(transaction.asked.front(), 221);
    EXPECT_EQ(transaction.asked.back(), 121);
}

TEST_F(SerialConnection, LongAnswersAreAskedForAtMost512Bytes) {
    OpenLink();
    // A transaction that expects more than a chunk: the link must cap every read.
    class Greedy : public RecordingTransaction {
        int GetBytesExpected() override {
            // Called for its bookkeeping only; the entry it adds is then overwritten, so that
            // asked holds the 1000 really returned.
            RecordingTransaction::GetBytesExpected();
            asked.back() = 1000;
            return 1000;
        }
    } transaction;
    transaction.PrepareRead(1, 0, 1);
    auto device = std::async(std::launch::async, [&] {
        peer.Read(8);
        // 600 bytes exceed the 512-byte cap, so an uncapped read could return too large a chunk.
        // They form no valid answer, which is why only the chunk sizes are checked.
        peer.Write(Bytes(600, 0x55));
    });
    link.Execute(transaction);
    device.get();
    ASSERT_FALSE(transaction.chunks.empty());
    for (const Bytes& chunk : transaction.chunks) {
        EXPECT_LE(chunk.size(), 512u);
    }
}

TEST_F(SerialConnection, BytesWaitingBeforeTheRequestArePurged) {
    OpenLink();
    peer.Write({0xFF, 0xFE, 0xFD});
    // Without this wait the stray bytes might arrive after the purge and be taken for the start of
    // the answer.
    ASSERT_TRUE(peer.WaitUntilSlaveHolds(3));
    auto device = std::async(std::launch::async, [&] {
        peer.Read(8);
        peer.Write(BlockAnswer(1, 108));
    });
    RecordingTransaction transaction;
    transaction.PrepareRead(1, 0, 108);
    link.Execute(transaction);
    device.get();
    EXPECT_EQ(transaction.GetStatus(), Done);
    ASSERT_FALSE(transaction.chunks.empty());
    // The answer starts with station 1, so a leftover 0xFF in front would show here.
    EXPECT_EQ(transaction.chunks.front().front(), 0x01);
}

TEST_F(SerialConnection, SilenceAndPartialAnswersTimeOut) {
    OpenLink();
    // Zero bytes stands for a silent device, 100 for an answer that stops partway through its 221
    // bytes.
    for (std::size_t sent : {std::size_t{0}, std::size_t{100}}) {
        auto device = std::async(std::launch::async, [&] {
            peer.Read(8);
            const Bytes answer = BlockAnswer(1, 108);
            peer.Write(Bytes(answer.begin(), answer.begin() + static_cast<long>(sent)));
        });
        RecordingTransaction transaction;
        transaction.PrepareRead(1, 0, 108);
        link.Execute(transaction);
        device.get();
        EXPECT_EQ(transaction.GetStatus(), TimedOut) << sent;
        EXPECT_EQ(transaction.GetReceivedLength(), static_cast<int>(sent));
        // Each read waits for its n bytes or 5 + n ms: 750 ms of silence take a handful of
        // reads, not hundreds.
        EXPECT_LE(transaction.passes, 10) << sent;
    }
}

TEST_F(SerialConnection, TheRequestLeavesOnlyAfterThePreSendWait) {
    OpenLink();
    class Prompt : public XCModBusTransaction {
      public:
        int GetPreSendDelay() override { return 0; }
    };
    using Clock = std::chrono::steady_clock;
    for (const bool prompt : {false, true}) {
        Clock::time_point arrived;
        auto device = std::async(std::launch::async, [&] {
            peer.Read(8);
            // Written on the device thread and read only after device.get(), which orders the two
            // accesses.
            arrived = Clock::now();
            peer.Write(BlockAnswer(1, 1));
        });
        Prompt promptTransaction;
        XCModBusTransaction normal;
        // Both operands are lvalues, so this binds to the chosen object itself without slicing,
        // and the override in Prompt still takes effect.
        XCModBusTransaction& transaction = prompt ? promptTransaction : normal;
        transaction.PrepareRead(1, 0, 1);
        const Clock::time_point start = Clock::now();
        link.Execute(transaction);
        device.get();
        EXPECT_EQ(transaction.GetStatus(), Done);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(arrived - start);
        if (prompt) {
            EXPECT_LT(waited.count(), 40) << "a transaction that asks for no wait is sent at once";
        } else {
            EXPECT_GE(waited.count(), 40) << "the device protocol asks for 40 ms before sending";
        }
    }
}

TEST_F(SerialConnection, ProtocolFailuresComeFromTheTransaction) {
    OpenLink();
    Bytes swapped = BlockAnswer(1, 108);
    // Indexes 219 and 220 are the two CRC bytes of the 221-byte frame, so the content stays intact
    // and only the checksum is wrong.
    std::swap(swapped[219], swapped[220]);
    // 0x83 is function 3 with its top bit set, which marks an exception answer. The second frame
    // has a correct CRC but comes from station 2 although station 1 was asked.
    const std::pair<Bytes, int> cases[] = {
        {WithCrc({0x01, 0x83, 0x02}), ExceptionAnswer},
        {BlockAnswer(2, 108), Failed},
        {swapped, CrcError},
    };
    for (const auto& [answer, status] : cases) {
        auto device = std::async(std::launch::async, [&] {
            peer.Read(8);
            peer.Write(answer);
        });
        XCModBusTransaction transaction;
        transaction.PrepareRead(1, 0, 108);
        link.Execute(transaction);
        device.get();
        EXPECT_EQ(transaction.GetStatus(), status);
    }
}

TEST_F(SerialConnection, ClosedLinkOrIdleTransactionSendsNothing) {
    XCModBusTransaction prepared;
    prepared.PrepareRead(1, 0, 108);
    // The link has not been opened yet, so a prepared transaction must end as Failed instead of
    // staying pending.
    link.Execute(prepared);
    EXPECT_EQ(prepared.GetStatus(), Failed);

    OpenLink();
    XCModBusTransaction idle;
    link.Execute(idle);
    EXPECT_EQ(idle.GetStatus(), Idle);
    // The status alone would not prove silence, so the peer listens for 100 ms for a stray byte.
    EXPECT_TRUE(peer.Read(1, milliseconds(100)).empty());
}

TEST_F(SerialConnection, InvalidIndexesLeaveThePortClosed) {
    link.SetDevicePath(peer.SlavePath());
    // The values just below and just above the valid indexes 0 to 8.
    for (int index : {-1, 9}) {
        EXPECT_FALSE(link.Open(index)) << index;
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(link.LastOpenError(), PortOpenError::InvalidLineSettings);
    }
    // The port was released: a valid index opens it.
    EXPECT_TRUE(link.Open(0));
}

TEST_F(SerialConnection, OpeningAnOpenLinkKeepsItsLineSettings) {
    OpenLink(4);
    // Opening again succeeds but applies nothing: the line stays at the 115200 of index 4 and does
    // not drop to the 9600 of index 0.
    EXPECT_TRUE(link.Open(0));
    const termios line = peer.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
}

TEST_F(SerialConnection, PortHeldByAnotherOpenerFailsToOpen) {
    OpenLink();
    XCRSDeviceConnection second;
    second.SetDevicePath(peer.SlavePath());
    EXPECT_FALSE(second.Open(0));
    EXPECT_EQ(second.LastOpenError(), PortOpenError::InUse);
    // The refused open leaves the holder's exclusive mode as it was.
    const int probe = open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // A privileged process can open a terminal despite its exclusive mode, so in that case the
    // flag itself is read back.
    if (probe >= 0) {
        int exclusive = 0;
        ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        close(probe);
    } else {
        EXPECT_EQ(errno, EBUSY);  // not root: TIOCEXCL itself keeps the probe out
    }
    link.Close();
    // Once the holder closes, the same object that was refused can open the port, so a failed open
    // leaves it usable.
    EXPECT_TRUE(second.Open(0));
}

TEST_F(SerialConnection, MissingDevicesAndNonTerminalsAreRefused) {
    TempFolder folder;
    link.SetDevicePath(folder.Path() / "nothing");
    EXPECT_FALSE(link.Open(0));
    EXPECT_EQ(link.LastOpenError(), PortOpenError::NoSuchPort);

    const auto file = folder.Path() / "plain";
    // Leaves an empty regular file behind; the descriptor is needed only to create it.
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    link.SetDevicePath(file);
    EXPECT_FALSE(link.Open(0));
    EXPECT_EQ(link.LastOpenError(), PortOpenError::NotASerialPort);
    EXPECT_FALSE(link.IsOpen());

    // Character devices that are no serial line are refused before they are opened: opening
    // /dev/ptmx would make a new pseudo-terminal.
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/ptmx"}) {
        link.SetDevicePath(device);
        EXPECT_FALSE(link.Open(0)) << device;
        EXPECT_EQ(link.LastOpenError(), PortOpenError::NotASerialPort) << device;
    }
}

TEST_F(SerialConnection, PortNumberResolvesThroughTheOverrideFolder) {
    TempFolder home;
    // Has to be set before PortOverrideFolder() is called, so that the folder is resolved under
    // the temporary home and not in the user's own configuration.
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    std::filesystem::create_directories(PortOverrideFolder());
    std::filesystem::create_symlink(peer.SlavePath(), PortOverrideFolder() / "COM7");
    link.SetPortNumber(7);
    EXPECT_TRUE(link.Open(0));
    // Open on an open link returns true without reopening, so the link must be closed before the
    // unknown number can be seen to fail.
    link.Close();
    link.SetPortNumber(123456789);
    EXPECT_FALSE(link.Open(0));
    EXPECT_EQ(link.LastOpenError(), PortOpenError::NoSuchPort);
    // The environment belongs to the whole process, so the variable must not outlast the temporary
    // folder it names.
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SerialConnection, VanishingDeviceEndsInTimeOutWithoutSpinning) {
    OpenLink();
    auto device = std::async(std::launch::async, [&] {
        peer.Read(8);
        const Bytes answer = BlockAnswer(1, 108);
        peer.Write(Bytes(answer.begin(), answer.begin() + 60));
        // Hangs up after 60 of 221 bytes. Reads on the slave side then return at once instead of
        // waiting, so the link has to pace its own loop until the time-out.
        peer.CloseMaster();
    });
    RecordingTransaction transaction;
    transaction.PrepareRead(1, 0, 108);
    link.Execute(transaction);
    device.get();
    EXPECT_EQ(transaction.GetStatus(), TimedOut);
    // Every pass waits out a read time-out of at least 5 ms, so a 750 ms answer phase takes a few
    // dozen passes; a loop that spins on the hang-up takes many thousands.
    EXPECT_LT(transaction.passes, 200);
}
