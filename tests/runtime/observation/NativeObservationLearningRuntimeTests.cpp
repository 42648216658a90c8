/*
 * Drives an append-only ledger of observation requests, stored as one JSON record per line,
 * through the request call and ledgerRecords. A write is checked, matched against earlier records
 * by idempotency key, chained by digest to the last record and appended before its receipt is
 * returned; a read verifies the ledger and lists the ids of one topic without writing. The tests
 * then edit, shorten, replace or remove the file, fail or kill its writers and add writers in
 * other processes, expecting typed errors, unchanged bytes or a whole ledger.
 */
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/observation/NativeObservationLearningRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerTampering.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

using test::readFile;
using test::writeFile;
using LearningError = NativeObservationLearningError;

// The folder is only named here, not created, which lets tests check that reads and refused
// requests leave no trace. Each call of runtime() makes a new object on the same folder, so tests
// that speak of the same runtime mean the same process and path, not one object.
class ObservationLearningTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.base() / "learning"; }
    std::filesystem::path ledger() const { return folder() / "native-observation-learning-ledger.jsonl"; }
    NativeObservationLearningRuntime runtime() const { return NativeObservationLearningRuntime(folder()); }
};

// Leaves the confirmation flag, subject and limit at their defaults. The correlation id is fixed
// at "corr-1" because several tests search for that text in the stored ledger and edit it.
NativeObservationLearningRequest learningRequest(std::string operation, std::string executionClass, std::string key,
                                                 std::optional<std::string> digest = std::nullopt) {
    NativeObservationLearningRequest request;
    request.operation = std::move(operation);
    request.execution_class = std::move(executionClass);
    request.idempotency_key = std::move(key);
    request.correlation_id = "corr-1";
    request.payload_digest = std::move(digest);
    return request;
}

// A valid automatic write. The default digest is 64 lower-case hex digits, the form the request
// check asks for, and calling twice with one key gives the same request, which is answered as a
// repeat.
NativeObservationLearningRequest learningCollect(std::string key, std::string digest = std::string(64, 'a')) {
    return learningRequest("situation.collect", "automatic_same_trust_bounded", std::move(key), std::move(digest));
}

// All reads share one idempotency key. This works because reads are not recorded, so the key is
// never taken and different operations cannot conflict over it.
NativeObservationLearningRequest learningRead(std::string operation, std::optional<std::int64_t> limit = {}) {
    NativeObservationLearningRequest request =
        learningRequest(std::move(operation), "automatic_read_only", "read-0001");
    request.limit = limit;
    return request;
}

// Checks the code of the service's own error type only. A decoding failure is a different type and
// passes through uncaught, which is why tests that expect one use EXPECT_THROW instead.
template <class F>
void expectLearningError(LearningError expected, F&& call) {
    try {
        (void)call();
        ADD_FAILURE() << "no error, expected " << tavrixCaseName(expected);
    } catch (const Error<LearningError>& error) {
        EXPECT_EQ(error.code(), expected) << error.what();
    }
}

TEST_F(ObservationLearningTest, ReadOfAnEmptyFolderListsNothingAndMakesNothing) {
    const NativeObservationLearningResponse response = runtime().request(learningRead("situation.recent"));
    EXPECT_EQ(response.status, "situation_recent_listed");
    const nlohmann::json json = response.encode();
    ASSERT_TRUE(json.contains("situations"));
    // The section asked for is present even when empty, so a caller can tell "nothing found" from
    // "not asked".
    EXPECT_EQ(json["situations"], nlohmann::json::array());
    EXPECT_FALSE(json.contains("receipt"));
    // A read of a missing ledger answers as if it were empty and must not create the folder on the
    // way.
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_FALSE(json["network_called"].get<bool>());
    EXPECT_EQ(json["claim_boundary"]["provider_effect"], "not_proven");
}

