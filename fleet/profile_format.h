#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/read_file.h"
#include "fleet/profile.h"
#include "fleet/write_plan.h"

// The profile file: a JSON document, described in docs/profile.md.
inline constexpr const char* kProfileFormat = "quillon-rs485-profile";
inline constexpr int kProfileVersion = 1;

// The other JSON documents of the command line (docs/json.md), each with its format and version.
inline constexpr const char* kReadoutFormat = "quillon-rs485-readout";
inline constexpr int kReadoutVersion = 2;
inline constexpr const char* kScanFormat = "quillon-rs485-scan";
inline constexpr int kScanVersion = 2;
inline constexpr const char* kPortsFormat = "quillon-rs485-ports";
inline constexpr const char* kPlanFormat = "quillon-rs485-plan";
inline constexpr const char* kCheckFormat = "quillon-rs485-check";
inline constexpr const char* kHistoryFormat = "quillon-rs485-history";
inline constexpr int kHistoryVersion = 2;
// `history --all --json`: one entry a line, and with --verify each bridge's chain.
inline constexpr const char* kAuditFormat = "quillon-rs485-audit";
inline constexpr const char* kAuditChainFormat = "quillon-rs485-audit-chain";
inline constexpr int kAuditVersion = 1;
inline constexpr const char* kReportFormat = "quillon-rs485-report";
inline constexpr int kReportVersion = 2;
inline constexpr int kFirstVersion = 1;

// A device's text as UTF-8 for a JSON document or a terminal; anything that is not well-formed
// is carried escaped.
std::string JsonText(const XCStringW& text);

// Why a profile cannot be read, written or used, as a value: what kind of problem, the device value
// it concerns, and the document's own words for it (its field names), which the command line
// prints; the window words the kind and names the value as it labels it.
struct ProfileProblem {
    enum class Kind {
        None,
        FileNotRead,     // the file is missing, not a file, too large or unreadable (fileRead)
        NotAProfile,     // not JSON, nested too deep, or another format
        UnknownVersion,  // a profile of a version this tool does not read
        BadField,        // a field missing, unknown, or not of its shape
        OutOfRange,      // a value outside what a device may hold (value)
    };
    Kind kind = Kind::None;
    std::optional<DeviceValue> value;
    FileReadResult fileRead = FileReadResult::Read;
    std::string text;
};

// The profile of a device read as `snapshot`, each code with its English text beside it, and the
// device's identity as information; `origin` says where it was read. False, with a problem naming
// the field, when the device holds a value that a profile cannot give a device (a profile that
// `ParseProfile` would refuse is never written).
bool ExportProfile(const DeviceSnapshot& snapshot, const std::string& origin,
                   nlohmann::json& document, ProfileProblem& problem);
bool ExportProfile(const DeviceSnapshot& snapshot, const std::string& origin,
                   nlohmann::json& document, std::string& problem);

// Checks and reads a profile document; false with a problem that names the field and the values
// it allows. Codes are accepted as far as a read-out accepts them.
bool ParseProfile(const std::string& text, DeviceProfile& profile, ProfileProblem& problem);
bool ParseProfile(const std::string& text, DeviceProfile& profile, std::string& problem);

// Reads a profile file of at most 1 MiB (a regular file only) and parses it; false with the
// problem (why the file could not be read, or what is wrong in it).
bool ReadProfileFile(const std::string& path, DeviceProfile& profile, ProfileProblem& problem);
bool ReadProfileFile(const std::string& path, DeviceProfile& profile, std::string& problem);

// One value in every JSON document: a code as {"code": n, "text": "..."} (the text empty for a
// code no list names), a station, gateway id or synchronisation id as a number; the answer in
// silent time of firmware without the setting as null.
nlohmann::json ValueJson(const DeviceSnapshot& texts, DeviceValue value, double code);

// The values of `changes` that change, as a list of {"name", "before", "after"}: the changes of a
// plan and of a backup.
nlohmann::json ChangesJson(const DeviceSnapshot& texts, const std::vector<ValueChange>& changes);

// Every setting a device holds, under the names of ValueName, the power and the synchronisation
// id included: the settings of a read-out and the before and after of a provisioning record.
nlohmann::json SettingsJson(const DeviceSnapshot& snapshot);

// Reads `settings` as SettingsJson writes them into the plan of a write that would give a device
// every one of them; false, with the value that is missing or out of its range.
bool ParseSettings(const nlohmann::json& settings, WritePlan& held, std::string& problem);

// The device's identity: serial number, hardware and software version, version id, chassis
// number and encryption.
nlohmann::json IdentityJson(const DeviceSnapshot& snapshot);
