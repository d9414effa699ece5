/*
 * Loads and saves a register block as a JSON file. Loading checks size, structure and each number
 * before it touches the caller's registers, so a failed load leaves them unchanged. Saving writes
 * the same structure that loading expects. Both return false and fill `error` when they fail.
 */
#include "tools/sim/state_file.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/read_file.h"
#include "base/replace_file.h"

namespace {

// A state file holds 108 numbers; anything far larger is not one.
constexpr std::size_t kMaxStateBytes = 1024 * 1024;

}  // namespace

bool LoadState(const std::filesystem::path& path, RegisterBlock& registers, std::string& error) {
    std::string content;
    int failure = 0;
    if (const FileReadResult read =
            ReadRegularFile(path.string(), kMaxStateBytes, content, &failure);
        read != FileReadResult::Read) {
        error = DescribeReadFailure(path.string(), read, failure, kMaxStateBytes);
        return false;
    }
    const nlohmann::json state = nlohmann::json::parse(content, nullptr, false);
    // The order matters: the key is looked up after the value is known to be an object that
    // contains it. The size test makes the index in the loop below valid.
    if (state.is_discarded() || !state.is_object() || !state.contains("registers") ||
        !state["registers"].is_array() || state["registers"].size() != registers.size()) {
        error = path.string() + " is not a state file: expected {\"registers\": [108 numbers]}";
        return false;
    }
    RegisterBlock loaded{};
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const nlohmann::json& value = state["registers"][i];
        // Negative numbers and fractions are not unsigned and fail here. The range is tested
        // before narrowing, since 65536 would otherwise become 0.
        if (!value.is_number_unsigned() || value.get<unsigned long>() > 0xFFFF) {
            error = path.string() + ": register " + std::to_string(i) + " is not 0 to 65535";
            return false;
        }
        loaded[i] = value.get<std::uint16_t>();
    }
    registers = loaded;
    return true;
}

bool SaveState(const std::filesystem::path& path, const RegisterBlock& registers,
               std::string& error) {
    const std::string state = nlohmann::json{{"registers", registers}}.dump() + "\n";
    int failure = 0;
    if (const ReplaceResult result = ReplaceFile(path.string(), state, &failure);
        result != ReplaceResult::Replaced) {
        error = DescribeReplaceFailure(path.string(), result, failure);
        return false;
    }
    return true;
}
