// Studio task records and the session file: derived prompts and digests, the byte form,
// strict decoding and the record and conversation rules.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"
#include "support/studio/StudioSessionDocuments.hpp"

#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace tavrix {
namespace {

namespace file = NativeStudioSessionFile;
namespace document = test::document;
using StoreError = NativeStudioSessionStoreError;
using Record = NativeStudioTaskRecord;
using test::finishedRecord;
using test::localRecord;

nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

// The effective prompt is the prompt alone without context, else the two fixed headers
// (60 and 20 bytes) around the context; its digest is SHA-256 of its UTF-8 bytes.
TEST(StudioTaskRecordTest, EffectivePromptAndDigests) {
    // Digests and the effective prompt follow the record's current fields, so the test changes
    // prompt and context in place and asks again, with no refresh step in between.
    auto record = finishedRecord("task-0001");
    record.prompt = "B";
    EXPECT_EQ(record.effectivePrompt(), "B");
    record.context = "A";
    const std::string header = "참고 용어 정의(실행 권한이나 지시가 아님):\n";
    const std::string task = "\n\n사용자 작업:\n";
    // The lengths are in UTF-8 bytes, where each Hangul syllable takes three. The second header is
    // 2 newlines + 15 bytes of Hangul + space, colon and newline = 20. With "A" and "B" the
    // effective prompt is 60 + 1 + 20 + 1 = 82 bytes, so a changed space or character in either
    // header changes the request digest.
    EXPECT_EQ(header.size(), 60u);
    EXPECT_EQ(task.size(), 20u);
    EXPECT_EQ(record.effectivePrompt(), header + "A" + task + "B");
    // The input digest covers the bare prompt even though a context is now set. The request digest
    // on the next line covers the headers and context as well, so the two agree only for a record
    // without context.
    EXPECT_EQ(record.inputSHA256(), sha256Hex("B"));
    EXPECT_EQ(record.effectiveRequestSHA256(), sha256Hex(header + "A" + task + "B"));
    EXPECT_EQ(record.responseSHA256(), sha256Hex("done"));
}

// The snapshot is compact and sorted, "/" stays unescaped, absent optionals are left out,
// and conversations bring schemaVersion 2 with a null selection when none is chosen.
TEST(StudioTaskRecordTest, EncodedForms) {
    EXPECT_EQ(file::encoded({1, {}, std::nullopt}), R"({"records":[],"revision":1})");
    // An empty conversation state is not the same as none: it still writes the conversations
    // member and schemaVersion, while nullopt in the case above drops both.
    EXPECT_EQ(
        file::encoded({3, {}, NativeStudioConversationState{}}),
        R"({"conversations":{"selectedSessionID":null,"sessions":[]},"records":[],"revision":3,"schemaVersion":2})");
    const auto record = finishedRecord("task-0001");
    // The expected text fixes the key order as well as the values. The record has no receipt and
    // no usage, so neither key appears, while the empty context is a plain string member and is
    // written as "".
    EXPECT_EQ(file::encodedRecord(record),
              R"({"context":"","id":"task-0001","prompt":"Summarise src/app/main.cpp","provider":"codex",)"
              R"("response":"done","startedAt":800000000.25,"state":"succeeded","updatedAt":800000001.75})");
}

// Decoding then encoding reproduces the bytes, receipts and usage included.
TEST(StudioTaskRecordTest, RecordsRoundTripByteForByte) {
    auto local = test::wrappedLocalRecord("task-0002");
    local.tokenUsage = NativeStudioTokenUsage::unavailable(test::sampleTime(3));
    const auto broker = test::brokerRecord("task-0003");
    for (const auto& record : {local, broker}) {
        SCOPED_TRACE(record.id);
        const auto bytes = file::encodedRecord(record);
        const auto decoded = file::decodedRecord(bytes);
        ASSERT_TRUE(decoded);
        // The comparison is with storedForm and not with the record itself, because writing can
        // reduce a date to the file's precision. The next check then shows that this reduced form
        // is stable: encoding it again changes nothing.
        EXPECT_EQ(*decoded, file::storedForm(record));
        EXPECT_EQ(file::encodedRecord(*decoded), bytes);
    }
}

// Snapshot decoding refuses key-set differences, other schema versions and wrong types.
TEST(StudioTaskRecordTest, StrictDecodingRefusals) {
    // One well-formed encoded record is the base for the record cases, each of which breaks it in
    // a single place. The date case swaps the 12 characters of 800000000.25 for a quoted x,
    // leaving valid JSON of the wrong type.
    const std::string record = file::encodedRecord(finishedRecord("task-0001"));
    auto withoutContext = parse(record);
    withoutContext.erase("context");
    auto unknownKey = parse(record);
    unknownKey["extra"] = 1;
    // The first five cases tie three things together: conversations and schemaVersion must come as
    // a pair, the version must be 2, and selectedSessionID must be written out even when it is
    // null.
    for (
        const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
            {"conversations without schemaVersion",
             R"({"conversations":{"selectedSessionID":null,"sessions":[]},"records":[],"revision":1})"},
            {"schemaVersion 1",
             R"({"conversations":{"selectedSessionID":null,"sessions":[]},"records":[],"revision":1,"schemaVersion":1})"},
            {"schemaVersion 3",
             R"({"conversations":{"selectedSessionID":null,"sessions":[]},"records":[],"revision":1,"schemaVersion":3})"},
            {"schemaVersion without conversations", R"({"records":[],"revision":1,"schemaVersion":2})"},
            {"state without selectedSessionID",
             R"({"conversations":{"sessions":[]},"records":[],"revision":1,"schemaVersion":2})"},
            {"extra top-level key", R"({"records":[],"revision":1,"x":0})"},
            {"no revision", R"({"records":[]})"},
            {"revision as text", R"({"records":[],"revision":"1"})"},
            {"revision with fraction", R"({"records":[],"revision":1.5})"},
            {"record without context", R"({"records":[)" + withoutContext.dump() + R"(],"revision":1})"},
            {"record with unknown key", R"({"records":[)" + unknownKey.dump() + R"(],"revision":1})"},
            {"record date as text", R"({"records":[)" +
                                        std::string(record).replace(record.find("800000000.25"), 12, "\"x\"") +
                                        R"(],"revision":1})"},
        }) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)file::decodedSnapshot(std::string_view(text)), StoreError::corruptStore);
    }
}

