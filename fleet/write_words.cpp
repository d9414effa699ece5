/*
 * Puts refused writes into English sentences: the refusal gives the reason and the numbers, the
 * caller gives the field's name, and the device is asked only for its software version. The field
 * name may come from the first function here, but the second does not call it.
 */
#include "fleet/write_words.h"

#include "device/device_rules.h"
#include "fleet/profile_format.h"

namespace {

std::string Whole(double value) {
    // The cast drops the fraction toward zero, so 12.9 prints as 12.
    return std::to_string(static_cast<long long>(value));
}

}  // namespace

std::string ProfileFieldName(DeviceValue value) {
    const DeviceValueFacts& facts = FactsOf(value);
    return facts.part != nullptr ? std::string(facts.part) + "." + facts.name : facts.name;
}

std::string RefusalText(const WriteRefusal& refusal, const DeviceSnapshot& device,
                        const std::string& field) {
    using Reason = WriteRefusal::Reason;
    switch (refusal.reason) {
        case Reason::OutOfRange:
            return field + " must be " + Whole(refusal.lowest) + " to " + Whole(refusal.highest);
        case Reason::HeldOutOfRange:
            return "the device holds " + field + " " + Whole(refusal.given) +
                   ", which is out of range (" + Whole(refusal.lowest) + " to " +
                   Whole(refusal.highest) + "); choose one";
        case Reason::NoSilentTime:
            return field + ": this device's software " + JsonText(device.softwareVersion) +
                   " has no silent-time setting (it needs " + SilentTimeFirmwareText() +
                   " or later)";
        case Reason::EntryWithoutAddress:
            return "the entry holds no station and line settings to go back to";
        case Reason::EntryUnreadable:
            return "the entry is damaged: it holds no configuration a device can take";
    }
    // Reached only by a reason without a case above; the caller then gets an empty text.
    return {};
}
