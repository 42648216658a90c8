// A Pellix review request is checked rule by rule; contexts differ in digest whenever any
// field, the absent prior output included, differs.
#include "runtime/drumo/NativeDrumoPellixReviewRequest.hpp"
#include "runtime/drumo/NativeDrumoPellixReviewRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// Builds the baseline that the tests below start from. It must itself pass validate(), because the
// Validation rows each alter one field of it, and a refusal only says something about that field
// if the rest is acceptable. The three digests use different letters so that mixing them up on one
// side of the JSON round trip breaks the equality check.
NativeDrumoPellixReviewRequest pellixRequest() {
    NativeDrumoPellixReviewRequest request;
    request.workflowID = "wf-1";
    request.workingDirectory = "/work/site";
    request.corpusReceiptSHA256 = std::string(64, 'a');
    request.sourceExcerptSHA256 = std::string(64, 'b');
    request.codeSnapshotSHA256 = std::string(64, 'c');
    request.analystPrompt = "Find the pattern.";
    request.reviewerInstruction = "Review the evidence.";
    // Filled by position, with the timeout first. 240 and 65536 sit at the upper edge: the rows
    // below have 241 seconds and a 65537-byte stderr limit refused.
    request.limits = {240, 65536, 65536};
    return request;
}

// Each change is refused with invalidRequest, or passes, as its row says.
TEST(NativeDrumoPellixReviewRequestTest, Validation) {
    using Change = std::function<void(NativeDrumoPellixReviewRequest&)>;
    // One case: the label names it in failure output, change edits a fresh baseline, and valid
    // picks which expectation runs.
    struct Row {
        const char* label;
        Change change;
        bool valid;
    };
    // Length limits are tested on both sides of the edge where a pair is given: 2 and 3, then 96
    // and 97 for the workflow id, 32768 and 32769 for the analyst prompt.
    const std::vector<Row> rows{
        {"as built", [](auto&) {}, true},
        {"workflow id of 2", [](auto& r) { r.workflowID = "ab"; }, false},
        {"workflow id of 3", [](auto& r) { r.workflowID = "abc"; }, true},
        {"workflow id of 96", [](auto& r) { r.workflowID = std::string(96, 'w'); }, true},
        {"workflow id of 97", [](auto& r) { r.workflowID = std::string(97, 'w'); }, false},
        {"workflow id with a leading stop", [](auto& r) { r.workflowID = ".wf"; }, false},
        {"workflow id with a leading hyphen", [](auto& r) { r.workflowID = "-wf"; }, false},
        {"relative folder", [](auto& r) { r.workingDirectory = "work/site"; }, false},
        {"folder with ..", [](auto& r) { r.workingDirectory = "/work/../site"; }, false},
        {"upper-case digest", [](auto& r) { r.sourceExcerptSHA256 = std::string(64, 'A'); }, false},
        {"empty analyst prompt", [](auto& r) { r.analystPrompt.clear(); }, false},
        {"32,768-byte analyst prompt", [](auto& r) { r.analystPrompt = std::string(32768, 'p'); }, true},
        {"32,769-byte analyst prompt", [](auto& r) { r.analystPrompt = std::string(32769, 'p'); }, false},
        {"16,384 three-byte characters",
         [](auto& r) {
             // Shows that the limit counts bytes, not characters: 16384 characters of three UTF-8
             // bytes each make 49152 bytes, over 32768, although the character count is only half
             // the limit.
             r.analystPrompt.clear();
             for (int i = 0; i < 16384; ++i)
                 r.analystPrompt += "가";
         },
         false},
        {"16,384-byte instruction", [](auto& r) { r.reviewerInstruction = std::string(16384, 'i'); }, true},
        {"16,384 × 가 as instruction",
         [](auto& r) {
             // The same 49152 bytes against the smaller instruction limit. The row above accepts
             // 16384 one-byte characters, so with an equal character count only the byte length
             // can cause this refusal.
             r.reviewerInstruction.clear();
             for (int i = 0; i < 16384; ++i)
                 r.reviewerInstruction += "가";
         },
         false},
        {"timeout 241", [](auto& r) { r.limits.timeoutSeconds = 241; }, false},
        {"output limit 0", [](auto& r) { r.limits.stdoutLimitBytes = 0; }, false},
        {"output limit 65,537", [](auto& r) { r.limits.stderrLimitBytes = 65537; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Rebuilt for each row so that one row's change can't leak into the next.
        auto request = pellixRequest();
        row.change(request);
        if (row.valid) {
            EXPECT_NO_THROW(request.validate());
        } else {
            EXPECT_THROW_CASE(request.validate(), NativeDrumoPellixReviewError::invalidRequest);
        }
    }
}

// The request's JSON carries every field and reads back equal.
TEST(NativeDrumoPellixReviewRequestTest, JSONRoundTrip) {
    const auto request = pellixRequest();
    const auto json = request.toJSON();
    // The member holds a plain path but the JSON holds a file URL, so fromJSON has to turn it back
    // into a path for the equality below to hold.
    EXPECT_EQ(json.at("workingDirectory"), "file:///work/site");
    EXPECT_EQ(json.at("limits").at("timeoutSeconds"), 240);
    EXPECT_EQ(NativeDrumoPellixReviewRequest::fromJSON(json), request);
}

// The analyst's context has no prior-output key, so it digests apart from one that has it.
TEST(NativeDrumoPellixReviewRequestTest, ContextDigestCoversPriorOutput) {
    // Role, model and provider are left unset here, so the expectations on them below check the
    // defaults.
    NativeDrumoPellixAuthorizationContext context;
    context.actionID = NativeDrumoPellixReviewRuntime::actionID;
    context.permissionID = NativeDrumoPellixReviewRuntime::permissionID;
    context.workflowID = "wf-1";
    context.requestDigest = NativeDrumoPellixReviewRuntime::digest(pellixRequest().toJSON());
    context.promptSHA256 = NativeDrumoPellixReviewRuntime::sha256(std::string_view("Find the pattern."));
    context.workingDirectory = "/work/site";
    context.arguments = {"exec", "--", "Find the pattern."};
    const auto json = context.toJSON();
    EXPECT_FALSE(json.contains("priorOutputSHA256"));
    EXPECT_EQ(json.at("role"), "pattern_analyst");
    EXPECT_EQ(json.at("model"), "gpt-6-astra");
    EXPECT_EQ(json.at("provider"), "codex");
    auto withPrior = context;
    // The only difference from context, so the digests can differ only through this member.
    withPrior.priorOutputSHA256 = NativeDrumoPellixReviewRuntime::sha256(std::string_view(""));
    EXPECT_NE(NativeDrumoPellixReviewRuntime::digest(context.toJSON()),
              NativeDrumoPellixReviewRuntime::digest(withPrior.toJSON()));
    // Copied from context rather than withPrior, which leaves the role as the sole difference.
    auto reviewer = context;
    reviewer.role = NativeDrumoPellixReviewRole::reviewer;
    EXPECT_NE(NativeDrumoPellixReviewRuntime::digest(context.toJSON()),
              NativeDrumoPellixReviewRuntime::digest(reviewer.toJSON()));
}

// Events leave absent members out; snapshots claim no proof.
TEST(NativeDrumoPellixReviewRequestTest, EventsAndSnapshots) {
    NativeDrumoPellixReviewEvent event;
    event.workflowID = "wf-1";
    event.state = NativeDrumoPellixReviewState::analystRunning;
    event.phase = "start_reserved";
    const auto json = event.toJSON();
    // Compares the whole object, so an absent member written as null would fail just as a missing
    // key would. The requested provider and model weren't set above and come from the event's
    // defaults.
    EXPECT_EQ(json, (nlohmann::json{{"workflowID", "wf-1"},
                                    {"state", "analystRunning"},
                                    {"phase", "start_reserved"},
                                    {"requestedProvider", "codex"},
                                    {"requestedModel", "gpt-6-astra"}}));
    // A default snapshot has no observed model, even though a default event already names a
    // requested one: asking for a model is kept apart from having seen it.
    const NativeDrumoPellixReviewSnapshot snapshot;
    EXPECT_FALSE(snapshot.providerExecutionProven());
    EXPECT_FALSE(snapshot.drumoResultSchemaValidated());
    EXPECT_FALSE(snapshot.siteMutationExecuted());
    EXPECT_FALSE(snapshot.observedModel().has_value());
    // Raw values need not match enumerator names: reviewer is spelled "evidence_reviewer".
    EXPECT_EQ(fromRawValue<NativeDrumoPellixReviewRole>("evidence_reviewer"), NativeDrumoPellixReviewRole::reviewer);
    // Matching is case-sensitive, since the event above writes "analystRunning". An unknown
    // spelling yields an empty optional instead of throwing.
    EXPECT_FALSE(fromRawValue<NativeDrumoPellixReviewState>("AnalystRunning").has_value());
}

} // namespace
} // namespace tavrix