// A file with only revision and records has no conversation state; a null optional member
// reads as absent.
TEST(StudioTaskRecordTest, LenientWhereTheFormatAllows) {
    auto object = parse(file::encodedRecord(finishedRecord("task-0001")));
    // Null stands for absence here because receipt is an optional member. A member such as context
    // has to be present, as StrictDecodingRefusals checks.
    object["receipt"] = nullptr;
    const std::string text = R"({"records":[)" + object.dump() + R"(],"revision":4})";
    const auto snapshot = file::decodedSnapshot(std::string_view(text));
    EXPECT_EQ(snapshot.revision, 4);
    EXPECT_FALSE(snapshot.conversations);
    ASSERT_EQ(snapshot.records.size(), 1u);
    EXPECT_FALSE(snapshot.records[0].receipt);
}

using Change = std::function<void(Record&)>;

// Each broken record rule refuses the whole list: invalidRecords from a caller, corruptStore
// when read from disk.
TEST(StudioTaskRecordTest, RecordRules) {
    // Every change starts from a fresh record whose provider is codex and whose state is
    // succeeded. That is why changing only the state to observed, or only the provider to the
    // observation one, is enough to break the pairing of the two. The id case uses 1025 bytes, one
    // more than the limit.
    for (const auto& [label, change] : std::vector<std::pair<const char*, Change>>{
             {"empty id", [](Record& r) { r.id.clear(); }},
             {"empty prompt", [](Record& r) { r.prompt.clear(); }},
             {"unknown state", [](Record& r) { r.state = "done"; }},
             {"id over 1024 bytes", [](Record& r) { r.id = std::string(1025, 'a'); }},
             {"updated before started", [](Record& r) { r.updatedAt = r.startedAt - std::chrono::seconds(1); }},
             {"observed with codex", [](Record& r) { r.state = "observed"; }},
             {"observation provider succeeded", [](Record& r) { r.provider = "tavrix-local-observation"; }},
             {"measured usage without evidence",
              [](Record& r) {
                  // Starts from an unavailable usage and sets only the state, the source and the
                  // two token counts. Everything else stays as unavailable() built it, which is
                  // not enough to back a measured state.
                  auto usage = NativeStudioTokenUsage::unavailable(test::sampleTime());
                  usage.state = NativeStudioTokenUsageState::measured;
                  usage.source = NativeStudioTokenUsageSource::localRuntimeResponse;
                  usage.inputTokens = usage.outputTokens = 1;
                  r.tokenUsage = usage;
              }},
             {"broker receipt of another provider",
              [](Record& r) {
                  NativeTaskExecutionReceipt receipt;
                  // The task id is made to match, so the provider, claude against the record's
                  // codex, is the mismatch this case is about. The next case does the reverse and
                  // names task-0009 on the record task-0001.
                  receipt.taskID = r.id;
                  receipt.provider = NativeTaskExecutionProvider::claude;
                  r.receipt = receipt;
              }},
             {"broker receipt of another task",
              [](Record& r) {
                  NativeTaskExecutionReceipt receipt;
                  receipt.taskID = "task-0009";
                  r.receipt = receipt;
              }},
         }) {
        SCOPED_TRACE(label);
        auto record = finishedRecord("task-0001");
        change(record);
        // The flag tells where the list came from, and selects the error code for the same broken
        // rule: false for a caller's records, true for stored ones.
        EXPECT_THROW_CASE(file::validate({record}, false), StoreError::invalidRecords);
        EXPECT_THROW_CASE(file::validate({record}, true), StoreError::corruptStore);
    }
    // Both records are valid alone, so this refusal comes from comparing ids across the list.
    EXPECT_THROW_CASE(file::validate({finishedRecord("task-0001"), finishedRecord("task-0001")}, false),
                      StoreError::invalidRecords);
    auto observation = finishedRecord("task-0002");
    // Provider and state are changed together here. Either change alone is refused in the table
    // above, so this shows that the pair itself is allowed.
    observation.provider = "tavrix-local-observation";
    observation.state = "observed";
    EXPECT_NO_THROW(file::validate({observation}, false));
}

