// Host session observations: selection, folder and record safety, content, age, the pending
// marker, and changes between the reads and before a revalidation.
#include "runtime/bridge/NativeSessionObservation.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <unistd.h>

namespace tavrix::NativeSessionObservationTests {
namespace {

namespace fs = std::filesystem;
namespace Observation = NativeSessionObservation;
using ObservationFailure = Observation::Failure;
using test::SessionBridgeRepository;

const std::string selector(24, '0');
// The record name and its ".pending-" marker share the same 24 characters, which is how a marker
// is tied to one record.
const std::string recordName = "event-" + selector + ".json";

class NativeSessionObservationTest : public test::SandboxTest {
  protected:
    SessionBridgeRepository repo{sandbox.work() / "repo"};
    // 64 lower-case characters, the form a SHA-256 hash has in hex. It need not be the hash of
    // anything, because it is just compared with the record's field.
    std::string session = std::string(64, 'a');

    // By default the record is observed at the same moment at which inspect() looks, so its age is
    // 0 and age plays no part unless a test asks for it.
    nlohmann::json record(double observedAt = SessionBridgeRepository::now) const {
        return repo.observation("codex", "UserPromptSubmit", session, observedAt);
    }

    // Keeps the selection fixed, so a test varies the file, the time or the hook. Tests that need
    // another name, host or hash call Observation::inspect directly.
    Observation::Inspection inspect(double now = SessionBridgeRepository::now,
                                    const Observation::AfterRead& afterRead = {}) const {
        return Observation::inspect(repo.receipts(), recordName, "codex", session, repo.cwdSHA256, now, afterRead);
    }

