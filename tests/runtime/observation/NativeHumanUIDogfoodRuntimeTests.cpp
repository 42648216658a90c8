/*
 * Drives a ledger of consented human observations through record, status and validate, then looks
 * at the files left on disk. A new observation is validated, chained by digest to the record
 * before it and saved in one JSON document that sits beside a lock file; status reads that
 * document back, verifies it and counts. Between calls the tests edit bytes, plant links, make
 * calls fail, kill the writer or run two processes, and then expect a typed error or a whole
 * ledger. The fixture builds a new runtime for each call, so what one call leaves for the next is
 * read from the folder.
 */
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/observation/NativeHumanUIDogfoodRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tavrix {
namespace {

using test::readFile;
using test::writeFile;
using DogfoodError = NativeHumanUIDogfoodError;

// The folder lies inside the sandbox but is not created here, so a test can tell whether a call
// made it. A test that writes the ledger by hand must first let record or status create the
// folder.
class HumanUIDogfoodTest : public test::SandboxTest {
  protected:
    std::filesystem::path root() const { return sandbox.base() / "dogfood"; }
    std::filesystem::path ledger() const { return root() / "native-human-ui-dogfood-ledger.json"; }
    NativeHumanUIDogfoodRuntime runtime() const { return NativeHumanUIDogfoodRuntime(root()); }
};

// Builds an observation that passes validation, so a test can change one field and know that this
// field decides the outcome. The times run in order, started 00:00, finished 00:05, observed
// 00:06. Two calls with the same arguments give equal observations, which the replay checks rely
// on.
NativeHumanUIDogfoodObservation dogfoodObservation(std::string id = "hciobs_0123456789abcdef",
                                                   std::string alias = "p-abcd") {
    NativeHumanUIDogfoodObservation o;
    o.observation_id = std::move(id);
    o.consent = true;
    o.participant_alias = std::move(alias);
    o.app_build = "1.0.0";
    o.task_id = "HCI-01";
    o.started_at = "2026-01-01T00:00:00Z";
    o.finished_at = "2026-01-01T00:05:00Z";
    o.observed_at = "2026-01-01T00:06:00Z";
    o.completed_without_help = true;
    o.first_action_correct = true;
    return o;
}

// Passes only if the call throws this error type with the expected code. An exception of another
// type is not caught here and fails the test by itself, while a missing error is reported without
// stopping the test.
template <class F>
void expectDogfoodError(DogfoodError expected, F&& call) {
    try {
        (void)call();
        ADD_FAILURE() << "no error, expected " << tavrixCaseName(expected);
    } catch (const Error<DogfoodError>& error) {
        EXPECT_EQ(error.code(), expected) << error.what();
    }
}

TEST_F(HumanUIDogfoodTest, FreshStatusMakesRootAndLockOnly) {
    const NativeHumanUIDogfoodStatus status = runtime().status();
    EXPECT_EQ(status.participants_observed, 0);
    EXPECT_EQ(status.attempts_observed, 0);
    EXPECT_FALSE(status.minimum_evidence_reached);
    EXPECT_EQ(status.integrity, "verified");
    const nlohmann::json json = status.encode();
    // With no record there is no digest to report, and the key is left out rather than written as
    // null.
    EXPECT_FALSE(json.contains("last_record_digest"));
    EXPECT_EQ(json["claim_boundary"]["human_outcome"], "not_proven");
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(root() / "native-human-ui-dogfood.lock"), 0600u);
    // Asking for the status takes the lock file but must not create an empty ledger.
    EXPECT_FALSE(std::filesystem::exists(ledger()));
    EXPECT_EQ(NativeHumanUIDogfoodStatus::decode(json), status);
}

// Without a folder the ledger keeps to the user's own data root, whatever test root is set, and
// building it touches nothing.
TEST_F(HumanUIDogfoodTest, DefaultFolderIsInTheUsersOwnRoot) {
    const NativeHumanUIDogfoodRuntime defaulted;
    EXPECT_EQ(defaulted.root(), NativeRuntimeDataRoot::userTavrixRoot() / "native-human-ui-dogfood");
    EXPECT_NE(defaulted.root().parent_path(), sandbox.dataRoot());
    // This holds only where the folder did not exist before the test, since nothing here removes
    // it.
    EXPECT_FALSE(std::filesystem::exists(defaulted.root()));
}

TEST_F(HumanUIDogfoodTest, RecordGivesKnownDigestsAndReplays) {
    const NativeHumanUIDogfoodReceipt first = runtime().record(dogfoodObservation());
    // The fixed digests pin the encoded form of the observation and the record. Changing a default
    // in dogfoodObservation, a key name or the way values are written changes them, and ledgers
    // already stored would then no longer verify.
    EXPECT_EQ(first.observation_digest, "0b3ffecda01825ebc1279851d3215e3319638102f55855425376d95915fd135a");
    EXPECT_EQ(first.record_digest, "25351d8560b2f66d775066b8801bd952a544e59426908f6e2ece93fe47471f6d");
    // The receipt id is "receipt." followed by the first 32 hex digits of the record digest above.
    EXPECT_EQ(first.receipt_id, "receipt.25351d8560b2f66d775066b8801bd952");
    EXPECT_FALSE(first.replayed);
    EXPECT_EQ(test::fileMode(ledger()), 0600u);
    const std::string bytes = readFile(ledger());
    EXPECT_FALSE(bytes.ends_with("\n"));
    EXPECT_EQ(nlohmann::json::parse(bytes)["records"][0].count("previous_record_digest"), 0u);

    // The same id with the same content is answered from the stored record: same receipt id,
    // replayed set, and not a byte of the ledger changed.
    const NativeHumanUIDogfoodReceipt again = runtime().record(dogfoodObservation());
    EXPECT_TRUE(again.replayed);
    EXPECT_EQ(again.receipt_id, first.receipt_id);
    EXPECT_EQ(readFile(ledger()), bytes);

    // The same id with one flag changed is a conflict, not an update, so a stored observation
    // cannot be overwritten by recording it again.
    NativeHumanUIDogfoodObservation changed = dogfoodObservation();
    changed.critical_error = true;
    expectDogfoodError(DogfoodError::idempotencyConflict, [&] { return runtime().record(changed); });
    EXPECT_EQ(readFile(ledger()), bytes);

    // The new id differs only in its last character, a "g", which also shows that ids are not
    // limited to hex digits. Its record must carry the first record's digest as its link.
    const NativeHumanUIDogfoodReceipt second = runtime().record(dogfoodObservation("hciobs_0123456789abcdeg"));
    const nlohmann::json stored = nlohmann::json::parse(readFile(ledger()));
    EXPECT_EQ(stored["records"][1]["previous_record_digest"], first.record_digest);
    EXPECT_EQ(runtime().status().last_record_digest, second.record_digest);
}

TEST_F(HumanUIDogfoodTest, ValidationRefusesWithoutTouchingFiles) {
    using Edit = std::function<void(NativeHumanUIDogfoodObservation&)>;
    // An empty expected value means that the observation must be accepted.
    struct Case {
        const char* name;
        Edit edit;
        std::optional<DogfoodError> expected;
    };
    const std::optional<DogfoodError> invalid = DogfoodError::invalidObservation;
    // Most rows change one field of a valid observation and come in pairs around a limit. The part
    // of the id after "hciobs_" may have 16 to 64 characters: the default has 16, rows with 15 and
    // 65 are refused and one with 64 passes. In the first row both consent and schema are wrong,
    // and the consent error must win.
    const Case cases[] = {
        {"no consent, wrong schema",
         [](auto& o) {
             o.consent = false;
             o.schema = "x";
         },
         DogfoodError::explicitConsentRequired},
        {"+00:00", [](auto& o) { o.started_at = "2026-01-01T00:00:00+00:00"; }, invalid},
        {"space for T", [](auto& o) { o.started_at = "2026-01-01 00:00:00Z"; }, invalid},
        {"ten fraction digits", [](auto& o) { o.started_at = "2026-01-01T00:00:00.0123456789Z"; }, invalid},
        {"three fraction digits", [](auto& o) { o.started_at = "2026-01-01T00:00:00.123Z"; }, std::nullopt},
        {"month 13", [](auto& o) { o.started_at = "2026-13-01T00:00:00Z"; }, invalid},
        {"equal instants", [](auto& o) { o.finished_at = o.observed_at = o.started_at; }, std::nullopt},
        {"observed before finished", [](auto& o) { o.observed_at = "2026-01-01T00:04:59Z"; }, invalid},
        {"HCI-09", [](auto& o) { o.task_id = "HCI-09"; }, std::nullopt},
        {"HCI-00", [](auto& o) { o.task_id = "HCI-00"; }, invalid},
        {"HCI-10", [](auto& o) { o.task_id = "HCI-10"; }, invalid},
        {"macOS", [](auto& o) { o.platform = "macOS"; }, invalid},
        {"p-abc", [](auto& o) { o.participant_alias = "p-abc"; }, invalid},
        {"P-abcd", [](auto& o) { o.participant_alias = "P-abcd"; }, invalid},
        {"id of 15", [](auto& o) { o.observation_id = "hciobs_" + std::string(15, 'a'); }, invalid},
        {"id of 64", [](auto& o) { o.observation_id = "hciobs_" + std::string(64, 'a'); }, std::nullopt},
        {"id of 65", [](auto& o) { o.observation_id = "hciobs_" + std::string(65, 'a'); }, invalid},
        {"build of one digit", [](auto& o) { o.app_build = "7"; }, std::nullopt},
        {"build with leading hyphen", [](auto& o) { o.app_build = "-1"; }, invalid},
        {"build of 65", [](auto& o) { o.app_build = std::string(65, 'b'); }, invalid},
        {"understood without question", [](auto& o) { o.status_understood = true; }, invalid},
        {"question without understanding", [](auto& o) { o.status_question_asked = true; }, std::nullopt},
        {"recovery succeeded alone", [](auto& o) { o.recovery_succeeded = true; }, invalid},
        {"consequence without trial", [](auto& o) { o.decision_consequence_explained = true; }, invalid},
        {"keyboard completed alone", [](auto& o) { o.keyboard_only_completed = true; }, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHumanUIDogfoodObservation o = dogfoodObservation();
        c.edit(o);
        // Refused rows go through record, so a root that is still missing shows that validation
        // comes before any file work. Accepted rows call only validate, because a real record
        // would create the root and break that check for the rows after them.
        if (c.expected) {
            expectDogfoodError(*c.expected, [&] { return runtime().record(o); });
            EXPECT_FALSE(std::filesystem::exists(root()));
        } else {
            EXPECT_NO_THROW(NativeHumanUIDogfoodRuntime::validate(o));
        }
    }
}

TEST_F(HumanUIDogfoodTest, EvidenceCountsAliasesAndAttempts) {
    for (int i = 0; i < 27; ++i) {
        // Adding 10 keeps the number at two digits, 10 to 36, so each id has 14 + 2 = 16
        // characters after the prefix, the shortest length allowed, and no id repeats. The
        // remainder of i by 3 gives each of the three aliases nine attempts.
        const std::string id = "hciobs_" + std::string(14, 'a') + std::to_string(10 + i);
        (void)runtime().record(dogfoodObservation(id, i % 3 == 0 ? "p-aaaa" : (i % 3 == 1 ? "p-bbbb" : "p-cccc")));
    }
    const NativeHumanUIDogfoodStatus status = runtime().status();
    EXPECT_EQ(status.participants_observed, 3);
    EXPECT_EQ(status.attempts_observed, 27);
    EXPECT_TRUE(status.minimum_evidence_reached);
    // Enough evidence is not a verdict: the counts reach the minimum while the pass flag stays
    // false.
    EXPECT_FALSE(status.usability_pass);
}

TEST_F(HumanUIDogfoodTest, EditedOrUnsafeLedgerBlocksBothOperations) {
    (void)runtime().record(dogfoodObservation());
    const std::string good = readFile(ledger());
    std::string flipped = good;
    // The trailing space keeps the replacement at 22 bytes, so the file stays valid JSON of the
    // same size and only the changed value can give the edit away.
    flipped.replace(flipped.find("\"critical_error\":false"), 22, "\"critical_error\":true ");
    std::string noConsent = good;
    // The stored digests are not remade here, yet the expected error is the one for missing
    // consent, so that check has to speak before a digest mismatch does.
    noConsent.replace(noConsent.find("\"consent\":true"), 14, "\"consent\":false");
    std::string otherSchema = good;
    otherSchema.replace(otherSchema.find("ledger_store.v1"), 15, "ledger_store.v2");
    struct Case {
        const char* name;
        std::string bytes;
        DogfoodError expected;
    };
    const Case cases[] = {{"flag flipped", flipped, DogfoodError::corruptLedger},
                          {"store schema", otherSchema, DogfoodError::corruptLedger},
                          {"empty file", "", DogfoodError::corruptLedger},
                          {"empty object", "{}", DogfoodError::corruptLedger},
                          {"consent withdrawn", noConsent, DogfoodError::explicitConsentRequired}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(ledger(), c.bytes);
        expectDogfoodError(c.expected, [&] { return runtime().status(); });
        expectDogfoodError(c.expected, [&] { return runtime().record(dogfoodObservation("hciobs_1123456789abcdef")); });
        // Neither reading nor recording may repair, replace or extend a ledger that was refused.
        EXPECT_EQ(readFile(ledger()), c.bytes);
    }

    // The good bytes go back first, so that the second hard link is the only thing wrong with the
    // file.
    writeFile(ledger(), good);
    std::filesystem::create_hard_link(ledger(), sandbox.base() / "second-name");
    expectDogfoodError(DogfoodError::unsafeFilesystem, [&] { return runtime().status(); });
    std::filesystem::remove(sandbox.base() / "second-name");
    std::filesystem::rename(ledger(), sandbox.base() / "elsewhere.json");
    // The link leads to the valid ledger just moved away; it is refused for being a link, not for
    // its content.
    std::filesystem::create_symlink(sandbox.base() / "elsewhere.json", ledger());
    expectDogfoodError(DogfoodError::unsafeFilesystem, [&] { return runtime().status(); });
    // The linked ledger is removed before the lock is replaced by a directory, so the lock alone
    // causes the last refusal.
    std::filesystem::remove(ledger());
    std::filesystem::remove(root() / "native-human-ui-dogfood.lock");
    std::filesystem::create_directory(root() / "native-human-ui-dogfood.lock");
    expectDogfoodError(DogfoodError::unsafeFilesystem, [&] { return runtime().status(); });
}

// A ledger nested far deeper than its format is refused as corrupt, never walked.
TEST_F(HumanUIDogfoodTest, DeeplyNestedLedgerIsCorrupt) {
    (void)runtime().status();
    // The brackets balance, so the text is well-formed JSON and "records" is an array as expected;
    // the depth is what a parser has to survive.
    const std::string deep = "{\"records\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    writeFile(ledger(), deep);
    expectDogfoodError(DogfoodError::corruptLedger, [&] { return runtime().status(); });
    expectDogfoodError(DogfoodError::corruptLedger, [&] { return runtime().record(dogfoodObservation()); });
    EXPECT_EQ(readFile(ledger()), deep);
}

TEST_F(HumanUIDogfoodTest, ReorderedOrCopiedRecordsAreCorrupt) {
    (void)runtime().record(dogfoodObservation());
    (void)runtime().record(dogfoodObservation("hciobs_1123456789abcdef"));
    const nlohmann::json good = nlohmann::json::parse(readFile(ledger()));

    nlohmann::json swapped = good;
    std::swap(swapped["records"][0], swapped["records"][1]);

    // The first record again at the end, its chain digests made to fit.
    nlohmann::json copied = good;
    nlohmann::json copy = good["records"][0];
    copy["previous_record_digest"] = good["records"][1]["record_digest"];
    // A record's digest is taken over the record without its own digest field, so that field is
    // erased before hashing. The copy's link and digest then both hold, and what is left to refuse
    // is the observation id appearing twice.
    nlohmann::json input = copy;
    input.erase("record_digest");
    copy["record_digest"] = PlatformJSON::compactSortedSHA256(input);
    copied["records"].push_back(copy);

    for (const nlohmann::json& edited : {swapped, copied}) {
        const std::string bytes = PlatformJSON::compactSorted(edited);
        writeFile(ledger(), bytes);
        expectDogfoodError(DogfoodError::corruptLedger, [&] { return runtime().status(); });
        expectDogfoodError(DogfoodError::corruptLedger,
                           [&] { return runtime().record(dogfoodObservation("hciobs_2123456789abcdef")); });
        EXPECT_EQ(readFile(ledger()), bytes);
    }
}

TEST_F(HumanUIDogfoodTest, FailedSavesLeaveOldBytesAndNoTemporary) {
    (void)runtime().record(dogfoodObservation());
    const std::string before = readFile(ledger());
    test::forEachInjectedFault<DogfoodError>(
        {DogfoodError::unsafeFilesystem, DogfoodError::durabilityFailure},
        [&] { (void)runtime().record(dogfoodObservation("hciobs_1123456789abcdef")); },
        [&](bool threw) {
            // An error does not prove that nothing was saved. If the bytes changed, the record
            // must be there whole, and recording it again must count as a replay.
            if (threw && readFile(ledger()) != before) {
                // Only the folder's flush or the closing root check failed: the record is in.
                EXPECT_TRUE(runtime().record(dogfoodObservation("hciobs_1123456789abcdef")).replayed);
            }
            for (const auto& entry : std::filesystem::directory_iterator(root())) {
                EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
            }
            // Each round starts again from the ledger with one record; otherwise later rounds
            // would only replay.
            writeFile(ledger(), before);
        });
    // The check above puts back one record each time, so two attempts here come from a last run of
    // the action that no check followed.
    EXPECT_EQ(runtime().status().attempts_observed, 2);
}

// A save killed at any call leaves a whole ledger, and the next save (under the store's lock)
// removes the temporary a kill left: none is there after it.
TEST_F(HumanUIDogfoodTest, KilledSaveLeavesAWholeLedger) {
    // Summed over all the kills, to show at the end that some of them really left a temporary
    // behind.
    int temporariesLeft = 0;
    const auto temporaries = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root())) {
            if (entry.path().filename().string().ends_with(".tmp")) ++count;
        }
        return count;
    };
    (void)test::forEachKilledCall(
        [&] {
            test::removeTree(root());
            (void)runtime().record(dogfoodObservation());
        },
        [&] { (void)runtime().record(dogfoodObservation("hciobs_1123456789abcdef")); },
        [&] {
            // Status must work right after the kill, with the old ledger (1) or the new one (2),
            // so a dead writer's lock may not block it.
            const std::int64_t attempts = runtime().status().attempts_observed;
            EXPECT_TRUE(attempts == 1 || attempts == 2);
            // Counted before the next record call, because that call is what clears the leftovers
            // away.
            temporariesLeft += temporaries();
            (void)runtime().record(dogfoodObservation("hciobs_2123456789abcdef"));
            EXPECT_EQ(temporaries(), 0);
        });
    // Without at least one leftover, the zero counts above would prove nothing about cleaning up.
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(temporariesLeft, 0);
    }
}

TEST_F(HumanUIDogfoodTest, TwoProcessesRecordingKeepEveryRecord) {
    test::runInChildProcesses(2, [&](int child) {
        for (int i = 0; i < 100; ++i) {
            // The child's number keeps the two sets of ids apart, and 12 + 1 + 4 = 17 characters
            // are within the allowed length.
            const std::string id = "hciobs_" + std::string(12, 'a') + std::to_string(child) + std::to_string(1000 + i);
            (void)runtime().record(dogfoodObservation(id));
        }
        return true;
    });
    // Two children with 100 records each make 200. If one process saved over a ledger it had read
    // too early, the count would fall short.
    EXPECT_EQ(runtime().status().attempts_observed, 200);
}

} // namespace
} // namespace tavrix
