// Manifest classification: the acceptance check and digests of a package manifest, the receipt
// and its three checks, and the ledger (first write, replays, refused ledgers, faults, and two
// writers at once in one process or two).
#include "runtime/capability/NativeCapabilityManifestClassificationRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerBound.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Classification = NativeCapabilityManifestClassificationRuntime;
using ClassErr = NativeCapabilityManifestClassificationError;
using Manifest = NativeCapabilityPackageManifestDocument;
using ClassReceipt = NativeCapabilityManifestClassificationReceipt;
using ClassRequest = NativeCapabilityManifestClassificationRequest;
using JSON = nlohmann::json;
using test::readFile;
using test::writeFile;

// Three digests of valid shape that differ from each other, so a value that ends up in the wrong
// field shows in a comparison.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');
const std::string kHexC(64, 'c');

// A manifest that passes every rule, its digest sealed.
Manifest validManifest() {
    // Tests change single fields of this manifest and expect one particular refusal, so it must
    // break no rule by itself.
    Manifest m;
    m.schema = "tavrix.capability_lifecycle.package_manifest.v1";
    m.schemaVersion = 1;
    m.canonicalProfile = "tavrix.canonical_json.sha256.v1";
    m.family = "skill";
    m.packageID = "skill.reader";
    m.version = "1.2.0";
    m.contentDigest = kHexA;
    m.source = {"git.archive", "provenance.reader", kHexB};
    // These four values have a known digest that two tests below compare as a literal; changing
    // one of them breaks both.
    m.trustTuple = {"pub.example", "local.dev", "skill.read", "stable"};
    m.dependencies = {{"tool.grep", "2.0.0-rc.1", kHexC}};
    m.actionHandles = {"read.file", "read.tree"};
    // All four must be true for the shared manifest to pass. `upstreamMutation` keeps its default,
    // because a manifest with that flag set is refused.
    m.immutableSource = m.allowlistVerified = m.hashVerified = m.rollbackAvailable = true;
    // Has to stay last, since the digest covers the fields set above it.
    m.manifestDigest = Classification::canonicalManifestDigest(m);
    return m;
}

// Works on a copy, so the caller's manifest keeps its old digest. This is how a test gets a
// changed manifest that fails for its content and not for a stale digest.
Manifest sealed(Manifest m) {
    m.manifestDigest = Classification::canonicalManifestDigest(m);
    return m;
}

// The expected digest is copied from the manifest as it is now; a test that wants the two to
// disagree changes one of them afterwards. Equal arguments give equal requests, which the replay
// tests rely on.
ClassRequest requestFor(const Manifest& m, const std::string& key = "task.alpha-01",
                        const std::string& at = "2026-03-01T09:30:00Z") {
    return ClassRequest(m, m.manifestDigest, key, "corr.alpha-01", at);
}

// Lists every name directly in the folder, lock files and temporaries included, so comparing the
// whole set also catches files left behind.
std::set<std::string> entriesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// An empty result means the manifest was accepted. Exceptions of another type are not caught here
// and fail the test.
std::optional<ClassErr> checkOutcome(const Manifest& m) {
    try {
        Classification::checkManifest(m);
        return std::nullopt;
    } catch (const Error<ClassErr>& error) {
        return error.code();
    }
}