TEST_F(ObservationLearningTest, FirstRecordMakesTheFolderAndTheNextChainsToIt) {
    const NativeObservationLearningResponse first = runtime().request(learningCollect("idem-0001"));
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    const std::string oneLine = readFile(ledger());
    ASSERT_EQ(std::count(oneLine.begin(), oneLine.end(), '\n'), 1);
    EXPECT_TRUE(oneLine.ends_with("\n"));
    const nlohmann::json stored = nlohmann::json::parse(oneLine);
    // The id is "observation-" plus the first 24 hex digits of the SHA-256 of the idempotency key,
    // here "idem-0001". It does not depend on time or content, so it can be written down as a
    // constant.
    EXPECT_EQ(stored["record_id"], "observation-4e5e36a8cb2f6362a27c1c02");
    // The first record has nothing to link to, and the field is left out instead of being stored
    // empty.
    EXPECT_FALSE(stored.contains("previous_record_digest"));
    ASSERT_TRUE(first.receipt);
    EXPECT_EQ(first.receipt->receipt_id, "receipt-observation-4e5e36a8cb2f6362a27c1c02");
    EXPECT_EQ(first.status, "situation_collect_listed");
    // A write reports through its receipt; the listing sections belong to reads.
    EXPECT_FALSE(first.encode().contains("situations"));

    (void)runtime().request(learningCollect("idem-0002"));
    const std::vector<NativeObservationLearningLedgerRecord> records = runtime().ledgerRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].previous_record_digest, records[0].record_digest);
    // Appending must leave the earlier line byte for byte as it was, since the chain and the
    // remembered prefix both rest on it.
    EXPECT_EQ(readFile(ledger()).substr(0, oneLine.size()), oneLine);
}

