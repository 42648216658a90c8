// The capability lifecycle store: install in both forms, lookup, the checks before the store is
// read, the validation of every load (a damaged store stops every operation and is left as it
// is), the one atomic write per action under faults and kills, and two processes sharing a store.
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerBound.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Runtime = NativeCapabilityLifecycleRuntime;
using LifecycleErr = NativeCapabilityLifecycleError;
using Trust = NativeCapabilityTrustTuple;
using JSON = nlohmann::json;
using test::readFile;
using test::writeFile;

// Four digest-shaped values that differ from each other, so a check that read the wrong digest
// field would see the wrong letter. In the skill installs kC is the content and kD the uop digest;
// kE and kF mark other content, such as an improvement's candidate.
const std::string kC(64, 'c');
const std::string kD(64, 'd');
const std::string kE(64, 'e');
const std::string kF(64, 'f');
// A tuple that passes the checks. Refusal rows copy it and change one field, so the refusal can be
// put down to that field.
const Trust kTrust{"pub.example", "local.dev", "skill.read", "stable"};

// Lists one level of the folder, dot files included, as a set so that directory order does not
// matter. Comparing the whole set is what exposes a temporary file left behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Builds an authorization that the install accepts, for tests to spoil one field at a time. The
// digests each repeat a different character, and processStarted and upstreamMutated stay at their
// defaults, because setting either one to true gets the install refused.
NativeAgentInstallAuthorization authorization(WallTime now) {
    NativeAgentInstallAuthorization a;
    a.draftID = "draft.agent.one";
    a.revision = 3;
    a.definitionDigest = std::string(64, '1');
    a.manifestDigest = std::string(64, '2');
    a.registryDigest = std::string(64, '3');
    a.permissionManifestDigest = std::string(64, '4');
    a.draftDigest = std::string(64, '5');
    a.validationDigest = std::string(64, '6');
    a.previewDigest = std::string(64, '7');
    a.trustTuple = kTrust;
    // The expiry is counted from the caller's time and not from a fresh clock reading, so a test
    // that hands the same time to the install controls the distance to the boundary exactly.
    a.expiresAt = now + std::chrono::minutes(10);
    a.capabilityID = "agent.reviewer";
    a.packageVersion = "2.1.0-beta.1";
    a.contentDigest = kE;
    a.installAuthorized = true;
    return a;
}

// Gives each test a runtime on a data root that does not exist yet. Building the runtime touches
// nothing on disk; the first install makes the folder.
class CapabilityLifecycleTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path storeFile() const { return root() / "native-capability-lifecycle.json"; }
    Runtime runtime{root()};

    // Installs a confirmed skill with everything fixed but the id and the key, the two values that
    // a store may hold just once. Callers must pass a new pair for an install that is meant to
    // succeed.
    NativeCapabilityLifecycleResponse installSkill(const std::string& id, const std::string& key) const {
        return runtime.install("skill", id, "1.0.0", kC, kTrust, "uop.root.alpha", kD, key, true);
    }
    // Parses the file directly, past the runtime's own load checks, so tests see what is on disk
    // and can also edit a copy of it.
    JSON stored() const { return JSON::parse(readFile(storeFile())); }
};

// An install on an empty data root makes the folder and the file with the first record and its
// receipt; before it a lookup finds nothing and makes nothing.
TEST_F(CapabilityLifecycleTest, InstallOnEmptyRoot) {
    EXPECT_FALSE(runtime.record("skill.alpha").has_value());
    EXPECT_FALSE(fs::exists(root()));

    const auto response = installSkill("skill.alpha", "install.skill.alpha.001");
    // Folder and file are open to their owner alone: 0700 and 0600.
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(storeFile()), 0600u);
    EXPECT_EQ(response.schema, "tavrix.capability_lifecycle.runtime.v1");
    EXPECT_EQ(response.action, "install");
    EXPECT_EQ(response.status, "applied_local_only");
    EXPECT_EQ(response.uopHandle, "uop.handle.capability_lifecycle");
    EXPECT_EQ(response.uopDigest, kD);
    const auto& record = response.record;
    EXPECT_EQ(record.revision, 1);
    EXPECT_EQ(record.packageState, "installed");
    EXPECT_EQ(record.availabilityState, "inactive");
    EXPECT_EQ(record.improvementState, "none");
    EXPECT_EQ(record.typedImprovementState(), NativeCapabilityImprovementState::none);
    // A fixed hash works because each input of this install is a constant and no time enters the
    // record. It pins the canonical text: a change to a field name, the key order or the number
    // format would alter it, and stores written earlier would then fail their digest check on
    // load.
    EXPECT_EQ(record.recordDigest, "c57db6f92448f368dea7513a0e1489801283fe631cd800d5866b3a6fc3ec2be6");
    ASSERT_TRUE(response.receipt.has_value());
    // A first install has no earlier state, so the before digest is absent. In the file the key is
    // left out altogether and not written as null, which is checked further down.
    EXPECT_FALSE(response.receipt->beforeDigest.has_value());
    EXPECT_EQ(response.receipt->afterDigest, record.recordDigest);
    // The receipt id can be worked out again from the action, the key and the two digests; the
    // load relies on this to refuse a receipt whose id does not match its fields.
    EXPECT_EQ(response.receipt->receiptID,
              Runtime::receiptID("install", "install.skill.alpha.001", std::nullopt, record.recordDigest));
    EXPECT_EQ(response.toJSON().at("receipt"), response.receipt->toJSON());

    const JSON file = stored();
    // The three keys are records, receipts and rollbackSnapshots; the last is written even when it
    // is empty, and a store without it does not load.
    EXPECT_EQ(file.size(), 3u);
    EXPECT_EQ(file.at("rollbackSnapshots"), JSON::object());
    EXPECT_EQ(file.at("records"), JSON::array({record.toJSON()}));
    EXPECT_EQ(file.at("receipts"), JSON::array({response.receipt->toJSON()}));
    EXPECT_FALSE(file.at("receipts").at(0).contains("beforeDigest"));
    // The lookup returns an optional, so this comparison fails for a missing record as well as for
    // a different one.
    EXPECT_EQ(runtime.record("skill.alpha"), record);
    // The lock file stays beside the store after an install, while the temporary is gone.
    EXPECT_EQ(namesIn(root()),
              (std::set<std::string>{"native-capability-lifecycle.json", "native-capability-lifecycle.json.lock"}));
}

