// The lifecycle actions after install: readiness check, activation, pause and resume, retire and
// uninstall, and the same-trust update. Each success adds exactly one revision, one receipt and
// one snapshot; each refusal leaves the file byte for byte as it was.
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/TestSandbox.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using ActionRuntime = NativeCapabilityLifecycleRuntime;
using ActionErr = NativeCapabilityLifecycleError;
using ActionResponse = NativeCapabilityLifecycleResponse;
using ActionCheck = NativeCapabilityReadinessCheck;
using ActionJSON = nlohmann::json;

class CapabilityActionTest : public test::SandboxTest {
  protected:
    static inline const std::string content = std::string(64, 'c');
    static inline const std::string root64 = std::string(64, 'd');
    static inline const std::string evidence = std::string(64, 'e');
    static inline const std::string newContent = std::string(64, 'a');
    static inline const NativeCapabilityTrustTuple trust{"pub.example", "local.dev", "skill.read", "stable"};

    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path storeFile() const { return root() / "native-capability-lifecycle.json"; }
    ActionRuntime runtime{root()};

    ActionResponse installSkill(const std::string& id, const std::string& key) const {
        return runtime.install("skill", id, "1.0.0", content, trust, "uop.root.alpha", root64, key, true);
    }
    ActionJSON stored() const { return ActionJSON::parse(test::readFile(storeFile())); }

    // Edits the stored "skill.alpha" record by hand and signs it again, so that the store loads.
    void plant(const std::function<void(ActionJSON&)>& edit) const {
        ActionJSON file = stored();
        for (auto& record : file["records"]) {
            if (record.at("id") != "skill.alpha") continue;
            edit(record);
            record.erase("recordDigest");
            record["recordDigest"] = ActionRuntime::canonicalSHA256(record);
        }
        test::writeFile(storeFile(), file.dump());
    }

    // One successful action on an existing record: one more receipt (the response's, made by the
    // frame under `action`), the previous version kept under its id, the new one last in
    // "records" with its revision one higher.
    void expectOneStep(const ActionJSON& before, const ActionResponse& response, const std::string& action,
                       const std::string& key) const {
        const ActionJSON after = stored();
        const auto& record = response.record;
        ActionJSON old;
        for (const auto& candidate : before.at("records"))
            if (candidate.at("id") == record.id) old = candidate;
        ASSERT_FALSE(old.is_null());
        EXPECT_EQ(response.action, action);
        EXPECT_EQ(record.revision, old.at("revision").get<std::int64_t>() + 1);
        EXPECT_NE(record.recordDigest, old.at("recordDigest"));
        EXPECT_EQ(record.taskState, "idle");
        EXPECT_EQ(record.healthState, "unobserved");
        ASSERT_TRUE(response.receipt.has_value());
        EXPECT_EQ(response.receipt->action, action);
        EXPECT_EQ(response.receipt->idempotencyKey, key);
        EXPECT_EQ(response.receipt->beforeDigest, old.at("recordDigest").get<std::string>());
        EXPECT_EQ(response.receipt->afterDigest, record.recordDigest);
        EXPECT_EQ(after.at("receipts").size(), before.at("receipts").size() + 1);
        EXPECT_EQ(after.at("receipts").back(), response.receipt->toJSON());
        EXPECT_EQ(after.at("rollbackSnapshots").size(), before.at("rollbackSnapshots").size() + 1);
        EXPECT_EQ(after.at("rollbackSnapshots").at(response.receipt->receiptID), old);
        EXPECT_EQ(after.at("records").size(), before.at("records").size());
        EXPECT_EQ(after.at("records").back(), record.toJSON());
        EXPECT_EQ(runtime.record(record.id), record);
    }
};

// The readiness digest over the checks, written out here key by key in sorted order.
std::string actionReadinessDigest(const std::vector<ActionCheck>& checks) {
    ActionJSON array = ActionJSON::array();
    for (const auto& check : checks)
        array.push_back(
            {{"checkID", check.checkID}, {"evidenceDigest", check.evidenceDigest}, {"passed", check.passed}});
    return ActionRuntime::canonicalSHA256(array);
}