TEST_F(ObservationLearningTest, RequestChecksRefuseBeforeTheLedgerIsTouched) {
    struct Case {
        const char* name;
        NativeObservationLearningRequest request;
        LearningError expected;
    };
    NativeObservationLearningRequest emptyCorrelation = learningCollect("idem-0001");
    emptyCorrelation.correlation_id.clear();
    // Confirmed and with a valid digest, so the automatic class is the only reason to refuse it.
    NativeObservationLearningRequest explicitAutomatic =
        learningRequest("knowledge.add", "automatic_same_trust_bounded", "idem-0001", std::string(64, 'a'));
    explicitAutomatic.explicit_user_confirmed = true;
    NativeObservationLearningRequest confirmedNoDigest =
        learningRequest("knowledge.add", "explicit_user_decision", "idem-0001");
    confirmedNoDigest.explicit_user_confirmed = true;
    // Has the right class and a digest; only the confirmation is missing.
    NativeObservationLearningRequest unconfirmed =
        learningRequest("knowledge.add", "explicit_user_decision", "idem-0001", std::string(64, 'a'));
    // Each row breaks one rule and names the error that must answer it. The seven-syllable key
    // takes 21 bytes and is still too short, so the minimum of eight counts characters as a reader
    // sees them. A confirmed decision without a digest is an invalid request, not a missing
    // confirmation.
    const Case cases[] = {
        {"unknown operation", learningRequest("situation.forget", "automatic_read_only", "idem-0001"),
         LearningError::invalidRequest},
        {"7-grapheme key",
         learningCollect("\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80"
                         "\xea\xb0\x80"),
         LearningError::invalidRequest},
        {"empty correlation", emptyCorrelation, LearningError::invalidRequest},
        {"upper-case digest", learningCollect("idem-0001", std::string(64, 'A')), LearningError::invalidRequest},
        {"read with write class", learningRequest("cue.recent", "automatic_same_trust_bounded", "idem-0001"),
         LearningError::invalidRequest},
        {"explicit under automatic class", explicitAutomatic, LearningError::explicitConfirmationRequired},
        {"explicit not confirmed", unconfirmed, LearningError::explicitConfirmationRequired},
        {"confirmed without digest", confirmedNoDigest, LearningError::invalidRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectLearningError(c.expected, [&] { return runtime().request(c.request); });
    }
    // Checked once after all rows: had any refusal come after the ledger was opened for writing,
    // the folder would exist by now.
    EXPECT_FALSE(std::filesystem::exists(folder()));

    // Eight Hangul syllables are eight characters, though 24 bytes.
    const std::string hangul8 = "\xed\x95\x9c\xea\xb8\x80\xed\x95\x9c\xea\xb8\x80\xed\x95\x9c\xea\xb8\x80\xed\x95\x9c"
                                "\xea\xb8\x80";
    EXPECT_NO_THROW((void)runtime().request(learningCollect(hangul8)));

    // A complete decision is accepted and recorded although the service cannot carry it out. The
    // status says so, and the receipt still shows that the record came before the answer.
    NativeObservationLearningRequest decision =
        learningRequest("pattern.catalog.feedback", "explicit_user_decision", "idem-0009", std::string(64, 'b'));
    decision.explicit_user_confirmed = true;
    const NativeObservationLearningResponse answered = runtime().request(decision);
    EXPECT_EQ(answered.status, "unsupported_native_capability");
    ASSERT_TRUE(answered.receipt);
    EXPECT_TRUE(answered.receipt->recorded_before_response);
}

TEST_F(ObservationLearningTest, RepeatReplaysTheStoredReceiptAndConflictsAreRefused) {
    const NativeObservationLearningResponse first = runtime().request(learningCollect("idem-0001"));
    const std::string before = readFile(ledger());
    // The correlation id is not part of what makes two requests the same, so this is a repeat and
    // not a conflict.
    NativeObservationLearningRequest repeat = learningCollect("idem-0001");
    repeat.correlation_id = "corr-2";
    const NativeObservationLearningResponse second = runtime().request(repeat);
    EXPECT_EQ(second.receipt, first.receipt);
    // The receipt keeps the correlation id of the request that was recorded, while the response
    // around it carries the id of the current one.
    EXPECT_EQ(second.receipt->correlation_id, "corr-1");
    EXPECT_EQ(second.correlation_id, "corr-2");
    EXPECT_EQ(readFile(ledger()), before);

    // A used key conflicts when the payload digest differs, and also, in the next check, when the
    // digest is the same but the operation differs.
    expectLearningError(LearningError::idempotencyConflict,
                        [&] { return runtime().request(learningCollect("idem-0001", std::string(64, 'b'))); });
    expectLearningError(LearningError::idempotencyConflict, [&] {
        return runtime().request(
            learningRequest("cue.observe", "automatic_same_trust_bounded", "idem-0001", std::string(64, 'a')));
    });
    EXPECT_EQ(readFile(ledger()), before);
}

TEST_F(ObservationLearningTest, EditedCorrelationIsCorruptButEditedSourceIsNot) {
    (void)runtime().request(learningCollect("idem-0001"));
    const std::string good = readFile(ledger());

    std::string source = good;
    const std::size_t at = source.find("\"source\":\"");
    // The searched text is 10 bytes long, so the insertion lands at the start of the value. The
    // read still succeeds, which means that the record digest does not cover this field.
    source.insert(at + 10, "x");
    writeFile(ledger(), source);
    EXPECT_NO_THROW((void)runtime().request(learningRead("situation.recent")));

    std::string correlation = good;
    // A replacement of equal length keeps the line well formed, so only the digest can notice it.
    // Both the read and the write must refuse, and the write must not append after the bad record.
    correlation.replace(correlation.find("corr-1"), 6, "corr-9");
    writeFile(ledger(), correlation);
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningRead("cue.recent")); });
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningCollect("idem-0002")); });
    EXPECT_EQ(readFile(ledger()), correlation);

    // Text that is not JSON is reported as a decoding error, unlike a record that parses but fails
    // verification.
    writeFile(ledger(), good + "\n\nnot json\n");
    EXPECT_THROW((void)runtime().request(learningRead("cue.recent")), Error<JSONDecodingError>);
}

