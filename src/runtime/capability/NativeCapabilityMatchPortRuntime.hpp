#pragma once
// The capability match port: a catalog of registered candidates is compared with the
// capabilities a task requires, one row per candidate with what it has and lacks, and the
// ids of the candidates that cover all of them. One flat, digest-bound document
// ("tavrix.capability_match_port.v1") with "selection" null, "authority" "none" and false
// effect flags: it selects nothing, runs nothing and writes nothing. The same inputs in any
// order give byte-identical JSON. Stateless; safe on any thread.
//
// Identifiers match "^[a-z][a-z0-9_-]{0,63}$", where "$" is the very end of the text: a
// trailing line feed is refused.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

// The one refusal; the error's message is the snake-case code ("invalid_catalog", ...).
TAVRIX_ERROR_CASES(NativeCapabilityMatchPortError, invalid)

namespace NativeCapabilityMatchPortRuntime {

inline constexpr const char* schema = "tavrix.capability_match_port.v1";
inline constexpr std::size_t maximumCatalog = 128;
inline constexpr std::size_t maximumTags = 64;

// Catalog entries: objects with exactly "candidate_id", "status" ("registered") and
// "capabilities" (1 to 64 distinct identifiers). Codes, the first failure deciding:
// "invalid_required_capabilities", "invalid_catalog" (more than 128 entries),
// "invalid_candidate", "invalid_capabilities". Throws Error<NativeCapabilityMatchPortError>
// or the JSON writer's error.
[[nodiscard]] nlohmann::json compare(const std::vector<nlohmann::json>& catalog,
                                     const std::vector<std::string>& requiredCapabilities);

// The code carried by a refusal.
[[nodiscard]] inline const std::string& code(const Error<NativeCapabilityMatchPortError>& error) {
    return error.message();
}

} // namespace NativeCapabilityMatchPortRuntime
} // namespace tavrix
