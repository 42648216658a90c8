/*
 * Writes the inspection record as JSON in two forms: `encode` builds a document object, while
 * `encodedText` appends the text directly. The second exists beside the first because nlohmann's
 * default object sorts its keys and so cannot keep field order. Each lists the fields by hand, so
 * a new field has to be added to both.
 */
#include "runtime/visualization/NativeVisualAuthoringPluginBinding.hpp"

#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <string_view>

namespace tavrix {

nlohmann::json NativeVisualAuthoringPluginBinding::encode() const {
    nlohmann::json out = {{"status", status}, {"entrypoint_path", entrypoint_path}};
    ::tavrix::json::putOptional(out, "physical_source_path", physical_source_path);
    ::tavrix::json::putOptional(out, "version", version);
    ::tavrix::json::putOptional(out, "description", description);
    ::tavrix::json::putOptional(out, "skill_sha256", skill_sha256);
    ::tavrix::json::putOptional(out, "manifest_sha256", manifest_sha256);
    ::tavrix::json::putOptional(out, "linter_sha256", linter_sha256);
    out["source_verified"] = source_verified;
    out["linter_executed"] = linter_executed;
    out["host_invocation_proven"] = host_invocation_proven;
    return out;
}

std::string NativeVisualAuthoringPluginBinding::encodedText() const {
    std::string out = "{";
    const auto key = [&](std::string_view name) {
        // The text starts as "{", so a size of 1 means no key has been written yet and no comma is
        // due.
        if (out.size() > 1) out += ',';
        PlatformJSON::appendQuoted(out, name);
        out += ':';
    };
    const auto text = [&](std::string_view name, const std::string& value) {
        key(name);
        PlatformJSON::appendQuoted(out, value);
    };
    const auto optionalText = [&](std::string_view name, const std::optional<std::string>& value) {
        // An absent value writes neither key nor comma, so the separators stay right.
        if (value) text(name, *value);
    };
    const auto flag = [&](std::string_view name, bool value) {
        key(name);
        out += value ? "true" : "false";
    };
    // The order of these calls is the key order of the output.
    text("status", status);
    text("entrypoint_path", entrypoint_path);
    optionalText("physical_source_path", physical_source_path);
    optionalText("version", version);
    optionalText("description", description);
    optionalText("skill_sha256", skill_sha256);
    optionalText("manifest_sha256", manifest_sha256);
    optionalText("linter_sha256", linter_sha256);
    flag("source_verified", source_verified);
    flag("linter_executed", linter_executed);
    flag("host_invocation_proven", host_invocation_proven);
    out += '}';
    return out;
}

} // namespace tavrix
