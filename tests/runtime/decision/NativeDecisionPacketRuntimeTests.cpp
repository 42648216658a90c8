// The decision packet runtime: envelope checks, the packet rules of the ten operations, their
// projections, and the request's JSON form.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/decision/DecisionTesting.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
using Failure = NativeDecisionPacketError;

// The tests share one path: a helper builds a request, the runtime answers it or throws, and the
// answer is read through its JSON form. The helpers here cover what the shared fixture does not:
// texts of many multi-byte characters, picking the projection out of an answer without knowing its
// key beforehand, and a guardrail request whose packet is fixed so that its envelope can vary.
class PacketTest : public test::DecisionPacketTest {
  protected:
    // Counts pieces, not bytes. The fill constructor of std::string repeats a single char, so it
    // cannot do this for a character of several bytes: 4096 times "한" gives 12288 bytes of UTF-8.
    static std::string repeated(std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    }

    // The one projection an answer carries, by its key in the JSON form.
    static std::pair<std::string, JSON> onlyProjection(const NativeDecisionPacketResponse& response) {
        // Working on the JSON form rather than the response's members lets one helper serve all
        // the operations, and it also notices a projection that was set beside the expected one.
        const JSON form = response.json();
        std::vector<std::string> keys;
        for (const auto& [key, value] : form.items()) {
            // Being an object is not enough to count as a projection: the envelope's own
            // claim_boundary is an object too. The "fields" member tells them apart.
            if (value.is_object() && value.contains("fields")) keys.push_back(key);
        }
        // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
        // function that returns one. The code therefore goes on after a failure and the next line
        // has to cope with any count.
        EXPECT_EQ(keys.size(), 1u);
        // With no projection, front() on the empty vector would be undefined, so an empty pair is
        // returned and the caller's comparison of the key fails as well. With two or more, the
        // first key in the JSON object's order is returned and the count above has already failed
        // the test.
        return keys.empty() ? std::pair<std::string, JSON>{} : std::pair{keys.front(), form[keys.front()]["fields"]};
    }

    // A guardrail request with the given key and correlation.
    static Request guardrail(std::string key, std::string correlation) {
        // The candidate "x" satisfies the guardrail's packet rule, so a refusal of this request
        // can come only from the key or the correlation id.
        return automatic("guardrail.validate", {{"candidate", text("x")}}, std::move(key), std::move(correlation));
    }
};

