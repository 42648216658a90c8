// The improvement flow of a lifecycle record: observe, preview, approve, apply or roll back, each
// step bound to the others by the preview digest; refusals leave the file byte for byte as it was.
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using FlowRuntime = NativeCapabilityLifecycleRuntime;
using FlowErr = NativeCapabilityLifecycleError;
using FlowResponse = NativeCapabilityLifecycleResponse;
using FlowJSON = nlohmann::json;
using FlowHandles = std::vector<std::string>;

// Drives a lifecycle runtime against a store file in a sandbox folder and compares the returned
// record, the thrown error and the raw bytes on disk. The fixture holds fixed arguments and
// helpers that take one step each, and approved() chains them, so a test can start in the state it
// needs. The steps depend on their order: the digest that a preview returns is the one approval
// and application must be given. The runtime works from what the file holds at the time of a call,
// so writing saved bytes over it puts an improvement back into an earlier state.
class CapabilityImprovementTest : public test::SandboxTest {
  protected:
    // Each digest repeats a letter of its own, so a field filled from the wrong argument compares
    // unequal. All five have the accepted form, 64 lowercase hex characters.
    static inline const std::string content = std::string(64, 'c');
    static inline const std::string root64 = std::string(64, 'd');
    static inline const std::string feedback = std::string(64, 'e');
    static inline const std::string candidate = std::string(64, 'a');
    static inline const std::string diff = std::string(64, 'b');
    // Installation, update and application get this same tuple; a test of trust drift copies it
    // and changes one field.
    static inline const NativeCapabilityTrustTuple trust{"pub.example", "local.dev", "skill.read", "stable"};

    // Another name gives another folder and so another store, which lets a test replay the steps
    // without touching the first one.
    fs::path root(const std::string& name = "Tavrix") const { return sandbox.work() / "data" / name; }
    fs::path storeFile() const { return root() / "native-capability-lifecycle.json"; }
    // The base class is constructed before this member, so root() can already use the sandbox
    // here.
    FlowRuntime runtime{root()};

    // A null pointer means the fixture's own runtime; a test with a second store passes the
    // address of its own.
    void installSkill(const FlowRuntime* where = nullptr) const {
        const FlowRuntime& target = where ? *where : runtime;
        (void)target.install("skill", "skill.alpha", "1.0.0", content, trust, "uop.root.alpha", root64, "install.alpha",
                             true);
    }
    // The candidate content must differ from the installed one, here 'a' against 'c', because
    // observing the current content as a candidate is refused.
    FlowResponse observeCandidate(const FlowHandles& handles = {"feedback.one"}) const {
        return runtime.observeImprovement("skill.alpha", handles, feedback, "1.1.0", candidate, "observe.one");
    }
    // Succeeds only once a candidate is observed: without one, or after an earlier preview, it
    // throws invalidTransition. The order of the two evidence handles goes into the digest.
    FlowResponse preview() const {
        return runtime.previewImprovement("skill.alpha", "diff.one", diff, {"evidence.one", "evidence.two"},
                                          "preview.one");
    }
    // Installed, observed with a candidate, previewed and approved; the preview digest.
    std::string approved() const {
        // Each call leaves the state the next one requires, so these four steps cannot be
        // reordered.
        installSkill();
        (void)observeCandidate();
        // The string is copied out because the response is a temporary that ends with this
        // statement.
        const std::string digest = *preview().record.improvementEvidence->previewDigest;
        (void)runtime.approveImprovement("skill.alpha", digest, true, "approve.one");
        return digest;
    }
    // Parses the file afresh on each call, so a check sees what reached the disk and not what a
    // response reported.
    FlowJSON stored() const { return FlowJSON::parse(test::readFile(storeFile())); }
    // Receipts are appended, so the last element belongs to the latest accepted step. Returning by
    // value copies it before the temporary document from stored() is destroyed; a reference would
    // dangle.
    FlowJSON lastReceipt() const { return stored().at("receipts").back(); }
};