TEST_F(ObservationLearningTest, ReadsListTheLatestOfTheTopicOldestFirst) {
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) {
        const std::string key = "situation-" + std::to_string(100 + i);
        (void)runtime().request(learningCollect(key));
        // Works out the expected id in the test itself, by the same rule as the service: the first
        // 24 hex digits of the key's SHA-256.
        ids.push_back("observation-" + sha256Hex(key).substr(0, 24));
    }
    (void)runtime().request(learningRequest("pattern.monitor.observe", "automatic_same_trust_bounded", "pattern-0001",
                                            std::string(64, 'c')));

    const NativeObservationLearningResponse latest = runtime().request(learningRead("situation.recent"));
    // No limit was given and 20 of the 25 ids come back: the first five are dropped and the rest
    // keep the order in which they were written. The pattern record written last is not among
    // them, as it belongs to another topic.
    EXPECT_EQ(*latest.situations, std::vector<std::string>(ids.begin() + 5, ids.end()));
    // A negative limit gives an empty list rather than an error or the whole ledger.
    EXPECT_EQ(*runtime().request(learningRead("situation.by_type", -3)).situations, std::vector<std::string>{});
    // A limit above the number of records returns all 25, and another situation read finds the
    // same records under its own section name.
    EXPECT_EQ(runtime().request(learningRead("situation.adaptations", 100)).adaptations->size(), 25u);
    EXPECT_TRUE(runtime().request(learningRead("cue.recent")).cues->empty());

    // Each read-only operation must fill the section that sectionName gives for it, and none may
    // produce the three pattern sections named below. An operation added to the list is covered
    // here without further work.
    for (const std::string& operation : NativeObservationLearningRuntime::readOnly()) {
        SCOPED_TRACE(operation);
        const nlohmann::json json = runtime().request(learningRead(operation)).encode();
        EXPECT_FALSE(json.contains("pattern_feedback"));
        EXPECT_FALSE(json.contains("pattern_decisions"));
        EXPECT_FALSE(json.contains("pattern_exports"));
        EXPECT_TRUE(json.contains(NativeObservationLearningRuntime::sectionName(operation)));
    }
    // The one pattern record written above shows up in the catalog listing too, so the topic
    // decides what is listed and not the exact operation.
    EXPECT_EQ(runtime().request(learningRead("pattern.catalog.list")).pattern_templates->size(), 1u);
}

TEST_F(ObservationLearningTest, AppendAfterALostFinalLineBreakKeepsLinesApart) {
    (void)runtime().request(learningCollect("idem-0001"));
    std::string text = readFile(ledger());
    // Drops the final line break, as if the last write had been cut one byte short. Appending
    // straight after it would join two records into one unreadable line.
    text.pop_back();
    writeFile(ledger(), text);
    (void)runtime().request(learningCollect("idem-0002"));
    const std::vector<NativeObservationLearningLedgerRecord> records = runtime().ledgerRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(runtime().request(learningRead("situation.recent")).situations->size(), 2u);
    // The old bytes stay as they were; the break and the new line follow them, the line exactly
    // as a whole-file writer would have written it.
    EXPECT_EQ(readFile(ledger()), text + "\n" + PlatformJSON::compactSorted(records[1].encode()) + "\n");
}

