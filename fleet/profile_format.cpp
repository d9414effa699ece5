/*
 * Turns device settings into JSON and back in two forms: the profile document, without station and
 * line, and the settings object, which has them too. Codes are written with a text beside them,
 * but only the code is read back. ExportProfile parses its own output before it reports success,
 * so writing and reading share one set of checks. A parsed result reaches the caller only after
 * every check has passed. Profile refusals are recorded through Refuse, and InWords adapts the
 * typed functions for callers that want the text alone.
 */
#include "fleet/profile_format.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/read_file.h"
#include "base/utf8_escape.h"
#include "config/xml_text.h"
#include "device/device_rules.h"
#include "device/parameter_tables.h"
#include "fleet/json_input.h"

namespace {

// The cast makes the JSON number an integer. A double of 5 would be written as 5.0, which the
// readers refuse because they accept integer numbers only.
nlohmann::json Coded(double code, const XCStringW& text) {
    return {{"code", static_cast<long long>(code)}, {"text", JsonText(text)}};
}

// A negative value becomes null, which ParseProfile reads as an empty optional and ParseSettings
// as -1. A value other than 0 or 1 keeps its code but gets an empty text.
nlohmann::json SilentTime(int value) {
    if (value < 0) {
        return nullptr;
    }
    return Coded(value, XCStringW(value == 0 ? u"No" : value == 1 ? u"Yes" : u""));
}

// Checks that `object` holds every field named and no other but the optional ones.
// A typed call for the callers that take the document's own words alone.
template <typename Call>
bool InWords(std::string& problem, const Call& call) {
    ProfileProblem typed;
    const bool done = call(typed);
    // The text is copied on success too, so a message left in the caller's string by an earlier
    // call does not survive.
    problem = typed.text;
    return done;
}

// Returns false so that a check can record its reason and leave in one statement. The device value
// is overwritten even when none is named, so one from an earlier refusal cannot stay beside the
// new kind.
bool Refuse(ProfileProblem& problem, ProfileProblem::Kind kind, std::string text,
            std::optional<DeviceValue> value = std::nullopt) {
    problem.kind = kind;
    problem.value = value;
    problem.text = std::move(text);
    return false;
}

bool HasExactly(const nlohmann::json& object, const std::string& where,
                const std::set<std::string>& fields, ProfileProblem& problem,
                const std::set<std::string>& optional = {}) {
    using Kind = ProfileProblem::Kind;
    if (!object.is_object()) {
        return Refuse(
            problem, Kind::BadField,
            where + " must be an object with " + std::to_string(fields.size()) + " fields");
    }
    // Unknown names are looked for before missing ones, so a misspelt field is reported as it was
    // typed: "mod" in place of "mode" gives "unknown field rs485.mod", not "missing field
    // rs485.mode".
    for (const auto& [name, value] : object.items()) {
        if (fields.count(name) == 0 && optional.count(name) == 0) {
            return Refuse(problem, Kind::BadField, "unknown field " + where + "." + name);
        }
    }
    for (const std::string& name : fields) {
        if (!object.contains(name)) {
            return Refuse(problem, Kind::BadField, "missing field " + where + "." + name);
        }
    }
    return true;
}

// A {"code": n, "text": ...} field of its part, the device value `of`, whose code lies in its
// range.
bool ReadCode(const nlohmann::json& parent, DeviceValue of, const std::string& allowed,
              double& code, ProfileProblem& problem) {
    using Kind = ProfileProblem::Kind;
    const DeviceValueFacts& facts = FactsOf(of);
    const std::string name = facts.name;
    const std::string where = facts.part;
    // Indexing a const JSON object requires that the key exists, so HasExactly must have accepted
    // the parent before this is called.
    const nlohmann::json& field = parent[name];
    const std::string path = where + "." + name;
    if (!field.is_object() || !field.contains("code")) {
        return Refuse(problem, Kind::BadField,
                      path + " must be {\"code\": n, \"text\": \"...\"}; codes " + allowed, of);
    }
    // The text may be left out and is not compared with the code: {"code": 1} is enough, and a
    // text that says something else changes nothing.
    for (const auto& [key, value] : field.items()) {
        if (key != "code" && key != "text") {
            return Refuse(problem, Kind::BadField, "unknown field " + path + "." + key, of);
        }
    }
    const nlohmann::json& value = field["code"];
    // The type is tested first, because get throws on a value that is no number. Both bounds
    // belong to the range.
    if (!value.is_number_integer() || static_cast<double>(value.get<long long>()) < facts.lowest ||
        static_cast<double>(value.get<long long>()) > facts.highest) {
        // By default dump throws on invalid UTF-8; the replace handler keeps a refusal from
        // turning into an exception.
        return Refuse(problem, Kind::OutOfRange,
                      path + ".code " +
                          value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                          " is not in its list: " + allowed,
                      of);
    }
    code = static_cast<double>(value.get<long long>());
    return true;
}

std::string Range(DeviceValue value) {
    return std::to_string(static_cast<int>(FactsOf(value).lowest)) + " to " +
           std::to_string(static_cast<int>(FactsOf(value).highest));
}

// As in Coded, the number is stored without a decimal point, so the integer tests on reading
// accept it.
nlohmann::json Whole(double value) {
    return static_cast<long long>(value);
}

}  // namespace