// Every acceptance rule, one row each; a row's manifest is sealed after its change unless the row
// is about the digest.
TEST(ManifestAcceptanceTest, RulesInOrder) {
    using Change = std::function<void(Manifest&)>;
    // `seal` is true unless a row says otherwise; only the two rows about the digest itself switch
    // it off.
    struct Row {
        const char* label;
        Change change;
        std::optional<ClassErr> expected;
        bool seal = true;
    };
    // Every entry gets its own package id, so in the rows with 32 and 33 dependencies only the
    // count can decide.
    const auto dependencies = [](int count) {
        std::vector<Manifest::Dependency> list;
        for (int i = 0; i < count; ++i)
            list.push_back({"dep.package-" + std::to_string(i), "1.0.0", kHexC});
        return list;
    };
    const auto handles = [](int count) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i)
            list.push_back("handle." + std::to_string(i));
        return list;
    };
    // Returns the change itself for use in a row. The inner function holds its own copy of the
    // text, because the parameter is gone by the time the row runs.
    const auto dependencyRange = [](std::string range) {
        return [range](Manifest& m) { m.dependencies = {{"tool.grep", range, kHexC}}; };
    };
    const auto packageID = [](std::string id) { return [id](Manifest& m) { m.packageID = id; }; };
    const auto family = [](std::string name) { return [name](Manifest& m) { m.family = name; }; };
    const std::optional<ClassErr> passes;
    const Row rows[] = {
        {"valid", [](Manifest&) {}, passes},
        {"no dependencies", [](Manifest& m) { m.dependencies.clear(); }, passes},
        {"32 dependencies", [&](Manifest& m) { m.dependencies = dependencies(32); }, passes},
        {"33 dependencies", [&](Manifest& m) { m.dependencies = dependencies(33); }, ClassErr::invalidRequest},
        {"one package twice",
         [](Manifest& m) {
             // The versions differ on purpose: the package id alone makes the second entry a
             // repeat.
             m.dependencies = {{"tool.grep", "1.0.0", kHexC}, {"tool.grep", "2.0.0", kHexC}};
         },
         ClassErr::invalidRequest},
        {"caret range", dependencyRange("^1.2.0"), ClassErr::invalidRequest},
        {"two-part version", dependencyRange("1.2"), ClassErr::invalidRequest},
        {"build metadata", dependencyRange("1.2.0+build.7"), passes},
        {"no handles", [](Manifest& m) { m.actionHandles.clear(); }, ClassErr::invalidRequest},
        {"repeated handle",
         [](Manifest& m) {
             // Two handles are well within the limit of 32, so the repetition is the only reason
             // for the refusal.
             m.actionHandles = {"read.file", "read.file"};
         },
         ClassErr::invalidRequest},
        {"32 handles", [&](Manifest& m) { m.actionHandles = handles(32); }, passes},
        {"33 handles", [&](Manifest& m) { m.actionHandles = handles(33); }, ClassErr::invalidRequest},
        {"id starts with digit", packageID("1skill"), ClassErr::invalidRequest},
        {"id starts with capital", packageID("Skill.reader"), ClassErr::invalidRequest},
        {"id of 2", packageID("sk"), ClassErr::invalidRequest},
        {"id of 3", packageID("skr"), passes},
        {"id of 128", packageID("s" + std::string(127, 'k')), passes},
        {"id of 129", packageID("s" + std::string(128, 'k')), ClassErr::invalidRequest},
        {"schema version 2", [](Manifest& m) { m.schemaVersion = 2; }, ClassErr::invalidRequest},
        {"other profile", [](Manifest& m) { m.canonicalProfile = "tavrix.canonical_json.v2"; },
         ClassErr::invalidRequest},
        {"hash not verified", [](Manifest& m) { m.hashVerified = false; }, ClassErr::invalidRequest},
        {"upstream mutation", [](Manifest& m) { m.upstreamMutation = true; }, ClassErr::invalidRequest},
        {"family plugin", family("plugin"), ClassErr::unsupportedFamily},
        {"family Agent", family("Agent"), ClassErr::unsupportedFamily},
        {"plugin and bad id", [](Manifest& m) { m.family = "plugin", m.packageID = "X"; }, ClassErr::invalidRequest},
        {"family mcp", family("mcp"), passes},
        {"handles swapped after sealing", [](Manifest& m) { std::swap(m.actionHandles[0], m.actionHandles[1]); },
         ClassErr::manifestDigestMismatch, false},
        {"digest off pattern", [](Manifest& m) { m.manifestDigest = "ABC"; }, ClassErr::invalidRequest, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Manifest m = validManifest();
        row.change(m);
        // Without this step a row such as "no dependencies" would end in `manifestDigestMismatch`
        // and not reach its expected result. Where a row breaks two rules, the expected error
        // shows the order: "plugin and bad id" reports the id before the family.
        if (row.seal) m = sealed(m);
        EXPECT_EQ(checkOutcome(m), row.expected);
    }
}

// The trust-tuple digest has a known value; the manifest digest leaves "manifest_digest" out, also
// for a manifest the check refuses, and keeps list order.
TEST(ManifestAcceptanceTest, Digests) {
    // A literal, so a change to the field order, the key names or the text form of the tuple is
    // noticed even when writer and checker change together.
    EXPECT_EQ(Classification::trustTupleDigest({"pub.example", "local.dev", "skill.read", "stable"}),
              "2fdc41af7100a024028da4d97f0be078b87d8f480d151791793c2a9e459c0502");
    Manifest m = validManifest();
    const std::string digest = m.manifestDigest;
    // The stored digest is replaced by another one, and later by text that is no digest at all;
    // neither may influence the result, or a manifest could not be checked against its own seal.
    m.manifestDigest = kHexC;
    EXPECT_EQ(Classification::canonicalManifestDigest(m), digest);
    // The check refuses this version, but computing the digest does not depend on acceptance. It
    // only has to differ from the digest of version 1.
    m.schemaVersion = 7;
    const std::string refused = Classification::canonicalManifestDigest(m);
    m.manifestDigest = "not a digest";
    EXPECT_EQ(Classification::canonicalManifestDigest(m), refused);
    EXPECT_NE(refused, digest);
    // The digest is the SHA-256 of the projection in compact form with sorted keys. Sorting
    // applies to object keys only, so the swapped handles below give another digest.
    EXPECT_EQ(digest, PlatformJSON::compactSortedSHA256(validManifest().projectionJSON()));
    EXPECT_FALSE(validManifest().projectionJSON().contains("manifest_digest"));
    Manifest swapped = validManifest();
    std::swap(swapped.actionHandles[0], swapped.actionHandles[1]);
    EXPECT_NE(Classification::canonicalManifestDigest(swapped), digest);
}

