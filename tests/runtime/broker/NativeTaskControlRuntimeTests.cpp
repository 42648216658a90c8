// Task control records: creation under a bounded policy, the lifecycle table, retry
// reservation, safe projection, assessment receipts and their JSON forms.
#include "runtime/broker/NativeTaskControlRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace tavrix {
namespace {

namespace Runtime = NativeTaskControlRuntime;
using ControlState = NativeTaskControlState;

// Treats task control records as plain values: each Runtime call takes a record and returns a new
// one or throws, and many tests compare whole records, so a change in an unexpected field also
// fails. Records come from two sources: finished() walks the real create and transition steps,
// while recordIn() builds a state directly. The JSON tests then send such results through
// nlohmann::json and back. The tests share nothing but constants, so they can run in any order.
const std::string digestA(64, 'a');
// Also 64 digits long, but different from digestA, so a test can tell whether a record kept its
// own digest or took the one passed in.
const std::string digestB = std::string(63, '0') + "f";

// 600 s and two retries. A fresh record has retry count 0, so this policy leaves room for a first
// retry.
constexpr NativeTaskControlPolicy defaultPolicy{600, 2};

// Listed by hand, because C++ cannot iterate over an enum. A new state must be added here, or the
// transition test silently skips its row and column.
const std::vector<ControlState> allStates{ControlState::reserved,  ControlState::running,      ControlState::held,
                                          ControlState::succeeded, ControlState::failed,       ControlState::timedOut,
                                          ControlState::cancelled, ControlState::retryReserved};
// Kept apart from isFinal, so the tests that loop over final targets do not depend on that
// function.
const std::vector<ControlState> finalStates{ControlState::succeeded, ControlState::failed, ControlState::timedOut,
                                            ControlState::cancelled};

// Builds a record without asking Runtime, so it can hold combinations that create and transition
// do not produce, such as a final state without a digest. Use finished() where the record must
// have a real history.
NativeTaskControlRecord recordIn(ControlState state, std::optional<std::string> digest = std::nullopt,
                                 std::int64_t retryCount = 0) {
    // The values are positional. The time limit and the retry count are both integers, so swapping
    // them would still compile.
    return NativeTaskControlRecord{"task-001", state, 600, retryCount, std::move(digest)};
}

// Takes the shortest legal path, reserved to running to final, and ends with digestA and retry
// count 0. The argument must be a final state, because a move to held would drop the digest.
NativeTaskControlRecord finished(ControlState finalState = ControlState::succeeded) {
    auto record = Runtime::create("task-001", defaultPolicy);
    // This step cannot be left out: a reserved record may move only to running, so going straight
    // to a final state throws.
    record = Runtime::transition(record, ControlState::running);
    return Runtime::transition(record, finalState, digestA);
}

// States are stored by their raw values, and exactly four of them are final.
TEST(NativeTaskControlState, RawValuesAndFinality) {
    // The stored text is not always the enumerator's name: timedOut is written "timed_out" and
    // retryReserved "retry_reserved". Changing an entry would make documents already stored under
    // the old text unreadable.
    const std::vector<std::pair<ControlState, std::string>> table{
        {ControlState::reserved, "reserved"},   {ControlState::running, "running"},
        {ControlState::held, "held"},           {ControlState::succeeded, "succeeded"},
        {ControlState::failed, "failed"},       {ControlState::timedOut, "timed_out"},
        {ControlState::cancelled, "cancelled"}, {ControlState::retryReserved, "retry_reserved"}};
    for (const auto& [state, raw] : table) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(rawValue(state), raw);
        EXPECT_EQ(nativeTaskControlState(raw), state);
        EXPECT_EQ(nlohmann::json(state), raw);
        // Spelled out here rather than taken from isFinal, which is the function being checked.
        const bool expectedFinal = state == ControlState::succeeded || state == ControlState::failed ||
                                   state == ControlState::timedOut || state == ControlState::cancelled;
        EXPECT_EQ(isFinal(state), expectedFinal);
    }
    // Parsing is exact. The enumerator's own spelling and a capital letter both give an empty
    // optional, not a near match.
    EXPECT_FALSE(nativeTaskControlState("timedOut"));
    EXPECT_FALSE(nativeTaskControlState("Running"));
}

