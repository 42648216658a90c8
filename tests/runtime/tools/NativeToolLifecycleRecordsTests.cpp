// The tool lifecycle records: the tool spec's checking constructor, the lifecycle digests,
// the JSON forms (reading checks types, never values) and equality as canonically equivalent text.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/tools/NativeToolLifecycleRecords.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::NativeToolLifecycleRecordsTests {
namespace {

using Spec = NativeToolLifecycleSpec;
using Err = NativeToolLifecycleError;
using Fields = std::vector<std::string>;
using nlohmann::json;

// The defaults make a spec the constructor accepts. A test changes one member and calls make(), so
// a refusal can only come from that change. A new rule that refuses these defaults would fail
// every test that starts from them.
struct SpecArgs {
    std::string toolID = "normalize_text";
    std::int64_t revision = 1;
    std::string purpose = "bounded text normalization";
    std::string operation = "transform";
    Fields inputFields{"text"};
    Fields outputFields{"normalized"};
    std::int64_t maxAttempts = 1;

    // Runs the checking constructor on the current members, so it throws when one of them breaks a
    // rule. It is const because the table rows are read through const references.
    [[nodiscard]] Spec make() const {
        return Spec::make(toolID, revision, purpose, operation, inputFields, outputFields, maxAttempts);
    }
};

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Every rule of the constructor, at and past its edges.
TEST(ToolLifecycleSpecTest, ConstructorRules) {
    struct Row {
        const char* label;
        SpecArgs args;
        // False means that make() must throw invalidSpec; another error case fails the row as
        // well.
        bool accepted;
    };
    // Starts from fresh defaults on each call and returns a copy, so no row sees another row's
    // change.
    const auto with = [](auto change) {
        SpecArgs args;
        change(args);
        return args;
    };
    // Limits are tried on both sides: an ID of 1 + 63 = 64 characters passes and 65 fails, and
    // maxAttempts passes at 1 and 3 but not at 0 or 4. The purpose limit counts visible
    // characters, as 240 clusters of two scalars (720 bytes) pass. It applies before trimming, as
    // two spaces and 239 letters make 241 and are refused.
    const Row rows[] = {
        {"panel spec", SpecArgs{}, true},
        {"id of 64", with([](SpecArgs& a) { a.toolID = "a" + std::string(63, 'b'); }), true},
        {"id of 65", with([](SpecArgs& a) { a.toolID = "a" + std::string(64, 'b'); }), false},
        {"id leading underscore", with([](SpecArgs& a) { a.toolID = "_a"; }), false},
        {"id leading dash", with([](SpecArgs& a) { a.toolID = "-a"; }), false},
        {"id with dot", with([](SpecArgs& a) { a.toolID = "a.b"; }), false},
        {"id with space", with([](SpecArgs& a) { a.toolID = "a b"; }), false},
        {"id with trailing line feed", with([](SpecArgs& a) { a.toolID = "ab\n"; }), false},
        {"revision 0", with([](SpecArgs& a) { a.revision = 0; }), false},
        {"revision -1", with([](SpecArgs& a) { a.revision = -1; }), false},
        {"blank purpose", with([](SpecArgs& a) { a.purpose = " \n\t\u2028"; }), false},
        {"purpose 240", with([](SpecArgs& a) { a.purpose = std::string(240, 'p'); }), true},
        {"purpose 240 clusters of two scalars", with([](SpecArgs& a) { a.purpose = repeated("e\u0301", 240); }), true},
        {"purpose 241", with([](SpecArgs& a) { a.purpose = std::string(241, 'p'); }), false},
        {"239 after two spaces", with([](SpecArgs& a) { a.purpose = "  " + std::string(239, 'p'); }), false},
        {"capital Transform", with([](SpecArgs& a) { a.operation = "Transform"; }), false},
        {"inspect", with([](SpecArgs& a) { a.operation = "inspect"; }), true},
        {"validate", with([](SpecArgs& a) { a.operation = "validate"; }), true},
        {"maxAttempts 0", with([](SpecArgs& a) { a.maxAttempts = 0; }), false},
        {"maxAttempts 3", with([](SpecArgs& a) { a.maxAttempts = 3; }), true},
        {"maxAttempts 4", with([](SpecArgs& a) { a.maxAttempts = 4; }), false},
        {"no input fields", with([](SpecArgs& a) { a.inputFields = {}; }), false},
        {"input twice", with([](SpecArgs& a) {
             // Field names must be unique within a list. The constructor refuses a repeat instead
             // of dropping it silently.
             a.inputFields = {"a", "a"};
         }),
         false},
        {"input twice, composed and not", with([](SpecArgs& a) {
             // The two names differ in bytes (two against three) but are the same text under
             // canonical equivalence. A uniqueness check on raw bytes would let both in.
             a.inputFields = {"\u00e9", "e\u0301"};
         }),
         false},
        {"blank input", with([](SpecArgs& a) {
             // One bad name refuses the whole list, even beside a good one. Only a name made of
             // nothing but blanks counts as blank; a leading space before a letter is allowed and
             // kept.
             a.inputFields = {"a", " "};
         }),
         false},
        {"empty output", with([](SpecArgs& a) { a.outputFields = {""}; }), false},
        {"output not UTF-8", with([](SpecArgs& a) { a.outputFields = {"\xff"}; }), false},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, as all rows share the same two assertions.
        SCOPED_TRACE(row.label);
        if (row.accepted) {
            EXPECT_NO_THROW((void)row.args.make());
        } else {
            EXPECT_THROW_CASE((void)row.args.make(), Err::invalidSpec);
        }
    }
}

// The constructor stores a trimmed purpose and field lists sorted, names unchanged.
TEST(ToolLifecycleSpecTest, StoredForm) {
    SpecArgs args;
    args.purpose = "  bounded text normalization\n";
    // The leading space in " a" shows that field names, unlike the purpose, are not trimmed.
    args.inputFields = {"b", " a"};
    args.outputFields = {"\u00e9", "z", "e"};
    const Spec spec = args.make();
    EXPECT_EQ(spec.purpose, "bounded text normalization");
    // The space (0x20) sorts before "b" (0x62), so " a" comes first although it was given second.
    EXPECT_EQ(spec.inputFields, (Fields{" a", "b"}));
    EXPECT_EQ(spec.outputFields, (Fields{"e", "z", "\u00e9"}));
}

// The digests of the issue's fixed values, and that order and surrounding blanks do not change them.
TEST(ToolLifecycleDigestTest, KnownDigests) {
    SpecArgs args;
    // A literal digest catches any change in how a spec is put into text before hashing, such as a
    // renamed key or a different key order. Comparing two computed digests would not notice that.
    EXPECT_EQ(NativeToolLifecycleDigest::tool(args.make()),
              "fad95ac8ddc4ae01442460fc03edb53afc8bfa6267ab83b56e0669d9a4722daf");
    // Only the revision differs from the spec above, so a new digest shows that the revision
    // number is part of what is hashed.
    args.revision = 2;
    EXPECT_EQ(NativeToolLifecycleDigest::tool(args.make()),
              "8c03e805b8697c04c885d66e88eee122b9f9abd0b4036e45fdfd3231209d0c67");
    // An empty map is hashed like any other map, so it gives a full digest and neither an error
    // nor an empty string.
    EXPECT_EQ(NativeToolLifecycleDigest::map({}), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");

    SpecArgs reordered;
    reordered.purpose = "\t bounded text normalization \n";
    // A second field is needed here because a list of one has no order to vary. The expected
    // digest is therefore that of another spec with the same two fields and not the literal above.
    reordered.inputFields = {"b", "a"};
    SpecArgs sorted;
    sorted.inputFields = {"a", "b"};
    // The constructor has trimmed the purpose and sorted the fields in both specs, so the hashed
    // values are the same.
    EXPECT_EQ(NativeToolLifecycleDigest::tool(reordered.make()), NativeToolLifecycleDigest::tool(sorted.make()));
    // "/" is written as it is.
    EXPECT_EQ(NativeToolLifecycleDigest::map({{"a/b", "c"}}), sha256Hex(std::string_view(R"({"a/b":"c"})")));
}

// The approval token digest is over the token as given, blanks included.
TEST(ToolLifecycleDigestTest, ApprovalTokenIsNotTrimmed) {
    EXPECT_EQ(NativeToolLifecycleDigest::approvalToken("normalize_text-r2-input-contract"),
              "0f61bfe630f90568ff0cd031644a2d652db79560098ebc3ce264548855e90944");
    // One trailing space must give another digest. Trimming here would make two different tokens
    // look like the same approval.
    EXPECT_NE(NativeToolLifecycleDigest::approvalToken("normalize_text-r2-input-contract "),
              NativeToolLifecycleDigest::approvalToken("normalize_text-r2-input-contract"));
}

// Reading takes any value of the right type: a tool spec no constructor would make reads.
TEST(ToolLifecycleJSONTest, ReadingChecksNoValues) {
    // Starting from a written spec gives every key a value of the right type, so the edits below
    // break value rules only.
    json document = SpecArgs{}.make().toJSON();
    document["operation"] = "run";
    document["revision"] = 0;
    // Unsorted and with a repeat, which the constructor would sort or refuse.
    document["inputFields"] = json::array({"b", "a", "a"});
    document["unknown"] = json::object({{"x", 1}});
    const Spec spec = Spec::fromJSON(document);
    EXPECT_EQ(spec.operation, "run");
    EXPECT_EQ(spec.revision, 0);
    // Order and repeat survive, so reading does not pass through the checking constructor. Code
    // that needs a valid spec has to make it again from the values read.
    EXPECT_EQ(spec.inputFields, (Fields{"b", "a", "a"}));
    // Unknown keys are ignored and not carried along, so reading and writing a document again
    // loses them.
    EXPECT_FALSE(spec.toJSON().contains("unknown"));
}

// A receipt's absent optionals are left out, and a null reads as absent.
TEST(ToolLifecycleJSONTest, OptionalsLeftOutAndNullIsAbsent) {
    // Three optionals are absent here: the reason and the two digests. The tool's ID and digest
    // are plain values and are written even for a refused use.
    const auto receipt = NativeToolLifecycleReceipt::make("refused", std::nullopt, "t", "d", std::nullopt, std::nullopt,
                                                          NativeToolLifecycleBoundary{});
    const json written = receipt.toJSON();
    EXPECT_FALSE(written.contains("reason"));
    EXPECT_FALSE(written.contains("requestDigest"));
    EXPECT_FALSE(written.contains("outputDigest"));
    // Starts from the written form, so the null reason is the only difference between the two
    // documents.
    json withNull = written;
    withNull["reason"] = nullptr;
    const auto read = NativeToolLifecycleReceipt::fromJSON(withNull);
    EXPECT_FALSE(read.reason.has_value());
    EXPECT_EQ(read, receipt);
    // Null is accepted on reading but not written back, so an absent value has one written form.
    EXPECT_FALSE(read.toJSON().contains("reason"));
}

// A missing key, a string where a boolean belongs, a fraction where an integer belongs and a
// number past 64 bits are the JSON reader's errors.
TEST(ToolLifecycleJSONTest, WrongShapesAreReaderErrors) {
    const json proposal = NativeToolLifecycleProposal::make("p", "t", "k", "r").toJSON();
    // Each faulty document is its own copy of the good one, so a single fault decides which error
    // is raised.
    json missing = proposal;
    missing.erase("kind");
    EXPECT_THROW_CASE((void)NativeToolLifecycleProposal::fromJSON(missing), JSONDecodingError::keyNotFound);
    json stringFlag = proposal;
    // The text "true" is not converted to a boolean.
    stringFlag["requiresExplicitApproval"] = "true";
    EXPECT_THROW_CASE((void)NativeToolLifecycleProposal::fromJSON(stringFlag), JSONDecodingError::typeMismatch);
    json spec = SpecArgs{}.make().toJSON();
    // A fraction is a JSON number, so the fault lies in the value and not in the type:
    // dataCorrupted, not typeMismatch.
    spec["revision"] = 1.5;
    EXPECT_THROW_CASE((void)Spec::fromJSON(spec), JSONDecodingError::dataCorrupted);
    // This is 2^64 - 1, past the signed limit of 2^63 - 1. A plain cast to a signed 64-bit integer
    // would turn it into -1, so the reader has to check the range first.
    spec["revision"] = 18446744073709551615ull;
    EXPECT_THROW_CASE((void)Spec::fromJSON(spec), JSONDecodingError::dataCorrupted);
    // The revision is put right again so that the next error can only come from inputFields.
    spec["revision"] = 1;
    // One element of the wrong type fails the whole list; it is neither skipped nor turned into
    // text.
    spec["inputFields"] = json::array({"a", 1});
    EXPECT_THROW_CASE((void)Spec::fromJSON(spec), JSONDecodingError::typeMismatch);
    EXPECT_THROW_CASE((void)NativeToolLifecycleBoundary::fromJSON(json::array()), JSONDecodingError::typeMismatch);
}

// Every record reads back equal from what it writes, fixed words included.
TEST(ToolLifecycleJSONTest, RoundTrips) {
    const Spec spec = SpecArgs{}.make();
    const auto plan = NativeToolLifecyclePlan::make("ready", spec, "d", true, NativeToolLifecycleBoundary{});
    const auto improvement = NativeToolLifecycleImprovement::make("proposal_ready", "normalize_text", 2, 1,
                                                                  NativeToolLifecycleProposal::make("p", "t", "k", "r"),
                                                                  NativeToolLifecycleBoundary{});
    const auto stored = NativeToolLifecycleStoredRevision::make(NativeToolLifecycleRevision::make("a", spec, "b"),
                                                                std::string(64, 'c'));
    const auto packet = NativeToolLifecycleRoutingPacket::make(
        "normalize_text", 2, "d", NativeToolLifecycleAgentSkillRoute::make("agent", "skill"), {"e1", "e2"},
        NativeToolLifecycleRoutingBoundary{});
    // The record is filled by position: route, clarification flag, hold state, count of outside
    // tools, count of ledger writes. Swapping the last two would still compile.
    const NativeToolLifecycleSourceHoldEvidence evidence{"clarification_required", true, "hold", 0, 0};

    EXPECT_EQ(NativeToolLifecyclePlan::fromJSON(plan.toJSON()), plan);
    EXPECT_EQ(NativeToolLifecycleImprovement::fromJSON(improvement.toJSON()), improvement);
    EXPECT_EQ(NativeToolLifecycleStoredRevision::fromJSON(stored.toJSON()), stored);
    EXPECT_EQ(NativeToolLifecycleRoutingPacket::fromJSON(packet.toJSON()), packet);
    EXPECT_EQ(NativeToolLifecycleSourceHoldEvidence::fromJSON(evidence.toJSON()), evidence);

    // A round trip also passes when writer and reader share a misspelt word, so the fixed words
    // are compared with literals here.
    EXPECT_EQ(plan.toJSON()["schema"], "tavrix.tool_lifecycle_plan.v1");
    EXPECT_EQ(plan.toJSON()["nextAuthority"], "registered_handler_and_bounded_request_required");
    EXPECT_EQ(improvement.toJSON()["schema"], "tavrix.tool_lifecycle_improvement.v1");
    EXPECT_TRUE(improvement.toJSON()["proposal"]["requiresExplicitApproval"].get<bool>());
    // The revision record is nested inside the stored one and keeps its own schema, apart from the
    // outer schema checked below.
    const json revision = stored.toJSON()["revision"];
    EXPECT_EQ(revision["schema"], "tavrix.tool_lifecycle_revision.v1");
    EXPECT_EQ(revision["status"], "approved_revision_preview");
    EXPECT_EQ(revision["nextAuthority"], "owner_may_persist_after_separate_review");
    EXPECT_EQ(stored.toJSON()["storage"], "local_data_only");
    EXPECT_EQ(stored.toJSON()["schema"], "tavrix.tool_lifecycle_stored_revision.v1");
    const json route = packet.toJSON()["route"];
    EXPECT_EQ(route["agentAction"], "review_improvement_evidence");
    EXPECT_EQ(route["skillAction"], "verify_bounded_tool_contract");
    EXPECT_EQ(route["routeState"], "candidate_only");
    EXPECT_TRUE(route["separateAuthorityRequired"].get<bool>());
    EXPECT_EQ(packet.toJSON()["schema"], "tavrix.tool_lifecycle_agent_skill_route.v1");
    EXPECT_EQ(packet.toJSON()["status"], "candidate_route_ready");
}

// Texts compare as canonically equivalent Unicode; everything else field by field.
TEST(ToolLifecycleEqualityTest, CanonicalEquivalence) {
    // One scalar in the first text, "e" and a combining accent in the second: the bytes differ,
    // yet the records must compare equal.
    const auto composed = NativeToolLifecycleProposal::make("caf\u00e9", "t", "k", "r");
    const auto decomposed = NativeToolLifecycleProposal::make("cafe\u0301", "t", "k", "r");
    EXPECT_EQ(composed, decomposed);
    // Equivalence does not fold case, so a capital letter still makes a different record.
    EXPECT_NE(composed, NativeToolLifecycleProposal::make("Caf\u00e9", "t", "k", "r"));
    auto flagged = composed;
    // make() sets this flag to true. Turning it off by hand shows that equality looks at the flags
    // as well as the texts.
    flagged.requiresExplicitApproval = false;
    EXPECT_NE(composed, flagged);
}

} // namespace
} // namespace tavrix::NativeToolLifecycleRecordsTests
