/*
 * Turns a device snapshot into a profile document and reads such a document back into a
 * DeviceProfile. Writing pairs each coded setting with its text; reading goes by the code alone
 * and ignores what the text says. Reading checks syntax, format name, version, field names and
 * then the values, and stops at the first problem with a message. The result is built in a local
 * profile and copied out at the end, so a refused document leaves the caller's profile as it was.
 */
#include "tools/cli/profile_json.h"

#include <set>

#include "device/parameter_tables.h"
#include "tools/cli/cli_context.h"
#include "tools/cli/device_report.h"

namespace {

// The largest unsigned 32-bit value, which a double holds exactly.
constexpr double kMaxGatewayId = 4294967295.0;

nlohmann::json Coded(int code, const std::string& text) {
    return {{"code", code}, {"text", text}};
}

// Checks that `object` holds every field named and no other but the optional ones.
bool HasExactly(const nlohmann::json& object, const std::string& where,
                const std::set<std::string>& fields, std::string& problem,
                const std::set<std::string>& optional = {}) {
    if (!object.is_object()) {
        problem = where + " must be an object with " + std::to_string(fields.size()) + " fields";
        return false;
    }
    // Unknown names are looked for before missing ones, so a misspelled field is named as it
    // stands in the file: "uplinkmod" gives "unknown field lora.uplinkmod" and not a message that
    // uplinkMode is missing.
    for (const auto& [name, value] : object.items()) {
        if (fields.count(name) == 0 && optional.count(name) == 0) {
            problem = "unknown field " + where + "." + name;
            return false;
        }
    }
    // ParseProfile looks fields up with operator[] on const objects, which requires the key to
    // exist, so a missing field has to end the parse here.
    for (const std::string& name : fields) {
        if (!object.contains(name)) {
            problem = "missing field " + where + "." + name;
            return false;
        }
    }
    return true;
}

// A {"code": n, "text": ...} field whose code lies in 0 to count - 1.
bool ReadCode(const nlohmann::json& parent, const std::string& where, const std::string& name,
              int count, const std::string& allowed, double& code, std::string& problem) {
    // Relies on HasExactly having found `name` in `parent` before.
    const nlohmann::json& field = parent[name];
    const std::string path = where + "." + name;
    if (!field.is_object() || !field.contains("code")) {
        problem = path + " must be {\"code\": n, \"text\": \"...\"}; codes " + allowed;
        return false;
    }
    // "text" may be left out and its value is not looked at, but a third key is refused.
    for (const auto& [key, value] : field.items()) {
        if (key != "code" && key != "text") {
            problem = "unknown field " + path + "." + key;
            return false;
        }
    }
    const nlohmann::json& value = field["code"];
    // The type test comes first because get<long long>() throws on a string. It also refuses 1.0
    // and true, which are not JSON integers. With a count of 2, the codes 0 and 1 pass and 2 is
    // refused.
    if (!value.is_number_integer() || value.get<long long>() < 0 ||
        value.get<long long>() >= count) {
        problem = path + ".code " + value.dump() + " is not in its list: " + allowed;
        return false;
    }
    code = static_cast<double>(value.get<long long>());
    return true;
}

}  // namespace

nlohmann::json ProfileJson(const DeviceSnapshot& s, const std::string& origin) {
    nlohmann::json rs485 = {
        {"mode", Coded(s.rs485Mode, Utf8(DeviceSnapshot::ModeText(s.rs485Mode)))}};
    // A negative answer has no code to write, so null takes its place, and ParseProfile then
    // leaves silentTime unset. An answer of 0 is written with "No", a higher one with "Yes".
    rs485["silentTime"] =
        s.silentTimeAnswer < 0
            ? nlohmann::json(nullptr)
            : Coded(s.silentTimeAnswer,
                    s.silentTimeAnswer == 0 ? LabelText(46, "No") : LabelText(45, "Yes"));
    // Code and text are both derived from the same index, so the two cannot disagree in the file.
    const auto rate = [&](double code) {
        return Coded(CodeIndex(code), Utf8(s.DataRateText(CodeIndex(code))));
    };
    const auto frequency = [&](double code) {
        return Coded(CodeIndex(code), Utf8(s.FrequencyText(CodeIndex(code))));
    };
    const nlohmann::json snapshot = SnapshotJson(s);
    return {
        {"format", kProfileFormat},
        {"version", kProfileVersion},
        {"rs485", rs485},
        {"lora",
         {{"uplinkMode", rate(s.uplinkMode)},
          {"downlinkMode", rate(s.downlinkMode)},
          {"uplinkFrequency", frequency(s.uplinkFrequency)},
          {"downlinkFrequency", frequency(s.downlinkFrequency)},
          {"gatewayId", snapshot["gatewayId"]}}},
        {"device",
         {{"serialNumber", snapshot["serialNumber"]},
          {"hardwareVersion", snapshot["hardwareVersion"]},
          {"softwareVersion", snapshot["softwareVersion"]},
          {"versionId", snapshot["versionId"]},
          {"chassisNumber", snapshot["chassisNumber"]},
          {"readFrom", origin}}},
    };
}

