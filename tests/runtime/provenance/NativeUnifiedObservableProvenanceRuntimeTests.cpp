/*
 * Drives an on-disk provenance ledger through its calls and checks both the returned values and
 * the bytes, modes and names left in its folder. The fixture makes a new ledger object for each
 * call, so steps hand state to each other through the bundle, receipt and lock files under one
 * root. The lifecycle walked here goes from active, optionally through exported, to
 * delete_requested and then tombstoned, where the receipt must stand beside the bundle. Refused
 * calls are checked for the right error case and, in most tests, for an unchanged bundle. Later
 * tests repeat the writing steps with failing system calls and killed processes, plant foreign
 * files, and fill the bundle to its size bound.
 */
#include "ProvenanceTesting.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/provenance/NativeUnifiedObservableProvenanceRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using UOPLedgerFailure = NativeUnifiedObservableProvenanceError;
using UOPLedger = NativeUnifiedObservableProvenanceRuntime;
using test::provenanceSampleSummary;

// Whole seconds with a zone, as append requires: the same form with ".123" is refused in the
// bad-input table below.
constexpr const char* uopLedgerTime = "2025-01-02T03:04:05Z";

// Bundle, receipt and lock are siblings in one folder, and the tests tamper with them by these
// fixed names.
class ProvenanceLedgerTest : public test::SandboxTest {
  protected:
    // The fixture does not create this folder. A ledger call does, with mode 0700, so a test that
    // writes files before any ledger call must create it first, as the size-bound test does.
    fs::path root() const { return sandbox.work() / "ledger"; }
    fs::path bundlePath() const { return root() / "native-unified-observable-provenance.json"; }
    fs::path receiptPath() const { return root() / "native-unified-observable-provenance-deletion-receipt.json"; }
    fs::path lockPath() const { return root() / "native-unified-observable-provenance.lock"; }
    // A fresh object per call, so no test can lean on state held inside an earlier one.
    UOPLedger ledger() const { return UOPLedger(root()); }

    // Event, time and summary are fixed, so samples with equal evidence differ in their sequence,
    // id and chain digests. The first one without evidence has the known digest
    // provenanceFirstRecordDigest.
    NativeUOPRecord appendSample(const std::vector<std::string>& evidence = {}) const {
        return ledger().append("root-1", "session.opened", uopLedgerTime, provenanceSampleSummary(), evidence);
    }
    // A ledger of root-1 with `records` records.
    void startWith(int records) const {
        (void)ledger().start("root-1", "retention.local_30d");
        // With zero records the bundle stays exactly as start wrote it, which tests compare with
        // provenanceFreshBundleBytes.
        for (int index = 0; index < records; ++index)
            (void)appendSample();
    }
    // Needs at least one record: a delete request on a ledger with no records is refused as a
    // lifecycleViolation.
    void startDeleteRequested(int records) const {
        startWith(records);
        (void)ledger().requestDelete("root-1", "delete.local_user_requested", "2025-01-02T04:00:00Z");
    }
    // Raw bytes, not a parsed bundle, so a rewrite that changed nothing but the formatting would
    // also show.
    std::string bundleText() const { return test::readFile(bundlePath()); }
    // Replaces the bundle file with `json`, written compact.
    void storeBundle(const nlohmann::json& json) const {
        // Removes the name first, so the edited text lands in a new file and not in the one the
        // ledger wrote.
        fs::remove(bundlePath());
        // Digests are not recomputed: an edit to a digested field leaves the stored digest stale,
        // which is what the tampering cases depend on.
        test::writeFile(bundlePath(), NativeUOPCanonical::encode(json));
    }
    // The root must exist, since directory_iterator throws when it does not.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root())) {
            const std::string name = entry.path().filename().string();
            // Matches on the prefix alone, so it also reports a file that merely resembles a
            // ledger temporary; the sweeping test uses that.
            if (name.starts_with(".native-uop-")) names.push_back(name);
        }
        return names;
    }
};

// Start can be repeated: equal values return the stored bundle, and other values are refused
// without touching it.
TEST_F(ProvenanceLedgerTest, StartWritesTheBundleOnceAndKeepsIt) {
    const NativeUOPBundle bundle = ledger().start("root-1", "retention.local_30d");
    EXPECT_EQ(bundle, NativeUOPBundle("root-1", "retention.local_30d"));
    EXPECT_EQ(bundleText(), test::provenanceFreshBundleBytes);
    // Octal modes: 0600 gives the owner alone read and write, and 0700 on the folder keeps other
    // users from listing or entering it.
    EXPECT_EQ(test::fileMode(bundlePath()), 0600u);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(lockPath()), 0600u);

    EXPECT_EQ(ledger().start("root-1", "retention.local_30d"), bundle);
    EXPECT_EQ(bundleText(), test::provenanceFreshBundleBytes);
    // A valid id or policy that differs from the stored one is a lifecycleViolation, while a
    // policy name that is not registered is an invalidRequest even though a ledger already exists.
    EXPECT_THROW_CASE((void)ledger().start("root-2", "retention.local_30d"), UOPLedgerFailure::lifecycleViolation);
    EXPECT_THROW_CASE((void)ledger().start("root-1", "retention.tombstone_365d"), UOPLedgerFailure::lifecycleViolation);
    EXPECT_THROW_CASE((void)ledger().start("root-1", "retention.forever"), UOPLedgerFailure::invalidRequest);
    EXPECT_EQ(bundleText(), test::provenanceFreshBundleBytes);
    EXPECT_EQ(ledger().verify(), bundle);
}

TEST_F(ProvenanceLedgerTest, StartRefusesBadValuesBeforeWritingAnything) {
    // The 129-character id is one past the limit, whose accepted end, 128, is tried below. The
    // other two ids have a leading dot or hyphen.
    for (const auto& [id, retention] :
         std::vector<std::pair<std::string, std::string>>{{"root-1", "retention.forever"},
                                                          {std::string(129, 'r'), "retention.local_30d"},
                                                          {".root", "retention.local_30d"},
                                                          {"-root", "retention.local_30d"}}) {
        EXPECT_THROW_CASE((void)ledger().start(id, retention), UOPLedgerFailure::invalidRequest);
        EXPECT_FALSE(fs::exists(bundlePath()));
    }
    // Each accepted id gets its own subfolder, because a root holds one ledger and a second start
    // there with another id would be refused for that reason instead.
    EXPECT_NO_THROW((void)UOPLedger(root() / "long").start(std::string(128, 'r'), "retention.local_30d"));
    EXPECT_NO_THROW((void)UOPLedger(root() / "short").start("r", "retention.tombstone_365d"));
}