// The preview digest over the ten envelope fields, written out here key by key.
std::string flowPreviewDigest(const std::string& id, const std::string& candidateVersion,
                              const std::string& candidateContent, const std::string& feedbackDigest,
                              const std::string& diffHandle, const std::string& diffDigest, const FlowHandles& handles,
                              const NativeCapabilityTrustTuple& trust) {
    // The base version and content are those installSkill writes, so the result fits only the
    // first improvement after a fresh install. The order of the keys does not matter, as the JSON
    // object sorts them, but the evidence array keeps its order.
    const FlowJSON envelope{{"capabilityID", id},
                            {"baseVersion", "1.0.0"},
                            {"baseContentDigest", std::string(64, 'c')},
                            {"candidateVersion", candidateVersion},
                            {"candidateContentDigest", candidateContent},
                            {"trustTuple",
                             {{"publisherID", trust.publisherID},
                              {"trustDomain", trust.trustDomain},
                              {"authorityScope", trust.authorityScope},
                              {"updateChannel", trust.updateChannel}}},
                            {"feedbackDigest", feedbackDigest},
                            {"diffHandle", diffHandle},
                            {"diffDigest", diffDigest},
                            {"evidenceHandles", handles}};
    // The hash comes from the runtime itself, so a comparison with this value tests which fields
    // enter the digest and not how the hashing is done.
    return FlowRuntime::canonicalSHA256(envelope);
}

// Starting at 100 keeps the handles distinct and equally long: a count of 32 gives feedback.100 to
// feedback.131.
FlowHandles flowHandles(int count) {
    FlowHandles handles;
    for (int i = 0; i < count; ++i)
        handles.push_back("feedback." + std::to_string(100 + i));
    return handles;
}

