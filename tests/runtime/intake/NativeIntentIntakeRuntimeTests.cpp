// Intent intake drafts: exact scalar spans of the candidate's texts in the request, the draft
// that prepare() builds over them (unresolved fields emptied and questioned, fixed statements),
// and every refusal by its case.
#include "fakes/FakeClock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Intake = NativeIntentIntakeRuntime;
using Candidate = NativeIntentIntakeCandidate;
using Question = NativeIntentClarifyingQuestion;
using Span = NativeIntentSourceSpan;
using E = NativeIntentIntakeError;

// Span expectations depend on this exact text: it is 44 scalars long, "Fix the login bug" covers 0
// to 17 and "a regression test" 26 to 43. Rewording it shifts the offsets used in the tests below.
const std::string kRequest = "Fix the login bug and add a regression test.";
// Passing a fixed time keeps drafts independent of the clock; std::nullopt is what makes prepare()
// ask a clock instead.
const std::optional<std::string> kCreatedAt = std::string("2026-01-31T08:15:00Z");

// Fills only the two fields that most tests vary. Target, prohibited actions and the rest keep
// their defaults, so a test that needs them sets them on the returned value.
Candidate candidate(std::string goal, std::vector<std::string> deliverables) {
    Candidate c;
    c.goal = std::move(goal);
    c.deliverables = std::move(deliverables);
    return c;
}

// Runs both steps in order, computing the spans from the same request and candidate that prepare()
// receives, so the two agree. Tests that need mismatched or excessive spans call prepare()
// directly.
NativeIntentIntakeDraft prepared(const std::string& request, const Candidate& c,
                                 const std::vector<Question>& questions = {},
                                 const std::optional<std::string>& createdAt = kCreatedAt) {
    return Intake::prepare("req-1", "proj.a", request, c, Intake::exactMatchProvenance(request, c), questions,
                           createdAt);
}

// The count is of pieces, not of characters or bytes: 4000 copies of a three-byte syllable make
// 12000 bytes.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Goal and deliverables found: a settled draft with the fixed schema and statements, the given
// creation time, spans over the found texts, and the digest of the untrimmed request.
TEST(IntentIntake, FoundFieldsGiveADraftCandidate) {
    // The two leading spaces shift every offset by 2, which shows whether spans are counted in the
    // request as given or in a trimmed copy.
    const std::string request = "  " + kRequest + "\n";
    const auto draft = prepared(request, candidate("  Fix the login bug ", {"a regression test"}));
    EXPECT_EQ(draft.schema, "tavrix.native_intent_intake.v1");
    EXPECT_EQ(draft.status, "draft_candidate");
    EXPECT_EQ(draft.requestID, "req-1");
    EXPECT_EQ(draft.projectID, "proj.a");
    EXPECT_EQ(draft.sourceRequestSHA256, sha256Hex(request));
    // Guards against hashing the trimmed text, which would give the digest of kRequest.
    EXPECT_NE(draft.sourceRequestSHA256, sha256Hex(kRequest));
    EXPECT_EQ(draft.candidate.goal, "Fix the login bug");
    // The goal is trimmed before the search. Searched as written, with its blanks, it would have
    // matched from 0 to 20 instead of 2 to 19.
    EXPECT_EQ(draft.sourceSpans.goal, (std::vector<Span>{{2, 19}}));
    EXPECT_EQ(draft.sourceSpans.deliverables, (std::vector<Span>{{28, 45}}));
    EXPECT_TRUE(draft.sourceSpans.target.empty());
    EXPECT_TRUE(draft.unresolvedFields.empty());
    EXPECT_TRUE(draft.clarifyingQuestions.empty());
    EXPECT_EQ(draft.createdAt, "2026-01-31T08:15:00Z");
    EXPECT_EQ(draft.authority, "none");
    // One flag set to true is enough to fail this: a draft records a request and grants or starts
    // nothing.
    EXPECT_FALSE(draft.instructionIsGrant || draft.rawRequestPersisted || draft.planningStarted ||
                 draft.executionStarted);
    EXPECT_EQ(NativeIntentIntakeDraft::fromJSON(draft.toJSON()), draft);
}

