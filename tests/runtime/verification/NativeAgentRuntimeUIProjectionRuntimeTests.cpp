// Runtime interface projection: the identifier pattern, the observation fields, the operation
// table, the handles, and the receipt's JSON form with its fixed members.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/verification/NativeAgentRuntimeUIProjectionRuntime.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace Projection = NativeAgentRuntimeUIProjectionRuntime;
using UIOperation = NativeAgentRuntimeUIOperation;
using Health = NativeAgentRuntimeUIHealth;
using Bootstrap = NativeAgentRuntimeUIBootstrap;
using ProjectionError = NativeAgentRuntimeUIProjectionError;
using JSON = nlohmann::json;

// The defaults describe a usable observation with four valid identifiers. The chain identifier
// already begins with "chain:", which shows below how its handle is built.
NativeAgentRuntimeUIProjectionRequest uiRequest(UIOperation operation = UIOperation::preview, bool fresh = true,
                                                bool unsafe = false) {
    return {"agent-1", "task-42", "corr.9", "chain:3", operation, fresh, unsafe, Health::healthy, Bootstrap::ready};
}

// Tells whether `project` refuses the request, and checks the error code on the way, so callers
// need to compare only a bool. An exception of another type isn't caught and fails the test.
bool refused(const NativeAgentRuntimeUIProjectionRequest& request) {
    try {
        (void)Projection::project(request);
        return false;
    } catch (const Error<ProjectionError>& error) {
        // A non-fatal check: a wrong code marks the test as failed, but the function still returns
        // true and the caller's loop goes on.
        EXPECT_EQ(error.code(), ProjectionError::invalidIdentity);
        return true;
    }
}

TEST(NativeAgentRuntimeUIProjectionRuntime, IdentifierPattern) {
    // An identifier has 3 to 128 characters: "A" with 127 more is 128 and passes, with 128 more it
    // is 129 and fails. The first must be an ASCII letter or digit; dot, underscore, colon and
    // hyphen may only follow. Accented letters are refused, unlike in the operating control
    // identities, and a trailing newline counts as part of the text.
    const struct {
        std::string identifier;
        bool valid;
    } rows[] = {
        {"abc", true},
        {"a.b", true},
        {"0_1", true},
        {"Z:z", true},
        {"a-9", true},
        {"A" + std::string(127, 'x'), true},
        {"ab", false},
        {"A" + std::string(128, 'x'), false},
        {".ab", false},
        {"_ab", false},
        {":ab", false},
        {"-ab", false},
        {"a b", false},
        {"a/b", false},
        {"caf\xC3\xA9", false},
        {"abc\n", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        // Each field is set alone while the other three stay valid, so a field left out of the
        // check would show up. The 17 rows and 4 fields make 68 requests.
        for (std::string NativeAgentRuntimeUIProjectionRequest::*field :
             {&NativeAgentRuntimeUIProjectionRequest::agentID, &NativeAgentRuntimeUIProjectionRequest::taskID,
              &NativeAgentRuntimeUIProjectionRequest::correlationID, &NativeAgentRuntimeUIProjectionRequest::chainID}) {
            NativeAgentRuntimeUIProjectionRequest request = uiRequest();
            request.*field = row.identifier;
            EXPECT_EQ(refused(request), !row.valid);
        }
    }
}

TEST(NativeAgentRuntimeUIProjectionRuntime, ObservationFields) {
    // All four combinations of the two flags, of which only the first is usable.
    const struct {
        bool fresh;
        bool unsafe;
    } pairs[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::to_string(pair.fresh) + std::to_string(pair.unsafe));
        const NativeAgentRuntimeUIProjectionReceipt receipt =
            Projection::project(uiRequest(UIOperation::hold, pair.fresh, pair.unsafe));
        const bool usable = pair.fresh && !pair.unsafe;
        // Staleness is wider than a lack of freshness: an observation that is fresh but flagged
        // unsafe is reported as stale too.
        EXPECT_EQ(receipt.stale, !usable);
        // The task identifier becomes part of the log handle only for a usable observation.
        // Otherwise a fixed word replaces the whole handle.
        EXPECT_EQ(receipt.safeLogHandle, usable ? "safe-log.task-42" : "redacted");
        EXPECT_EQ(receipt.evidenceClass, usable ? "proven" : "proxy");
        EXPECT_EQ(receipt.progressLabel, usable ? "runtime state observed" : "status unavailable");
        // The status follows the operation only.
        EXPECT_EQ(receipt.status, "hold_projected_no_effect");
        EXPECT_EQ(receipt.stateAfter, "held");
    }
}

