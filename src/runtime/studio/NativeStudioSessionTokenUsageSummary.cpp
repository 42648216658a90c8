/*
 * Adds up token usage per conversation from a snapshot already in memory, and converts the
 * resulting summary to and from JSON. Building looks up each task id a conversation lists, sorts
 * the task into measured, unavailable or unreported, and hands the measured usages to the helpers
 * that total the counts and collect the source ids. The working index and lists only borrow from
 * the snapshot; a finished summary owns its data and outlives it. Decoding checks the shape and
 * types of an object, not whether its counts agree with one another.
 */
#include "runtime/studio/NativeStudioSessionTokenUsageSummary.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/StrictJSONFields.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tavrix {

namespace fields = StrictJSONFields;

namespace {

// The sum of every count, or nothing when there is none, one is absent or negative, or the
// sum would leave signed 64 bits.
std::optional<std::int64_t> completeSum(const std::vector<std::optional<std::int64_t>>& counts) {
    // No counts means an unknown total, not zero: a conversation without measured tasks gets no
    // total at all.
    if (counts.empty()) return std::nullopt;
    std::int64_t total = 0;
    for (const auto& count : counts) {
        // One gap voids the whole sum: 5 and 7 give 12, but 5, absent and 7 give nothing rather
        // than 12.
        if (!count || *count < 0) return std::nullopt;
        if (__builtin_add_overflow(total, *count, &total)) return std::nullopt;
    }
    return total;
}

// The source session ids of the usages without repeats, in ascending order. Texts compare as
// the Studio compares text: equal when canonically equivalent, ordered by the scalars of their
// composed form (byte order of that form's UTF-8). Of equivalent spellings the first one seen
// is kept.
std::vector<std::string> distinctSorted(const std::vector<const NativeStudioTokenUsage*>& usages) {
    std::vector<std::pair<std::string, std::string>> keyed; // composed form, text as stored
    for (const auto* usage : usages) {
        if (!usage->sourceSessionID) continue;
        const auto& text = *usage->sourceSessionID;
        // A text that has no composed form is its own key, so it stays in the list instead of
        // being dropped.
        keyed.emplace_back(unicode::nfc(text).value_or(text), text);
    }
    // The sort must be stable and come before unique, which drops only neighbours and keeps the
    // first of each run. If "e" plus a combining accent is seen before the single character "é",
    // both share one key and the two-character spelling stays.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(
        std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        keyed.end());
    std::vector<std::string> ids;
    ids.reserve(keyed.size());
    for (auto& [key, text] : keyed)
        ids.push_back(std::move(text));
    return ids;
}

} // namespace