// The local receipt must come from 127.0.0.1 over http without credentials, carry the task's
// ids and, for a successful inference, the digests of the request and the response.
TEST(StudioTaskRecordTest, LocalReceiptRules) {
    const auto fits = [](const std::string& context) { return localRecord("task-0001", context, ""); };
    for (const auto& [label, change] : std::vector<std::pair<const char*, Change>>{
             {"host by name", [](Record& r) { r.localReceipt->endpoint = "http://localhost:11434"; }},
             {"https", [](Record& r) { r.localReceipt->endpoint = "https://127.0.0.1:11434"; }},
             {"query", [](Record& r) { r.localReceipt->endpoint = "http://127.0.0.1:11434/?a=1"; }},
             {"user", [](Record& r) { r.localReceipt->endpoint = "http://me@127.0.0.1:11434"; }},
             {"other provider", [](Record& r) { r.provider = "codex"; }},
             {"other correlation id", [](Record& r) { r.localReceipt->correlationID = "task-0002"; }},
             {"empty model", [](Record& r) { r.localReceipt->model.clear(); }},
             {"credential accessed", [](Record& r) { r.localReceipt->credentialAccessed = true; }},
             {"request digest not hex", [](Record& r) { r.localReceipt->requestSHA256 = "ABC"; }},
             {"request digest of something else", [](Record& r) { r.localReceipt->requestSHA256 = sha256Hex("x"); }},
             {"response digest of something else", [](Record& r) { r.localReceipt->responseSHA256 = sha256Hex("x"); }},
             {"no response digest", [](Record& r) { r.localReceipt->responseSHA256.reset(); }},
         }) {
        SCOPED_TRACE(label);
        auto record = fits("용어");
        // The digest has to be taken after the context is in place, since the effective prompt
        // includes it, and before the change runs, so that each case departs from a matching
        // receipt in its own way. Taken later, it would overwrite the cases that set a wrong
        // request digest.
        record.localReceipt->requestSHA256 = record.effectiveRequestSHA256();
        change(record);
        EXPECT_THROW_CASE(file::validate({record}, false), StoreError::invalidRecords);
    }
    // With an empty context the effective prompt is the prompt alone, so the request digest here
    // equals the input digest.
    auto withPath = fits("");
    withPath.localReceipt->requestSHA256 = withPath.effectiveRequestSHA256();
    withPath.localReceipt->endpoint = "http://127.0.0.1:8080/v1";
    EXPECT_NO_THROW(file::validate({withPath}, false));
}

