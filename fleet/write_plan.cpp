/*
 * Turns a request, a profile or a kept configuration into a WritePlan, or into a refusal that says
 * which value stopped it. Each planner starts from the device's read-out, fills in the wanted
 * values, checks ranges and sets `rs485` and `lora` by comparing the outcome with what is held.
 * PlanRestore parses its entry into a profile and hands over to PlanProfileWrite, which takes its
 * plan from ProfileOutcome. PlannedValues and Differences lay device and plan out as two equally
 * ordered lists and pair them by position. Nothing here talks to a device.
 */
#include "fleet/write_plan.h"

#include <nlohmann/json.hpp>
#include <string>

#include "device/device_rules.h"
#include "device/serial_line.h"
#include "fleet/profile_format.h"

namespace {

// The values in the order of DeviceValue.
std::vector<double> ValuesOf(int station, int line, int mode, int silentTime,
                             const LoRaParameters& v) {
    // The position in this list is the value's identity: Pair casts the index back to DeviceValue.
    // A new value must be added here at the place it has in the enumeration, or every later row is
    // labelled as another value.
    return {static_cast<double>(station),
            static_cast<double>(line),
            static_cast<double>(mode),
            static_cast<double>(silentTime),
            v.uplinkMode,
            v.downlinkMode,
            v.uplinkFrequency,
            v.downlinkFrequency,
            v.gatewayId,
            v.txPower,
            v.syncId};
}

std::vector<double> HeldValues(const DeviceSnapshot& s) {
    return ValuesOf(s.rs485Station, s.rs485PortConfig, s.rs485Mode, s.silentTimeAnswer,
                    LoRaParametersOf(s));
}

std::vector<double> PlanValues(const WritePlan& p) {
    return ValuesOf(p.station, p.line, p.mode, p.silentTime, p.loRa);
}

// Both lists must come from ValuesOf, since `after` is indexed by the length of `before`. Values
// are compared exactly, without tolerance. With differencesOnly, before {5, 2} and after {7, 2}
// give one row, for index 0, from 5 to 7.
std::vector<ValueChange> Pair(const std::vector<double>& before, const std::vector<double>& after,
                              bool differencesOnly) {
    std::vector<ValueChange> rows;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!differencesOnly || before[i] != after[i]) {
            rows.push_back({static_cast<DeviceValue>(i), before[i], after[i]});
        }
    }
    return rows;
}

// Whether the plan's requests carry the value itself. The RS-485 write sets the power from the
// frequencies the device holds, so without a read-out its power is not known.
bool Sent(const WritePlan& plan, DeviceValue value) {
    switch (value) {
        case DeviceValue::Station:
        case DeviceValue::Line:
        case DeviceValue::Mode:
            return plan.rs485;
        case DeviceValue::SilentTime:
            // A silent time of -1 marks a device without the setting, so even an RS-485 write does
            // not carry it.
            return plan.rs485 && plan.silentTime >= 0;
        default:
            return plan.lora;
    }
}

PlanResult Refuse(WriteRefusal::Reason reason, DeviceValue value, double given, double lowest,
                  double highest) {
    return {std::nullopt, {reason, value, given, lowest, highest}};
}

// A refusal when `v` lies outside the value's range: OutOfRange for a value the write was given,
// HeldOutOfRange for one the device holds and the write would send back.
std::optional<PlanResult> Outside(DeviceValue value, double v, bool given) {
    // Both limits are allowed values. The test asks for being inside rather than outside, so a
    // NaN, which fails every comparison, is refused too.
    if (v >= FactsOf(value).lowest && v <= FactsOf(value).highest) {
        return std::nullopt;
    }
    return Refuse(given ? WriteRefusal::Reason::OutOfRange : WriteRefusal::Reason::HeldOutOfRange,
                  value, v, FactsOf(value).lowest, FactsOf(value).highest);
}

}  // namespace