// The JSON forms read back what they write; a missing key or a wrong type is refused, a key the
// form does not name is ignored.
TEST(ManifestAcceptanceTest, JSONForms) {
    const ClassRequest request = requestFor(validManifest());
    const JSON json = request.toJSON();
    // The sizes are fixed to catch a key that is added to or dropped from a form without this test
    // being adapted.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json.at("capability_package_manifest").size(), 18u);
    EXPECT_EQ(ClassRequest::fromJSON(json), request);
    JSON extra = json;
    // The extra key is gone after reading, so the result equals the original request and the key
    // has no part in any digest made from it.
    extra["capability_package_manifest"]["note"] = "ignored";
    EXPECT_EQ(ClassRequest::fromJSON(extra), request);
    JSON missing = json;
    missing.erase("requested_at");
    EXPECT_THROW((void)ClassRequest::fromJSON(missing), Error<JSONDecodingError>);
    JSON mistyped = json;
    // Nothing is converted: the text "1" is not the number 1, and further down the number 1 is not
    // the flag true.
    mistyped["capability_package_manifest"]["schema_version"] = "1";
    EXPECT_THROW((void)ClassRequest::fromJSON(mistyped), Error<JSONDecodingError>);
    mistyped = json;
    mistyped["capability_package_manifest"]["hash_verified"] = 1;
    EXPECT_THROW((void)ClassRequest::fromJSON(mistyped), Error<JSONDecodingError>);
}

// Each test works below its own sandbox. The helpers read the ledger from disk and not through the
// runtime, so the tests see what was really stored.
class ManifestClassificationTest : public test::SandboxTest {
  protected:
    // Nothing creates this folder in advance; the first accepted classification does, which lets a
    // test use its existence as proof that something was written.
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path ledgerFile() const { return root() / "native-capability-manifest-classifications.json"; }
    // The initializer calls `root()`, which needs the sandbox; that belongs to the base class and
    // is therefore already constructed.
    Classification runtime{root()};

    JSON ledger() const { return JSON::parse(readFile(ledgerFile())); }
    // Turns a classification into a comparable value: empty for success, otherwise the error code.
    // The receipt is dropped, so tests that need it call `classify` directly.
    std::optional<ClassErr> outcome(const ClassRequest& request) const {
        try {
            (void)runtime.classify(request);
            return std::nullopt;
        } catch (const Error<ClassErr>& error) {
            return error.code();
        }
    }
};

// The first classification makes the root (0700) and the ledger (0600) with one entry; the
// receipt has the fixed values and passes all three checks.
TEST_F(ManifestClassificationTest, FirstClassification) {
    const Manifest m = validManifest();
    const ClassRequest request = requestFor(m);
    const ClassReceipt receipt = runtime.classify(request);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(ledgerFile()), 0600u);
    const JSON file = ledger();
    // The ledger consists of two maps, receipts and request digests, both keyed by the idempotency
    // key. Every receipt needs its partner in the other map.
    EXPECT_EQ(file.size(), 2u);
    EXPECT_EQ(file.at("receipts").size(), 1u);
    EXPECT_EQ(file.at("receipts").at("task.alpha-01"), receipt.toJSON());
    EXPECT_EQ(file.at("requestDigests"), (JSON{{"task.alpha-01", Classification::requestDigest(request)}}));
    // The stored bytes are exactly the compact sorted form, so equal content gives equal bytes.
    // The tests that compare whole files before and after depend on this.
    EXPECT_EQ(readFile(ledgerFile()), PlatformJSON::compactSorted(file));

    EXPECT_EQ(receipt.schema, "tavrix.capability_manifest_classification.v1");
    EXPECT_EQ(receipt.operation, "classify_capability_manifest");
    // The id is "classification." followed by the idempotency key, so it needs 15 characters more
    // than the key.
    EXPECT_EQ(receipt.receiptID, "classification.task.alpha-01");
    EXPECT_EQ(receipt.status, "classified");
    EXPECT_EQ(receipt.event, "capability.classified");
    EXPECT_EQ(receipt.stateBefore, "unclassified");
    EXPECT_EQ(receipt.stateAfter, "skill");
    EXPECT_EQ(receipt.classifiedFamily, "skill");
    // The time is the one in the request and not read from a clock. The same request therefore
    // gives the same receipt whenever it runs.
    EXPECT_EQ(receipt.classifiedAt, "2026-03-01T09:30:00Z");
    EXPECT_EQ(receipt.correlationID, "corr.alpha-01");
    EXPECT_EQ(receipt.manifestDigest, m.manifestDigest);
    EXPECT_EQ(receipt.sourceDigest, kHexB);
    EXPECT_EQ(receipt.trustTupleDigest, "2fdc41af7100a024028da4d97f0be078b87d8f480d151791793c2a9e459c0502");
    EXPECT_FALSE(receipt.receiptReplayed);
    const JSON flags = receipt.toJSON().at("no_effect");
    // All the flags must be present and false; the loop names the key that is not.
    EXPECT_EQ(flags.size(), 15u);
    for (const auto& [key, value] : flags.items())
        EXPECT_EQ(value, false) << key;
    EXPECT_EQ(receipt.classificationReceiptDigest, PlatformJSON::compactSortedSHA256(receipt.unsignedJSON()));
    EXPECT_EQ(ClassReceipt::fromJSON(receipt.toJSON()), receipt);
    // The three forms check more and more: the receipt by itself, the receipt against its
    // manifest, and the receipt against the whole request.
    EXPECT_TRUE(Classification::verifyReceipt(receipt));
    EXPECT_TRUE(Classification::verifyReceipt(receipt, m));
    EXPECT_TRUE(Classification::verifyReceipt(receipt, request));
    // The lock file stays beside the ledger after the write, while no temporary may remain.
    EXPECT_EQ(entriesIn(root()), (std::set<std::string>{"native-capability-manifest-classifications.json",
                                                        "native-capability-manifest-classifications.json.lock"}));
}

