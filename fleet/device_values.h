#pragma once

#include <cstddef>
#include <iterator>

#include "device/device_rules.h"
#include "device/serial_line.h"

// The values a write may change, in the order they are shown.
enum class DeviceValue {
    Station,
    Line,
    Mode,
    SilentTime,
    UplinkMode,
    DownlinkMode,
    UplinkFrequency,
    DownlinkFrequency,
    GatewayId,
    TxPower,
    SyncId,
};
inline constexpr std::size_t kDeviceValueCount = static_cast<std::size_t>(DeviceValue::SyncId) + 1;

// How a value's code reads as text.
enum class ValueKind { Number, Line, Mode, YesNo, DataRate, Frequency, Power };

// Everything the programs say about one value a device holds, in one place: the command line, the
// profile format, the plan, the window's change rows and the history read it from here.
struct DeviceValueFacts {
    DeviceValue value;
    const char* name;  // in every JSON document: "txPower"
    const char* part;  // the profile's part that holds it ("rs485", "lora"), or none
    double lowest;     // the codes a write and a profile accept
    double highest;
    ValueKind kind;
    unsigned label;            // the window's label (string table id)
    const char* englishLabel;  // the command line's
    const char* option;        // the command line's option that writes it, or none
};

inline constexpr DeviceValueFacts kDeviceValues[] = {
    {DeviceValue::Station, "station", nullptr, kFirstStation, kLastStation, ValueKind::Number, 8,
     "Station", "--new-station"},
    {DeviceValue::Line, "line", nullptr, 0, kPortConfigCount - 1, ValueKind::Line, 6,
     "Port settings", "--new-line"},
    {DeviceValue::Mode, "mode", "rs485", 0, kMaxModeCode, ValueKind::Mode, 12, "Operating mode",
     "--mode"},
    {DeviceValue::SilentTime, "silentTime", "rs485", 0, kMaxSilentTimeCode, ValueKind::YesNo, 44,
     "Answer in silent time", "--silent-time"},
    {DeviceValue::UplinkMode, "uplinkMode", "lora", 0, kMaxDataRateCode, ValueKind::DataRate, 27,
     "Uplink mode", "--uplink-mode"},
    {DeviceValue::DownlinkMode, "downlinkMode", "lora", 0, kMaxDataRateCode, ValueKind::DataRate,
     28, "Downlink mode", "--downlink-mode"},
    {DeviceValue::UplinkFrequency, "uplinkFrequency", "lora", 0, kMaxFrequencyCode,
     ValueKind::Frequency, 29, "Uplink frequency", "--uplink-freq"},
    {DeviceValue::DownlinkFrequency, "downlinkFrequency", "lora", 0, kMaxFrequencyCode,
     ValueKind::Frequency, 30, "Downlink frequency", "--downlink-freq"},
    {DeviceValue::GatewayId, "gatewayId", "lora", 0, kMaxRegisterPair, ValueKind::Number, 33,
     "Gateway ID", "--gateway-id"},
    {DeviceValue::TxPower, "txPower", nullptr, 0, kMaxPowerCode, ValueKind::Power, 32,
     "Transmission power", nullptr},
    {DeviceValue::SyncId, "syncId", nullptr, 0, kMaxRegisterPair, ValueKind::Number, 197, "Sync ID",
     nullptr},
};

// Every value has its row, at its own place.
constexpr bool EveryValueInItsRow() {
    for (std::size_t i = 0; i < std::size(kDeviceValues); ++i) {
        if (kDeviceValues[i].value != static_cast<DeviceValue>(i)) {
            return false;
        }
    }
    return std::size(kDeviceValues) == kDeviceValueCount;
}
static_assert(EveryValueInItsRow());

constexpr const DeviceValueFacts& FactsOf(DeviceValue value) {
    return kDeviceValues[static_cast<std::size_t>(value)];
}

// The value's name in every JSON document: "station", "txPower", ...
constexpr const char* ValueName(DeviceValue value) {
    return FactsOf(value).name;
}
