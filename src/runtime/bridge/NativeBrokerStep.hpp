#pragma once
// What every two-call step of the session bridge shares (publication, reservation, output,
// replacement): `prepare` reads the folder and returns a plan named by the SHA-256 of a
// canonical plan document; `execute` needs that digest and a time at most 900 s after the
// plan's, takes the folder's lock (ExclusivePublication::withLock, never waiting),
// checks everything again, publishes one record and reads the folder back.
//
// Once a step marks its publication as attempted, any failure of the locked run is reported as
// the step's own "uncertain" case: the record may or may not exist, and nothing is rolled back.

#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace tavrix::NativeBrokerStep {

// A plan may be executed at most this long after it was made.
inline constexpr double planLifetimeSeconds = 900;

// The latest time a step accepts: 2^53 - 1 seconds, the last whole number a double holds exactly.
inline constexpr double latestTime = 9007199254740991.0;

// 24 lower-case hex digits from a fresh random UUID (its text without "-", first 24).
[[nodiscard]] std::string drawToken();
// A finite time not below zero (negative zero passes).
[[nodiscard]] bool isUsableTime(double now) noexcept;
// `now` is finite, not before `plannedAt` and at most 900 s after it.
[[nodiscard]] bool isWithinPlanLifetime(double plannedAt, double now) noexcept;
// `now` is finite and not above latestTime.
[[nodiscard]] bool isWithinRange(double now) noexcept;
// A JSON number as a double (an integer converted), or nothing for any other value or none.
[[nodiscard]] std::optional<double> number(const NativeBrokerJSON::Value* value) noexcept;
// The offer record (15 keys, "tavrix.bridge_offer.v1") of the preview's handoff made at `offeredAt`.
[[nodiscard]] NativeBrokerJSON::Value offerRecord(const NativeTaskHandoff::Preview& preview, double offeredAt);
// Under each key both records hold a string, and the same one.
[[nodiscard]] bool sameTexts(const NativeBrokerJSON::Value& record, const NativeBrokerJSON::Value& reference,
                             std::initializer_list<std::string_view> keys) noexcept;
// The snapshot digest the folder shows once `record` is added to the snapshot's records.
[[nodiscard]] std::string expectedSnapshotDigest(const NativeSessionBrokerSnapshot::Snapshot& snapshot,
                                                 const NativeBrokerJSON::Value& record);
// The folder binding's keys of a plan document: "directory_identity", "directory_uid",
// "directory_mode".
void addBinding(nlohmann::json& document, const ExclusivePublication::Binding& binding);
// SHA-256 hex of the document's NativeHandoffJSON canonical bytes.
[[nodiscard]] std::string documentDigest(const nlohmann::json& document);

// The folder opened again by its path, and the locked descriptor, both still bound to `expected`
// in every part (full) or by device, inode, owner and mode (after a write); stale otherwise.
void requireBinding(int locked, const std::filesystem::path& folder, const ExclusivePublication::Binding& expected,
                    bool full);

// Marks the moment a step starts to publish.
class Attempt {
  public:
    void begin() noexcept { started_ = true; }
    [[nodiscard]] bool started() const noexcept { return started_; }

  private:
    bool started_ = false;
};

// Runs body(lockedDescriptor, attempt) under the folder's lock; a failure after attempt.begin()
// (in the body or in the lock's closing check) becomes Error<E>(uncertain), any other passes on.
template <class E, class Body>
auto underLock(const std::filesystem::path& folder, const ExclusivePublication::Binding& expected, E uncertain,
               Body&& body) -> decltype(body(0, std::declval<Attempt&>())) {
    Attempt attempt;
    try {
        return ExclusivePublication::withLock(folder, expected, [&](int locked) { return body(locked, attempt); });
    } catch (...) {
        if (attempt.started()) fail(uncertain);
        throw;
    }
}

} // namespace tavrix::NativeBrokerStep