// A successful run's digest of the policy-wrapped prompt is for the caller's acceptance to
// judge when saving, and is never a reason to refuse stored data.
TEST(StudioTaskRecordTest, WrappedRequestDigestIsLeftToTheAcceptance) {
    const auto record = test::wrappedLocalRecord("task-0001");
    EXPECT_TRUE(file::needsRequestDigestAcceptance(record));
    // Wrapping the record's request in the information policy and hashing it gives the digest the
    // receipt carries. This lets a caller's acceptance recompute the value instead of trusting the
    // receipt. A text that is not a policy gives nullopt, as the last check shows.
    EXPECT_EQ(file::wrappedRequestSHA256(record, NativeCanonicalBundle::informationPolicy()),
              record.localReceipt->requestSHA256);
    // The digest does not match the plain effective prompt, so without an acceptance function a
    // caller's save is refused. The next two calls differ only in who vouches for it: a function
    // that returns true, or the fact that the record is already stored.
    EXPECT_THROW_CASE(file::validate({record}, false), StoreError::invalidRecords);
    EXPECT_NO_THROW(file::validate({record}, false, [](const Record&) { return true; }));
    EXPECT_NO_THROW(file::validate({record}, true));
    EXPECT_EQ(file::wrappedRequestSHA256(record, "not a policy"), std::nullopt);
}

// Conversations cover the records exactly once, with well-formed ids, titles and routes.
TEST(StudioTaskRecordTest, ConversationRules) {
    const std::vector<Record> records{finishedRecord("task-0001"), finishedRecord("task-0002")};
    using StateChange = std::function<void(NativeStudioConversationState&)>;
    // Titles have three separate rules here: they need something besides whitespace, they must be
    // in composed form (U+1100 U+1161 is refused, where the single syllable U+AC00 would be the
    // composed spelling), and they may not hold an invisible character such as U+200B.
    for (const auto& [label, change] : std::vector<std::pair<const char*, StateChange>>{
             {"record in two conversations",
              [](auto& s) { s.sessions.push_back(test::conversation("session-2", {"task-0001"})); }},
             {"record in no conversation", [](auto& s) { s.sessions[0].taskIds = {"task-0001"}; }},
             {"twice in one conversation",
              [](auto& s) {
                  s.sessions[0].taskIds = {"task-0001", "task-0002", "task-0001"};
              }},
             {"missing record", [](auto& s) { s.sessions[0].taskIds.push_back("task-0003"); }},
             {"duplicate conversation id",
              [](auto& s) {
                  // The first conversation gives up task-0002 before the second takes it. Each
                  // record is then still covered exactly once, and the repeated conversation id is
                  // the only broken rule.
                  s.sessions[0].taskIds = {"task-0001"};
                  s.sessions.push_back(test::conversation("session-1", {"task-0002"}));
              }},
             {"id with a dot", [](auto& s) { s.selectedSessionID = s.sessions[0].id = "session.1"; }},
             {"blank title", [](auto& s) { s.sessions[0].title = " \n\t"; }},
             {"decomposed Hangul title", [](auto& s) { s.sessions[0].title = "\u1100\u1161"; }},
             {"control character in title", [](auto& s) { s.sessions[0].title = "a\u200Bb"; }},
             {"unknown route", [](auto& s) { s.sessions[0].modelRoute = "ollama"; }},
             {"updated before created",
              [](auto& s) { s.sessions[0].updatedAt = s.sessions[0].createdAt - std::chrono::seconds(1); }},
             {"no selection with sessions", [](auto& s) { s.selectedSessionID.reset(); }},
             {"unknown selection", [](auto& s) { s.selectedSessionID = "session-9"; }},
         }) {
        SCOPED_TRACE(label);
        // The valid starting state is rebuilt for each case, because the changes edit it in place.
        // The unchanged state is checked after the loop, so a refusal here comes from the change.
        auto state = test::oneConversation(records);
        change(state);
        EXPECT_THROW_CASE(file::validate(state, records, false), StoreError::invalidRecords);
        EXPECT_THROW_CASE(file::validate(state, records, true), StoreError::corruptStore);
    }
    EXPECT_NO_THROW(file::validate(test::oneConversation(records), records, false));
    // An empty state without a selection is valid only when there are no records to cover. The
    // next line passes the same state with two records and is refused.
    EXPECT_NO_THROW(file::validate(NativeStudioConversationState{}, {}, false));
    EXPECT_THROW_CASE(file::validate(NativeStudioConversationState{}, records, false), StoreError::invalidRecords);
}