PlanResult PlanRs485Write(const DeviceSnapshot& current, int line, int station,
                          const Rs485Request& request) {
    WritePlan plan;
    plan.station = request.station.value_or(station);
    plan.line = request.line.value_or(line);
    plan.mode = request.mode.value_or(current.rs485Mode);
    // Station and line count as given even when the request leaves them out, because they then
    // come from the caller's arguments. A mode counts as given only when requested; otherwise a
    // bad one is reported as held by the device.
    for (const auto& [value, v, given] :
         {std::tuple{DeviceValue::Station, plan.station, true},
          std::tuple{DeviceValue::Line, plan.line, true},
          std::tuple{DeviceValue::Mode, plan.mode, request.mode.has_value()}}) {
        if (std::optional<PlanResult> refused = Outside(value, v, given)) {
            return *refused;
        }
    }
    if (current.silentTimeAnswer < 0) {
        if (request.silentTime) {
            return Refuse(WriteRefusal::Reason::NoSilentTime, DeviceValue::SilentTime,
                          *request.silentTime, 0, kMaxSilentTimeCode);
        }
        plan.silentTime = -1;
    } else {
        plan.silentTime = request.silentTime.value_or(current.silentTimeAnswer);
        if (std::optional<PlanResult> refused =
                Outside(DeviceValue::SilentTime, plan.silentTime, request.silentTime.has_value())) {
            return *refused;
        }
    }
    // Station and line are compared with where the device answers now, as passed in, not with the
    // values in its read-out. For a device answering on station 5, a request for station 5 changes
    // nothing, while one for station 7 sets `rs485`.
    plan.rs485 = plan.station != station || plan.line != line || plan.mode != current.rs485Mode ||
                 plan.silentTime != current.silentTimeAnswer;
    plan.loRa = LoRaParametersOf(current);
    if (plan.rs485) {
        // The write sets the power from the mode and the frequencies the device holds.
        plan.loRa.txPower =
            PowerCodeForMode(plan.mode, current.uplinkFrequency, current.downlinkFrequency);
    }
    return {plan, {}};
}

PlanResult PlanLoRaWrite(const DeviceSnapshot& current, const LoRaRequest& request) {
    const LoRaParameters held = LoRaParametersOf(current);
    WritePlan plan;
    plan.station = current.rs485Station;
    plan.line = current.rs485PortConfig;
    plan.mode = current.rs485Mode;
    plan.silentTime = current.silentTimeAnswer;
    LoRaParameters& wanted = plan.loRa;
    wanted = held;
    // Each row ties a requested value to its field in the plan by reference, so assigning to
    // `field` below changes plan.loRa directly. `wanted` must already hold the device's values,
    // since fields without a request are left untouched.
    const std::tuple<DeviceValue, const std::optional<double>&, double&> fields[] = {
        {DeviceValue::UplinkMode, request.uplinkMode, wanted.uplinkMode},
        {DeviceValue::DownlinkMode, request.downlinkMode, wanted.downlinkMode},
        {DeviceValue::UplinkFrequency, request.uplinkFrequency, wanted.uplinkFrequency},
        {DeviceValue::DownlinkFrequency, request.downlinkFrequency, wanted.downlinkFrequency},
        {DeviceValue::GatewayId, request.gatewayId, wanted.gatewayId},
        {DeviceValue::TxPower, request.txPower, wanted.txPower},
        {DeviceValue::SyncId, request.syncId, wanted.syncId},
    };
    for (const auto& [value, given, field] : fields) {
        if (given) {
            if (std::optional<PlanResult> refused = Outside(value, *given, true)) {
                return *refused;
            }
            field = *given;
        }
    }
    // The power follows a chosen frequency the device transmits on, as in the LoRa dialog.
    if (!request.txPower) {
        if (request.uplinkFrequency) {
            wanted.txPower = PowerAfterFrequencyChoice(current.rs485Mode, FrequencyLink::Uplink,
                                                       *request.uplinkFrequency, wanted.txPower);
        }
        if (request.downlinkFrequency) {
            wanted.txPower = PowerAfterFrequencyChoice(current.rs485Mode, FrequencyLink::Downlink,
                                                       *request.downlinkFrequency, wanted.txPower);
        }
    }
    // A value the device holds and nobody changes goes back as it is, as far as a read-out
    // accepts it.
    for (const auto& [value, given, field] : fields) {
        if (std::optional<PlanResult> refused = Outside(value, field, false)) {
            return *refused;
        }
    }
    plan.lora = wanted != held;
    return {plan, {}};
}

// Checks no ranges, so that an audit can use it for any device. `after` starts as a copy of the
// held values, which is what keeps the synchronisation id, and the power unless it is recalculated
// below.
WritePlan ProfileOutcome(const DeviceSnapshot& current, const DeviceProfile& profile, int newLine,
                         int newStation) {
    WritePlan plan;
    plan.station = newStation;
    plan.line = newLine;
    plan.mode = profile.mode;
    plan.silentTime =
        current.silentTimeAnswer < 0 ? -1 : profile.silentTime.value_or(current.silentTimeAnswer);
    plan.rs485 = newStation != current.rs485Station || newLine != current.rs485PortConfig ||
                 profile.mode != current.rs485Mode || plan.silentTime != current.silentTimeAnswer;

    const LoRaParameters before = LoRaParametersOf(current);
    LoRaParameters after = before;
    after.uplinkMode = profile.uplinkMode;
    after.downlinkMode = profile.downlinkMode;
    after.uplinkFrequency = profile.uplinkFrequency;
    after.downlinkFrequency = profile.downlinkFrequency;
    after.gatewayId = profile.gatewayId;
    // Only the frequency used for transmitting in the given mode matters to the power. If a
    // profile changes just the other frequency and no RS-485 value, the held power stays.
    const double transmitting =
        TransmittingFrequency(profile.mode, after.uplinkFrequency, after.downlinkFrequency);
    const double transmittingBefore =
        TransmittingFrequency(current.rs485Mode, before.uplinkFrequency, before.downlinkFrequency);
    if (plan.rs485 || transmitting != transmittingBefore) {
        after.txPower =
            PowerCodeForMode(profile.mode, after.uplinkFrequency, after.downlinkFrequency);
    }
    plan.loRa = after;
    // Putting the held power back leaves a comparison of the other LoRa values alone. Example: a
    // new station moves the power from 3 to 5 and the rest stays equal; `rs485` is true and `lora`
    // false, as the RS-485 write brings the power along.
    LoRaParameters withoutPower = after;
    withoutPower.txPower = before.txPower;
    // The RS-485 write sets the power itself; a LoRa write is needed for the power alone only
    // when the RS-485 values stay.
    plan.lora = withoutPower != before || (!plan.rs485 && after.txPower != before.txPower);
    return plan;
}