// Each record carries the digest of the one before it, so the order and content of the whole list
// can be checked from the file alone.
TEST_F(ProvenanceLedgerTest, AppendChainsRecords) {
    startWith(0);
    const NativeUOPRecord first = appendSample();
    EXPECT_EQ(first.record_id, "record-1");
    EXPECT_EQ(first.sequence, 1);
    // The first record has no predecessor, so the link is absent.
    EXPECT_FALSE(first.previous_record_digest);
    // A fixed expected digest: a change to how a record is encoded or hashed fails here even if
    // writing and verifying still agree with each other.
    EXPECT_EQ(first.record_digest, test::provenanceFirstRecordDigest);
    EXPECT_EQ(first.privacy, NativeUOPPrivacy{});

    // This time is 2025-01-01T18:04:05Z, nine hours before the first record, and the two evidence
    // digests are equal. Both are accepted: records are ordered by sequence and not by their
    // times, and duplicates are kept.
    const NativeUOPRecord second =
        ledger().append("root-1", "decision.recorded", "2025-01-02T03:04:05+09:00", provenanceSampleSummary(),
                        {std::string(64, 'a'), std::string(64, 'a')});
    EXPECT_EQ(second.record_id, "record-2");
    EXPECT_EQ(second.sequence, 2);
    EXPECT_EQ(second.previous_record_digest, first.record_digest);
    const NativeUOPBundle stored = ledger().verify();
    ASSERT_EQ(stored.records.size(), 2u);
    EXPECT_EQ(stored.records[0], first);
    EXPECT_EQ(stored.records[1], second);
    // The file must be the canonical encoding of what verify parsed from it, so reading and
    // writing again gives the same bytes.
    EXPECT_EQ(bundleText(), NativeUOPCanonical::encode(stored));
}

