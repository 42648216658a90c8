/*
 * Small building blocks for the steps of the broker: drawing a token, testing times, building an
 * offer record, computing digests and confirming that a folder is still the expected one. They
 * keep no state between calls. Except for requireBinding, which opens the folder again, they work
 * on the values passed in.
 */
#include "runtime/bridge/NativeBrokerStep.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <algorithm>
#include <cmath>

namespace tavrix::NativeBrokerStep {

std::string drawToken() {
    std::string text = Uuid::random().lowercaseString();
    // A UUID text has 36 characters, four of them dashes; 32 hex digits remain and the first 24
    // are kept, the length the publisher demands of a token.
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text.substr(0, 24);
}

bool isUsableTime(double now) noexcept { return std::isfinite(now) && now >= 0; }

// Tests the upper end only, with latestTime itself allowed. A negative time passes here and is
// refused by isUsableTime.
bool isWithinRange(double now) noexcept { return std::isfinite(now) && now <= latestTime; }

// Returns the number as it is, negative ones included; range checks are left to the caller. Empty
// stands for an absent member or one that is no number.
std::optional<double> number(const NativeBrokerJSON::Value* value) noexcept {
    if (value == nullptr) return std::nullopt;
    if (const auto integer = value->integer()) return static_cast<double>(*integer);
    return value->real();
}

// Writes the 15 keys and fixed values that an offer record must have. The task ID is hashed here,
// while the other digests are taken from the preview unchecked, as is the time.
NativeBrokerJSON::Value offerRecord(const NativeTaskHandoff::Preview& preview, double offeredAt) {
    return NativeBrokerJSON::Value::object({{"schema", "tavrix.bridge_offer.v1"},
                                            {"status", "offered_local"},
                                            {"handoff_ref", preview.handoffRelativePath},
                                            {"handoff_sha256", preview.handoffSHA256},
                                            {"contract_sha256", preview.contractSHA256},
                                            {"task_id_sha256", sha256Hex(preview.taskID)},
                                            {"source_host", preview.sourceHost},
                                            {"source_session_sha256", preview.sourceSessionSHA256},
                                            {"target_host", preview.targetHost},
                                            {"target_session_sha256", preview.targetSessionSHA256},
                                            {"cwd_sha256", preview.cwdSHA256},
                                            {"offered_at", offeredAt},
                                            {"auth_status", "unverified"},
                                            {"host_received", false},
                                            {"provider_effect_proven", false}});
}

bool sameTexts(const NativeBrokerJSON::Value& record, const NativeBrokerJSON::Value& reference,
               std::initializer_list<std::string_view> keys) noexcept {
    for (const std::string_view key : keys) {
        const NativeBrokerJSON::Value* value = record[key];
        const NativeBrokerJSON::Value* expected = reference[key];
        // A member that is absent or not a string on either side counts as different, even when
        // both records lack it. An empty key list yields true.
        if (value == nullptr || expected == nullptr || value->string() == nullptr || expected->string() == nullptr ||
            *value->string() != *expected->string()) {
            return false;
        }
    }
    return true;
}

bool isWithinPlanLifetime(double plannedAt, double now) noexcept {
    // Both ends are included, and a plan dated after `now` is refused. A NaN in plannedAt makes
    // the comparisons false and so fails too.
    return std::isfinite(now) && plannedAt <= now && now - plannedAt <= planLifetimeSeconds;
}

std::string expectedSnapshotDigest(const NativeSessionBrokerSnapshot::Snapshot& snapshot,
                                   const NativeBrokerJSON::Value& record) {
    // Predicts the digest of the snapshot once this record has been added. The record must not be
    // among the entries yet, or it would be counted twice. Only the values enter, not the entry
    // names.
    std::vector<NativeBrokerJSON::Value> records{record};
    records.reserve(snapshot.entries.size() + 1);
    for (const auto& [name, entry] : snapshot.entries) {
        records.push_back(entry.value);
    }
    return NativeSessionBrokerSnapshot::snapshotDigest(records);
}

// Replaces these three members if they exist already. The document must be an object or null,
// since nlohmann::json throws on text keys for other types. A digest that is to cover the binding
// has to be computed afterwards.
void addBinding(nlohmann::json& document, const ExclusivePublication::Binding& binding) {
    document["directory_identity"] = binding.identity.dictionary();
    document["directory_uid"] = binding.uid;
    document["directory_mode"] = binding.mode;
}

std::string documentDigest(const nlohmann::json& document) {
    return sha256Hex(ByteView(NativeHandoffJSON::canonical(document)));
}

void requireBinding(int locked, const std::filesystem::path& folder, const ExclusivePublication::Binding& expected,
                    bool full) {
    using ExclusivePublication::Failure;
    UniqueFd again;
    try {
        // An open descriptor stays with its directory even when the path is renamed or replaced.
        // Opening the path again shows whether it still leads to the same directory; if it cannot
        // be opened, that counts as stale.
        again = ChosenFolder::openDirectory(folder);
    } catch (const Error<ChosenFolderError>&) {
        fail(Failure::stale);
    }
    const auto first = ExclusivePublication::binding(locked);
    const auto second = ExclusivePublication::binding(again.get());
    const auto same = [&](const ExclusivePublication::Binding& b) {
        if (full) return b == expected;
        // Device and inode are compared together, because an inode number is unique only within
        // its device. This shorter comparison ignores whatever else the identity holds, for
        // callers that expect the rest to change.
        return b.uid == expected.uid && b.mode == expected.mode && b.identity.device == expected.identity.device &&
               b.identity.inode == expected.identity.inode;
    };
    // Both must match: the first covers the directory held open, the second the one the path names
    // now.
    if (!same(first) || !same(second)) fail(Failure::stale);
}

} // namespace tavrix::NativeBrokerStep
