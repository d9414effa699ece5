// Bridges behind a Modbus TCP gateway: the frames, what is not an answer, the gateway's own
// exceptions, and the scan through the simulator's gateway.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/crc16.h"
#include "device/device_rules.h"
#include "device/device_scan.h"
#include "device/device_snapshot.h"
#include "device/modbus_transaction.h"
#include "device/register_map.h"
#include "device/serial_connection.h"
#include "tests/support/serial_server.h"
#include "tests/support/sim_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

Bytes Mbap(std::uint16_t id, std::uint8_t unit, const Bytes& pdu, std::uint16_t protocol = 0) {
    const std::size_t length = pdu.size() + 1;
    Bytes frame(6 + length);
    frame[0] = static_cast<std::uint8_t>(id >> 8);
    frame[1] = static_cast<std::uint8_t>(id);
    frame[2] = static_cast<std::uint8_t>(protocol >> 8);
    frame[3] = static_cast<std::uint8_t>(protocol);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

// A gateway played by the test: it takes one request and sends, piece by piece with a pause,
// `before` (frames that are no answer to it, each built from the request's id and unit), then
// the answer with two registers 0x1234 0x5678.
std::thread PlayGateway(const LoopbackListener& listener,
                        std::function<std::vector<Bytes>(std::uint16_t, std::uint8_t)> before,
                        Bytes& request) {
    return std::thread([&listener, before, &request] {
        const int client = ::accept(listener.fd, nullptr, nullptr);
        request.resize(12);
        ::recv(client, request.data(), request.size(), MSG_WAITALL);
        const auto id = static_cast<std::uint16_t>(request[0] << 8 | request[1]);
        const std::uint8_t unit = request[6];
        for (const Bytes& piece : before(id, unit)) {
            ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(milliseconds(20));
        }
        const Bytes answer = Mbap(id, unit, {0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        std::uint8_t rest[64];
        while (::recv(client, rest, sizeof rest, 0) > 0) {
        }
        ::close(client);
    });
}

std::string GatewayUrl(const LoopbackListener& listener) {
    return "modbus-tcp://" + listener.Address();
}

}  // namespace

// Each request leaves as one MBAP frame without the CRC; a frame with another transaction id or
// unit id, or a malformed header, is dropped and the answer after it is taken, its CRC added.
TEST(GatewayLink, OnlyTheAnswerToTheRequestInFlightIsTaken) {
    const Bytes readPdu = {0x03, 0x04, 0x00, 0x00};
    const struct {
        const char* name;
        std::function<std::vector<Bytes>(std::uint16_t, std::uint8_t)> before;
    } cases[] = {
        {"nothing else", [](std::uint16_t, std::uint8_t) { return std::vector<Bytes>{}; }},
        {"a late answer to an earlier request",
         [&](std::uint16_t id, std::uint8_t unit) {
             return std::vector<Bytes>{Mbap(id - 1, unit, {0x03, 0x04, 0, 0, 0, 0})};
         }},
        {"another unit's answer",
         [&](std::uint16_t id, std::uint8_t unit) {
             return std::vector<Bytes>{Mbap(id, unit + 1, {0x03, 0x04, 0, 0, 0, 0})};
         }},
        {"a header of another protocol",
         [&](std::uint16_t id, std::uint8_t unit) {
             return std::vector<Bytes>{Mbap(id, unit, {0x03, 0x04, 0, 0, 0, 0}, 7)};
         }},
        {"a length beyond any frame",
         [&](std::uint16_t id, std::uint8_t) {
             return std::vector<Bytes>{Bytes{static_cast<std::uint8_t>(id >> 8),
                                             static_cast<std::uint8_t>(id), 0, 0, 0x10, 0, 5}};
         }},
    };
    for (const auto& c : cases) {
        LoopbackListener listener;
        Bytes request;
        std::thread gateway = PlayGateway(listener, c.before, request);
        XCRSDeviceConnection connection;
        connection.SetDevicePath(GatewayUrl(listener));
        ASSERT_TRUE(connection.Open(0)) << c.name;
        XCModBusTransaction read;
        read.PrepareRead(9, 0, 2);
        connection.Execute(read);
        connection.Close();
        gateway.join();
        EXPECT_EQ(read.GetStatus(), Done) << c.name;
        EXPECT_EQ(Bytes(read.GetBuffer() + 3, read.GetBuffer() + 7),
                  (Bytes{0x12, 0x34, 0x56, 0x78}))
            << c.name;
        // Transaction id, protocol 0, length 6, unit 9, then the PDU: no CRC.
        EXPECT_EQ(Bytes(request.begin() + 2, request.end()),
                  (Bytes{0, 0, 0, 6, 9, 0x03, 0, 0, 0, 2}))
            << c.name;
    }
}

// Through the simulator's gateway: the read-out, the gateway's exception for a station nobody
// answers on, and a scan that tries stations only and counts no exception of the gateway's.
TEST(GatewayLink, ReadsAndScansThroughTheSimulatorsGateway) {
    SimProcess bridge({"--gateway", "0", "--station", "4", "--line", "2", "--serial", "G7",
                       "--gateway-timeout", "20"});
    ASSERT_FALSE(bridge.GatewayUrl().empty());
    DeviceSnapshot device;
    // The tool's line settings are not the gateway's: they do not matter there.
    EXPECT_EQ(device.ReadDevice(std::filesystem::path(bridge.GatewayUrl()), 0, 4), ReadOk);
    EXPECT_EQ(device.serialNumber, XCStringW(u"G7"));

    XCRSDeviceConnection connection;
    connection.SetDevicePath(bridge.GatewayUrl());
    ASSERT_TRUE(connection.Open(0));
    XCModBusTransaction nobody;
    nobody.PrepareRead(5, registers::kSerialPrefix, 4);
    connection.Execute(nobody);
    EXPECT_EQ(nobody.GetStatus(), ExceptionAnswer);
    EXPECT_EQ(nobody.GetExceptionCode(), kGatewayNoAnswer);
    connection.Close();
    // A bridge gone silent or unplugged from the gateway's line is the gateway's exception 11;
    // one that answers with its own exception is passed through.
    for (const char* command : {"fault silent", "fault bad-crc", "unplug", "fault exception"}) {
        ASSERT_NE(bridge.Command(command), "") << command;
        const int expected = std::string(command) == "fault exception" ? 4 : kGatewayNoAnswer;
        DeviceSnapshot gone;
        EXPECT_EQ(gone.ReadDevice(std::filesystem::path(bridge.GatewayUrl()), 0, 4), ExchangeFailed)
            << command;
        XCRSDeviceConnection again;
        again.SetDevicePath(bridge.GatewayUrl());
        ASSERT_TRUE(again.Open(0));
        XCModBusTransaction read;
        read.PrepareRead(4, registers::kSerialPrefix, 4);
        again.Execute(read);
        EXPECT_EQ(read.GetExceptionCode(), expected) << command;
        if (std::string(command) == "unplug") {
            ASSERT_TRUE(bridge.Command("plug").starts_with("ready ")) << command;
        }
    }
    ASSERT_EQ(bridge.Command("fault none"), "ok");

    ScanPlan plan;
    plan.lines = {0, 1, 2, 3};
    plan.stations = {1, 2, 3, 4, 5, 6};
    const DevicePort port{std::filesystem::path(bridge.GatewayUrl())};
    EXPECT_EQ(ScanOrderFor(plan, port).size(), plan.stations.size());
    std::vector<FoundDevice> found;
    DeviceScan scan;
    scan.Run({port}, plan, {{}, [&](const FoundDevice& d) { found.push_back(d); }, {}, {}, {}, {}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].station, 4);
    EXPECT_EQ(found[0].serialNumber, XCStringW(u"G7"));
}