// A repeated request gets the stored receipt and one entry; the same key with another time stamp
// is a conflict that leaves the file as it was.
TEST_F(ManifestClassificationTest, Replays) {
    const ClassRequest request = requestFor(validManifest());
    const ClassReceipt first = runtime.classify(request);
    // A new instance on the same root, so the replay cannot come from anything held in `runtime`.
    const ClassReceipt second = Classification(root()).classify(request);
    EXPECT_EQ(first, second);
    // The flag stays false on a replay too: the stored receipt comes back unchanged, and a receipt
    // with the flag set would fail `verifyReceipt`.
    EXPECT_FALSE(second.receiptReplayed);
    EXPECT_EQ(ledger().at("receipts").size(), 1u);
    const std::string bytes = readFile(ledgerFile());
    // The request is one second later under a key already in use. Its digest differs from the
    // stored one, so neither the old receipt nor a second entry is acceptable.
    EXPECT_EQ(outcome(requestFor(validManifest(), "task.alpha-01", "2026-03-01T09:30:01Z")), ClassErr::replayConflict);
    EXPECT_EQ(readFile(ledgerFile()), bytes);
    (void)runtime.classify(requestFor(validManifest(), "task.beta-02"));
    EXPECT_EQ(ledger().at("receipts").size(), 2u);
}

// A ledger that breaks a rule stops every classification and is left as it is.
TEST_F(ManifestClassificationTest, RefusedLedgers) {
    const ClassRequest request = requestFor(validManifest());
    (void)runtime.classify(request);
    const JSON good = ledger();
    struct Row {
        const char* label;
        std::function<void()> plant;
        ClassErr expected;
    };
    // Builds a `plant` step that starts from a fresh copy of the good ledger. Everything is
    // captured by value, because the step runs long after `change` has gone out of scope.
    const auto edited = [&](std::function<void(JSON&)> change) {
        return [=, this] {
            JSON file = good;
            change(file);
            writeFile(ledgerFile(), file.dump());
        };
    };
    // The expected errors fall into three groups. A ledger that decodes but contradicts itself is
    // `storedReceiptInvalid`, one that cannot be read into its form is `durabilityFailure`, and a
    // path that is not a plain file with a single link is `unsafeFilesystem`.
    const Row rows[] = {
        {"receipt digest edited", edited([](JSON& f) {
             f["receipts"]["task.alpha-01"]["classification_receipt_digest"] = std::string(64, '0');
         }),
         ClassErr::storedReceiptInvalid},
        {"correlation edited", edited([](JSON& f) { f["receipts"]["task.alpha-01"]["correlation_id"] = "corr.other"; }),
         ClassErr::storedReceiptInvalid},
        {"request digest missing", edited([](JSON& f) { f["requestDigests"].erase("task.alpha-01"); }),
         ClassErr::storedReceiptInvalid},
        {"request digest differs", edited([](JSON& f) { f["requestDigests"]["task.alpha-01"] = kHexC; }),
         ClassErr::storedReceiptInvalid},
        {"receipt under another key", edited([](JSON& f) {
             // Both maps get the new key, so they still agree with each other. What does not fit
             // is the receipt, which was made for "task.alpha-01".
             f["receipts"]["task.other"] = f["receipts"]["task.alpha-01"];
             f["requestDigests"]["task.other"] = f["requestDigests"]["task.alpha-01"];
         }),
         ClassErr::storedReceiptInvalid},
        {"receipt key missing", edited([](JSON& f) { f["receipts"]["task.alpha-01"].erase("status"); }),
         ClassErr::durabilityFailure},
        {"flag mistyped", edited([](JSON& f) { f["receipts"]["task.alpha-01"]["no_effect"]["package_copied"] = 0; }),
         ClassErr::durabilityFailure},
        {"requestDigests absent", edited([](JSON& f) { f.erase("requestDigests"); }), ClassErr::durabilityFailure},
        {"empty file", [this] { writeFile(ledgerFile(), ""); }, ClassErr::durabilityFailure},
        {"not JSON", [this] { writeFile(ledgerFile(), "{\"receipts\":"); }, ClassErr::durabilityFailure},
        {"repeated key", [this] { writeFile(ledgerFile(), "{\"receipts\":{},\"requestDigests\":{},\"receipts\":{}}"); },
         ClassErr::durabilityFailure},
        {"deep nesting",
         [this] {
             // The brackets are balanced, so the text is proper JSON apart from its depth. A
             // reader that recursed once per level could run out of stack here, where an ordinary
             // refusal is wanted.
             writeFile(ledgerFile(), "{\"receipts\":{},\"requestDigests\":{},\"x\":" + std::string(100000, '[') +
                                         std::string(100000, ']') + "}");
         },
         ClassErr::durabilityFailure},
        {"symbolic link",
         [&, this] {
             // The target holds a good ledger, so the link is the only reason to refuse. The hard
             // link row below does the same with good content.
             writeFile(root() / "elsewhere.json", good.dump());
             fs::create_symlink("elsewhere.json", ledgerFile());
         },
         ClassErr::unsafeFilesystem},
        {"FIFO", [this] { ASSERT_EQ(::mkfifo(ledgerFile().c_str(), 0600), 0); }, ClassErr::unsafeFilesystem},
        {"second hard link",
         [&, this] {
             writeFile(ledgerFile(), good.dump());
             fs::create_hard_link(ledgerFile(), root() / "second.json");
         },
         ClassErr::unsafeFilesystem},
        {"folder", [this] { fs::create_directory(ledgerFile()); }, ClassErr::unsafeFilesystem},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The previous row may have left a folder, a link or a FIFO under this name, so it is
        // removed whatever it is. For a link only the link goes, which is why "elsewhere.json" is
        // removed separately.
        fs::remove_all(ledgerFile());
        fs::remove(root() / "second.json");
        fs::remove(root() / "elsewhere.json");
        row.plant();
        // Looks at the entry itself without following a link. The content is read only for a plain
        // file, since opening a FIFO would wait for a writer.
        const auto status = fs::symlink_status(ledgerFile());
        const std::string before = fs::is_regular_file(status) ? readFile(ledgerFile()) : "";
        // One request is already in the good ledger and the next one is new, so neither a replay
        // nor a fresh write gets past the broken ledger.
        EXPECT_EQ(outcome(request), row.expected);
        EXPECT_EQ(outcome(requestFor(validManifest(), "task.gamma-03")), row.expected);
        // The entry must still be of the same kind: a write that renamed a new file over the link
        // or the FIFO would show here.
        EXPECT_EQ(fs::symlink_status(ledgerFile()).type(), status.type());
        if (fs::is_regular_file(status)) {
            EXPECT_EQ(readFile(ledgerFile()), before);
        }
    }
}

