#pragma once
// What the action agreement benchmarks build their records from: a clock that stands still and
// a record of the benchmarks' proposal as its create leaves it.

#include "runtime/agreement/AgreementStoreProbe.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/foundation/Clock.hpp"

#include <chrono>
#include <string>

namespace tavrix::bench {

class FixedClock final : public Clock {
  public:
    [[nodiscard]] WallTime now() const override { return fromSecondsSinceReferenceDate(800'000'000.0); }
    [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }
};

// The record of "periodic-review" at revision 1 with its create entry, not sealed.
inline nlohmann::json createdAgreementRecord(const NativeActionAgreementStore& store) {
    using Probe = NativeActionAgreementStoreProbe;
    using Json = nlohmann::json;
    NativeActionAgreementSpec spec{"periodic-review",
                                   "주기 점검: docs index",
                                   "The index drifts from the pages",
                                   "Index and pages agree",
                                   "owner.host",
                                   "user.local",
                                   {"docs/index"},
                                   "Rewrite docs/index only",
                                   {"Leave it"},
                                   {},
                                   {"Links break"},
                                   "git restore",
                                   {"Every page listed once"}};
    Json record = Json::object();
    record["schema"] = "tavrix.action_agreement.v1";
    record["proposal_id"] = "periodic-review";
    record["revision"] = 1;
    record["spec"] = Probe::normalizedSpec(spec);
    record["binding"] = nullptr;
    record["feedback"] = Json::array();
    record["decisions"] = Json::object();
    record["history"] = Json::array();
    record["execution"] = nullptr;
    record["record_hash"] = "";
    Probe::appendHistory(store, record, "system", "create", Json{{"revision", 1}, {"spec", record["spec"]}});
    return record;
}

} // namespace tavrix::bench