// The JSON library throws when it writes a string that is not valid UTF-8, so the converted bytes
// are escaped before they enter a document.
std::string JsonText(const XCStringW& text) {
    XCStringA bytes;
    Utf16ToUtf8(bytes, text.Data());
    return EscapeInvalidUtf8(bytes.Str());
}

namespace {

// A data rate's text in a document: the same with any string table, or none.
XCStringW DocumentDataRateText(double code) {
    return DataRateText(XCStringW(u"DR"), CodeIndex(code));
}

}  // namespace

// The document is filled before it is checked. When this returns false it still holds the refused
// content, so callers must go by the result.
bool ExportProfile(const DeviceSnapshot& s, const std::string& origin, nlohmann::json& document,
                   ProfileProblem& problem) {
    const auto rate = [&](double code) { return Coded(code, DocumentDataRateText(code)); };
    const auto frequency = [&](double code) {
        return Coded(code, s.FrequencyText(CodeIndex(code)));
    };
    // The JSON library takes a brace list as an object only if every element is a pair starting
    // with a string, so each entry must stay a name with one value.
    document = {
        {"format", kProfileFormat},
        {"version", kProfileVersion},
        {"rs485",
         {{"mode", Coded(s.rs485Mode, ModeValueText(s.rs485Mode))},
          {"silentTime", SilentTime(s.silentTimeAnswer)}}},
        {"lora",
         {{"uplinkMode", rate(s.uplinkMode)},
          {"downlinkMode", rate(s.downlinkMode)},
          {"uplinkFrequency", frequency(s.uplinkFrequency)},
          {"downlinkFrequency", frequency(s.downlinkFrequency)},
          {"gatewayId", Whole(s.gatewayId)}}},
        {"device",
         {{"serialNumber", JsonText(s.serialNumber)},
          {"hardwareVersion", JsonText(s.hardwareVersion)},
          {"softwareVersion", JsonText(s.softwareVersion)},
          {"versionId", JsonText(s.versionId)},
          {"chassisNumber", Whole(s.chassisNumber)},
          {"readFrom", EscapeInvalidUtf8(origin)}}},
    };
    // What is written must read back: the same checks that `apply` makes.
    DeviceProfile readBack;
    // Only the verdict counts here; the parsed profile is dropped. On a refusal the kind and value
    // stay as the parser set them, and its text becomes the middle of a sentence about the device.
    if (!ParseProfile(document.dump(), readBack, problem)) {
        problem.text = "the device holds " + problem.text + ", which no profile can give a device";
        return false;
    }
    return true;
}

