// Registry identity validation: the rules in their order, the four digests, receipts and their
// verification, and the ledger that keeps one receipt per key.
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrix::NativeAgentRegistryIdentityRuntimeTests {
namespace {

namespace fs = std::filesystem;
using IdentityFailure = NativeAgentRegistryIdentityError;
using Row = NativeAgentRegistryIdentityDiscoveryRow;
using Request = NativeAgentRegistryIdentityRequest;
using Runtime = NativeAgentRegistryIdentityRuntime;

// Every request built here carries this fixed time, and a receipt takes its identifiedAt from the
// request. That is why receipts can be compared for equality and rebuilt later, even for requests
// made in another process.
constexpr const char* kTime = "2026-12-15T23:41:10Z";

// Builds a row that passes validation as it stands, so a case can spoil one field and know what
// caused the refusal. The platforms are in ascending order, which validation requires.
Row row(std::string id) {
    return Row{.stableID = std::move(id),
               .ownerHandle = "owner.one",
               .family = "agent",
               .subjectDigest = std::string(64, 'a'),
               .source = {"registry", "handle.one", std::string(64, 'b')},
               .revision = 1,
               .supportedPlatforms = {"macos", "windows"}};
}

// Builds a request whose snapshot digest matches its rows. The digest is taken in a statement of
// its own because rows is moved from on the next line; within one argument list the order of the
// two would be unspecified, and the digest could be taken from an empty vector.
Request request(std::vector<Row> rows, std::string key = "key.one", std::string correlation = "corr.one") {
    auto digest = Runtime::canonicalSnapshotDigest(rows);
    return Request(std::move(rows), std::move(digest), std::move(key), std::move(correlation), kTime);
}

// The common valid request: two ids in ascending order under the key "key.one". Ledger tests use
// it both to create the first record and, sent again, to ask for a replay of it.
Request twoRows() { return request({row("agent.alpha"), row("agent.beta")}); }

// Each rule refuses with its own case, in the rules' order.
TEST(RegistryIdentityValidation, RulesTable) {
    // One rule check: change is applied to a fresh twoRows() request, and the result must either
    // be refused with expected or be accepted.
    struct Case {
        const char* label;
        std::function<void(Request&)> change;
        std::optional<IdentityFailure> expected; // nothing: accepted
    };
    // Makes n rows with distinct ids in ascending order. The zero padding matters because ids are
    // compared as text: "agent.0009" sorts before "agent.0010", whereas "agent.9" would sort after
    // "agent.10" and the 512-row case would be refused for its order.
    auto rows = [](std::size_t n) {
        std::vector<Row> out;
        for (std::size_t i = 0; i < n; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "agent.%04zu", i);
            out.push_back(row(id));
        }
        return out;
    };
    // Replaces the rows and recomputes the snapshot digest with them, so that a refusal comes from
    // the rows and not from a digest left over from twoRows(). The returned function holds its own
    // copy of the rows and may outlive this call.
    auto setRows = [](std::vector<Row> r) {
        return [r](Request& q) {
            q.discoveryRows = r;
            q.expectedSnapshotDigest = Runtime::canonicalSnapshotDigest(r);
        };
    };
    // Makes two neighbouring rows with the same stable id, where the second differs only by the
    // edit. Which field differs decides the case: owner, subject, source or provenance has a
    // conflict of its own, while a difference only in revision or platforms is an invalidRequest.
    auto pair = [&](std::function<void(Row&)> edit) {
        auto a = row("agent.alpha");
        auto b = a;
        edit(b);
        return setRows({a, b});
    };
    // Cases built with setRows or pair carry a matching digest; the ones that edit the request
    // directly keep the digest of twoRows() unless they set another. The row limit is tested on
    // both sides, 512 accepted and 513 refused, and so is the key length, 128 accepted and 129
    // refused.
    const Case cases[] = {
        {"no rows", setRows({}), IdentityFailure::invalidRequest},
        {"513 rows", setRows(rows(513)), IdentityFailure::invalidRequest},
        {"512 rows", setRows(rows(512)), std::nullopt},
        {"offset time", [](Request& q) { q.requestedAt = "2026-12-15T23:41:10+00:00"; },
         IdentityFailure::invalidRequest},
        {"fraction", [](Request& q) { q.requestedAt = "2026-12-15T23:41:10.000Z"; }, IdentityFailure::invalidRequest},
        {"lower case", [](Request& q) { q.requestedAt = "2026-12-15t23:41:10z"; }, IdentityFailure::invalidRequest},
        {"no such day", [](Request& q) { q.requestedAt = "2026-02-30T10:00:00Z"; }, IdentityFailure::invalidRequest},
        {"upper-case digest",
         [](Request& q) {
             // Only the letter case changes, so the expected invalidRequest shows that the
             // digest's form is judged before its value is compared; otherwise this would be a
             // snapshotDigestMismatch.
             for (auto& c : q.expectedSnapshotDigest)
                 c = static_cast<char>(std::toupper(c));
         },
         IdentityFailure::invalidRequest},
        {"wrong digest", [](Request& q) { q.expectedSnapshotDigest = std::string(64, '0'); },
         IdentityFailure::snapshotDigestMismatch},
        {"row error wins over digest",
         [](Request& q) {
             // Two rules are broken at once: the digest is wrong and a revision is 0. The
             // invalidRequest expected here, and not snapshotDigestMismatch, fixes the order in
             // which rows and digest are checked.
             q.expectedSnapshotDigest = std::string(64, '0');
             q.discoveryRows[0].revision = 0;
         },
         IdentityFailure::invalidRequest},
        {"key of two", [](Request& q) { q.idempotencyKey = "ab"; }, IdentityFailure::invalidRequest},
        {"key of 128", [](Request& q) { q.idempotencyKey = "k" + std::string(127, 'x'); }, std::nullopt},
        {"key of 129", [](Request& q) { q.idempotencyKey = "k" + std::string(128, 'x'); },
         IdentityFailure::invalidRequest},
        {"key upper case", [](Request& q) { q.idempotencyKey = "keyOne"; }, IdentityFailure::invalidRequest},
        {"schema", [](Request& q) { q.schema = "x"; }, IdentityFailure::invalidRequest},
        {"beta, alpha", setRows({row("agent.beta"), row("agent.alpha")}), IdentityFailure::invalidRequest},
        {"alpha, beta, alpha", setRows({row("agent.alpha"), row("agent.beta"), row("agent.alpha")}),
         IdentityFailure::invalidRequest},
        {"exact duplicate", setRows({row("agent.alpha"), row("agent.alpha"), row("agent.beta")}),
         IdentityFailure::exactDuplicateStableID},
        {"revision only", pair([](Row& r) { r.revision = 2; }), IdentityFailure::invalidRequest},
        {"platforms only", pair([](Row& r) { r.supportedPlatforms = {"macos"}; }), IdentityFailure::invalidRequest},
        {"owner and subject", pair([](Row& r) {
             // Owner and subject both differ, so the expected owner conflict shows that the owner
             // is compared before the subject.
             r.ownerHandle = "owner.two";
             r.subjectDigest = std::string(64, 'c');
         }),
         IdentityFailure::stableIDOwnerConflict},
        {"subject", pair([](Row& r) { r.subjectDigest = std::string(64, 'c'); }),
         IdentityFailure::stableIDSubjectConflict},
        {"source kind", pair([](Row& r) { r.source.kind = "other"; }), IdentityFailure::stableIDSourceConflict},
        {"source digest", pair([](Row& r) { r.source.sourceDigest = std::string(64, 'd'); }),
         IdentityFailure::stableIDSourceConflict},
        {"provenance", pair([](Row& r) { r.source.provenanceHandle = "handle.two"; }),
         IdentityFailure::stableIDProvenanceConflict},
        {"windows, macos", setRows({[] {
             // The same two platforms that row() lists, in the other order: the order alone is
             // enough for a refusal.
             auto r = row("agent.alpha");
             r.supportedPlatforms = {"windows", "macos"};
             return r;
         }()}),
         IdentityFailure::invalidRequest},
        {"macos twice", setRows({[] {
             auto r = row("agent.alpha");
             // A repeated platform is refused too, so the list has to be strictly ascending.
             r.supportedPlatforms = {"macos", "macos"};
             return r;
         }()}),
         IdentityFailure::invalidRequest},
        {"no platform", setRows({[] {
             auto r = row("agent.alpha");
             r.supportedPlatforms = {};
             return r;
         }()}),
         IdentityFailure::invalidRequest},
        {"linux", setRows({[] {
             auto r = row("agent.alpha");
             r.supportedPlatforms = {"linux"};
             return r;
         }()}),
         IdentityFailure::invalidRequest},
        {"windows alone", setRows({[] {
             auto r = row("agent.alpha");
             // One platform is enough, and "macos" need not be among them.
             r.supportedPlatforms = {"windows"};
             return r;
         }()}),
         std::nullopt},
        {"family", setRows({[] {
             auto r = row("agent.alpha");
             r.family = "skill";
             return r;
         }()}),
         IdentityFailure::invalidRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new request for each case, since change edits it in place and one case must not leak
        // into the next.
        auto q = twoRows();
        c.change(q);
        if (c.expected) {
            EXPECT_THROW_CASE(Runtime::validateRequest(q), *c.expected);
        } else {
            EXPECT_NO_THROW(Runtime::validateRequest(q));
        }
    }
}

// A receipt is a pure function of its request and verifies, alone and bound to it; the
// stable-id digest covers only the ids.
TEST(RegistryIdentityValidation, ReceiptAndItsVerification) {
    const auto q = twoRows();
    // The digest is passed to makeReceipt separately, so the caller has to give the one that
    // belongs to this request.
    const auto digest = Runtime::requestDigest(q);
    const auto receipt = Runtime::makeReceipt(q, digest);
    // A literal value pins the encoding of the ids. A change to that encoding fails here even when
    // making and verifying receipts still agree with each other.
    EXPECT_EQ(receipt.stableIDDigest, "ec888edc8f8a7d96347e16587eee0e7f9e18851993bad067cbbc47fa1dc200a8");
    // The receipt id is the prefix and the first 48 characters of the request digest, 56
    // characters in all, so any change that alters those characters gives a new id.
    EXPECT_EQ(receipt.receiptID, "receipt." + digest.substr(0, 48));
    EXPECT_EQ(receipt.identifiedAt, kTime);
    EXPECT_EQ(receipt.rowCount, 2);
    EXPECT_EQ(receipt, Runtime::makeReceipt(q, digest));
    EXPECT_TRUE(Runtime::verifyReceipt(receipt));
    EXPECT_TRUE(Runtime::verifyReceipt(receipt, q));

    // The correlation id is part of the request digest. Two requests with the same rows and key
    // but different correlation ids are therefore different requests, which is what the ledger
    // later treats as a conflict.
    auto other = q;
    other.correlationID = "corr.two";
    EXPECT_NE(Runtime::requestDigest(other), digest);
    EXPECT_NE(Runtime::makeReceipt(other, Runtime::requestDigest(other)).receiptID, receipt.receiptID);

    // The count covers the top-level members only. Adding or dropping a receipt field changes the
    // stored form, and this line has to change with it.
    const nlohmann::json json = receipt;
    EXPECT_EQ(json.size(), 17u);
    EXPECT_EQ(json.get<NativeAgentRegistryIdentityReceipt>(), receipt);

    // Recomputes the receipt's own digest over its unsigned form after an edit. With the digest
    // right again, a refusal must come from a rule about the content and not from a digest that no
    // longer fits.
    auto resign = [](NativeAgentRegistryIdentityReceipt r) {
        r.identityReceiptDigest =
            sha256Hex(PlatformJSON::compactSorted(NativeAgentRegistryIdentityReceiptJSON::unsignedForm(r)));
        return r;
    };
    // A receipt marked as replayed never verifies, with its old digest or with a fresh one. The
    // ledger relies on this by handing back a replay unmarked.
    auto replayed = receipt;
    replayed.receiptReplayed = true;
    EXPECT_FALSE(Runtime::verifyReceipt(replayed));
    EXPECT_FALSE(Runtime::verifyReceipt(resign(replayed)));
    // Any claim of a network call is refused even under a matching digest.
    auto effect = receipt;
    effect.noEffect.networkCalled = true;
    EXPECT_FALSE(Runtime::verifyReceipt(resign(effect)));
    // Here the digest is deliberately left as it was, so the altered count no longer agrees with
    // it.
    auto changed = receipt;
    changed.rowCount = 3;
    EXPECT_FALSE(Runtime::verifyReceipt(changed));
    // The control for the helper: re-signing an untouched receipt still verifies, so the refusals
    // above come from the edits and not from resign itself.
    EXPECT_TRUE(Runtime::verifyReceipt(resign(receipt)));

    // Each edit makes a request the receipt was not issued for. The receipt itself stays intact,
    // so only the check that binds it to a request can refuse it. The two row edits leave the
    // snapshot digest as it was.
    const std::vector<std::function<void(Request&)>> edits = {
        [](Request& r) { r.correlationID = "corr.two"; },
        [](Request& r) { r.idempotencyKey = "key.two"; },
        [](Request& r) { r.requestedAt = "2026-12-15T23:41:11Z"; },
        [](Request& r) { r.discoveryRows[1].revision = 2; },
        [](Request& r) { r.discoveryRows.pop_back(); },
        [](Request& r) { r.schema = "x"; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        auto edited = q;
        edits[i](edited);
        EXPECT_FALSE(Runtime::verifyReceipt(receipt, edited));
    }
}

// Gives each ledger test a data root two levels below the sandbox's work folder, without creating
// it, so a test can see whether a validation made it. Every runtime() call returns a new object on
// that root; what one call finds of an earlier one cannot come from a member of the same object.
class RegistryIdentityLedgerTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path ledger() const { return root() / Runtime::ledgerFileName; }
    Runtime runtime() const { return Runtime(root()); }
};

// Without a root the ledger lives in the user's own data root, not the test root.
TEST_F(RegistryIdentityLedgerTest, DefaultRootIsTheUserDataRoot) {
    EXPECT_EQ(Runtime().root, sandbox.home() / ".local/share" / "Tavrix");
    EXPECT_EQ(runtime().root, root());
}

// The first validation makes the root 0700 and the compact sorted ledger; the same request
// again replays the receipt and the bytes; the same key with other content is refused; keys
// are kept in ascending order; a refused request creates nothing.
TEST_F(RegistryIdentityLedgerTest, KeepsOneReceiptPerKey) {
    // The request is checked before the file system is touched: even the parent folder "data" must
    // still be missing after the refusal.
    auto refused = twoRows();
    refused.requestedAt = "bad";
    EXPECT_THROW_CASE((void)runtime().validate(refused), IdentityFailure::invalidRequest);
    EXPECT_FALSE(fs::exists(root().parent_path()));

    const auto q = twoRows();
    const auto receipt = runtime().validate(q);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(ledger()), 0600u);
    // These exact bytes are the reference for the rest of the test: neither a replay nor a
    // conflict may alter them.
    const auto bytes = test::readFile(ledger());
    EXPECT_NE(bytes.back(), '\n');
    const auto json = nlohmann::json::parse(bytes);
    // Parsing and writing again gives the same bytes, so the file has sorted keys, no extra white
    // space and no final newline.
    EXPECT_EQ(PlatformJSON::compactSorted(json), bytes);
    EXPECT_EQ(json["canonical_profile"], "tavrix.canonical_json.sha256.v1");
    // The record's own member is spelled "requestDigest", while members inside the receipt use
    // underscores, such as "row_count". Both spellings belong to the stored format.
    EXPECT_EQ(json["records"]["key.one"]["requestDigest"], Runtime::requestDigest(q));
    EXPECT_EQ(json["records"]["key.one"]["receipt"].get<NativeAgentRegistryIdentityReceipt>(), receipt);

    // The replay equals the first receipt in full, and the flag stays false, because a receipt
    // with receiptReplayed set would not verify.
    EXPECT_EQ(runtime().validate(q), receipt);
    EXPECT_FALSE(receipt.receiptReplayed);
    EXPECT_EQ(test::readFile(ledger()), bytes);

    // The key is still "key.one" but the correlation id gives another request digest. The stored
    // digest decides between a replay and a conflict, so this one is refused and nothing is
    // written.
    auto conflicting = q;
    conflicting.correlationID = "corr.two";
    EXPECT_THROW_CASE((void)runtime().validate(conflicting), IdentityFailure::replayConflict);
    EXPECT_EQ(test::readFile(ledger()), bytes);

    (void)runtime().validate(request({row("agent.alpha")}, "key.a"));
    const auto records = nlohmann::json::parse(test::readFile(ledger()))["records"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : records.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"key.a", "key.one"}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root()))
        names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, hence the sort. The expected list holds exactly two
    // names, so a leftover temporary file would fail it; it also relies on the ledger's name
    // sorting before the lock's.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{std::string(Runtime::ledgerFileName), std::string(Runtime::lockFileName)}));
    EXPECT_EQ(test::fileMode(root() / Runtime::lockFileName), 0600u);
}