// Observation checks its arguments before the store, then the state; without a candidate it keeps
// "none" and records the base.
TEST_F(CapabilityImprovementTest, Observation) {
    installSkill();
    // The bytes every refused row must leave behind.
    const std::string installed = test::readFile(storeFile());
    // Version and digest are optional separately, so that a row can give one without the other;
    // the runtime takes them only as a pair.
    struct Row {
        const char* label;
        FlowHandles handles;
        std::optional<std::string> version;
        std::optional<std::string> digest;
        FlowErr expected;
    };
    // Each row spoils one thing and keeps the rest acceptable, so the error has one cause. The 33
    // handles are one more than the 32 accepted further down. The last row is well formed and
    // fails only against the stored record, which is why its error is invalidTransition and not
    // invalidRequest.
    const Row rows[] = {
        {"version without digest", {"feedback.one"}, "1.1.0", std::nullopt, FlowErr::invalidRequest},
        {"digest without version", {"feedback.one"}, std::nullopt, candidate, FlowErr::invalidRequest},
        {"no handles", {}, "1.1.0", candidate, FlowErr::invalidRequest},
        {"33 handles", flowHandles(33), "1.1.0", candidate, FlowErr::invalidRequest},
        {"a handle twice",
         {"feedback.one", "feedback.two", "feedback.one"},
         "1.1.0",
         candidate,
         FlowErr::invalidRequest},
        {"handle upper case", {"Feedback.one"}, "1.1.0", candidate, FlowErr::invalidRequest},
        {"candidate version two numbers", {"feedback.one"}, "1.1", candidate, FlowErr::invalidRequest},
        {"current content as candidate", {"feedback.one"}, "1.1.0", content, FlowErr::invalidTransition},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)runtime.observeImprovement("skill.alpha", row.handles, feedback, row.version,
                                                           row.digest, "observe.one"),
                          row.expected);
        // Compared inside the loop, so that the trace names the row that wrote to the file.
        EXPECT_EQ(test::readFile(storeFile()), installed);
    }
    // The feedback digest has no column in the table, so its length check, one character short,
    // stands alone.
    EXPECT_THROW_CASE((void)runtime.observeImprovement("skill.alpha", {"feedback.one"}, std::string(63, 'e'),
                                                       std::nullopt, std::nullopt, "observe.one"),
                      FlowErr::invalidRequest);

    // Without a candidate: "none", with the base and 32 distinct handles.
    const FlowHandles many = flowHandles(32);
    auto response =
        runtime.observeImprovement("skill.alpha", many, feedback, std::nullopt, std::nullopt, "observe.two");
    EXPECT_EQ(response.action, "observe_improvement");
    EXPECT_EQ(response.receipt->action, "observe_improvement");
    EXPECT_EQ(response.record.improvementState, "none");
    // The refused calls above added nothing: the count is 2 after the installation and this one
    // accepted observation.
    EXPECT_EQ(response.record.revision, 2);
    // Must be an ASSERT, since the test would otherwise go on to dereference an empty optional
    // below.
    ASSERT_TRUE(response.record.improvementEvidence.has_value());
    // Starts from a default value, so the equality also requires the fields not set here, such as
    // the candidate and the preview, to have kept their defaults.
    NativeCapabilityImprovementEvidence expected;
    expected.feedbackHandles = many;
    expected.feedbackDigest = feedback;
    expected.baseVersion = "1.0.0";
    expected.baseContentDigest = content;
    EXPECT_EQ(*response.record.improvementEvidence, expected);

    // Again with a candidate, replacing the evidence; then a third observation is refused in every
    // state of an improvement in progress.
    response = observeCandidate();
    EXPECT_EQ(response.record.improvementState, "candidate");
    // Only the handles and the candidate change. The base fields stay as they were, because an
    // observation does not touch the installed content.
    expected.feedbackHandles = {"feedback.one"};
    expected.candidateVersion = "1.1.0";
    expected.candidateContentDigest = candidate;
    EXPECT_EQ(*response.record.improvementEvidence, expected);
    // Reads the bytes on each call, as accepted steps change the file in between. The arguments
    // are the kind accepted earlier from a fresh install, so only the state can cause the refusal.
    const auto refuseObservation = [&] {
        const std::string bytes = test::readFile(storeFile());
        EXPECT_THROW_CASE((void)runtime.observeImprovement("skill.alpha", {"feedback.two"}, feedback, std::nullopt,
                                                           std::nullopt, "observe.three"),
                          FlowErr::invalidTransition);
        EXPECT_EQ(test::readFile(storeFile()), bytes);
    };
    // The three calls meet the states candidate, previewed and approved in turn.
    refuseObservation();
    const std::string digest = *preview().record.improvementEvidence->previewDigest;
    refuseObservation();
    (void)runtime.approveImprovement("skill.alpha", digest, true, "approve.one");
    refuseObservation();
}

