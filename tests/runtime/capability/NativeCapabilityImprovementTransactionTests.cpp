// The improvement transaction: the comparison's construction rules and unchecked decoding, the
// order of the request checks, the outcome decided by the post-apply verdict alone, the learning
// handle, and the receipt's JSON form with its fixed statements.
#include "runtime/capability/NativeCapabilityImprovementTransactionRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using ImprovementErr = NativeCapabilityImprovementTransactionError;
using ImprovementComparison = NativeCapabilityImprovementComparison;
using ImprovementReceipt = NativeCapabilityImprovementTransactionReceipt;
namespace ImprovementRuntime = NativeCapabilityImprovementTransactionRuntime;

// Tests one function, execute, with the comparison that goes into it and the receipt that comes
// out, all as plain values without a store. The tests of execute start from an ImprovementCall
// whose defaults make an accepted request and then change what they are about. A comparison can be
// made in two ways, by the constructor, which enforces the rules, or by fromJSON, which does not.
// The receipt is checked field by field and then through its JSON form and back.
const std::string improvementBaseline(64, 'a');
// Must differ from the baseline, as an equal pair is refused.
const std::string improvementCandidate(64, 'b');
const std::string improvementSnapshot(64, 'c');
const std::string improvementReplay(64, 'd');

struct ImprovementCall {
    std::string handle = "demo:lint:fixer";
    std::string baseline = improvementBaseline;
    std::string candidate = improvementCandidate;
    std::string snapshot = improvementSnapshot;
    std::string replay = improvementReplay;
    // The two flags act differently: a missing approval throws approvalRequired, while a failed
    // post-apply check still returns a receipt, with the state rolled_back.
    bool approval = true;
    bool postflight = true;

    // Const and without side effects on the call, so a test can change a field and run the same
    // object again.
    [[nodiscard]] ImprovementReceipt
    run(const ImprovementComparison& comparison = ImprovementComparison(3, 4, "window.7d")) const {
        return ImprovementRuntime::execute(handle, baseline, candidate, snapshot, replay, comparison, approval,
                                           postflight);
    }
};

TEST(CapabilityImprovementTransaction, ComparisonConstructionRules) {
    struct Row {
        std::int64_t numerator;
        std::int64_t denominator;
        std::string window;
        bool accepted;
    };
    // The numerator may run from 0 to the denominator, which must be at least 1: 0/5 and 1/1 pass,
    // 2/1 and -1/1 do not. A window has 3 to 128 characters, so "Wk1" passes and "ab" fails. The
    // row ending in a line break catches a pattern check that overlooks one at the end.
    const std::vector<Row> rows = {
        {1, 1, "window", true},
        {0, 5, "Wk1", true},
        {2, 1, "window", false},
        {-1, 1, "window", false},
        {0, 0, "window", false},
        {1, -1, "window", false},
        {1, 2, "ab", false},
        {1, 2, ".abc", false},
        {1, 2, "-abc", false},
        {1, 2, ":abc", false},
        {1, 2, "_abc", false},
        {1, 2, "ab c", false},
        {1, 2, "abc\n", false},
        {1, 2, std::string(128, 'w'), true},
        {1, 2, std::string(129, 'w'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.numerator) + "/" + std::to_string(row.denominator) + " " + row.window);
        if (row.accepted) {
            const ImprovementComparison comparison(row.numerator, row.denominator, row.window);
            EXPECT_EQ(comparison.observationWindow, row.window);
            // Both numbers are cast before the division: 1/2 has to give 0.5, where integer
            // division would give 0.
            EXPECT_DOUBLE_EQ(comparison.ratio(),
                             static_cast<double>(row.numerator) / static_cast<double>(row.denominator));
        } else {
            EXPECT_THROW_CASE(ImprovementComparison(row.numerator, row.denominator, row.window),
                              ImprovementErr::invalidRequest);
        }
    }
}