// Two processes validating 25 requests each at the same time: every receipt is kept and reads
// back as issued.
TEST_F(RegistryIdentityLedgerTest, TwoProcessesKeepEveryReceipt) {
    constexpr int perProcess = 25;
    // A gtest expectation that fails in another process is not counted in this one, so the body
    // reports through its return value: 0 when its receipts verified, 2 when one did not. The loop
    // goes on after a bad receipt, so the remaining keys are still written.
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        int status = 0;
        for (int i = 0; i < perProcess; ++i) {
            // The process number keeps the two sets of keys apart, from "key.p0.0" to "key.p1.24",
            // so no validation is a replay. Each one has to add a record to the shared ledger.
            const auto key = "key.p" + std::to_string(process) + "." + std::to_string(i);
            const auto q = request({row("agent.alpha")}, key);
            if (!Runtime::verifyReceipt(runtime().validate(q), q)) status = 2;
        }
        return status;
    }));
    // Expects 2 × 25 = 50 records. If one process wrote back a ledger it had read before the
    // other's last write, that record would be lost and the count would fall short.
    const auto ledgerRead = Runtime::decodeLedger(test::readFile(ledger()));
    ASSERT_EQ(ledgerRead.records.size(), 2u * perProcess);
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i) {
            const auto key = "key.p" + std::to_string(process) + "." + std::to_string(i);
            SCOPED_TRACE(key);
            ASSERT_TRUE(ledgerRead.records.contains(key));
            // The request is rebuilt from its key alone. This works because the rows, correlation
            // id and time are constants, so its digest equals the one made in the other process.
            EXPECT_TRUE(Runtime::verifyReceipt(ledgerRead.records.at(key).receipt, request({row("agent.alpha")}, key)));
        }
    }
}

