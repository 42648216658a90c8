// The session-bridge folder read twice into one snapshot, and a handoff preview checked against it.
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/LeftOutRows.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeSessionBrokerSnapshotTests {
namespace {

namespace fs = std::filesystem;
namespace S = NativeSessionBrokerSnapshot;
using SnapshotFailure = S::Failure;
using Repo = test::SessionBridgeRepository;
using nlohmann::json;

// Inspections run 30 s after the repository's base time, which leaves room for records written a
// little later than the base. An observation at now + 10, as in RefusesAStaleSelection, is then 20
// s old and not in the future.
constexpr double snapshotNow = Repo::now + 30;

class NativeSessionBrokerSnapshotTest : public test::SandboxTest {
  protected:
    // The sandbox belongs to the base class, so it exists before this initializer uses its path.
    // GoogleTest builds a new fixture object for each test, so records planted by one test do not
    // reach the next.
    Repo repo{sandbox.work() / "repo"};
};

// A repository without the folder is "missing": no digest, no index.
TEST_F(NativeSessionBrokerSnapshotTest, MissingFolder) {
    // The root itself exists here and just the bridge folder inside it is absent, so the status
    // describes the inner folder and not a bad root.
    const fs::path root = test::makeDirectory(sandbox.work() / "bare");
    const S::Snapshot snapshot = S::inspect(root, snapshotNow);
    EXPECT_EQ(snapshot.status, "missing");
    EXPECT_EQ(snapshot.recordCount, 0);
    // Both optionals stay empty, so a caller can tell "no folder" from "folder with no records",
    // where EmptyFolder expects a digest and an index.
    EXPECT_FALSE(snapshot.snapshotSHA256);
    EXPECT_FALSE(snapshot.index);
    EXPECT_EQ(snapshot.authStatus, "unverified");
    EXPECT_TRUE(snapshot.sourceClaimUntrusted);
}

// An empty folder is "observed_local" with the digest of "[]"; 0755 is accepted too.
TEST_F(NativeSessionBrokerSnapshotTest, EmptyFolder) {
    const S::Snapshot snapshot = S::inspect(repo.root(), snapshotNow);
    EXPECT_EQ(snapshot.status, "observed_local");
    EXPECT_EQ(snapshot.recordCount, 0);
    EXPECT_EQ(snapshot.snapshotSHA256, "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    ASSERT_TRUE(snapshot.index);
    // The index is present but equal to a default-built one. The ASSERT before it stops the test,
    // so an empty optional is not dereferenced.
    EXPECT_EQ(*snapshot.index, NativeBrokerRecordIndex::Index{});
    ::chmod(repo.receipts().c_str(), 0755);
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow).status, "observed_local");
}

// The digest covers record values only: names, key order and whitespace do not enter it.
TEST_F(NativeSessionBrokerSnapshotTest, DigestOfRecords) {
    // Written with four-space indentation on purpose: the expected digest below must come from the
    // parsed value and not from these bytes.
    test::writeFile(repo.receipts() / ("offer-" + Repo::selector(1) + ".json"), Repo::offer().dump(4));
    const S::Snapshot snapshot = S::inspect(repo.root(), snapshotNow);
    EXPECT_EQ(snapshot.snapshotSHA256, "20ba046c48d7426b040bf737dcde26ce20235b64bcaf421067eecdccd96011ee");
    EXPECT_EQ(snapshot.recordCount, 1);
    const S::Entry& entry = snapshot.entries.at("offer-" + Repo::selector(1) + ".json");
    // Unlike the snapshot digest, an entry's rawSHA256 follows the file exactly, indentation
    // included.
    EXPECT_EQ(entry.rawSHA256, sha256Hex(test::readFile(repo.receipts() / entry.fileName)));

    // The first copy has to go before the second is written, or the folder would hold two records
    // and the comparison would no longer isolate the name and the whitespace.
    fs::remove(repo.receipts() / entry.fileName);
    test::writeFile(repo.receipts() / ("offer-" + Repo::selector(2) + ".json"), Repo::offer().dump());
    // Same offer, other selector, compact text instead of indented: the snapshot digest must not
    // move.
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow).snapshotSHA256, snapshot.snapshotSHA256);
    (void)repo.writeObservation(Repo::selector(3), repo.observation("codex", "Stop", std::string(64, 'a')));
    // The counterpart of the check above: a further record with its own value does change the
    // digest.
    EXPECT_NE(S::inspect(repo.root(), snapshotNow).snapshotSHA256, snapshot.snapshotSHA256);
}