// Reading a comparison needs all three keys but checks none of the construction rules.
TEST(CapabilityImprovementTransaction, ComparisonDecodesUnchecked) {
    const ImprovementComparison comparison(1, 4, "window.7d");
    EXPECT_EQ(comparison.toJSON(),
              nlohmann::json({{"numerator", 1}, {"denominator", 4}, {"observationWindow", "window.7d"}}));
    EXPECT_EQ(ImprovementComparison::fromJSON(comparison.toJSON()), comparison);

    // Breaks three rules at once: 9 is above 0, the denominator is 0 and the window has one
    // character. Code that holds a decoded comparison therefore cannot rely on what the
    // constructor guarantees.
    const ImprovementComparison loose =
        ImprovementComparison::fromJSON({{"numerator", 9}, {"denominator", 0}, {"observationWindow", "x"}});
    EXPECT_EQ(loose.numerator, 9);
    EXPECT_EQ(loose.denominator, 0);
    EXPECT_EQ(loose.observationWindow, "x");

    for (const char* key : {"numerator", "denominator", "observationWindow"}) {
        // A fresh copy for each key, so that exactly one is missing at a time.
        nlohmann::json missing = comparison.toJSON();
        missing.erase(key);
        EXPECT_THROW_CASE((void)ImprovementComparison::fromJSON(missing), JSONDecodingError::keyNotFound);
    }
    // The text "1" is not converted to a number.
    EXPECT_THROW_CASE(
        (void)ImprovementComparison::fromJSON({{"numerator", "1"}, {"denominator", 4}, {"observationWindow", "w"}}),
        JSONDecodingError::typeMismatch);
}

TEST(CapabilityImprovementTransaction, VerdictDecidesStateAndLearningHandle) {
    ImprovementCall call;
    const ImprovementReceipt kept = call.run();
    EXPECT_EQ(kept.state, "reobserved");
    // Built from the fixed word learning, the state and the capability handle with its colons
    // turned into dots: demo:lint:fixer becomes demo.lint.fixer.
    EXPECT_EQ(kept.learningReceiptHandle, "learning.reobserved.demo.lint.fixer");
    // The receipt keeps the handle itself unchanged, colons included.
    EXPECT_EQ(kept.capabilityHandle, "demo:lint:fixer");
    EXPECT_TRUE(kept.postflightPassed);

    call.postflight = false;
    const ImprovementReceipt rolledBack = call.run();
    EXPECT_EQ(rolledBack.state, "rolled_back");
    EXPECT_EQ(rolledBack.learningReceiptHandle, "learning.rolled_back.demo.lint.fixer");
    EXPECT_FALSE(rolledBack.postflightPassed);

    // Resets the verdict to passed; otherwise the handles below would read rolled_back.
    call = ImprovementCall{};
    call.handle = "a:b:c";
    EXPECT_EQ(call.run().learningReceiptHandle, "learning.reobserved.a.b.c");
    // A leading digit and capitals are accepted and kept as they are; only the colon is replaced.
    call.handle = "9Tool:X";
    EXPECT_EQ(call.run().learningReceiptHandle, "learning.reobserved.9Tool.X");

    // The comparison is recorded, not judged: a ratio of 0 with a passed check still stays.
    call = ImprovementCall{};
    const ImprovementReceipt zero = call.run(ImprovementComparison(0, 10, "window.7d"));
    EXPECT_EQ(zero.state, "reobserved");
    EXPECT_EQ(zero.comparison, ImprovementComparison(0, 10, "window.7d"));
}

