/*
 * Turns a device's values into text for the terminal, both as a full read-out and as rows of old
 * and new values. A row is built from ValueLabel and ValueText, which look up the kind of a value
 * to choose its wording, and is laid out by ChangeRow.
 */
#include "tools/cli/device_report.h"

#include <cstdio>
#include <iomanip>

#include "device/device_rules.h"
#include "i18n/string_table.h"
#include "tools/cli/cli_context.h"

std::string WholeNumber(double value) {
    char buffer[32];
    // Prints no decimals and no exponent: 1234567 stays "1234567", where a stream's default format
    // would give 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

void ChangeRow(std::ostream& out, const std::string& label, const std::string& from,
               const std::string& to, int labelWidth, int valueWidth) {
    out << "  " << std::left << std::setw(labelWidth) << label;
    // The texts are compared, not the codes, so two codes that read the same show no arrow.
    if (from == to) {
        out << from << '\n';
        return;
    }
    out << std::setw(valueWidth) << from << "-> " << to << '\n';
}

std::string LabelText(unsigned id, const char* fallback) {
    XCStringW text;
    if (!LoadStcString(text, id) || text.IsEmpty()) {
        return fallback;
    }
    return Utf8(text);
}

void PrintDeviceReport(std::ostream& out, const DeviceSnapshot& s) {
    const std::pair<std::string, std::string> rows[] = {
        {LabelText(13, "Serial number"), Shown(s.SerialNumberText())},
        {LabelText(10, "HW version"), Utf8(s.HardwareVersionText())},
        {LabelText(11, "SW version"), Utf8(s.SoftwareVersionText())},
        {LabelText(15, "Version ID"), Utf8(s.VersionIdText())},
        {LabelText(14, "Chassis number"), WholeNumber(s.chassisNumber)},
        {LabelText(6, "Port settings"), Utf8(s.PortConfigText(s.rs485PortConfig))},
        {LabelText(8, "Station"), WholeNumber(s.rs485Station)},
        {LabelText(12, "Operating mode"), Utf8(ModeValueText(s.rs485Mode))},
        {LabelText(44, "Answer in silent time"),
         // Firmware before the setting: what the JSON's null and a plan say, not the window's
         // "Yes".
         s.silentTimeAnswer < 0    ? std::string("not in this firmware")
         : s.silentTimeAnswer == 0 ? LabelText(46, "No")
                                   : LabelText(45, "Yes")},
        {LabelText(27, "Uplink mode"), Utf8(s.DataRateText(CodeIndex(s.uplinkMode)))},
        {LabelText(28, "Downlink mode"), Utf8(s.DataRateText(CodeIndex(s.downlinkMode)))},
        {LabelText(29, "Uplink frequency"), Utf8(s.FrequencyText(CodeIndex(s.uplinkFrequency)))},
        {LabelText(30, "Downlink frequency"),
         Utf8(s.FrequencyText(CodeIndex(s.downlinkFrequency)))},
        {LabelText(33, "Gateway ID"), WholeNumber(s.gatewayId)},
        {LabelText(32, "Transmission power"), Utf8(s.PowerText(CodeIndex(s.txPower)))},
    };
    // The longest label sets the column. With the built-in labels that is "Answer in silent time",
    // 21 characters: it gets 2 spaces after its colon and "Station", with 7, gets 16, so the
    // values line up.
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& [label, value] : rows) {
        out << label << ':' << std::string(width + 2 - label.size(), ' ') << value << '\n';
    }
}

std::string ValueLabel(DeviceValue value) {
    return FactsOf(value).englishLabel;
}

std::string ValueText(const DeviceSnapshot& texts, DeviceValue value, double code) {
    const int index = CodeIndex(code);
    std::string text;
    switch (FactsOf(value).kind) {
        case ValueKind::Number:
            return WholeNumber(code);
        case ValueKind::Line:
            text = Utf8(texts.PortConfigText(static_cast<int>(code)));
            break;
        case ValueKind::Mode:
            return Utf8(ModeValueText(static_cast<int>(code)));
        case ValueKind::YesNo:
            // A negative code means the firmware lacks the setting. Codes other than 0 and 1 are
            // shown as they are, so 2 reads "code 2" and is not passed off as "Yes".
            return code < 0    ? "(not in this firmware)"
                   : code == 0 ? "No"
                   : code == 1 ? "Yes"
                               : "code " + WholeNumber(code);
        case ValueKind::DataRate:
            text = Utf8(texts.DataRateText(index));
            break;
        case ValueKind::Frequency:
            text = Utf8(texts.FrequencyText(index));
            break;
        case ValueKind::Power:
            text = Utf8(texts.PowerText(index));
            break;
    }
    // Reached only by the kinds whose text comes from a list of the snapshot; an empty text means
    // the list has no entry, so code 9 reads "code 9".
    return text.empty() ? "code " + WholeNumber(code) : text;
}