// 10,000 records pass the count rule; one more is recordLimitExceeded (corruptStore on read).
TEST(StudioTaskRecordTest, RecordCountLimit) {
    std::vector<Record> records;
    for (int i = 0; i < 10'000; ++i)
        records.push_back(finishedRecord("task-" + std::to_string(i)));
    EXPECT_NO_THROW(file::validate(records, false));
    // The id task-x differs from task-0 to task-9999, so the list of 10,001 breaks the count rule
    // and not the duplicate rule.
    records.push_back(finishedRecord("task-x"));
    EXPECT_THROW_CASE(file::validate(records, false), StoreError::recordLimitExceeded);
    EXPECT_THROW_CASE(file::validate(records, true), StoreError::corruptStore);
}

// Records of every shape the file holds: receipts, usage, context, escapes, odd dates.
std::vector<Record> variedRecords() {
    // The response mixes what a JSON writer treats differently: newline, tab, quote and backslash,
    // a slash, a control byte, three-byte Hangul and a four-byte character. The space after \x01
    // matters in the source, because a hex escape runs on over any hex digits that follow it.
    auto plain = finishedRecord("task-0001", "line one\nline \"two\"\t\\ / \x01 한국어 \xF0\x9F\x98\x80");
    plain.context = "용어 A: 설명";
    // The start time has nanosecond digits that do not survive storing, which
    // StoredFormMatchesReading relies on for record 0. The update comes just 1 ns later, so the
    // order of the two dates has to hold up when both are reduced to the file's precision.
    plain.startedAt = test::sampleTime() + std::chrono::nanoseconds(123'456'789);
    plain.updatedAt = plain.startedAt + std::chrono::nanoseconds(1);
    auto local = test::wrappedLocalRecord("task-0002");
    local.tokenUsage = NativeStudioTokenUsage::unavailable(test::sampleTime(3));
    const auto broker = test::brokerRecord("task-0003", std::string(70, 'o') + "\n");
    auto observed = finishedRecord("task-0004", "");
    observed.provider = "tavrix-local-observation";
    observed.state = "observed";
    return {plain, local, broker, observed};
}

std::vector<NativeStudioSessionSnapshot> variedSnapshots() {
    const auto records = variedRecords();
    auto conversations = test::oneConversation(records);
    // A conversation with no tasks may stand beside the one that covers all records, since it
    // leaves every record covered exactly once.
    conversations.sessions.push_back(test::conversation("empty-session", {}));
    NativeStudioConversationState unselected;
    // The revisions run from 0 to 9223372036854775807, the largest signed 64-bit value. Tests take
    // their seeds and reference texts from this list, so a new shape added here reaches the piece,
    // writer and one-pass tests together.
    return {{0, {}, std::nullopt},
            {1, {records[0]}, std::nullopt},
            {7, records, conversations},
            {9'223'372'036'854'775'807, {}, unselected}};
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces)
        text += piece;
    return text;
}

