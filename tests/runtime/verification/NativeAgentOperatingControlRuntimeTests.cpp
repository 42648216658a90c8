// Operating control projection: the results of the six operations, the identity rule, the
// relation checks of a relation overlay in their order, and the receipt's JSON form.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/verification/NativeAgentOperatingControlRuntime.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using Operation = NativeAgentOperatingControlOperation;
using ControlError = NativeAgentOperatingControlError;
using Relations = std::vector<NativeAgentOperatingRelation>;
using JSON = nlohmann::json;

// A request whose agent, task and route version all pass the identity rule, so a test that changes
// one field sees the effect of that field alone. The values are positional: agent, task, route
// version, relations, revalidation outcome. The list is taken by value so that it can be moved in.
NativeAgentOperatingControlRequest controlRequest(Relations relations = {}) {
    return {"agent.one", "task:route-7", 3, std::move(relations), true};
}

// The error `apply` raises, or nothing when it makes a receipt.
std::optional<ControlError> controlFailure(Operation operation, const NativeAgentOperatingControlRequest& request) {
    // Only this one error type is caught. An exception of another type leaves the function and
    // fails the running test, so it can't be mistaken for a refusal.
    try {
        (void)NativeAgentOperatingControlRuntime{}.apply(operation, request);
        return std::nullopt;
    } catch (const Error<ControlError>& error) {
        return error.code();
    }
}

// Repeats a whole piece, because the fill constructor of std::string repeats a single char and the
// identities below need characters of several bytes. A piece of three bytes and a count of 128
// give 384 bytes.
std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(NativeAgentOperatingControlRuntime, ResultsOfEachOperation) {
    const struct {
        Operation operation;
        // Cleared only in the last row. Revalidation is the one operation listed with both
        // outcomes: passing leaves the state inactive, failing leaves it quarantined.
        bool revalidationPassed;
        const char* raw;
        const char* status;
        const char* stateAfter;
    } rows[] = {
        {Operation::routeOverlay, true, "route_overlay", "route_overlay_applied", "route_versioned"},
        {Operation::relationOverlay, true, "relation_overlay", "relation_overlay_applied", "relations_versioned"},
        {Operation::drain, true, "drain", "drain_projected_no_effect", "paused"},
        {Operation::cancel, true, "cancel", "cancel_requested_projected_no_effect", "cancel_requested"},
        {Operation::quarantine, true, "quarantine", "quarantined", "quarantined"},
        {Operation::revalidate, true, "revalidate", "revalidated_inactive", "inactive"},
        {Operation::revalidate, false, "revalidate", "revalidation_failed_quarantine_preserved", "quarantined"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.raw) + (row.revalidationPassed ? "" : " failed"));
        // Built anew for each row with no relations, so the relation overlay passes its relation
        // checks and every row yields a receipt.
        NativeAgentOperatingControlRequest request = controlRequest();
        request.revalidationPassed = row.revalidationPassed;
        const NativeAgentOperatingControlReceipt receipt =
            NativeAgentOperatingControlRuntime{}.apply(row.operation, request);
        EXPECT_EQ(receipt.operation, row.raw);
        EXPECT_EQ(receipt.status, row.status);
        EXPECT_EQ(receipt.stateAfter, row.stateAfter);
        EXPECT_EQ(receipt.canonicalTaskID, "task:route-7");
        EXPECT_EQ(receipt.routeVersion, 3);
        // The gate reads "pass" in each row, even for the failed revalidation, so it can't be used
        // to tell whether a revalidation succeeded.
        EXPECT_EQ(receipt.dependencyGate, "pass");
        const JSON written = receipt.json();
        EXPECT_EQ(written["schema"], "tavrix.agent_operating_control.runtime.v1");
        // These hold for cancel and drain too: a receipt only projects the request and reports no
        // effect on a process.
        for (const char* flag : {"processEffect", "processCancelled", "externalEffect", "sidecarRemovable"}) {
            EXPECT_EQ(written[flag], false) << flag;
        }
        // The sum is one schema, four flags and the six members read back in the ReceiptJSON test:
        // operation, status, stateAfter, canonicalTaskID, routeVersion and dependencyGate. A
        // member added to the JSON form must raise this number.
        EXPECT_EQ(written.size(), 11u);
        EXPECT_EQ(rawValue(row.operation), row.raw);
        EXPECT_EQ(fromRawValue<Operation>(row.raw), row.operation);
    }
    // Raw values match exactly: a capital, a trailing space or a hyphen in place of the underscore
    // gives no operation. "paused" is the state a drain leaves, not an operation.
    for (const char* text : {"Drain", "drain ", "route-overlay", "paused", ""}) {
        EXPECT_EQ(fromRawValue<Operation>(text), std::nullopt) << text;
    }
    EXPECT_EQ(kNativeAgentOperatingControlOperationAllCases.front(), Operation::routeOverlay);
    EXPECT_EQ(kNativeAgentOperatingControlOperationAllCases.back(), Operation::revalidate);
}

