/*
 * Defines the special members of a JSON holder outside its class, because the unique_ptr can
 * create, copy or destroy the value only where its type is complete.
 */
#include "fleet/json_document.h"

#include <nlohmann/json.hpp>
#include <utility>

JsonDocument::JsonDocument() : value(std::make_unique<nlohmann::json>()) {}

JsonDocument::JsonDocument(nlohmann::json value)
    : value(std::make_unique<nlohmann::json>(std::move(value))) {}

JsonDocument::JsonDocument(const JsonDocument& other)
    : value(std::make_unique<nlohmann::json>(*other.value)) {}

// A moved-from document is an empty one, never a null pointer.
JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : value(std::exchange(other.value, std::make_unique<nlohmann::json>())) {}

JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
    *value = *other.value;
    return *this;
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    // The swap allocates nothing and leaves the source holding this document's former value.
    value.swap(other.value);
    return *this;
}

JsonDocument::~JsonDocument() = default;