// The envelope admits keys of 8 to 128 characters of the identifier alphabet and correlation ids
// of 1 to 128, forbidden packet keys never, and each operation only in its class.
TEST_F(PacketTest, EnvelopeChecks) {
    // The pair takes 3 bytes in UTF-8, so the row of 8 is a key of 24 bytes and the row of 129 one
    // of 387 bytes. The row of 8 also shows that a combining mark is admitted inside a key.
    const std::string combining = "e\u0301"; // one character of two scalars
    // An empty expectation means the request must be answered. The confirmation rows depend on the
    // class: an automatic operation admits an absent or false confirmation and refuses true, while
    // an explicit one needs true and otherwise fails with its own case,
    // explicitConfirmationRequired. An operation sent in the other class is invalidRequest, even
    // when the user has confirmed. The key in mixed scripts has 11 characters, with the dot,
    // underscore, colon and hyphen among them; a slash or a space is refused.
    const std::tuple<const char*, Request, std::optional<Failure>> rows[] = {
        {"key of 7", guardrail("abcdefg", "c"), Failure::invalidRequest},
        {"key of 8", guardrail("abcdefgh", "c"), std::nullopt},
        {"key of 8 combined characters", guardrail(repeated(combining, 8), "c"), std::nullopt},
        {"key of 128", guardrail(std::string(128, 'k'), "c"), std::nullopt},
        {"key of 129", guardrail(std::string(129, 'k'), "c"), Failure::invalidRequest},
        {"key of 129 combined characters", guardrail(repeated(combining, 129), "c"), Failure::invalidRequest},
        {"key in any script", guardrail("키.αβγ_δ:ε-9", "c"), std::nullopt},
        {"upper-case key", guardrail("ABCDEFGH", "c"), std::nullopt},
        {"key with a slash", guardrail("abcd/efgh", "c"), Failure::invalidRequest},
        {"key with a space", guardrail("abcd efgh", "c"), Failure::invalidRequest},
        {"correlation of 1", guardrail("abcdefgh", "a"), std::nullopt},
        {"empty correlation", guardrail("abcdefgh", ""), Failure::invalidRequest},
        {"correlation of 129", guardrail("abcdefgh", std::string(129, 'c')), Failure::invalidRequest},
        {"later schema",
         Request("tavrix.native_decision_packet_api.v2", "guardrail.validate", "automatic_read_only", "abcdefgh", "c",
                 std::nullopt, {{"candidate", text("x")}}),
         Failure::invalidRequest},
        {"unknown operation", automatic("guardrail.check", {{"candidate", text("x")}}), Failure::invalidRequest},
        {"automatic confirmed",
         Request(std::string(Runtime::schema), "guardrail.validate", "automatic_read_only", "abcdefgh", "c", true,
                 {{"candidate", text("x")}}),
         Failure::invalidRequest},
        {"automatic confirmation false",
         Request(std::string(Runtime::schema), "guardrail.validate", "automatic_read_only", "abcdefgh", "c", false,
                 {{"candidate", text("x")}}),
         std::nullopt},
        {"automatic in the explicit class",
         Request(std::string(Runtime::schema), "guardrail.validate", "explicit_user_decision", "abcdefgh", "c",
                 std::nullopt, {{"candidate", text("x")}}),
         Failure::invalidRequest},
        {"explicit in the automatic class",
         Request(std::string(Runtime::schema), "prototype_cycle.ndm", "automatic_read_only", "abcdefgh", "c", true,
                 {{"desired_state", text("a")}, {"cue", text("b")}, {"smallest_safe_action", text("c")}}),
         Failure::invalidRequest},
        {"explicit unconfirmed",
         Request(std::string(Runtime::schema), "prototype_cycle.ndm", "explicit_user_decision", "abcdefgh", "c",
                 std::nullopt, {{"desired_state", text("a")}, {"cue", text("b")}, {"smallest_safe_action", text("c")}}),
         Failure::explicitConfirmationRequired},
        {"explicit confirmation false",
         Request(std::string(Runtime::schema), "prototype_cycle.ndm", "explicit_user_decision", "abcdefgh", "c", false,
                 {{"desired_state", text("a")}, {"cue", text("b")}, {"smallest_safe_action", text("c")}}),
         Failure::explicitConfirmationRequired},
    };
    for (const auto& [label, request, expected] : rows) {
        // All rows run through the same two checks, so the label is what tells which row failed.
        SCOPED_TRACE(label);
        if (expected) {
            // The exact case matters here: an unconfirmed explicit request refused as
            // invalidRequest would still throw, but the caller could no longer tell that a
            // confirmation is all it lacks.
            EXPECT_THROW_CASE((void)runtime.request(request), *expected);
        } else {
            EXPECT_NO_THROW((void)runtime.request(request));
        }
    }
    // Checked after the accepted rows as well as the refused ones: answering a request does not
    // create the folder either.
    EXPECT_FALSE(std::filesystem::exists(root));
}