// A goal absent from the request is emptied and questioned with the default Korean question;
// empty deliverables are unresolved though nothing was cleared; an empty target is neither.
TEST(IntentIntake, UnfoundAndEmptyFields) {
    // Goal and target are both absent from the request while the deliverable is present, so just
    // the first two should be emptied and listed, goal before target.
    auto c = candidate("Rewrite the parser", {"a regression test"});
    c.target = "the parser";
    auto draft = prepared(kRequest, c);
    EXPECT_EQ(draft.candidate.goal, "");
    EXPECT_TRUE(draft.sourceSpans.goal.empty());
    EXPECT_EQ(draft.candidate.target, "");
    EXPECT_EQ(draft.unresolvedFields, (std::vector<std::string>{"goal", "target"}));
    ASSERT_EQ(draft.clarifyingQuestions.size(), 2u);
    const Question expected{"goal",
                            "이 항목을 요청에서 확인할 수 없습니다. 값을 정하거나 미지정으로 둘지 선택해 주세요.",
                            {"사용자가 값 지정", "미지정으로 유지"}};
    EXPECT_EQ(draft.clarifyingQuestions[0], expected);
    EXPECT_EQ(draft.status, "needs_user_input");

    // The target is empty here too, yet only deliverables is reported: an empty list needs an
    // answer, an empty target does not.
    draft = prepared(kRequest, candidate("Fix the login bug", {}));
    EXPECT_EQ(draft.unresolvedFields, (std::vector<std::string>{"deliverables"}));
    EXPECT_EQ(draft.clarifyingQuestions.size(), 1u);
    EXPECT_EQ(draft.clarifyingQuestions[0].field, "deliverables");

    // A caller question for an unresolved field stands in for the default one.
    const Question own{"goal", "무엇을 고칠까요?", {" 로그인 ", "회원가입"}};
    // The caller's question replaces the default one rather than joining it, so the list holds one
    // entry. Its choices come back with their surrounding blanks, although blanks are ignored when
    // choices are compared for equality.
    draft = prepared(kRequest, candidate("nowhere", {"a regression test"}), {own});
    EXPECT_EQ(draft.clarifyingQuestions, std::vector<Question>{own});
    EXPECT_EQ(draft.clarifyingQuestions[0].choices[0], " 로그인 ");

    // A caller question on a resolved field keeps the draft waiting for the person.
    draft =
        prepared(kRequest, candidate("Fix the login bug", {"a regression test"}), {{"target", "어디요?", {"a", "b"}}});
    // The status follows the questions as well as the unresolved fields: nothing is unresolved
    // here, but one open question is enough to hold the draft back.
    EXPECT_TRUE(draft.unresolvedFields.empty());
    EXPECT_EQ(draft.status, "needs_user_input");
}

// Spans count Unicode scalars and report overlapping occurrences; a list field's spans run
// over its items in order.
TEST(IntentIntake, SpansCountScalarsAndOverlap) {
    // After a match at 0 the search resumes one scalar on, not after the match, so "aa" is found
    // again at 1.
    auto spans = Intake::exactMatchProvenance("aaa", candidate("aa", {}));
    EXPECT_EQ(spans.goal, (std::vector<Span>{{0, 2}, {1, 3}}));
    // The accent is a scalar of its own, so "fix" starts at 3; bytes would give 4 and whole
    // characters 2. The emoji with its skin tone takes two scalars, 7 to 9. Spans follow item
    // order, so "now" at 10 comes before the emoji at 7.
    spans = Intake::exactMatchProvenance("e\u0301 fix 👍🏽 now", candidate("fix", {"now", "👍🏽"}));
    EXPECT_EQ(spans.goal, (std::vector<Span>{{3, 6}}));
    EXPECT_EQ(spans.deliverables, (std::vector<Span>{{10, 13}, {7, 9}}));
    // No normalisation: the composed é does not match the decomposed one.
    spans = Intake::exactMatchProvenance("e\u0301", candidate("\u00e9", {}));
    EXPECT_TRUE(spans.goal.empty());
}