// A damaged ledger blocks every validation, new keys too, and is never rewritten.
TEST_F(RegistryIdentityLedgerTest, DamagedLedgersTable) {
    (void)runtime().validate(twoRows());
    const auto good = nlohmann::json::parse(test::readFile(ledger()));
    struct Case {
        const char* label;
        std::string text;
        IdentityFailure expected;
    };
    // Applies one edit to a copy of a good ledger and writes it in the canonical form, so the edit
    // is the only thing wrong with the text and not its layout.
    auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        auto copy = good;
        edit(copy);
        return PlatformJSON::compactSorted(copy);
    };
    // The expected error follows the kind of damage. Text that does not parse, or lacks a records
    // object, is a durabilityFailure; a ledger of the right shape whose profile, key, digest or
    // receipt does not hold is a storedReceiptInvalid.
    const Case cases[] = {
        {"other profile", edited([](auto& j) { j["canonical_profile"] = "other"; }),
         IdentityFailure::storedReceiptInvalid},
        {"foreign key", edited([](auto& j) {
             // Moves the record to a key its receipt was not issued for; the copy has to come
             // before the erase. "key.one" is then absent, yet a request for it is refused as
             // well, so a bad record blocks more than its own key.
             j["records"]["key.zzz"] = j["records"]["key.one"];
             j["records"].erase("key.one");
         }),
         IdentityFailure::storedReceiptInvalid},
        {"wrong request digest",
         edited([](auto& j) { j["records"]["key.one"]["requestDigest"] = std::string(64, 'f'); }),
         IdentityFailure::storedReceiptInvalid},
        {"receipt changed", edited([](auto& j) { j["records"]["key.one"]["receipt"]["row_count"] = 3; }),
         IdentityFailure::storedReceiptInvalid},
        {"not JSON", "{", IdentityFailure::durabilityFailure},
        {"no records", R"({"canonical_profile":"tavrix.canonical_json.sha256.v1"})",
         IdentityFailure::durabilityFailure},
        {"records not an object", edited([](auto& j) { j["records"] = nlohmann::json::array(); }),
         IdentityFailure::durabilityFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(ledger(), c.text);
        // Both requests must fail alike: one whose key was in the good ledger and one with a key
        // that never was. A good ledger was accepted at this path earlier in the same process, and
        // that must not hide the new contents.
        EXPECT_THROW_CASE((void)runtime().validate(twoRows()), c.expected);
        EXPECT_THROW_CASE((void)runtime().validate(request({row("agent.alpha")}, "key.new")), c.expected);
        EXPECT_EQ(test::readFile(ledger()), c.text);
    }
    // An empty but well-formed ledger is accepted, so the refusals above came from the contents
    // and leave no lasting block once the file is sound again.
    test::writeFile(ledger(), R"({"canonical_profile":"tavrix.canonical_json.sha256.v1","records":{}})");
    EXPECT_NO_THROW((void)runtime().validate(twoRows()));
}