// A forbidden key fails every operation before its packet rule is looked at, and writes nothing.
TEST_F(PacketTest, ForbiddenFieldsFailEveryOperation) {
    // The operations are split by class because each list needs its own builder. An operation sent
    // in the wrong class is also refused with invalidRequest, so a name in the wrong list would
    // still pass here, but for the wrong reason.
    const char* automaticOperations[] = {"guardrail.validate", "expression.packet", "semantic.correction_packet",
                                         "token.management_packet"};
    const char* explicitOperations[] = {"prototype_cycle.ndm",           "vemora.packet",
                                        "zkrt.judgment_packet",          "vector_language.ratings",
                                        "vector_language.packet_export", "vector_language.packet_push"};
    // Seven names against ten operations make 70 requests, each with the forbidden key as its
    // whole packet. A new operation belongs in one of the two lists above, and a new forbidden
    // name here.
    const char* forbidden[] = {"prompt",        "transcript", "messages",     "raw_text",
                               "absolute_path", "credential", "pairing_token"};
    for (const char* field : forbidden) {
        for (const char* operation : automaticOperations) {
            SCOPED_TRACE(std::string(operation) + " " + field);
            EXPECT_THROW_CASE((void)runtime.request(automatic(operation, {{field, text("x")}})),
                              Failure::invalidRequest);
        }
        for (const char* operation : explicitOperations) {
            SCOPED_TRACE(std::string(operation) + " " + field);
            EXPECT_THROW_CASE((void)runtime.request(confirmed(operation, {{field, text("x")}})),
                              Failure::invalidRequest);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

// The guardrail answers exactly its three fields, with the digest of the trimmed candidate.
TEST_F(PacketTest, GuardrailProjection) {
    // Two spaces on either side are dropped before hashing, so the expected digest is the SHA-256
    // of the five bytes "hello". Hashing the text as sent would give another value.
    const auto response = runtime.request(automatic("guardrail.validate", {{"candidate", text("  hello  ")}}));
    EXPECT_EQ(response.status, "packet_projected");
    // Stops the test when the projection is unset, since the next check dereferences it.
    ASSERT_TRUE(response.guardrail_result);
    // The whole object is compared, so an additional field fails too, for instance one that
    // repeats the candidate's text beside its digest.
    EXPECT_EQ(
        response.guardrail_result->json(),
        JSON::parse(
            R"({"fields":{"valid":true,"candidate_digest":"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824","claim_boundary":"validation only; no policy enforcement or external effect is proven"}})"));
}

// Packet rules: lengths counted in characters, blank texts, exact key sets and value kinds.
TEST_F(PacketTest, PacketRules) {
    // The last column says whether the request passes. The candidate's bound lies between 4096 and
    // 4097 characters: "한" takes 3 bytes, so the passing row is 12288 bytes long and a limit
    // counted in bytes would refuse it. Texts of spaces, or of a line feed and a tab, count as
    // blank. A rating count may be 0 but not negative or absent. The push may come with an empty
    // packet or with packet_digest alone; a digest given as text must be lower case, while an
    // integer there is admitted.
    const std::tuple<const char*, Request, bool> rows[] = {
        {"candidate of 4096 characters", automatic("guardrail.validate", {{"candidate", text(repeated("한", 4096))}}),
         true},
        {"candidate of 4097 characters", automatic("guardrail.validate", {{"candidate", text(repeated("한", 4097))}}),
         false},
        {"blank candidate", automatic("guardrail.validate", {{"candidate", text("   ")}}), false},
        {"candidate with a line break only", automatic("guardrail.validate", {{"candidate", text("\n\t")}}), false},
        {"candidate as a number", automatic("guardrail.validate", {{"candidate", Value::integer(1)}}), false},
        {"guardrail with an extra key",
         automatic("guardrail.validate", {{"candidate", text("a")}, {"note", text("b")}}), false},
        {"expression", automatic("expression.packet", {{"situation", text("s")}, {"final_expression", text("f")}}),
         true},
        {"expression with a third key",
         automatic("expression.packet",
                   {{"situation", text("s")}, {"final_expression", text("f")}, {"extra", text("x")}}),
         false},
        {"expression with a number",
         automatic("expression.packet", {{"situation", Value::integer(3)}, {"final_expression", text("f")}}), false},
        {"expression missing a key", automatic("expression.packet", {{"situation", text("s")}}), false},
        {"tokens as a string",
         automatic("token.management_packet", {{"budget_limit", Value::integer(100)}, {"consumed", text("30")}}),
         false},
        {"tokens negative",
         automatic("token.management_packet",
                   {{"budget_limit", Value::integer(100)}, {"consumed", Value::integer(-1)}}),
         false},
        {"tokens with a third key",
         automatic("token.management_packet",
                   {{"budget_limit", Value::integer(1)}, {"consumed", Value::integer(1)}, {"x", Value::integer(1)}}),
         false},
        {"ratings with a count of 0",
         confirmed("vector_language.ratings",
                   {{"rater_id", text("r")}, {"consent_ref", text("c")}, {"rating_count", Value::integer(0)}}),
         true},
        {"ratings without a count",
         confirmed("vector_language.ratings", {{"rater_id", text("r")}, {"consent_ref", text("c")}}), false},
        {"ratings with a count of -1",
         confirmed("vector_language.ratings",
                   {{"rater_id", text("r")}, {"consent_ref", text("c")}, {"rating_count", Value::integer(-1)}}),
         false},
        {"ratings with a blank rater",
         confirmed("vector_language.ratings",
                   {{"rater_id", text(" ")}, {"consent_ref", text("c")}, {"rating_count", Value::integer(2)}}),
         false},
        {"push empty", confirmed("vector_language.packet_push", {}), true},
        {"push with a digest",
         confirmed("vector_language.packet_push", {{"packet_digest", text(std::string(64, 'a'))}}), true},
        {"push with a digest that is not text",
         confirmed("vector_language.packet_push", {{"packet_digest", Value::integer(7)}}), true},
        {"push with an upper-case digest",
         confirmed("vector_language.packet_push", {{"packet_digest", text(std::string(64, 'A'))}}), false},
        {"push with another key", confirmed("vector_language.packet_push", {{"collector", text("x")}}), false},
        {"export with another key",
         confirmed("vector_language.packet_export", {{"packet_name", text("p")}, {"x", text("y")}}), false},
        {"export without a name", confirmed("vector_language.packet_export", {}), false},
    };
    // The explicit rows are sent confirmed, so their outcome rests on the packet and not on the
    // confirmation check.
    for (const auto& [label, request, passes] : rows) {
        SCOPED_TRACE(label);
        if (passes) {
            EXPECT_NO_THROW((void)runtime.request(request));
        } else {
            // A broken packet rule shares its case with a broken envelope, so callers cannot tell
            // the two apart by the case alone.
            EXPECT_THROW_CASE((void)runtime.request(request), Failure::invalidRequest);
        }
    }
}

// Each operation sets its one projection: the packet's own fields (untrimmed) plus its fixed
// fields, or only the listed ones; every answer carries the fixed envelope.
TEST_F(PacketTest, ProjectionsOfEveryOperation) {
    // Gives the expected numbers as signed 64-bit integers, the range that packet integers have.
    const auto i = [](std::int64_t n) { return JSON(n); };
    // Columns: label, request, key of the projection, status, expected fields. The token rows fix
    // the arithmetic: 100 less 30 leaves 70; 130 consumed leaves 0 and not -30, as the remainder
    // stops at zero; 100 consumed also leaves 0 but is still within_budget. The state therefore
    // has to come from comparing consumed with the limit, not from the remainder being 0. The
    // expression row sends " s " to show that its spaces come back. The push is answered rather
    // than thrown, under a status of its own.
    const std::tuple<const char*, Request, const char*, const char*, JSON> rows[] = {
        {"expression",
         automatic("expression.packet", {{"situation", text(" s ")}, {"final_expression", text("f")}}),
         "expression_packet",
         "packet_projected",
         {{"situation", " s "},
          {"final_expression", "f"},
          {"claim_boundary", "expression projection only; corpus naturalness is not proven"}}},
        {"semantic correction",
         automatic("semantic.correction_packet",
                   {{"observed_phrase", text("o")}, {"canonical_meaning", text("m")}, {"relation_type", text("r")}}),
         "semantic_correction_packet",
         "packet_projected",
         {{"observed_phrase", "o"},
          {"canonical_meaning", "m"},
          {"relation_type", "r"},
          {"routing_decision", "candidate"},
          {"claim_boundary", "semantic routing candidate only; no user transcript is stored"}}},
        {"tokens within",
         automatic("token.management_packet",
                   {{"budget_limit", Value::integer(100)}, {"consumed", Value::integer(30)}}),
         "token_management_packet",
         "packet_projected",
         {{"budget_limit", i(100)},
          {"consumed", i(30)},
          {"remaining", i(70)},
          {"state", "within_budget"},
          {"claim_boundary", "local accounting only; provider custody and billing are not proven"}}},
        {"tokens over",
         automatic("token.management_packet",
                   {{"budget_limit", Value::integer(100)}, {"consumed", Value::integer(130)}}),
         "token_management_packet",
         "packet_projected",
         {{"budget_limit", i(100)},
          {"consumed", i(130)},
          {"remaining", i(0)},
          {"state", "over_budget"},
          {"claim_boundary", "local accounting only; provider custody and billing are not proven"}}},
        {"tokens exactly spent",
         automatic("token.management_packet",
                   {{"budget_limit", Value::integer(100)}, {"consumed", Value::integer(100)}}),
         "token_management_packet",
         "packet_projected",
         {{"budget_limit", i(100)},
          {"consumed", i(100)},
          {"remaining", i(0)},
          {"state", "within_budget"},
          {"claim_boundary", "local accounting only; provider custody and billing are not proven"}}},
        {"prototype cycle",
         confirmed("prototype_cycle.ndm",
                   {{"desired_state", text("d")}, {"cue", text("c")}, {"smallest_safe_action", text("a")}}),
         "prototype_cycle",
         "packet_projected",
         {{"desired_state", "d"},
          {"cue", "c"},
          {"smallest_safe_action", "a"},
          {"promotion_state", "candidate"},
          {"claim_boundary", "local NDM candidate only; no learning or human outcome is proven"}}},
        {"vemora",
         confirmed("vemora.packet", {{"situation", text("s")}, {"cue", text("c")}, {"action", text("a")}}),
         "vemora_packet",
         "packet_projected",
         {{"situation", "s"},
          {"cue", "c"},
          {"action", "a"},
          {"decision_state", "candidate"},
          {"claim_boundary", "local Vemora packet only; execution commitment is not proven"}}},
        {"zkrt",
         confirmed("zkrt.judgment_packet",
                   {{"question", text("q")}, {"claim", text("c")}, {"evidence_summary", text("e")}}),
         "zkrt_judgment_packet",
         "packet_projected",
         {{"question", "q"},
          {"claim", "c"},
          {"evidence_summary", "e"},
          {"judgment_state", "candidate"},
          {"claim_boundary", "ZKRT candidate only; approval and outcome are not proven"}}},
        {"ratings",
         confirmed("vector_language.ratings",
                   {{"rater_id", text("r")}, {"consent_ref", text("c")}, {"rating_count", Value::integer(3)}}),
         "ratings_packet",
         "packet_projected",
         {{"rater_id", "r"},
          {"consent_ref", "c"},
          {"rating_count", i(3)},
          {"state", "validated_local_candidate"},
          {"claim_boundary",
           "de-identified local rating validation only; collection and external effect are not proven"}}},
        {"push",
         confirmed("vector_language.packet_push", {}),
         "unsupported_native_capability",
         "unsupported_native_capability",
         {{"capability", "vector_language.packet_push"},
          {"reason", "network collector push and pairing token are outside the native packet contract"},
          {"network_called", false},
          {"external_effect", "not_proven"}}},
    };
    for (const auto& [label, request, field, status, fields] : rows) {
        SCOPED_TRACE(label);
        const auto response = runtime.request(request);
        EXPECT_EQ(response.status, status);
        // Fails by itself unless exactly one projection is present; the key is then checked
        // against the row, so the right fields under another operation's key do not pass.
        const auto [key, projected] = onlyProjection(response);
        EXPECT_EQ(key, field);
        // An exact match in both directions. The braces in the rows become JSON objects because
        // nlohmann::json reads a list made up of pairs that start with a string as an object; a
        // lone value or a non-string key in such a list would turn it into an array.
        EXPECT_EQ(projected, fields);

        // Being const, the form cannot gain a member by being read with operator[], so the lookups
        // below leave the size checked at the end unchanged.
        const JSON form = response.json();
        EXPECT_EQ(form["schema"], Runtime::schema);
        // Taken from the request and not from literals, so the answer has to echo what was sent,
        // whichever row is running.
        EXPECT_EQ(form["operation"], request.operation);
        EXPECT_EQ(form["execution_class"], request.execution_class);
        EXPECT_EQ(form["idempotency_key"], request.idempotency_key);
        EXPECT_EQ(form["correlation_id"], request.correlation_id);
        // These hold for the push as well: it reports the missing capability without having called
        // the network.
        for (const char* flag :
             {"legacy_sidecar_fallback", "network_called", "credential_accessed", "upstream_mutated"}) {
            EXPECT_EQ(form[flag], false) << flag;
        }
        // Adjacent raw literals join into one JSON text before parsing. This is the envelope's
        // boundary, an object; the projection's claim_boundary is a plain sentence inside its
        // fields.
        EXPECT_EQ(
            form["claim_boundary"],
            JSON::parse(
                R"({"implementation":"native_linux","packet_result":"local_deterministic_projection_only",)"
                R"("external_effect":"not_proven","human_outcome":"not_proven","sidecar_removal":"not_proven"})"));
        // Eleven members are checked by name above: five values from schema to correlation_id,
        // four flags, the boundary and the projection. The total leaves room for two more, so
        // projections that are not set must be left out; written as null they would slip past
        // onlyProjection but not past this count.
        EXPECT_EQ(form.size(), 13u);
        // The digest covers the whole request, key and correlation included, and is stable.
        EXPECT_EQ(response.request_digest, sha256Hex(PlatformJSON::compactSorted(request.json())));
        // Sending the same request again, with the same idempotency key, is neither refused nor
        // answered differently.
        EXPECT_EQ(runtime.request(request).request_digest, response.request_digest);
    }
    // Holds after each row was answered twice, the confirmed operations included: projecting a
    // packet stores nothing.
    EXPECT_FALSE(std::filesystem::exists(root));
}

// A request reads from JSON with its optional confirmation and any packet value; a number that is
// not a whole signed 64-bit one makes the request unreadable, a whole one written with a fraction
// reads as an integer.
TEST_F(PacketTest, RequestJSONForm) {
    // The packet does not meet the ratings rule, which needs rater_id, consent_ref and
    // rating_count. That does not matter here, as the request is only encoded and decoded and
    // never given to the runtime. It nests an array and an object to cover the remaining kinds of
    // value.
    const Request request("tavrix.native_decision_packet_api.v1", "vector_language.ratings", "explicit_user_decision",
                          "abcdefgh", "c", true,
                          {{"a", Value::array({Value::null(), Value::boolean(false), Value::integer(-4)})},
                           {"o", Value::object({{"k", text("v/w")}})}});
    // The same encoding feeds the request digest, so a change in key order, spacing or escaping
    // would change the digests too. Keys are sorted inside nested objects as well, and the slash
    // in "v/w" stays unescaped.
    const std::string encoded = PlatformJSON::compactSorted(request.json());
    EXPECT_EQ(encoded,
              R"({"correlation_id":"c","execution_class":"explicit_user_decision","explicit_user_confirmed":true,)"
              R"("idempotency_key":"abcdefgh","operation":"vector_language.ratings","packet":{"a":[null,false,-4],)"
              R"("o":{"k":"v/w"}},"schema":"tavrix.native_decision_packet_api.v1"})");
    EXPECT_EQ(Request::decode(encoded), request);

    // The number is pasted in as text, which keeps its written form: "2.0" reaches the decoder as
    // such. The one-letter schema and key would fail the envelope checks, but decoding leaves
    // those to the runtime.
    const auto withNumber = [](const std::string& number) {
        return R"({"schema":"s","operation":"o","execution_class":"e","idempotency_key":"k","correlation_id":"c","packet":{"n":)" +
               number + "}}";
    };
    EXPECT_EQ(Request::decode(withNumber("2.0")).packet.at("n"), Value::integer(2));
    // The lowest signed 64-bit value, which must come through exactly.
    EXPECT_EQ(Request::decode(withNumber("-9223372036854775808")).packet.at("n"), Value::integer(INT64_MIN));
    // One number has a fraction, one is the highest signed 64-bit value plus one, and one is whole
    // but far out of range. They must be refused while reading, not rounded, wrapped or cut to
    // fit.
    for (const char* number : {"1.5", "9223372036854775808", "1e300"}) {
        SCOPED_TRACE(number);
        EXPECT_THROW_CASE((void)Request::decode(withNumber(number)), JSONDecodingError::dataCorrupted);
    }
    // The unknown member "extra" is ignored and an empty packet is readable; whether an operation
    // admits it is decided later by its packet rule.
    const auto absent = Request::decode(R"({"schema":"s","operation":"o","execution_class":"e","idempotency_key":"k",)"
                                        R"("correlation_id":"c","packet":{},"extra":1})");
    // Tests that no value is present. A confirmation read as false would fail here, since an
    // optional holding false still counts as set.
    EXPECT_FALSE(absent.explicit_user_confirmed);
    // A confirmation that was absent is left out again, not written as null. The request digest is
    // taken over this form, so an added member would change it.
    EXPECT_EQ(absent.json().count("explicit_user_confirmed"), 0u);
    // Here correlation_id is missing. Unlike the confirmation it is required, and its absence is
    // reported apart from a value that cannot be read.
    EXPECT_THROW_CASE((void)Request::decode(
                          R"({"schema":"s","operation":"o","execution_class":"e","idempotency_key":"k","packet":{}})"),
                      JSONDecodingError::keyNotFound);
    EXPECT_EQ(Value::integer(3).integerValue(), 3);
    // The accessors do not convert: an integer asked for as a string gives nothing rather than
    // "3".
    EXPECT_EQ(Value::integer(3).stringValue(), std::nullopt);
    EXPECT_EQ(text("t").stringValue(), "t");
}

} // namespace
} // namespace tavrix
