/*
 * Fills the monitor's snapshot in one refresh pass and reduces it to the small operational summary
 * given to the automatic cycle. The pass runs in stages: seven concurrent reads, then the model
 * and skill-listing reads, then on the calling thread the skill sync, the active task's poll, the
 * cycle and its receipts. A failing read records its text under its key and the pass goes on.
 * Workers only return values; the calling thread alone writes the snapshot. Between stages the
 * context is asked whether the pass is still current, so a false result can leave the snapshot
 * partly updated.
 */
#include "app/monitor/TavrixMonitorSnapshot.hpp"

#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>
#include <vector>

namespace tavrix {
namespace {

// Upper limit of the counts in the operational summary: -3 is sent as 0 and 2,500,000 as
// 1,000,000.
constexpr std::int64_t countCeiling = 1'000'000;

// An integer, or a finite floating-point number within the signed 64-bit range truncated
// toward zero; nothing for any other value.
std::optional<std::int64_t> countOf(const MonitorJSONValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* integer = value->integer()) return *integer;
    if (const auto* real = value->real()) {
        // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(*real) || *real >= limit || *real < -limit) return 0;
        return static_cast<std::int64_t>(std::trunc(*real));
    }
    return std::nullopt;
}

const MonitorJSONValue* member(const std::optional<MonitorJSONValue>& value, std::string_view key) {
    return value ? (*value)[key] : nullptr;
}

std::int64_t bounded(std::int64_t count) { return std::clamp<std::int64_t>(count, 0, countCeiling); }

// Counting the cycle's own outcome or that of its receipts would make one failed cycle raise the
// failed checks reported to the next.
bool excludedFromChecks(const std::string& key) { return key == "automatic-cycle" || key == "automatic-receipts"; }

// Three outcomes are told apart: a document with status text gives that text as a handle, a
// document without one gives "observed", and no document gives "unavailable".
std::string stateHandle(const std::optional<MonitorJSONValue>& document) {
    std::optional<std::string> text;
    if (const auto* status = member(document, "status")) text = status->asString();
    return TavrixMonitor::boundedStatusHandle(text, document ? "observed" : "unavailable");
}

std::string failureText(const std::exception_ptr& failure) {
    try {
        // AgentLifecycleHTTPError derives from std::exception through runtime_error, so its
        // handler has to stand first to be reached. The last handler takes thrown values of other
        // types.
        std::rethrow_exception(failure);
    } catch (const AgentLifecycleHTTPError& error) {
        return error.detail;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Collects the outcomes of one pass. It holds references and takes no lock, so it belongs to the
// thread running the pass.
struct Recorder {
    TavrixMonitorSnapshot& working;
    const TavrixMonitor::RefreshContext& context;
    bool anySuccess = false;

    void success(const std::string& key) {
        working.failures.erase(key);
        working.freshness[key] = context.now();
        anySuccess = true;
    }
    // The freshness stamp is left alone: a failing source keeps the time of its last success, and
    // its age grows.
    void failure(const std::string& key, const std::exception_ptr& error) {
        working.failures[key] = failureText(error);
    }

    template <class Value, class Field>
    void record(const std::string& key, std::future<Value>& future, Field& field) {
        try {
            // get rethrows what the worker threw, before the assignment, so on failure the field
            // still holds the value of an earlier pass.
            field = future.get();
            success(key);
        } catch (...) {
            failure(key, std::current_exception());
        }
    }
};

bool containsIgnoringCase(std::string text, std::string needle) {
    const auto lower = [](std::string& s) {
        for (auto& c : s)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    lower(text);
    lower(needle);
    return text.find(needle) != std::string::npos;
}

// The active-task step; false when abandoned.
bool activeTaskStep(TavrixClient& client, Recorder& recorder, const std::optional<std::string>& stored) {
    auto& working = recorder.working;
    const auto& context = recorder.context;
    working.activeTaskID = TavrixMonitor::trimmed(stored.value_or(""));
    if (working.activeTaskID.empty()) {
        working.activeTaskReceipt.reset();
        working.failures.erase("task");
        return context.current();
    }
    // A note about a detached task outlives passes with no task stored, because that case has
    // already returned; it goes once a different task is stored.
    if (working.staleTaskRecovery && working.staleTaskRecovery->taskID != working.activeTaskID)
        working.staleTaskRecovery.reset();
    std::optional<std::string> recoveryReason;
    try {
        throwIfCancelled(context.cancellation);
        working.activeTaskReceipt = client.pollTask(working.activeTaskID);
        recorder.success("task");
    } catch (const AgentLifecycleHTTPError& error) {
        // A 409 alone is not enough: "Unknown TASK_ID t1" starts the recovery, while a 409 with
        // other wording is an ordinary failure of the task source.
        if (error.statusCode == 409 && containsIgnoringCase(error.detail, "unknown task_id")) {
            recoveryReason = error.detail;
        } else {
            working.failures["task"] = error.detail;
        }
    } catch (const Error<NativeEvidenceTaskOperatingError>& error) {
        if (error.code() == NativeEvidenceTaskOperatingError::unknownTask) {
            recoveryReason = std::string(TavrixMonitor::unknownTaskReason);
        } else {
            working.failures["task"] = error.what();
        }
    } catch (...) {
        recorder.failure("task", std::current_exception());
    }
    if (recoveryReason) {
        // detachActiveTask acts outside the working snapshot, so a pass that is no longer current
        // must stop ahead of it.
        if (!context.current()) return false;
        if (context.detachActiveTask && context.detachActiveTask(working.activeTaskID)) {
            working.staleTaskRecovery = StaleTaskRecovery{working.activeTaskID, *recoveryReason, context.now()};
            working.activeTaskID.clear();
            working.activeTaskReceipt.reset();
            working.failures.erase("task");
        }
    }
    return context.current();
}

} // namespace

// Prefers the pending document, then the activity summary when the first has no number, then 0.
// The result is not clamped here.
std::int64_t TavrixMonitorSnapshot::pendingCount() const {
    if (const auto count = countOf(member(pending, "pending_count"))) return *count;
    if (const auto* summary = member(activity, "summary"); summary && summary->object()) {
        if (const auto count = countOf((*summary)["pending_decisions"])) return *count;
    }
    return 0;
}

namespace TavrixMonitor {

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Makes a handle of at most 64 ASCII characters that starts with a letter or digit. `fallback`
// serves only an absent `value`, not a present but empty one. "Né ok" becomes "né ok" and then
// "n--ok": one dash for the two bytes of é, one for the blank.
std::string boundedStatusHandle(const std::optional<std::string>& value, std::string_view fallback) {
    // Lower-cased as Unicode, so a letter outside ASCII whose small form is ASCII (the Kelvin
    // sign) keeps its letter.
    const std::string source = unicode::lowercased(value ? std::string_view(*value) : fallback);
    constexpr std::string_view allowed = "abcdefghijklmnopqrstuvwxyz0123456789_.:-";
    std::string handle;
    for (const char c : source) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte of a scalar already replaced
        handle.push_back(byte < 0x80 && allowed.find(c) != std::string_view::npos ? c : '-');
    }
    const auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (handle.empty() || !alphanumeric(handle.front())) handle = "state-" + handle;
    // Cutting after the prefix keeps the limit: 64 characters plus the 6 of "state-" go from 70
    // back to 64.
    if (handle.size() > 64) handle.resize(64);
    return handle;
}

MonitorJSONValue automaticOperationalSnapshot(const TavrixMonitorSnapshot& snapshot, MonitorTime now) {
    std::set<std::string> stamped;
    std::set<std::string> failing;
    std::int64_t largestAge = 0;
    for (const auto& [key, time] : snapshot.freshness) {
        if (excludedFromChecks(key)) continue;
        stamped.insert(key);
        // A stamp later than now gives a negative age and counts as 0. The oldest source decides:
        // ages of 10 and 200 seconds give 200.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - time).count();
        largestAge = std::max<std::int64_t>(largestAge, std::max<std::int64_t>(age, 0));
    }
    for (const auto& [key, text] : snapshot.failures) {
        if (!excludedFromChecks(key)) failing.insert(key);
    }
    // A source that succeeded once and fails now stands in both sets and counts once: activity and
    // cues stamped, cues and task failing, make 3 checks with 2 failed.
    std::set<std::string> checks = stamped;
    checks.insert(failing.begin(), failing.end());

    // With no stamp the state stays unknown with the largest bucket. Otherwise 45 seconds give
    // fresh and 0, 46 delayed and 60, 301 stale and 300, 3601 stale and 3600.
    std::string freshnessState = "unknown";
    std::int64_t ageBucket = 3600;
    if (!stamped.empty()) {
        if (largestAge <= 45) {
            freshnessState = "fresh", ageBucket = 0;
        } else if (largestAge <= 300) {
            freshnessState = "delayed", ageBucket = 60;
        } else {
            freshnessState = "stale", ageBucket = largestAge <= 3600 ? 300 : 3600;
        }
    }

    std::int64_t events = 0;
    if (const auto* summary = member(snapshot.activity, "summary"); summary && summary->object())
        events = countOf((*summary)["returned_items"]).value_or(0);

    std::string lifecycle;
    if (snapshot.activeTaskReceipt) {
        lifecycle = boundedStatusHandle(snapshot.activeTaskReceipt->lifecycle_state, "");
    } else {
        lifecycle = boundedStatusHandle(std::nullopt, snapshot.activeTaskID.empty() ? "idle" : "status-unknown");
    }

    MonitorJSONValue::Array categories;
    for (const auto& key : failing) {
        // The set is sorted, so the first eight keys in byte order are listed while the count
        // beside them stays complete: 11 failing sources give a count of 11 and 8 categories.
        if (categories.size() == 8) break;
        categories.emplace_back(boundedStatusHandle(key, ""));
    }

    return MonitorJSONValue(MonitorJSONValue::Object{
        {"activity_summary",
         MonitorJSONValue::Object{{"state", stateHandle(snapshot.activity)}, {"event_count", bounded(events)}}},
        {"runtime_health",
         MonitorJSONValue::Object{{"state", stateHandle(snapshot.operating)},
                                  {"check_count", bounded(static_cast<std::int64_t>(checks.size()))},
                                  {"failed_check_count", bounded(static_cast<std::int64_t>(failing.size()))}}},
        {"pending_decisions", bounded(snapshot.pendingCount())},
        {"lifecycle_state", lifecycle},
        {"monitor_errors", MonitorJSONValue::Object{{"count", bounded(static_cast<std::int64_t>(failing.size()))},
                                                    {"categories", std::move(categories)}}},
        {"freshness", MonitorJSONValue::Object{{"state", freshnessState},
                                               {"age_seconds", ageBucket},
                                               {"source_count", bounded(static_cast<std::int64_t>(stamped.size()))}}},
    });
}

bool refresh(TavrixClient& client, TavrixMonitorSnapshot& working, const std::optional<std::string>& storedActiveTaskID,
             const RefreshContext& context, const std::optional<std::string>& continuationURI) {
    Recorder recorder{working, context};
    std::optional<std::string> continuation;
    if (continuationURI) continuation = trimmed(*continuationURI);
    const auto async = [](auto work) { return std::async(std::launch::async, std::move(work)); };

    // The workers capture locals by reference. That holds because a future from std::async waits
    // for its thread when destroyed, and these go before `continuation` does. The client must
    // accept concurrent calls.
    auto activity = async([&] { return client.activityStream(30, continuation); });
    auto operating =
        async([&] { return TavrixClient::nativeEvidenceTaskOperatingJSON(client.fetchNativeOperatingStatus()); });
    auto pending = async([&] { return client.pendingDecisions(); });
    auto situations = async([&] { return client.situationRecent(20); });
    auto cues = async([&] { return client.cueRecent(20); });
    auto patterns = async([&] { return client.patternMonitorAll(); });
    auto skills = async([&] { return client.skillMonitorAll(); });
    recorder.record("activity", activity, working.activity);
    recorder.record("operating", operating, working.operating);
    recorder.record("pending", pending, working.pending);
    recorder.record("situations", situations, working.situations);
    recorder.record("cues", cues, working.cues);
    recorder.record("patterns", patterns, working.patterns);
    recorder.record("skills", skills, working.skills);

    auto models = async([&] { return client.fetchDetectedModels(); });
    auto candidates = async([&] {
        // The listing matters only through its failure, which fails this source; success yields a
        // response with no candidates.
        client.listSkillsForAdaptation();
        SkillAdaptationCandidatesResponse response;
        response.schema = "tavrix.native_agent_skill_api.v1";
        response.claim_boundary = std::string(adaptationBoundary);
        return response;
    });
    recorder.record("detected-models", models, working.detectedModels);
    recorder.record("adaptation-candidates", candidates, working.adaptationCandidates);
    if (!context.current()) return false;

    try {
        throwIfCancelled(context.cancellation);
        auto preview = client.syncSkillsPreview();
        // Copied before the move below takes the preview's contents. A sync with no change leaves
        // the earlier receipt in place.
        if (preview.changes_detected >= 1) working.recentSkillSyncReceipt = preview;
        working.skillSyncPreview = std::move(preview);
        recorder.success("skill-sync");
    } catch (...) {
        recorder.failure("skill-sync", std::current_exception());
    }
    if (!context.current()) return false;

    if (!activeTaskStep(client, recorder, storedActiveTaskID)) return false;

    try {
        // Built after the task step, so the summary carries this pass's failures and lifecycle
        // state.
        working.automaticCycle = client.runAutomaticMonitorCycle(automaticOperationalSnapshot(working, context.now()),
                                                                 "change", context.cancellation);
        recorder.success("automatic-cycle");
    } catch (...) {
        recorder.failure("automatic-cycle", std::current_exception());
    }
    if (!context.current()) return false;
    try {
        working.automaticReceipts = client.fetchAutomaticMonitorReceipts(20);
        recorder.success("automatic-receipts");
    } catch (...) {
        recorder.failure("automatic-receipts", std::current_exception());
    }

    // A pass in which nothing succeeded keeps the previous lastUpdated.
    if (recorder.anySuccess) working.lastUpdated = context.now();
    return context.current();
}

} // namespace TavrixMonitor

} // namespace tavrix