// Refusals of span search and prepare, each by its case; the limits themselves pass.
TEST(IntentIntake, RefusalTable) {
    const std::string seventeen = repeated("go ", 17);
    // Span search returns all 17 goal matches without complaint; it is prepare() that refuses
    // them. For deliverables the search itself refuses, as the first table row shows.
    const auto goal17 = Intake::exactMatchProvenance(seventeen, candidate("go", {}));
    EXPECT_EQ(goal17.goal.size(), 17u);
    EXPECT_THROW_CASE((void)Intake::prepare("r", "p", seventeen, candidate("go", {}), goal17, {}, kCreatedAt),
                      E::invalidProvenance);

    std::vector<std::string> items33;
    for (int i = 0; i < 33; ++i)
        items33.push_back("item" + std::to_string(i));
    auto items32 = items33;
    items32.pop_back();
    const std::string fourThousand = repeated("한", 4000);
    const std::string emoji4000 = repeated("👍🏽", 4000); // 4,000 clusters, 8,000 scalars
    // The 4000 limit applies after trimming, since the surrounding white space would otherwise
    // push this request over it. The goal matches 4000 times, which the search accepts.
    EXPECT_NO_THROW((void)Intake::exactMatchProvenance(" \n" + fourThousand + "\t\n", candidate("한", {})));
    // A tab inside the request is allowed, unlike the escape character in the table, and so is an
    // empty goal.
    EXPECT_NO_THROW((void)Intake::exactMatchProvenance("a\tb", candidate("", items32)));

    struct Row {
        const char* label;
        std::string request;
        Candidate c;
        E expected;
    };
    // These cases are refused by span search alone, before prepare() is reached. In the two-item
    // row "a" and "b" match nine times each, so the 18 spans are counted over the whole list, not
    // per item. Duplicates are compared in canonical form, so composed and decomposed é collide
    // here although the search treats them as different texts. The escape literal is split because
    // "\x1bb" would read the last b as another hex digit.
    const std::vector<Row> rows{
        {"deliverables found 17 times", seventeen, candidate("", {"go "}), E::invalidProvenance},
        {"17 over two items", repeated("ab ", 9), candidate("", {"a", "b"}), E::invalidProvenance},
        {"33 deliverables", "x", candidate("", items33), E::invalidCandidate},
        {"33 prohibited", "x",
         [&] {
             auto c = candidate("", {});
             c.prohibitedActions = items33;
             return c;
         }(),
         E::invalidCandidate},
        {"duplicate after trim", "x", candidate("", {"a", "  a"}), E::invalidCandidate},
        {"canonical duplicate", "x", candidate("", {"\u00e9", "e\u0301"}), E::invalidCandidate},
        {"blank item", "x", candidate("", {" "}), E::invalidCandidate},
        {"goal too long", "x", candidate(fourThousand + "a", {}), E::invalidCandidate},
        {"goal control", "x", candidate("a\x1b", {}), E::invalidCandidate},
        {"4001 characters", fourThousand + "a", candidate("", {}), E::invalidRequest},
        {"32769 bytes in one character", "e" + repeated("\u0301", 16384), candidate("", {}), E::invalidRequest},
        {"escape",
         "a\x1b"
         "b",
         candidate("", {}), E::invalidRequest},
        {"blank", " \n\r\n", candidate("", {}), E::invalidRequest},
        {"invalid UTF-8", "a\xff", candidate("", {}), E::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Intake::exactMatchProvenance(row.request, row.c), row.expected);
    }
    // Exactly 32768 bytes: 1 for "e", 16383 accents of 2 bytes each, and 1 for "a". One byte more
    // is refused in the table.
    EXPECT_NO_THROW((void)Intake::exactMatchProvenance("e" + repeated("\u0301", 16383) + "a", candidate("", {})));
    // Length is counted in whole characters, so 8000 scalars pass as 4000. At 8 bytes each they
    // take 32000 bytes, which also stays under the byte limit.
    EXPECT_NO_THROW((void)Intake::exactMatchProvenance(emoji4000, candidate("", {})));
}

