// Reviewed intakes: the strict reader, the structure rules, the recomputed file scope and
// the binding to a plan's run id, goal and roles.
#include "runtime/foundation/Error.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/workflow/NativeAgentWorkflowReviewedIntake.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeAgentWorkflowReviewedIntakeTests {
namespace {

using Reviewed = NativeAgentWorkflowReviewedIntake;
using WE = NativeAgentWorkflowError;
using Paths = std::vector<std::string>;
// Shared by settled(), record() and the binding tests. The plan content digest covers this exact
// text, so a test that passes any other string to validate() gets a stale record.
const std::string goal = "Fix the login bug";

// The goal and the deliverable both stand word for word in the request, at bytes 0 to 17 and 26 to
// 43, so provenance can be found by exact match. The fixed time keeps separate calls equal, which
// FileScope needs: it computes a scope from one draft and attaches it to a record built from
// another.
NativeIntentIntakeDraft settled() {
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate c;
    c.goal = goal;
    c.deliverables = {"a regression test"};
    return NativeIntentIntakeRuntime::prepare("req-1", "proj", request, c,
                                              NativeIntentIntakeRuntime::exactMatchProvenance(request, c), {},
                                              std::string("2026-01-31T08:15:00Z"));
}

// PlanBinding edits the role at index 1, the builder, so keep this order or change that index with
// it.
std::vector<NativeAgentWorkflowRole> roles() {
    NativeAgentWorkflowRole a;
    a.id = "planner";
    a.prompt = "Plan the fix";
    NativeAgentWorkflowRole b;
    b.id = "builder";
    b.prompt = "Write the fix";
    b.dependencies = {"planner"};
    return {a, b};
}

// The digest is taken over "run-1", the shared goal and roles(), so only those inputs validate
// against the result. The revision 3 and the 64 'b' digits are merely well-formed values. make()
// checks the scope itself, which is why FileScope expects its failures from this call.
Reviewed record(std::optional<NativeScopeDraft> scope = std::nullopt) {
    return Reviewed::make(settled(), std::string("session-1"), 3, std::string(64, 'b'),
                          Reviewed::contentSHA256("run-1", goal, roles()), std::move(scope));
}

// E is deduced from the expected code, so one helper serves both the workflow and the intake error
// enums. An Error of another enum is not caught here; it escapes and fails the test.
template <class E>
void expectFailure(const std::function<void()>& body, E expected) {
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

// The content digest ignores role order; a changed prompt, run id or goal is stale while the
// record alone stays valid.
TEST(ReviewedIntake, PlanBinding) {
    const auto r = record();
    auto reversed = roles();
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Reviewed::contentSHA256("run-1", goal, reversed), r.planContentSHA256);
    EXPECT_NO_THROW(r.validate("run-1", goal, reversed));
    auto edited = roles();
    edited[1].prompt += "!";
    // validateStructure() takes no plan, so it cannot notice the edited prompt; only the
    // three-argument validate() compares the two.
    EXPECT_NO_THROW(r.validateStructure());
    expectFailure([&] { r.validate("run-1", goal, edited); }, WE::staleReviewedIntake);
    expectFailure([&] { r.validate("run-2", goal, roles()); }, WE::staleReviewedIntake);
    // One trailing space is enough to go stale: the goal is not trimmed before it is compared.
    expectFailure([&] { r.validate("run-1", goal + " ", roles()); }, WE::staleReviewedIntake);
}

// Every structure rule refuses with invalidReviewedIntake; limits themselves pass.
TEST(ReviewedIntake, StructureRules) {
    // Each edit changes one fresh, valid record, and `valid` says whether validateStructure() must
    // still accept it.
    struct Row {
        const char* label;
        std::function<void(Reviewed&)> edit;
        bool valid;
    };
    // Both goal length rows use this same span, so between the accepted 4000 and the refused 4001
    // only the length differs.
    const auto spanned = [](Reviewed& r) { r.intake.sourceSpans.goal = {{0, 3}}; };
    const std::vector<Row> rows{
        {"revision 0", [](auto& r) { r.baseDraftRevision = 0; }, true},
        {"revision -1", [](auto& r) { r.baseDraftRevision = -1; }, false},
        {"revision INT64_MAX", [](auto& r) { r.baseDraftRevision = INT64_MAX; }, false},
        {"no revision or session",
         [](auto& r) {
             // Session and base revision are both optional, and a record with neither is still
             // valid; the rules on their form apply only when they are present.
             r.baseDraftRevision.reset();
             r.sessionID.reset();
         },
         true},
        {"bad session id", [](auto& r) { r.sessionID = "-x"; }, false},
        {"goal of 4000",
         [&](auto& r) {
             spanned(r);
             r.intake.candidate.goal = std::string(4000, 'g');
         },
         true},
        {"goal of 4001",
         [&](auto& r) {
             spanned(r);
             r.intake.candidate.goal = std::string(4001, 'g');
         },
         false},
        {"goal with leading space", [](auto& r) { r.intake.candidate.goal = " Fix"; }, false},
        {"goal with tab inside", [](auto& r) { r.intake.candidate.goal = "Fix\tit"; }, true},
        {"goal with U+0007", [](auto& r) { r.intake.candidate.goal = "Fix\x07it"; }, false},
        {"schema", [](auto& r) { r.schema = "tavrix.other.v1"; }, false},
        {"status", [](auto& r) { r.intake.status = "needs_user_input"; }, false},
        {"planning started", [](auto& r) { r.intake.planningStarted = true; }, false},
        {"unresolved field", [](auto& r) { r.intake.unresolvedFields = {"target"}; }, false},
        {"bad hash", [](auto& r) { r.baseDraftSHA256 = std::string(64, 'B'); }, false},
        {"fraction in createdAt", [](auto& r) { r.intake.createdAt = "2026-01-31T08:15:00.5Z"; }, false},
        {"offset in createdAt", [](auto& r) { r.intake.createdAt = "2026-01-31T08:15:00+00:00"; }, false},
        {"no deliverable", [](auto& r) { r.intake.candidate.deliverables.clear(); }, false},
        {"equal deliverables",
         [](auto& r) {
             r.intake.candidate.deliverables = {"x", "x"};
         },
         false},
        {"33 deliverables", [](auto& r) { r.intake.candidate.deliverables.assign(33, "x"); }, false},
        {"target without spans", [](auto& r) { r.intake.candidate.target = "login"; }, false},
        {"empty target with spans",
         [](auto& r) {
             // The counterpart of the row above: a target needs spans, but spans do not need a
             // target. The candidate's target is left unset here.
             r.intake.sourceSpans.target = {{0, 1}};
         },
         true},
        {"empty span",
         [](auto& r) {
             // Start equals end, so the span covers no text; the end has to lie beyond the start.
             r.intake.sourceSpans.goal = {{2, 2}};
         },
         false},
        {"span end 32769",
         [](auto& r) {
             // The span is in order and not empty, so its end alone is what gets refused.
             r.intake.sourceSpans.goal = {{0, 32769}};
         },
         false},
        {"17 spans",
         [](auto& r) {
             // A single {0, 1} is a good span, as the target row shows, so the refusal concerns
             // the list and not one of its entries.
             r.intake.sourceSpans.goal.assign(17, {0, 1});
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Built anew for each row, so that one row's edit cannot decide the outcome of the next.
        auto r = record();
        row.edit(r);
        if (row.valid) {
            EXPECT_NO_THROW(r.validateStructure());
        } else {
            expectFailure([&] { r.validateStructure(); }, WE::invalidReviewedIntake);
        }
    }
}

// A file scope must be exactly its recomputed form; scope refusals are the intake's own.
TEST(ReviewedIntake, FileScope) {
    // The allow list goes in as "src", "docs" on purpose: the computed scope holds it in sorted
    // order, which the unsorted case below depends on.
    const auto computed = NativeIntentIntakeRuntime::scope(settled(), "proj", {"src", "docs"}, {"src/secret"},
                                                           Paths{"docs"}, Paths{"docs/a.md"});
    EXPECT_NO_THROW(record(computed));
    auto unsorted = computed;
    // These are the very paths given to scope() above, in the order they were given. The same set
    // in another order is refused, because the stored scope must equal the recomputed one and not
    // just mean the same.
    unsorted.allow = {"src", "docs"};
    expectFailure([&] { (void)record(unsorted); }, WE::invalidReviewedIntake);
    auto noAccess = computed;
    noAccess.fileAccess.reset();
    expectFailure([&] { (void)record(noAccess); }, WE::invalidReviewedIntake);
    auto slashRoot = computed;
    // This refusal comes from the intake's own check while the scope is recomputed, hence the
    // other error enum.
    slashRoot.projectRoot = "/";
    expectFailure([&] { (void)record(slashRoot); }, NativeIntentIntakeError::invalidRequest);
}

// The strict reader: extra keys at each level are refused before values are read, a null
// file scope fails reading, null optional scalars count as absent, and the written form reads back.
TEST(ReviewedIntake, StrictReading) {
    const auto computed = NativeIntentIntakeRuntime::scope(settled(), "proj", {"docs"}, {}, Paths{"docs"}, Paths{});
    const auto r = record(computed);
    const auto json = r.toJSON();
    // The unchanged document has to read back first; otherwise the failures below could not be put
    // down to the single change each one makes.
    EXPECT_EQ(Reviewed::fromJSON(json), r);
    for (const char* pointer :
         {"/extra", "/intake/extra", "/intake/candidate/extra", "/intake/sourceSpans/extra",
          "/intake/sourceSpans/goal/0/third", "/fileScope/extra", "/fileScope/fileAccess/extra"}) {
        SCOPED_TRACE(pointer);
        auto changed = json;
        // Indexing by pointer creates the missing key. The path through goal/0 relies on the
        // settled draft having at least one goal span.
        changed[nlohmann::json::json_pointer(pointer)] = 1;
        expectFailure([&] { (void)Reviewed::fromJSON(changed); }, WE::invalidReviewedIntake);
    }
    auto nullScope = json;
    nullScope["fileScope"] = nullptr;
    EXPECT_THROW((void)Reviewed::fromJSON(nullScope), Error<JSONDecodingError>);
    auto noAccess = json;
    // Left out of the JSON, file access is a decoding error; left out of a scope in memory, as in
    // FileScope, it is invalidReviewedIntake.
    noAccess["fileScope"].erase("fileAccess");
    EXPECT_THROW((void)Reviewed::fromJSON(noAccess), Error<JSONDecodingError>);
    auto nulls = json;
    nulls["sessionID"] = nullptr;
    nulls["baseDraftRevision"] = nullptr;
    const auto read = Reviewed::fromJSON(nulls);
    EXPECT_FALSE(read.sessionID || read.baseDraftRevision);
    auto stale = json;
    // -1 is a proper integer, so it decodes and is then refused by the structure rule, which shows
    // that fromJSON() applies those rules as well.
    stale["baseDraftRevision"] = -1;
    expectFailure([&] { (void)Reviewed::fromJSON(stale); }, WE::invalidReviewedIntake);
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowReviewedIntakeTests
