/*
 * Writes parameter blocks to a device over a connection opened for that one action. RegisterData
 * packs the values into register bytes, Write sends them as one request and waits for the verdict,
 * and the public functions chain such writes and stop at the first that fails. One transaction
 * object serves all exchanges of an action, so an answer must be used before the next request is
 * prepared. The overloads that take a DeviceAddress only unpack it.
 */
#include "device/parameter_writes.h"

#include <cstdint>
#include <thread>
#include <vector>

#include "device/device_rules.h"
#include "device/modbus_transaction.h"
#include "device/read_result.h"
#include "device/register_map.h"
#include "device/serial_connection.h"

namespace {

// Register data for a write, each 32-bit value as two registers, high word first.
class RegisterData {
  public:
    void Add16(std::uint16_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    // The overload for doubles makes a plain int argument ambiguous, so callers cast whole numbers
    // to std::uint32_t first.
    void Add32(std::uint32_t value) {
        Add16(static_cast<std::uint16_t>(value >> 16));
        Add16(static_cast<std::uint16_t>(value));
    }
    // A whole number carried as a double: truncated, low 32 bits.
    void Add32(double value) {
        // The step through long long keeps values outside the unsigned range defined: 4294967295.0
        // gives 0xFFFFFFFF, and so does -1.0.
        Add32(static_cast<std::uint32_t>(static_cast<long long>(value) & 0xFFFFFFFF));
    }

    int RegisterCount() const { return static_cast<int>(bytes.size() / 2); }
    const std::uint8_t* Data() const { return bytes.data(); }

  private:
    std::vector<std::uint8_t> bytes;
};

// True only for a normal answer. An exception, a time-out or a request refused as too long all
// give false.
bool Write(XCRSDeviceConnection& connection, XCModBusTransaction& transaction, int station,
           int start, const RegisterData& data) {
    transaction.PrepareWrite(station, start, data.RegisterCount(), data.Data());
    connection.Execute(transaction);
    return transaction.GetStatus() == Done;
}

// Reads a 32-bit value from the last read answer, whose data starts at byte 3 after station,
// function and byte count. A register 2 above the start is at 3 + 4 = 7, so bytes 7 to 10 are
// joined. Both of its registers must lie within the block that was read.
std::uint32_t Unsigned32At(XCModBusTransaction& transaction, int reg) {
    const std::uint8_t* at =
        transaction.GetBuffer() + 3 + 2 * (reg - transaction.GetStartRegister());
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace

int WriteRs485Parameters(const DevicePort& port, int portConfig, int station, int newStation,
                         int newPortConfig, int mode, int silentTime, DeviceFailure* failure) {
    XCRSDeviceConnection connection;
    connection.SetPort(port);
    // Each way out goes through EndAction, so the caller's `failure` is handled alike for an
    // unopened port, a failed exchange and success.
    const auto ended = [&](int result) { return EndAction(result, connection, failure); };
    if (!connection.Open(portConfig)) {
        return ended(PortNotOpened);
    }
    XCModBusTransaction transaction;
    transaction.SetResponseTimeout(connection.AnswerTimeMs());
    // Four registers hold two 32-bit values, the uplink and the downlink frequency, both needed to
    // choose the power.
    transaction.PrepareRead(station, registers::kUplinkFrequency, 4);
    connection.Execute(transaction);
    if (transaction.GetStatus() != Done) {
        return ended(connection.FailedExchangeResult());
    }
    // The power must suit the frequency the device will transmit on in its new mode.
    RegisterData power;
    // Both frequencies are taken out of the buffer here, before the next Write builds its request
    // over them.
    power.Add32(static_cast<std::uint32_t>(
        PowerCodeForMode(mode, Unsigned32At(transaction, registers::kUplinkFrequency),
                         Unsigned32At(transaction, registers::kDownlinkFrequency))));
    const bool powerWritten = Write(connection, transaction, station, registers::kTxPower, power);
    std::this_thread::yield();
    if (!powerWritten) {
        return ended(connection.FailedExchangeResult());
    }
    if (silentTime >= 0) {
        RegisterData answer;
        // Only the low byte is sent: 300 would go out as 44.
        answer.Add16(static_cast<std::uint16_t>(silentTime & 0xFF));
        const bool written =
            Write(connection, transaction, station, registers::kSilentTimeAnswer, answer);
        std::this_thread::yield();
        if (!written) {
            return ended(connection.FailedExchangeResult());
        }
    }
    // Every exchange here uses the old station and line settings, so the block that replaces them
    // goes last. Its three values fill six registers in a row from kRs485Station, and their order
    // must match the register map.
    RegisterData block;
    block.Add32(static_cast<std::uint32_t>(newStation));
    block.Add32(static_cast<std::uint32_t>(newPortConfig));
    block.Add32(static_cast<std::uint32_t>(mode));
    const bool written = Write(connection, transaction, station, registers::kRs485Station, block);
    connection.Close();
    return ended(written ? ReadOk : ExchangeFailed);
}

int WriteLoRaParameters(const DevicePort& port, int portConfig, int station, double uplinkMode,
                        double downlinkMode, double uplinkFrequency, double downlinkFrequency,
                        double gatewayId, double txPower, double syncId, DeviceFailure* failure) {
    XCRSDeviceConnection connection;
    connection.SetPort(port);
    const auto ended = [&](int result) { return EndAction(result, connection, failure); };
    if (!connection.Open(portConfig)) {
        return ended(PortNotOpened);
    }
    XCModBusTransaction transaction;
    transaction.SetResponseTimeout(connection.AnswerTimeMs());
    // Five values make ten registers in a row, sent as one request of 29 bytes; the order of the
    // Add32 calls is the register order.
    RegisterData radio;
    radio.Add32(uplinkMode);
    radio.Add32(downlinkMode);
    radio.Add32(uplinkFrequency);
    radio.Add32(downlinkFrequency);
    radio.Add32(gatewayId);
    if (!Write(connection, transaction, station, registers::kUplinkMode, radio)) {
        return ended(connection.FailedExchangeResult());
    }
    // Power and synchronisation id follow in a second request, sent only once the first is
    // confirmed. The power goes out as given; unlike the RS-485 write, nothing here derives it
    // from the frequency.
    RegisterData power;
    power.Add32(txPower);
    power.Add32(syncId);
    const bool written = Write(connection, transaction, station, registers::kTxPower, power);
    connection.Close();
    return ended(written ? ReadOk : ExchangeFailed);
}

int WriteRs485Parameters(const DeviceAddress& at, int newStation, int newPortConfig, int mode,
                         int silentTime, DeviceFailure* failure) {
    return WriteRs485Parameters(at.port, at.line, at.station, newStation, newPortConfig, mode,
                                silentTime, failure);
}

int WriteLoRaParameters(const DeviceAddress& at, const LoRaParameters& values,
                        DeviceFailure* failure) {
    return WriteLoRaParameters(at.port, at.line, at.station, values.uplinkMode, values.downlinkMode,
                               values.uplinkFrequency, values.downlinkFrequency, values.gatewayId,
                               values.txPower, values.syncId, failure);
}