PlanResult PlanProfileWrite(const DeviceSnapshot& current, const DeviceProfile& profile,
                            int newLine, int newStation) {
    // Must come before ProfileOutcome, which would quietly plan -1 for a device without the
    // setting and lose the profile's wish.
    if (profile.silentTime && current.silentTimeAnswer < 0) {
        return Refuse(WriteRefusal::Reason::NoSilentTime, DeviceValue::SilentTime,
                      *profile.silentTime, 0, kMaxSilentTimeCode);
    }
    const std::tuple<DeviceValue, double> given[] = {
        {DeviceValue::Station, newStation},
        {DeviceValue::Line, newLine},
        {DeviceValue::Mode, profile.mode},
        {DeviceValue::SilentTime, profile.silentTime.value_or(0)},
        {DeviceValue::UplinkMode, profile.uplinkMode},
        {DeviceValue::DownlinkMode, profile.downlinkMode},
        {DeviceValue::UplinkFrequency, profile.uplinkFrequency},
        {DeviceValue::DownlinkFrequency, profile.downlinkFrequency},
        {DeviceValue::GatewayId, profile.gatewayId},
    };
    for (const auto& [value, v] : given) {
        if (std::optional<PlanResult> refused = Outside(value, v, true)) {
            return *refused;
        }
    }
    const WritePlan plan = ProfileOutcome(current, profile, newLine, newStation);
    // The synchronisation id and a power that stays go back as read, as far as a read-out
    // accepts them.
    if (plan.lora) {
        for (const auto& [value, v] : {std::pair{DeviceValue::TxPower, plan.loRa.txPower},
                                       std::pair{DeviceValue::SyncId, plan.loRa.syncId}}) {
            if (std::optional<PlanResult> refused = Outside(value, v, false)) {
                return *refused;
            }
        }
    }
    return {plan, {}};
}

PlanResult PlanRestore(const DeviceSnapshot& current, const HistoryEntry& entry) {
    DeviceProfile profile;
    std::string ignored;
    // The entry must have a document, as it is dereferenced unchecked. It is dumped to text so
    // that the profile parser can read it; the parser's message is dropped because the refusal
    // reason replaces it.
    if (!ParseProfile(entry.document->dump(), profile, ignored)) {
        return Refuse(WriteRefusal::Reason::EntryUnreadable, DeviceValue::Station, 0, 0, 0);
    }
    // The address is tested here first, so an entry without a usable one is refused as such and
    // not as a value out of range. Valid lines run from 0 to kPortConfigCount - 1.
    if (!IsStation(entry.Station()) || entry.Line() < 0 || entry.Line() >= kPortConfigCount) {
        return Refuse(WriteRefusal::Reason::EntryWithoutAddress, DeviceValue::Station,
                      entry.Station(), kFirstStation, kLastStation);
    }
    return PlanProfileWrite(current, profile, entry.Line(), entry.Station());
}

std::vector<ValueChange> PlannedValues(const DeviceSnapshot& current, const WritePlan& plan) {
    return Pair(HeldValues(current), PlanValues(plan), false);
}

std::vector<ValueChange> Differences(const DeviceSnapshot& device, const WritePlan& plan) {
    // The plan goes in first, the reverse of PlannedValues, so `before` is the wanted value. A
    // plan for station 7 and a device that holds 5 give a row from 7 to 5.
    std::vector<ValueChange> differences = Pair(PlanValues(plan), HeldValues(device), true);
    if (!plan.deviceRead) {
        // Without a read-out, values the requests do not carry are mere defaults in the plan. With
        // only `rs485` set, the station, line and mode rows stay, silent time stays unless it is
        // -1, and LoRa rows go, the power included.
        std::erase_if(differences, [&](const ValueChange& row) { return !Sent(plan, row.value); });
    }
    return differences;
}