// A ledger past its byte bound is refused before it is read, for any request, and left as it is.
TEST_F(RegistryIdentityLedgerTest, OversizedLedgerIsNotRead) {
    (void)runtime().validate(twoRows());
    fs::resize_file(ledger(), Runtime::maximumLedgerBytes + 1); // sparse: no real allocation
    // This request already has its receipt in the ledger, and still no replay is given once the
    // file is one byte over the bound.
    EXPECT_THROW_CASE((void)runtime().validate(twoRows()), IdentityFailure::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledger()), Runtime::maximumLedgerBytes + 1);
    EXPECT_THROW_CASE((void)runtime().validate(request({row("agent.alpha")}, "key.new")),
                      IdentityFailure::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledger()), Runtime::maximumLedgerBytes + 1);
}

// A link at the ledger's name, or a root that is a link, is unsafe whatever it points to.
TEST_F(RegistryIdentityLedgerTest, LinksAreUnsafe) {
    fs::create_directories(root());
    // The link's target is itself a valid, empty ledger, so its contents give no cause for refusal
    // and only the link can.
    test::writeFile(sandbox.work() / "elsewhere.json",
                    R"({"canonical_profile":"tavrix.canonical_json.sha256.v1","records":{}})");
    fs::create_symlink(sandbox.work() / "elsewhere.json", ledger());
    EXPECT_THROW_CASE((void)runtime().validate(twoRows()), IdentityFailure::unsafeFilesystem);
    // Removes the link and not its target. With no ledger left in the root, the next refusal can
    // only concern the root's own link.
    fs::remove(ledger());
    const auto linked = sandbox.work() / "linked";
    fs::create_directory_symlink(root(), linked);
    EXPECT_THROW_CASE((void)Runtime(linked).validate(twoRows()), IdentityFailure::unsafeFilesystem);
    // The link leads to the real root, so a ledger written through it would show up here.
    EXPECT_FALSE(fs::exists(ledger()));

    // A lock file that is a second hard link to an outside file is not taken.
    const fs::path outside = sandbox.work() / "outside.lock";
    // The mode differs from the 0600 a lock file gets. Hard links share one inode, so changing the
    // mode through the lock's name would show on the outside file below.
    test::writeFile(outside, "", 0644);
    // An earlier attempt may have created the lock file, and a hard link cannot be made over an
    // existing name. Removing a missing file is not an error.
    fs::remove(root() / Runtime::lockFileName);
    fs::create_hard_link(outside, root() / Runtime::lockFileName);
    EXPECT_THROW_CASE((void)runtime().validate(twoRows()), IdentityFailure::unsafeFilesystem);
    EXPECT_FALSE(fs::exists(ledger()));
    EXPECT_EQ(test::fileMode(outside), 0644u);
}

