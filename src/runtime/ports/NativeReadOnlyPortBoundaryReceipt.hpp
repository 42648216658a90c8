#pragma once
// A self-check of the read-only product ports: the route, connection state, health, session
// observation and archive transfer ports each run once on a fixed request that holds nothing
// sensitive, and every receipt must keep its no-effect boundary (its schema, "authority"
// "none" and each effect flag at its fixed value). The result bundles the five receipts:
// "schema" "tavrix.read_only_port_boundary_receipt.v1", "status"
// "read_only_port_boundary_checked", "receipt_scope" "fixed_non_sensitive_samples_only",
// "authority" "none", "execution_started", "network_called", "credential_accessed" (false) and
// "receipts" (keys "route", "connection", "health", "session", "archive").
// Reads and writes nothing; the samples are built once. Safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeReadOnlyPortBoundaryReceiptError, boundaryViolation)

namespace NativeReadOnlyPortBoundaryReceipt {
using Error = NativeReadOnlyPortBoundaryReceiptError;
// Throws Error<NativeReadOnlyPortBoundaryReceiptError>::boundaryViolation when a receipt breaks
// its boundary; a port that refuses its sample throws its own error, and the later ports do not run.
[[nodiscard]] nlohmann::json inspect();
// True when `receipts` holds the five receipts as objects, each listed key with exactly its
// fixed value (same type, same value).
[[nodiscard]] bool preservesNoEffectBoundary(const nlohmann::json& receipts);
} // namespace NativeReadOnlyPortBoundaryReceipt

} // namespace tavrix