TEST(NativeAgentOperatingControlRuntime, RelationsOfARelationOverlay) {
    // A relation gives its source, its target and a flag. A false flag alone makes the overlay
    // fail with permissionIncompatible.
    const NativeAgentOperatingRelation ab{"A", "B", true};
    const NativeAgentOperatingRelation ba{"B", "A", true};
    const NativeAgentOperatingRelation bc{"B", "C", true};
    const NativeAgentOperatingRelation ca{"C", "A", true};
    // Every relation is checked by itself before any loop is looked for: in {A to B, B to A, C to
    // D with false} the pair stands first, yet the error is permissionIncompatible. The loop check
    // covers a relation onto itself and two that point at each other, while A to B to C to A
    // passes. Ends match by canonical equivalence, so the two spellings of one accented word close
    // a loop although their bytes differ.
    const struct {
        const char* name;
        Relations relations;
        std::optional<ControlError> expected;
    } rows[] = {
        {"none", {}, std::nullopt},
        {"a chain", {ab, bc}, std::nullopt},
        {"a loop of three", {ab, bc, ca}, std::nullopt},
        {"two pointing at each other", {ab, ba}, ControlError::dependencyCycle},
        {"onto itself", {{"A", "A", true}}, ControlError::dependencyCycle},
        {"canonically equivalent ends",
         {{"caf\xC3\xA9", "x", true}, {"x", "cafe\xCC\x81", true}},
         ControlError::dependencyCycle},
        {"incompatible one of a pair", {ab, {"B", "A", false}}, ControlError::permissionIncompatible},
        {"bad relation after a pair", {ab, ba, {"C", "D", false}}, ControlError::permissionIncompatible},
        {"empty target", {{"A", "", true}}, ControlError::permissionIncompatible},
        {"space in source", {{"A B", "C", true}}, ControlError::permissionIncompatible},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(controlFailure(Operation::relationOverlay, controlRequest(row.relations)), row.expected);
        // The other operations never look at the relations.
        for (const Operation operation : {Operation::routeOverlay, Operation::drain, Operation::cancel,
                                          Operation::quarantine, Operation::revalidate}) {
            EXPECT_EQ(controlFailure(operation, controlRequest(row.relations)), std::nullopt);
        }
    }
    // An identity problem comes before any relation problem.
    NativeAgentOperatingControlRequest request = controlRequest({{"A", "A", false}});
    // Zero is below the lowest accepted version, 1. The relation would be refused too, being
    // flagged false and pointing at itself, so the result shows which check runs first.
    request.routeVersion = 0;
    EXPECT_EQ(controlFailure(Operation::relationOverlay, request), ControlError::invalidIdentity);
}

TEST(NativeAgentOperatingControlRuntime, IdentityRuleCountsCharacters) {
    const std::string hangul = "\xED\x95\x9C"; // one letter of three bytes
    const std::string accented = "e\xCC\x81";  // one character of two scalars
    // The limit is 128 characters as a reader sees them, neither bytes nor scalars: 128 Hangul
    // letters take 384 bytes and pass, and 128 accented letters hold 256 scalars and pass. Letters
    // and numbers of any script shown here are allowed, as are dot, underscore, hyphen and colon.
    // Empty text and malformed UTF-8 are refused.
    const struct {
        std::string identity;
        bool valid;
    } rows[] = {
        {repeated(hangul, 128), true},
        {repeated(hangul, 129), false},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {repeated(accented, 128), true},
        {"Ab9._-:", true},
        {"\xD0\x90\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82-\xD9\xA3", true}, // Cyrillic letters, an Arabic-Indic digit
        {"\xE2\x85\xA7", true},                                      // a Roman numeral (a letter number)
        {"\xC2\xBD", true},                                          // a vulgar fraction (another number)
        {"\xE2\x93\x90", true},                                      // a circled letter (alphabetic symbol)
        {"a/b", false},
        {"a b", false},
        {"a\n", false},
        {"a@b", false},
        {"\xF0\x9F\x99\x82", false}, // an emoji
        {"", false},
        {"\xC3", false}, // not UTF-8
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identity);
        // Two requests with one changed field each, so that a refusal proves that very field is
        // checked. A single request with both fields changed would hide a missing check.
        NativeAgentOperatingControlRequest agent = controlRequest();
        agent.agentID = row.identity;
        NativeAgentOperatingControlRequest task = controlRequest();
        task.canonicalTaskID = row.identity;
        // The error is wrapped in an optional because std::nullopt and a bare enumerator have no
        // common type for the conditional operator.
        const std::optional<ControlError> expected =
            row.valid ? std::nullopt : std::optional(ControlError::invalidIdentity);
        EXPECT_EQ(controlFailure(Operation::drain, agent), expected);
        EXPECT_EQ(controlFailure(Operation::drain, task), expected);
        // A relation's source follows the same rule, but here the agent and task are valid, so a
        // bad source is reported as permissionIncompatible and not as invalidIdentity.
        EXPECT_EQ(controlFailure(Operation::relationOverlay, controlRequest({{row.identity, "B", true}})),
                  row.valid ? std::nullopt : std::optional(ControlError::permissionIncompatible));
    }
    // Each value is spelled as std::int64_t because a braced list in a range-for needs elements of
    // one type.
    for (const std::int64_t version : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        NativeAgentOperatingControlRequest request = controlRequest();
        request.routeVersion = version;
        EXPECT_EQ(controlFailure(Operation::cancel, request), ControlError::invalidIdentity) << version;
    }
    NativeAgentOperatingControlRequest first = controlRequest();
    // The lowest version accepted.
    first.routeVersion = 1;
    EXPECT_EQ(controlFailure(Operation::cancel, first), std::nullopt);
}