    // Puts new bytes under the record's name through a fresh file (a new inode).
    void replaceRecord(const std::string& bytes) const {
        test::writeFile(repo.receipts() / "replacement", bytes);
        // The rename replaces the old file in one step, so the name is never absent and a reader
        // sees either the old record or the new one.
        fs::rename(repo.receipts() / "replacement", repo.receipts() / recordName);
    }
};

// A valid record gives the fixed flags, the hashes as named and the digest of the bytes read.
TEST_F(NativeSessionObservationTest, PassingRecordCarriesFixedFlags) {
    // The exact text is kept, because the digest and the size checked below are those of the
    // file's bytes.
    const std::string bytes = record().dump();
    repo.writeObservationBytes(selector, bytes);
    const Observation::Inspection inspection = inspect();
    EXPECT_EQ(inspection.status, "selected_metadata_observed");
    EXPECT_EQ(inspection.fileName, recordName);
    EXPECT_EQ(inspection.hostID, "codex");
    EXPECT_EQ(inspection.event, "UserPromptSubmit");
    EXPECT_EQ(inspection.sessionSHA256, session);
    EXPECT_EQ(inspection.cwdSHA256, repo.cwdSHA256);
    // The hash is taken over the raw bytes, so even a change of whitespace would give another
    // receipt.
    EXPECT_EQ(inspection.receiptSHA256, sha256Hex(bytes));
    EXPECT_EQ(inspection.observedAt, SessionBridgeRepository::now);
    EXPECT_EQ(inspection.inspectedAt, SessionBridgeRepository::now);
    EXPECT_TRUE(inspection.withinDeclaredTTL);
    EXPECT_EQ(inspection.authStatus, "unverified");
    EXPECT_TRUE(inspection.sourceClaimUntrusted);
    // A passing record shows that metadata was seen and nothing more, so these claims must stay
    // false even in the best case.
    for (const bool flag :
         {inspection.latestObservationProven, inspection.sessionLivenessProven, inspection.hostReceived,
          inspection.providerEffectProven, inspection.instructionIsGrant, inspection.newLoginAttempted}) {
        EXPECT_FALSE(flag);
    }
    // The folder and the file identity travel with the result because revalidate() receives
    // nothing but an earlier inspection and a new time.
    EXPECT_EQ(inspection.receiptDirectory, repo.receipts());
    EXPECT_EQ(inspection.fileIdentity.size, static_cast<std::int64_t>(bytes.size()));
}

// A record is good from the moment it was observed until exactly 900 s later.
TEST_F(NativeSessionObservationTest, AgeWindow) {
    constexpr double now = SessionBridgeRepository::now;
    // Both limits are inclusive: an age of 0 and an age of exactly 900 s pass, while 1 ms more, or
    // a time ahead of the clock, does not.
    const struct {
        const char* label;
        double observedAt;
        bool passes;
    } rows[] = {
        {"observed now", now, true},
        {"exactly 900 s ago", now - 900, true},
        {"900.001 s ago", now - 900.001, false},
        {"1 s ahead", now + 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row writes over the same record name, so the fixed selection of inspect() finds the
        // new time.
        repo.writeObservation(selector, record(row.observedAt));
        if (row.passes) {
            EXPECT_EQ(inspect().observedAt, row.observedAt);
        } else {
            // Too old and in the future share one failure and one message, so a caller cannot tell
            // them apart by the error.
            EXPECT_THROW_MESSAGE((void)inspect(), ObservationFailure::staleObservation,
                                 "기록 시간이 미래이거나 허용 시간을 지났습니다. 세션 상태는 미확인입니다.");
        }
    }
}

// Content faults are invalidObservation (not stale), whatever else is right.
TEST_F(NativeSessionObservationTest, ContentFaults) {
    // Starts from a good record and makes one change, so a refusal can be traced to that change. A
    // good record has eight keys, which makes the added "note" the ninth.
    const auto with = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json changed = record();
        change(changed);
        return changed.dump();
    };
    // A double cannot hold 1e400, so the number has to be put in as text. The search relies on the
    // compact dump, and 15 is the length of "observed_at":0 with its quotes.
    std::string overflow = with([](nlohmann::json& r) { r["observed_at"] = 0; });
    overflow.replace(overflow.find("\"observed_at\":0"), 15, "\"observed_at\":1e400");
    const struct {
        const char* label;
        std::string bytes;
    } rows[] = {
        {"observed_at true", with([](nlohmann::json& r) { r["observed_at"] = true; })},
        {"observed_at text", with([](nlohmann::json& r) { r["observed_at"] = "1"; })},
        {"observed_at negative", with([](nlohmann::json& r) { r["observed_at"] = -1; })},
        {"untrusted as 1", with([](nlohmann::json& r) { r["source_claim_untrusted"] = 1; })},
        {"untrusted false", with([](nlohmann::json& r) { r["source_claim_untrusted"] = false; })},
        {"ninth key", with([](nlohmann::json& r) { r["note"] = "x"; })},
        {"key missing", with([](nlohmann::json& r) { r.erase("auth_status"); })},
        {"other schema", with([](nlohmann::json& r) { r["schema"] = "tavrix.bridge_observation.v2"; })},
        {"other host", with([](nlohmann::json& r) { r["host"] = "claude"; })},
        {"unknown event", with([](nlohmann::json& r) { r["event"] = "BeforeAgent"; })},
        {"other session", with([](nlohmann::json& r) { r["session_sha256"] = std::string(64, 'f'); })},
        {"other cwd", with([](nlohmann::json& r) { r["cwd_sha256"] = std::string(64, 'f'); })},
        {"verified auth", with([](nlohmann::json& r) { r["auth_status"] = "verified"; })},
        {"duplicate key", R"({"schema":"a","schema":"b"})"},
        {"array", "[]"},
        {"not JSON", "{"},
        {"number overflow", overflow},
        {"nested 8,000 deep", "{\"a\":" + std::string(8000, '[') + std::string(8000, ']') + "}"},
    };
    // The deeply nested row is 5 + 8000 + 8000 + 1 = 16,006 bytes long, below the 16,384 limit, so
    // it is refused for its content and not for its size.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        repo.writeObservationBytes(selector, row.bytes);
        // Content is judged before age: the row with observed_at -1 is also far older than 900 s,
        // yet it must be reported as invalid. Parse errors give the same failure as wrong values.
        EXPECT_THROW_MESSAGE((void)inspect(), ObservationFailure::invalidObservation,
                             "선택한 기록의 형식이나 대상이 맞지 않습니다.");
    }
}

// Each host has its own events: gemini has no "Stop", codex has.
TEST_F(NativeSessionObservationTest, EventsFollowTheHost) {
    // The host in the record and the host asked for are both gemini, so the event name is the one
    // thing that does not fit.
    const std::string name = repo.writeObservation(selector, repo.observation("gemini", "Stop", session));
    EXPECT_THROW_CASE((void)Observation::inspect(repo.receipts(), name, "gemini", session, repo.cwdSHA256,
                                                 SessionBridgeRepository::now),
                      ObservationFailure::invalidObservation);
    // Writes over the same selector with the same event for codex, which shows that the event is
    // judged together with its host.
    repo.writeObservation(selector, repo.observation("codex", "Stop", session));
    EXPECT_EQ(inspect().event, "Stop");
}

// Malformed selections are refused before the folder is opened.
TEST_F(NativeSessionObservationTest, SelectionFaults) {
    // A good record is in place, so the rows below fail because of what was asked for and not
    // because a file is absent.
    repo.writeObservation(selector, record());
    // The name has the right length and 'A' is a hex digit, so the letter case alone is wrong. The
    // hash below is built in the same way.
    const std::string upper = "event-" + std::string(23, '0') + "A.json";
    const std::string upperHash = std::string(63, 'a') + "A";
    constexpr double now = SessionBridgeRepository::now;
    // Each row differs from a good selection in one field. The host is passed separately, so an
    // unknown one counts as a faulty selection and not as a mismatch with the record.
    const struct {
        const char* label;
        std::string name;
        std::string host;
        std::string session;
        std::string cwd;
        double now;
    } rows[] = {
        {"upper-case name", upper, "codex", session, repo.cwdSHA256, now},
        {"upper-case session", recordName, "codex", upperHash, repo.cwdSHA256, now},
        {"upper-case cwd", recordName, "codex", session, upperHash, now},
        {"now NaN", recordName, "codex", session, repo.cwdSHA256, std::nan("")},
        {"now infinite", recordName, "codex", session, repo.cwdSHA256, std::numeric_limits<double>::infinity()},
        {"now negative", recordName, "codex", session, repo.cwdSHA256, -1},
        {"unknown host", recordName, "cursor", session, repo.cwdSHA256, now},
        {"short name", "event-0.json", "codex", session, repo.cwdSHA256, now},
        {"other prefix", "evenT-" + selector + ".json", "codex", session, repo.cwdSHA256, now},
        {"short session", recordName, "codex", std::string(63, 'a'), repo.cwdSHA256, now},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_MESSAGE(
            (void)Observation::inspect(repo.receipts(), row.name, row.host, row.session, row.cwd, row.now),
            ObservationFailure::invalidSelection, "기록 파일과 호스트·세션·작업 폴더 해시를 정확히 지정해야 합니다.");
    }
    // Negative zero is not negative.
    repo.writeObservation(selector, record(0));
    // The record was rewritten with time 0 so that its age is 0 at this clock value. A record at
    // the usual time would lie in the future and fail as stale.
    EXPECT_NO_THROW((void)Observation::inspect(repo.receipts(), recordName, "codex", session, repo.cwdSHA256, -0.0));
}

// A marker ".pending-<same 24>" means the writer is still at work, before or between the reads.
TEST_F(NativeSessionObservationTest, PendingMarker) {
    repo.writeObservation(selector, record());
    // The record itself is complete and valid, yet the marker beside it is enough to refuse it.
    // The marker's content plays no part, as the file is empty.
    test::writeFile(repo.receipts() / (".pending-" + selector), "");
    EXPECT_THROW_MESSAGE((void)inspect(), ObservationFailure::publicationPending,
                         "선택한 기록의 저장이 진행 중입니다. 완료로 판단하지 않았습니다.");
    fs::remove(repo.receipts() / (".pending-" + selector));
    // The marker appears after the first read has gone well, so a single look at the start would
    // miss it.
    EXPECT_THROW_CASE((void)inspect(SessionBridgeRepository::now,
                                    [&] { test::writeFile(repo.receipts() / (".pending-" + selector), ""); }),
                      ObservationFailure::publicationPending);
    fs::remove(repo.receipts() / (".pending-" + selector));
    // Another record's marker does not count.
    test::writeFile(repo.receipts() / (".pending-" + std::string(24, '1')), "");
    // Just the marker of the chosen record matters here, unlike in the broker snapshot, where a
    // marker of any record makes the whole folder incomplete.
    EXPECT_NO_THROW((void)inspect());
}

// Links, missing records, shared folders and oversized records are refused.
TEST_F(NativeSessionObservationTest, UnsafeRecordsAndFolders) {
    const fs::path file = repo.receipts() / recordName;
    const std::string text = record().dump();

    // Nothing has been written yet, so this is the missing record. It gives the same failure as an
    // unsafe one and has no code of its own.
    EXPECT_THROW_MESSAGE((void)inspect(), ObservationFailure::unsafeReceipt,
                         "기록의 경로·소유자·파일 형식을 안전하게 확인할 수 없습니다.");

    test::writeFile(repo.receipts() / "elsewhere.json", text);
    // The link leads to a good record in the same folder, so following it would succeed. The
    // refusal is about the link itself.
    fs::create_symlink("elsewhere.json", file);
    EXPECT_THROW_CASE((void)inspect(), ObservationFailure::unsafeReceipt);
    fs::remove(file);

    repo.writeObservationBytes(selector, text);
    // The chosen name is still a regular file with good content. What changed is its link count,
    // now 2.
    fs::create_hard_link(file, repo.receipts() / "second-link");
    EXPECT_THROW_CASE((void)inspect(), ObservationFailure::unsafeReceipt);
    fs::remove(repo.receipts() / "second-link");
    // Passing again after the second name is gone shows that the link count was the cause. It also
    // shows that the unrelated "elsewhere.json" left in the folder does no harm.
    EXPECT_NO_THROW((void)inspect());

    // Mode 0770 lets the group write, so others could swap records. The replace option sets the
    // mode exactly and does not add bits to the old one.
    fs::permissions(repo.receipts(), fs::perms(0770), fs::perm_options::replace);
    EXPECT_THROW_CASE((void)inspect(), ObservationFailure::unsafeReceipt);
    fs::permissions(repo.receipts(), fs::perms(0700), fs::perm_options::replace);

    // A link on the way to the folder is refused by the folder opener.
    fs::create_directory_symlink(repo.root(), sandbox.work() / "linked");
    // The path leads to the same good folder, but through a link. The error is the folder opener's
    // own ChosenFolderError and not unsafeReceipt, so callers must expect both types.
    EXPECT_THROW_CASE((void)Observation::inspect(sandbox.work() / "linked" / Observation::receiptFolder, recordName,
                                                 "codex", session, repo.cwdSHA256, SessionBridgeRepository::now),
                      ChosenFolderError::link);
}

// The record may hold 16,384 bytes, not one more.
TEST_F(NativeSessionObservationTest, SizeLimit) {
    std::string text = record().dump();
    // The spaces go in just before the closing brace, where JSON allows them, so the record stays
    // valid and its size is the one thing that varies.
    text.insert(text.size() - 1, std::string(16384 - text.size(), ' '));
    ASSERT_EQ(text.size(), 16384U);
    repo.writeObservationBytes(selector, text);
    EXPECT_NO_THROW((void)inspect());
    text.insert(text.size() - 1, " ");
    repo.writeObservationBytes(selector, text);
    // The reader's size error comes through as it is and is not turned into invalidObservation.
    EXPECT_THROW_CASE((void)inspect(), ChosenFolderError::tooLarge);
}

// A record replaced between the reads, even by the same bytes, is a changed selection; so is a
// folder replaced by another at the same path. The hook's own error passes through.
TEST_F(NativeSessionObservationTest, ChangesBetweenReads) {
    const std::string text = record().dump();
    repo.writeObservationBytes(selector, text);
    // The bytes, and so the digest, are the same after the swap. The change shows in the file's
    // identity, because the name now leads to another inode.
    EXPECT_THROW_MESSAGE((void)inspect(SessionBridgeRepository::now, [&] { replaceRecord(text); }),
                         ObservationFailure::selectionChanged,
                         "선택한 기록이나 폴더가 바뀌었습니다. 다시 확인해야 합니다.");

    EXPECT_THROW_CASE((void)inspect(SessionBridgeRepository::now,
                                    [&] {
                                        // The old folder is moved beside the new one, so both
                                        // exist and the path now leads to a different folder. The
                                        // record is written again with the same text, so neither
                                        // the path nor the content gives the change away.
                                        const fs::path moved = repo.receipts().string() + "-old";
                                        fs::rename(repo.receipts(), moved);
                                        test::makeDirectory(repo.receipts());
                                        test::writeFile(repo.receipts() / recordName, text);
                                    }),
                      ObservationFailure::selectionChanged);

    // The hook runs after the first read, so that read has to succeed before this error can be
    // raised. It arrives with its own type and is not reported as a changed selection.
    EXPECT_THROW_CASE((void)inspect(SessionBridgeRepository::now, [] { fail(ChosenFolderError::io); }),
                      ChosenFolderError::io);
}

// Revalidation gives the new time for an untouched record and refuses a rewritten one.
TEST_F(NativeSessionObservationTest, Revalidate) {
    const std::string text = record().dump();
    repo.writeObservationBytes(selector, text);
    const Observation::Inspection first = inspect();
    // Takes the folder, the name and the hashes from the first result. The record is then 60 s
    // old, well within its 900 s.
    const Observation::Inspection later = Observation::revalidate(first, SessionBridgeRepository::now + 60);
    EXPECT_EQ(later.inspectedAt, SessionBridgeRepository::now + 60);
    // The digest and the identity must match the first inspection. The time of inspection is what
    // moves on.
    EXPECT_EQ(later.receiptSHA256, first.receiptSHA256);
    EXPECT_EQ(later.fileIdentity, first.fileIdentity);

    // The file is untouched, but its age is now 901 s, so an earlier pass does not extend the
    // record's life.
    EXPECT_THROW_CASE((void)Observation::revalidate(first, SessionBridgeRepository::now + 901),
                      ObservationFailure::staleObservation);

    replaceRecord(text);
    // The time is the one that passed above and the bytes are the same, so the new inode is the
    // one reason for the refusal.
    EXPECT_THROW_CASE((void)Observation::revalidate(first, SessionBridgeRepository::now + 60),
                      ObservationFailure::selectionChanged);
}

} // namespace
} // namespace tavrix::NativeSessionObservationTests
