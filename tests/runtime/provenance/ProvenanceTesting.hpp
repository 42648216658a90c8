#pragma once
// Provenance values the ledger tests share: a registered summary, a chain of signed records and
// the expected bytes of a fresh bundle.

#include "runtime/provenance/NativeUOPBundle.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"
#include "runtime/provenance/NativeUOPRecord.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::test {

// claim.bootstrap_started, no uncertainty, no alternatives, action.open_safe_default,
// [constraint.no_raw_content], outcome.shell_usable.
inline NativeUOPSafeSummary provenanceSampleSummary() {
    return NativeUOPSafeSummary("claim.bootstrap_started", std::nullopt, {}, "action.open_safe_default",
                                {"constraint.no_raw_content"}, "outcome.shell_usable");
}

// The digest of the first record the runtime appends for root-1 with the sample summary at
// 2025-01-02T03:04:05Z as a "session.opened" event without evidence.
inline constexpr const char* provenanceFirstRecordDigest =
    "c1cee631285fcdf84a975ba38f9ddae67bae17fc25c035832ca8ace501504dd9";

// `count` records of `root`, chained and signed as append makes them.
inline std::vector<NativeUOPRecord> provenanceSignedChain(int count, const std::string& root = "root-1") {
    std::vector<NativeUOPRecord> records;
    for (int index = 1; index <= count; ++index) {
        NativeUOPRecord record;
        record.record_id = "record-" + std::to_string(index);
        record.root_correlation_id = root;
        record.sequence = index;
        if (!records.empty()) record.previous_record_digest = records.back().record_digest;
        record.event_type = "session.opened";
        record.occurred_at = "2025-01-02T03:04:05Z";
        record.safe_summary = provenanceSampleSummary();
        record.record_digest = NativeUOPCanonical::recordDigest(record);
        records.push_back(record);
    }
    return records;
}

// Signs `records` again from the first one on, each after the one before it.
inline void provenanceResign(std::vector<NativeUOPRecord>& records, std::size_t from = 0) {
    for (std::size_t index = from; index < records.size(); ++index) {
        records[index].record_digest = NativeUOPCanonical::recordDigest(records[index]);
    }
}

inline constexpr const char* provenanceFreshBundleBytes =
    R"({"lifecycle":{"delete_request":null,"export_authorization":null,"retention_policy_handle":"retention.local_30d",)"
    R"("state":"active","tombstone":null},"records":[],"root_correlation_id":"root-1",)"
    R"("schema":"tavrix.unified_observable_provenance.v1","schema_version":1})";

} // namespace tavrix::test