TEST(NativeAgentOperatingControlRuntime, ReceiptJSON) {
    const NativeAgentOperatingControlReceipt receipt =
        NativeAgentOperatingControlRuntime{}.apply(Operation::quarantine, controlRequest());
    // Going through text, and not just through the JSON value, shows that the number and the
    // strings survive writing and parsing.
    EXPECT_EQ(NativeAgentOperatingControlReceipt::fromJSON(JSON::parse(receipt.json().dump())), receipt);

    // The fixed members are never read: they come back as the constants.
    JSON claimed = receipt.json();
    claimed["processEffect"] = true;
    // Even a value of the wrong type raises nothing here, since the member isn't looked at.
    claimed["sidecarRemovable"] = "yes";
    claimed["schema"] = "other.schema.v9";
    EXPECT_EQ(NativeAgentOperatingControlReceipt::fromJSON(claimed), receipt);
    EXPECT_EQ(NativeAgentOperatingControlReceipt::fromJSON(claimed).json(), receipt.json());
    JSON bare = receipt.json();
    // The constants may also be absent altogether, and a member the reader doesn't know is
    // ignored.
    for (const char* key : {"schema", "processEffect", "processCancelled", "externalEffect", "sidecarRemovable"}) {
        bare.erase(key);
    }
    bare["unknown"] = 1;
    EXPECT_EQ(NativeAgentOperatingControlReceipt::fromJSON(bare), receipt);

    // Values are not checked while reading.
    JSON odd = receipt.json();
    odd["status"] = "made_up";
    // `apply` refuses this version with invalidIdentity, but the reader accepts it. A receipt read
    // from JSON is therefore no proof that `apply` would have made it.
    odd["routeVersion"] = 0;
    const NativeAgentOperatingControlReceipt read = NativeAgentOperatingControlReceipt::fromJSON(odd);
    EXPECT_EQ(read.status, "made_up");
    EXPECT_EQ(read.routeVersion, 0);

    // The version must be a whole number that fits 64 signed bits: a string and a fraction fail,
    // and so does 9223372036854775808.0, which is 2^63, one above the largest value.
    const struct {
        const char* key;
        JSON value;
    } broken[] = {
        {"operation", nullptr},
        {"status", 1},
        {"stateAfter", JSON::array()},
        {"canonicalTaskID", false},
        {"routeVersion", "3"},
        {"routeVersion", 1.5},
        {"routeVersion", 9223372036854775808.0},
        {"dependencyGate", nullptr},
    };
    for (const auto& row : broken) {
        JSON document = receipt.json();
        document[row.key] = row.value;
        EXPECT_THROW((void)NativeAgentOperatingControlReceipt::fromJSON(document), Error<JSONDecodingError>) << row.key;
        // A missing member raises the same error type as one of the wrong type, so none of the six
        // has a default.
        document.erase(row.key);
        EXPECT_THROW((void)NativeAgentOperatingControlReceipt::fromJSON(document), Error<JSONDecodingError>) << row.key;
    }
    EXPECT_THROW((void)NativeAgentOperatingControlReceipt::fromJSON(JSON::array()), Error<JSONDecodingError>);

    // Texts compare by canonical equivalence.
    NativeAgentOperatingControlReceipt composed = receipt;
    // One precomposed letter here, a plain e followed by a combining accent below. Equality
    // ignores that difference, so a byte comparison or a hash of the raw bytes would disagree with
    // it.
    composed.canonicalTaskID = "caf\xC3\xA9";
    NativeAgentOperatingControlReceipt decomposed = receipt;
    decomposed.canonicalTaskID = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    decomposed.routeVersion = 4;
    EXPECT_NE(composed, decomposed);
    EXPECT_EQ((NativeAgentOperatingRelation{"caf\xC3\xA9", "b", true}),
              (NativeAgentOperatingRelation{"cafe\xCC\x81", "b", true}));
    EXPECT_NE((NativeAgentOperatingRelation{"a", "b", true}), (NativeAgentOperatingRelation{"a", "b", false}));
}

} // namespace
} // namespace tavrix
