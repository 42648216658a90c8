#pragma once
// Assesses what an agent reports to have delivered against the plan it was given. The plan holds
// a contract (the identity of the requested artifact and its requirements, each naming the kind
// of evidence it needs), the planned identity and the contract's digest; the report holds the
// delivered identity, the same digest, the completion claims and one evidence receipt per
// requirement. Every failed check becomes an error code in one result document
// ("tavrix.behavior_report_port.v1"): its status, the receipts accepted, whether a completion
// claim is allowed, and a digest binding it to the exact plan and report it judged (SHA-256 of
// the compact sorted JSON of {"plan", "report"}, "/" unescaped).
//
// Reading is lenient: a value of another JSON type than expected counts as absent; texts compare
// by canonical equivalence. Nothing is executed or written: the result always says "authority"
// "none" with four false effect flags. Pure; never fails; callable from any thread.

#include "runtime/foundation/Regex.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrix::NativeBehaviorReportRuntime {

inline constexpr std::string_view schema = "tavrix.behavior_report_port.v1";

// The identity fields of the contract, the plan's "planned" and the report's "actual", in order.
inline constexpr std::array<std::string_view, 4> identity = {"task_id", "target", "artifact_kind", "direction"};

// "^[0-9a-f]{64}$", compiled once on first use.
[[nodiscard]] const Regex& sha256();

// The result document for `plan` and `report` (each an object; anything else counts as empty).
[[nodiscard]] nlohmann::json assess(const nlohmann::json& plan, const nlohmann::json& report);

} // namespace tavrix::NativeBehaviorReportRuntime