// Preview fixes the digest of the envelope; approval must quote it exactly.
TEST_F(CapabilityImprovementTest, PreviewAndApproval) {
    installSkill();
    // The record is installed but has no candidate yet, so there is nothing to preview.
    EXPECT_THROW_CASE((void)preview(), FlowErr::invalidTransition);
    // This call and the next are made in the same unfit state, yet they report invalidRequest: the
    // arguments are checked before the state.
    EXPECT_THROW_CASE((void)runtime.previewImprovement("skill.alpha", "Diff", diff, {"evidence.one"}, "preview.one"),
                      FlowErr::invalidRequest);
    EXPECT_THROW_CASE((void)runtime.previewImprovement("skill.alpha", "diff.one", diff, {}, "preview.one"),
                      FlowErr::invalidRequest);
    (void)observeCandidate();

    // Approval in "candidate" is a digest that does not match, as is any approval but the one.
    const std::string some(64, '9');
    // The digest is well formed, so the refusal comes from the match with the record and not from
    // the check of its form.
    EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.alpha", some, true, "approve.one"),
                      FlowErr::digestMismatch);

    const auto response = preview();
    EXPECT_EQ(response.record.improvementState, "previewed");
    const auto& evidence = *response.record.improvementEvidence;
    const std::string digest = *evidence.previewDigest;
    // Recomputed from the arguments alone, so a field that the runtime left out, added or renamed
    // would show as a different digest.
    EXPECT_EQ(digest, flowPreviewDigest("skill.alpha", "1.1.0", candidate, feedback, "diff.one", diff,
                                        {"evidence.one", "evidence.two"}, trust));
    EXPECT_EQ(evidence.diffHandle, "diff.one");
    EXPECT_EQ(evidence.diffDigest, diff);
    EXPECT_EQ(evidence.evidenceHandles, (FlowHandles{"evidence.one", "evidence.two"}));
    // Preview fills the diff and evidence fields but no approval; the receipt appears only with
    // the approval step.
    EXPECT_FALSE(evidence.approvalReceipt.has_value());
    // The first preview ended the state candidate, so neither a new key nor another diff can
    // replace what was previewed.
    EXPECT_THROW_CASE(
        (void)runtime.previewImprovement("skill.alpha", "diff.two", diff, {"evidence.one"}, "preview.two"),
        FlowErr::invalidTransition);

    // The same steps elsewhere: other feedback handles keep the digest, reordered evidence does not.
    const FlowRuntime other{root("Other")};
    installSkill(&other);
    (void)other.observeImprovement("skill.alpha", {"feedback.x", "feedback.y"}, feedback, "1.1.0", candidate,
                                   "observe.one");
    // The feedback handles are not in the envelope, only the feedback digest is, and neither is
    // the store's folder. Both differ here and the digest stays the same.
    EXPECT_EQ(
        *other.previewImprovement("skill.alpha", "diff.one", diff, {"evidence.one", "evidence.two"}, "preview.one")
             .record.improvementEvidence->previewDigest,
        digest);
    const FlowRuntime third{root("Third")};
    installSkill(&third);
    (void)third.observeImprovement("skill.alpha", {"feedback.one"}, feedback, "1.1.0", candidate, "observe.one");
    // The same two handles in reverse. The runtime must not sort them, or this digest would equal
    // the first.
    EXPECT_NE(
        *third.previewImprovement("skill.alpha", "diff.one", diff, {"evidence.two", "evidence.one"}, "preview.one")
             .record.improvementEvidence->previewDigest,
        digest);

    const std::string previewed = test::readFile(storeFile());
    // These calls pass one check more each time: without confirmation even a malformed digest
    // gives confirmationRequired, with it the form is refused, and a well-formed digest then fails
    // the match.
    EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.alpha", "not a digest", false, "approve.one"),
                      FlowErr::confirmationRequired);
    EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.alpha", "not a digest", true, "approve.one"),
                      FlowErr::invalidRequest);
    EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.alpha", some, true, "approve.one"),
                      FlowErr::digestMismatch);
    // An unknown capability is told apart from a wrong digest, even though the digest quoted is
    // the right one for another record.
    EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.nobody", digest, true, "approve.one"),
                      FlowErr::invalidTransition);
    EXPECT_EQ(test::readFile(storeFile()), previewed);

    // Has to be read before the approval, which rewrites the record and with it the record digest.
    const std::string beforeDigest = runtime.record("skill.alpha")->recordDigest;
    const auto approval = runtime.approveImprovement("skill.alpha", digest, true, "approve.one");
    EXPECT_EQ(approval.record.improvementState, "approved");
    // Two receipts come out of one approval: the store's list gets approve_improvement, while the
    // evidence holds one named improvement_approval. Code that looks for either must use the right
    // name.
    EXPECT_EQ(lastReceipt().at("action"), "approve_improvement");
    ASSERT_TRUE(approval.record.improvementEvidence->approvalReceipt.has_value());
    const auto& receipt = *approval.record.improvementEvidence->approvalReceipt;
    EXPECT_EQ(receipt.action, "improvement_approval");
    EXPECT_EQ(receipt.idempotencyKey, "approve.one");
    EXPECT_EQ(receipt.beforeDigest, beforeDigest);
    // The after side is the preview digest and not the digest of the new record, so the receipt
    // ties the record as it stood to the preview that was approved.
    EXPECT_EQ(receipt.afterDigest, digest);
    // The identifier follows from the action, the key and the two digests alone, so it can be
    // recomputed from the receipt.
    EXPECT_EQ(receipt.receiptID, FlowRuntime::receiptID("improvement_approval", "approve.one", beforeDigest, digest));
    EXPECT_EQ(approval.record.improvementEvidence->previewDigest, digest);
    // Approved once: a second approval no longer finds a preview to approve.
    EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.alpha", digest, true, "approve.two"),
                      FlowErr::digestMismatch);
}