// create bounds the time limit to 1...86400 s and the retry limit to 0...3.
TEST(NativeTaskControlRuntime, CreateChecksPolicyBounds) {
    // The rows sit on both sides of each edge: 0 and 1, 86400 and 86401, -1 and 0, 3 and 4. A
    // refused row has one value out of range and the other valid, so it shows which bound was
    // applied.
    for (auto [label, timeout, limit, ok] : {std::tuple{"timeout 0", 0LL, 1LL, false},
                                             {"timeout 86401", 86'401LL, 1LL, false},
                                             {"timeout negative", -5LL, 1LL, false},
                                             {"retry 4", 600LL, 4LL, false},
                                             {"retry -1", 600LL, -1LL, false},
                                             {"timeout 1", 1LL, 0LL, true},
                                             {"timeout 86400", 86'400LL, 3LL, true},
                                             {"retry 0", 600LL, 0LL, true},
                                             {"retry 3", 600LL, 3LL, true}}) {
        SCOPED_TRACE(label);
        const NativeTaskControlPolicy policy{timeout, limit};
        if (ok) {
            const auto record = Runtime::create("task-001", policy);
            // The policy's time limit is copied into the record, but its retry limit is not. That
            // is why retry has to be given a policy again.
            EXPECT_EQ(record, (NativeTaskControlRecord{"task-001", ControlState::reserved, timeout, 0, std::nullopt}));
        } else {
            EXPECT_THROW_CASE((void)Runtime::create("task-001", policy), NativeTaskControlError::invalidPolicy);
        }
    }
}

// Task IDs follow the identifier pattern: 3 to 128 characters, letter or digit first.
TEST(NativeTaskControlRuntime, CreateChecksTaskIdentity) {
    // Several bad rows have a valid length, so only the character check can refuse them. "abc"
    // plus a newline is four characters, for example, and would slip through a pattern whose end
    // anchor also matches before a final newline.
    for (auto [label, id, ok] : {std::tuple{"two characters", std::string("ab"), false},
                                 {"leading hyphen", std::string("-abc"), false},
                                 {"leading dot", std::string(".abc"), false},
                                 {"129 characters", std::string(129, 'a'), false},
                                 {"empty", std::string(), false},
                                 {"slash", std::string("ab/c"), false},
                                 {"blank", std::string("ab c"), false},
                                 {"trailing newline", std::string("abc\n"), false},
                                 {"non-ASCII letter", std::string("t\xC3\xA4sk"), false},
                                 {"three characters", std::string("abc"), true},
                                 {"128 characters", "A" + std::string(127, '9'), true},
                                 {"all allowed marks", std::string("0a._:-Z"), true}}) {
        SCOPED_TRACE(label);
        if (ok) {
            EXPECT_EQ(Runtime::create(id, defaultPolicy).taskID, id);
        } else {
            EXPECT_THROW_CASE((void)Runtime::create(id, defaultPolicy), NativeTaskControlError::invalidIdentity);
        }
    }
    // Identity is checked before the policy.
    EXPECT_THROW_CASE((void)Runtime::create("ab", NativeTaskControlPolicy{0, 9}),
                      NativeTaskControlError::invalidIdentity);
}

// Only the moves of the lifecycle table are allowed; a move to the same state never is.
TEST(NativeTaskControlRuntime, TransitionFollowsTheTable) {
    // A second, independent statement of the lifecycle rules. It allows 8 of the 64 pairs: three
    // states lead to running, and running leads to held or to one of the four final states. A held
    // task must therefore run again before it can finish or be cancelled.
    auto allowed = [](ControlState from, ControlState to) {
        switch (from) {
        case ControlState::reserved:
        case ControlState::held:
        case ControlState::retryReserved:
            return to == ControlState::running;
        case ControlState::running:
            return to == ControlState::held || isFinal(to);
        default:
            // Covers the four final states. No transition leaves them; the way out is retry.
            return false;
        }
    };
    for (const ControlState from : allStates) {
        for (const ControlState to : allStates) {
            SCOPED_TRACE(std::string(rawValue(from)) + " -> " + std::string(rawValue(to)));
            // Final records get a digest, as they would have after a real run. It is digestB, so
            // it differs from the digestA passed to the call.
            const auto record = recordIn(from, isFinal(from) ? std::optional(digestB) : std::nullopt);
            if (allowed(from, to)) {
                // A valid digest is passed for every pair. Without it, a move to a final state
                // would throw the same invalidTransition and hide whether the table was right.
                const auto next = Runtime::transition(record, to, digestA);
                EXPECT_EQ(next.state, to);
                EXPECT_EQ(next.taskID, record.taskID);
                EXPECT_EQ(next.timeoutSeconds, record.timeoutSeconds);
                // A transition does not count as an attempt; the retry count goes up in retry.
                EXPECT_EQ(next.retryCount, record.retryCount);
            } else {
                EXPECT_THROW_CASE((void)Runtime::transition(record, to, digestA),
                                  NativeTaskControlError::invalidTransition);
            }
        }
    }
}

// A final target needs a lower-case SHA-256 digest, which the record then carries.
TEST(NativeTaskControlRuntime, FinalTransitionNeedsLowerCaseDigest) {
    // Running may move to every final state, so the refusals below can come only from the digest.
    const auto running = recordIn(ControlState::running);
    // Both wrong lengths and wrong characters are tried. The "not hex" row is 63 digits plus "g",
    // 64 in all, so a length check alone would accept it.
    for (auto [label, digest] : {std::pair{"absent", std::optional<std::string>()},
                                 {"upper case", std::optional(std::string(64, 'A'))},
                                 {"63 digits", std::optional(std::string(63, 'a'))},
                                 {"65 digits", std::optional(std::string(65, 'a'))},
                                 {"not hex", std::optional(std::string(63, 'a') + "g")},
                                 {"trailing newline", std::optional(std::string(64, 'a') + "\n")}}) {
        SCOPED_TRACE(label);
        for (const ControlState target : finalStates) {
            EXPECT_THROW_CASE((void)Runtime::transition(running, target, digest),
                              NativeTaskControlError::invalidTransition);
        }
    }
    const auto done = Runtime::transition(running, ControlState::succeeded, digestA);
    EXPECT_EQ(done, (NativeTaskControlRecord{"task-001", ControlState::succeeded, 600, 0, digestA}));
    EXPECT_EQ(running, recordIn(ControlState::running)) << "the input record is never changed";
    EXPECT_EQ(Runtime::transition(running, ControlState::succeeded, digestA), done) << "same arguments, same result";
}

// Moving to running or held ignores a given digest and keeps the record's own.
TEST(NativeTaskControlRuntime, NonFinalTransitionKeepsOwnDigest) {
    // The move is legal even though the digest is of no use to it: the argument is dropped, not
    // refused.
    const auto held = Runtime::transition(recordIn(ControlState::running), ControlState::held, digestA);
    EXPECT_EQ(held.state, ControlState::held);
    EXPECT_FALSE(held.resultDigest);
    const auto retried = recordIn(ControlState::retryReserved, digestB, 1);
    // digestB stands for the outcome of the earlier run. It stays on the record while the retry
    // runs, so a running record may carry a digest, and that digest does not describe the current
    // run.
    const auto rerun = Runtime::transition(retried, ControlState::running, digestA);
    EXPECT_EQ(rerun, (NativeTaskControlRecord{"task-001", ControlState::running, 600, 1, digestB}));
}

// A retry is reserved only from a final state, with a well-formed key and retries left.
TEST(NativeTaskControlRuntime, RetryRules) {
    const auto done = finished(ControlState::failed);
    // The policy differs from the record on purpose: the time limit goes from 600 to the policy's
    // 120, the count from 0 to 1, and digestA stays. The key is checked, but it does not appear in
    // the returned record.
    const auto reserved = Runtime::retry(done, "retry-key-1", NativeTaskControlPolicy{120, 2});
    EXPECT_EQ(reserved, (NativeTaskControlRecord{"task-001", ControlState::retryReserved, 120, 1, digestA}));

    // A retry needs a count below the limit, so count 2 with limit 2 is refused, and so is count 0
    // with limit 0. The other rows use limit 3, which leaves room, so their refusal has another
    // cause. A bad key is reported as invalidTransition here, not as the invalidIdentity that
    // create and assess use.
    for (auto [label, record, key, policy] :
         {std::tuple{"running record", recordIn(ControlState::running), "retry-key-1", NativeTaskControlPolicy{600, 3}},
          {"held record", recordIn(ControlState::held), "retry-key-1", NativeTaskControlPolicy{600, 3}},
          {"already retry reserved", reserved, "retry-key-2", NativeTaskControlPolicy{600, 3}},
          {"limit used up", recordIn(ControlState::failed, digestA, 2), "retry-key-1", NativeTaskControlPolicy{600, 2}},
          {"limit 0", done, "retry-key-1", NativeTaskControlPolicy{600, 0}},
          {"malformed key", done, "-key", NativeTaskControlPolicy{600, 3}},
          {"short key", done, "k1", NativeTaskControlPolicy{600, 3}}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)Runtime::retry(record, key, policy), NativeTaskControlError::invalidTransition);
    }

    // The policy's time limit is taken as given, unchecked.
    const auto zero = Runtime::retry(done, "retry-key-1", NativeTaskControlPolicy{0, 1});
    // create refuses this same 0 with invalidPolicy, so a record that has been through retry is
    // not bound to 1...86400.
    EXPECT_EQ(zero.timeoutSeconds, 0);
    EXPECT_EQ(zero.retryCount, 1);
}

// Every final state admits a retry, and the retried task can run to a new outcome.
TEST(NativeTaskControlRuntime, RetryFromEveryFinalStateRunsAgain) {
    for (const ControlState finalState : finalStates) {
        SCOPED_TRACE(rawValue(finalState));
        // The record arrives with digestA and count 0, and leaves as retryReserved with count 1.
        auto record = Runtime::retry(finished(finalState), "retry-key-1", defaultPolicy);
        record = Runtime::transition(record, ControlState::running);
        // Reaching a final state again replaces the digest, so digestA from the first run is gone
        // afterwards.
        record = Runtime::transition(record, ControlState::succeeded, digestB);
        EXPECT_EQ(record, (NativeTaskControlRecord{"task-001", ControlState::succeeded, 600, 1, digestB}));
    }
}

// A raw log with a slash, "secret" or "reasoning" in any case is redacted and stale,
// whatever the caller says about freshness.
TEST(NativeTaskControlRuntime, ProjectRedactsSensitiveLogs) {
    const auto record = recordIn(ControlState::running);
    // The words match anywhere in the text, so "topsecrets" is caught too. The \xFF row shows that
    // a byte which is not valid UTF-8 does not stop the search.
    for (auto [label, log] : {std::pair{"slash", "a/b"},
                              {"capital secret", "SECRET"},
                              {"mixed reasoning", "the ReAsOnInG trace"},
                              {"secret inside word", "topsecrets"},
                              {"invalid UTF-8 with secret", "\xFF SeCrEt"}}) {
        SCOPED_TRACE(label);
        // Redaction comes before freshness: a fresh record with such a log is still shown as
        // stale.
        for (const bool fresh : {true, false}) {
            const auto projection = Runtime::project(record, fresh, std::string(log));
            EXPECT_EQ(projection.projectionStatus, "projection_stale");
            EXPECT_EQ(projection.progressLabel, "status unavailable");
            EXPECT_EQ(projection.safeLogHandle, "redacted");
            // Only the log handle, label and status are masked. The lifecycle state is still the
            // record's real one.
            EXPECT_EQ(projection.lifecycleState, ControlState::running);
            EXPECT_FALSE(projection.sidecarRemovable);
        }
    }
}

// A clean or absent log gives a label by state when fresh, and a stale status otherwise.
TEST(NativeTaskControlRuntime, ProjectLabelsByState) {
    // Running, held and retryReserved have labels of their own; the other states listed share the
    // general one.
    for (auto [state, label] : {std::pair{ControlState::running, "execution observed"},
                                {ControlState::held, "execution held"},
                                {ControlState::retryReserved, "retry reserved"},
                                {ControlState::reserved, "task state observed"},
                                {ControlState::succeeded, "task state observed"},
                                {ControlState::timedOut, "task state observed"}}) {
        SCOPED_TRACE(rawValue(state));
        // A retry count of 1 shows that the count is copied, which 0 could not. The final states
        // have no digest here, so project does not require one.
        const auto record = recordIn(state, std::nullopt, 1);
        // Both logs must give the same projection. The log's text is not passed on; the handle is
        // "task-log." followed by the task ID.
        for (const auto& log : {std::optional<std::string>(), std::optional<std::string>("all tests passed")}) {
            const auto fresh = Runtime::project(record, true, log);
            EXPECT_EQ(fresh,
                      (NativeTaskSafeProjection{"task-001", state, "projected", label, "task-log.task-001", 600, 1}));
            const auto stale = Runtime::project(record, false, log);
            EXPECT_EQ(stale, (NativeTaskSafeProjection{"task-001", state, "projection_stale", "status unavailable",
                                                       "task-log.task-001", 600, 1}));
        }
    }
}

// Only a final record with a digest can be assessed; then the word, reason and key are checked.
TEST(NativeTaskControlRuntime, AssessRules) {
    // Each record is given a digest, so the state alone is the reason for the refusal.
    for (const ControlState state :
         {ControlState::reserved, ControlState::running, ControlState::held, ControlState::retryReserved}) {
        SCOPED_TRACE(rawValue(state));
        EXPECT_THROW_CASE((void)Runtime::assess(recordIn(state, digestA), "approved", "reason-1", "assess-key-1"),
                          NativeTaskControlError::assessmentRequiresTerminal);
    }
    // The opposite case: the state is final but the digest is absent, and the same error is
    // reported.
    EXPECT_THROW_CASE((void)Runtime::assess(recordIn(ControlState::failed), "approved", "reason-1", "assess-key-1"),
                      NativeTaskControlError::assessmentRequiresTerminal);

    // Final and with a digest, so it passes the first check and the rows below reach the checks on
    // word, reason and key.
    const auto failed = finished(ControlState::failed);
    // The word is matched with its case, and a wrong word is reported as invalidIdentity, just
    // like a malformed reason or key.
    for (auto [label, word, reason, key] : {std::tuple{"capital A", "Approved", "reason-1", "assess-key-1"},
                                            {"unknown word", "accepted", "reason-1", "assess-key-1"},
                                            {"bad reason", "approved", "r", "assess-key-1"},
                                            {"bad key", "approved", "reason-1", "-key"}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)Runtime::assess(failed, word, reason, key), NativeTaskControlError::invalidIdentity);
    }

    // The record is a failed one, yet "approved" is accepted: the assessment does not have to
    // agree with the outcome.
    for (const char* word : {"approved", "held", "rejected"}) {
        SCOPED_TRACE(word);
        const auto receipt = Runtime::assess(failed, word, "reason.tests-red", "assess:key-1");
        // The receipt takes its digest from the record, not from the caller, which ties it to the
        // result that was assessed.
        EXPECT_EQ(receipt,
                  (NativeTaskAssessmentReceipt{"task-001", word, "reason.tests-red", digestA, "assess:key-1"}));
        EXPECT_FALSE(receipt.resultRewritten);
        EXPECT_FALSE(receipt.sidecarRemovable);
    }
}