// A ledger the process has just verified and remembered, then turned into a hard link shared
// with an outside file, a file of another owner, a sparse 3 GiB file or a FIFO: a validation is
// refused with the store's own error, and the outside file keeps its bytes, mode and time.
TEST_F(RegistryIdentityLedgerTest, PlantedLedgersAreRefusedAfterARememberedOne) {
    // In the order of test::plantRows().
    const IdentityFailure errors[] = {IdentityFailure::unsafeFilesystem, IdentityFailure::unsafeFilesystem,
                                      IdentityFailure::durabilityFailure, IdentityFailure::unsafeFilesystem};
    const auto& planted = test::plantRows();
    // The index pairs each planted row with its entry in errors, so a row added to plantRows()
    // needs an entry at the same place. A skipped row still advances the index and keeps the pairs
    // aligned.
    for (std::size_t i = 0; i < planted.size(); ++i) {
        SCOPED_TRACE(planted[i].label);
        if (test::leftOutUnlessRoot(planted[i])) continue;
        // Clears what the previous row planted, since the validation that follows has to succeed
        // and write a good ledger first.
        fs::remove_all(root());
        (void)runtime().validate(twoRows()); // remembered now
        const fs::path kept = test::plantInPlace(planted[i].plant, ledger(), sandbox.work());
        // Taken after planting and before the validations, so the comparison at the end shows only
        // what they did to the file.
        const auto before = test::snapshotOf(kept);
        EXPECT_THROW_CASE((void)runtime().validate(twoRows()), errors[i]);
        EXPECT_THROW_CASE((void)runtime().validate(request({row("agent.alpha")}, "key.new")), errors[i]);
        EXPECT_EQ(test::snapshotOf(kept), before);
    }
}