// Blocked, then ready, then active with the activation receipt; pause and resume keep that
// receipt, retire drops it; every step is one revision, one receipt, one snapshot.
TEST_F(CapabilityActionTest, ReadinessActivationAndAvailability) {
    (void)installSkill("skill.alpha", "install.alpha");
    (void)installSkill("skill.beta", "install.beta");

    ActionJSON before = stored();
    const std::vector<ActionCheck> failing{{"check.files", true, evidence}, {"check.permissions", false, content}};
    auto response = runtime.readinessCheck("skill.alpha", failing, "ready.one");
    expectOneStep(before, response, "readiness_check", "ready.one");
    EXPECT_EQ(response.record.availabilityState, "blocked");
    EXPECT_EQ(response.record.readinessChecks, failing);
    EXPECT_EQ(response.status, "applied_local_only");

    before = stored();
    const std::vector<ActionCheck> passing{{"check.permissions", true, content}, {"check.files", true, evidence}};
    response = runtime.readinessCheck("skill.alpha", passing, "ready.two");
    expectOneStep(before, response, "readiness_check", "ready.two");
    EXPECT_EQ(response.record.availabilityState, "ready");
    EXPECT_EQ(response.record.readinessChecks, passing);
    EXPECT_FALSE(response.record.activationReceipt.has_value());

    before = stored();
    const std::string readyDigest = response.record.recordDigest;
    response = runtime.activate("skill.alpha", true, "activate.one");
    expectOneStep(before, response, "activate", "activate.one");
    EXPECT_EQ(response.record.availabilityState, "active");
    ASSERT_TRUE(response.record.activationReceipt.has_value());
    const NativeCapabilityReceipt activation = *response.record.activationReceipt;
    EXPECT_EQ(activation.action, "activation_readiness");
    EXPECT_EQ(activation.idempotencyKey, "activate.one");
    EXPECT_EQ(activation.beforeDigest, readyDigest);
    EXPECT_EQ(activation.afterDigest, actionReadinessDigest(passing));
    EXPECT_EQ(activation.afterDigest, ActionRuntime::readinessDigest(passing));
    EXPECT_EQ(activation.receiptID,
              ActionRuntime::receiptID("activation_readiness", "activate.one", readyDigest, activation.afterDigest));
    EXPECT_TRUE(activation.recordedBeforeMutation);

    before = stored();
    response = runtime.pause("skill.alpha", "pause.one");
    expectOneStep(before, response, "pause", "pause.one");
    EXPECT_EQ(response.record.availabilityState, "paused");
    EXPECT_EQ(response.record.activationReceipt, activation);

    before = stored();
    response = runtime.resume("skill.alpha", true, "resume.one");
    expectOneStep(before, response, "resume", "resume.one");
    EXPECT_EQ(response.record.availabilityState, "active");
    EXPECT_EQ(response.record.activationReceipt, activation);
    EXPECT_EQ(response.record.readinessChecks, passing);

    before = stored();
    response = runtime.retire("skill.alpha", true, "retire.one");
    expectOneStep(before, response, "retire", "retire.one");
    EXPECT_EQ(response.record.packageState, "retired");
    EXPECT_EQ(response.record.availabilityState, "inactive");
    EXPECT_FALSE(response.record.activationReceipt.has_value());
    EXPECT_EQ(response.record.readinessChecks, passing);

    // Retired again with a new key, then uninstalled, then retired once more.
    before = stored();
    response = runtime.retire("skill.alpha", true, "retire.two");
    expectOneStep(before, response, "retire", "retire.two");
    before = stored();
    response = runtime.uninstall("skill.alpha", true, "uninstall.one");
    expectOneStep(before, response, "uninstall", "uninstall.one");
    EXPECT_EQ(response.record.packageState, "uninstalled");
    before = stored();
    response = runtime.retire("skill.alpha", true, "retire.three");
    expectOneStep(before, response, "retire", "retire.three");
    EXPECT_EQ(response.record.packageState, "retired");
    EXPECT_EQ(response.record.revision, 10);

    // Nothing leads a retired capability back to availability.
    EXPECT_THROW_CASE((void)runtime.readinessCheck("skill.alpha", passing, "ready.three"),
                      ActionErr::invalidTransition);

    // An installed capability that was never activated is uninstalled without a retire.
    before = stored();
    response = runtime.uninstall("skill.beta", true, "uninstall.beta");
    expectOneStep(before, response, "uninstall", "uninstall.beta");
    EXPECT_EQ(response.record.packageState, "uninstalled");
    EXPECT_EQ(response.record.availabilityState, "inactive");
}