// Records encode with their camel-case keys, leave out an absent digest and decode back.
TEST(NativeTaskControlJSON, RecordsRoundTrip) {
    const auto withDigest = finished();
    // Two parsed values are compared, not two texts, so key order and the line break inside the
    // raw string do not matter.
    EXPECT_EQ(nlohmann::json(withDigest),
              nlohmann::json::parse(R"({"taskID":"task-001","state":"succeeded","timeoutSeconds":600,
                                        "retryCount":0,"resultDigest":")" +
                                    digestA + "\"}"));
    EXPECT_EQ(nlohmann::json(withDigest).get<NativeTaskControlRecord>(), withDigest);

    const auto reserved = Runtime::create("task-001", defaultPolicy);
    // The key is missing altogether, rather than present with null.
    EXPECT_FALSE(nlohmann::json(reserved).contains("resultDigest"));
    EXPECT_EQ(nlohmann::json(reserved).get<NativeTaskControlRecord>(), reserved);

    EXPECT_EQ(nlohmann::json(defaultPolicy), nlohmann::json::parse(R"({"timeoutSeconds":600,"retryLimit":2})"));
    EXPECT_EQ(nlohmann::json(defaultPolicy).get<NativeTaskControlPolicy>(), defaultPolicy);

    // The log argument is left out, which counts as no log.
    const auto projection = Runtime::project(withDigest, true);
    const nlohmann::json encodedProjection = projection;
    EXPECT_EQ(encodedProjection.at("lifecycleState"), "succeeded");
    EXPECT_EQ(encodedProjection.at("sidecarRemovable"), false);
    // Seven values taken from the record and the projection rules, plus sidecarRemovable. A key
    // added to or dropped from the encoding fails here.
    EXPECT_EQ(encodedProjection.size(), 8u);
    EXPECT_EQ(encodedProjection.get<NativeTaskSafeProjection>(), projection);

    const auto receipt = Runtime::assess(withDigest, "held", "reason-1", "assess-key-1");
    const nlohmann::json encodedReceipt = receipt;
    EXPECT_EQ(encodedReceipt,
              nlohmann::json::parse(
                  R"({"taskID":"task-001","assessment":"held","reasonHandle":"reason-1",
        "resultDigest":")" +
                  digestA + R"(","idempotencyKey":"assess-key-1","resultRewritten":false,"sidecarRemovable":false})"));
    EXPECT_EQ(encodedReceipt.get<NativeTaskAssessmentReceipt>(), receipt);
}

