#pragma once
// The record kinds of a project's session-bridge folder ("runs/host-receipts/session-bridge")
// and the checks every reader and writer of that folder applies to them. Hook scripts of the
// host tools write observations; this program writes offers, render claims and replacements.
//
//   kind          "schema"                          file name
//   observation   "tavrix.bridge_observation.v1"    "event-" + 24 hex + ".json"          8 keys
//   offer         "tavrix.bridge_offer.v1"          "offer-" + 24 hex + ".json"         15 keys
//   render claim  "tavrix.bridge_render_claim.v1"   "claim-" + idempotency key + ".json" 11 keys
//   replacement   "tavrix.bridge_replacement.v1"    "replacement-" + original claim's key + ".json"
//                                                    9 keys, a 15-key plan inside (<= 12 KiB)
//
// Every record denies what it cannot prove ("auth_status" "unverified", receipt and effect flags
// false); a record that claims more is refused. Key sets are exact; values are never converted
// (a number is no string, 1 is no boolean). Digests are 64 lower-case hex digits; times are
// finite seconds >= 0 on the caller's `now` scale. An offer is named by its offer digest, the
// SHA-256 of its canonical bytes (NativeBrokerJSON::canonical).
//
// Stateless, touches no file, any thread. Failures: Invalid (record, fileName, index, time,
// conflict) without payload; errors of the canonical writer pass through unchanged.

#include "runtime/foundation/Error.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeBrokerRecordIndexInvalid, record, fileName, index, time, conflict)

namespace NativeBrokerRecordIndex {

using Invalid = NativeBrokerRecordIndexInvalid;
using Value = NativeBrokerJSON::Value;

inline constexpr std::string_view observationSchema = "tavrix.bridge_observation.v1";
inline constexpr std::string_view offerSchema = "tavrix.bridge_offer.v1";
inline constexpr std::string_view claimSchema = "tavrix.bridge_render_claim.v1";
inline constexpr std::string_view replacementSchema = "tavrix.bridge_replacement.v1";
inline constexpr std::string_view planSchema = "tavrix.delivery_replacement_plan.v1";

// The canonical bytes of a replacement's plan are at most this long.
inline constexpr std::size_t maximumPlanBytes = 12288;
// An observation is fresh while `now` - "observed_at" lies in [0, 900].
inline constexpr double freshSeconds = 900;

// Every record of one folder, checked together.
struct Index {
    // Observations in input order.
    std::vector<Value> observations;
    // Offer digest -> offer; also every replacement's "replacement_offer" under its own digest.
    std::map<std::string, Value> offers;
    // The claimed offer's digest -> render claim.
    std::map<std::string, Value> claims;
    // The replaced offer's digest -> replacement.
    std::map<std::string, Value> replacements;
    // Offer digest -> number of offer records with it (a replacement offer counts 1).
    std::map<std::string, std::int64_t> counts;

    friend bool operator==(const Index&, const Index&) = default;
};

// The offer digest: SHA-256 hex of the value's canonical bytes.
[[nodiscard]] std::string offerDigest(const Value& offer);
// The claim key: SHA-256 hex of host, NUL, session digest, NUL, offer digest.
[[nodiscard]] std::string claimKey(std::string_view targetHost, std::string_view targetSessionSHA256,
                                   std::string_view offerSHA256);

// Checks one record by the rules of its kind (record), then its file name (fileName).
void validateRecord(const Value& record, std::string_view fileName);
// Checks every record and their mutual consistency (record, index) and files them.
[[nodiscard]] Index validate(const std::vector<Value>& records);
// The newest fresh observation of each host session, ordered by host, then session digest.
// time for a `now` below zero, infinite or NaN; conflict for two fresh observations of one
// session with equal times and different working folders.
[[nodiscard]] std::vector<Value> latestObservations(const Index& index, double now);

} // namespace NativeBrokerRecordIndex
} // namespace tavrix
