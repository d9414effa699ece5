#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

// A JSON document held by value in a type many files include (a history entry, a write's
// report), without making each of them compile the JSON library: only the files that read or
// build the document include it.
class JsonDocument {
  public:
    JsonDocument();
    explicit JsonDocument(nlohmann::json value);
    JsonDocument(const JsonDocument& other);
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(const JsonDocument& other);
    JsonDocument& operator=(JsonDocument&& other) noexcept;
    ~JsonDocument();

    nlohmann::json& operator*() { return *value; }
    const nlohmann::json& operator*() const { return *value; }
    nlohmann::json* operator->() { return value.get(); }
    const nlohmann::json* operator->() const { return value.get(); }

  private:
    std::unique_ptr<nlohmann::json> value;
};
