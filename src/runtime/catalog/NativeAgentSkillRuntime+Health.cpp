// Agent health from the agent monitor file, and the agent detail read model built on it. Both only
// read: nothing is written, no lock is taken and nothing is kept between calls.
#include "runtime/catalog/NativeAgentMonitorTally.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>

namespace tavrix {

namespace {

using Failure = NativeAgentSkillError;
// Size of the stack buffer for one read, not a limit on the file. A file of 20000 bytes needs at
// least three reads that return data, for example 8192, 8192 and 3616 bytes.
constexpr std::size_t readChunkBytes = 8192;
// One lowercase letter plus 2 to 127 further characters, so 3 to 128 in all. Both the correlation
// id and the selected agent id must match it.
constexpr std::string_view detailIdentifierPattern = "^[a-z][a-z0-9._:-]{2,127}$";

} // namespace

// The first source that is set wins: the override, then the environment variable, then the default
// below dataRoot.
std::filesystem::path NativeAgentSkillRuntime::agentMonitorPath() const {
    if (agentMonitorPathOverride) return *agentMonitorPathOverride;
    if (auto variable = lookup(processEnvironment(), std::string(agentMonitorPathVariable)))
        return std::move(*variable);
    return dataRoot / "state" / "agent-monitor.jsonl";
}

std::vector<NativeAgentHealthReport> NativeAgentSkillRuntime::readOnlyAgentHealthReports() const {
    const std::filesystem::path path = agentMonitorPath();
    // Not following a link at the last component, and never waiting on a pipe planted there.
    const UniqueFd file(sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        // A missing file means nothing has been reported yet and gives an empty list. Every other
        // open error, such as a link as the last component, is a failure.
        if (errno == ENOENT) return {};
        fail(Failure::unsafeFilesystem);
    }
    struct stat st {};
    // The check uses the open descriptor, so it describes the very file that is read below. A
    // directory can be opened read-only, and only this test turns it away.
    if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) fail(Failure::unsafeFilesystem);
    NativeAgentMonitorTally tally;
    char buffer[readChunkBytes];
    for (;;) {
        const ssize_t n = sys::read(file.get(), buffer, sizeof buffer);
        if (n < 0) fail(Failure::unsafeFilesystem);
        if (n == 0) break;
        // A chunk can end in the middle of a line, so the tally gets the pieces in file order and
        // gives its result only after end of file.
        tally.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return tally.finish();
}

NativeAgentSkillResponse NativeAgentSkillRuntime::agentHealth(const std::string& key) const {
    validateIdempotencyKey(key);
    auto reports = readOnlyAgentHealthReports();
    NativeAgentSkillResponse response;
    response.operation = "agent.health";
    response.action = "health";
    response.execution_class = "automatic_read_only";
    response.status = "health_reported";
    response.idempotency_key = key;
    response.request_digest = readRequestDigest(key, "agent.health");
    response.agent_count = static_cast<std::int64_t>(reports.size());
    // The std::int64_t start value sets the type of the running sum. A plain 0 would narrow it to
    // int at each step.
    response.total_dispatches = std::accumulate(
        reports.begin(), reports.end(), std::int64_t{0},
        [](std::int64_t sum, const NativeAgentHealthReport& report) { return sum + report.total_dispatches; });
    // The move must stay last, since the count and the sum above still read the list.
    response.reports = std::move(reports);
    return response;
}

std::string NativeAgentSkillRuntime::detailHealthStatus(const std::string& stableID) const {
    for (const auto& report : readOnlyAgentHealthReports()) {
        // Only "degraded" is passed on, and any other status reads as "ready". So does an agent
        // without a report, which includes the case of no monitor file. A file that can't be read
        // still fails.
        if (report.agent_id == stableID) return report.health_status == "degraded" ? "degraded" : "ready";
    }
    return "ready";
}

bool NativeAgentSkillRuntime::isStrictUTCSecond(std::string_view text) {
    if (!matchesAnchored("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$", text)) return false;
    const auto parsed = iso8601::parse(text);
    // The pattern alone accepts impossible dates such as 2023-02-30T00:00:00Z. Formatting the
    // parsed time back exposes them, whether the parser refuses the date or rolls it over into
    // March.
    return parsed && iso8601::format(*parsed) == text;
}

NativeAgentDetailOutcome NativeAgentSkillRuntime::agentDetail(const NativeAgentDetailRequest& request) const {
    if (!matchesAnchored(detailIdentifierPattern, request.correlation_id)) fail(Failure::invalidRequest);
    // A bad correlation id or id length throws, while the later checks answer with an unavailable
    // outcome that is built from the request. For example, the id "ab" passes here and is then
    // reported as malformed by the pattern.
    const auto length = unicode::graphemeCount(request.selected_stable_id);
    if (!length || *length == 0 || *length > 128) fail(Failure::invalidRequest);
    if (request.schema != agentDetailSchema || request.operation != NativeAgentDetailText::operation ||
        request.execution_class != "automatic_read_only" ||
        !matchesAnchored(detailIdentifierPattern, request.selected_stable_id) ||
        !isStrictUTCSecond(request.requested_at)) {
        return NativeAgentDetailUnavailableOutcome(request, "malformed_detail_request");
    }
    // The expected digest covers just the id and a fixed text, so it can be checked before any
    // state is read and doesn't change when the agent does.
    const nlohmann::json summary{{"stable_id", request.selected_stable_id},
                                 {"summary_state", NativeAgentDetailText::summary}};
    if (canonicalDigest(summary) != request.expected_summary_digest) {
        return NativeAgentDetailUnavailableOutcome(request, "stale_summary");
    }
    const State state = readStateForDetail();
    const bool known = std::any_of(state.agents.begin(), state.agents.end(), [&](const NativeAgentSubject& agent) {
        return agent.id == request.selected_stable_id;
    });
    if (!known) return NativeAgentDetailUnavailableOutcome(request, "unknown_selected_agent");

    NativeAgentDetailSubject subject;
    subject.stable_id = request.selected_stable_id;
    NativeAgentDetailHealth health;
    health.status = detailHealthStatus(request.selected_stable_id);
    // The observation time is the caller's requested_at, not a clock reading, so it was already
    // checked to be a strict UTC second.
    health.observed_at = request.requested_at;
    NativeAgentDetailRelationships relationships;
    const std::string requestDigest = canonicalDigest(nlohmann::json(request));
    // The receipt is built from the three parts before they are moved into the outcome, so this
    // order must hold.
    NativeAgentDetailViewReceipt receipt(request, requestDigest, subject, health, relationships);
    return NativeAgentDetailViewedOutcome(request, std::move(subject), std::move(health), std::move(relationships),
                                          std::move(receipt));
}

} // namespace tavrix