// A line nested far deeper than any record is refused as a decoding failure, for reads and
// writes alike, and the file is left as it was.
TEST_F(ObservationLearningTest, DeeplyNestedLineIsADecodingFailure) {
    (void)runtime().request(learningCollect("idem-0001"));
    // The valid record stays in front, so the failure comes from the second line and not from an
    // empty or damaged start.
    const std::string deep = readFile(ledger()) + std::string(100'000, '[') + std::string(100'000, ']') + "\n";
    writeFile(ledger(), deep);
    EXPECT_THROW((void)runtime().request(learningRead("situation.recent")), Error<JSONDecodingError>);
    EXPECT_THROW((void)runtime().request(learningCollect("idem-0002")), Error<JSONDecodingError>);
    EXPECT_EQ(readFile(ledger()), deep);
}

// Appended lines are the records' compact sorted-key JSON, one per line, with nothing between.
TEST_F(ObservationLearningTest, AppendedLedgerIsTheRecordsLineByLine) {
    // The keys run from "append-1000" to "append-1004", so no request is a repeat and five lines
    // are expected.
    for (int i = 0; i < 5; ++i)
        (void)runtime().request(learningCollect("append-" + std::to_string(1000 + i)));
    std::string expected;
    for (const NativeObservationLearningLedgerRecord& record : runtime().ledgerRecords()) {
        expected += PlatformJSON::compactSorted(record.encode()) + "\n";
    }
    EXPECT_EQ(readFile(ledger()), expected);
    // The mask covers all the rights of group and others, none of which may be set; the owner's
    // bits are left unchecked.
    EXPECT_EQ(test::fileMode(ledger()) & 0077u, 0u);
}

// Without a folder the service keeps to the user's own data root, whatever test root is set,
// and building it touches nothing.
TEST_F(ObservationLearningTest, DefaultFolderIsInTheUsersOwnRoot) {
    const NativeObservationLearningRuntime defaulted;
    EXPECT_EQ(defaulted.dataRoot(), NativeRuntimeDataRoot::userTavrixRoot() / "native-observation-learning");
    EXPECT_NE(defaulted.dataRoot().parent_path(), sandbox.dataRoot());
    // Like the same check for the other ledger, this needs a machine where the folder was not
    // already present.
    EXPECT_FALSE(std::filesystem::exists(defaulted.dataRoot()));
}

TEST_F(ObservationLearningTest, RequestDecodesTheApplicationsKeys) {
    // Uses the key names as they are sent, so renaming a field in the decoder shows here even if
    // encoder and decoder still agree with each other.
    const nlohmann::json sent = {{"schema", "something else"},
                                 {"operation", "monitor.automatic_cycle"},
                                 {"execution_class", "automatic_same_trust_bounded"},
                                 {"idempotency_key", "native-observation-monitor-automatic_cycle-x"},
                                 {"correlation_id", "tavrix-native-observation-learning"},
                                 {"subject_id", "s"},
                                 {"payload_digest", std::string(64, 'd')},
                                 {"limit", 3}};
    const NativeObservationLearningRequest request = NativeObservationLearningRequest::decode(sent);
    // The schema that was sent is not kept: the decoded request carries the service's own value.
    EXPECT_EQ(request.schema, NativeObservationLearningRuntime::schema);
    EXPECT_EQ(request.limit, 3);
    const nlohmann::json answer = runtime().request(request).encode();
    // The answer must survive decoding and encoding without losing or adding a key.
    EXPECT_EQ(NativeObservationLearningResponse::decode(answer).encode(), answer);
    // The status is the operation with its dots turned into underscores, followed by "_listed".
    EXPECT_EQ(answer["status"], "monitor_automatic_cycle_listed");
}

// Every wrapped call of a writing request failing in turn: a typed failure (or none, where only
// tidying failed), the ledger as it was or with the new record whole, and no temporary.
TEST_F(ObservationLearningTest, FailedWritesLeaveTheOldBytesAndNoTemporary) {
    // Creating the ledger and appending to an existing one are both run, since a failure may leave
    // either no file or the old one.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        // Rebuilds the starting state from nothing. It runs once before the loop and again after
        // each check, so that no fault starts from what the one before it left.
        const auto prepare = [&] {
            test::removeTree(folder());
            if (existing) (void)runtime().request(learningCollect("idem-0000"));
        };
        prepare();
        const std::string before = existing ? readFile(ledger()) : std::string();
        test::forEachInjectedFault<LearningError>(
            {LearningError::ledgerUnavailable, LearningError::unsafeLedger},
            [&] { (void)runtime().request(learningCollect("idem-0001")); },
            [&](bool) {
                const std::string now = std::filesystem::exists(ledger()) ? readFile(ledger()) : std::string();
                const auto records = runtime().ledgerRecords();
                // Either nothing changed, or the old bytes are still in front and exactly one
                // record was added. When the ledger did not exist before, any text starts with the
                // empty string, so there the record count is what decides.
                EXPECT_TRUE(now == before || (now.starts_with(before) && records.size() == (existing ? 2u : 1u)))
                    << now;
                // An early failure can leave no folder at all, and iterating over a missing one
                // would throw.
                if (std::filesystem::exists(folder())) {
                    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
                        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
                    }
                }
                prepare();
            });
        // Each check ends by restoring the start, so the extra record counted here comes from a
        // final run of the request without a check after it.
        EXPECT_EQ(runtime().ledgerRecords().size(), existing ? 2u : 1u);
    }
}

