#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// JSON read from files the programs do not control (profiles, report lines, history entries):
// parsed within bounds and read through accessors that never throw.

// Deeper nesting than any of the documents has, and far from what recursion can stand.
inline constexpr int kMaxJsonDepth = 32;

// The document, or none for text that is not JSON or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> ParseBoundedJson(std::string_view text);

// Whether no array or object in the text lies deeper than `depth`, strings skipped.
bool NestsWithin(std::string_view text, int depth);

// The member `name` of `object` when `object` is an object and the member has that type.
std::optional<std::string> StringMember(const nlohmann::json& object, const char* name);
std::optional<long long> IntegerMember(const nlohmann::json& object, const char* name);
// The member, or an empty object when there is no such object member.
const nlohmann::json& ObjectMember(const nlohmann::json& object, const char* name);
