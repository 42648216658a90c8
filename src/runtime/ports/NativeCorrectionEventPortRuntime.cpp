/*
 * Takes the wanted values from the request one by one, stops at the first that breaks its rule,
 * and builds the receipt from the values that passed. The status, approval and effect fields are
 * constants, so nothing in a request can make a correction look approved or applied.
 */
#include "runtime/ports/NativeCorrectionEventPortRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeCorrectionEventPortRuntime {
namespace {

constexpr std::size_t maximumStatementBytes = 2048;

// Throws without a message, so callers cannot tell which rule failed. Code after a call may
// dereference what was just required.
void require(bool condition) {
    if (!condition) fail(Error::invalid);
}

bool isIdentifier(const nlohmann::json& value) {
    return value.is_string() &&
           matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", value.get_ref<const std::string&>());
}

// The reference returned points into the request, so it must not outlive it.
const nlohmann::json& identifier(const nlohmann::json& request, std::string_view key) {
    const auto* value = NativeProductPort::member(request, key);
    require(value != nullptr && isIdentifier(*value));
    return *value;
}

} // namespace

nlohmann::json propose(const nlohmann::json& request) {
    const auto& correctionID = identifier(request, "correction_id");
    const auto& taskID = identifier(request, "task_id");
    const auto kind = NativeProductPort::oneOf(request, "kind", {"factual_error", "preference_change", "scope_change"});
    require(kind.has_value());
    const auto statement = NativeProductPort::nonEmptyString(request, "statement");
    // size() counts bytes, and the length test comes first, so the encoding check sees at most
    // 2048 of them.
    require(statement.has_value() && statement->size() <= maximumStatementBytes && unicode::isValidUtf8(*statement));
    const auto receiptDigest = NativeProductPort::digest(request, "original_receipt_sha256");
    require(receiptDigest.has_value());
    const auto reportDigest = NativeProductPort::digest(request, "original_report_sha256");
    require(reportDigest.has_value());
    const auto* affected = NativeProductPort::member(request, "affected_projection_ids");
    require(affected != nullptr && affected->is_array() && !affected->empty());
    const std::string* previous = nullptr;
    bool containsTask = false;
    for (const auto& id : *affected) {
        require(isIdentifier(id));
        const auto& text = id.get_ref<const std::string&>();
        // One strict comparison enforces both order and uniqueness: for "a", "b", "b" the third id
        // fails because "b" is not less than itself. The order is by byte, so "B" comes before
        // "a".
        require(previous == nullptr || *previous < text);
        previous = &text;
        containsTask = containsTask || id == taskID;
    }
    // Tested after the loop, so the task may stand anywhere in the sorted list.
    require(containsTask);

    return {{"schema", "tavrix.correction_event_port.v1"},
            {"correction_id", correctionID},
            {"task_id", taskID},
            {"kind", *kind},
            {"statement", *statement},
            {"affected_projection_ids", *affected},
            {"original_receipt_sha256", *receiptDigest},
            {"original_report_sha256", *reportDigest},
            {"application_status", "correction_proposed_unapplied"},
            {"user_approval_required", true},
            {"authority", "none"},
            {"files_written", false},
            {"network_called", false},
            {"provider_effect_verified", false},
            {"human_outcome_verified", false}};
}

} // namespace tavrix::NativeCorrectionEventPortRuntime