// A writer killed before any of its calls, creating the ledger or appending to it, leaves a
// verified prefix; the next write after it succeeds, chains to what is there and leaves no
// temporary behind.
TEST_F(ObservationLearningTest, KilledWriterLeavesAValidPrefix) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing);
        // Takes the setup, the call to be killed and the check, in that order, and returns how
        // many kills took place.
        const int kills = test::forEachKilledCall(
            [&] {
                test::removeTree(folder());
                if (existing) (void)runtime().request(learningCollect("idem-0000"));
            },
            [&] { (void)runtime().request(learningCollect("idem-0001")); },
            [&] {
                const NativeObservationLearningResponse read = runtime().request(learningRead("situation.recent"));
                // The killed write may or may not have reached the ledger, so both counts are
                // allowed: 1 or 2 with an existing record, 0 or 1 without. The exact number is
                // kept for comparison with the next write.
                const std::size_t kept = read.situations->size();
                EXPECT_GE(kept, existing ? 1u : 0u);
                EXPECT_LE(kept, existing ? 2u : 1u);
                // Uses a key that neither the setup nor the killed writer used, so it must add a
                // record rather than replay one. It also ensures that the folder exists for the
                // loop below.
                ASSERT_TRUE(runtime().request(learningCollect("idem-0002")).receipt);
                EXPECT_EQ(runtime().request(learningRead("situation.recent")).situations->size(), kept + 1);
                for (const auto& entry : std::filesystem::directory_iterator(folder())) {
                    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
                }
            });
        if (!test::leftOutWithoutFaultHook()) {
            // Guards against a run in which no writer was killed and the checks above never took
            // place.
            EXPECT_GT(kills, 0);
        }
    }
}

// What can be planted at the ledger's name is refused with the service's own case, for reads and
// writes alike, and the outside file keeps its bytes, mode and modification time: a second link
// or another owner is not the service's file, a pipe is not a file, and a 3 GiB sparse file is a
// line far past the line bound, refused once that much of it was read.
TEST_F(ObservationLearningTest, PlantedLedgersAreRefusedWithTypedCases) {
    (void)runtime().request(learningCollect("idem-0001"));
    // Real ledger bytes are handed to the planting helper, so that a plant holding them is refused
    // for what it is and not for bad content.
    const std::string stored = readFile(ledger());
    for (const auto& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        // Some plants, such as a file with another owner, can only be made by root; those rows are
        // left out otherwise.
        if (test::leftOutUnlessRoot(row)) continue;
        const auto outside = test::plant(row.plant, ledger(), sandbox.base() / "outside", stored);
        const auto before = test::snapshotOf(outside);
        // The sparse file is an ordinary file of the right owner, so it passes the file checks and
        // fails on its content, which gives the other error.
        const auto expected =
            row.plant == test::Plant::sparse3GiB ? LearningError::corruptLedger : LearningError::unsafeLedger;
        expectLearningError(expected, [&] { return runtime().request(learningCollect("idem-0002")); });
        expectLearningError(expected, [&] { return runtime().request(learningRead("situation.recent")); });
        // A refusal must not have touched the outside file, neither by writing through the name
        // nor by changing its mode.
        EXPECT_EQ(test::snapshotOf(outside), before);
    }
    std::filesystem::remove(ledger());
    std::filesystem::create_symlink(sandbox.base() / "outside" / "elsewhere", ledger());
    expectLearningError(LearningError::unsafeLedger, [&] { return runtime().request(learningCollect("idem-0002")); });
    std::filesystem::remove(ledger());
    // A directory under the ledger's name gets the same typed error as a link.
    std::filesystem::create_directory(ledger());
    expectLearningError(LearningError::unsafeLedger, [&] { return runtime().request(learningRead("cue.recent")); });
    test::removeTree(folder());
    std::filesystem::create_directories(sandbox.base() / "elsewhere");
    // Here the folder itself is the link and the ledger name inside it is free. The write must be
    // refused before it creates anything in the target, which has to stay empty.
    std::filesystem::create_directory_symlink(sandbox.base() / "elsewhere", folder());
    expectLearningError(LearningError::unsafeLedger, [&] { return runtime().request(learningCollect("idem-0002")); });
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.base() / "elsewhere"));
}