// Keys the ledger does not name are read past and gone at the next write; a lock file that is
// not a plain file, or a lock another process holds past the bounded wait, stops the write.
TEST_F(ManifestClassificationTest, LedgerKeysAndLockFile) {
    const ClassRequest request = requestFor(validManifest());
    (void)runtime.classify(request);
    JSON file = ledger();
    // One key is planted at the top and one inside a stored receipt. The next classification still
    // succeeds, so neither counts as damage to the receipt's seal.
    file["note"] = "hand edit";
    file["receipts"]["task.alpha-01"]["comment"] = JSON::array({1, 2});
    writeFile(ledgerFile(), file.dump());
    (void)runtime.classify(requestFor(validManifest(), "task.beta-02"));
    // A write builds the file anew from the fields it knows, so the planted keys are lost while
    // the old receipt itself is kept.
    EXPECT_FALSE(ledger().contains("note"));
    EXPECT_FALSE(ledger().at("receipts").at("task.alpha-01").contains("comment"));
    EXPECT_EQ(ledger().at("receipts").size(), 2u);

    const fs::path lockFile = root() / "native-capability-manifest-classifications.json.lock";
    const std::string bytes = readFile(ledgerFile());
    {
        // The test opens the lock file through a descriptor of its own; the classification below
        // meets that lock although both run in one process.
        UniqueFd held(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held);
        // The lock takes over the descriptor, and both end with this block. The later calls need
        // the lock to be free again.
        const auto lock = FileLock::tryLock(std::move(held));
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(outcome(requestFor(validManifest(), "task.gamma-03")), ClassErr::durabilityFailure);
    }
    EXPECT_EQ(readFile(ledgerFile()), bytes);
    fs::remove(lockFile);
    // The link points to a name that does not exist. Following it would create a file elsewhere,
    // so it must be refused and the ledger left untouched.
    fs::create_symlink("elsewhere", lockFile);
    EXPECT_EQ(outcome(requestFor(validManifest(), "task.gamma-03")), ClassErr::unsafeFilesystem);
    EXPECT_EQ(readFile(ledgerFile()), bytes);
    fs::remove(lockFile);
    // With the link gone the lock file is made again, and the key refused twice before is now
    // accepted: the refusals left nothing behind.
    EXPECT_EQ(outcome(requestFor(validManifest(), "task.gamma-03")), std::nullopt);
}

