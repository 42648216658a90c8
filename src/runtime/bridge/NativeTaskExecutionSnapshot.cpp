/*
 * Checks a snapshot by passing each condition through require, so the first one that does not hold
 * ends the call with invalidState. Control runs from the caller's arguments to the key set, the
 * single values, the sub-tasks and last the digest over the whole document. The order matters: key
 * presence and value types are established before at() and get_ref() rely on them, which would
 * otherwise throw the JSON library's own exceptions. The sub-task checks share one set of attempt
 * digests, which lives for a single call.
 */
#include "runtime/bridge/NativeTaskExecutionSnapshot.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <set>

namespace tavrix::NativeTaskExecutionSnapshot {

namespace {

constexpr std::size_t maximumIdentifierBytes = 128;

void require(bool holds) {
    if (!holds) {
        fail(NativeTaskExecutionSnapshotError::invalidState);
    }
}

bool isValidText(const nlohmann::json* value) {
    return value != nullptr && value->is_string() &&
           NativeHandoffJSON::text(value->get<std::string>(), maximumIdentifierBytes);
}

// The type test must come first, because get_ref throws a type error when the value is not a
// string.
bool isText(const nlohmann::json& value, std::string_view expected) {
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool isHash(const nlohmann::json& value) {
    return value.is_string() && NativeHandoffJSON::isHash(value.get_ref<const std::string&>());
}

// Equal size plus the presence of every listed key rules out unknown keys, as long as the list
// repeats none. An object with five of six expected keys and one foreign key has the right size
// but fails the lookup.
bool hasKeys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) {
        return false;
    }
    for (std::string_view key : keys) {
        if (object.find(key) == object.end()) {
            return false;
        }
    }
    return true;
}

// Does no bounds check: the caller must ensure that at + count lies within the text. Signs and
// spaces are refused, and with at most six digits per call the int cannot overflow. After a
// failure, value holds only the digits read so far.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The month must already be 1 to 12, since it indexes the table. February has 29 days in 2024 and
// 2000, but 28 in 1900, which divides by 100 and not by 400.
int daysIn(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DDTHH:MM:SS+00:00", or with ".ffffff" (not all zero) before the zone.
bool isTimestamp(std::string_view text) {
    constexpr std::string_view zone = "+00:00";
    // Nineteen characters of date and time plus six of zone make 25; a point and six digits make
    // 32. Settling the length first keeps every fixed index below in range.
    if (text.size() != 25 && text.size() != 32) {
        return false;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        !text.ends_with(zone)) {
        return false;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second)) {
        return false;
    }
    if (text.size() == 32) {
        int fraction = 0;
        // Refusing ".000000" leaves a whole second just one accepted spelling, the short one.
        if (text[19] != '.' || !digits(text, 20, 6, fraction) || fraction == 0) {
            return false;
        }
    }
    // The month range is tested before daysIn is called, and short-circuiting keeps a month of 0
    // or 13 away from its table. A second of 60 is refused.
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysIn(year, month) && hour <= 23 &&
           minute <= 59 && second <= 59;
}

// A project identifier the caller may expect: null, or a valid text that names no folder step.
bool isProjectArgument(const nlohmann::json& projectID) {
    if (projectID.is_null()) {
        return true;
    }
    if (!isValidText(&projectID)) {
        return false;
    }
    const auto& text = projectID.get_ref<const std::string&>();
    return text != "." && text != ".." && text.find('/') == std::string::npos && text.find('\\') == std::string::npos;
}

// The state is read before the key set is checked, because it decides which keys are expected. The
// digests seen so far arrive in attempts, so one set has to serve all sub-tasks of a snapshot.
void checkTask(const std::string& identifier, const nlohmann::json& entry, std::set<std::string>& attempts) {
    require(NativeHandoffJSON::text(identifier, maximumIdentifierBytes));
    require(entry.is_object());
    const auto state = entry.find("state");
    require(state != entry.end() && state->is_string());
    const auto& name = state->get_ref<const std::string&>();
    const bool resolved = name == "reported_resolved";
    require(name == "pending" || name == "outcome_unknown" || name == "reported_finished" || resolved);
    if (resolved) {
        require(hasKeys(entry, {"state", "attempt_sha256", "receipt_sha256", "reported_status", "reported_exit_code",
                                "resolution_sha256"}));
        require(isHash(entry.at("resolution_sha256")));
    } else {
        require(hasKeys(entry, {"state", "attempt_sha256", "receipt_sha256", "reported_status", "reported_exit_code"}));
    }
    const nlohmann::json& attempt = entry.at("attempt_sha256");
    const nlohmann::json& receipt = entry.at("receipt_sha256");
    const nlohmann::json& status = entry.at("reported_status");
    const nlohmann::json& exitCode = entry.at("reported_exit_code");
    if (name == "pending") {
        require(attempt.is_null() && receipt.is_null() && status.is_null() && exitCode.is_null());
        // Leaves before the insertion at the end: a pending entry has a null attempt, which could
        // not be read as a string there, and several pending entries may stand side by side.
        return;
    }
    require(isHash(attempt));
    if (name == "outcome_unknown") {
        require(receipt.is_null() && status.is_null() && exitCode.is_null());
    } else {
        require(isHash(receipt));
        require(isText(status, "pass") || isText(status, "fail") || isText(status, "hold") ||
                isText(status, "interrupted"));
        const auto code = NativeHandoffJSON::integer(&exitCode);
        // The optional is tested before it is read. The code must fit a signed 32-bit integer: -1
        // passes, 2147483648 does not.
        require(code && *code >= std::numeric_limits<std::int32_t>::min() &&
                *code <= std::numeric_limits<std::int32_t>::max());
    }
    // insert reports false for a digest already in the set, so the second sub-task naming the same
    // attempt is refused.
    require(attempts.insert(attempt.get<std::string>()).second);
}

} // namespace