// Refusals before the frame and by the state table; the file is untouched by every one.
TEST_F(CapabilityActionTest, Refusals) {
    (void)installSkill("skill.alpha", "install.alpha");
    const std::string installed = test::readFile(storeFile());
    const std::vector<ActionCheck> passing{{"check.files", true, evidence}};
    const auto state = [](std::string availability, std::vector<ActionCheck> checks = {}) {
        return [=](ActionJSON& record) {
            record["availabilityState"] = availability;
            record["readinessChecks"] = ActionJSON::array();
            for (const auto& check : checks)
                record["readinessChecks"].push_back(check.toJSON());
        };
    };
    const auto none = [](ActionJSON&) {};
    struct Row {
        const char* label;
        std::function<void(ActionJSON&)> plant;
        std::function<ActionResponse()> call;
        ActionErr expected;
    };
    const Row rows[] = {
        {"activate without authority", state("ready", passing),
         [&] { return runtime.activate("skill.alpha", false, "activate.one"); }, ActionErr::authorityMissing},
        {"resume without authority", state("paused"),
         [&] { return runtime.resume("skill.alpha", false, "resume.one"); }, ActionErr::authorityMissing},
        {"no checks, unknown id", none, [&] { return runtime.readinessCheck("skill.nobody", {}, "ready.one"); },
         ActionErr::invalidRequest},
        {"check id upper case", none,
         [&] {
             return runtime.readinessCheck("skill.alpha", {{"check.files", true, evidence}, {"Check", true, evidence}},
                                           "ready.one");
         },
         ActionErr::invalidRequest},
        {"evidence digest upper case", none,
         [&] {
             return runtime.readinessCheck("skill.alpha", {{"check.files", true, std::string(64, 'E')}}, "ready.one");
         },
         ActionErr::invalidRequest},
        {"readiness key upper case", none, [&] { return runtime.readinessCheck("skill.alpha", passing, "Ready.one"); },
         ActionErr::invalidRequest},
        {"readiness unknown id", none, [&] { return runtime.readinessCheck("skill.nobody", passing, "ready.one"); },
         ActionErr::invalidTransition},
        {"readiness repeated key", none,
         [&] { return runtime.readinessCheck("skill.alpha", passing, "install.alpha"); }, ActionErr::invalidTransition},
        {"readiness on ready", state("ready", passing),
         [&] { return runtime.readinessCheck("skill.alpha", passing, "ready.one"); }, ActionErr::invalidTransition},
        {"readiness on active", state("active", passing),
         [&] { return runtime.readinessCheck("skill.alpha", passing, "ready.one"); }, ActionErr::invalidTransition},
        {"activate on inactive", none, [&] { return runtime.activate("skill.alpha", true, "activate.one"); },
         ActionErr::invalidTransition},
        {"activate on ready without checks", state("ready"),
         [&] { return runtime.activate("skill.alpha", true, "activate.one"); }, ActionErr::invalidTransition},
        {"activate on ready with a failed check", state("ready", {{"check.files", false, evidence}}),
         [&] { return runtime.activate("skill.alpha", true, "activate.one"); }, ActionErr::invalidTransition},
        {"activate a retired one",
         [&](ActionJSON& record) {
             state("ready", passing)(record);
             record["packageState"] = "retired";
         },
         [&] { return runtime.activate("skill.alpha", true, "activate.one"); }, ActionErr::invalidTransition},
        {"pause on paused", state("paused"), [&] { return runtime.pause("skill.alpha", "pause.one"); },
         ActionErr::invalidTransition},
        {"resume on active", state("active"), [&] { return runtime.resume("skill.alpha", true, "resume.one"); },
         ActionErr::invalidTransition},
        {"retire unconfirmed", none, [&] { return runtime.retire("skill.alpha", false, "retire.one"); },
         ActionErr::confirmationRequired},
        {"uninstall unconfirmed, unknown id", none, [&] { return runtime.uninstall("skill.nobody", false, "Bad"); },
         ActionErr::confirmationRequired},
        {"uninstall an installed active one", state("active"),
         [&] { return runtime.uninstall("skill.alpha", true, "uninstall.one"); }, ActionErr::invalidTransition},
        {"retire while running", [](ActionJSON& record) { record["taskState"] = "running"; },
         [&] { return runtime.retire("skill.alpha", true, "retire.one"); }, ActionErr::invalidTransition},
        {"uninstall while running", [](ActionJSON& record) { record["taskState"] = "running"; },
         [&] { return runtime.uninstall("skill.alpha", true, "uninstall.one"); }, ActionErr::invalidTransition},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeFile(storeFile(), installed);
        plant(row.plant);
        const std::string bytes = test::readFile(storeFile());
        EXPECT_THROW_CASE((void)row.call(), row.expected);
        EXPECT_EQ(test::readFile(storeFile()), bytes);
    }
}