// A folder or entry that is not what the bridge writes is unsafePath, not "missing".
TEST_F(NativeSessionBrokerSnapshotTest, UnsafeFolders) {
    // Each case plants one fault, expects unsafePath, takes the fault away and expects a good
    // snapshot again. The last step shows that the planted fault was the cause and that the next
    // case starts from a good folder, so an undo must restore the folder completely.
    const auto expectUnsafe = [&](const char* label, const std::function<void()>& plant,
                                  const std::function<void()>& undo) {
        SCOPED_TRACE(label);
        plant();
        EXPECT_THROW_CASE((void)S::inspect(repo.root(), snapshotNow), SnapshotFailure::unsafePath);
        undo();
        EXPECT_EQ(S::inspect(repo.root(), snapshotNow).status, "observed_local");
    };
    // Group write is what separates this mode from the 0755 that EmptyFolder accepts.
    expectUnsafe(
        "0775", [&] { ::chmod(repo.receipts().c_str(), 0775); }, [&] { ::chmod(repo.receipts().c_str(), 0700); });
    expectUnsafe(
        "notes.txt", [&] { test::writeFile(repo.receipts() / "notes.txt", "x"); },
        [&] { fs::remove(repo.receipts() / "notes.txt"); });
    // The content is an ordinary offer and the selector has the usual 24 characters, so the letter
    // case of the name is the one thing wrong.
    const fs::path offer = repo.receipts() / ("offer-" + std::string(24, 'A') + ".json");
    expectUnsafe(
        "upper-case name", [&] { test::writeFile(offer, Repo::offer().dump()); }, [&] { fs::remove(offer); });
    // This record stays for the rest of the test, because the link cases below need a real file to
    // work on. The good status after each undo now includes it.
    const std::string name = repo.writeRecord(Repo::offer(), Repo::selector(1));
    // The second name lies outside the record folder, so the listing looks the same as before. The
    // fault can be seen just in the link count of the record itself.
    expectUnsafe(
        "second hard link", [&] { fs::create_hard_link(repo.receipts() / name, repo.root() / "link"); },
        [&] { fs::remove(repo.root() / "link"); });
    expectUnsafe(
        "record as link",
        [&] {
            // The record moves out and a link takes its name, so following the link would give the
            // very same bytes. The snapshot must refuse the link instead of reading through it.
            fs::rename(repo.receipts() / name, repo.root() / "offer.json");
            fs::create_symlink(repo.root() / "offer.json", repo.receipts() / name);
        },
        [&] {
            fs::remove(repo.receipts() / name);
            fs::rename(repo.root() / "offer.json", repo.receipts() / name);
        });
    expectUnsafe(
        "runs as link",
        [&] {
            // Here the link sits above the record folder, and everything below it is unchanged.
            // Checking the last path component alone would miss this.
            fs::rename(repo.root() / "runs", repo.root() / "elsewhere");
            fs::create_directory_symlink(repo.root() / "elsewhere", repo.root() / "runs");
        },
        [&] {
            // Removing a symbolic link leaves its target alone, so the real folder can then be
            // moved back under its old name.
            fs::remove(repo.root() / "runs");
            fs::rename(repo.root() / "elsewhere", repo.root() / "runs");
        });
    // The folder is in good order by now, so the time alone causes these failures. NaN needs a
    // check of its own because a comparison such as now < 0 is false for it.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
        EXPECT_THROW_CASE((void)S::inspect(repo.root(), bad), SnapshotFailure::unsafePath);
    }
    // Negative zero compares equal to zero, so it must pass. A test of the sign bit would wrongly
    // refuse it.
    EXPECT_NO_THROW((void)S::inspect(repo.root(), -0.0));
}