bool ExportProfile(const DeviceSnapshot& s, const std::string& origin, nlohmann::json& document,
                   std::string& problem) {
    // The lambda passes on a ProfileProblem, which selects the other overload. Passing the string
    // instead would make this function call itself without end; the same holds for the wrappers
    // further down.
    return InWords(
        problem, [&](ProfileProblem& typed) { return ExportProfile(s, origin, document, typed); });
}

bool ParseProfile(const std::string& text, DeviceProfile& profile, std::string& problem) {
    return InWords(problem,
                   [&](ProfileProblem& typed) { return ParseProfile(text, profile, typed); });
}

// Checks run from the outside in: depth, syntax, format, version, field names, then the values,
// and the first failure ends the read. The version comes before the field names so that a document
// of another version is reported as such, not blamed for fields this one does not know.
bool ParseProfile(const std::string& text, DeviceProfile& profile, ProfileProblem& problem) {
    using Kind = ProfileProblem::Kind;
    // ParseBoundedJson would answer none both for text nested too deep and for broken JSON;
    // checking in two steps gives each its own message.
    if (!NestsWithin(text, kMaxJsonDepth)) {
        return Refuse(
            problem, Kind::NotAProfile,
            "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels; a profile has three");
    }
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return Refuse(problem, Kind::NotAProfile, "not a JSON document");
    }
    if (!document.is_object() || !document.contains("format") ||
        document["format"] != kProfileFormat) {
        return Refuse(problem, Kind::NotAProfile,
                      "format must be \"" + std::string(kProfileFormat) + "\"");
    }
    // The comparison is between JSON values, so a version written as a string does not match, even
    // with the right digits.
    if (!document.contains("version") || document["version"] != kProfileVersion) {
        return Refuse(problem, Kind::UnknownVersion,
                      "version " +
                          (document.contains("version")
                               ? document["version"].dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace)
                               : "") +
                          " is unknown; this tool reads version " +
                          std::to_string(kProfileVersion));
    }
    // The device's identity is information only and may be left out, as may the history part
    // of a backup a write left.
    if (!HasExactly(document, "profile", {"format", "version", "rs485", "lora"}, problem,
                    {"device", "history"})) {
        return false;
    }
    // These references may be taken only now that both members are known to exist; whether they
    // are objects is checked next.
    const nlohmann::json& rs485 = document["rs485"];
    const nlohmann::json& lora = document["lora"];
    // The silentTime field must be present even where it decides nothing: null is accepted, a
    // missing field is not.
    if (!HasExactly(rs485, "rs485", {"mode", "silentTime"}, problem) ||
        !HasExactly(
            lora, "lora",
            {"uplinkMode", "downlinkMode", "uplinkFrequency", "downlinkFrequency", "gatewayId"},
            problem)) {
        return false;
    }
    // Values are gathered in a local profile and copied out at the end, so the caller's profile is
    // unchanged after any refusal.
    DeviceProfile read;
    double mode = 0;
    if (!ReadCode(rs485, DeviceValue::Mode, "0 (Slave) or 1 (Master)", mode, problem)) {
        return false;
    }
    read.mode = static_cast<int>(mode);
    // Null has to be caught here, because ReadCode would refuse it as not being an object.
    if (!rs485["silentTime"].is_null()) {
        double silentTime = 0;
        if (!ReadCode(rs485, DeviceValue::SilentTime, "0 (No), 1 (Yes), or null to leave it",
                      silentTime, problem)) {
            return false;
        }
        read.silentTime = static_cast<int>(silentTime);
    }
    // Range takes its bounds from the same facts that ReadCode tests against, so the message and
    // the check agree.
    if (!ReadCode(lora, DeviceValue::UplinkMode, Range(DeviceValue::UplinkMode), read.uplinkMode,
                  problem) ||
        !ReadCode(lora, DeviceValue::DownlinkMode, Range(DeviceValue::DownlinkMode),
                  read.downlinkMode, problem) ||
        !ReadCode(lora, DeviceValue::UplinkFrequency, Range(DeviceValue::UplinkFrequency),
                  read.uplinkFrequency, problem) ||
        !ReadCode(lora, DeviceValue::DownlinkFrequency, Range(DeviceValue::DownlinkFrequency),
                  read.downlinkFrequency, problem)) {
        return false;
    }
    const nlohmann::json& gateway = lora["gatewayId"];
    // The gateway id is a bare number without a text, so ReadCode does not fit it. Its values can
    // exceed a 32-bit int, hence the long long; a double holds 4294967295 exactly.
    if (!gateway.is_number_integer() || gateway.get<long long>() < 0 ||
        static_cast<double>(gateway.get<long long>()) > FactsOf(DeviceValue::GatewayId).highest) {
        return Refuse(problem, Kind::OutOfRange,
                      "lora.gatewayId " +
                          gateway.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                          " is not a number from 0 to 4294967295",
                      DeviceValue::GatewayId);
    }
    read.gatewayId = static_cast<double>(gateway.get<long long>());
    profile = read;
    return true;
}

