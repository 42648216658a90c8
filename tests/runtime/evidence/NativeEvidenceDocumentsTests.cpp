/*
 * Checks how evidence records, requests, responses and task subjects are written to JSON and read
 * back. A test builds a value, converts it, edits or removes members, then decodes it and expects
 * either the original value or a particular decoding error. For records, the encoder written by
 * hand is also compared with the general sorted one, because digests depend on the exact bytes.
 * The runtime is used only through its static functions, so no sandbox or ledger file is involved.
 */
#include "EvidenceTesting.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix::test {
namespace {

using JSON = nlohmann::json;

// The state text holds a non-ASCII letter, quotes, a slash and a zero-width space, which are
// characters that JSON writers may escape differently.
NativeEvidenceRecord sampleRecord(std::optional<std::string> previous) {
    return Runtime::makeRecord(*Uuid::parse("01234567-89ab-4def-8123-456789abcdef"), FakeClock().now(), "corr-1",
                               {"task", "task-1"}, "task_dispatched", "caf\xC3\xA9 \"q\" / \xE2\x80\x8B",
                               "native_linux", digestA, std::move(previous));
}

// The hand-laid ledger line and digest input are the canonical encoding of the record, with and
// without a previous digest; the record id comes from the UUID's first 24 hex digits.
TEST(EvidenceDocuments, RecordEncodingIsCanonical) {
    for (const auto& previous : {std::optional<std::string>(), std::optional<std::string>(digestB)}) {
        SCOPED_TRACE(previous.value_or("none"));
        const NativeEvidenceRecord record = sampleRecord(previous);
        // The UUID without hyphens has 32 digits; the first 24 end at 4567, and the final 89abcdef
        // is dropped.
        EXPECT_EQ(record.record_id, "evidence-0123456789ab4def81234567");
        EXPECT_EQ(encodeEvidenceLine(record), PlatformJSON::compactSorted(JSON(record)));
        JSON input = JSON(record);
        // A record's digest cannot cover itself, so that member is taken out before hashing; all
        // the others stay in.
        input.erase("record_digest");
        EXPECT_EQ(encodeEvidenceDigestInput(record), PlatformJSON::compactSorted(input));
        EXPECT_EQ(record.record_digest, Runtime::digest(input));
        // A missing predecessor is left out of the line altogether, not written as null, and this
        // changes the bytes that are hashed.
        EXPECT_EQ(JSON(record).contains("previous_record_digest"), previous.has_value());
    }
}

// Fixed members are written but never read: edited or missing, they decode to the constants.
TEST(EvidenceDocuments, FixedMembersAreNotRead) {
    const NativeEvidenceRecord record = sampleRecord(std::nullopt);
    JSON line = JSON(record);
    line["schema"] = "other";
    line["integrity"] = "corrupt";
    line.erase("claim_boundary");
    EXPECT_EQ(line.get<NativeEvidenceRecord>(), record);

    JSON request = JSON(dispatchRequest());
    request.erase("schema");
    EXPECT_EQ(request.get<Request>(), dispatchRequest());
    // Encoding puts the constant back, so a request that arrived without a schema leaves with one.
    EXPECT_EQ(JSON(request.get<Request>())["schema"], "tavrix.native_evidence_task_operating_api.v1");

    Response response;
    response.operation = "task.list";
    response.execution_class = "automatic_read_only";
    response.status = "task_listed";
    response.idempotency_key = "read-key-0001";
    response.correlation_id = "corr-1";
    response.request_digest = digestA;
    response.integrity = "verified";
    JSON stored = JSON(response);
    stored["network_called"] = true;
    stored["claim_boundary"] = JSON::object();
    // A null snapshot reads as no snapshot, so the response still equals the original.
    stored["snapshot"] = nullptr;
    EXPECT_EQ(stored.get<Response>(), response);
    stored["claim_boundary"] = "text";
    EXPECT_EQ(stored.get<Response>(), response) << "the response's boundary is not read at all";
    // Decoded on its own, the boundary type does insist on an object; the response accepts text
    // there only because it never decodes that member.
    EXPECT_THROW_CASE((void)JSON("text").get<NativeEvidenceTaskClaimBoundary>(), JSONDecodingError::typeMismatch);
    // A snapshot that is present is decoded in full, so leaving out its required members is an
    // error even though the snapshot itself is optional.
    stored["snapshot"] = JSON{{"integrity", "verified"}};
    EXPECT_THROW_CASE((void)stored.get<Response>(), JSONDecodingError::keyNotFound);
}

// Task subjects: optional links may be absent or null; required members and their types are
// enforced; equality sees every field.
TEST(EvidenceDocuments, TaskSubjectDecoding) {
    NativeTaskSubject task;
    task.task_id = "task-1";
    task.correlation_id = "corr-1";
    task.goal_digest = digestA;
    task.agent_id = "agent.alpha";
    task.authorization_receipt_id = "auth-1";
    task.task_state = "reserved";
    task.subject_digest = digestB;
    JSON json = JSON(task);
    EXPECT_FALSE(json.contains("retry_of_task_id") || json.contains("result_digest"));
    EXPECT_EQ(json["schema"], "tavrix.task_subject.v1");
    // Unset links are omitted when written, but an explicit null must read back as the same unset
    // value.
    json["retry_of_task_id"] = nullptr;
    EXPECT_EQ(json.get<NativeTaskSubject>(), task);
    struct Row {
        const char* label;
        const char* key;
        JSON value;
        JSONDecodingError expected;
    };
    // A required member set to null gives valueNotFound, which is distinct from keyNotFound for an
    // absent one. The text "3" is not converted to a number, and an object does not pass for an
    // array.
    const Row rows[] = {{"no agent", "agent_id", nullptr, JSONDecodingError::valueNotFound},
                        {"revision as text", "revision", "3", JSONDecodingError::typeMismatch},
                        {"bindings as object", "capability_bindings", JSON::object(), JSONDecodingError::typeMismatch}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row damages a new copy, so exactly one member is wrong at a time.
        JSON broken = JSON(task);
        broken[row.key] = row.value;
        EXPECT_THROW_CASE((void)broken.get<NativeTaskSubject>(), row.expected);
    }
    NativeTaskSubject other = task;
    other.subject_digest = digestC;
    EXPECT_FALSE(other == task);
}

// Texts compare by canonical equivalence: a composed and a decomposed é are equal.
TEST(EvidenceDocuments, EqualityIsCanonical) {
    // The first spelling stores é as one code point in two bytes, the second as e followed by a
    // combining accent, so the texts are 5 and 6 bytes long and a byte comparison would call them
    // different.
    NativeEvidenceSubject composed{"agent", "caf\xC3\xA9"};
    NativeEvidenceSubject decomposed{"agent", "cafe\xCC\x81"};
    EXPECT_EQ(composed, decomposed);
    // Equivalence does not ignore accents: a plain e remains a different text.
    EXPECT_FALSE((NativeEvidenceSubject{"agent", "cafe"} == composed));
    Request a = dispatchRequest();
    Request b = dispatchRequest();
    // dispatchRequest leaves this field unset, so the two requests differ only in unset against
    // empty.
    b.permission_references = std::vector<std::string>{};
    EXPECT_FALSE(a == b) << "an absent array is not an empty one";
}

// The safe detail drops the record's fixed members and writes a missing predecessor as null.
TEST(EvidenceDocuments, SafeDetailOfARecord) {
    NativeEvidenceRecord record = sampleRecord(std::nullopt);
    // Only the id is replaced and the digest is not recomputed; the detail copies the record's
    // fields without checking them against each other.
    record.record_id = "evidence-0123456789abcdef01234567";
    const NativeEvidenceSafeDetail detail(record);
    const JSON json = JSON(detail);
    EXPECT_EQ(json["evidence_handle"], "evidence-0123456789abcdef01234567");
    // Unlike the ledger line, which omits the member, the detail always writes it, and the null
    // has to decode back to an unset value for the round trip below.
    EXPECT_TRUE(json["previous_record_digest"].is_null());
    EXPECT_FALSE(json.contains("schema") || json.contains("integrity") || json.contains("claim_boundary"));
    EXPECT_EQ(json.get<NativeEvidenceSafeDetail>(), detail);
}

} // namespace
} // namespace tavrix::test