// The always-false flags are constants: a document that sets them true decodes as false.
TEST(NativeTaskControlJSON, ConstantFlagsIgnoreDecodedValues) {
    // The flags are changed in the encoded document, because that is where a true could come from.
    auto receiptJSON = nlohmann::json(Runtime::assess(finished(), "approved", "reason-1", "assess-key-1"));
    receiptJSON["sidecarRemovable"] = true;
    receiptJSON["resultRewritten"] = true;
    const auto receipt = receiptJSON.get<NativeTaskAssessmentReceipt>();
    EXPECT_FALSE(receipt.sidecarRemovable);
    EXPECT_FALSE(receipt.resultRewritten);
    // Encoding again writes false, so a true in a document is lost on the first round trip instead
    // of being passed on.
    EXPECT_EQ(nlohmann::json(receipt).at("sidecarRemovable"), false);

    auto projectionJSON = nlohmann::json(Runtime::project(finished(), true));
    projectionJSON["sidecarRemovable"] = true;
    EXPECT_EQ(nlohmann::json(projectionJSON.get<NativeTaskSafeProjection>()).at("sidecarRemovable"), false);
}

// Malformed documents are refused rather than decoded into a half-filled record.
TEST(NativeTaskControlJSON, MalformedDocumentsAreRefused) {
    // A valid document to start from. Each object row below changes or removes one key, so a
    // refusal can be traced to that key.
    const auto good = nlohmann::json(finished());
    // Works on a copy, so the rows do not affect each other. It replaces a key that exists and
    // adds one that does not.
    auto with = [&](const char* key, nlohmann::json value) {
        auto copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    auto without = [&](const char* key) {
        auto copy = good;
        copy.erase(key);
        return copy;
    };
    // Several rows hold values that a plain nlohmann conversion would accept and alter: 1.5 would
    // be cut to 1, and 18446744073709551615, which is above the signed 64-bit maximum, would wrap
    // to -1. The decoder has to check type and range itself.
    for (auto [label, document] : {std::pair{"unknown state", with("state", "timedOut")},
                                   {"state not a string", with("state", 3)},
                                   {"fractional count", with("retryCount", 1.5)},
                                   {"count as text", with("retryCount", "1")},
                                   {"count beyond 64 bits", with("retryCount", 18'446'744'073'709'551'615ULL)},
                                   {"digest not a string", with("resultDigest", 7)},
                                   {"missing task", without("taskID")},
                                   {"missing timeout", without("timeoutSeconds")},
                                   {"array", nlohmann::json::array()}}) {
        SCOPED_TRACE(label);
        // The common base class is expected, so callers can handle a bad state, a wrong type and a
        // missing key with one catch.
        EXPECT_THROW((void)document.get<NativeTaskControlRecord>(), nlohmann::json::exception);
    }
    // Decoding is wider than encoding here: null is read as no digest, although the encoder leaves
    // the key out.
    EXPECT_FALSE(with("resultDigest", nullptr).get<NativeTaskControlRecord>().resultDigest);
}

} // namespace
} // namespace tavrix