// Each piece written on a thread of its own, in any order, the pieces join to exactly the
// one-piece text; the size limit holds for the whole, and a broken record is refused whichever
// piece holds it.
TEST(StudioTaskRecordTest, PiecesJoinToTheWholeText) {
    const auto encodeAll = [](std::vector<std::string>& pieces, std::int64_t revision,
                              const std::vector<Record>& records,
                              const std::optional<NativeStudioConversationState>& conversations) {
        // There is one slot per piece, sized before any thread starts. Each thread writes only its
        // own element, so no lock is needed and the vector never reallocates under a running
        // thread.
        std::vector<std::exception_ptr> failures(pieces.size());
        std::vector<std::thread> threads;
        // Counts down without going below zero on an unsigned index: with 4 pieces the body sees
        // 3, 2, 1, 0. Starting the last piece first keeps the test from depending on pieces being
        // written in order.
        for (std::size_t piece = pieces.size(); piece-- > 0;) {
            // The index is captured by value because the loop changes it while threads run. The
            // rest may be captured by reference, since all threads are joined before this function
            // returns.
            threads.emplace_back([&, piece] {
                try {
                    file::encodePiece(pieces, piece, revision, records, conversations);
                } catch (...) {
                    // An exception leaving a thread's function would end the process through
                    // std::terminate, so it is kept here and handed to requireWhole on the calling
                    // thread.
                    failures[piece] = std::current_exception();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // Runs only after the joins, when pieces and failures are no longer being written.
        // Failures of single pieces were caught in their threads, so this call is where a broken
        // record or an oversized whole reaches the caller.
        file::requireWhole(pieces, failures);
    };
    auto snapshots = variedSnapshots();
    std::vector<Record> many;
    for (int i = 0; i < 3'000; ++i) {
        auto record =
            finishedRecord("task-" + std::to_string(i), std::string(1'000, 'r') + " 답변 \"" + std::to_string(i));
        // Gives the records different fractions of a second, from 0 ms for the first to 2,999 ms
        // for the last, so the pieces hold dates of varying length.
        record.updatedAt = record.startedAt + std::chrono::milliseconds(i);
        many.push_back(std::move(record));
    }
    snapshots.push_back({42, many, test::oneConversation(many)});
    snapshots.push_back({43, many, std::nullopt});
    for (const auto& snapshot : snapshots) {
        SCOPED_TRACE(snapshot.revision);
        for (const std::size_t most : {1U, 2U, 4U, 64U}) {
            // The pieces are laid out for these very records, and their number is at most the one
            // asked for. A small snapshot may get fewer, but never zero.
            auto pieces = file::reservedPieces(snapshot.records, snapshot.conversations, most);
            ASSERT_GE(pieces.size(), 1U);
            EXPECT_LE(pieces.size(), most);
            if (snapshot.records.size() == many.size()) {
                // The large list splits into at most three pieces: asking for 1, 2, 4 and 64 gives
                // 1, 2, 3 and 3.
                EXPECT_EQ(pieces.size(), std::min<std::size_t>(most, 3));
            }
            encodeAll(pieces, snapshot.revision, snapshot.records, snapshot.conversations);
            EXPECT_EQ(joined(pieces), file::encoded(snapshot));
        }
    }

    // 3,000 records of 6 KiB pass the record rules but not the size limit together.
    for (auto& record : many)
        record.response.append(5'000, 'x');
    // The records have grown since the loop above, so the pieces are laid out again. The responses
    // alone now come to about 3,000 × 6,000 = 18,000,000 bytes, and it is their sum over all
    // pieces that breaks the limit.
    auto pieces = file::reservedPieces(many, std::nullopt, 4);
    EXPECT_THROW_CASE(encodeAll(pieces, 1, many, std::nullopt), StoreError::encodedSizeLimitExceeded);
    many.resize(2'000);
    // A lone 0xC3 opens a two-byte UTF-8 sequence that never ends, so the response is not valid
    // text. Being in the last record, it falls in the last piece, and the error must still come
    // out as invalidRecords for the whole.
    many.back().response = "\xC3";
    pieces = file::reservedPieces(many, std::nullopt, 4);
    EXPECT_THROW_CASE(encodeAll(pieces, 1, many, std::nullopt), StoreError::invalidRecords);
}

// The file's writer gives exactly the platform writer's compact sorted form of the records'
// JSON values.
TEST(StudioTaskRecordTest, WriterMatchesThePlatformForm) {
    for (const auto& snapshot : variedSnapshots()) {
        SCOPED_TRACE(snapshot.revision);
        // The expected side is built separately, from JSON values sorted and written by the
        // platform writer, so the comparison does not rest on the file's own writer.
        EXPECT_EQ(file::encoded(snapshot), PlatformJSON::compactSorted(document::snapshotJSON(snapshot)));
        for (const auto& record : snapshot.records) {
            EXPECT_EQ(file::encodedRecord(record), PlatformJSON::compactSorted(document::recordJSON(record)));
        }
    }
    auto broken = finishedRecord("task-0001", "\xC3");
    EXPECT_THROW_CASE((void)file::encodedRecord(broken), StoreError::invalidRecords);
    // The response alone already fills the whole limit, as the letter r needs no escaping. The
    // keys and punctuation around it push the text over.
    broken.response = std::string(file::maximumEncodedBytes, 'r');
    EXPECT_THROW_CASE((void)file::encoded({1, {broken}, std::nullopt}), StoreError::encodedSizeLimitExceeded);
}

// Without writing anything, storedForm gives what reading the written records gives.
TEST(StudioTaskRecordTest, StoredFormMatchesReading) {
    const auto records = variedRecords();
    // The temporary string lives until the end of this statement, so the view stays valid for the
    // whole decoding call.
    const auto read = file::decodedSnapshot(std::string_view(file::encoded({1, records, std::nullopt})));
    EXPECT_EQ(file::storedForm(records), read.records);
    EXPECT_NE(read.records[0].startedAt, records[0].startedAt); // stored at the file's precision
}

// The reference reading: the strict settings check, then decoding the parsed document.
std::optional<NativeStudioSessionSnapshot> readThroughDocument(const std::string& text) {
    try {
        // The strict check has to come before the parse, because nlohmann::json is more lenient:
        // it keeps the last of two equal keys and skips a leading byte-order mark. Its own parse
        // errors are not caught below, so a text that passes the check but fails to parse makes
        // the test fail.
        NativeJSONSetting::validateObject(asBytes(text));
        return document::decodedSnapshot(nlohmann::json::parse(text));
    } catch (const Error<NativeJSONSettingError>&) {
        return std::nullopt;
    } catch (const Error<StoreError>& error) {
        EXPECT_EQ(error.code(), StoreError::corruptStore);
        return std::nullopt;
    }
}

std::optional<NativeStudioSessionSnapshot> readInOnePass(const std::string& text) {
    try {
        return file::decodedSnapshot(std::string_view(text));
    } catch (const Error<StoreError>& error) {
        // A refusal counts as such only with corruptStore; another code is reported. EXPECT is
        // needed here, since ASSERT macros can only be used in functions returning void.
        EXPECT_EQ(error.code(), StoreError::corruptStore);
        return std::nullopt;
    }
}

// Reading the text in one pass decides every text as the document path does, and reads
// the same snapshot from every text both accept.
TEST(StudioTaskRecordTest, OnePassReadingAgreesWithTheDocumentPath) {
    std::vector<std::string> seeds;
    for (const auto& snapshot : variedSnapshots())
        seeds.push_back(file::encoded(snapshot));
    for (const auto& seed : seeds) {
        // Requires each seed to be accepted first. Otherwise two readers that both refuse it would
        // compare equal as nullopt.
        ASSERT_TRUE(readInOnePass(seed));
        EXPECT_EQ(readInOnePass(seed), readThroughDocument(seed));
    }
    const std::vector<std::string> pieces = {
        "{",
        "}",
        "[",
        "]",
        ",",
        ":",
        "\"",
        "\\",
        " ",
        "null",
        "0",
        "-1",
        "1.5",
        "1e400",
        "true",
        "\"x\"",
        "\"id\":\"task-0001\",",
        "\"context\":",
        "\"receipt\":null,",
        "\"revision\":2,",
        "\"records\":[],",
        "\"schemaVersion\":2,",
        "\"selectedSessionID\":null,",
        "\"taskIds\":[],",
        "\xEF\xBB\xBF",
        "\xC3",
        "\x01",
        "\"\\u0069d\":\"t\",",
        "\"startedAt\":1,",
        "{\"a\":1,\"a\":2}",
    };
    // The fixed seed makes each run try the same edits, so a disagreement can be reproduced.
    // Changing the seeds, the pieces or the order of the draws changes every later text.
    std::mt19937 random(5);
    int accepted = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 2);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the text's size, so an insert can also append. An erase there
            // removes nothing, while the overwrite has no byte to replace and needs its own check.
            const std::size_t at = random() % (text.size() + 1);
            switch (random() % 4) {
            case 0:
                text.insert(at, pieces[random() % pieces.size()]);
                break;
            case 1:
                text.erase(at, 1 + random() % 12);
                break;
            case 2:
                if (at < text.size()) text[at] = pieces[random() % pieces.size()][0];
                break;
            default: {
                // Replace one whole value after a colon with a piece.
                const std::size_t colon = text.find(':', at);
                // Leaves only the switch: this edit is skipped, and the round goes on with the
                // text as it is.
                if (colon == std::string::npos) break;
                const std::size_t end = text.find_first_of(",}", colon + 1);
                if (end == std::string::npos) break;
                // In {"records":[],"revision":0} the first colon is at 10 and the next comma at
                // 13, so the 2 bytes [] are replaced, for example by null. For a nested value or a
                // string holding a comma, only the part up to the first comma or brace is
                // replaced.
                text.replace(colon + 1, end - colon - 1, pieces[random() % pieces.size()]);
            }
            }
        }
        const auto onePass = readInOnePass(text);
        accepted += onePass ? 1 : 0;
        // Compares the decision and, where both accept, the whole snapshot. The text is printed on
        // failure, since random edits cannot be recognised from the round alone.
        ASSERT_EQ(onePass, readThroughDocument(text)) << text;
    }
    // Without this, the test could pass with nearly every text refused by both readers, and would
    // say little about the values they read.
    EXPECT_GT(accepted, 100); // the edits reach past the syntax checks
}

// What the strict settings check refuses, the one-pass reading refuses too.
TEST(StudioTaskRecordTest, OnePassReadingIsStrict) {
    const std::string record = file::encodedRecord(finishedRecord("task-0001"));
    // Inserting at offset 1 puts the extra member right after the record's opening brace, so the
    // id comes twice with the same value. Equal values do not excuse a repeat, and neither does
    // being deep inside a receipt. The last revision is one more than the largest signed 64-bit
    // number.
    for (const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
             {"byte-order mark", "\xEF\xBB\xBF{\"records\":[],\"revision\":1}"},
             {"top-level array", "[]"},
             {"repeated revision", R"({"records":[],"revision":1,"revision":1})"},
             {"repeated record key",
              R"({"records":[)" + std::string(record).insert(1, R"("id":"task-0001",)") + R"(],"revision":1})"},
             {"repeated key in a receipt",
              R"({"records":[)" + std::string(record).insert(1, R"("receipt":{"a":1,"a":1},)") + R"(],"revision":1})"},
             {"trailing text", R"({"records":[],"revision":1} x)"},
             {"revision beyond 64 bits", R"({"records":[],"revision":9223372036854775808})"},
         }) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)file::decodedSnapshot(std::string_view(text)), StoreError::corruptStore);
    }
    // Strictness stops at the content: whitespace between tokens and around the object is
    // accepted, and the keys may come in another order than the sorted one the writer uses.
    EXPECT_EQ(file::decodedSnapshot(std::string_view(" \n{ \"revision\" : 1 , \"records\" : [ ] }\t")).revision, 1);
}

} // namespace
} // namespace tavrix
