#pragma once
// Internal to the strategy workflow (tests reach it here): the local structure checks of a
// stage reply and of the integrated strategy packet. They look at keys, types, closed
// vocabularies, uniqueness and source markings, never at whether a statement is true.
//
// The checks collect: each returns every error text it finds ("path: text" or "path text"),
// and an empty list means pass. Only object() throws. Pure; safe from any thread.

#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeLeanIRMCIIChecks {

// The nine Lean Canvas blocks.
inline constexpr std::array<std::string_view, 9> blocks{
    "problem",        "customer_segments", "unique_value_proposition", "solution", "channels", "revenue_streams",
    "cost_structure", "key_metrics",       "unfair_advantage"};
// The four MCII stages.
inline constexpr std::array<std::string_view, 4> stages{"wish", "outcome", "obstacle", "plan"};

// A strict JSON text whose top level is an object or a list; a bare scalar, like any syntax
// error or a key repeated within one object, throws Error<StrictJSONReaderError>.
[[nodiscard]] nlohmann::json document(std::string_view text);

// A reply text's JSON object: document(), and a list throws
// Error<NativeLeanIRMCIIError>{invalidCandidate, "JSON object required"}.
[[nodiscard]] nlohmann::json object(std::string_view text);

// True when `value` is a string with something left after trimming white space and line breaks.
[[nodiscard]] bool nonempty(const nlohmann::json* value);

// Judges one sourced statement at `path`; appends at most two errors.
void statement(const nlohmann::json* value, const std::string& path, std::vector<std::string>& errors);

// The errors of one stage reply: role "canvas", "ir", or anything else for the MCII stage.
[[nodiscard]] std::vector<std::string> validateRole(std::string_view role, const nlohmann::json& reply,
                                                    std::string_view mode);

// The errors of an integrated strategy packet.
[[nodiscard]] std::vector<std::string> validatePacket(const nlohmann::json& packet);

} // namespace tavrix::NativeLeanIRMCIIChecks
