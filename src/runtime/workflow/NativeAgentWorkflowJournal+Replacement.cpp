// Plan replacements in the journal: publishing the candidate run of a reviewed replacement,
// reading it back, and reviewing and repairing a publication interrupted between its hard
// link and the unlink of its temporary leaf. Every file step runs in the journal's locked
// section on the source run id.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

using JournalError = NativeAgentWorkflowJournalError;
using WorkflowError = NativeAgentWorkflowError;
using Review = NativeAgentWorkflowReplacementReview;

// These helpers fix the error case and text for each kind of failure. Being [[noreturn]], they let
// callers dereference an optional right after the check that calls them.
[[noreturn]] void agentWorkflowJournalReplacementUnsafe() {
    fail(JournalError::unsafeStorage, std::string(NativeAgentWorkflowJournal::unsafeText));
}
[[noreturn]] void agentWorkflowJournalReplacementCorrupt() {
    fail(JournalError::corrupt, std::string(NativeAgentWorkflowJournal::corruptText));
}
// Raises a NativeAgentWorkflowError, unlike the other four helpers, so the handlers for
// Error<JournalError> further down do not catch it.
[[noreturn]] void agentWorkflowJournalReplacementMismatch() { fail(WorkflowError::replacementMismatch); }
[[noreturn]] void stale() { fail(JournalError::staleRevision); }
[[noreturn]] void agentWorkflowJournalReplacementDurability() {
    fail(JournalError::durabilityFailure, std::string(NativeAgentWorkflowJournal::unwrittenText));
}

std::string runFileName(std::string_view runID) { return "run-" + std::string(runID) + ".json"; }

// The mask covers all group and other permission bits: mode 0600 passes, while 0640 fails because
// 0640 & 077 is 040.
bool privateOwned(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// ".workflow-" + a UUID in either letter case + ".tmp".
bool temporaryLeafName(std::string_view name) {
    constexpr std::string_view prefix = ".workflow-";
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    // The subtraction cannot wrap. The prefix ends in a dash and the suffix starts with a dot, so
    // the two cannot overlap and the name has at least 10 + 4 characters. A valid name has 50.
    const auto uuid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Only hex digits and dashes get through, so the leaf cannot contain a slash and lead out
        // of the directory. The cast is needed because std::isxdigit is undefined for negative
        // char values.
        if (dash ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i]))) return false;
    }
    return true;
}

// Works on its own copy, leaving the plan's order alone. Sorting by id lets role lists be compared
// and hashed regardless of the order they were written in.
std::vector<NativeAgentWorkflowRole> sortedRoles(std::vector<NativeAgentWorkflowRole> roles) {
    std::stable_sort(roles.begin(), roles.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return roles;
}

// The two decoded plans and the source revision, available only once the review has been confirmed
// against the plan bytes.
struct Accepted {
    NativeAgentWorkflowPlan source;
    NativeAgentWorkflowPlan candidate;
    std::int64_t revision = 0;
};

// Gate shared by the public operations below. It does not rely on the caller's review: it computes
// a new one from the plan bytes, binds it to the claimed revision and demands equality with the
// one supplied.
Accepted accept(ByteView source, ByteView candidate, const Review& review) {
    const auto fresh = Review::reviewReplacement(source, review.sourceSHA256, candidate);
    // Has to come before the dereference below; a review not bound to a checkpoint revision cannot
    // be used here.
    if (!review.sourceCheckpointRevision) agentWorkflowJournalReplacementMismatch();
    if (!(fresh.boundToCheckpoint(*review.sourceCheckpointRevision) == review))
        agentWorkflowJournalReplacementMismatch();
    return Accepted{NativeAgentWorkflowPlan::decode(source), NativeAgentWorkflowPlan::decode(candidate),
                    *review.sourceCheckpointRevision};
}

// Builds the candidate's first checkpoint purely from the plan and the review. Publishing, reading
// back and repairing each rebuild it and compare digests, so a change to what is filled in here
// makes candidates already on disk fail as mismatched.
NativeAgentWorkflowCheckpoint replacementCheckpoint(const NativeAgentWorkflowPlan& candidate, const Review& review) {
    NativeAgentWorkflowCheckpoint checkpoint;
    checkpoint.runID = candidate.runID;
    checkpoint.goal = candidate.goal;
    // Sorted so that the order of roles in the plan does not alter the digest.
    checkpoint.roles = sortedRoles(candidate.roles);
    for (const auto& role : checkpoint.roles)
        checkpoint.states[role.id] = "queued";
    checkpoint.replacementSource = review;
    checkpoint.reviewedIntake = candidate.reviewedIntake;
    return checkpoint;
}

// An absent file counts as different.
bool sameBytes(const std::optional<Bytes>& bytes, const Bytes& expected) { return bytes && *bytes == expected; }

} // namespace