// The request check, before any file is touched: nothing is made for a refused request.
TEST_F(ManifestClassificationTest, RequestChecks) {
    const Manifest m = validManifest();
    struct Row {
        const char* label;
        std::function<void(ClassRequest&)> change;
        std::optional<ClassErr> expected;
    };
    // `at` and `key` each build a change to one field of an otherwise good request, holding their
    // text by value.
    const auto at = [](std::string text) { return [text](ClassRequest& r) { r.requestedAt = text; }; };
    const auto key = [](std::string text) { return [text](ClassRequest& r) { r.idempotencyKey = text; }; };
    const std::optional<ClassErr> passes;
    // The longest key follows from the receipt id: 15 characters of prefix and 113 of key make
    // 128, and 114 would make 129. The three manifest rows change a field without sealing it
    // again, and the first two still report their own rule, so the digest is compared last.
    const Row rows[] = {
        {"fraction", at("2026-03-01T09:30:00.123Z"), ClassErr::invalidRequest},
        {"date alone", at("2026-03-01"), ClassErr::invalidRequest},
        {"no zone", at("2026-03-01T09:30:00"), ClassErr::invalidRequest},
        {"lower-case t", at("2026-03-01t09:30:00Z"), ClassErr::invalidRequest},
        {"month 13", at("2026-13-01T09:30:00Z"), ClassErr::invalidRequest},
        {"offset", at("2026-03-01T18:30:00+09:00"), passes},
        {"negative offset", at("2026-03-01T01:30:00-08:00"), passes},
        {"execution class", [](ClassRequest& r) { r.executionClass = "automatic_write"; }, ClassErr::invalidRequest},
        {"schema", [](ClassRequest& r) { r.schema = "tavrix.capability_manifest_classification.v2"; },
         ClassErr::invalidRequest},
        {"operation", [](ClassRequest& r) { r.operation = "install"; }, ClassErr::invalidRequest},
        {"correlation upper case", [](ClassRequest& r) { r.correlationID = "Corr.1"; }, ClassErr::invalidRequest},
        {"expected digest off pattern", [](ClassRequest& r) { r.expectedManifestDigest = "abc"; },
         ClassErr::invalidRequest},
        {"expected digest other", [](ClassRequest& r) { r.expectedManifestDigest = kHexC; },
         ClassErr::manifestDigestMismatch},
        {"manifest refused", [](ClassRequest& r) { r.capabilityPackageManifest.hashVerified = false; },
         ClassErr::invalidRequest},
        {"manifest family", [](ClassRequest& r) { r.capabilityPackageManifest.family = "plugin"; },
         ClassErr::unsupportedFamily},
        {"manifest digest stale", [](ClassRequest& r) { r.capabilityPackageManifest.version = "1.2.1"; },
         ClassErr::manifestDigestMismatch},
        {"key of 113", key("k" + std::string(112, 'e')), passes},
        {"key of 114", key("k" + std::string(113, 'e')), ClassErr::invalidRequest},
        {"key of 2", key("ke"), ClassErr::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts without a root, so the check below speaks only of this row's request.
        fs::remove_all(root());
        // `row` is a reference into the array, so the subtraction gives its index and each row
        // gets a key of its own, such as "task.check-0". The rows about keys replace it.
        ClassRequest request = requestFor(m, "task.check-" + std::to_string(&row - rows));
        row.change(request);
        EXPECT_EQ(outcome(request), row.expected);
        // The root exists exactly when the request was accepted; a refusal must not even create
        // the folder.
        EXPECT_EQ(fs::exists(root()), !row.expected.has_value());
        if (!row.expected) {
            // What was stored loads again: the replay returns it.
            EXPECT_EQ(outcome(request), std::nullopt);
        }
    }
}

// The checks answer false, never throw, for a receipt that does not prove its request.
TEST_F(ManifestClassificationTest, VerifyReceiptRefusals) {
    const Manifest m = validManifest();
    const ClassRequest request = requestFor(m);
    const ClassReceipt receipt = runtime.classify(request);
    // Gives a changed receipt a fitting digest again, so that a refusal can only come from the
    // rules on its content.
    const auto resealed = [](ClassReceipt r) {
        r.classificationReceiptDigest = PlatformJSON::compactSortedSHA256(r.unsignedJSON());
        return r;
    };
    struct Row {
        const char* label;
        std::function<void(ClassReceipt&)> change;
    };
    // Where two fields have to agree, the row changes both: "family" sets the state as well, so
    // only the unsupported family is left as a reason. The long id is 15 + 114 = 129 characters.
    const Row receiptRows[] = {
        {"replayed", [](ClassReceipt& r) { r.receiptReplayed = true; }},
        {"package copied", [](ClassReceipt& r) { r.noEffect.packageCopied = true; }},
        {"grant created", [](ClassReceipt& r) { r.noEffect.authorizationGrantCreated = true; }},
        {"state after", [](ClassReceipt& r) { r.stateAfter = "tool"; }},
        {"time stamp", [](ClassReceipt& r) { r.classifiedAt = "2026-03-01T09:30:00.5Z"; }},
        {"family", [](ClassReceipt& r) { r.classifiedFamily = r.stateAfter = "plugin"; }},
        {"receipt id too long", [](ClassReceipt& r) { r.receiptID = "classification." + std::string(114, 'k'); }},
    };
    for (const auto& row : receiptRows) {
        SCOPED_TRACE(row.label);
        ClassReceipt changed = receipt;
        row.change(changed);
        // The first check could fail on the stale digest alone. The second, after sealing again,
        // shows that the rule itself is enforced.
        EXPECT_FALSE(Classification::verifyReceipt(changed));
        EXPECT_FALSE(Classification::verifyReceipt(resealed(changed)));
    }
    ClassReceipt correlation = receipt;
    // Another correlation id is a valid value in itself, so here it is the old digest that gives
    // the change away.
    correlation.correlationID = "corr.other";
    EXPECT_FALSE(Classification::verifyReceipt(correlation));

    Manifest channel = m;
    // This manifest is properly sealed and acceptable, but its trust tuple differs from the one
    // the receipt was made for.
    channel.trustTuple.updateChannel = "preview";
    EXPECT_FALSE(Classification::verifyReceipt(receipt, sealed(channel)));
    Manifest unsealed = m;
    // The digest stored in this manifest still equals the one in the receipt. The check has to
    // compute it from the content again to notice the new version.
    unsealed.version = "9.9.9";
    EXPECT_FALSE(Classification::verifyReceipt(receipt, unsealed));

    EXPECT_FALSE(Classification::verifyReceipt(receipt, requestFor(m, "task.alpha-01", "2026-03-01T09:30:01Z")));
    ClassRequest otherCorrelation = request;
    // The manifest is the same in these cases; the time, the correlation id and the key must each
    // match the receipt as well.
    otherCorrelation.correlationID = "corr.other";
    EXPECT_FALSE(Classification::verifyReceipt(receipt, otherCorrelation));
    EXPECT_FALSE(Classification::verifyReceipt(receipt, requestFor(m, "task.alpha-02")));
    EXPECT_TRUE(Classification::verifyReceipt(receipt, request));
}

// A failing system call anywhere in a classification is a typed error that leaves the old ledger
// (or, after the rename, the new one) and no temporary.
TEST_F(ManifestClassificationTest, InjectedFaultsKeepOldLedger) {
    (void)runtime.classify(requestFor(validManifest(), "task.one"));
    (void)runtime.classify(requestFor(validManifest(), "task.two"));
    // The old bytes hold two entries and the new bytes three. Both can be fixed in advance because
    // a classification takes its time from the request and writes a fixed text form.
    const std::string oldBytes = readFile(ledgerFile());
    const ClassRequest request = requestFor(validManifest(), "task.three");
    (void)runtime.classify(request);
    const std::string newBytes = readFile(ledgerFile());
    writeFile(ledgerFile(), oldBytes);
    int newAfterFailure = 0;
    test::forEachInjectedFault<ClassErr>(
        {ClassErr::durabilityFailure, ClassErr::unsafeFilesystem}, [&] { (void)runtime.classify(request); },
        [&](bool threw) {
            const std::string now = readFile(ledgerFile());
            if (threw) {
                // After an error the file must be one of the two complete versions, byte for byte;
                // a mixture or a shortened file fails.
                EXPECT_TRUE(now == oldBytes || now == newBytes);
                if (now == newBytes) ++newAfterFailure;
            } else {
                EXPECT_EQ(now, newBytes);
            }
            EXPECT_EQ(entriesIn(root()),
                      (std::set<std::string>{"native-capability-manifest-classifications.json",
                                             "native-capability-manifest-classifications.json.lock"}));
            // Puts the old ledger back, so that the next run has to write again. With the new one
            // in place the request would only be a replay and would reach fewer system calls.
            writeFile(ledgerFile(), oldBytes);
        });
    // Once the new ledger is in place, at most one more call may fail and still report an error.
    EXPECT_LE(newAfterFailure, 1);
    EXPECT_EQ(readFile(ledgerFile()), newBytes);
}

// A classification killed before any one of its system calls leaves the old ledger or the new
// one; the next classification succeeds and clears the temporary the killed one left.
TEST_F(ManifestClassificationTest, KilledWriterLeavesOldOrNew) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)runtime.classify(requestFor(validManifest(), "task.one"));
    const std::string oldBytes = readFile(ledgerFile());
    const ClassRequest request = requestFor(validManifest(), "task.two");
    // The three functions prepare the folder, run the classification that gets killed, and examine
    // what is left. The result is the number of kills.
    const int kills = test::forEachKilledCall(
        [&] {
            for (const auto& name : entriesIn(root())) {
                // Removes what an earlier kill left, so each round starts with the same files. The
                // names were collected beforehand, so removing files does not disturb the listing.
                if (name.ends_with(".tmp")) fs::remove(root() / name);
            }
            writeFile(ledgerFile(), oldBytes);
        },
        [&] { (void)runtime.classify(request); },
        [&] {
            // Parsing is a check in itself: a half-written ledger would throw here. One receipt
            // means the old version and two the new one.
            const JSON now = ledger();
            EXPECT_TRUE(now.at("receipts").size() == 1u || now.at("receipts").size() == 2u);
            (void)runtime.classify(request);
            (void)runtime.classify(requestFor(validManifest(), "task.three"));
            // The killed request is either written now or replayed, and "task.three" is added, so
            // the count is three in both cases.
            EXPECT_EQ(ledger().at("receipts").size(), 3u);
            EXPECT_EQ(entriesIn(root()),
                      (std::set<std::string>{"native-capability-manifest-classifications.json",
                                             "native-capability-manifest-classifications.json.lock"}));
        });
    // Guards against a loop that ends early and so passes without having tested anything.
    EXPECT_GT(kills, 5);
}