// Every row and each later refusal must leave the bundle bytes as they were, so a bad argument has
// to be caught before the write.
TEST_F(ProvenanceLedgerTest, AppendRefusesBadInputAndWritesNothing) {
    startWith(1);
    const std::string before = bundleText();
    NativeUOPSafeSummary unknown = provenanceSampleSummary();
    // Shaped like a handle but not a registered one, so the refusal comes from the lookup and not
    // from the form.
    unknown.uncertainty_handle = "uncertainty.unknown";
    const std::string digest(64, 'a');
    // Each row spoils one argument and keeps the rest valid, so a failure points at one check; the
    // name field goes into the trace.
    const struct {
        const char* name;
        std::string root;
        std::string event;
        std::string time;
        NativeUOPSafeSummary summary;
        std::vector<std::string> evidence;
    } cases[] = {
        {"33 digests", "root-1", "session.opened", uopLedgerTime, provenanceSampleSummary(),
         std::vector<std::string>(33, digest)},
        {"upper-case digest",
         "root-1",
         "session.opened",
         uopLedgerTime,
         provenanceSampleSummary(),
         {std::string(64, 'A')}},
        {"unknown event", "root-1", "session.closed", uopLedgerTime, provenanceSampleSummary(), {}},
        {"fractional seconds", "root-1", "session.opened", "2025-01-02T03:04:05.123Z", provenanceSampleSummary(), {}},
        {"unregistered handle", "root-1", "session.opened", uopLedgerTime, unknown, {}},
        {"other root", "root-2", "session.opened", uopLedgerTime, provenanceSampleSummary(), {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_THROW_CASE((void)ledger().append(item.root, item.event, item.time, item.summary, item.evidence),
                          UOPLedgerFailure::invalidRequest);
        EXPECT_EQ(bundleText(), before);
    }
    // 32 digests is the accepted end of the limit that the 33-digest row passes, and repeating one
    // digest does not matter.
    EXPECT_NO_THROW((void)appendSample(std::vector<std::string>(32, digest)));

    (void)ledger().authorizeExport("root-1", "export.local_user_authorized", "2025-01-02T04:00:00Z");
    // Authorizing the export closes the ledger to appends. The refusal is an invalidRequest, not
    // the lifecycleViolation that the export and delete calls give for a wrong state.
    const std::string exported = bundleText();
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::invalidRequest);
    EXPECT_EQ(bundleText(), exported);
    // No ledger was started in this subfolder. Append does not start one by itself.
    EXPECT_THROW_CASE((void)UOPLedger(root() / "empty")
                          .append("root-1", "session.opened", uopLedgerTime, provenanceSampleSummary(), {}),
                      UOPLedgerFailure::invalidRequest);
}

// Walks from an empty ledger through exported to delete_requested, trying the refused moves at
// each stage before the allowed one.
TEST_F(ProvenanceLedgerTest, ExportAndDeleteRequestFollowTheLifecycle) {
    startWith(0);
    // With no records there is no last digest to export or to anchor a deletion, so both calls are
    // refused and the bundle stays fresh.
    EXPECT_THROW_CASE((void)ledger().authorizeExport("root-1", "export.local_user_authorized", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);
    EXPECT_THROW_CASE((void)ledger().requestDelete("root-1", "delete.local_user_requested", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);
    EXPECT_EQ(bundleText(), test::provenanceFreshBundleBytes);

    const NativeUOPRecord record = appendSample();
    // The optional digest must equal that of the last record. This one is well formed but names no
    // record, so it is refused as a lifecycleViolation.
    EXPECT_THROW_CASE(
        (void)ledger().authorizeExport("root-1", "export.local_user_authorized", uopLedgerTime, std::string(64, 'f')),
        UOPLedgerFailure::lifecycleViolation);
    // The error cases differ on purpose here: a foreign root id is an invalidRequest, an unknown
    // authorization handle a lifecycleViolation.
    EXPECT_THROW_CASE((void)ledger().authorizeExport("root-2", "export.local_user_authorized", uopLedgerTime),
                      UOPLedgerFailure::invalidRequest);
    EXPECT_THROW_CASE((void)ledger().authorizeExport("root-1", "export.other", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);
    // With a single record, its digest is also the last one, so it is the value that the stored
    // authorization must carry.
    const NativeUOPBundle exported =
        ledger().authorizeExport("root-1", "export.local_user_authorized", uopLedgerTime, record.record_digest);
    EXPECT_EQ(exported.lifecycle.state, "exported");
    ASSERT_TRUE(exported.lifecycle.export_authorization);
    EXPECT_EQ(exported.lifecycle.export_authorization->export_digest, record.record_digest);
    EXPECT_FALSE(exported.lifecycle.export_authorization->raw_content_included);
    // Export is authorized once; a second request finds the state already exported.
    EXPECT_THROW_CASE((void)ledger().authorizeExport("root-1", "export.local_user_authorized", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);

    // A delete request is accepted from exported as well as from active, and it drops the export
    // authorization.
    const NativeUOPBundle requested =
        ledger().requestDelete("root-1", "delete.local_user_requested", "2025-01-02T04:00:00Z");
    EXPECT_EQ(requested.lifecycle.state, "delete_requested");
    EXPECT_FALSE(requested.lifecycle.export_authorization);
    EXPECT_EQ(requested.lifecycle.delete_request,
              NativeUOPDeleteRequest("delete.local_user_requested", "2025-01-02T04:00:00Z"));
    EXPECT_EQ(ledger().verify(), requested);
    // A receipt can be had after the tombstone and not at the request stage.
    EXPECT_THROW_CASE((void)ledger().deletionReceipt(), UOPLedgerFailure::lifecycleViolation);
}

TEST_F(ProvenanceLedgerTest, TombstoneKeepsOnlyTheAnchorAndWritesTheReceipt) {
    startDeleteRequested(1);
    // Kept so that the delete request can be compared after the tombstone, which must carry it
    // over unchanged.
    const NativeUOPBundle before = ledger().verify();
    const std::string requested = bundleText();
    // A digest over another record count is refused before anything is written.
    NativeUOPTombstone other("tombstone.local_delete_complete", "2025-01-03T00:00:00Z", 2,
                             test::provenanceFirstRecordDigest, "");
    EXPECT_THROW_CASE((void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z",
                                               NativeUOPCanonical::tombstoneDigest(other)),
                      UOPLedgerFailure::integrityFailure);
    EXPECT_EQ(bundleText(), requested);
    // The receipt must be absent as well as the bundle unchanged, since a tombstone touches two
    // files.
    EXPECT_FALSE(fs::exists(receiptPath()));
    EXPECT_THROW_CASE((void)ledger().tombstone("root-1", "tombstone.other", "2025-01-03T00:00:00Z"),
                      UOPLedgerFailure::lifecycleViolation);
    EXPECT_THROW_CASE((void)ledger().tombstone("root-2", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z"),
                      UOPLedgerFailure::invalidRequest);

    // The records go, but their count and the last record's digest stay in the tombstone. With one
    // record, that anchor is the known first-record digest.
    const NativeUOPBundle tombstoned =
        ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z");
    EXPECT_TRUE(tombstoned.records.empty());
    EXPECT_EQ(tombstoned.lifecycle.state, "tombstoned");
    // The policy moves from retention.local_30d to retention.tombstone_365d, so the start call
    // further down has to pass the new one to match.
    EXPECT_EQ(tombstoned.lifecycle.retention_policy_handle, "retention.tombstone_365d");
    EXPECT_EQ(tombstoned.lifecycle.delete_request, before.lifecycle.delete_request);
    ASSERT_TRUE(tombstoned.lifecycle.tombstone);
    EXPECT_EQ(tombstoned.lifecycle.tombstone->deleted_record_count, 1);
    EXPECT_EQ(tombstoned.lifecycle.tombstone->tombstone_anchor_digest, test::provenanceFirstRecordDigest);
    EXPECT_TRUE(fs::is_regular_file(receiptPath()));
    EXPECT_EQ(test::fileMode(receiptPath()), 0600u);
    // Verifying a tombstoned ledger reads the receipt too, so this checks that the two files
    // agree.
    EXPECT_EQ(ledger().verify(), tombstoned);
    const NativeUOPDeletionReceipt receipt = ledger().deletionReceipt();
    EXPECT_EQ(receipt.last_record_digest, test::provenanceFirstRecordDigest);
    EXPECT_EQ(test::readFile(receiptPath()), NativeUOPCanonical::encode(receipt));
    EXPECT_TRUE(temporaries().empty());

    // Final: only start with the same values answers, with the tombstoned bundle.
    EXPECT_EQ(ledger().start("root-1", "retention.tombstone_365d"), tombstoned);
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::invalidRequest);
    EXPECT_THROW_CASE((void)ledger().requestDelete("root-1", "delete.local_user_requested", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);
    EXPECT_THROW_CASE((void)ledger().tombstone("root-1", "tombstone.local_delete_complete", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);
}

// The caller works out the tombstone digest in advance, and the ledger accepts it because it is
// built from the same handle, time, count and last record digest.
TEST_F(ProvenanceLedgerTest, TheFourArgumentTombstoneTakesTheCallersDigest) {
    startDeleteRequested(2);
    // The last record's digest is taken from the verified bundle; with two records, the first
    // record's digest would be the wrong anchor.
    const NativeUOPBundle before = ledger().verify();
    NativeUOPTombstone expected("tombstone.local_delete_complete", "2025-01-03T00:00:00Z", 2,
                                before.records.back().record_digest, "");
    const NativeUOPBundle tombstoned =
        ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z",
                           NativeUOPCanonical::tombstoneDigest(expected));
    EXPECT_EQ(tombstoned.lifecycle.tombstone->tombstone_digest, NativeUOPCanonical::tombstoneDigest(expected));
    EXPECT_EQ(ledger().deletionReceipt().deleted_record_count, 2);
}

TEST_F(ProvenanceLedgerTest, StoredTamperingIsRefused) {
    // Two records, so an edit to the first can be told apart from one to the last, whose digest
    // the export case needs.
    startWith(2);
    const std::string original = bundleText();
    // Each case below copies this parsed bundle and changes the copy, so edits do not pile up.
    const nlohmann::json stored = nlohmann::json::parse(original);

    // Verified and remembered, then edited in place, same size, its times put back: the change
    // time tells; verify and append refuse and nothing is written.
    EXPECT_NO_THROW((void)ledger().verify());
    const std::string digest = stored["records"][0]["record_digest"];
    std::string otherDigest = digest;
    // Changes the last hex digit and nothing else: one ending in 0 ends in 1, any other ends in 0.
    // The digest always differs and keeps its length, so the file size stays the same.
    otherDigest.back() = otherDigest.back() == '0' ? '1' : '0';
    test::editInPlaceKeepingTimes(bundlePath(), digest, otherDigest);
    // Taken after the edit: the refused append must leave the altered bytes alone and not repair
    // them.
    const std::string inPlace = bundleText();
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::integrityFailure);
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::integrityFailure);
    EXPECT_EQ(bundleText(), inPlace);

    nlohmann::json time = stored;
    // Later by one second with the record digest left as it was, so the recomputed digest no
    // longer matches.
    time["records"][0]["occurred_at"] = "2025-01-02T03:04:06Z";
    storeBundle(time);
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::integrityFailure);
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::integrityFailure);

    nlohmann::json credentials = stored;
    // Comes back as invalidRequest and not as integrityFailure: a record claiming stored
    // credentials is refused for that value.
    credentials["records"][1]["privacy"]["credentials_stored"] = true;
    storeBundle(credentials);
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::invalidRequest);

    // The digest is the last record's and the handle is the accepted one, which leaves
    // raw_content_included set to true as the field that spoils this export.
    nlohmann::json exported = stored;
    exported["lifecycle"]["state"] = "exported";
    exported["lifecycle"]["export_authorization"] = {{"authorization_handle", "export.local_user_authorized"},
                                                     {"authorized_at", uopLedgerTime},
                                                     {"export_digest", stored["records"][1]["record_digest"]},
                                                     {"raw_content_included", true}};
    storeBundle(exported);
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::integrityFailure);

    // An unknown key is read and dropped at the next write.
    nlohmann::json extra = stored;
    // The append must succeed with the extra key in a digested record, so record digests cover the
    // known fields and not the raw text.
    extra["records"][0]["note"] = "kept nowhere";
    storeBundle(extra);
    EXPECT_NO_THROW((void)appendSample());
    EXPECT_EQ(bundleText().find("note"), std::string::npos);

    // Puts the untouched bundle back, so the receipt written next is the sole thing out of place.
    fs::remove(bundlePath());
    test::writeFile(bundlePath(), original);
    // A receipt beside an active bundle is a state the ledger does not pass through, so both
    // reading and requesting deletion are refused.
    test::writeFile(receiptPath(), "{}");
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::lifecycleViolation);
    EXPECT_THROW_CASE((void)ledger().requestDelete("root-1", "delete.local_user_requested", uopLedgerTime),
                      UOPLedgerFailure::lifecycleViolation);
    EXPECT_EQ(bundleText(), original);
}