// A record line may be as long as the line bound and reads back; one byte more is refused before
// anything is written, and a stored line past the bound is a corrupt ledger.
TEST_F(ObservationLearningTest, RecordsStopAtTheLineBound) {
    // The correlation id serves as padding: each "c" is plain ASCII that JSON does not escape, so
    // one more character makes the line exactly one byte longer.
    const auto withCorrelation = [](std::string key, std::size_t length) {
        auto request = learningCollect(std::move(key));
        request.correlation_id = std::string(length, 'c');
        return request;
    };
    (void)runtime().request(learningCollect("idem-0000"));
    const std::size_t first = readFile(ledger()).size();
    (void)runtime().request(withCorrelation("idem-0001", 1));
    // Measures the second line with a one-character id. If the first line takes 500 bytes with its
    // feed and the file is 1001 bytes long, the second takes 501 with its feed, and base is 499.
    const std::size_t base = readFile(ledger()).size() - first - 1 - 1; // the line without its feed and 'c'
    // Starts over so that "idem-0001" is unused again and its record is once more the second,
    // linked to a first one. Without the link the line would be shorter than the one measured.
    test::removeTree(folder());
    (void)runtime().request(learningCollect("idem-0000"));
    // The padding that brings the line to exactly the maximum, since base counts it with an empty
    // correlation id.
    const std::size_t fill = NativeObservationLearningRuntime::maximumLineBytes - base;
    ASSERT_TRUE(runtime().request(withCorrelation("idem-0001", fill)).receipt);
    const auto records = runtime().ledgerRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].correlation_id.size(), fill);
    EXPECT_EQ(runtime().request(learningRead("situation.recent")).situations->size(), 2u);
    const std::string full = readFile(ledger());
    // Takes away everything up to the first feed, that feed and the last one. With lines of 10 and
    // 20 bytes the file has 32, the first feed is at index 10, and 32 - 10 - 2 = 20.
    EXPECT_EQ(full.size() - full.find('\n') - 2, NativeObservationLearningRuntime::maximumLineBytes);
    // The key is as long as the one before and the link has the same length, so one more padding
    // byte puts the line one byte over the bound.
    expectLearningError(LearningError::recordTooLarge,
                        [&] { return runtime().request(withCorrelation("idem-0002", fill + 1)); });
    EXPECT_EQ(readFile(ledger()), full);
    // The line is also not JSON, yet the expected error is a corrupt ledger and not a decoding
    // failure, so its length has to be judged before it is parsed.
    writeFile(ledger(), full + std::string(NativeObservationLearningRuntime::maximumLineBytes + 1, 'x') + "\n");
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningRead("cue.recent")); });
}