TEST(NativeAgentRuntimeUIProjectionRuntime, OperationsHandlesAndReportedState) {
    // The status can't be built from the raw value: preview lacks the "_no_effect" ending and
    // assess becomes "assessment". A new operation needs its own entry here, at the position it
    // has in the list of all cases.
    const struct {
        UIOperation operation;
        const char* raw;
        const char* status;
        const char* stateAfter;
    } rows[] = {
        {UIOperation::preview, "preview", "preview_projected", "preview"},
        {UIOperation::hold, "hold", "hold_projected_no_effect", "held"},
        {UIOperation::resume, "resume", "resume_projected_no_effect", "running"},
        {UIOperation::retry, "retry", "retry_projected_no_effect", "retry_reserved"},
        {UIOperation::cancel, "cancel", "cancel_projected_no_effect", "cancel_requested"},
        {UIOperation::drain, "drain", "drain_projected_no_effect", "paused"},
        {UIOperation::quarantine, "quarantine", "quarantine_projected_no_effect", "quarantined"},
        {UIOperation::assess, "assess", "assessment_projected_no_effect", "assessed"},
    };
    // Fatal on purpose: the loop uses positions of this table to index the list of operations, and
    // a shorter list would be read past its end.
    ASSERT_EQ(kNativeAgentRuntimeUIOperationAllCases.size(), std::size(rows));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(kNativeAgentRuntimeUIOperationAllCases[index], row.operation);
        EXPECT_EQ(fromRawValue<UIOperation>(row.raw), row.operation);
        // Health and bootstrap are run in every combination to show that they are only reported.
        // Neither changes the status or the state that the operation gives.
        for (const Health health : kNativeAgentRuntimeUIHealthAllCases) {
            for (const Bootstrap bootstrap : kNativeAgentRuntimeUIBootstrapAllCases) {
                NativeAgentRuntimeUIProjectionRequest request = uiRequest(row.operation);
                request.health = health;
                request.bootstrap = bootstrap;
                const NativeAgentRuntimeUIProjectionReceipt receipt = Projection::project(request);
                EXPECT_EQ(receipt.operation, row.raw);
                EXPECT_EQ(receipt.status, row.status);
                EXPECT_EQ(receipt.stateAfter, row.stateAfter);
                EXPECT_EQ(receipt.health, rawValue(health));
                EXPECT_EQ(receipt.bootstrap, rawValue(bootstrap));
                // Poor health doesn't make a receipt stale; the request still has its default
                // fresh observation.
                EXPECT_FALSE(receipt.stale);
            }
        }
    }
    const NativeAgentRuntimeUIProjectionReceipt receipt = Projection::project(uiRequest());
    EXPECT_EQ(receipt.agentID, "agent-1");
    EXPECT_EQ(receipt.taskID, "task-42");
    EXPECT_EQ(receipt.correlationHandle, "correlation:corr.9");
    // The handle is a prefix put before the identifier, whatever the identifier starts with:
    // "chain:" and "chain:3" give "chain:chain:3".
    EXPECT_EQ(receipt.chainHandle, "chain:chain:3");
    EXPECT_EQ(receipt.externalGap, "installed_runtime_provider_human");
    EXPECT_FALSE(Projection::sidecarRemovable);
}

TEST(NativeAgentRuntimeUIProjectionRuntime, EnumerationsFromRawValues) {
    EXPECT_EQ(fromRawValue<Health>("blocked_corrupt"), Health::blocked_corrupt);
    EXPECT_EQ(fromRawValue<Bootstrap>("not_configured"), Bootstrap::not_configured);
    EXPECT_EQ(kNativeAgentRuntimeUIHealthAllCases.front(), Health::healthy);
    EXPECT_EQ(kNativeAgentRuntimeUIBootstrapAllCases.back(), Bootstrap::not_configured);
    // Together with the literals above, the round trip shows that each raw value leads back to its
    // own enumerator, so no two cases share a text.
    for (const Health health : kNativeAgentRuntimeUIHealthAllCases) {
        EXPECT_EQ(fromRawValue<Health>(rawValue(health)), health);
    }
    for (const Bootstrap bootstrap : kNativeAgentRuntimeUIBootstrapAllCases) {
        EXPECT_EQ(fromRawValue<Bootstrap>(rawValue(bootstrap)), bootstrap);
    }
    // "held" and "paused" are the states left by hold and drain. They look like operations but
    // must not be read as such.
    for (const char* text : {"Preview", "paused", "preview ", "held", ""}) {
        EXPECT_EQ(fromRawValue<UIOperation>(text), std::nullopt) << text;
    }
    EXPECT_EQ(fromRawValue<Health>("Healthy"), std::nullopt);
    // The raw text uses underscores, and a camel-case spelling isn't accepted in its place.
    EXPECT_EQ(fromRawValue<Bootstrap>("notConfigured"), std::nullopt);
}

