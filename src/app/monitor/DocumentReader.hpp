#pragma once
// Reading the application-side documents: a record's decoder asks for its members by key, and
// every failure (a missing key, a null where a value is required, a value of another JSON kind,
// an element or nested record that fails) is one JSONDecodingError whose message names the
// whole key path from the document's top ("models[1].candidate_scope: No value associated
// with key"). Keys match by exact, case-sensitive text; keys no decoder asks for are ignored.
// An optional member that is missing or null reads as nothing, a JSON-value member included.
//
// Records offer `static T decode(const nlohmann::json&, const std::string& path)` and
// `nlohmann::json encode() const`; `decodeDocument` and `encodeDocument` take them to and from
// JSON text (strict, nesting bounded by MonitorJSONValue::maximumDepth; written by the platform writer).

#include "app/monitor/MonitorJSONValue.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class DocumentReader {
  public:
    // typeMismatch (naming `path`) when `value` is not an object.
    DocumentReader(const nlohmann::json& value, std::string path);

    [[nodiscard]] std::string string(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optionalString(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(std::string_view key) const;
    [[nodiscard]] std::int64_t integer(std::string_view key) const;
    [[nodiscard]] double number(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> strings(std::string_view key) const;
    [[nodiscard]] std::optional<MonitorJSONValue> optionalValue(std::string_view key) const;
    [[nodiscard]] std::optional<std::map<std::string, MonitorJSONValue>> optionalValueMap(std::string_view key) const;

    template <class T>
    [[nodiscard]] T record(std::string_view key) const {
        return T::decode(required(key), pathOf(key));
    }
    template <class T>
    [[nodiscard]] std::optional<T> optionalRecord(std::string_view key) const {
        if (const auto* member = optional(key)) return T::decode(*member, pathOf(key));
        return std::nullopt;
    }
    template <class T>
    [[nodiscard]] std::vector<T> records(std::string_view key) const {
        const auto& elements = arrayAt(key);
        std::vector<T> out;
        out.reserve(elements.size());
        for (std::size_t index = 0; index < elements.size(); ++index) {
            out.push_back(T::decode(elements[index], elementPath(key, index)));
        }
        return out;
    }
    template <class T>
    [[nodiscard]] std::map<std::string, T> recordMap(std::string_view key) const {
        const auto& members = objectAt(key);
        std::map<std::string, T> out;
        for (const auto& [name, member] : members.items())
            out.emplace(name, T::decode(member, pathOf(key) + "." + name));
        return out;
    }

  private:
    [[nodiscard]] std::string pathOf(std::string_view key) const;
    [[nodiscard]] std::string elementPath(std::string_view key, std::size_t index) const;
    [[nodiscard]] const nlohmann::json& required(std::string_view key) const;
    [[nodiscard]] const nlohmann::json* optional(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& arrayAt(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& objectAt(std::string_view key) const;

    const nlohmann::json& object_;
    std::string path_;
};

// Writing records: an absent optional member is left out, never written as null (a JSON-value
// member holding null included).
namespace DocumentWriting {

template <class T>
void putOptional(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
void putOptional(nlohmann::json& object, std::string_view key, const std::optional<MonitorJSONValue>& value);
void putOptional(nlohmann::json& object, std::string_view key,
                 const std::optional<std::map<std::string, MonitorJSONValue>>& members);

template <class T>
void putOptionalRecord(nlohmann::json& object, std::string_view key, const std::optional<T>& record) {
    if (record) object[std::string(key)] = record->encode();
}

template <class T>
[[nodiscard]] nlohmann::json records(const std::vector<T>& elements) {
    auto out = nlohmann::json::array();
    for (const auto& element : elements)
        out.push_back(element.encode());
    return out;
}

template <class T>
[[nodiscard]] nlohmann::json recordMap(const std::map<std::string, T>& members) {
    auto out = nlohmann::json::object();
    for (const auto& [name, member] : members)
        out[name] = member.encode();
    return out;
}

} // namespace DocumentWriting

namespace DocumentText {
// The document one JSON text holds; dataCorrupted for a text that is not JSON (or too deep).
[[nodiscard]] nlohmann::json parse(std::string_view text);
} // namespace DocumentText

template <class T>
[[nodiscard]] T decodeDocument(std::string_view text) {
    return T::decode(DocumentText::parse(text), "");
}

template <class T>
[[nodiscard]] std::string encodeDocument(const T& document) {
    return PlatformJSON::compactSorted(document.encode());
}

} // namespace tavrix