std::map<std::string, std::string> validate(const nlohmann::json& state, std::string_view taskID,
                                            const nlohmann::json& projectID, std::string_view contractSHA256) {
    require(NativeHandoffJSON::text(std::string(taskID), maximumIdentifierBytes));
    require(NativeHandoffJSON::isHash(contractSHA256));
    require(isProjectArgument(projectID));

    require(hasKeys(state,
                    {"schema", "run_id", "project_id", "contract_sha256", "plan_sha256", "source_snapshot_sha256",
                     "observed_at", "tasks", "freshness", "snapshot_sha256", "source_claim_untrusted", "host_received",
                     "provider_effect_verified", "effect_verified", "instruction_is_grant", "auto_resume_allowed"}));
    require(isText(state.at("schema"), schema));
    require(isValidText(&state.at("run_id")) && isText(state.at("run_id"), taskID));
    const nlohmann::json& project = state.at("project_id");
    // Null matches only null: a snapshot that names a project is refused when the caller expects
    // none, and the reverse.
    require(projectID.is_null() ? project.is_null() : project.is_string() && project == projectID);
    require(isText(state.at("contract_sha256"), contractSHA256));
    require(isText(state.at("freshness"), "snapshot_only_recheck_before_action"));

    require(NativeHandoffJSON::isBool(&state.at("source_claim_untrusted"), true));
    for (const char* flag : {"host_received", "provider_effect_verified", "effect_verified", "instruction_is_grant",
                             "auto_resume_allowed"}) {
        require(NativeHandoffJSON::isBool(&state.at(flag), false));
    }
    for (const char* digest : {"plan_sha256", "source_snapshot_sha256", "snapshot_sha256"}) {
        require(isHash(state.at(digest)));
    }
    const nlohmann::json& observedAt = state.at("observed_at");
    require(observedAt.is_string() && isTimestamp(observedAt.get_ref<const std::string&>()));

    const nlohmann::json& tasks = state.at("tasks");
    require(tasks.is_object() && !tasks.empty() && tasks.size() <= maximumTasks);
    std::map<std::string, std::string> states;
    std::set<std::string> attempts;
    for (const auto& [identifier, entry] : tasks.items()) {
        checkTask(identifier, entry, attempts);
        // Keys of a JSON object are unique, so emplace never drops an entry. The state is known to
        // be a string once checkTask has returned.
        states.emplace(identifier, entry.at("state").get<std::string>());
    }

    // A digest cannot cover itself, so the key is removed from a copy; the caller's document stays
    // as it was.
    nlohmann::json unsealed = state;
    unsealed.erase("snapshot_sha256");
    try {
        // The size limit counts the document with its digest, while the hash below is taken
        // without it.
        require(NativeHandoffJSON::canonical(state).size() <= maximumCanonicalBytes);
        require(sha256Hex(ByteView(NativeHandoffJSON::canonical(unsealed))) ==
                state.at("snapshot_sha256").get_ref<const std::string&>());
    } catch (const Error<NativeHandoffJSONInvalid>&) {
        // A document that canonical refuses is reported as the same single case as other refusals.
        // A failed require inside the try throws a different error type, so it passes this handler
        // by.
        fail(NativeTaskExecutionSnapshotError::invalidState);
    }
    return states;
}

} // namespace tavrix::NativeTaskExecutionSnapshot