// A pending publication or more than 1024 names is "incomplete", and no record is read.
TEST_F(NativeSessionBrokerSnapshotTest, IncompleteFolders) {
    // Parsing this text would fail, so a snapshot that returns normally below shows that the
    // record was left unread.
    test::writeFile(repo.receipts() / ("event-" + Repo::selector(0) + ".json"), "not even JSON");
    // The marker is empty: its name is enough to count as a pending publication.
    test::writeFile(repo.receipts() / (".pending-" + Repo::selector(7)), "");
    S::Snapshot snapshot = S::inspect(repo.root(), snapshotNow);
    EXPECT_EQ(snapshot.status, "incomplete");
    EXPECT_EQ(snapshot.pendingWriteCount, 1);
    EXPECT_EQ(snapshot.recordCount, 0);
    EXPECT_TRUE(snapshot.entries.empty());
    EXPECT_FALSE(snapshot.snapshotSHA256);
    // With the marker gone, the name count becomes the one remaining reason for "incomplete". The
    // unreadable event file stays and counts as one name.
    fs::remove(repo.receipts() / (".pending-" + Repo::selector(7)));

    // The loop adds 1024 names, 1 to 1024, to the one left from above, which makes 1025, one over
    // the limit.
    for (int i = 1; i < 1025; ++i) {
        test::writeFile(repo.receipts() / ("event-" + Repo::selector(i) + ".json"), "{}");
    }
    snapshot = S::inspect(repo.root(), snapshotNow);
    EXPECT_EQ(snapshot.status, "incomplete");
    // Zero pending writes tells this case apart from the first one, although the status text is
    // the same.
    EXPECT_EQ(snapshot.pendingWriteCount, 0);
    // recordCount counts records taken into the snapshot and not names seen, so it stays 0 beside
    // 1025 files.
    EXPECT_EQ(snapshot.recordCount, 0);
}

// 1024 records are read; a record of 16385 bytes is the reader's size error, 16384 is read.
TEST_F(NativeSessionBrokerSnapshotTest, Limits) {
    for (int i = 0; i < 1024; ++i) {
        // Hashing the loop number gives each record a session of its own, so 1024 different
        // sessions are indexed and not one session seen many times.
        json record = repo.observation("codex", "Stop", sha256Hex(std::to_string(i)));
        (void)repo.writeObservation(Repo::selector(i), record);
    }
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow).recordCount, 1024);
    // Frees one place, so that the padded record below brings the folder back to exactly 1024 and
    // does not trip the name limit.
    fs::remove(repo.receipts() / ("event-" + Repo::selector(0) + ".json"));

    const std::string text = repo.observation("codex", "Stop", std::string(64, 'f')).dump();
    // Trailing spaces keep the JSON valid while setting the exact file size. The size asked for
    // must not be below the text's length, because the unsigned subtraction would wrap.
    const auto padded = [&](std::size_t size) { return text + std::string(size - text.size(), ' '); };
    const fs::path file = repo.receipts() / ("event-" + Repo::selector(0) + ".json");
    test::writeFile(file, padded(16384));
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow).recordCount, 1024);
    fs::remove(file);
    test::writeFile(file, padded(16385));
    // The reader's own error type comes through here and is not turned into a SnapshotFailure, so
    // callers have to handle both kinds.
    EXPECT_THROW_CASE((void)S::inspect(repo.root(), snapshotNow), ChosenFolderError::tooLarge);
}

