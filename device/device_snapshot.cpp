/*
 * Reads one block of registers from a device in a single exchange and turns the answer into typed
 * fields and display texts. ReadDevice opens the port, sends the read and hands the answer buffer
 * to Decode, which fills the fields through RegisterReader and ends with the range check. The text
 * methods work on codes and need no connection.
 */
#include "device/device_snapshot.h"

#include <cstdio>

#include "device/device_rules.h"
#include "device/modbus_transaction.h"
#include "device/register_map.h"
#include "device/serial_connection.h"
#include "i18n/string_table.h"

namespace {

constexpr unsigned kNoEncryptionTextId = 40;

// Keeps a pointer to the answer, not a copy, and checks no bounds: the buffer must outlive the
// reader, and the registers asked for must lie in the block that was read.
class RegisterReader {
  public:
    RegisterReader(const std::uint8_t* answer, int startRegister)
        : answer(answer), startRegister(startRegister) {}

    // The data of register r starts at byte 3 + 2 (r - start) of the answer, high byte first.
    std::uint16_t Word(int reg) const {
        const std::uint8_t* at = answer + 3 + 2 * (reg - startRegister);
        return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
    }
    // The lower register holds the high word: words 1 and 2 give 65538.
    std::uint32_t Unsigned32(int reg) const {
        return static_cast<std::uint32_t>(Word(reg)) << 16 | Word(reg + 1);
    }
    std::int32_t Signed32(int reg) const { return static_cast<std::int32_t>(Unsigned32(reg)); }

  private:
    const std::uint8_t* answer;
    int startRegister;
};

XCStringW Formatted(const char* format, long long a, long long b = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return WidenLatin1(buffer);
}

// High byte major, low byte minor, without padding: 0x0305 gives "3.5".
XCStringW VersionText(std::uint16_t version) {
    return Formatted("%lld.%lld", version >> 8, version & 0xFF);
}

template <std::size_t N>
XCStringW Row(const std::array<XCStringW, N>& table, int index) {
    // A code read from a device may lie beyond the table; it then gets an empty text instead of an
    // access past the end.
    if (index < 0 || index >= static_cast<int>(N)) {
        return {};
    }
    return table[static_cast<std::size_t>(index)];
}

}  // namespace

int DeviceSnapshot::ReadDevice(const DevicePort& port, int portConfig, int station,
                               DeviceFailure* failure) {
    XCRSDeviceConnection connection;
    connection.SetPort(port);
    // Each return goes through EndAction, so the result and the caller's failure record are
    // settled in one place.
    const auto ended = [&](int result) { return EndAction(result, connection, failure); };
    if (!connection.Open(portConfig)) {
        return ended(PortNotOpened);
    }
    XCModBusTransaction transaction;
    transaction.SetResponseTimeout(connection.AnswerTimeMs());
    transaction.PrepareRead(station, registers::kBlockStart, registers::kBlockCount);
    connection.Execute(transaction);
    // Returning before Decode leaves the fields as they were when the exchange fails.
    if (transaction.GetStatus() != Done) {
        return ended(connection.FailedExchangeResult());
    }
    // The answer is already in the transaction, so the port can be released before decoding.
    connection.Close();
    return ended(Decode(transaction.GetBuffer(), transaction.GetStartRegister()));
}

int DeviceSnapshot::Decode(const std::uint8_t* answer, int startRegister) {
    const RegisterReader reg(answer, startRegister);
    namespace r = registers;

    serialNumber =
        ::SerialNumberText(reg.Word(r::kSerialPrefix), reg.Word(r::kSerialNumber),
                           reg.Word(r::kSerialNumber + 1), reg.Word(r::kSerialNumber + 2));
    hardwareVersion = VersionText(reg.Word(r::kHardwareVersion));
    const std::uint16_t software = reg.Word(r::kSoftwareVersion);
    softwareVersion = VersionText(software);
    versionId = Formatted("%lld", reg.Word(r::kVersionId));

    chassisNumber = reg.Unsigned32(r::kChassisNumber);
    encryption = reg.Unsigned32(r::kEncryption);
    rs485Station = reg.Signed32(r::kRs485Station);
    rs485PortConfig = reg.Signed32(r::kRs485PortConfig);
    rs485Mode = reg.Signed32(r::kRs485Mode);
    silentTimeAnswer = reg.Word(r::kSilentTimeAnswer);
    uplinkMode = reg.Unsigned32(r::kUplinkMode);
    downlinkMode = reg.Unsigned32(r::kDownlinkMode);
    uplinkFrequency = reg.Unsigned32(r::kUplinkFrequency);
    downlinkFrequency = reg.Unsigned32(r::kDownlinkFrequency);
    gatewayId = reg.Unsigned32(r::kGatewayId);
    txPower = reg.Unsigned32(r::kTxPower);
    syncId = reg.Unsigned32(r::kSyncId);

    // This replaces the raw register value read above; PlanProfile relies on the negative value to
    // leave the setting alone.
    if (!HasSilentTimeSetting(software)) {
        silentTimeAnswer = -1;  // older firmware does not have the setting
    }
    // The fields are already filled when OutOfRange is returned, so the caller can still show
    // them.
    return CodesInRange(*this) ? ReadOk : OutOfRange;
}

XCStringW DeviceSnapshot::PortConfigText(int index) const {
    return Row(tables.portConfigTexts, index);
}

XCStringW DeviceSnapshot::DataRateText(int code) const {
    return Row(tables.dataRateTexts, code);
}

XCStringW DeviceSnapshot::FrequencyText(int code) const {
    // The US band is in no choice list, so its text is supplied before the table lookup.
    if (code == kFrequencyChoiceCount) {
        return XCStringW(kUsBandFrequencyText);
    }
    return Row(tables.frequencyTexts, code);
}

XCStringW DeviceSnapshot::PowerText(int code) const {
    return Row(tables.powerTexts, code);
}

XCStringW DeviceSnapshot::ModeText(int mode) {
    // Every code but 1 reads as "Slave"; ModeValueText adds the number for codes other than 0 and
    // 1.
    return XCStringW(mode == 1 ? u"Master" : u"Slave");
}

XCStringW DeviceSnapshot::EncryptionText() const {
    // Any value other than kAes128 gets the text for no encryption.
    if (encryption == kAes128) {
        return XCStringW(u"AES-128");
    }
    XCStringW text;
    LoadStcString(text, kNoEncryptionTextId);
    return text;
}