// Arguments are checked before the store is read: a damaged store does not even get looked at.
TEST_F(CapabilityLifecycleTest, ArgumentRefusals) {
    // Loading this text would give durabilityFailure. A row that gets invalidRequest or
    // confirmationRequired instead therefore shows that its check ran before the load.
    writeFile(storeFile(), "not json");
    struct Row {
        const char* label;
        std::function<NativeCapabilityLifecycleResponse()> call;
        LifecycleErr expected;
    };
    // Builds a call to be run later by the loop. The inner lambda copies the arguments, since they
    // are parameters of the outer one and are gone once it has returned; capturing them by
    // reference would leave the row with dangling references.
    const auto install = [&](std::string family, std::string id, std::string version, Trust trust, std::string key,
                             bool confirmed) {
        return
            [=, this] { return runtime.install(family, id, version, kC, trust, "uop.root.alpha", kD, key, confirmed); };
    };
    Trust upper = kTrust;
    upper.publisherID = "Pub";
    Trust channel = kTrust;
    channel.updateChannel = "nightly";
    // Each row breaks one rule, except the unconfirmed plugin, which breaks two: it must report
    // confirmationRequired, so the confirmation is checked before the family. The long key is one
    // "k" and 128 times "e", 129 characters in all. The version "1.2.3-" has a dash with nothing
    // after it, whereas a filled tail such as "2.1.0-beta.1" is accepted.
    const Row rows[] = {
        {"key upper case", install("skill", "skill.alpha", "1.0.0", kTrust, "Key.1", true),
         LifecycleErr::invalidRequest},
        {"key two characters", install("skill", "skill.alpha", "1.0.0", kTrust, "ab", true),
         LifecycleErr::invalidRequest},
        {"key of 129", install("skill", "skill.alpha", "1.0.0", kTrust, "k" + std::string(128, 'e'), true),
         LifecycleErr::invalidRequest},
        {"unconfirmed plugin", install("plugin", "skill.alpha", "1.0.0", kTrust, "install.one", false),
         LifecycleErr::confirmationRequired},
        {"family plugin", install("plugin", "skill.alpha", "1.0.0", kTrust, "install.one", true),
         LifecycleErr::invalidRequest},
        {"version two parts", install("skill", "skill.alpha", "1.2", kTrust, "install.one", true),
         LifecycleErr::invalidRequest},
        {"version empty tail", install("skill", "skill.alpha", "1.2.3-", kTrust, "install.one", true),
         LifecycleErr::invalidRequest},
        {"id digit first", install("skill", "1skill", "1.0.0", kTrust, "install.one", true),
         LifecycleErr::invalidRequest},
        {"trust upper case", install("skill", "skill.alpha", "1.0.0", upper, "install.one", true),
         LifecycleErr::invalidRequest},
        {"trust channel", install("skill", "skill.alpha", "1.0.0", channel, "install.one", true),
         LifecycleErr::invalidRequest},
        {"content digest upper case",
         [&] {
             // The length is right and the letter is a hex digit, so upper case is the one thing
             // left to refuse.
             return runtime.install("skill", "skill.alpha", "1.0.0", std::string(64, 'C'), kTrust, "uop.root.alpha", kD,
                                    "install.one", true);
         },
         LifecycleErr::invalidRequest},
        {"correlation id",
         [&] { return runtime.install("skill", "skill.alpha", "1.0.0", kC, kTrust, "Uop", kD, "install.one", true); },
         LifecycleErr::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)row.call(), row.expected);
    }
    EXPECT_EQ(readFile(storeFile()), "not json");
}

// A used idempotency key and an id that has a record, in any state, are refused; the file stays.
TEST_F(CapabilityLifecycleTest, TransitionRefusals) {
    (void)installSkill("skill.alpha", "install.skill.alpha.001");
    const std::string before = readFile(storeFile());
    // Each of these two calls repeats one value and renews the other: first a new id under a used
    // key, then a used id under a new key. Either repeat is enough for a refusal.
    EXPECT_THROW_CASE((void)installSkill("skill.beta", "install.skill.alpha.001"), LifecycleErr::invalidTransition);
    EXPECT_THROW_CASE((void)installSkill("skill.alpha", "install.skill.alpha.002"), LifecycleErr::invalidTransition);
    EXPECT_EQ(readFile(storeFile()), before);

    // An uninstalled record stays and keeps its id taken.
    JSON file = stored();
    // This is a reference into the parsed file, so the edits below change the document that is
    // written back.
    JSON& record = file["records"][0];
    record["packageState"] = "uninstalled";
    // The digest covers the record without its own digest field, so the old value has to go before
    // the hash is taken. With it left in, the load would find a different digest and call the
    // store damaged.
    record.erase("recordDigest");
    record["recordDigest"] = Runtime::canonicalSHA256(record);
    writeFile(storeFile(), file.dump());
    // This lookup loads the edited store, which shows that the new digest is accepted. The refusal
    // that follows thus comes from the taken id and not from damage.
    EXPECT_EQ(runtime.record("skill.alpha")->packageState, "uninstalled");
    EXPECT_THROW_CASE((void)installSkill("skill.alpha", "install.skill.alpha.003"), LifecycleErr::invalidTransition);
    EXPECT_EQ(readFile(storeFile()), file.dump());
}

