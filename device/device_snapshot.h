#pragma once

#include <cstdint>

#include "base/xc_string.h"
#include "device/device_failure.h"
#include "device/device_port.h"
#include "device/parameter_tables.h"
#include "device/read_result.h"

// The decoded read-out of the device. Each window owns one and reads the device into it; the
// fields are meaningful only after a read-out that returned ReadOk or OutOfRange.
class DeviceSnapshot {
  public:
    // Reads the whole register block from the device that answers on `station` and decodes it.
    // ReadOk and OutOfRange replace every field; PortNotOpened and ExchangeFailed change none.
    // `failure`, when given, receives how it ended with its facts.
    int ReadDevice(const DevicePort& port, int portConfig, int station,
                   DeviceFailure* failure = nullptr);

    XCStringW PortConfigText(int index) const;
    XCStringW DataRateText(int code) const;
    XCStringW FrequencyText(int code) const;
    XCStringW PowerText(int code) const;
    static XCStringW ModeText(int mode);
    XCStringW EncryptionText() const;
    XCStringW SerialNumberText() const { return serialNumber; }
    XCStringW HardwareVersionText() const { return hardwareVersion; }
    XCStringW SoftwareVersionText() const { return softwareVersion; }
    XCStringW VersionIdText() const { return versionId; }

    const ParameterTables& Tables() const { return tables; }

    XCStringW serialNumber;
    XCStringW hardwareVersion;
    XCStringW softwareVersion;
    XCStringW versionId;
    double chassisNumber = 0;
    double encryption = 0;
    std::int32_t rs485Station = 0;
    std::int32_t rs485PortConfig = 0;
    std::int32_t rs485Mode = 0;
    // 0 no, 1 yes, -1 when the firmware does not have the setting.
    std::int32_t silentTimeAnswer = 0;
    double uplinkMode = 0;
    double downlinkMode = 0;
    double uplinkFrequency = 0;
    double downlinkFrequency = 0;
    double gatewayId = 0;
    double txPower = 0;
    double syncId = 0;

  private:
    // Decodes the answer to a read of the whole block; returns ReadOk or OutOfRange.
    int Decode(const std::uint8_t* answer, int startRegister);

    ParameterTables tables;
};

// Encryption value that means AES-128.
inline constexpr double kAes128 = 128;