TEST(NativeAgentRuntimeUIProjectionRuntime, ReceiptJSON) {
    // Not fresh, so the round trip below carries the stale flag and the redacted values instead of
    // the usual ones.
    const NativeAgentRuntimeUIProjectionReceipt receipt = Projection::project(uiRequest(UIOperation::retry, false));
    const JSON written = receipt.json();
    // The 16 are the schema, the noEffect block and fourteen members whose values are read back.
    EXPECT_EQ(written.size(), 16u);
    EXPECT_EQ(written["schema"], "tavrix.agent_runtime_ui_projection.v1");
    // Comparing the whole block also catches a flag that is added or dropped, which checks of
    // single flags would miss.
    EXPECT_EQ(written["noEffect"], JSON({{"processEffect", false},
                                         {"processCancelled", false},
                                         {"providerCalled", false},
                                         {"updateApplied", false},
                                         {"credentialAccessed", false},
                                         {"sidecarRemovable", false}}));
    EXPECT_EQ(NativeAgentRuntimeUIProjectionReceipt::fromJSON(JSON::parse(written.dump())), receipt);

    JSON claimed = written;
    claimed["schema"] = "other.v2";
    // Two of the six flags, one claiming an effect and one of the wrong type. The contents are
    // ignored and the constants are written back.
    claimed["noEffect"] = {{"providerCalled", true}, {"updateApplied", "yes"}};
    claimed["extra"] = {1, 2};
    const NativeAgentRuntimeUIProjectionReceipt read = NativeAgentRuntimeUIProjectionReceipt::fromJSON(claimed);
    EXPECT_EQ(read, receipt);
    EXPECT_EQ(read.json(), written);
    JSON unnamed = written;
    // The schema is the only member that may be missing, which is why the list below leaves it
    // out.
    unnamed.erase("schema");
    EXPECT_EQ(NativeAgentRuntimeUIProjectionReceipt::fromJSON(unnamed), receipt);

    for (const char* key :
         {"operation", "status", "stateAfter", "agentID", "taskID", "correlationHandle", "chainHandle", "health",
          "bootstrap", "stale", "progressLabel", "safeLogHandle", "evidenceClass", "externalGap", "noEffect"}) {
        JSON missing = written;
        missing.erase(key);
        EXPECT_THROW((void)NativeAgentRuntimeUIProjectionReceipt::fromJSON(missing), Error<JSONDecodingError>) << key;
        JSON wrong = written;
        // The replacement must have another type than the original: strings become a number, while
        // the boolean `stale` and the object `noEffect` become text. So `noEffect` has to be
        // present and an object, although its flags aren't read.
        wrong[key] = written[key].is_string() ? JSON(1) : JSON("text");
        EXPECT_THROW((void)NativeAgentRuntimeUIProjectionReceipt::fromJSON(wrong), Error<JSONDecodingError>) << key;
    }
    // The literal turns into a JSON string value and isn't parsed as JSON text, so this is the
    // case of a root that is no object.
    EXPECT_THROW((void)NativeAgentRuntimeUIProjectionReceipt::fromJSON("receipt"), Error<JSONDecodingError>);

    NativeAgentRuntimeUIProjectionReceipt composed = receipt;
    composed.agentID = "caf\xC3\xA9";
    NativeAgentRuntimeUIProjectionReceipt decomposed = receipt;
    decomposed.agentID = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    // With the two agent spellings counting as equal, the flag is the only difference left.
    decomposed.stale = !decomposed.stale;
    EXPECT_NE(composed, decomposed);
}

} // namespace
} // namespace tavrix
