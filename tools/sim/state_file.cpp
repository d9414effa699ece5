#include "tools/sim/state_file.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

bool LoadState(const std::filesystem::path& path, RegisterBlock& registers, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    if (state.is_discarded() || !state.is_object() || !state.contains("registers") ||
        !state["registers"].is_array() || state["registers"].size() != registers.size()) {
        error = path.string() + " is not a state file: expected {\"registers\": [108 numbers]}";
        return false;
    }
    RegisterBlock loaded{};
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const nlohmann::json& value = state["registers"][i];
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
    const nlohmann::json state = {{"registers", registers}};
    const std::filesystem::path temporary = path.string() + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.dump() << '\n';
        out.flush();
        if (!out) {
            error = "cannot write " + temporary.string();
            std::filesystem::remove(temporary);
            return false;
        }
    }
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = "cannot replace " + path.string() + ": " + code.message();
        return false;
    }
    return true;
}