// A revision that cannot be raised any more refuses every action, whatever else it would say,
// and the one before it is still reached.
TEST_F(CapabilityActionTest, LargestRevisionRefusesEveryAction) {
    (void)installSkill("skill.alpha", "install.alpha");
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    plant([](ActionJSON& record) {
        record["availabilityState"] = "active";
        record["revision"] = largest - 1;
    });
    const auto paused = runtime.pause("skill.alpha", "pause.one");
    EXPECT_EQ(paused.record.revision, largest);
    const std::string bytes = test::readFile(storeFile());

    const std::vector<ActionCheck> passing{{"check.files", true, evidence}};
    const std::function<ActionResponse()> calls[] = {
        [&] { return runtime.readinessCheck("skill.alpha", passing, "action.one"); },
        [&] { return runtime.activate("skill.alpha", true, "action.one"); },
        [&] { return runtime.pause("skill.alpha", "action.one"); },
        [&] { return runtime.resume("skill.alpha", true, "action.one"); },
        [&] { return runtime.retire("skill.alpha", true, "action.one"); },
        [&] { return runtime.uninstall("skill.alpha", true, "action.one"); },
        [&] { return runtime.autoUpdateSameTrust("skill.alpha", "1.0.1", newContent, trust, true, "action.one"); },
        [&] {
            return runtime.observeImprovement("skill.alpha", {"feedback.one"}, evidence, std::nullopt, std::nullopt,
                                              "action.one");
        },
        [&] { return runtime.previewImprovement("skill.alpha", "diff.one", evidence, {"evidence.one"}, "action.one"); },
        [&] { return runtime.approveImprovement("skill.alpha", evidence, true, "action.one"); },
        [&] {
            return runtime.applyApprovedImprovement("skill.alpha", "1.0.1", newContent, trust, evidence, true,
                                                    "action.one");
        },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW_CASE((void)calls[i](), ActionErr::invalidTransition);
        EXPECT_EQ(test::readFile(storeFile()), bytes);
    }
}