TEST(CapabilityImprovementTransaction, RefusesMalformedAndUnapprovedRequests) {
    struct Row {
        std::string name;
        std::function<void(ImprovementCall&)> edit;
        ImprovementErr expected;
    };
    // A handle needs a colon, but not in first place, and more than two characters. Digests must
    // be exactly 64 lowercase hex characters, so 63, 65, 'A' and 'g' each fail.
    const std::vector<Row> rows = {
        {"handle without colon", [](ImprovementCall& c) { c.handle = "demo.lint.fixer"; },
         ImprovementErr::invalidRequest},
        {"handle too short", [](ImprovementCall& c) { c.handle = "a:"; }, ImprovementErr::invalidRequest},
        {"handle leading colon", [](ImprovementCall& c) { c.handle = ":demo"; }, ImprovementErr::invalidRequest},
        {"handle with slash", [](ImprovementCall& c) { c.handle = "demo:a/b"; }, ImprovementErr::invalidRequest},
        {"upper-case baseline", [](ImprovementCall& c) { c.baseline = std::string(64, 'A'); },
         ImprovementErr::invalidRequest},
        {"63-character candidate", [](ImprovementCall& c) { c.candidate = std::string(63, 'b'); },
         ImprovementErr::invalidRequest},
        {"non-hex snapshot", [](ImprovementCall& c) { c.snapshot = std::string(64, 'g'); },
         ImprovementErr::invalidRequest},
        {"65-character replay", [](ImprovementCall& c) { c.replay = std::string(65, 'd'); },
         ImprovementErr::invalidRequest},
        {"candidate is baseline", [](ImprovementCall& c) { c.candidate = c.baseline; }, ImprovementErr::invalidRequest},
        {"form checked before approval",
         [](ImprovementCall& c) {
             // With both conditions broken, the error tells which check came first;
             // approvalRequired here would mean the order had changed.
             c.candidate = c.baseline;
             c.approval = false;
         },
         ImprovementErr::invalidRequest},
        {"no approval", [](ImprovementCall& c) { c.approval = false; }, ImprovementErr::approvalRequired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new call for each row, so that edits do not add up.
        ImprovementCall call;
        row.edit(call);
        EXPECT_THROW_CASE((void)call.run(), row.expected);
    }
}

TEST(CapabilityImprovementTransaction, ReceiptJSONFormRoundTrips) {
    const ImprovementReceipt receipt = ImprovementCall{}.run();
    EXPECT_EQ(receipt.humanOutcome, "proxy_only_not_human_outcome");
    EXPECT_TRUE(receipt.explicitApprovalRecorded);

    const nlohmann::json json = receipt.toJSON();
    const std::vector<std::string> falseKeys = {"networkCalled",   "credentialAccessed",    "packageWritten",
                                                "providerCalled",  "nativeHostSlotWritten", "upstreamMutated",
                                                "sidecarRemovable"};
    // Makes an added key fail the test, so a new field needs this count raised and a check of its
    // own.
    EXPECT_EQ(json.size(), 18u);
    for (const std::string& key : falseKeys)
        EXPECT_EQ(json.at(key), false) << key;
    EXPECT_EQ(json.at("humanOutcome"), "proxy_only_not_human_outcome");
    EXPECT_EQ(json.at("explicitApprovalRecorded"), true);
    EXPECT_EQ(json.at("comparison"), ImprovementComparison(3, 4, "window.7d").toJSON());
    EXPECT_EQ(json.at("baselineDigest"), improvementBaseline);
    EXPECT_EQ(json.at("replayDigest"), improvementReplay);
    EXPECT_EQ(json.at("learningReceiptHandle"), "learning.reobserved.demo.lint.fixer");
    EXPECT_FALSE(json.contains("schema"));

    EXPECT_EQ(ImprovementReceipt::fromJSON(json), receipt);
    // Walks the receipt's own keys, so every one of the 18 is shown to be required. The erasing is
    // done on a copy, because erasing from json would invalidate the iteration.
    for (const auto& [key, value] : json.items()) {
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW_CASE((void)ImprovementReceipt::fromJSON(missing), JSONDecodingError::keyNotFound);
    }
    nlohmann::json changed = json;
    // Decoding takes the value as it stands and neither refuses it nor resets it to false, so the
    // difference survives into the comparison.
    changed["networkCalled"] = true;
    EXPECT_NE(ImprovementReceipt::fromJSON(changed), receipt);
}

} // namespace
} // namespace tavrix
