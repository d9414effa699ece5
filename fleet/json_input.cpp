/*
 * Checks the nesting depth of a JSON text before it is parsed, and reads members so that a wrong
 * type gives none instead of an exception. ParseBoundedJson runs NestsWithin first, so no tree
 * deeper than the bound is built.
 */
#include "fleet/json_input.h"

#include <climits>
#include <nlohmann/json.hpp>

bool NestsWithin(std::string_view text, int depth) {
    int level = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is content whatever it is, so an escaped quote does
            // not end the string and a bracket after it is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a depth of 2, [[1]] passes at level 2, while [[[ fails at its third bracket.
            if (++level > depth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return true;
}

std::optional<nlohmann::json> ParseBoundedJson(std::string_view text) {
    if (!NestsWithin(text, kMaxJsonDepth)) {
        return std::nullopt;
    }
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    return document;
}

std::optional<std::string> StringMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<long long> IntegerMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // An unsigned number past the signed range is no integer any reader here wants.
    if (found->is_number_unsigned() &&
        found->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
        return std::nullopt;
    }
    return found->get<long long>();
}

const nlohmann::json& ObjectMember(const nlohmann::json& object, const char* name) {
    // The shared empty object is static, so a reference to it outlives the call; a found member's
    // reference lasts only as long as the object it came from.
    static const nlohmann::json none = nlohmann::json::object();
    if (!object.is_object()) {
        return none;
    }
    const auto found = object.find(name);
    return found != object.end() && found->is_object() ? *found : none;
}
