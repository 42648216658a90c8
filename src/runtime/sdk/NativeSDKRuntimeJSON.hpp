#pragma once
// The field writer and readers shared by the SDK runtime's record codecs: objects are written
// compact with keys in the order given, strings through the platform writer's escaping; reading
// wants required members of the right JSON type and takes a missing or null optional as absent.

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeSDKRuntimeJSON {

using nlohmann::json;

// Fields written in a fixed order: `"key":value` pairs joined by commas inside braces.
class ObjectWriter {
  public:
    ObjectWriter() { out_.push_back('{'); }
    void text(std::string_view key, std::string_view value) {
        keyed(key);
        PlatformJSON::appendQuoted(out_, value);
    }
    void optionalText(std::string_view key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }
    void flag(std::string_view key, bool value) {
        keyed(key);
        out_ += value ? "true" : "false";
    }
    void optionalFlag(std::string_view key, const std::optional<bool>& value) {
        if (value) flag(key, *value);
    }
    void raw(std::string_view key, std::string_view encoded) {
        keyed(key);
        out_ += encoded;
    }
    std::string finish() {
        out_.push_back('}');
        return std::move(out_);
    }

  private:
    void keyed(std::string_view key) {
        if (out_.size() > 1) out_.push_back(',');
        PlatformJSON::appendQuoted(out_, key);
        out_.push_back(':');
    }
    std::string out_;
};

inline std::optional<json> parseObject(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A required text member; false when missing or not a string.
inline bool readText(const json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

inline bool readFlag(const json& object, const char* key, bool& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return false;
    out = found->get<bool>();
    return true;
}

// An optional member: missing or null is absent; another type fails.
template <class T, class Read>
inline bool readOptional(const json& object, const char* key, std::optional<T>& out, Read read) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!read(*found, value)) return false;
    out = std::move(value);
    return true;
}

inline bool readDescriptor(const json& value, NativeSDKRuntimeDescriptor& out) {
    return value.is_object() && readText(value, "collection_sha256", out.collectionSHA256) &&
           readText(value, "manifest_sha256", out.manifestSHA256) &&
           readText(value, "version_relpath", out.versionRelpath);
}

inline bool readDescriptorMember(const json& object, const char* key, NativeSDKRuntimeDescriptor& out) {
    const auto found = object.find(key);
    return found != object.end() && readDescriptor(*found, out);
}

inline bool readOptionalDescriptor(const json& object, const char* key,
                                   std::optional<NativeSDKRuntimeDescriptor>& out) {
    return readOptional(object, key, out, readDescriptor);
}

inline bool readOptionalText(const json& object, const char* key, std::optional<std::string>& out) {
    return readOptional(object, key, out, [](const json& value, std::string& text) {
        if (!value.is_string()) return false;
        text = value.get<std::string>();
        return true;
    });
}

inline bool readOptionalFlag(const json& object, const char* key, std::optional<bool>& out) {
    return readOptional(object, key, out, [](const json& value, bool& flag) {
        if (!value.is_boolean()) return false;
        flag = value.get<bool>();
        return true;
    });
}

} // namespace tavrix::NativeSDKRuntimeJSON