TEST_F(ProvenanceLedgerTest, ATombstonedLedgerNeedsItsReceipt) {
    startDeleteRequested(1);
    (void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z");
    // Saved because the file is removed next and its text is needed to build the altered receipt.
    const std::string receipt = test::readFile(receiptPath());

    fs::remove(receiptPath());
    // A missing receipt surfaces as std::system_error and not as one of the ledger's own cases,
    // hence the plain EXPECT_THROW.
    EXPECT_THROW((void)ledger().verify(), std::system_error);
    // The link leads to an existing regular file, so it is refused for being a link and not for a
    // missing target.
    fs::create_symlink(bundlePath(), receiptPath());
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::unsafeFilesystem);
    // Removes the link itself; the bundle it points to stays.
    fs::remove(receiptPath());

    nlohmann::json later = nlohmann::json::parse(receipt);
    // One second later than the time in the tombstone, with the receipt digest not recomputed.
    later["tombstone_created_at"] = "2025-01-03T00:00:01Z";
    test::writeFile(receiptPath(), NativeUOPCanonical::encode(later));
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::integrityFailure);
}

// Puts a symbolic link in turn at the bundle, the lock and the root. Each target is of the
// expected kind, so the link is the one thing to refuse.
TEST_F(ProvenanceLedgerTest, LinksAreUnsafe) {
    startWith(1);
    const fs::path elsewhere = sandbox.work() / "elsewhere.json";
    // The copy is a complete valid ledger, so reading through the link would have succeeded.
    fs::copy_file(bundlePath(), elsewhere);

    // Moved aside, not deleted, so the same file can go back before the lock is tried; otherwise
    // the bundle link would still cause the refusal.
    fs::rename(bundlePath(), sandbox.work() / "saved.json");
    fs::create_symlink(elsewhere, bundlePath());
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)ledger().start("root-1", "retention.local_30d"), UOPLedgerFailure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::unsafeFilesystem);
    fs::remove(bundlePath());
    fs::rename(sandbox.work() / "saved.json", bundlePath());

    fs::remove(lockPath());
    test::writeFile(sandbox.work() / "lock", "");
    fs::create_symlink(sandbox.work() / "lock", lockPath());
    // Verify is refused along with append, so reading goes through the lock file too.
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::unsafeFilesystem);
    // The lock is not put back: the last verify of the test has to succeed starting without one.
    fs::remove(lockPath());

    const fs::path linkedRoot = sandbox.work() / "linked";
    fs::create_directory_symlink(root(), linkedRoot);
    EXPECT_THROW_CASE((void)UOPLedger(linkedRoot).verify(), UOPLedgerFailure::unsafeFilesystem);
    // The same folder verifies under its real path, which ties the refusal above to the linked
    // root.
    EXPECT_NO_THROW((void)ledger().verify());
}