// Approval names one preview: whatever else the record is in (no improvement, a candidate, an
// approved, applied or rolled-back one, a previewed one no longer installed) it is refused as a
// digest that does not match, and the file stays as it was.
TEST_F(CapabilityImprovementTest, ApprovalRefusesEveryOtherStateAsDigestMismatch) {
    installSkill();
    // Confirmation is given and the digests are well formed, so neither of those earlier checks
    // can hide the one under test.
    const auto refuse = [&](const char* label, const std::string& digest) {
        SCOPED_TRACE(label);
        const std::string bytes = test::readFile(storeFile());
        EXPECT_THROW_CASE((void)runtime.approveImprovement("skill.alpha", digest, true, "approve.refused"),
                          FlowErr::digestMismatch);
        EXPECT_EQ(test::readFile(storeFile()), bytes);
    };
    const std::string some(64, '9');
    refuse("none", some);
    (void)observeCandidate();
    refuse("candidate", some);
    const std::string digest = *preview().record.improvementEvidence->previewDigest;
    refuse("previewed, another digest", some);
    (void)runtime.approveImprovement("skill.alpha", digest, true, "approve.one");
    // From here on the digest is the right one, so that only the state can be the reason for the
    // refusal.
    refuse("approved", digest);
    // Kept because the failed application below uses up the approval, and the second application
    // needs it again.
    const std::string approvedBytes = test::readFile(storeFile());
    (void)runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, false, "apply.one");
    refuse("rolled back", digest);
    // Puts back the receipts along with the record, so the key apply.one counts as unused again.
    test::writeFile(storeFile(), approvedBytes);
    (void)runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, true, "apply.one");
    refuse("applied", digest);

    // A previewed improvement of a capability retired since.
    const FlowRuntime other{root("Retired")};
    installSkill(&other);
    (void)other.observeImprovement("skill.alpha", {"feedback.one"}, feedback, "1.1.0", candidate, "observe.one");
    const std::string retiredDigest =
        *other.previewImprovement("skill.alpha", "diff.one", diff, {"evidence.one"}, "preview.one")
             .record.improvementEvidence->previewDigest;
    const auto retired = other.retire("skill.alpha", true, "retire.one");
    // Retiring leaves the improvement state alone. Without this check the refusal below could be
    // put down to a changed state and not to the missing installation.
    EXPECT_EQ(retired.record.improvementState, "previewed");
    // storeFile() knows only the default folder, so the path is built by hand.
    const fs::path otherStore = root("Retired") / "native-capability-lifecycle.json";
    const std::string bytes = test::readFile(otherStore);
    EXPECT_THROW_CASE((void)other.approveImprovement("skill.alpha", retiredDigest, true, "approve.one"),
                      FlowErr::digestMismatch);
    EXPECT_EQ(test::readFile(otherStore), bytes);
}