// An install authorization is checked field by field before anything is read.
TEST_F(CapabilityLifecycleTest, AuthorizationInstall) {
    // One time serves both the authorization and the install, which makes the "expires now" row
    // exact: an expiry equal to the current time already counts as expired.
    const WallTime now = std::chrono::system_clock::now();
    // The trust tuple is passed a second time beside the one inside the authorization, and the two
    // must agree; the "other channel" row makes them differ.
    const auto install = [&](const NativeAgentInstallAuthorization& a, bool confirmed, const std::string& key) {
        return runtime.install(a, kTrust, "uop.root.agent", kD, key, confirmed, now);
    };
    struct Row {
        const char* label;
        std::function<void(NativeAgentInstallAuthorization&)> change;
        bool confirmed;
        LifecycleErr expected;
    };
    // The row that is both unconfirmed and expired expects invalidRequest, so the authorization's
    // validity is settled before the confirmation is asked for. This differs from the plain
    // install, where a missing confirmation is reported ahead of a bad family. The last three rows
    // spoil the values that would go into the record.
    const Row rows[] = {
        {"expires now", [&](auto& a) { a.expiresAt = now; }, true, LifecycleErr::invalidRequest},
        {"expired", [&](auto& a) { a.expiresAt = now - std::chrono::seconds(1); }, true, LifecycleErr::invalidRequest},
        {"not authorized", [](auto& a) { a.installAuthorized = false; }, true, LifecycleErr::invalidRequest},
        {"other channel", [](auto& a) { a.trustTuple.updateChannel = "preview"; }, true, LifecycleErr::invalidRequest},
        {"draft digest upper case", [](auto& a) { a.draftDigest = std::string(64, 'A'); }, true,
         LifecycleErr::invalidRequest},
        {"preview digest short", [](auto& a) { a.previewDigest = std::string(63, '7'); }, true,
         LifecycleErr::invalidRequest},
        {"process started", [](auto& a) { a.processStarted = true; }, true, LifecycleErr::invalidRequest},
        {"upstream mutated", [](auto& a) { a.upstreamMutated = true; }, true, LifecycleErr::invalidRequest},
        {"unconfirmed", [](auto&) {}, false, LifecycleErr::confirmationRequired},
        {"unconfirmed and expired", [&](auto& a) { a.expiresAt = now; }, false, LifecycleErr::invalidRequest},
        {"capability id", [](auto& a) { a.capabilityID = "Agent"; }, true, LifecycleErr::invalidRequest},
        {"package version", [](auto& a) { a.packageVersion = "v2"; }, true, LifecycleErr::invalidRequest},
        {"content digest", [](auto& a) { a.contentDigest = "e"; }, true, LifecycleErr::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from a fresh valid authorization, so changes do not add up from row to
        // row.
        auto a = authorization(now);
        row.change(a);
        EXPECT_THROW_CASE((void)install(a, row.confirmed, "install.agent.one"), row.expected);
    }
    // The refused calls have not even made the data folder.
    EXPECT_FALSE(fs::exists(root()));

    // The draft id and revision are not read.
    auto a = authorization(now);
    a.draftID = "";
    a.revision = -4;
    const auto response = install(a, true, "install.agent.one");
    // The caller passes no family: this form of install sets it to "agent". The id, version and
    // content digest come from the authorization, the correlation id from the argument.
    EXPECT_EQ(response.record.family, "agent");
    EXPECT_EQ(response.record.id, "agent.reviewer");
    EXPECT_EQ(response.record.version, "2.1.0-beta.1");
    EXPECT_EQ(response.record.contentDigest, kE);
    EXPECT_EQ(response.record.uopRootCorrelationID, "uop.root.agent");
    // The key is new but the id agent.reviewer now has a record, so a valid authorization does not
    // get past the rule of one record per id.
    EXPECT_THROW_CASE((void)install(authorization(now), true, "install.agent.two"), LifecycleErr::invalidTransition);
}

// ---- Damaged stores ----

// A stored record's digest set again after a change, so that only the changed rule fails.
void resign(JSON& record) {
    // The record is changed in place. A test that wants a wrong digest must set it after this call
    // or leave the call out, because the digest is replaced here.
    record.erase("recordDigest");
    record["recordDigest"] = Runtime::canonicalSHA256(record);
}

JSON receiptJSON(const std::string& action, const std::string& key, const std::optional<std::string>& before,
                 const std::string& after) {
    // The id is derived from the same four values that go into the receipt, so the result passes
    // the load's check on receipt ids. Rows that need a bad id overwrite it afterwards.
    return NativeCapabilityReceipt::make(Runtime::receiptID(action, key, before, after), action, key, before, after)
        .toJSON();
}

// An improvement that was applied: evidence with candidate, preview and approval, and the record
// at the candidate's version and content.
JSON appliedRecord(JSON record) {
    // The record arrives by value, so the caller's copy stays at its base version and can serve
    // other rows.
    NativeCapabilityImprovementEvidence evidence;
    evidence.feedbackHandles = {"feedback.one"};
    evidence.feedbackDigest = kE;
    // The base version and content are read here, before the record's own fields are moved on to
    // the candidate's. Taken later they would equal the candidate's.
    evidence.baseVersion = record.at("version").get<std::string>();
    evidence.baseContentDigest = record.at("contentDigest").get<std::string>();
    evidence.candidateVersion = "1.1.0";
    evidence.candidateContentDigest = kF;
    evidence.diffHandle = "diff.one";
    evidence.diffDigest = std::string(64, 'a');
    evidence.evidenceHandles = {"evidence.one", "evidence.two"};
    // The preview digest ties together the id, the base, the candidate, the trust tuple, the
    // feedback digest, the diff and the evidence handles. The feedback handles themselves are not
    // part of it, which lets rows swap them without working out a new preview.
    evidence.previewDigest =
        Runtime::previewDigest({record.at("id").get<std::string>(), evidence.baseVersion, evidence.baseContentDigest,
                                "1.1.0", kF, NativeCapabilityTrustTuple::fromJSON(record.at("trustTuple")), kE,
                                "diff.one", std::string(64, 'a'), evidence.evidenceHandles});
    // The approval names the preview digest as its after digest, so it belongs to this one
    // preview; the preview digest therefore has to be set first.
    evidence.approvalReceipt = NativeCapabilityReceipt::fromJSON(
        receiptJSON("improvement_approval", "approve.one", std::nullopt, *evidence.previewDigest));
    record["improvementEvidence"] = evidence.toJSON();
    record["improvementState"] = "applied";
    // An applied record must stand at the candidate's version and content. With base 1.0.0 and kC,
    // the result is 1.1.0 and kF.
    record["version"] = "1.1.0";
    record["contentDigest"] = kF;
    // Signing comes last, since each field set above is covered by the digest.
    resign(record);
    return record;
}

// The canonical text written straight from the fields is the platform writer's compact sorted
// form of the JSON, optionals present or absent, and the record digest is taken over it.
TEST_F(CapabilityLifecycleTest, CanonicalTextMatchesJSON) {
    (void)installSkill("skill.alpha", "install.skill.alpha.001");
    // One record without the optional fields and one with them filled run through the same
    // comparison, so both the written and the left-out branches of the direct writer are covered.
    const JSON plain = stored().at("records").at(0);
    JSON full = appliedRecord(plain);
    full["activationReceipt"] = receiptJSON("activate", "activate.one", std::string(64, '9'), kC);
    full["rollbackReceipt"] = receiptJSON("rollback_point", "update.one", std::nullopt, kC);
    full["previousContentDigest"] = kC;
    // The second check id holds a slash and double quotes, so the direct writer must escape them
    // just as the platform writer does.
    full["readinessChecks"] = JSON::array({{{"checkID", "check.one"}, {"passed", true}, {"evidenceDigest", kE}},
                                           {{"checkID", "check/two\"q\""}, {"passed", false}, {"evidenceDigest", kD}}});
    // The fields were added after appliedRecord had signed the record, so the digest is taken
    // again.
    resign(full);
    NativeCapabilityLifecycleStore store;
    for (const JSON& json : {plain, full}) {
        const auto record = NativeCapabilityLifecycleRecord::fromJSON(json);
        std::string text;
        record.appendCanonical(text, true);
        // The text with true matches the full JSON, digest included. The digest itself is taken
        // over the unsigned form, since it cannot cover its own value.
        EXPECT_EQ(text, PlatformJSON::compactSorted(record.toJSON()));
        EXPECT_EQ(Runtime::recordDigest(record), Runtime::canonicalSHA256(record.unsignedJSON()));
        store.records.push_back(record);
        // The snapshot key carries a slash and a character outside ASCII, so the escaping of map
        // keys is compared too and not just that of values.
        store.rollbackSnapshots["receipt.\u00e9/" + record.id] = record;
    }
    store.receipts.push_back(NativeCapabilityReceipt::fromJSON(full.at("activationReceipt")));
    EXPECT_EQ(store.canonicalText(), PlatformJSON::compactSorted(store.toJSON()));
    // A missing before digest and an empty one give the same id, because the hashed object holds
    // an empty string for a missing one.
    EXPECT_EQ(Runtime::receiptID("install", "install.one", std::nullopt, kC),
              Runtime::receiptID("install", "install.one", std::string(), kC));
    // The id is "receipt." and the first 24 hex digits of the hash, 32 characters in all.
    EXPECT_EQ(Runtime::receiptID("install", "install.one", std::nullopt, kC),
              "receipt." + Runtime::canonicalSHA256(
                               {{"action", "install"}, {"key", "install.one"}, {"before", ""}, {"after", kC}})
                               .substr(0, 24));
}

// Every load checks the whole store: a damaged one stops lookups and actions alike and is left as
// it is; the checks reach rollback snapshots too.
TEST_F(CapabilityLifecycleTest, DamagedStoreStopsEverything) {
    (void)installSkill("skill.alpha", "install.skill.alpha.001");
    // Both copies come from a store the runtime wrote itself. The rows change copies of them, so
    // each row begins from a valid state.
    const JSON valid = stored();
    const JSON record = valid.at("records").at(0);

    using Change = std::function<void(JSON&)>;
    // Edits the stored record and signs it again, so that the digest check does not hide the rule
    // under test. The row that edits recordDigest itself passes false, since signing would undo
    // its edit. The returned lambda copies the edit because it outlives this call.
    const auto onRecord = [](std::function<void(JSON&)> edit, bool sign = true) -> Change {
        return [=](JSON& store) {
            edit(store["records"][0]);
            if (sign) resign(store["records"][0]);
        };
    };
    // Files an edited, freshly signed copy of the record as a rollback snapshot. The row with an
    // empty edit loads under the same key, so the failing snapshot rows fail through their edits
    // and not through the key.
    const auto onSnapshot = [&](std::function<void(JSON&)> edit) -> Change {
        return [=](JSON& store) {
            JSON snapshot = record;
            edit(snapshot);
            resign(snapshot);
            store["rollbackSnapshots"]["receipt.000000000000000000000000"] = snapshot;
        };
    };
    // Swaps the whole document for a string, which the loop below writes out as raw bytes. This
    // allows contents that no JSON value could produce.
    const auto text = [](std::string bytes) { return [bytes](JSON& store) { store = bytes; }; };
    struct Row {
        const char* label;
        Change change;
        bool loads;
    };
    // The repeated key row puts {"records":[], in front of the dump without its opening brace, so
    // records appears twice; many parsers would quietly keep one of them, but the load refuses.
    // The two receipts with one key have different actions, install and activate, so a key is
    // unique across actions and not per action.
    const Row rows[] = {
        {"as stored", [](JSON&) {}, true},
        {"extra keys",
         [](JSON& s) {
             // The note inside the record is added without signing again, and the store still
             // loads: the digest is worked out from the known fields and not from the text in the
             // file.
             s["comment"] = "kept by hand";
             s["records"][0]["note"] = 1;
         },
         true},
        {"valid snapshot", onSnapshot([](JSON&) {}), true},
        {"applied improvement", [&](JSON& s) { s["records"][0] = appliedRecord(record); }, true},
        {"empty file", text(""), false},
        {"not JSON", text("{\"records\":["), false},
        {"no rollbackSnapshots", [](JSON& s) { s.erase("rollbackSnapshots"); }, false},
        {"repeated key", [](JSON& s) { s = "{\"records\":[]," + s.dump().substr(1); }, false},
        {"records not an array", [](JSON& s) { s["records"] = JSON::object(); }, false},
        {"revision as text", onRecord([](JSON& r) { r["revision"] = "1"; }), false},
        {"edited recordDigest", onRecord([](JSON& r) { r["recordDigest"] = std::string(64, '0'); }, false), false},
        {"revision 0", onRecord([](JSON& r) { r["revision"] = 0; }), false},
        {"network called", onRecord([](JSON& r) { r["networkCalled"] = true; }), false},
        {"upstream mutated", onRecord([](JSON& r) { r["upstreamMutated"] = true; }), false},
        {"first install unconfirmed", onRecord([](JSON& r) { r["explicitFirstInstall"] = false; }), false},
        {"family plugin", onRecord([](JSON& r) { r["family"] = "plugin"; }), false},
        {"improvement word", onRecord([](JSON& r) { r["improvementState"] = "rolledBack"; }), false},
        {"snapshot digest",
         [&](JSON& s) {
             // The snapshot is placed by hand here because onSnapshot would sign it again and so
             // repair the digest.
             JSON snapshot = record;
             snapshot["recordDigest"] = std::string(64, '0');
             s["rollbackSnapshots"]["receipt.000000000000000000000000"] = snapshot;
         },
         false},
        {"snapshot revision 0", onSnapshot([](JSON& r) { r["revision"] = 0; }), false},
        {"snapshot flag", onSnapshot([](JSON& r) { r["credentialAccessed"] = true; }), false},
        {"snapshot first install", onSnapshot([](JSON& r) { r["explicitFirstInstall"] = false; }), false},
        {"rollback receipt alone", onRecord([](JSON& r) {
             // A rollback receipt and the previous content digest belong together; this row and
             // the one after it store one half each, and both are refused.
             r["rollbackReceipt"] = receiptJSON("rollback_point", "update.one", std::nullopt, kC);
         }),
         false},
        {"previous content alone", onRecord([](JSON& r) { r["previousContentDigest"] = kC; }), false},
        {"activation receipt id", onRecord([](JSON& r) {
             // The id has the right shape but does not follow from the receipt's fields. The
             // record around it is signed again, so the mismatched id is all that is wrong.
             JSON receipt = receiptJSON("activate", "activate.one", std::nullopt, kC);
             receipt["receiptID"] = "receipt.000000000000000000000000";
             r["activationReceipt"] = receipt;
         }),
         false},
        {"two receipts with one key",
         [](JSON& s) { s["receipts"].push_back(receiptJSON("activate", "install.skill.alpha.001", std::nullopt, kC)); },
         false},
        {"two records with one id", [](JSON& s) { s["records"].push_back(s["records"][0]); }, false},
        {"receipt id not derived", [](JSON& s) { s["receipts"][0]["receiptID"] = "receipt.000000000000000000000000"; },
         false},
        {"recorded after mutation", [](JSON& s) { s["receipts"][0]["recordedBeforeMutation"] = false; }, false},
        {"applied other content",
         [&](JSON& s) {
             JSON applied = appliedRecord(record);
             // The state says applied and the evidence names kF as the candidate's content, but
             // the record still holds kC.
             applied["contentDigest"] = kC;
             resign(applied);
             s["records"][0] = applied;
         },
         false},
        {"diff handle without preview",
         [&](JSON& s) {
             JSON candidate = appliedRecord(record);
             // Version and content go back to the base, because a candidate that has not been
             // applied leaves the record as it was.
             candidate["version"] = "1.0.0";
             candidate["contentDigest"] = kC;
             candidate["improvementState"] = "candidate";
             JSON& evidence = candidate["improvementEvidence"];
             // With the preview digest, the diff digest, the approval and the evidence handles
             // gone, the diff handle is the one part of a preview that remains. Such a half-filled
             // preview is refused.
             evidence.erase("previewDigest");
             evidence.erase("diffDigest");
             evidence.erase("approvalReceipt");
             evidence["evidenceHandles"] = JSON::array();
             resign(candidate);
             s["records"][0] = candidate;
         },
         false},
        {"candidate without evidence", onRecord([](JSON& r) { r["improvementState"] = "candidate"; }), false},
        {"32 feedback handles",
         [&](JSON& s) {
             JSON applied = appliedRecord(record);
             JSON handles = JSON::array();
             // Counting from 100 gives feedback.100 to feedback.131, all different, so the rule
             // against repeated handles is not touched and the row tests the number alone.
             // Together with the 33-handle row it sets the limit at exactly 32.
             for (int i = 0; i < 32; ++i)
                 handles.push_back("feedback." + std::to_string(100 + i));
             applied["improvementEvidence"]["feedbackHandles"] = handles;
             resign(applied);
             s["records"][0] = applied;
         },
         true},
        {"feedback handle twice",
         [&](JSON& s) {
             JSON applied = appliedRecord(record);
             // These braces make an array of two strings; the library would read them as an object
             // only if each element were itself a pair.
             applied["improvementEvidence"]["feedbackHandles"] = {"feedback.one", "feedback.one"};
             resign(applied);
             s["records"][0] = applied;
         },
         false},
        {"33 feedback handles",
         [&](JSON& s) {
             JSON applied = appliedRecord(record);
             JSON handles = JSON::array();
             // One more than the accepted row: feedback.100 to feedback.132.
             for (int i = 0; i < 33; ++i)
                 handles.push_back("feedback." + std::to_string(100 + i));
             applied["improvementEvidence"]["feedbackHandles"] = handles;
             resign(applied);
             s["records"][0] = applied;
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        JSON changed = valid;
        row.change(changed);
        // A string stands for raw file contents and is written as it is; dumping it would add
        // quotes and escapes.
        const std::string bytes = changed.is_string() ? changed.get<std::string>() : changed.dump();
        writeFile(storeFile(), bytes);
        if (row.loads) {
            EXPECT_TRUE(runtime.record("skill.alpha").has_value());
            continue;
        }
        EXPECT_THROW_CASE((void)runtime.record("skill.alpha"), LifecycleErr::durabilityFailure);
        // The id and the key are both new, so on a sound store this install would go through. The
        // refusal can therefore come only from the load.
        EXPECT_THROW_CASE((void)installSkill("skill.beta", "install.skill.beta.001"), LifecycleErr::durabilityFailure);
        EXPECT_EQ(readFile(storeFile()), bytes);
    }
}

// The store's name must be a regular file of ours: a link or a FIFO stops everything at once.
TEST_F(CapabilityLifecycleTest, StoreNameNotAFile) {
    (void)installSkill("skill.alpha", "install.skill.alpha.001");
    // The link leads to a valid store, so the refusal is about the kind of file and not its
    // contents.
    const fs::path elsewhere = sandbox.work() / "elsewhere.json";
    fs::rename(storeFile(), elsewhere);
    fs::create_symlink(elsewhere, storeFile());
    EXPECT_THROW_CASE((void)runtime.record("skill.alpha"), LifecycleErr::durabilityFailure);
    EXPECT_THROW_CASE((void)installSkill("skill.beta", "install.skill.beta.001"), LifecycleErr::durabilityFailure);
    // Saving by rename would have put a regular file in the link's place, so a link that is still
    // there shows that nothing was saved.
    EXPECT_TRUE(fs::is_symlink(storeFile()));

    // This removes the link and leaves its target alone.
    fs::remove(storeFile());
    // A plain blocking open of a FIFO for reading waits until a writer appears, and none does
    // here, so a runtime that opened it that way would hang the test instead of failing.
    ASSERT_EQ(::mkfifo(storeFile().c_str(), 0600), 0);
    EXPECT_THROW_CASE((void)runtime.record("skill.alpha"), LifecycleErr::durabilityFailure);
    EXPECT_THROW_CASE((void)installSkill("skill.beta", "install.skill.beta.001"), LifecycleErr::durabilityFailure);
    EXPECT_TRUE(fs::is_fifo(storeFile()));
}

// A store that is a hard link to an outside file, another user's, 3 GiB or a FIFO, planted after
// a read one, stops lookups and actions with durabilityFailure and stays as it was.
TEST_F(CapabilityLifecycleTest, PlantedStoresAreRefused) {
    (void)installSkill("skill.alpha", "install.skill.alpha.001");
    // The same runtime has now read a good store once. The refusals below show that it checks the
    // file again on each call and does not answer from what it read before.
    ASSERT_TRUE(runtime.record("skill.alpha").has_value());
    const std::string valid = readFile(storeFile());
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto watched = test::plant(row.plant, storeFile(), sandbox.work() / "outside", valid);
        // Taken after the planting and before the calls, so the comparison below covers just what
        // the runtime did.
        const test::FileSnapshot before = test::snapshotOf(watched);
        EXPECT_THROW_CASE((void)runtime.record("skill.alpha"), LifecycleErr::durabilityFailure);
        EXPECT_THROW_CASE((void)installSkill("skill.beta", "install.skill.beta.001"), LifecycleErr::durabilityFailure);
        EXPECT_EQ(test::snapshotOf(watched), before);
        // Nor does the refused install leave its temporary beside the store.
        EXPECT_FALSE(fs::exists(root() / ".native-capability-lifecycle.json.tmp"));
    }
}

// Keys the format does not define are read, then gone after the next save; the rest is kept.
TEST_F(CapabilityLifecycleTest, UnknownKeysDropAtNextSave) {
    (void)installSkill("skill.alpha", "install.skill.alpha.001");
    JSON file = stored();
    file["comment"] = "hand edit";
    file["records"][0]["note"] = "hand edit";
    writeFile(storeFile(), file.dump());
    (void)installSkill("skill.beta", "install.skill.beta.001");
    const JSON after = stored();
    // The save writes out the typed records and not the parsed document, so what has no field in
    // them is lost. Anything to be kept across saves needs a defined field.
    EXPECT_FALSE(after.contains("comment"));
    EXPECT_FALSE(after.at("records").at(0).contains("note"));
    EXPECT_EQ(after.at("records").size(), 2u);
    EXPECT_EQ(after.at("receipts").size(), 2u);
    // A new record goes after the existing ones.
    EXPECT_EQ(after.at("records").at(1).at("id"), "skill.beta");
}

// A failing system call anywhere in an install reports durabilityFailure and leaves the old store
// and no temporary; only a failed folder flush comes after the new store is in place.
TEST_F(CapabilityLifecycleTest, InjectedFaultsKeepOldStore) {
    for (const char* id : {"skill.one", "skill.two", "skill.three"})
        (void)installSkill(id, std::string("install.") + id);
    const std::string oldBytes = readFile(storeFile());
    (void)installSkill("skill.four", "install.skill.four");
    // This run without faults gives the expected bytes. They can be compared with later runs
    // because the same install on the same old store writes the same text, with no time or random
    // value in it.
    const std::string newBytes = readFile(storeFile());
    // The old store has to come back before the loop, as skill.four would otherwise be taken and
    // its key used.
    writeFile(storeFile(), oldBytes);
    int newAfterFailure = 0;
    test::forEachInjectedFault<LifecycleErr>(
        {LifecycleErr::durabilityFailure}, [&] { (void)installSkill("skill.four", "install.skill.four"); },
        [&](bool threw) {
            const std::string now = readFile(storeFile());
            if (threw) {
                // After a failure the store is one of the two whole versions, never a mixture. New
                // bytes together with an error mean that the replacement was done before the
                // failing call.
                EXPECT_TRUE(now == oldBytes || now == newBytes);
                if (now == newBytes) ++newAfterFailure;
            } else {
                EXPECT_EQ(now, newBytes);
            }
            EXPECT_EQ(namesIn(root()), (std::set<std::string>{"native-capability-lifecycle.json",
                                                              "native-capability-lifecycle.json.lock"}));
            // Sets up the next round: if the install had gone through, asking for it again would
            // give invalidTransition, which is not the error the loop accepts.
            writeFile(storeFile(), oldBytes);
        });
    // One call at most may fail after the replacement, the folder flush. A second such case would
    // mean that another fallible step had been placed behind it.
    EXPECT_LE(newAfterFailure, 1);
    // The check puts the old bytes back each time it runs, so new bytes here come from an install
    // that ran after the last check.
    EXPECT_EQ(readFile(storeFile()), newBytes);
}

// A writer killed before any one of its system calls leaves a store that loads, old or new.
TEST_F(CapabilityLifecycleTest, KilledWriterLeavesOldOrNew) {
    // Without the fault hook there is no way to stop the writer at a chosen call, so the test ends
    // here.
    if (test::leftOutWithoutFaultHook("its kill loop")) return;
    for (const char* id : {"skill.one", "skill.two"})
        (void)installSkill(id, std::string("install.") + id);
    const std::string oldBytes = readFile(storeFile());
    int sawNew = 0;
    // The first function restores the old store, the second is the install that gets killed, and
    // the third examines what was left behind.
    const int kills = test::forEachKilledCall(
        [&] { writeFile(storeFile(), oldBytes); }, [&] { (void)installSkill("skill.three", "install.skill.three"); },
        [&] {
            // This lookup is the actual load check: a half-written store would throw here.
            const auto three = runtime.record("skill.three");
            EXPECT_TRUE(runtime.record("skill.two").has_value());
            if (three) ++sawNew;
            const std::string now = readFile(storeFile());
            // If the bytes are no longer the old ones, the new record must be in them.
            EXPECT_TRUE(now == oldBytes || three.has_value());
            // The next action succeeds and clears the killed
            // writer's temporary.
            (void)installSkill("skill.four", "install.skill.four");
            EXPECT_EQ(namesIn(root()), (std::set<std::string>{"native-capability-lifecycle.json",
                                                              "native-capability-lifecycle.json.lock"}));
        });
    if (!test::leftOutWithoutFaultHook()) {
        // These counts guard against a loop that tests nothing: it must have killed the writer at
        // more than ten calls, and at least one kill must have come after the new store was in
        // place.
        EXPECT_GT(kills, 10);
        EXPECT_GE(sawNew, 1);
    }
    EXPECT_TRUE(runtime.record("skill.three").has_value());
}

// Two processes installing into one store keep every install: the file lock orders them. An
// install whose bounded lock wait ran out while the other held the lock is asked again.
TEST_F(CapabilityLifecycleTest, TwoProcessesKeepEveryInstall) {
    // Two processes with 200 installs each should leave 400 records and 400 receipts.
    constexpr int perProcess = 200;
    std::vector<pid_t> children;
    for (const char* prefix : {"left", "right"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child reports through its exit code, since a failed expectation recorded in its
            // own memory would not reach the parent.
            int status = 0;
            try {
                // Each child opens the store through a runtime of its own, so the file is all that
                // the two share.
                const Runtime own{root()};
                for (int i = 0; i < perProcess; ++i) {
                    const std::string id = std::string("skill.") + prefix + "." + std::to_string(i);
                    // An install that timed out waiting for the lock has saved nothing, so the
                    // same id and key can be used for the next try.
                    test::retryWhileBusy(LifecycleErr::durabilityFailure, [&] {
                        (void)own.install("skill", id, "1.0.0", kC, kTrust, "uop.root.alpha", kD, "install." + id,
                                          true);
                    });
                    // A process acting back to back could take the lock again before the other's
                    // next try; a short pause gives the other its turn within the bounded wait.
                    ::usleep(2000);
                }
            } catch (...) {
                // No exception may leave the child, or it would carry on as a second copy of the
                // test program. It ends with _exit for the same reason: that skips destructors and
                // exit handlers, which belong to the parent.
                status = 1;
            }
            ::_exit(status);
        }
        // Both children are started before either is waited for; waiting inside this loop would
        // run them one after the other and test nothing.
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const JSON file = stored();
    // If both had read the same store and saved in turn, the later save would have dropped the
    // other's record and the count would fall short of 400.
    EXPECT_EQ(file.at("records").size(), 2u * perProcess);
    EXPECT_EQ(file.at("receipts").size(), 2u * perProcess);
    // The numbers run from 0 to 199, so these look up the last install of one process and the
    // first of the other.
    EXPECT_TRUE(runtime.record("skill.left.199").has_value());
    EXPECT_TRUE(runtime.record("skill.right.0").has_value());
}

// Installs fill a store up to the bound, and it reads back whole; the install that would pass it
// is refused with durabilityFailure and the store's bytes unchanged. The default bound is 256 MiB:
// a file one byte larger is refused before it is read.
TEST_F(CapabilityLifecycleTest, WritesStopAtTheStoreBound) {
    // A bound of 32 KiB is reached after a modest number of installs, which keeps the test quick.
    constexpr std::size_t bound = 32 * 1024;
    const Runtime bounded(root(), bound);
    std::vector<NativeCapabilityLifecycleRecord> installed;
    const auto installNext = [&](int i) {
        char id[16];
        // The name takes 10 characters and the closing null, well within the 16 bytes.
        std::snprintf(id, sizeof id, "skill.b%03d", i); // one width: every record is as long
        // The install runs before the push, so a refused one throws and adds nothing. The list
        // thus holds exactly the accepted installs, which the count below confirms.
        installed.push_back(
            bounded.install("skill", id, "1.0.0", kC, kTrust, "uop.root.alpha", kD, std::string("key.") + id, true)
                .record);
    };
    const int taken = test::writeUntilRefused(storeFile(), bound, LifecycleErr::durabilityFailure, installNext);
    ASSERT_EQ(installed.size(), static_cast<std::size_t>(taken));
    EXPECT_EQ(namesIn(root()),
              (std::set<std::string>{"native-capability-lifecycle.json", "native-capability-lifecycle.json.lock"}));
    // Reads through the runtime and compares whole records, so a store that is nearly full must
    // still pass each load check.
    test::readBackEach(storeFile(), installed.size(),
                       [&](std::size_t i) { EXPECT_EQ(bounded.record(installed[i].id), installed[i]); });
    EXPECT_EQ(stored()["records"].size(), installed.size());

    // The fixture's runtime was built without a bound and so has the default one.
    EXPECT_EQ(runtime.storeBound(), Runtime::maximumStoreBytes);
    EXPECT_EQ(Runtime::maximumStoreBytes, std::size_t{256} * 1024 * 1024);
    // Extending the file sets its size to 268435457 bytes without writing that much data, so the
    // test needs little disk space.
    fs::resize_file(storeFile(), Runtime::maximumStoreBytes + 1); // sparse
    EXPECT_THROW_CASE((void)runtime.record(installed.front().id), LifecycleErr::durabilityFailure);
    EXPECT_THROW_CASE((void)installSkill("skill.other", "key.other"), LifecycleErr::durabilityFailure);
    // The size alone is compared, as reading the whole file back would take over 256 MiB of
    // memory.
    EXPECT_EQ(fs::file_size(storeFile()), Runtime::maximumStoreBytes + 1);
}

} // namespace
} // namespace tavrix