// Verify is not purely a read: it creates the missing folders and the lock file before it finds
// that there is no bundle and fails with integrityFailure.
TEST_F(ProvenanceLedgerTest, VerifyOfAnEmptyRootLeavesTheFolderAndLock) {
    EXPECT_THROW_CASE((void)UOPLedger(root() / "a" / "b").verify(), UOPLedgerFailure::integrityFailure);
    EXPECT_EQ(test::fileMode(root() / "a" / "b"), 0700u);
    EXPECT_TRUE(fs::is_regular_file(root() / "a" / "b" / "native-unified-observable-provenance.lock"));
    EXPECT_FALSE(fs::exists(root() / "a" / "b" / "native-unified-observable-provenance.json"));
}

// Asks the default ledger for its root and nothing more, because a start or append would write to
// that folder instead of the sandbox's.
TEST_F(ProvenanceLedgerTest, TheDefaultRootIsTheUsersOwnFolder) {
    EXPECT_EQ(UOPLedger().dataRoot(), NativeRuntimeDataRoot::userTavrixRoot());
    EXPECT_NE(UOPLedger().dataRoot(), sandbox.dataRoot());
    EXPECT_EQ(UOPLedger::canonicalGoldenDigest(), UOPLedger::canonicalGoldenSHA256);
}

TEST_F(ProvenanceLedgerTest, TwoProcessesAppendInTurn) {
    startWith(1);
    // Enough appends per child for the two to overlap. Each append reads the bundle and replaces
    // it, so without one lock over both steps a child could overwrite the other's record.
    constexpr int perProcess = 200;
    test::runInChildProcesses(2, [&](int) {
        for (int index = 0; index < perProcess; ++index)
            (void)appendSample();
        return true;
    });
    const NativeUOPBundle bundle = ledger().verify();
    // 1 + 2 * 200 = 401 records. A lost append lowers the count, and a broken chain makes verify
    // throw.
    EXPECT_EQ(bundle.records.size(), 1u + 2 * perProcess);
}

// Where the receipt is looked for when a fault fires, and whether it stood there then.
std::string uopLedgerReceiptProbe;
// Cleared before each run, or a receipt seen in one run would be counted again in the next.
bool uopLedgerReceiptAtFault = false;

// Takes no arguments, so its path and its answer pass through the two variables above. The path is
// made before the fault is set up.
void uopLedgerProbeReceipt() { uopLedgerReceiptAtFault = ::access(uopLedgerReceiptProbe.c_str(), F_OK) == 0; }

// A tombstone publishes the receipt before the bundle, so a failure between the two must remove
// the receipt again and leave the ledger in delete_requested.
TEST_F(ProvenanceLedgerTest, AFailedBundleWriteTakesTheReceiptBack) {
    if (test::leftOutWithoutFaultHook()) return;
    startDeleteRequested(1);
    const std::string requested = bundleText();
    uopLedgerReceiptProbe = receiptPath().string();
    // Counts the runs that reach that gap; without at least one, the loop would pass without
    // testing the removal.
    int failedBesideAReceipt = 0;
    // Each run fails one more system call, noting whether the receipt was already published;
    // the first run that meets no fault tombstones.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        uopLedgerReceiptAtFault = false;
        bool threw = false;
        {
            // The scope ends before the checks below, so their own system calls are not made to
            // fail.
            fault::Scope scope(nth, EIO, uopLedgerProbeReceipt);
            try {
                (void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z");
            } catch (const Error<UOPLedgerFailure>& failure) {
                threw = true;
                // Which case is reported depends on where the failing call falls, so three are
                // accepted. An exception of another type is not caught and fails the test.
                EXPECT_TRUE(failure.code() == UOPLedgerFailure::durabilityFailure ||
                            failure.code() == UOPLedgerFailure::unsafeFilesystem ||
                            failure.code() == UOPLedgerFailure::lockFailure)
                    << failure.what();
            }
            // If a tombstone made 12 counted calls, runs 1 to 12 would each meet a fault and run
            // 13 none; that run succeeds and ends the loop. It has to be asked while the scope is
            // alive.
            if (!fault::fired()) {
                EXPECT_FALSE(threw);
                break;
            }
        }
        EXPECT_TRUE(temporaries().empty());
        // Unchanged bytes mean that the tombstone did not take effect, so the call must have
        // thrown and left no receipt.
        if (bundleText() == requested) {
            EXPECT_TRUE(threw);
            if (uopLedgerReceiptAtFault) ++failedBesideAReceipt;
            EXPECT_FALSE(fs::exists(receiptPath()));
            EXPECT_EQ(ledger().verify().lifecycle.state, "delete_requested");
        } else {
            // Published before a later step failed (the folder's flush, the lock's release).
            EXPECT_EQ(ledger().verify().lifecycle.state, "tombstoned");
            // Both files are reset for the next run. Had the receipt stayed beside the restored
            // bundle, the next call would have taken it as a tombstone to finish, and the run
            // would not begin from a plain delete request.
            fs::remove(receiptPath());
            fs::remove(bundlePath());
            test::writeFile(bundlePath(), requested);
        }
    }
    EXPECT_GT(failedBesideAReceipt, 0);
    // The fault-free run leaves the loop before any reset, so its tombstone is what stands here.
    EXPECT_EQ(ledger().verify().lifecycle.state, "tombstoned");
}

// The bundle must hold either the two old records or all three after each failure, with no
// temporary left behind.
TEST_F(ProvenanceLedgerTest, AFailedAppendLeavesTheOldBundle) {
    if (test::leftOutWithoutFaultHook()) return;
    startWith(2);
    const std::string before = bundleText();
    test::forEachInjectedFault<UOPLedgerFailure>(
        {UOPLedgerFailure::durabilityFailure, UOPLedgerFailure::unsafeFilesystem, UOPLedgerFailure::lockFailure},
        [&] { (void)appendSample(); },
        [&](bool threw) {
            // A call that returned normally must have published its record.
            if (!threw) {
                EXPECT_NE(bundleText(), before);
            }
            EXPECT_TRUE(temporaries().empty());
            if (bundleText() != before) {
                // Published before the folder's flush failed: the new bundle, whole.
                EXPECT_EQ(ledger().verify().records.size(), 3u);
                // Goes back to two records, so one run's published append does not add to the
                // next.
                fs::remove(bundlePath());
                test::writeFile(bundlePath(), before);
            }
            EXPECT_EQ(ledger().verify().records.size(), 2u);
        });
    // The check above restores two records whenever the bundle has changed, so a third one here
    // comes from an append made after its last restore.
    EXPECT_EQ(ledger().verify().records.size(), 3u);
}