// Each system call of a validation failing in turn: a typed error, the ledger whole (old or
// new) and no temporary left.
TEST_F(RegistryIdentityLedgerTest, FaultLoopLeavesTheLedgerWhole) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)runtime().validate(twoRows());
    const auto before = test::readFile(ledger());
    // Each attempt gets a key of its own: "key.n1", "key.n2" and so on. A repeated key could be
    // answered by a replay, and the calls that write the ledger would then not be reached.
    int n = 0;
    test::forEachInjectedFault<IdentityFailure>(
        {IdentityFailure::unsafeFilesystem, IdentityFailure::durabilityFailure},
        [&] { (void)runtime().validate(request({row("agent.alpha")}, "key.n" + std::to_string(++n))); },
        [&](bool) {
            // Runs after an attempt whether the new record was stored or not, so it asks only that
            // the ledger decodes and that no third file is left in the root.
            const auto now = test::readFile(ledger());
            EXPECT_NO_THROW((void)Runtime::decodeLedger(now));
            for (const auto& entry : fs::directory_iterator(root())) {
                const auto name = entry.path().filename();
                EXPECT_TRUE(name == Runtime::ledgerFileName || name == Runtime::lockFileName) << name;
            }
        });
    const auto after = Runtime::decodeLedger(test::readFile(ledger()));
    // At least "key.one" and one new key must be there. The exact number stays open, because a
    // failed attempt may leave either the old or the new ledger.
    EXPECT_GE(after.records.size(), 2u);
    EXPECT_TRUE(after.records.contains("key.one"));
    (void)before;
}

} // namespace
} // namespace tavrix::NativeAgentRegistryIdentityRuntimeTests