// The same-trust update: refused under another trust or for the stored content; a failed
// post-update check keeps the content and says it rolled back, a passed one takes the new
// content; either way the replaced content is the rollback point and improvement evidence goes.
TEST_F(CapabilityActionTest, SameTrustUpdate) {
    (void)installSkill("skill.alpha", "install.alpha");
    (void)installSkill("skill.beta", "install.beta");
    (void)runtime.observeImprovement("skill.alpha", {"feedback.one"}, evidence, "1.1.0", newContent, "observe.one");
    const std::string bytes = test::readFile(storeFile());

    NativeCapabilityTrustTuple channel = trust;
    channel.updateChannel = "preview";
    NativeCapabilityTrustTuple scope = trust;
    scope.authorityScope = "skill.write";
    struct Row {
        const char* label;
        std::string version;
        std::string digest;
        NativeCapabilityTrustTuple tuple;
        std::string key;
        ActionErr expected;
    };
    const Row rows[] = {
        {"another channel", "1.1.0", newContent, channel, "update.one", ActionErr::trustDriftRequiresConfirmation},
        {"another scope", "1.1.0", newContent, scope, "update.one", ActionErr::trustDriftRequiresConfirmation},
        {"stored content, new version", "2.0.0", content, trust, "update.one",
         ActionErr::trustDriftRequiresConfirmation},
        {"two-number version", "1.1", newContent, trust, "update.one", ActionErr::invalidRequest},
        {"leading letter", "v1.1.0", newContent, trust, "update.one", ActionErr::invalidRequest},
        {"two suffix marks", "1.1.0-rc.1+build.7", newContent, trust, "update.one", ActionErr::invalidRequest},
        {"digest upper case", "1.1.0", std::string(64, 'A'), trust, "update.one", ActionErr::invalidRequest},
        {"channel outside the list",
         "1.1.0",
         newContent,
         {"pub.example", "local.dev", "skill.read", "beta"},
         "update.one",
         ActionErr::invalidRequest},
        {"repeated key", "1.1.0", newContent, trust, "observe.one", ActionErr::invalidTransition},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(
            (void)runtime.autoUpdateSameTrust("skill.alpha", row.version, row.digest, row.tuple, true, row.key),
            row.expected);
        EXPECT_EQ(test::readFile(storeFile()), bytes);
    }

    // A failed post-update check, to a lower version with a suffix: nothing but the marks.
    ActionJSON before = stored();
    const auto old = *runtime.record("skill.alpha");
    auto response = runtime.autoUpdateSameTrust("skill.alpha", "0.9.0-rc.1", newContent, trust, false, "update.two");
    expectOneStep(before, response, "same_trust_update", "update.two");
    EXPECT_EQ(response.status, "rolled_back_after_failed_postflight");
    EXPECT_EQ(response.record.version, "1.0.0");
    EXPECT_EQ(response.record.contentDigest, content);
    EXPECT_EQ(response.record.improvementState, "rolled_back");
    EXPECT_EQ(response.record.previousContentDigest, content);
    EXPECT_FALSE(response.record.improvementEvidence.has_value());
    ASSERT_TRUE(response.record.rollbackReceipt.has_value());
    const auto& rollback = *response.record.rollbackReceipt;
    EXPECT_EQ(rollback.action, "rollback_snapshot");
    EXPECT_EQ(rollback.idempotencyKey, "update.two");
    EXPECT_EQ(rollback.beforeDigest, old.recordDigest);
    EXPECT_EQ(rollback.afterDigest, content);
    EXPECT_EQ(rollback.receiptID,
              ActionRuntime::receiptID("rollback_snapshot", "update.two", old.recordDigest, content));

    // A passed one, to a lower version with new content.
    before = stored();
    response = runtime.autoUpdateSameTrust("skill.alpha", "0.9.0", newContent, trust, true, "update.three");
    expectOneStep(before, response, "same_trust_update", "update.three");
    EXPECT_EQ(response.status, "applied_local_only");
    EXPECT_EQ(response.record.version, "0.9.0");
    EXPECT_EQ(response.record.contentDigest, newContent);
    EXPECT_EQ(response.record.improvementState, "applied");
    EXPECT_EQ(response.record.previousContentDigest, content);
    ASSERT_TRUE(response.record.rollbackReceipt.has_value());
    EXPECT_EQ(response.record.rollbackReceipt->afterDigest, content);
    EXPECT_EQ(response.record.rollbackReceipt->action, "rollback_snapshot");

    // Neither the package nor the availability state stops it, and neither changes.
    ASSERT_NO_THROW((void)runtime.retire("skill.beta", true, "retire.beta"));
    response = runtime.autoUpdateSameTrust("skill.beta", "1.0.0", newContent, trust, true, "update.beta");
    EXPECT_EQ(response.record.packageState, "retired");
    EXPECT_EQ(response.record.availabilityState, "inactive");
    EXPECT_EQ(response.record.contentDigest, newContent);
}

// A failing system call anywhere in an activation reports durabilityFailure and leaves the old
// store and no temporary, except a failed folder flush after the new store is in place.
TEST_F(CapabilityActionTest, InjectedFaultsDuringActivation) {
    (void)installSkill("skill.alpha", "install.alpha");
    (void)runtime.readinessCheck("skill.alpha", {{"check.files", true, evidence}}, "ready.one");
    const std::string oldBytes = test::readFile(storeFile());
    (void)runtime.activate("skill.alpha", true, "activate.one");
    const std::string newBytes = test::readFile(storeFile());
    test::writeFile(storeFile(), oldBytes);
    const std::set<std::string> names{"native-capability-lifecycle.json", "native-capability-lifecycle.json.lock"};
    int newAfterFailure = 0;
    test::forEachInjectedFault<ActionErr>(
        {ActionErr::durabilityFailure}, [&] { (void)runtime.activate("skill.alpha", true, "activate.one"); },
        [&](bool threw) {
            const std::string now = test::readFile(storeFile());
            if (threw) {
                EXPECT_TRUE(now == oldBytes || now == newBytes);
                if (now == newBytes) ++newAfterFailure;
            } else {
                EXPECT_EQ(now, newBytes);
            }
            std::set<std::string> found;
            for (const auto& entry : fs::directory_iterator(root()))
                found.insert(entry.path().filename().string());
            EXPECT_EQ(found, names);
            test::writeFile(storeFile(), oldBytes);
        });
    EXPECT_LE(newAfterFailure, 1);
    EXPECT_EQ(test::readFile(storeFile()), newBytes);
}

} // namespace
} // namespace tavrix