// The snapshot supplies only the wording, so the code may be one the device does not hold, such as
// a planned value. ParseSettings expects the same shapes, a bare number or an object with a code,
// so a shape changed here must be changed there too.
nlohmann::json ValueJson(const DeviceSnapshot& texts, DeviceValue value, double code) {
    const int index = CodeIndex(code);
    switch (value) {
        case DeviceValue::Station:
        case DeviceValue::GatewayId:
        case DeviceValue::SyncId:
            return Whole(code);
        case DeviceValue::Line:
            return Coded(code, texts.PortConfigText(index));
        case DeviceValue::Mode:
            return Coded(code, ModeValueText(static_cast<int>(code)));
        case DeviceValue::SilentTime:
            return SilentTime(static_cast<int>(code));
        case DeviceValue::UplinkMode:
        case DeviceValue::DownlinkMode:
            return Coded(code, DocumentDataRateText(code));
        case DeviceValue::UplinkFrequency:
        case DeviceValue::DownlinkFrequency:
            return Coded(code, texts.FrequencyText(index));
        case DeviceValue::TxPower:
            return Coded(code, texts.PowerText(index));
    }
    return nullptr;
}

nlohmann::json ChangesJson(const DeviceSnapshot& texts, const std::vector<ValueChange>& changes) {
    // The list starts as an array because a default JSON value is null; with nothing changed the
    // result is then [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const ValueChange& change : changes) {
        if (change.Changes()) {
            list.push_back({{"name", ValueName(change.value)},
                            {"before", ValueJson(texts, change.value, change.before)},
                            {"after", ValueJson(texts, change.value, change.after)}});
        }
    }
    return list;
}

nlohmann::json SettingsJson(const DeviceSnapshot& s) {
    nlohmann::json settings = nlohmann::json::object();
    // This relies on the enumerators running from 0 without gaps and ending with SyncId. A value
    // added after it would be left out here, and ParseSettings would refuse the object once its
    // table named that value.
    for (int v = 0; v <= static_cast<int>(DeviceValue::SyncId); ++v) {
        const auto value = static_cast<DeviceValue>(v);
        settings[ValueName(value)] = ValueJson(s, value, ValueOf(s, value));
    }
    return settings;
}

