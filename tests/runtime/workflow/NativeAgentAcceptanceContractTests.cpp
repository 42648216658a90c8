// Acceptance contracts: the construction checks and the order-free digest, the comparison
// of supplied values into a receipt that claims nothing, and the parsing of typed values.
#include "runtime/foundation/Error.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeAgentAcceptanceContractTests {
namespace {

using CJ = NativeCanonicalJSON;
using E = NativeAgentAcceptanceError;

// Fills in parts that pass the construction checks, so a test needs to name only the id and the
// expected value. A malformed id such as "1c" must not throw here: rows build such criteria
// outside any failure check, and only the contract's constructor is expected to refuse them.
NativeAgentAcceptanceCriterion criterion(std::string id, CJ expected = CJ::number(1)) {
    return {std::move(id), "report", std::move(expected), "exact_json", "stdout", "alice", "1"};
}

// Observations must be keyed by "c1" or "c2" and carry "stdout", the evidence source that
// criterion() sets for both.
NativeAgentAcceptanceContract contract() {
    return {"run-1", "builder", {criterion("c1", CJ::number(1)), criterion("c2", CJ::string("ok"))}};
}

// Runs the body once and passes only if it throws Error<E> with this exact code. An exception of
// another type is not caught here, so it leaves the helper and fails the whole test.
template <class F>
void expectFailure(F&& body, E expected) {
    try {
        body();
        // ADD_FAILURE records the failure without throwing, so the catch below does not see it and
        // later rows still run.
        ADD_FAILURE() << "no failure";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

// Criteria in any order give equal contracts with sorted criteria and one digest.
TEST(AcceptanceContract, OrderFreeDigest) {
    // The two lists hold the same criteria in opposite order, so equality can hold only if the
    // order given is not kept.
    const NativeAgentAcceptanceContract a("run-1", "builder", {criterion("c2"), criterion("c1")});
    const NativeAgentAcceptanceContract b("run-1", "builder", {criterion("c1"), criterion("c2")});
    EXPECT_EQ(a, b);
    // This contract was given c2 first, so finding c1 in front shows that the constructor itself
    // sorts by id.
    EXPECT_EQ(a.criteria().front().criterionID, "c1");
    EXPECT_TRUE(NativeHandoffJSON::isHash(a.sha256()));
    // Only the role differs from the first contract, which shows that the role enters the digest.
    EXPECT_NE(a.sha256(),
              NativeAgentAcceptanceContract("run-1", "tester", {criterion("c1"), criterion("c2")}).sha256());
    // Two criteria may judge the same artifact from the same source.
    EXPECT_NO_THROW(NativeAgentAcceptanceContract("run-1", "builder", {criterion("a"), criterion("b")}));
}

// Each broken rule refuses the whole list with invalidCriteria; the limits themselves pass.
TEST(AcceptanceContract, InvalidCriteria) {
    // Edits a fresh valid criterion and wraps it in a list of one, so that a row breaks just the
    // rule it names.
    const auto with = [](std::function<void(NativeAgentAcceptanceCriterion&)> edit) {
        auto c = criterion("c1");
        edit(c);
        return std::vector<NativeAgentAcceptanceCriterion>{c};
    };
    std::vector<NativeAgentAcceptanceCriterion> many;
    // The ids run from c100 to c132, all different and well formed, which leaves the count as the
    // only reason to refuse the list.
    for (int i = 0; i < 33; ++i)
        many.push_back(criterion("c" + std::to_string(100 + i)));
    std::vector<NativeAgentAcceptanceCriterion> thirtyTwo(many.begin(), many.begin() + 32);
    // One letter and 47 more make 48 characters, the longest id accepted; the row that appends "c"
    // reaches 49.
    const std::string id48 = "a" + std::string(47, 'b');
    // A thousand four-digit numbers take 4000 bytes, and 999 commas and two brackets bring the
    // array to 5001, past the limit of 4096.
    CJ::Array big;
    for (int i = 0; i < 1000; ++i)
        big.push_back(CJ::number(1000));
    struct Row {
        const char* label;
        std::string run;
        std::vector<NativeAgentAcceptanceCriterion> criteria;
        bool valid;
    };
    // The author limit counts bytes, not characters. The accented letter takes two bytes in UTF-8,
    // so 510 + 2 = 512 passes, while 511 + 2 = 513 is refused although it is only 512 characters.
    const std::vector<Row> rows{
        {"no criteria", "run-1", {}, false},
        {"33 criteria", "run-1", many, false},
        {"32 criteria", "run-1", thirtyTwo, true},
        {"repeated id", "run-1", {criterion("c1"), criterion("c1")}, false},
        {"run id upper case", "Run", {criterion("c1")}, false},
        {"id starting with digit", "run-1", {criterion("1c")}, false},
        {"id starting with underscore", "run-1", {criterion("_c")}, false},
        {"id of 48", "run-1", {criterion(id48)}, true},
        {"id of 49", "run-1", {criterion(id48 + "c")}, false},
        {"artifact id", "run-1", with([](auto& c) { c.artifactID = "Report"; }), false},
        {"rule regex", "run-1", with([](auto& c) { c.rule = "regex"; }), false},
        {"blank author", "run-1", with([](auto& c) { c.author = "   "; }), false},
        {"author of 512 bytes", "run-1", with([](auto& c) { c.author = std::string(510, 'a') + "\xC3\xA9"; }), true},
        {"author of 513 bytes", "run-1", with([](auto& c) { c.author = std::string(511, 'a') + "\xC3\xA9"; }), false},
        {"blank evidence source", "run-1", with([](auto& c) { c.evidenceSource = "\n"; }), false},
        {"empty version", "run-1", with([](auto& c) { c.version = ""; }), false},
        {"expected over 4096 bytes", "run-1", with([&](auto& c) { c.expected = CJ::array(big); }), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Construction is put off into a lambda so that an exception arises inside the checks
        // below and not in the loop itself.
        const auto build = [&] { (void)NativeAgentAcceptanceContract(row.run, "builder", row.criteria); };
        if (row.valid) {
            EXPECT_NO_THROW(build());
        } else {
            expectFailure(build, E::invalidCriteria);
        }
    }
}

// An author's outer spaces are kept as given and enter the digest.
TEST(AcceptanceContract, UntrimmedTextEntersDigest) {
    // Spaces around a name are accepted, unlike the author made of spaces alone in the
    // InvalidCriteria rows.
    auto spaced = criterion("c1");
    spaced.author = " alice ";
    const NativeAgentAcceptanceContract a("run-1", "builder", {spaced});
    EXPECT_EQ(a.criteria().front().author, " alice ");
    // Both contracts differ only in the spaces around the author, so equal digests would mean that
    // the text had been trimmed before hashing.
    EXPECT_NE(a.sha256(), NativeAgentAcceptanceContract("run-1", "builder", {criterion("c1")}).sha256());
}

// Statuses follow mismatch > unknown > match; every receipt claims supplied values only.
TEST(AcceptanceContract, Evaluation) {
    // An object, a number and an array are expected, so the rows can tell member order, value type
    // and element order apart.
    const NativeAgentAcceptanceContract c("run-1", "builder",
                                          {criterion("c1", CJ::fromJSON(nlohmann::json::parse(R"({"a":2,"b":1})"))),
                                           criterion("c2", CJ::number(1)),
                                           criterion("c3", CJ::fromJSON(nlohmann::json::parse("[1,2]")))});
    // Each observation carries this contract's own digest and the evidence source of its criteria;
    // without both, evaluate would throw instead of giving a receipt.
    const auto observed = [&](const char* text) {
        return NativeAgentAcceptanceObservation{CJ::fromJSON(nlohmann::json::parse(text)), "stdout", c.sha256()};
    };
    // The checks name every criterion of the contract, including those without an observation,
    // which are listed as "unknown".
    struct Row {
        const char* label;
        std::map<std::string, NativeAgentAcceptanceObservation> observations;
        std::string status;
        std::map<std::string, std::string> checks;
    };
    // Member order does not count: {"b":1,"a":2} matches {"a":2,"b":1}. Type and element order do:
    // the string "1" does not match the number 1, nor [2,1] the array [1,2]. One mismatch decides
    // the status even while the two other criteria are unknown.
    const std::vector<Row> rows{
        {"empty", {}, "unknown", {{"c1", "unknown"}, {"c2", "unknown"}, {"c3", "unknown"}}},
        {"all match",
         {{"c1", observed(R"({"b":1,"a":2})")}, {"c2", observed("1")}, {"c3", observed("[1,2]")}},
         "values_match",
         {{"c1", "match"}, {"c2", "match"}, {"c3", "match"}}},
        {"mismatch with unknown",
         {{"c2", observed("\"1\"")}},
         "mismatch",
         {{"c1", "unknown"}, {"c2", "mismatch"}, {"c3", "unknown"}}},
        {"array order",
         {{"c3", observed("[2,1]")}},
         "mismatch",
         {{"c1", "unknown"}, {"c2", "unknown"}, {"c3", "mismatch"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto receipt = c.evaluate(row.observations);
        EXPECT_EQ(receipt.status, row.status);
        EXPECT_EQ(receipt.checks, row.checks);
        EXPECT_EQ(receipt.acceptanceSHA256, c.sha256());
        EXPECT_EQ(receipt.claimScope, "supplied_values_only");
        // The flags are joined with "or", so a single true one fails the check, even in the row
        // where all values match.
        EXPECT_FALSE(receipt.evidenceInspected || receipt.approvalAuthenticated || receipt.effectVerified ||
                     receipt.completionClaimAllowed);
        // Reading the written JSON back must give an equal receipt, for each status in the rows.
        EXPECT_EQ(NativeAgentAcceptanceReceipt::fromJSON(receipt.toJSON()), receipt);
    }
}

// Unknown ids, another digest, another evidence source or an over-long value end the
// evaluation without a receipt, even beside matching observations.
TEST(AcceptanceContract, InvalidObservation) {
    const auto c = contract();
    // This observation would match c1 by itself, so in the first row only the id c9 can cause the
    // refusal.
    const NativeAgentAcceptanceObservation good{CJ::number(1), "stdout", c.sha256()};
    // As JSON this array takes 5001 bytes.
    CJ::Array big;
    for (int i = 0; i < 1000; ++i)
        big.push_back(CJ::number(1000));
    // The other digest has the length of a real one, so it is refused for not being this
    // contract's digest. The rows with another digest or source supply the expected value 1, which
    // does not save them.
    const std::vector<std::pair<const char*, std::map<std::string, NativeAgentAcceptanceObservation>>> rows{
        {"not a criterion", {{"c1", good}, {"c9", good}}},
        {"another digest", {{"c1", {CJ::number(1), "stdout", std::string(64, 'a')}}}},
        {"another source", {{"c1", {CJ::number(1), "stderr", c.sha256()}}}},
        {"over-long value", {{"c1", {CJ::array(big), "stdout", c.sha256()}}}},
    };
    for (const auto& [label, observations] : rows) {
        SCOPED_TRACE(label);
        expectFailure([&] { (void)c.evaluate(observations); }, E::invalidObservation);
    }
}

// Typed text becomes one value; blanks, extra members and deep nesting are refused, and
// the strict reader's own failures pass through unchanged.
TEST(AcceptanceContract, ParseSubmittedValue) {
    // Whitespace around the value is skipped, and the quotation marks decide the type: 42 is a
    // number, "42" a string.
    EXPECT_EQ(NativeAgentAcceptanceContract::parseSubmittedValue(" 42\n"), CJ::number(42));
    EXPECT_EQ(NativeAgentAcceptanceContract::parseSubmittedValue("\"42\""), CJ::string("42"));
    EXPECT_EQ(NativeAgentAcceptanceContract::parseSubmittedValue("null"), CJ::null());
    // The escaped quotation mark does not end the string, so the brackets on both sides of it stay
    // text and the array has one element.
    EXPECT_EQ(NativeAgentAcceptanceContract::parseSubmittedValue(R"(["]]]]\"[[[["])"),
              CJ::array({CJ::string("]]]]\"[[[[")}));
    // The middle text starts with a complete value, yet what follows the comma must cause a
    // refusal and not be dropped.
    for (const char* text : {"   ", "1, \"x\": 2", ""}) {
        SCOPED_TRACE(text);
        expectFailure([&] { (void)NativeAgentAcceptanceContract::parseSubmittedValue(text); }, E::invalidObservation);
    }
    // The text is 4097 digits, one byte over 4096, and must be refused with the contract's own
    // code, not with one from the JSON reader.
    expectFailure([] { (void)NativeAgentAcceptanceContract::parseSubmittedValue(std::string(4097, '1')); },
                  E::invalidObservation);
    // The catch names the reader's error type, so a fraction refused with the contract's own error
    // would escape it and fail the test.
    try {
        (void)NativeAgentAcceptanceContract::parseSubmittedValue("1.5");
        ADD_FAILURE();
    } catch (const Error<NativeHandoffJSONInvalid>& error) {
        EXPECT_EQ(error.code(), NativeHandoffJSONInvalid::unsupportedNumber);
    }
    // A repeated key, a text that closes one object and opens another, and an unclosed array are
    // all refused by the reader with its own error type.
    for (const char* text : {R"({"a":1,"a":2})", "1}, \"x\": {", "[1,"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)NativeAgentAcceptanceContract::parseSubmittedValue(text), Error<NativeJSONSettingError>);
    }
    // Gives arrays inside one another, for example "[[]]" for a depth of 2.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 32 is the deepest accepted. Depth 33 is only 66 bytes long, so the length limit plays
    // no part in its refusal.
    EXPECT_NO_THROW((void)NativeAgentAcceptanceContract::parseSubmittedValue(nested(32)));
    expectFailure([&] { (void)NativeAgentAcceptanceContract::parseSubmittedValue(nested(33)); }, E::invalidObservation);
    // Brackets inside strings, also after an escaped quotation mark, are not counted.
    EXPECT_NO_THROW(
        (void)NativeAgentAcceptanceContract::parseSubmittedValue(nested(31).insert(31, "\"\\\"[[[[[[[[[[\"")));
}

} // namespace
} // namespace tavrix::NativeAgentAcceptanceContractTests
