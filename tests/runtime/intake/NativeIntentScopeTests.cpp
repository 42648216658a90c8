// Scope drafts built from a settled intake draft: the deny filter, canonical ordering, the
// read and write sets, and every refusal (all invalidRequest).
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace tavrix {
namespace {

namespace Intake = NativeIntentIntakeRuntime;
using Paths = std::vector<std::string>;
using OptionalPaths = std::optional<Paths>;
using E = NativeIntentIntakeError;

// Checks that Intake::scope turns a settled intake draft and path lists into a scope draft with
// filtered, sorted lists, or throws. Each test starts from settled(), which prepares a draft from
// the same fixed input, so a case differs only in what it changes or passes. Tables drive the
// filter and refusal tests; the others cover the read and write sets, input order and a draft
// decoded from JSON.
NativeIntentIntakeDraft settled() {
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate c;
    c.goal = "Fix the login bug";
    c.deliverables = {"a regression test"};
    return Intake::prepare("req-1", "proj", request, c, Intake::exactMatchProvenance(request, c), {},
                           std::string("2026-01-31T08:15:00Z"));
}

// The allow list loses every path that is, lies inside or contains a denied path; lists come
// back sorted by the scalars of their composed forms.
TEST(IntentScope, DenyFilterAndOrder) {
    struct Row {
        const char* label;
        Paths allow;
        Paths deny;
        Paths expectedAllow;
        Paths expectedDeny;
    };
    // Expected lists keep the spelling given and change only its order. In the composed order row,
    // e plus U+0301 composes to U+00E9, so f (U+0066) sorts before both accented paths; comparing
    // raw bytes would put the decomposed one first, since its e is 0x65. The srcx row survives
    // because a denied parent has to be followed by a slash.
    const std::vector<Row> rows{
        {"contains a denied path", {"src", "docs"}, {"src/secret"}, {"docs"}, {"src/secret"}},
        {"inside a denied path", {"src/a"}, {"src"}, {}, {"src"}},
        {"prefix without separator", {"srcx"}, {"src"}, {"srcx"}, {"src"}},
        {"in both lists", {"a", "b"}, {"b"}, {"a"}, {"b"}},
        {"sorted", {"b", "a"}, {"z", "y"}, {"a", "b"}, {"y", "z"}},
        {"composed order", {"\u00e9", "e\u0301x", "f"}, {}, {"f", "\u00e9", "e\u0301x"}, {}},
        {"decomposed denial", {"\u00e9/a"}, {"e\u0301"}, {}, {"e\u0301"}},
        {"accepted shapes", {"~/notes", "a/b:c", "with space"}, {}, {"a/b:c", "with space", "~/notes"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Passing nullopt for both sets is what leaves fileAccess unset below; two empty lists
        // would create a record.
        const auto draft = Intake::scope(settled(), "root.1", row.allow, row.deny, std::nullopt, std::nullopt);
        EXPECT_EQ(draft.allow, row.expectedAllow);
        EXPECT_EQ(draft.deny, row.expectedDeny);
        EXPECT_EQ(draft.status, "scope_draft_candidate");
        EXPECT_EQ(draft.projectRoot, "root.1");
        EXPECT_EQ(draft.authority, "none");
        EXPECT_FALSE(draft.fileIOStarted);
        EXPECT_FALSE(draft.fileAccess);
    }
}

// Read and write sets pass the deny filter; empty sets give an access record with empty lists.
TEST(IntentScope, FileAccessSets) {
    auto draft = Intake::scope(settled(), "r", {}, {}, Paths{}, Paths{});
    ASSERT_TRUE(draft.fileAccess);
    EXPECT_EQ(draft.fileAccess->schema, "tavrix.native_scope_file_access.v1");
    EXPECT_TRUE(draft.fileAccess->readSet.empty() && draft.fileAccess->writeSet.empty());
    // An empty set is written as an empty array, not as null or a missing key, for which at()
    // would throw.
    EXPECT_EQ(draft.toJSON().at("fileAccess").at("readSet"), nlohmann::json::array());

    // src/secret/k lies inside the denied path and src contains it, so both go. The allow list
    // does not limit these sets: a, b and out stay although only docs is allowed.
    draft =
        Intake::scope(settled(), "r", {"docs"}, {"src/secret"}, Paths{"src/secret/k", "b", "a"}, Paths{"src", "out"});
    EXPECT_EQ(draft.fileAccess->readSet, (Paths{"a", "b"}));
    EXPECT_EQ(draft.fileAccess->writeSet, (Paths{"out"}));
}

// The same inputs in any order give equal drafts.
TEST(IntentScope, ShuffledInputsGiveEqualDrafts) {
    // The denials have work to do in each order: src/gen removes src, and tests removes tests/x
    // from the allow list and tests/t from the read set.
    Paths allow{"src", "docs/a", "docs/b", "lib", "tests/x", "\u00e9"};
    Paths deny{"src/gen", "tests", "zz"};
    Paths reads{"a", "b", "c/d", "tests/t"};
    Paths writes{"out/1", "out/2"};
    const auto first = Intake::scope(settled(), "r", allow, deny, reads, writes);
    std::mt19937 shuffle(7);
    for (int round = 0; round < 5; ++round) {
        for (auto* list : {&allow, &deny, &reads, &writes})
            std::shuffle(list->begin(), list->end(), shuffle);
        EXPECT_EQ(Intake::scope(settled(), "r", allow, deny, reads, writes), first);
    }
}

// Every refusal is invalidRequest and nothing is returned.
TEST(IntentScope, Refusals) {
    // Each of these drafts changes one field of a valid draft, so a refusal points to that field.
    auto waiting = settled();
    waiting.status = "needs_user_input";
    auto granting = settled();
    granting.instructionIsGrant = true;
    auto planned = settled();
    planned.planningStarted = true;
    auto persisted = settled();
    persisted.rawRequestPersisted = true;
    auto otherSchema = settled();
    otherSchema.schema = "tavrix.native_intent_intake.v2";

    struct Row {
        const char* label;
        NativeIntentIntakeDraft draft;
        std::string root;
        Paths allow;
        Paths deny;
        OptionalPaths reads;
        OptionalPaths writes;
    };
    const auto good = settled();
    // Rows with a repeated or misshapen read or write path pass an empty list for the other set,
    // because a set given alone is itself refused and would mask the case meant. The two deny
    // spellings differ in bytes but compose to the same U+00E9. C:/x is refused, while the filter
    // test accepts the colon in a/b:c.
    const std::vector<Row> rows{
        {"needs user input", waiting, "r", {}, {}, std::nullopt, std::nullopt},
        {"grant", granting, "r", {}, {}, std::nullopt, std::nullopt},
        {"planning started", planned, "r", {}, {}, std::nullopt, std::nullopt},
        {"raw request kept", persisted, "r", {}, {}, std::nullopt, std::nullopt},
        {"other schema", otherSchema, "r", {}, {}, std::nullopt, std::nullopt},
        {"absolute root", good, "/abs", {}, {}, std::nullopt, std::nullopt},
        {"read set alone", good, "r", {}, {}, Paths{"a"}, std::nullopt},
        {"write set alone", good, "r", {}, {}, std::nullopt, Paths{"a"}},
        {"repeated allow", good, "r", {"a", "a"}, {}, std::nullopt, std::nullopt},
        {"canonically repeated deny", good, "r", {}, {"\u00e9", "e\u0301"}, std::nullopt, std::nullopt},
        {"repeated read", good, "r", {}, {}, Paths{"a", "a"}, Paths{}},
        {"repeated write", good, "r", {}, {}, Paths{}, Paths{"a", "a"}},
        {"absolute path", good, "r", {"/etc"}, {}, std::nullopt, std::nullopt},
        {"trailing slash", good, "r", {"a/"}, {}, std::nullopt, std::nullopt},
        {"dot component", good, "r", {"a/./b"}, {}, std::nullopt, std::nullopt},
        {"dotdot component", good, "r", {}, {"../a"}, std::nullopt, std::nullopt},
        {"drive letter", good, "r", {"C:/x"}, {}, std::nullopt, std::nullopt},
        {"backslash", good, "r", {"a\\b"}, {}, std::nullopt, std::nullopt},
        {"asterisk", good, "r", {"*.c"}, {}, std::nullopt, std::nullopt},
        {"question mark", good, "r", {}, {}, Paths{"a?"}, Paths{}},
        {"leading space", good, "r", {" a"}, {}, std::nullopt, std::nullopt},
        {"tab", good, "r", {}, {}, Paths{}, Paths{"a\tb"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Intake::scope(row.draft, row.root, row.allow, row.deny, row.reads, row.writes),
                          E::invalidRequest);
    }
}

// A decoded draft with unsorted lists keeps them; scope() over the same lists differs from it.
TEST(IntentScope, DecodedDraftIsNotCanonicalised) {
    // The lists break both rules that scope() applies: b stands before a, and s/x lies inside the
    // denied s.
    const auto decoded = NativeScopeDraft::fromJSON(nlohmann::json::parse(
        R"({"status":"scope_draft_candidate","projectRoot":"r","allow":["b","a","s/x"],"deny":["s"],
            "authority":"none","fileIOStarted":false})"));
    EXPECT_EQ(decoded.allow, (Paths{"b", "a", "s/x"}));
    // scope() reduces allow to a, b here, so the drafts differ. Code that holds a decoded draft
    // cannot assume its lists are sorted or filtered.
    EXPECT_NE(Intake::scope(settled(), "r", decoded.allow, decoded.deny, std::nullopt, std::nullopt), decoded);
}

} // namespace
} // namespace tavrix
