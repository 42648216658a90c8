/*
 * Looks up members of one JSON object by key and turns them into C++ values, carrying the path
 * along so that a failure can say where it happened. The accessors go through required() or
 * optional(), which settle missing and null members first, and JSONDecoding or MonitorJSONValue
 * then does the typed conversion. The writing helpers put optional values into an object, leaving
 * absent ones out, and DocumentText::parse turns text into the document that reading starts from.
 */
#include "app/monitor/DocumentReader.hpp"

#include "runtime/json/StrictJSONReader.hpp"

namespace tavrix {

// The reader keeps a reference to `value`, not a copy, so the document must outlive the reader.
DocumentReader::DocumentReader(const nlohmann::json& value, std::string path) : object_(value), path_(std::move(path)) {
    if (!value.is_object()) fail(JSONDecodingError::typeMismatch, path_ + ": Expected an object");
}

std::string DocumentReader::pathOf(std::string_view key) const {
    // At the top the path is empty and the key stands alone: "" with "models" gives "models", not
    // ".models", while "models[1]" with "id" gives "models[1].id".
    if (path_.empty()) return std::string(key);
    std::string out = path_;
    out += '.';
    out += key;
    return out;
}

std::string DocumentReader::elementPath(std::string_view key, std::size_t index) const {
    return pathOf(key) + "[" + std::to_string(index) + "]";
}

const nlohmann::json& DocumentReader::required(std::string_view key) const {
    const auto it = object_.find(key);
    // This check has to come before is_null(), because the end iterator must not be dereferenced.
    if (it == object_.end()) fail(JSONDecodingError::keyNotFound, pathOf(key) + ": No value associated with key");
    if (it->is_null()) fail(JSONDecodingError::valueNotFound, pathOf(key) + ": Expected a value but found null");
    return *it;
}

const nlohmann::json* DocumentReader::optional(std::string_view key) const {
    const auto it = object_.find(key);
    // Only absence is forgiven here. A member of the wrong kind is still returned, and the
    // caller's conversion decides on it. The pointer leads into the document itself.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json& DocumentReader::arrayAt(std::string_view key) const {
    const auto& value = required(key);
    if (!value.is_array()) fail(JSONDecodingError::typeMismatch, pathOf(key) + ": Expected an array");
    return value;
}

const nlohmann::json& DocumentReader::objectAt(std::string_view key) const {
    const auto& value = required(key);
    if (!value.is_object()) fail(JSONDecodingError::typeMismatch, pathOf(key) + ": Expected an object");
    return value;
}

std::string DocumentReader::string(std::string_view key) const {
    return JSONDecoding::string(required(key), pathOf(key));
}

std::optional<std::string> DocumentReader::optionalString(std::string_view key) const {
    if (const auto* member = optional(key)) return JSONDecoding::string(*member, pathOf(key));
    return std::nullopt;
}

bool DocumentReader::boolean(std::string_view key) const { return JSONDecoding::boolean(required(key), pathOf(key)); }

std::optional<bool> DocumentReader::optionalBoolean(std::string_view key) const {
    if (const auto* member = optional(key)) return JSONDecoding::boolean(*member, pathOf(key));
    return std::nullopt;
}

std::int64_t DocumentReader::integer(std::string_view key) const {
    return JSONDecoding::int64(required(key), pathOf(key));
}

double DocumentReader::number(std::string_view key) const { return JSONDecoding::number(required(key), pathOf(key)); }

std::vector<std::string> DocumentReader::strings(std::string_view key) const {
    const auto& elements = arrayAt(key);
    std::vector<std::string> out;
    out.reserve(elements.size());
    // Counted by index because the path needs it: a failure in the third element of "tags" is
    // reported at "tags[2]". An empty array gives an empty vector.
    for (std::size_t index = 0; index < elements.size(); ++index) {
        out.push_back(JSONDecoding::string(elements[index], elementPath(key, index)));
    }
    return out;
}

std::optional<MonitorJSONValue> DocumentReader::optionalValue(std::string_view key) const {
    if (const auto* member = optional(key)) return MonitorJSONValue::fromJSON(*member);
    return std::nullopt;
}

std::optional<std::map<std::string, MonitorJSONValue>> DocumentReader::optionalValueMap(std::string_view key) const {
    const auto* member = optional(key);
    if (!member) return std::nullopt;
    if (!member->is_object()) fail(JSONDecodingError::typeMismatch, pathOf(key) + ": Expected an object");
    std::map<std::string, MonitorJSONValue> out;
    for (const auto& [name, value] : member->items())
        out.emplace(name, MonitorJSONValue::fromJSON(value));
    return out;
}

namespace DocumentWriting {

void putOptional(nlohmann::json& object, std::string_view key, const std::optional<MonitorJSONValue>& value) {
    // A top-level null is dropped because optionalValue() reads null and missing alike; nulls
    // nested deeper in the value are kept.
    if (value && !value->isNull()) object[std::string(key)] = value->toJSON();
}

void putOptional(nlohmann::json& object, std::string_view key,
                 const std::optional<std::map<std::string, MonitorJSONValue>>& members) {
    // An absent map writes no key but an empty one writes {}, so optionalValueMap() can tell them
    // apart. Null entries inside the map are written as null.
    if (!members) return;
    auto out = nlohmann::json::object();
    for (const auto& [name, member] : *members)
        out[name] = member.toJSON();
    object[std::string(key)] = std::move(out);
}

} // namespace DocumentWriting

namespace DocumentText {

nlohmann::json parse(std::string_view text) {
    try {
        StrictJSONReader reader(text, MonitorJSONValue::maximumDepth);
        auto document = reader.value();
        reader.finish();
        return document;
    } catch (const Error<StrictJSONReaderError>&) {
        // The message starts with the colon because the path of the whole document is empty, the
        // form the constructor also gives for path "".
        fail(JSONDecodingError::dataCorrupted, ": The given data was not valid JSON.");
    }
}

} // namespace DocumentText
} // namespace tavrix