// Reads what SettingsJson writes. Unlike a profile, the object may hold extra fields, which are
// ignored, but each value in the table must be present.
bool ParseSettings(const nlohmann::json& settings, WritePlan& held, std::string& problem) {
    if (!settings.is_object()) {
        problem = "not an object of settings";
        return false;
    }
    double values[kDeviceValueCount] = {};
    for (const DeviceValueFacts& facts : kDeviceValues) {
        const auto field = settings.find(facts.name);
        if (field == settings.end()) {
            problem = std::string("no ") + facts.name;
            return false;
        }
        // The slot comes from the enumerator's number, so the order of the table does not matter.
        double& value = values[static_cast<std::size_t>(facts.value)];
        // Null is accepted for the silent time alone; in any other field it fails the integer test
        // below.
        if (facts.value == DeviceValue::SilentTime && field->is_null()) {
            value = -1;  // software without the setting
            continue;
        }
        // A coded field that is no object, or has no code, becomes a JSON null and fails the next
        // test with the same message as a wrong number. The const reference keeps the temporary
        // alive to the end of this pass.
        const nlohmann::json& code =
            facts.kind == ValueKind::Number
                ? *field
                : (field->is_object() && field->contains("code") ? field->at("code")
                                                                 : nlohmann::json());
        if (!code.is_number_integer() ||
            static_cast<double>(code.get<long long>()) < facts.lowest ||
            static_cast<double>(code.get<long long>()) > facts.highest) {
            problem = std::string(facts.name) + " is not a value of " + Range(facts.value);
            return false;
        }
        value = static_cast<double>(code.get<long long>());
    }
    const auto at = [&](DeviceValue v) { return values[static_cast<std::size_t>(v)]; };
    // Starting from a new plan clears what the caller's held before. Both parts are switched on
    // because the values of both have been read.
    held = WritePlan{};
    held.rs485 = held.lora = true;
    held.station = static_cast<int>(at(DeviceValue::Station));
    held.line = static_cast<int>(at(DeviceValue::Line));
    held.mode = static_cast<int>(at(DeviceValue::Mode));
    held.silentTime = static_cast<int>(at(DeviceValue::SilentTime));
    // The values are matched by position and each is a double, so two swapped entries would
    // compile unnoticed.
    held.loRa = {at(DeviceValue::UplinkMode),      at(DeviceValue::DownlinkMode),
                 at(DeviceValue::UplinkFrequency), at(DeviceValue::DownlinkFrequency),
                 at(DeviceValue::GatewayId),       at(DeviceValue::TxPower),
                 at(DeviceValue::SyncId)};
    return true;
}

// Unlike the device part of a profile, this includes the encryption and does not say where the
// device was read from.
nlohmann::json IdentityJson(const DeviceSnapshot& s) {
    return {
        {"serialNumber", JsonText(s.serialNumber)},
        {"hardwareVersion", JsonText(s.hardwareVersion)},
        {"softwareVersion", JsonText(s.softwareVersion)},
        {"versionId", JsonText(s.versionId)},
        {"chassisNumber", Whole(s.chassisNumber)},
        {"encryption", Coded(s.encryption, s.EncryptionText())},
    };
}

bool ReadProfileFile(const std::string& path, DeviceProfile& profile, ProfileProblem& problem) {
    // A profile is a few hundred bytes; anything far larger is not one.
    constexpr std::size_t kMaxProfileBytes = 1024 * 1024;
    std::string text;
    int failure = 0;
    // The same limit, 1048576 bytes, goes to the read and to the failure's reason, so the two
    // cannot disagree.
    if (const FileReadResult read = ReadRegularFile(path, kMaxProfileBytes, text, &failure);
        read != FileReadResult::Read) {
        // Refuse leaves fileRead alone, so the caller gets the exact read result together with the
        // message.
        problem.fileRead = read;
        return Refuse(problem, ProfileProblem::Kind::FileNotRead,
                      ReadFailureReason(read, failure, kMaxProfileBytes));
    }
    return ParseProfile(text, profile, problem);
}

// Here an unreadable file and a bad profile differ only in their text; the kind and the read
// result stay behind in the typed problem.
bool ReadProfileFile(const std::string& path, DeviceProfile& profile, std::string& problem) {
    return InWords(problem,
                   [&](ProfileProblem& typed) { return ReadProfileFile(path, profile, typed); });
}