// prepare's own checks: identifiers, spans, questions and the creation time.
TEST(IntentIntake, PrepareRefusals) {
    const auto c = candidate("Fix the login bug", {"a regression test"});
    const auto good = Intake::exactMatchProvenance(kRequest, c);
    // Holds project, request and candidate fixed, so a refusal can come only from the four
    // arguments a row supplies.
    const auto run = [&](std::string_view requestID, const NativeIntentIntakeProvenance& provenance,
                         const std::vector<Question>& questions, const std::optional<std::string>& createdAt) {
        return Intake::prepare(requestID, "proj", kRequest, c, provenance, questions, createdAt);
    };
    // Copies the valid spans and replaces the goal's, leaving the deliverables' spans correct.
    const auto withGoal = [&](std::vector<Span> spans) {
        auto p = good;
        p.goal = std::move(spans);
        return p;
    };
    EXPECT_NO_THROW((void)run("r", good, {}, kCreatedAt));
    // 128 characters is the longest identifier accepted; the table refuses 129.
    EXPECT_NO_THROW((void)run(std::string(128, 'a'), good, {}, kCreatedAt));

    struct Row {
        const char* label;
        std::string requestID;
        NativeIntentIntakeProvenance provenance;
        std::vector<Question> questions;
        std::optional<std::string> createdAt;
        E expected;
    };
    // Spans are half-open, so {2, 2} is empty, {40, 45} ends one past the 44 scalars, and {3, 4}
    // covers just the space after "Fix". A blank choice is reported as invalidCandidate and equal
    // choices as invalidAmbiguity; with "a", "a" and "" the blank wins, so blanks are looked for
    // in the whole list before duplicates count. Field names are case-sensitive.
    const std::vector<Row> rows{
        {"leading hyphen", "-r", good, {}, kCreatedAt, E::invalidRequest},
        {"space", "r 1", good, {}, kCreatedAt, E::invalidRequest},
        {"129 characters", std::string(129, 'a'), good, {}, kCreatedAt, E::invalidRequest},
        {"negative start", "r", withGoal({{-1, 2}}), {}, kCreatedAt, E::invalidSpan},
        {"empty span", "r", withGoal({{2, 2}}), {}, kCreatedAt, E::invalidSpan},
        {"past the end", "r", withGoal({{40, 45}}), {}, kCreatedAt, E::invalidSpan},
        {"white space only", "r", withGoal({{3, 4}}), {}, kCreatedAt, E::invalidSpan},
        {"one choice", "r", good, {{"goal", "q", {"a"}}}, kCreatedAt, E::invalidAmbiguity},
        {"nine choices",
         "r",
         good,
         {{"goal", "q", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}}},
         kCreatedAt,
         E::invalidAmbiguity},
        {"blank choice", "r", good, {{"goal", "q", {"a", " "}}}, kCreatedAt, E::invalidCandidate},
        {"equal choices", "r", good, {{"goal", "q", {"a", " a"}}}, kCreatedAt, E::invalidAmbiguity},
        {"equal choices before an empty one",
         "r",
         good,
         {{"goal", "q", {"a", "a", ""}}},
         kCreatedAt,
         E::invalidCandidate},
        {"unknown field", "r", good, {{"Goal", "q", {"a", "b"}}}, kCreatedAt, E::invalidAmbiguity},
        {"blank question", "r", good, {{"goal", " ", {"a", "b"}}}, kCreatedAt, E::invalidAmbiguity},
        {"offset", "r", good, {}, std::string("2026-01-31T08:15:00+09:00"), E::invalidTimestamp},
        {"fraction", "r", good, {}, std::string("2026-01-31T08:15:00.123Z"), E::invalidTimestamp},
        {"no zone", "r", good, {}, std::string("2026-01-31T08:15:00"), E::invalidTimestamp},
        {"month 13", "r", good, {}, std::string("2026-13-31T08:15:00Z"), E::invalidTimestamp},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)run(row.requestID, row.provenance, row.questions, row.createdAt), row.expected);
    }
    // The questions are identical and on one field, so only their number can be at fault: 17 are
    // refused, and 16 pass despite the repetition.
    std::vector<Question> seventeen(17, Question{"goal", "q", {"a", "b"}});
    EXPECT_THROW_CASE((void)run("r", good, seventeen, kCreatedAt), E::invalidAmbiguity);
    seventeen.pop_back();
    EXPECT_NO_THROW((void)run("r", good, seventeen, kCreatedAt));
}

// Without a creation time the clock's time is written in whole seconds with "Z".
TEST(IntentIntake, AbsentCreationTimeComesFromTheClock) {
    // The fraction .789 tells cutting from rounding: the expected second stays 06, where rounding
    // would give 07.
    const test::FakeClock clock(*iso8601::parse("2026-02-03T04:05:06.789Z"));
    const auto c = candidate("Fix the login bug", {"a regression test"});
    const auto draft =
        Intake::prepare("r", "p", kRequest, c, Intake::exactMatchProvenance(kRequest, c), {}, std::nullopt, clock);
    EXPECT_EQ(draft.createdAt, "2026-02-03T04:05:06Z");
}

} // namespace
} // namespace tavrix