TEST_F(ProvenanceLedgerTest, AKilledAppendLeavesAVerifiableBundle) {
    startWith(2);
    const std::string before = bundleText();
    const int kills = test::forEachKilledCall(
        [&] {
            // Runs before each round, so the count after a kill can be two or three and no more.
            fs::remove(bundlePath());
            test::writeFile(bundlePath(), before);
        },
        [&] { (void)appendSample(); },
        [&] {
            const auto count = ledger().verify().records.size();
            // A kill before the new bundle is published leaves two records, one after it leaves
            // three. Verify throws on anything in between.
            EXPECT_TRUE(count == 2u || count == 3u) << count;
        });
    if (!test::leftOutWithoutFaultHook()) {
        // Guards against a run in which no process was killed, which would prove nothing.
        EXPECT_GT(kills, 0);
    }
}

// Every writing step killed before any of its calls leaves a ledger that verifies in the old
// state or the new one, and the step after it succeeds and leaves no temporary.
TEST_F(ProvenanceLedgerTest, TheStepAfterAKilledStepSucceeds) {
    // One writing step to kill: prepare sets the ledger up, states lists what may be found
    // afterwards, and next must succeed from any of those states.
    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::function<void()> step;
        std::set<std::string> states;
        std::function<void()> next;
    };
    // The start row prepares nothing, since the root has just been removed. The export row is
    // followed by a delete request because that is allowed from both active and exported.
    const std::vector<Row> rows{
        {"start",
         [] {},
         [&] { (void)ledger().start("root-1", "retention.local_30d"); },
         {"active"},
         [&] { (void)appendSample(); }},
        {"append", [&] { startWith(1); }, [&] { (void)appendSample(); }, {"active"}, [&] { (void)appendSample(); }},
        {"export",
         [&] { startWith(1); },
         [&] { (void)ledger().authorizeExport("root-1", "export.local_user_authorized", uopLedgerTime); },
         {"active", "exported"},
         [&] { (void)ledger().requestDelete("root-1", "delete.local_user_requested", "2025-01-02T04:00:00Z"); }},
        {"delete request",
         [&] { startWith(1); },
         [&] { (void)ledger().requestDelete("root-1", "delete.local_user_requested", "2025-01-02T04:00:00Z"); },
         {"active", "delete_requested"},
         [&] {
             // The kill may have come before the request was published. The tombstone needs a
             // delete request, so it is made again if the ledger is still active.
             if (ledger().verify().lifecycle.state == "active") {
                 (void)ledger().requestDelete("root-1", "delete.local_user_requested", "2025-01-02T04:00:00Z");
             }
             (void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const int kills = test::forEachKilledCall(
            [&] {
                // Each round begins without a folder, so a lock, temporary or bundle from an
                // earlier kill cannot affect it.
                test::removeTree(root());
                row.prepare();
            },
            row.step,
            [&] {
                // No bundle can be found in the start row, when the kill came before the first
                // publish. Starting again gives the next step a ledger to work on.
                if (fs::exists(bundlePath())) {
                    EXPECT_TRUE(row.states.contains(ledger().verify().lifecycle.state));
                } else {
                    (void)ledger().start("root-1", "retention.local_30d");
                }
                // Has to come before the check for temporaries: a killed process cannot clean up
                // after itself, so its leftovers go with the next call.
                row.next();
                (void)ledger().verify();
                EXPECT_TRUE(temporaries().empty());
            });
        if (!test::leftOutWithoutFaultHook()) {
            EXPECT_GT(kills, 0);
        }
    }
}

// A tombstone killed before any of its calls leaves a ledger the next call verifies: delete
// requested without a receipt, or tombstoned with it (a receipt left beside the delete-requested
// bundle is recognised under the lock and the tombstone finished). The tombstone asked for again
// then ends with a valid deletion receipt, and no temporary is left.
TEST_F(ProvenanceLedgerTest, AKilledTombstoneIsFinishedByTheNextCall) {
    int finishedFromAReceipt = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(root());
            startDeleteRequested(2);
        },
        [&] { (void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z"); },
        [&] {
            // Both files are looked at directly before verify runs, because verify finishes a
            // half-done tombstone and would hide what the kill left.
            const bool receiptLeft = fs::exists(receiptPath());
            // A plain text search works because the bundle is stored as compact JSON, without a
            // space after the colon.
            const bool bundleTombstoned = bundleText().find("\"state\":\"tombstoned\"") != std::string::npos;
            if (receiptLeft && !bundleTombstoned) ++finishedFromAReceipt;
            const NativeUOPBundle verified = ledger().verify();
            // Once verify has returned, a receipt beside a delete_requested bundle is no longer
            // acceptable: it should have been finished.
            EXPECT_TRUE(verified.lifecycle.state == "tombstoned" ||
                        (verified.lifecycle.state == "delete_requested" && !fs::exists(receiptPath())))
                << verified.lifecycle.state;
            // Here the kill came before the receipt was published, so the tombstone has to be
            // asked for again, with the same handle and time.
            if (verified.lifecycle.state == "delete_requested") {
                (void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z");
            }
            const NativeUOPDeletionReceipt receipt = ledger().deletionReceipt();
            EXPECT_EQ(receipt.deleted_record_count, 2);
            EXPECT_EQ(receipt.tombstone_created_at, "2025-01-03T00:00:00Z");
            EXPECT_TRUE(temporaries().empty());
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
        // At least one kill must fall after the receipt is published and before the bundle is
        // replaced, or the finishing path was not reached.
        EXPECT_GT(finishedFromAReceipt, 0);
    }
}

// A receipt beside a delete-requested bundle finishes the tombstone only when it is the one the
// tombstone writes; any other receipt keeps every call refused and both files as they were.
TEST_F(ProvenanceLedgerTest, OnlyTheTombstonesOwnReceiptIsFinished) {
    startDeleteRequested(2);
    const std::string requested = bundleText();
    const NativeUOPBundle before = ledger().verify();
    // The digest is worked out from the other fields and then stored, giving the same tombstone
    // that the ledger would build for this request.
    const NativeUOPTombstone tombstone = [&] {
        NativeUOPTombstone made("tombstone.local_delete_complete", "2025-01-03T00:00:00Z", 2,
                                before.records.back().record_digest, "");
        made.tombstone_digest = NativeUOPCanonical::tombstoneDigest(made);
        return made;
    }();
    // Matches byte for byte what the ledger would write, so each refused row differs from it by
    // exactly the change made there.
    const NativeUOPDeletionReceipt own =
        NativeUOPCanonical::makeReceipt("root-1", *before.lifecycle.delete_request, tombstone);
    // Recomputes the receipt's own digest after a change. The altered receipt is then consistent
    // in itself, so it has to be refused by comparison with the bundle. The copy keeps `own`
    // intact.
    const auto resealed = [](NativeUOPDeletionReceipt receipt) {
        receipt.receipt_digest = NativeUOPCanonical::receiptDigest(receipt);
        return NativeUOPCanonical::encode(receipt);
    };
    struct Row {
        const char* label;
        std::string receipt;
    };
    const std::vector<Row> refused{
        {"another record count",
         [&] {
             // The ledger holds two records, so a receipt for one belongs to some other tombstone.
             auto r = own;
             r.deleted_record_count = 1;
             return resealed(r);
         }()},
        {"another last record",
         [&] {
             auto r = own;
             r.last_record_digest = std::string(64, 'a');
             return resealed(r);
         }()},
        {"another request time",
         [&] {
             auto r = own;
             // One second after the request time stored in the bundle.
             r.delete_requested_at = "2025-01-02T04:00:01Z";
             return resealed(r);
         }()},
        {"a tombstone digest that is not the tombstone's",
         [&] {
             auto r = own;
             r.tombstone_digest = std::string(64, 'b');
             return resealed(r);
         }()},
        {"a broken receipt digest",
         [&] {
             auto r = own;
             // Encoded without resealing, which would have replaced this digest with a correct
             // one.
             r.receipt_digest = std::string(64, 'c');
             return NativeUOPCanonical::encode(r);
         }()},
        {"not a receipt", "{}"},
        {"not JSON", "receipt"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        test::writeFile(receiptPath(), row.receipt);
        // All rows end in the same case, including the two that do not hold a receipt at all, so
        // verify does not let a parsing error through.
        EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::lifecycleViolation);
        EXPECT_THROW_CASE((void)ledger().tombstone("root-1", "tombstone.local_delete_complete", "2025-01-03T00:00:00Z"),
                          UOPLedgerFailure::lifecycleViolation);
        EXPECT_EQ(bundleText(), requested);
        // The refused receipt must stay as found: it is neither deleted nor overwritten by the
        // tombstone call.
        EXPECT_EQ(test::readFile(receiptPath()), row.receipt);
        fs::remove(receiptPath());
    }
    // With the right receipt in place, verify alone completes the tombstone; no tombstone call is
    // made.
    test::writeFile(receiptPath(), NativeUOPCanonical::encode(own));
    const NativeUOPBundle finished = ledger().verify();
    EXPECT_EQ(finished.lifecycle.state, "tombstoned");
    // The tombstone time was on disk in the receipt and not in the bundle, so equality shows that
    // it was taken from there.
    EXPECT_EQ(finished.lifecycle.tombstone, tombstone);
    EXPECT_EQ(ledger().deletionReceipt(), own);
}

// What can be planted at the bundle's name or the lock's is refused with the ledger's own case,
// for reads and writes, and the outside file keeps its bytes, mode and modification time.
TEST_F(ProvenanceLedgerTest, PlantedFilesAreRefused) {
    startWith(1);
    const std::string stored = bundleText();
    for (const auto& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        // The stored bundle text is handed over as the content, so a plant carrying it is refused
        // for what it is and not for what it says.
        const auto outside = test::plant(row.plant, bundlePath(), sandbox.work() / "outside", stored);
        // Taken after planting, so it records the outside file as the ledger will meet it.
        const auto before = test::snapshotOf(outside);
        // The 3 GiB plant is refused for its size, the others for the kind of file.
        const auto expected = row.plant == test::Plant::sparse3GiB ? UOPLedgerFailure::ledgerTooLarge
                                                                   : UOPLedgerFailure::unsafeFilesystem;
        EXPECT_THROW_CASE((void)ledger().verify(), expected);
        EXPECT_THROW_CASE((void)appendSample(), expected);
        EXPECT_EQ(test::snapshotOf(outside), before);
    }
    // Clears the last plant and restores a regular bundle, so the lock is the one thing wrong in
    // the final case.
    fs::remove(bundlePath());
    test::writeFile(bundlePath(), stored);
    const auto outsideLock = test::plant(test::Plant::hardLink, lockPath(), sandbox.work() / "outside", "");
    const auto lockBefore = test::snapshotOf(outsideLock);
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::unsafeFilesystem);
    EXPECT_EQ(test::snapshotOf(outsideLock), lockBefore);
    EXPECT_EQ(bundleText(), stored);
}

// A killed writer's temporary is removed under the lock by the next call.
TEST_F(ProvenanceLedgerTest, LeftoverTemporariesAreSwept) {
    startWith(1);
    // Follows the ledger's pattern for temporaries, with an upper-case UUID between prefix and
    // suffix.
    const std::string leftover = ".native-uop-" + Uuid::random().uppercaseString() + ".tmp";
    test::writeFile(root() / leftover, "partial");
    // Has the same prefix and suffix but no UUID in between, so the sweep must leave it.
    test::writeFile(root() / ".native-uop-not-ours.tmp", "kept");
    (void)appendSample();
    EXPECT_EQ(temporaries(), std::vector<std::string>{".native-uop-not-ours.tmp"});
}

// A bundle may be as large as the bound and still verifies; an append whose bundle would pass it
// is refused with ledgerTooLarge and the bundle as it was; a larger file is ledgerTooLarge.
TEST_F(ProvenanceLedgerTest, WritesStopAtTheReadersBound) {
    std::vector<std::string> evidence;
    // 32 distinct digests, the most a record may carry. In compact JSON each costs 67 bytes: 64
    // digits, two quotes and a comma.
    for (int i = 0; i < 32; ++i)
        evidence.push_back(sha256Hex(std::to_string(i)));
    // Measures a record without adding it. Filler digests will do, since the size depends on their
    // length and not on their digits.
    const auto recordBytes = [&](std::int64_t sequence, std::size_t evidenceCount) {
        NativeUOPRecord record;
        record.record_id = "record-" + std::to_string(sequence);
        record.root_correlation_id = "root-1";
        record.sequence = sequence;
        record.previous_record_digest = std::string(64, 'a');
        record.event_type = "session.opened";
        record.occurred_at = uopLedgerTime;
        record.safe_summary = provenanceSampleSummary();
        record.evidence_digest_refs.assign(evidence.begin(),
                                           evidence.begin() + static_cast<std::ptrdiff_t>(evidenceCount));
        record.record_digest = std::string(64, 'b');
        return NativeUOPCanonical::encode(nlohmann::json(record)).size() + 1; // with its comma
    };
    // Records of 32 evidence digests, then of none, up to a little below the bound, written as the
    // runtime would: the room left then takes a record of about 16 digests.
    NativeUOPBundle bundle{"root-1", "retention.local_30d"};
    std::size_t size = NativeUOPCanonical::bundleBytes(bundle).size();
    // Builds the chain in memory, so the large file is written once and not once per record. The
    // links and digests are real, because verify checks them later.
    const auto add = [&](std::size_t evidenceCount) {
        NativeUOPRecord record;
        record.record_id = "record-" + std::to_string(bundle.records.size() + 1);
        record.root_correlation_id = "root-1";
        record.sequence = static_cast<std::int64_t>(bundle.records.size()) + 1;
        if (!bundle.records.empty()) record.previous_record_digest = bundle.records.back().record_digest;
        record.event_type = "session.opened";
        record.occurred_at = uopLedgerTime;
        record.safe_summary = provenanceSampleSummary();
        record.evidence_digest_refs.assign(evidence.begin(),
                                           evidence.begin() + static_cast<std::ptrdiff_t>(evidenceCount));
        // Comes last, since it covers the fields set above.
        record.record_digest = NativeUOPCanonical::recordDigest(record);
        bundle.records.push_back(std::move(record));
    };
    const auto next = [&] { return static_cast<std::int64_t>(bundle.records.size()) + 1; };
    // The number appears in both record_id and sequence, so five digits make a record 8 bytes
    // longer than one digit does.
    const std::size_t widest = recordBytes(99'999, 32); // no record of this bundle is longer
    // Counts each record at the widest size, so the sum can run over but not under the true size,
    // and the loop stops short of the bound.
    while (size + 3 * widest < UOPLedger::maximumFileBytes) {
        add(32);
        size += widest;
    }
    // Measured afresh to drop the excess gathered by the loop above.
    size = NativeUOPCanonical::bundleBytes(bundle).size();
    while (size + 2 * recordBytes(next(), 32) < UOPLedger::maximumFileBytes) {
        // The size is added before the record, because next() moves on as soon as the bundle
        // grows.
        size += recordBytes(next(), 32);
        add(32);
    }
    // Stops once another evidence-free record would leave no more room than a 16-digest record
    // takes. The subtraction is unsigned, but it cannot wrap: each pass leaves more than a
    // 16-digest record free, which exceeds an empty one.
    while (UOPLedger::maximumFileBytes - size - recordBytes(next(), 0) > recordBytes(next() + 1, 16)) {
        size += recordBytes(next(), 0);
        add(0);
    }
    // No ledger call has run yet, so the folder has to be made here.
    fs::create_directories(root());
    test::writeFile(bundlePath(), NativeUOPCanonical::bundleBytes(bundle));
    size = fs::file_size(bundlePath());
    // The largest append that fits brings the bundle to within one evidence digest of the bound.
    std::size_t fits = 0;
    // Finds the most digests whose record still fits, up to the 32 that append accepts.
    while (fits < 32 && size + recordBytes(next(), fits + 1) <= UOPLedger::maximumFileBytes)
        ++fits;
    // At 32, the count limit and not the file size would have ended the search, and the closeness
    // check below would mean nothing.
    ASSERT_LT(fits, 32u);
    (void)ledger().append(
        "root-1", "session.opened", uopLedgerTime, provenanceSampleSummary(),
        std::vector<std::string>(evidence.begin(), evidence.begin() + static_cast<std::ptrdiff_t>(fits)));
    const auto full = fs::file_size(bundlePath());
    EXPECT_LE(full, UOPLedger::maximumFileBytes);
    // One more digest, 67 bytes, would not have fitted, so fewer than 67 bytes are left; 70 allows
    // a small margin.
    EXPECT_GT(full + 70, UOPLedger::maximumFileBytes);
    EXPECT_EQ(UOPLedger(root()).verify().records.size(), bundle.records.size() + 1);
    // Compared by hash, so a mismatch prints two short strings and not two whole bundles.
    const std::string digest = sha256Hex(bundleText());
    // Even a record without evidence is far longer than the few bytes left, since its own digest
    // alone takes 64.
    EXPECT_THROW_CASE((void)appendSample(), UOPLedgerFailure::ledgerTooLarge);
    EXPECT_EQ(sha256Hex(bundleText()), digest);
    EXPECT_TRUE(temporaries().empty());
    // Here truncate lengthens the file to one byte past the bound. The added bytes are zeros and
    // not valid JSON, yet the error must be about size, so the size is checked before the content.
    ASSERT_EQ(::truncate(bundlePath().c_str(), static_cast<off_t>(UOPLedger::maximumFileBytes) + 1), 0);
    EXPECT_THROW_CASE((void)ledger().verify(), UOPLedgerFailure::ledgerTooLarge);
}

} // namespace
} // namespace tavrix