// A ledger the process has just verified and remembered, then turned into a hard link shared
// with an outside file, a file of another owner, a sparse 3 GiB file or a FIFO: a classification
// is refused with the store's own error, as for a ledger never seen before, and the outside file
// keeps its bytes, mode and modification time.
TEST_F(ManifestClassificationTest, PlantedLedgersAreRefusedAfterARememberedOne) {
    // In the order of test::plantRows().
    const ClassErr errors[] = {ClassErr::unsafeFilesystem, ClassErr::unsafeFilesystem, ClassErr::durabilityFailure,
                               ClassErr::unsafeFilesystem};
    const auto& planted = test::plantRows();
    // The index ties each row to its entry in `errors`, which has four, so `plantRows()` must not
    // return more rows than that or in another order.
    for (std::size_t i = 0; i < planted.size(); ++i) {
        SCOPED_TRACE(planted[i].label);
        if (test::leftOutUnlessRoot(planted[i])) continue;
        // Removes what the previous row planted and starts a new ledger, because the next
        // classification has to succeed before the file is replaced.
        fs::remove_all(root());
        (void)runtime.classify(requestFor(validManifest(), "task.one")); // remembered now
        // The returned path is the file that must stay untouched; its state is recorded before the
        // classifications run.
        const fs::path kept = test::plantInPlace(planted[i].plant, ledgerFile(), sandbox.work());
        const auto before = test::snapshotOf(kept);
        EXPECT_EQ(outcome(requestFor(validManifest(), "task.two")), errors[i]);
        // This request was accepted a moment ago. Refusing it now shows that a remembered ledger
        // is not used to answer without looking at the file again.
        EXPECT_EQ(outcome(requestFor(validManifest(), "task.one")), errors[i]);
        EXPECT_EQ(test::snapshotOf(kept), before);
    }
}