// A same-trust update ends an improvement in progress: the evidence goes, and the approval it
// held can no longer be applied.
TEST_F(CapabilityImprovementTest, SameTrustUpdateEndsAnApprovedImprovement) {
    const std::string digest = approved();
    // The new content 'f' is neither the base 'c' nor the candidate 'a', so the checks below can
    // tell the three apart.
    const auto updated =
        runtime.autoUpdateSameTrust("skill.alpha", "2.0.0", std::string(64, 'f'), trust, true, "update.one");
    EXPECT_EQ(updated.status, "applied_local_only");
    // The state applied is reached without any evidence here, so code that sees applied must not
    // assume the evidence is present.
    EXPECT_EQ(updated.record.improvementState, "applied");
    EXPECT_FALSE(updated.record.improvementEvidence.has_value());
    EXPECT_EQ(updated.record.contentDigest, std::string(64, 'f'));
    EXPECT_EQ(updated.record.previousContentDigest, content);
    // The after digest of a rollback receipt names the content to return to, here the one
    // installed before the update.
    EXPECT_EQ(updated.record.rollbackReceipt->afterDigest, content);
    const std::string bytes = test::readFile(storeFile());
    // Every argument is the one that was approved, so the refusal comes from the record, which no
    // longer holds the approval.
    EXPECT_THROW_CASE(
        (void)runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, true, "apply.one"),
        FlowErr::invalidTransition);
    EXPECT_EQ(test::readFile(storeFile()), bytes);
}

// Application needs the approved trust, digest and candidate; a failed post-apply check keeps the
// content and the evidence whole, a passed one takes the candidate and opens the next round.
TEST_F(CapabilityImprovementTest, Application) {
    const std::string digest = approved();
    const std::string bytes = test::readFile(storeFile());
    // One of the four trust fields is enough for drift; the other three stay equal.
    NativeCapabilityTrustTuple channel = trust;
    channel.updateChannel = "local";
    struct Row {
        const char* label;
        std::string version;
        std::string content;
        NativeCapabilityTrustTuple tuple;
        std::string digest;
        FlowErr expected;
    };
    // Each row departs from the approved request in one argument. Drift, a wrong preview digest, a
    // wrong candidate and a malformed argument have four different errors, so a caller can tell
    // them apart.
    const Row rows[] = {
        {"another channel", "1.1.0", candidate, channel, digest, FlowErr::trustDriftRequiresConfirmation},
        {"another preview digest", "1.1.0", candidate, trust, std::string(64, '9'), FlowErr::digestMismatch},
        {"another version", "1.2.0", candidate, trust, digest, FlowErr::invalidTransition},
        {"another content", "1.1.0", std::string(64, 'f'), trust, digest, FlowErr::invalidTransition},
        {"version off the pattern", "1.1.0.0", candidate, trust, digest, FlowErr::invalidRequest},
        {"digest off the pattern", "1.1.0", candidate, trust, digest.substr(1), FlowErr::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)runtime.applyApprovedImprovement("skill.alpha", row.version, row.content, row.tuple,
                                                                 row.digest, true, "apply.one"),
                          row.expected);
        EXPECT_EQ(test::readFile(storeFile()), bytes);
    }

    // Copied before the application, as the checks below compare the new record with this one.
    const auto before = *runtime.record("skill.alpha");
    // A failed check is an outcome and not an error: the call returns normally and writes a
    // receipt, so a caller has to read the status or the state.
    auto response =
        runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, false, "apply.one");
    EXPECT_EQ(response.action, "apply_improvement");
    EXPECT_EQ(response.status, "rolled_back_after_failed_postflight");
    EXPECT_EQ(response.record.improvementState, "rolled_back");
    EXPECT_EQ(response.record.version, "1.0.0");
    EXPECT_EQ(response.record.contentDigest, content);
    // Equal to the current content, since nothing was replaced: both fields hold 'c'.
    EXPECT_EQ(response.record.previousContentDigest, content);
    // The evidence still contains the approval receipt, so its presence does not prove a standing
    // approval; the state decides.
    EXPECT_EQ(response.record.improvementEvidence, before.improvementEvidence);
    ASSERT_TRUE(response.record.rollbackReceipt.has_value());
    const auto& rollback = *response.record.rollbackReceipt;
    EXPECT_EQ(rollback.action, "improvement_rollback_snapshot");
    EXPECT_EQ(rollback.idempotencyKey, "apply.one");
    EXPECT_EQ(rollback.beforeDigest, before.recordDigest);
    EXPECT_EQ(rollback.afterDigest, content);
    EXPECT_EQ(rollback.receiptID,
              FlowRuntime::receiptID("improvement_rollback_snapshot", "apply.one", before.recordDigest, content));
    // The snapshot is filed under the ID of the response's own receipt, not that of the rollback
    // receipt, and holds the whole earlier record.
    EXPECT_EQ(stored().at("rollbackSnapshots").at(response.receipt->receiptID), before.toJSON());
    // Rolled back is no approval any more.
    EXPECT_THROW_CASE(
        (void)runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, true, "apply.two"),
        FlowErr::invalidTransition);

    // A passed check, on the approved store as it was before the rollback.
    test::writeFile(storeFile(), bytes);
    response = runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, true, "apply.two");
    EXPECT_EQ(response.status, "applied_local_only");
    EXPECT_EQ(response.record.improvementState, "applied");
    EXPECT_EQ(response.record.version, "1.1.0");
    EXPECT_EQ(response.record.contentDigest, candidate);
    EXPECT_EQ(response.record.trustTuple, trust);
    // The replaced content moves here: 'a' is now current and 'c' is the one to go back to.
    EXPECT_EQ(response.record.previousContentDigest, content);
    EXPECT_EQ(response.record.rollbackReceipt->afterDigest, content);
    EXPECT_EQ(response.record.improvementEvidence, before.improvementEvidence);
    // Version, content, state and rollback receipt change together in a single revision.
    EXPECT_EQ(response.record.revision, before.revision + 1);

    // The next round starts from the applied content.
    const auto next = runtime.observeImprovement("skill.alpha", {"feedback.two"}, feedback, "1.2.0",
                                                 std::string(64, 'f'), "observe.two");
    EXPECT_EQ(next.record.improvementState, "candidate");
    EXPECT_EQ(next.record.improvementEvidence->baseVersion, "1.1.0");
    EXPECT_EQ(next.record.improvementEvidence->baseContentDigest, candidate);
    // Observing moves the base of the improvement to 'a' but not the rollback target, which is
    // still 'c'.
    EXPECT_EQ(next.record.previousContentDigest, content);
}