// What the service remembers of a ledger follows the file: a record another writer appended is
// verified and listed, a rewritten, shortened, removed or in-place edited ledger (its times put
// back) is verified whole again.
TEST_F(ObservationLearningTest, RememberedLedgersFollowTheFile) {
    const auto collect = [&](const std::string& key) { (void)runtime().request(learningCollect(key)); };
    // The limit of 100 is above any count in this test, so the size of the list is the number of
    // records the service sees.
    const auto listed = [&] { return runtime().request(learningRead("situation.recent", 100)).situations->size(); };
    for (int i = 0; i < 3; ++i)
        collect("idem-000" + std::to_string(i));
    EXPECT_EQ(listed(), 3u);
    // Kept so that the ledger can be cut back to this valid state after it has grown and been
    // tampered with.
    const std::string three = readFile(ledger());
    // Another writer (a second process) appends.
    test::runInChildProcesses(1,
                              [&](int) { return runtime().request(learningCollect("idem-0003")).receipt.has_value(); });
    // This process last saw three records; the fourth was written by the child and has to be read
    // from the file.
    EXPECT_EQ(listed(), 4u);
    collect("idem-0004");
    EXPECT_EQ(runtime().ledgerRecords().size(), 5u);
    // An earlier record tampered with, the file longer than before: refused.
    std::string tampered = readFile(ledger());
    // The first match lies in the first record, and the new text is one byte longer. A service
    // that looked only at what was added since its last read would miss it.
    tampered.replace(tampered.find("corr-1"), 6, "corr-99");
    writeFile(ledger(), tampered);
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningRead("cue.recent")); });
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningCollect("idem-0005")); });
    EXPECT_EQ(readFile(ledger()), tampered);
    // Shortened to the first three records, then removed.
    writeFile(ledger(), three);
    // The file is now shorter than what was last verified, so anything remembered about the later
    // records has to be dropped.
    EXPECT_EQ(listed(), 3u);
    // The key was used before the file was cut, but its record is gone with the rest, so this adds
    // a fourth record instead of replaying the old receipt.
    collect("idem-0003");
    EXPECT_EQ(listed(), 4u);
    std::filesystem::remove(ledger());
    // A removed ledger counts as empty, whatever had been read from it before.
    EXPECT_EQ(listed(), 0u);
    collect("idem-0001");
    EXPECT_EQ(listed(), 1u);
    // Edited in place, same size, its times put back: the change time tells, the same runtime
    // refuses its next read and append and writes nothing.
    collect("idem-0002");
    EXPECT_EQ(listed(), 2u);
    // Both keys have nine characters, so the size stays the same and no offset in the file moves.
    test::editInPlaceKeepingTimes(ledger(), "idem-0001", "idem-0009");
    const std::string edited = readFile(ledger());
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningRead("cue.recent")); });
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningCollect("idem-0006")); });
    EXPECT_EQ(readFile(ledger()), edited);
    // Record 1 edited in place, its times put back, then a record chained on in a copy of the
    // folder appended: the file grew with its last verified line as it was, but the bytes
    // verified before no longer read the same. The same runtime's next read and append are
    // refused and write nothing.
    std::filesystem::remove(ledger());
    for (int i = 0; i < 3; ++i)
        collect("idem-100" + std::to_string(i));
    EXPECT_EQ(listed(), 3u);
    // The helper's result is compared with the file at the end, to show that the refused append
    // left the grown ledger alone.
    const std::string grown =
        test::editFirstRecordThenAppendGrownLine(folder(), ledger(), "idem-1000", "idem-1009", [](const auto& copy) {
            (void)NativeObservationLearningRuntime(copy).request(learningCollect("idem-1003"));
        });
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningRead("cue.recent")); });
    expectLearningError(LearningError::corruptLedger, [&] { return runtime().request(learningCollect("idem-1004")); });
    EXPECT_EQ(readFile(ledger()), grown);
}

TEST_F(ObservationLearningTest, TwoProcessesWritingKeepEveryRecord) {
    (void)runtime().request(learningCollect("idem-start"));
    // One record is written before the children start, so they compete in appending to an existing
    // ledger. Their keys hold the child's number and the counter, so no two are equal and none is
    // taken for a repeat.
    test::runInChildProcesses(2, [&](int child) {
        for (int i = 0; i < 200; ++i) {
            (void)runtime().request(learningCollect("writer-" + std::to_string(child) + "-" + std::to_string(i)));
        }
        return true;
    });
    // The first record and two times 200 make 401. A lost or torn append, or two records linked to
    // the same predecessor, would spoil the count or the verification.
    EXPECT_EQ(runtime().ledgerRecords().size(), 401u);
    // The limit is set well above 401, because the default would list only the latest 20.
    EXPECT_EQ(runtime().request(learningRead("situation.recent", 1000)).situations->size(), 401u);
}

} // namespace
} // namespace tavrix
