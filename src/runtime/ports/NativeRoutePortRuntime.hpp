#pragma once
// The route port: one intent intake request is reduced to what its text supports and, when no
// question is left open, its file scope is normalised into a sealed scope draft. Nothing is
// planned, run or stored; the raw request text leaves only its digest.
//
// Request: "request_id", "project_id" (identifiers), "request_text" (not blank, at most 32768
// UTF-8 bytes), "candidate" and "provenance" (exactly the five fields "goal", "deliverables",
// "target", "prohibited_actions", "success_signal"), "ambiguities" (at most 16 objects),
// "project_root", "owner", "host" (identifiers, read only for the scope draft), "created_at"
// (an RFC 3339 time without a fraction); optional "allow", "deny", "read_set", "write_set"
// path lists. Other keys are ignored. Candidate strings count at most 4000 grapheme clusters,
// lists hold at most 32 distinct strings; spans [start, end] count grapheme clusters of the
// untrimmed request text. Identifiers match "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$" and are not
// "unknown", "unassigned" or "none" in any case.
//
// Receipt ("tavrix.route_port.v1"): status "route_candidate" with the scope draft
// ("tavrix.scope_draft.v1", sealed by "scope_digest"), or "held_for_clarification" with
// "scope" null when the intake draft ("tavrix.intent_intake.v1") holds questions.
// Digests: lower-case hex SHA-256 of PlatformJSON::compactSorted.
//
// A refusal is failure with its reason code as the message: "invalid_route_request",
// "invalid_candidate_value", "invalid_source_spans", "source_span_out_of_range",
// "invalid_ambiguity_entry", "invalid_scope_identity", "invalid_paths", "invalid_scope_path".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeRoutePortError, failure)

namespace NativeRoutePortRuntime {
using Error = NativeRoutePortError;
// Throws Error<NativeRoutePortError>::failure with the code, or the JSON writer's error.
[[nodiscard]] nlohmann::json route(const nlohmann::json& request);
} // namespace NativeRoutePortRuntime

} // namespace tavrix