// A failing system call anywhere in an application reports durabilityFailure and leaves the old
// store and no temporary, except a failed folder flush after the new store is in place.
TEST_F(CapabilityImprovementTest, InjectedFaultsDuringApplication) {
    const std::string digest = approved();
    const auto apply = [&] {
        (void)runtime.applyApprovedImprovement("skill.alpha", "1.1.0", candidate, trust, digest, true, "apply.one");
    };
    const std::string oldBytes = test::readFile(storeFile());
    // A run without faults supplies the expected result. This relies on the same request on the
    // same bytes writing the same file; a time stamp in the store would break the comparison.
    apply();
    const std::string newBytes = test::readFile(storeFile());
    test::writeFile(storeFile(), oldBytes);
    // The lock file is allowed to stay beside the store, so a third name can only be something
    // left behind.
    const std::set<std::string> names{"native-capability-lifecycle.json", "native-capability-lifecycle.json.lock"};
    int newAfterFailure = 0;
    test::forEachInjectedFault<FlowErr>({FlowErr::durabilityFailure}, apply, [&](bool threw) {
        const std::string now = test::readFile(storeFile());
        if (threw) {
            // Compared whole, so a truncated or mixed file matches neither side and fails.
            EXPECT_TRUE(now == oldBytes || now == newBytes);
            if (now == newBytes) ++newAfterFailure;
        } else {
            EXPECT_EQ(now, newBytes);
        }
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(root()))
            found.insert(entry.path().filename().string());
        EXPECT_EQ(found, names);
        // The next attempt needs an approved record again, not the applied one a successful run
        // leaves.
        test::writeFile(storeFile(), oldBytes);
    });
    // Only one point, the flush after the new store is in place, may report a failure with the new
    // bytes on disk.
    EXPECT_LE(newAfterFailure, 1);
    // The callback ends by writing the old bytes, so the new ones found here have to come from a
    // run of apply after the last callback.
    EXPECT_EQ(test::readFile(storeFile()), newBytes);
}

} // namespace
} // namespace tavrix