std::vector<NativeStudioSessionTokenUsageSummary>
NativeStudioSessionTokenUsageSummary::make(const NativeStudioSessionSnapshot& snapshot) {
    std::vector<NativeStudioSessionTokenUsageSummary> summaries;
    if (!snapshot.conversations || snapshot.conversations->sessions.empty()) return summaries;

    // Record ids are unique in a snapshot the store accepts; the first record of an id wins.
    std::unordered_map<std::string_view, const NativeStudioTaskRecord*> index;
    // The keys are views of the records' own ids and the values point at the records, so the
    // snapshot must stay unchanged while the index is in use.
    index.reserve(snapshot.records.size());
    for (const auto& record : snapshot.records)
        index.emplace(record.id, &record);

    summaries.reserve(snapshot.conversations->sessions.size());
    for (const auto& session : snapshot.conversations->sessions) {
        NativeStudioSessionTokenUsageSummary summary;
        summary.sessionID = session.id;
        // Counts list entries, not distinct ids; the loop below also goes entry by entry, so the
        // three groups add up to this number.
        summary.taskCount = static_cast<std::int64_t>(session.taskIds.size());

        std::int64_t found = 0;
        std::int64_t withoutUsage = 0;
        std::vector<const NativeStudioTokenUsage*> measured;
        for (const auto& taskID : session.taskIds) {
            const auto hit = index.find(taskID);
            if (hit == index.end()) continue;
            ++found;
            const auto& usage = hit->second->tokenUsage;
            if (!usage) {
                ++withoutUsage;
            } else if (usage->state == NativeStudioTokenUsageState::measured) {
                measured.push_back(&*usage);
            } else {
                // Every state other than measured lands here, including one added to the
                // enumeration later.
                ++summary.usageUnavailableTaskCount;
            }
        }
        summary.measuredTaskCount = static_cast<std::int64_t>(measured.size());
        // Ids without a record plus records without usage. With 5 ids listed, 4 found and 1 of
        // those without usage, this is 5 - 4 + 1 = 2; the other 3 are measured or unavailable.
        summary.unreportedTaskCount = summary.taskCount - found + withoutUsage;

        // Each count is totalled on its own through a member pointer, so a missing output count
        // leaves the input total standing.
        const auto total = [&](std::optional<std::int64_t> NativeStudioTokenUsage::*count) {
            std::vector<std::optional<std::int64_t>> counts;
            counts.reserve(measured.size());
            for (const auto* usage : measured)
                counts.push_back(usage->*count);
            return completeSum(counts);
        };
        summary.inputTokens = total(&NativeStudioTokenUsage::inputTokens);
        summary.outputTokens = total(&NativeStudioTokenUsage::outputTokens);
        summary.reasoningTokens = total(&NativeStudioTokenUsage::reasoningTokens);

        summary.sourceSessionIDs = distinctSorted(measured);
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

bool NativeStudioSessionTokenUsageSummary::hasCompleteRecordedTaskTokenCounts() const noexcept {
    // An empty conversation is never complete. In a summary built by make, equal measured and task
    // counts already imply the two zeros and totals are never negative; the tests matter for
    // summaries filled in another way, such as by decoding.
    return taskCount > 0 && measuredTaskCount == taskCount && usageUnavailableTaskCount == 0 &&
           unreportedTaskCount == 0 && inputTokens && *inputTokens >= 0 && outputTokens && *outputTokens >= 0;
}

nlohmann::json NativeStudioSessionTokenUsageSummary::toJSON() const {
    nlohmann::json object = {
        {"sessionID", sessionID},
        {"taskCount", taskCount},
        {"measuredTaskCount", measuredTaskCount},
        {"usageUnavailableTaskCount", usageUnavailableTaskCount},
        {"unreportedTaskCount", unreportedTaskCount},
        {"sourceSessionIDs", sourceSessionIDs},
    };
    // An unknown total is shown by the missing key, which keeps it distinct from a known total of
    // 0.
    if (inputTokens) object["inputTokens"] = *inputTokens;
    if (outputTokens) object["outputTokens"] = *outputTokens;
    if (reasoningTokens) object["reasoningTokens"] = *reasoningTokens;
    return object;
}

std::optional<NativeStudioSessionTokenUsageSummary>
NativeStudioSessionTokenUsageSummary::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](std::string_view key) { return fields::member(object, key); };
    NativeStudioSessionTokenUsageSummary summary;
    const auto sessionID = fields::string(member("sessionID"));
    const auto taskCount = fields::int64(member("taskCount"));
    const auto measured = fields::int64(member("measuredTaskCount"));
    const auto unavailable = fields::int64(member("usageUnavailableTaskCount"));
    const auto unreported = fields::int64(member("unreportedTaskCount"));
    const auto* sources = member("sourceSessionIDs");
    if (!sessionID || !taskCount || !measured || !unavailable || !unreported || !sources || !sources->is_array()) {
        return std::nullopt;
    }
    summary.sessionID = *sessionID;
    summary.taskCount = *taskCount;
    summary.measuredTaskCount = *measured;
    summary.usageUnavailableTaskCount = *unavailable;
    summary.unreportedTaskCount = *unreported;
    for (const auto& element : *sources) {
        // Tested before get, which throws on another type, whereas decoding reports bad input by
        // returning nothing.
        if (!element.is_string()) return std::nullopt;
        summary.sourceSessionIDs.push_back(element.get<std::string>());
    }
    bool typesHold = true;
    // Separates an absent key, which leaves the total unknown, from a present value that cannot be
    // read, which refuses the whole object. The flag is combined with its earlier value so that a
    // later good count cannot hide a bad one.
    const auto optionalCount = [&](std::string_view key, std::optional<std::int64_t>& into) {
        if (const auto* value = member(key)) {
            into = fields::int64(value);
            typesHold = typesHold && into.has_value();
        }
    };
    optionalCount("inputTokens", summary.inputTokens);
    optionalCount("outputTokens", summary.outputTokens);
    optionalCount("reasoningTokens", summary.reasoningTokens);
    if (!typesHold) return std::nullopt;
    return summary;
}

} // namespace tavrix