bool ParseProfile(const std::string& text, DeviceProfile& profile, std::string& problem) {
    // The last argument turns exceptions off: a syntax error gives a discarded value, tested next,
    // instead of a throw.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        problem = "not a JSON document";
        return false;
    }
    // Format and version are tested before the field names, so a file of another kind or version
    // is reported as that and not by its first unknown field.
    if (!document.is_object() || !document.contains("format") ||
        document["format"] != kProfileFormat) {
        problem = "format must be \"" + std::string(kProfileFormat) + "\"";
        return false;
    }
    if (!document.contains("version") || document["version"] != kProfileVersion) {
        problem = "version " + (document.contains("version") ? document["version"].dump() : "") +
                  " is unknown; this tool reads version " + std::to_string(kProfileVersion);
        return false;
    }
    // The device's identity is information only and may be left out.
    if (!HasExactly(document, "profile", {"format", "version", "rs485", "lora"}, problem,
                    {"device"})) {
        return false;
    }
    const nlohmann::json& rs485 = document["rs485"];
    const nlohmann::json& lora = document["lora"];
    if (!HasExactly(rs485, "rs485", {"mode", "silentTime"}, problem) ||
        !HasExactly(
            lora, "lora",
            {"uplinkMode", "downlinkMode", "uplinkFrequency", "downlinkFrequency", "gatewayId"},
            problem)) {
        return false;
    }
    DeviceProfile read;
    double mode = 0;
    if (!ReadCode(rs485, "rs485", "mode", 2, "0 (Slave) or 1 (Master)", mode, problem)) {
        return false;
    }
    read.mode = static_cast<int>(mode);
    if (!rs485["silentTime"].is_null()) {
        double silentTime = 0;
        if (!ReadCode(rs485, "rs485", "silentTime", 2, "0 (No), 1 (Yes), or null to leave it",
                      silentTime, problem)) {
            return false;
        }
        read.silentTime = static_cast<int>(silentTime);
    }
    // The ranges in the messages are built from the same counts that ReadCode checks against; a
    // count of 8 would read "0 to 7".
    const std::string rates = "0 to " + std::to_string(kDataRateCount - 1);
    const std::string frequencies = "0 to " + std::to_string(kFrequencyChoiceCount - 1);
    if (!ReadCode(lora, "lora", "uplinkMode", kDataRateCount, rates, read.uplinkMode, problem) ||
        !ReadCode(lora, "lora", "downlinkMode", kDataRateCount, rates, read.downlinkMode,
                  problem) ||
        !ReadCode(lora, "lora", "uplinkFrequency", kFrequencyChoiceCount, frequencies,
                  read.uplinkFrequency, problem) ||
        !ReadCode(lora, "lora", "downlinkFrequency", kFrequencyChoiceCount, frequencies,
                  read.downlinkFrequency, problem)) {
        return false;
    }
    const nlohmann::json& gateway = lora["gatewayId"];
    // The gateway id is a plain number without a code object. 4294967295 is accepted; 4294967296,
    // a negative number or a fraction is refused.
    if (!gateway.is_number_integer() || gateway.get<long long>() < 0 ||
        static_cast<double>(gateway.get<long long>()) > kMaxGatewayId) {
        problem = "lora.gatewayId " + gateway.dump() + " is not a number from 0 to 4294967295";
        return false;
    }
    read.gatewayId = static_cast<double>(gateway.get<long long>());
    profile = read;
    return true;
}