// Two instances on two threads keep every classification.
TEST_F(ManifestClassificationTest, TwoThreadsKeepEveryEntry) {
    constexpr int perThread = 40;
    std::vector<std::thread> threads;
    for (const char* prefix : {"left", "right"}) {
        // `prefix` is captured by value because the loop variable changes while the thread runs.
        // The rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, prefix] {
            // Each thread has its own instance, so the entries can only be kept by coordination
            // outside the object. A lost update would show as fewer than 2 × 40 = 80 entries.
            const Classification own{root()};
            for (int i = 0; i < perThread; ++i) {
                (void)own.classify(
                    requestFor(validManifest(), std::string("task.") + prefix + "." + std::to_string(i)));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ledger().at("receipts").size(), 2u * perThread);
    EXPECT_EQ(ledger().at("requestDigests").size(), 2u * perThread);
}

// Two processes classifying at once keep every entry: the ledger's file lock orders them. A
// classification whose bounded lock wait ran out while the other held the lock is asked again.
TEST_F(ManifestClassificationTest, TwoProcessesKeepEveryEntry) {
    constexpr int perProcess = 200;
    std::vector<pid_t> children;
    for (const char* prefix : {"left", "right"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must end in `_exit` and not return into the test runner, which would run the
        // remaining tests a second time.
        if (child == 0) {
            int status = 0;
            try {
                const Classification own{root()};
                for (int i = 0; i < perProcess; ++i) {
                    const auto request =
                        requestFor(validManifest(), std::string("task.") + prefix + "." + std::to_string(i));
                    // A lock wait that ran out is reported with the same code as other storage
                    // failures, so that code is what gets retried. Repeating a request does no
                    // harm: if it was already stored, the receipt comes back.
                    test::retryWhileBusy(ClassErr::durabilityFailure, [&] { (void)own.classify(request); });
                    // A short pause gives the other process its turn within the bounded wait.
                    ::usleep(2000);
                }
            } catch (...) {
                // No exception may leave the child; it becomes an exit status that the parent
                // checks.
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // Waits for exactly this child before the ledger is counted. The exit code is looked at
        // only after a normal exit, as it has no meaning for a child ended by a signal.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Two processes with 200 classifications each must give 400 entries in both maps.
    EXPECT_EQ(ledger().at("receipts").size(), 2u * perProcess);
    EXPECT_EQ(ledger().at("requestDigests").size(), 2u * perProcess);
}

// Classifications fill a ledger up to the bound, and it reads back whole; the one that would pass
// it is refused with durabilityFailure and the ledger's bytes unchanged. The default bound is
// 256 MiB: a file one byte larger is refused before it is read.
TEST_F(ManifestClassificationTest, WritesStopAtTheLedgerBound) {
    // A small bound, so that the ledger is full after few writes; it is passed to the constructor
    // in place of the default.
    constexpr std::size_t bound = 32 * 1024;
    const Classification bounded(root(), bound);
    std::vector<ClassRequest> requests;
    std::vector<ClassReceipt> receipts;
    const auto classifyNext = [&](int i) {
        char key[16];
        // The number is padded to three digits, so "task.b007" is as long as "task.b120" and each
        // entry adds about the same number of bytes. The width holds up to 999.
        std::snprintf(key, sizeof key, "task.b%03d", i); // one width: every receipt is as long
        const ClassRequest request = requestFor(validManifest(), key);
        // The request is stored only after `classify` has returned. When the last one throws,
        // neither list grows, and both still match the ledger.
        receipts.push_back(bounded.classify(request));
        requests.push_back(request);
    };
    const int taken = test::writeUntilRefused(ledgerFile(), bound, ClassErr::durabilityFailure, classifyNext);
    // Stops the test on a difference, because the read-back below uses these positions for both
    // lists.
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(taken));
    EXPECT_EQ(entriesIn(root()), (std::set<std::string>{"native-capability-manifest-classifications.json",
                                                        "native-capability-manifest-classifications.json.lock"}));
    // Classifying a stored request again returns its receipt without adding an entry, so this
    // works although the ledger has no room left.
    test::readBackEach(ledgerFile(), requests.size(),
                       [&](std::size_t i) { EXPECT_EQ(bounded.classify(requests[i]), receipts[i]); });
    EXPECT_EQ(ledger().at("receipts").size(), requests.size());

    EXPECT_EQ(runtime.ledgerBound(), Classification::maximumLedgerBytes);
    EXPECT_EQ(Classification::maximumLedgerBytes, std::size_t{256} * 1024 * 1024);
    // One byte past the bound, 268,435,457 in all. Enlarging the file this way adds zeros without
    // writing them out, so the test stays quick.
    fs::resize_file(ledgerFile(), Classification::maximumLedgerBytes + 1); // sparse
    // This request is already stored, and its replay is refused as well: the size rule comes
    // before any look at the entries.
    EXPECT_EQ(outcome(requests.front()), ClassErr::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledgerFile()), Classification::maximumLedgerBytes + 1);
}

} // namespace
} // namespace tavrix