// Confirms that the stored source run is still the one reviewed. A missing run or another revision
// is stale; differing content at the right revision is a mismatch. Returns the checkpoint digest,
// which registerReplacement uses to notice a later change of the source.
std::string NativeAgentWorkflowJournal::sourceConsistency(const NativeAgentWorkflowPlan& source, std::int64_t revision,
                                                          int directory) const {
    const auto envelope = read(source.runID, directory, 1);
    if (!envelope || envelope->revision != revision) stale();
    const auto& checkpoint = envelope->checkpoint;
    // A role in any state outside this set, for instance one still in progress, blocks the
    // replacement.
    static const std::set<std::string> settled{"queued", "succeeded", "failed", "blocked", "cancelled"};
    std::set<std::string> roleIDs;
    for (const auto& role : source.roles)
        roleIDs.insert(role.id);
    // Collected to compare with the plan's role ids: a role without a state, or a state without a
    // role, is a mismatch.
    std::set<std::string> stateKeys;
    for (const auto& [roleID, state] : checkpoint.states) {
        stateKeys.insert(roleID);
        if (!settled.contains(state)) agentWorkflowJournalReplacementMismatch();
    }
    if (checkpoint.goal != source.goal || sortedRoles(checkpoint.roles) != sortedRoles(source.roles) ||
        checkpoint.reviewedIntake != source.reviewedIntake || stateKeys != roleIDs) {
        agentWorkflowJournalReplacementMismatch();
    }
    return envelope->sha256;
}

// Publishes the candidate in this order: confirm the review, take a lease on every source role,
// then check, write and read back inside the locked section. The leases are held until the section
// ends, on success and on failure.
std::int64_t NativeAgentWorkflowJournal::registerReplacement(ByteView source, ByteView candidate,
                                                             const Review& review) const {
    const auto accepted = accept(source, candidate, review);
    // Fails early, before any lease is taken. It does not replace the check under the lock, since
    // the source may change in between.
    if (!load(accepted.source.runID)) stale();

    std::vector<std::unique_ptr<NativeAgentWorkflowRoleLease>> leases;
    const auto releaseAll = [&] {
        for (auto& lease : leases)
            lease->release();
        leases.clear();
    };
    try {
        // Taking leases in id order gives concurrent calls for the same run the same sequence. If
        // one cannot be acquired, the outer handler releases those already held.
        for (const auto& role : sortedRoles(accepted.source.roles)) {
            if (!NativeAgentWorkflowIdentifier::valid(role.id)) agentWorkflowJournalReplacementUnsafe();
            leases.push_back(acquireRoleLease(accepted.source.runID, role.id));
        }
        lockedSection(accepted.source.runID, false, [&](int directory) {
            if (directory < 0) stale();
            const auto sourceDigest = sourceConsistency(accepted.source, accepted.revision, directory);
            // An existing candidate run is refused, never overwritten, so registering the same
            // replacement twice fails the second time.
            if (read(accepted.candidate.runID, directory, 1)) agentWorkflowJournalReplacementMismatch();
            const auto checkpoint = replacementCheckpoint(accepted.candidate, review);
            // Computed before writing, so the read-back is compared with what was intended and not
            // with what landed on disk.
            const auto expected = digest(checkpoint);
            write(asBytes(envelopeBytes(checkpoint, 1)), runFileName(accepted.candidate.runID), directory, true);
            // From here on the candidate file may exist. Journal errors during the read-back are
            // therefore reported as durabilityFailure, which tells the caller that the outcome of
            // the write is uncertain, not that nothing happened.
            try {
                const auto published = read(accepted.candidate.runID, directory, 1);
                if (!published || published->revision != 1 || published->sha256 != expected)
                    agentWorkflowJournalReplacementDurability();
                // The source must have come through the write untouched: same revision and same
                // digest as before.
                const auto again = read(accepted.source.runID, directory, 1);
                if (!again || again->revision != accepted.revision || again->sha256 != sourceDigest)
                    agentWorkflowJournalReplacementDurability();
            } catch (const Error<JournalError>&) {
                agentWorkflowJournalReplacementDurability();
            }
        });
    } catch (...) {
        releaseAll();
        throw;
    }
    releaseAll();
    // The revision of the new candidate checkpoint, not that of the source.
    return 1;
}

// Returns nothing if the candidate has not been published. The source must still be at the
// reviewed revision, so once it moves on this fails as stale even if the candidate exists.
std::optional<NativeAgentWorkflowCheckpoint>
NativeAgentWorkflowJournal::readRegisteredReplacement(ByteView source, ByteView candidate, const Review& review) const {
    const auto accepted = accept(source, candidate, review);
    std::optional<NativeAgentWorkflowCheckpoint> result;
    lockedSection(accepted.source.runID, false, [&](int directory) {
        if (directory < 0) stale();
        (void)sourceConsistency(accepted.source, accepted.revision, directory);
        const auto published = read(accepted.candidate.runID, directory, 1);
        // Leaves only the lambda; the empty result is then returned to the caller.
        if (!published) return;
        // A run with the right id but other content, such as one made from a different review, is
        // a mismatch and not a result.
        if (published->revision != 1 ||
            published->sha256 != digest(replacementCheckpoint(accepted.candidate, review))) {
            agentWorkflowJournalReplacementMismatch();
        }
        result = published->checkpoint;
    });
    return result;
}

// Proves that the directory shows exactly the interrupted state and describes it. It changes
// nothing and takes no lock itself: the review and repair methods call it from within their locked
// sections.
NativeAgentWorkflowPublicationRepairReview NativeAgentWorkflowJournal::inspectInterruptedPublication(
    const NativeAgentWorkflowPlan& old, const NativeAgentWorkflowPlan& candidate, const Review& review,
    std::int64_t revision, std::string_view temporaryLeaf, int directory) const {
    if (directory < 0) stale();
    (void)sourceConsistency(old, revision, directory);
    const auto runFile = runFileName(candidate.runID);
    const std::string leaf(temporaryLeaf);
    struct stat named {};
    struct stat leafStatus {};
    // Both names must be regular files sharing device and inode, with a link count of 2, so the
    // run file and the leaf are the file's only two names. AT_SYMLINK_NOFOLLOW makes a symbolic
    // link show up as itself and fail the S_ISREG test. Ownership needs checking on one name only,
    // as both lead to the same inode.
    if (sys::fstatat(directory, runFile.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        sys::fstatat(directory, leaf.c_str(), &leafStatus, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        !S_ISREG(leafStatus.st_mode) || !privateOwned(named) || named.st_nlink != 2 ||
        named.st_dev != leafStatus.st_dev || named.st_ino != leafStatus.st_ino) {
        agentWorkflowJournalReplacementUnsafe();
    }
    const auto envelope = read(candidate.runID, directory, 2);
    if (!envelope) agentWorkflowJournalReplacementUnsafe();
    const auto checkpointDigest = digest(replacementCheckpoint(candidate, review));
    if (envelope->revision != 1 || envelope->sha256 != checkpointDigest) agentWorkflowJournalReplacementMismatch();
    if (!sameRoot(directory)) agentWorkflowJournalReplacementUnsafe();
    struct stat namedAgain {};
    struct stat leafAgain {};
    // Looks at both names again after the read above, so that a name switched to another file in
    // the meantime is noticed.
    if (sys::fstatat(directory, runFile.c_str(), &namedAgain, AT_SYMLINK_NOFOLLOW) != 0 ||
        sys::fstatat(directory, leaf.c_str(), &leafAgain, AT_SYMLINK_NOFOLLOW) != 0 ||
        namedAgain.st_dev != named.st_dev || namedAgain.st_ino != named.st_ino || namedAgain.st_nlink != 2 ||
        leafAgain.st_dev != named.st_dev || leafAgain.st_ino != named.st_ino) {
        agentWorkflowJournalReplacementUnsafe();
    }
    // The envelope read above does not expose its raw bytes, so they are fetched here and parsed
    // once more. The file digest in the result thus covers bytes whose content was itself checked.
    const auto bytes = readData(runFile, directory, 2);
    if (!bytes) agentWorkflowJournalReplacementCorrupt();
    try {
        NativeJSONSetting::validateObject(*bytes);
        const auto parsed = nlohmann::json::parse(bytes->begin(), bytes->end());
        const auto checkpoint = NativeAgentWorkflowCheckpoint::fromJSON(parsed.at("checkpoint"));
        // The stored digest and one recomputed from the parsed checkpoint must both equal the
        // expected value; a file with the right digest text but altered content fails on the
        // second.
        if (parsed.at("schema").get<std::string>() != checkpointSchema ||
            JSONDecoding::int64(parsed.at("revision"), "revision") != 1 ||
            parsed.at("sha256").get<std::string>() != checkpointDigest || digest(checkpoint) != checkpointDigest) {
            agentWorkflowJournalReplacementCorrupt();
        }
    } catch (const Error<JournalError>&) {
        throw;
    } catch (...) {
        // Missing keys, wrong types and syntax errors surface as other exception types, and all
        // become corrupt here.
        agentWorkflowJournalReplacementCorrupt();
    }
    NativeAgentWorkflowPublicationRepairReview result;
    result.storagePath = root_.string();
    result.fileSHA256 = sha256Hex(*bytes);
    result.temporaryLeaf = leaf;
    result.candidateRunID = candidate.runID;
    result.checkpointSHA256 = checkpointDigest;
    // Device and inode let the repair recognise the same file, not merely one with equal content.
    result.device = static_cast<std::uint64_t>(named.st_dev);
    result.inode = static_cast<std::uint64_t>(named.st_ino);
    result.sourceRevision = revision;
    return result;
}

NativeAgentWorkflowPublicationRepairReview NativeAgentWorkflowJournal::reviewInterruptedReplacementPublication(
    ByteView source, ByteView candidate, const Review& review, std::string_view temporaryLeaf) const {
    // Checked before the name is used in any file step.
    if (!temporaryLeafName(temporaryLeaf)) agentWorkflowJournalReplacementUnsafe();
    const auto accepted = accept(source, candidate, review);
    NativeAgentWorkflowPublicationRepairReview result;
    lockedSection(accepted.source.runID, false, [&](int directory) {
        result = inspectInterruptedPublication(accepted.source, accepted.candidate, review, accepted.revision,
                                               temporaryLeaf, directory);
    });
    return result;
}

// Completes a publication that was reviewed beforehand. The caller hands back the review and
// repeats its checkpoint digest as confirmation; the state on disk is inspected twice and must
// equal that review both times before anything is written.
NativeAgentWorkflowCheckpoint NativeAgentWorkflowJournal::repairInterruptedReplacementPublication(
    ByteView source, ByteView candidate, const Review& review,
    const NativeAgentWorkflowPublicationRepairReview& confirmedReview,
    std::string_view confirmationCheckpointSHA256) const {
    if (confirmationCheckpointSHA256 != confirmedReview.checkpointSHA256) agentWorkflowJournalReplacementMismatch();
    if (!temporaryLeafName(confirmedReview.temporaryLeaf)) agentWorkflowJournalReplacementUnsafe();
    const auto accepted = accept(source, candidate, review);
    NativeAgentWorkflowPublicationRepairReview fresh;
    lockedSection(accepted.source.runID, false, [&](int directory) {
        fresh = inspectInterruptedPublication(accepted.source, accepted.candidate, review, accepted.revision,
                                              confirmedReview.temporaryLeaf, directory);
    });
    // The first inspection must match what was confirmed; otherwise the second locked section is
    // not entered.
    if (!(fresh == confirmedReview)) agentWorkflowJournalReplacementMismatch();
    const auto old = NativeAgentWorkflowPlan::decode(source);
    const auto replacement = NativeAgentWorkflowPlan::decode(candidate);

    NativeAgentWorkflowCheckpoint result;
    lockedSection(old.runID, false, [&](int directory) {
        if (directory < 0) stale();
        // The lock was given up between the two sections, so the earlier inspection no longer
        // proves anything. This one shares its section with the write.
        const auto again = inspectInterruptedPublication(old, replacement, review, confirmedReview.sourceRevision,
                                                         confirmedReview.temporaryLeaf, directory);
        if (!(again == confirmedReview)) agentWorkflowJournalReplacementMismatch();
        const auto sourceFile = runFileName(old.runID);
        const auto runFile = runFileName(replacement.runID);
        // Kept to show after the write that the source file is unchanged byte for byte.
        const auto sourceBytes = readData(sourceFile, directory, 1);
        if (!sourceBytes) agentWorkflowJournalReplacementMismatch();
        const auto candidateBytes = readData(runFile, directory, 2);
        // Ties the bytes about to be written to the confirmed file digest.
        if (!candidateBytes || sha256Hex(*candidateBytes) != confirmedReview.fileSHA256)
            agentWorkflowJournalReplacementMismatch();
        // Writes the very bytes just read, so the content stays the same. The temporary leaf is
        // not removed: the check below still expects to find it with these bytes.
        write(*candidateBytes, runFile, directory, false);
        try {
            const auto published = read(replacement.runID, directory, 1);
            // Four things must hold: the run reads back at revision 1 with the confirmed digest,
            // and the run file, the leaf and the source file each have the expected bytes.
            if (!published || published->revision != 1 || published->sha256 != confirmedReview.checkpointSHA256 ||
                !sameBytes(readData(runFile, directory, 1), *candidateBytes) ||
                !sameBytes(readData(confirmedReview.temporaryLeaf, directory, 1), *candidateBytes) ||
                !sameBytes(readData(sourceFile, directory, 1), *sourceBytes)) {
                agentWorkflowJournalReplacementDurability();
            }
            result = published->checkpoint;
        } catch (const Error<JournalError>&) {
            // As in registerReplacement, journal errors after the write are reported as a
            // durability failure.
            agentWorkflowJournalReplacementDurability();
        }
    });
    return result;
}

} // namespace tavrix
