// Model attempt records: the reservation id ignores prompt and model, optional members are
// left out, states read only in their own spelling, and records round-trip through JSON.
#include "runtime/drumo/NativeDrumoModelAttemptRequest.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

NativeDrumoModelBinding attemptBinding() {
    return {"run-1",
            "task-1",
            1,
            "site.alpha",
            NativeDrumoPellixReviewRole::analyst,
            NativeTaskExecutionModel::gpt6Astra,
            std::string(64, 'a')};
}

// The reservation id is fixed by run, task, attempt, target and role only.
TEST(NativeDrumoModelAttemptRequestTest, ReservationID) {
    const auto binding = attemptBinding();
    const std::string expected = "drumo-c96bd5944187039476d01f4145ea6f7b2278ecd5020196465797bd266fbc0392";
    EXPECT_EQ(binding.reservationID(), expected);
    auto otherPrompt = binding;
    otherPrompt.promptSHA256 = std::string(64, 'f');
    EXPECT_EQ(otherPrompt.reservationID(), expected);
    auto second = binding;
    second.attempt = 2;
    EXPECT_NE(second.reservationID(), expected);
    auto reviewer = binding;
    reviewer.role = NativeDrumoPellixReviewRole::reviewer;
    EXPECT_NE(reviewer.reservationID(), expected);
}

// The binding keeps its snake-case keys; a request without prior output has no such key.
TEST(NativeDrumoModelAttemptRequestTest, RequestJSON) {
    NativeDrumoModelAttemptRequest request{attemptBinding(),     "prompt",
                                           "/work/site",         std::string(64, '1'),
                                           std::string(64, '2'), std::string(64, '3'),
                                           std::string(64, '4'), std::nullopt,
                                           {60, 100, 100}};
    const auto json = request.toJSON();
    EXPECT_FALSE(json.contains("priorOutputSHA256"));
    EXPECT_EQ(json.at("binding").at("run_id"), "run-1");
    EXPECT_EQ(json.at("binding").at("requested_model"), "gpt-6-astra");
    EXPECT_EQ(json.at("binding").at("role"), "pattern_analyst");
    EXPECT_EQ(json.at("workingDirectory"), "file:///work/site");
    const auto decoded = NativeDrumoModelAttemptRequest::fromJSON(json);
    EXPECT_EQ(decoded, request);
    EXPECT_FALSE(decoded.priorOutputSHA256.has_value());

    NativeDrumoModelAttemptContext context{"ACT", "perm", "attempt-1", std::string(64, '5'), request, {"exec"}};
    EXPECT_EQ(NativeDrumoModelAttemptContext::fromJSON(context.toJSON()), context);
}

// An event without receipts has only its five keys; state texts match exactly.
TEST(NativeDrumoModelAttemptRequestTest, EventAndState) {
    NativeDrumoModelAttemptEvent event;
    event.attemptID = "attempt-1";
    event.requestDigest = std::string(64, 'd');
    event.state = NativeDrumoModelAttemptState::timedOut;
    event.phase = "process_terminal";
    event.timestamp = fromSecondsSinceReferenceDate(800000000.25);
    const auto json = event.toJSON();
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json.at("state"), "timedOut");
    EXPECT_EQ(json.at("timestamp"), 800000000.25);
    EXPECT_EQ(NativeDrumoModelAttemptEvent::fromJSON(json), event);
    for (const char* wrong : {"timed_out", "TimedOut", "Reserved"}) {
        SCOPED_TRACE(wrong);
        auto changed = json;
        changed["state"] = wrong;
        EXPECT_THROW_CASE(static_cast<void>(NativeDrumoModelAttemptEvent::fromJSON(changed)),
                          JSONDecodingError::dataCorrupted);
    }
}

// Only a succeeded snapshot with a verified receipt claims a verified execution.
TEST(NativeDrumoModelAttemptRequestTest, SnapshotClaims) {
    NativeDrumoModelAttemptSnapshot snapshot;
    snapshot.state = NativeDrumoModelAttemptState::succeeded;
    EXPECT_FALSE(snapshot.ownerVerifiedModelExecution());
    snapshot.verifiedReceipt = NativeDrumoModelAttemptReceipt{};
    EXPECT_TRUE(snapshot.ownerVerifiedModelExecution());
    snapshot.state = NativeDrumoModelAttemptState::failed;
    EXPECT_FALSE(snapshot.ownerVerifiedModelExecution());
    EXPECT_FALSE(snapshot.drumoResultSchemaValidated());
    EXPECT_FALSE(snapshot.siteMutationExecuted());
}

} // namespace
} // namespace tavrix