// A record added or rewritten between the two readings is `changed`.
TEST_F(NativeSessionBrokerSnapshotTest, ChangeBetweenReadings) {
    const std::string name =
        repo.writeObservation(Repo::selector(1), repo.observation("codex", "Stop", std::string(64, 'a')));
    // The third argument runs between the two readings. Here it adds a name, so the two listings
    // differ although the first record is untouched.
    EXPECT_THROW_CASE((void)S::inspect(repo.root(), snapshotNow,
                                       [&] {
                                           (void)repo.writeObservation(
                                               Repo::selector(2),
                                               repo.observation("claude", "Stop", std::string(64, 'b')));
                                       }),
                      SnapshotFailure::changed);
    // Takes out what the hook added, so the next case starts with one record and its readings list
    // the same names.
    fs::remove(repo.receipts() / ("event-" + Repo::selector(2) + ".json"));
    EXPECT_THROW_CASE(
        (void)S::inspect(repo.root(), snapshotNow,
                         [&] {
                             // The new bytes are prepared in the repository root, because a
                             // foreign name inside the record folder would give unsafePath
                             // instead. The rename then swaps them in under the old name, so a
                             // comparison of names alone would see no change.
                             test::writeFile(
                                 repo.root() / "next",
                                 repo.observation("codex", "UserPromptSubmit", std::string(64, 'a')).dump());
                             fs::rename(repo.root() / "next", repo.receipts() / name);
                         }),
        SnapshotFailure::changed);
}

// Every entry of a snapshot holds what its own bytes give: the parsed value and their digest; a
// record rewritten between the readings into other bytes is read again, never taken as unchanged.
TEST_F(NativeSessionBrokerSnapshotTest, EntriesAreTheirOwnBytes) {
    const std::string observation =
        repo.writeObservation(Repo::selector(1), repo.observation("codex", "Stop", std::string(64, 'a')));
    (void)repo.writeObservation(Repo::selector(2), repo.observation("claude", "Stop", std::string(64, 'b')));
    // Indented text makes the check meaningful: an entry that rebuilt its bytes from the parsed
    // value would not match the file.
    test::writeFile(repo.receipts() / ("offer-" + Repo::selector(3) + ".json"), Repo::offer().dump(4));
    const S::Snapshot snapshot = S::inspect(repo.root(), snapshotNow);
    ASSERT_EQ(snapshot.entries.size(), 3u);
    // The map key, the stored name, the bytes, the value and the digest are compared for each
    // record, so an entry mixed up with a neighbour's data would show.
    for (const auto& [name, entry] : snapshot.entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry.fileName, name);
        const std::string onDisk = test::readFile(repo.receipts() / name);
        EXPECT_EQ(entry.bytes, Bytes(onDisk.begin(), onDisk.end()));
        EXPECT_EQ(entry.value, NativeBrokerJSON::parse(entry.bytes));
        EXPECT_EQ(entry.rawSHA256, sha256Hex(ByteView(entry.bytes)));
    }
    // Compares whole snapshots: with the same folder and the same time, a second inspection must
    // repeat the first in each compared field.
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow), snapshot);

    const std::string text = test::readFile(repo.receipts() / observation);
    // The added space leaves the parsed value, and so the value-based snapshot digest, the same.
    // The change has to be noticed from the file or its bytes.
    EXPECT_THROW_CASE(
        (void)S::inspect(repo.root(), snapshotNow, [&] { test::writeFile(repo.receipts() / observation, text + " "); }),
        SnapshotFailure::changed);
    // Dropping the first character removes the opening brace, so the second reading may fail in
    // parsing before any comparison. The test therefore accepts any error, as long as no snapshot
    // comes back.
    EXPECT_ANY_THROW((void)S::inspect(repo.root(), snapshotNow,
                                      [&] { test::writeFile(repo.receipts() / observation, text.substr(1)); }));
}

class NativeSessionBrokerPreflightTest : public NativeSessionBrokerSnapshotTest {
  protected:
    // The base class builds repo first, so the preview can be taken from it here. It predates
    // whatever records the test body writes.
    NativeTaskHandoff::Preview preview = repo.preview();
};

// The preview's sessions are the newest; the task's offers are listed with their state.
TEST_F(NativeSessionBrokerPreflightTest, ListsTheTasksOffers) {
    // No root is passed: the preflight finds the repository through the preview. This first run is
    // the baseline before any offer exists.
    S::Preflight preflight = S::prepareHandoff(preview, snapshotNow);
    EXPECT_EQ(preflight.status, "broker_checked_local");
    EXPECT_EQ(preflight.previewDigest, preview.digest);
    // The preflight reports the digest of the folder state it checked, the same one that a direct
    // inspection gives.
    EXPECT_EQ(preflight.snapshotSHA256, S::inspect(repo.root(), snapshotNow).snapshotSHA256);
    EXPECT_TRUE(preflight.offers.empty());

    // The two ages straddle the freshness limit: 901 s is stale and 900 s is still fresh.
    const json stale = Repo::offerFor(preview, snapshotNow - 901);
    json fresh = Repo::offerFor(preview, snapshotNow - 900);
    // The preview selected another target, so this offer is listed but not marked as
    // selectedTarget.
    fresh["target_host"] = "gemini";
    json otherTask = Repo::offerFor(preview, snapshotNow - 5);
    // Another task hash keeps this offer out of the result, although it is the newest and lies in
    // the same folder.
    otherTask["task_id_sha256"] = sha256Hex(std::string_view("task-2"));
    (void)repo.writeRecord(stale, Repo::selector(1));
    (void)repo.writeRecord(stale, Repo::selector(2));
    (void)repo.writeRecord(fresh, Repo::selector(3));
    (void)repo.writeRecord(otherTask, Repo::selector(4));
    (void)repo.writeRecord(Repo::claim(stale, snapshotNow - 800));
    preflight = S::prepareHandoff(preview, snapshotNow);
    // Four offer files give two entries: the stale offer was written twice with the same value and
    // counts as one offer, and the other task's offer is left out.
    ASSERT_EQ(preflight.offers.size(), 2U);
    const std::string staleSHA256 = Repo::recordSHA256(stale);
    // Offers come sorted by digest, which has nothing to do with the order of writing, so each is
    // found by its hash and not by a fixed position.
    const auto& claimed = preflight.offers[preflight.offers[0].offerSHA256 == staleSHA256 ? 0 : 1];
    const auto& other = preflight.offers[preflight.offers[0].offerSHA256 == staleSHA256 ? 1 : 0];
    EXPECT_LT(preflight.offers[0].offerSHA256, preflight.offers[1].offerSHA256);
    EXPECT_EQ(claimed.offerSHA256, staleSHA256);
    // The claim, made 101 s after its offer, moves the state on from "offered_unclaimed", but it
    // does not prove delivery.
    EXPECT_EQ(claimed.status, "delivery_unconfirmed");
    // Both files with the same offer value are counted here, though they have different names.
    EXPECT_EQ(claimed.matchingRecordCount, 2);
    EXPECT_TRUE(claimed.selectedTarget);
    EXPECT_EQ(claimed.offeredAt, snapshotNow - 901);
    EXPECT_FALSE(claimed.offerFresh);
    EXPECT_EQ(other.status, "offered_unclaimed");
    EXPECT_FALSE(other.selectedTarget);
    EXPECT_TRUE(other.offerFresh);
    EXPECT_FALSE(other.replacementOfferSHA256);
}

// A replaced offer names its replacement, and the replacement names what it replaces.
TEST_F(NativeSessionBrokerPreflightTest, ReplacementChain) {
    const json original = Repo::offerFor(preview, snapshotNow - 100);
    // The times run forward: offer 100 s ago, claim 90 s ago, replacement offer 10 s ago.
    const json claim = Repo::claim(original, snapshotNow - 90);
    json later = Repo::offerFor(preview, snapshotNow - 10);
    later["target_host"] = "gemini";
    (void)repo.writeRecord(original, Repo::selector(1));
    (void)repo.writeRecord(claim);
    (void)repo.writeRecord(Repo::replacement(original, claim, later, repo.root().string(), repo.receipts().string()));
    const S::Preflight preflight = S::prepareHandoff(preview, snapshotNow);
    // The later offer was never written as a record of its own. It is listed because the
    // replacement record carries it, which is also why its matchingRecordCount is 1.
    ASSERT_EQ(preflight.offers.size(), 2U);
    // The order depends on the digests, so each state is recognised by its hash before its links
    // are checked.
    for (const S::OfferState& state : preflight.offers) {
        if (state.offerSHA256 == Repo::recordSHA256(original)) {
            EXPECT_EQ(state.replacementOfferSHA256, Repo::recordSHA256(later));
            EXPECT_FALSE(state.replacesOfferSHA256);
        } else {
            EXPECT_EQ(state.offerSHA256, Repo::recordSHA256(later));
            EXPECT_EQ(state.replacesOfferSHA256, Repo::recordSHA256(original));
            EXPECT_EQ(state.matchingRecordCount, 1);
        }
    }
}

