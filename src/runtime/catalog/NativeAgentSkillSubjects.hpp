#pragma once
// The records of the overlay catalog of agents and skills: the agent and skill subjects, the
// skill source, the overlay target a change points at, the wrapper that holds either subject,
// and the catalog's error cases.
//
// JSON: one object per record, the field names as keys, optional members left out when absent
// (never null). Decoding wants every required key with a value of the right type (a missing key,
// a null or a mistyped value throws Error<JSONDecodingError>), reads a missing or null optional
// member as absent and ignores unknown keys.
// Fixed members are written always with their one value and never read: whatever a document
// holds for "overlay_scope", "provider_adapter_created", "process_started",
// "native_host_skill_slot_written" or a target's "scope", the decoded record carries
// "tavrix_local_overlay" and false. They are therefore not fields of the records.
// The wrapper has no tag: it is written as the wrapped record alone and read as a skill first,
// then as an agent (a skill document also holds every member an agent requires, so the order
// matters); a document that is neither throws Error<NativeAgentSkillError>{invalidRequest}.

#include "runtime/foundation/Error.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentSkillError, invalidRequest, previewMismatch, expectedDigestMismatch, idempotencyConflict,
                   unsafeFilesystem, durabilityFailure, lockFailure, unknownSubject, busy)

namespace NativeAgentSkillCatalog {
// The scope of every record of the overlay.
inline constexpr std::string_view overlayScope = "tavrix_local_overlay";
} // namespace NativeAgentSkillCatalog

struct NativeSkillSource {
    std::string
        kind; // "product_bundle", "canonical_skill_store", "user_selected_local_package", "current_local_overlay"
    std::string provenance_handle;
    std::string source_digest;
    std::string trust_domain;

    friend bool operator==(const NativeSkillSource&, const NativeSkillSource&) = default;
};

struct NativeAgentSubject {
    std::string id;
    std::string lifecycle_state; // "draft", "active", "paused", "retired"
    std::optional<std::string> model_preference;
    std::optional<std::int64_t> timeout_seconds;
    std::optional<std::int64_t> max_parallel_tasks;
    std::optional<std::string> notes;
    std::string last_action;
    std::int64_t revision = 0;
    std::string subject_digest;

    friend bool operator==(const NativeAgentSubject&, const NativeAgentSubject&) = default;
};

struct NativeSkillSubject {
    std::string id;
    std::string lifecycle_state; // "installed_enabled", "installed_disabled", "uninstalled"
    bool installed = false;
    bool enabled = false;
    NativeSkillSource source;
    std::string last_action;
    std::int64_t revision = 0;
    std::string subject_digest;

    friend bool operator==(const NativeSkillSubject&, const NativeSkillSubject&) = default;
};

struct NativeOverlayTarget {
    std::string family; // "agent" or "skill"
    std::string id;

    friend bool operator==(const NativeOverlayTarget&, const NativeOverlayTarget&) = default;
};

// Either an agent or a skill; equal when the same case holds equal records.
using NativeAgentSkillSubject = std::variant<NativeAgentSubject, NativeSkillSubject>;

void to_json(nlohmann::json& json, const NativeSkillSource& source);
void from_json(const nlohmann::json& json, NativeSkillSource& source);
void to_json(nlohmann::json& json, const NativeAgentSubject& agent);
void from_json(const nlohmann::json& json, NativeAgentSubject& agent);
void to_json(nlohmann::json& json, const NativeSkillSubject& skill);
void from_json(const nlohmann::json& json, NativeSkillSubject& skill);
void to_json(nlohmann::json& json, const NativeOverlayTarget& target);
void from_json(const nlohmann::json& json, NativeOverlayTarget& target);

namespace NativeAgentSkillCatalog {
// The elements of the JSON array `value` (the member `key`), each read as a T; typeMismatch when
// `value` is not an array.
template <class T>
[[nodiscard]] std::vector<T> decodeList(const nlohmann::json& value, std::string_view key) {
    if (!value.is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& element : value)
        list.push_back(element.get<T>());
    return list;
}
} // namespace NativeAgentSkillCatalog

namespace NativeAgentSkillSubjectJSON {
// The wrapped record's own object.
[[nodiscard]] nlohmann::json encode(const NativeAgentSkillSubject& subject);
// A skill when the document reads as one, else an agent, else invalidRequest.
[[nodiscard]] NativeAgentSkillSubject decode(const nlohmann::json& json);
} // namespace NativeAgentSkillSubjectJSON

} // namespace tavrix