// A newer fresh observation of a selected session is staleSelection; a pending publication is
// incomplete.
TEST_F(NativeSessionBrokerPreflightTest, RefusesAStaleSelection) {
    (void)repo.writeObservation(
        Repo::selector(9), repo.observation("codex", "UserPromptSubmit", repo.sourceSessionSHA256, Repo::now + 10));
    // The new observation belongs to the preview's source session and is 20 s old, so the preview
    // no longer rests on that session's newest record.
    EXPECT_THROW_CASE((void)S::prepareHandoff(preview, snapshotNow), SnapshotFailure::staleSelection);
    fs::remove(repo.receipts() / ("event-" + Repo::selector(9) + ".json"));
    // With the newer record gone, the same preview passes again, so a refusal does not use it up.
    EXPECT_NO_THROW((void)S::prepareHandoff(preview, snapshotNow));
    test::writeFile(repo.receipts() / (".pending-" + Repo::selector(8)), "");
    // An inspection reports a pending marker as a status, but the preflight throws, so no handoff
    // can be prepared from a partial view.
    EXPECT_THROW_CASE((void)S::prepareHandoff(preview, snapshotNow), SnapshotFailure::incomplete);
}

// The repository whose "runs" folder is moved away at the current system call.
fs::path movedRoot;
// Takes its path from movedRoot, so the test must set that before arming the fault, and "runs"
// must be in place each time this is called.
void moveRunsAway() { fs::rename(movedRoot / "runs", movedRoot / "runs-away"); }

// A folder that is gone once the preview has re-checked is incomplete, not an empty broker: the
// folder goes away at each system call of the preflight in turn until the snapshot finds it missing.
TEST_F(NativeSessionBrokerPreflightTest, MissingFolderIsIncomplete) {
    if (test::leftOutWithoutFaultHook()) return;
    movedRoot = repo.root();
    bool incomplete = false;
    // Starts at the first system call and moves the fault one call later per round. Early rounds
    // may fail elsewhere in the preflight; the loop ends when the snapshot itself meets the
    // missing folder.
    for (int nth = 1; !incomplete; ++nth) {
        SCOPED_TRACE(nth);
        bool fired = false;
        {
            // The inner block limits the fault to the preflight, so the rename that restores the
            // folder afterwards runs without it.
            fault::Scope scope(nth, ENOENT, moveRunsAway);
            try {
                (void)S::prepareHandoff(preview, snapshotNow);
            } catch (const Error<SnapshotFailure>& e) {
                // Another SnapshotFailure leaves the flag false, so the search goes on with the
                // next call.
                incomplete = e.code() == SnapshotFailure::incomplete;
            } catch (...) {
            }
            // Read while the scope is still alive, before its end disarms the fault.
            fired = fault::fired();
        }
        // Once nth is larger than the number of calls made, nothing fires. Stopping here prevents
        // an endless loop and also a rename of a "runs-away" that was never created.
        ASSERT_TRUE(fired) << "the preflight never saw the folder missing";
        fs::rename(repo.root() / "runs-away", repo.root() / "runs");
    }
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow).status, "observed_local");

    fs::remove_all(repo.root() / "runs");
    EXPECT_EQ(S::inspect(repo.root(), snapshotNow).status, "missing");
    // With the folder gone from the start, the preview's own re-check can fail first, so the kind
    // of error is left open.
    EXPECT_ANY_THROW((void)S::prepareHandoff(preview, snapshotNow));
}

} // namespace
} // namespace tavrix::NativeSessionBrokerSnapshotTests
