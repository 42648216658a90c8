/*
 * Builds sealed preview receipts from planned actions and checks existing ones. Building tests
 * each action, adds the risk and approval looked up from its effect class, sorts the results and
 * seals them, then passes its own output through validate, so both paths end in the same checks.
 * Validation does not take derived values as given: it looks up risk and approval again and
 * recomputes the seal. The effect table and the content rules serve both directions, so changing
 * them also changes which older receipts still pass.
 */
#include "runtime/ports/NativeActionPreviewPortRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace tavrix::NativeActionPreviewPortRuntime {
namespace {

struct Effect {
    std::string_view risk;
    std::string_view approval;
};

const std::map<std::string, Effect, std::less<>>& effects() {
    // Built on the first call and constant afterwards; C++ guarantees that this happens once even
    // with several threads. Changing a row makes receipts with the old values fail validate,
    // although their digest still matches.
    static const std::map<std::string, Effect, std::less<>> table{
        {"read", {"low", "none"}},
        {"local_write", {"medium", "explicit_local_approval"}},
        {"local_delete", {"high", "explicit_local_approval"}},
        {"external", {"high", "explicit_external_approval"}},
    };
    return table;
}

constexpr std::size_t maximumActions = 64;
// Counts bytes, not characters: 512 two-byte characters just fit, 513 take 1026 bytes and do not.
constexpr std::size_t maximumTextBytes = 1024;

// The string test must precede get_ref, which throws its own type error on other values. One
// letter plus up to 63 more characters gives a length of 1 to 64: "a" and "a-1" pass, "9a" and
// "A1" do not.
bool isActionID(const nlohmann::json* value) {
    return value != nullptr && value->is_string() &&
           matchesAnchored("^[a-z][a-z0-9_-]{0,63}$", value->get_ref<const std::string&>());
}

bool isHexDigest(const nlohmann::json* value) {
    return value != nullptr && value->is_string() && isSha256Hex(value->get_ref<const std::string&>());
}

bool isValidText(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    // The length tests come first, so an overlong text is not scanned for valid UTF-8.
    return !text.empty() && text.size() <= maximumTextBytes && unicode::isValidUtf8(text);
}

// Null stands for both a value that is not a string and an unknown class. Otherwise the pointer
// leads into the static table and outlives the JSON it was looked up from.
const Effect* effectOf(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    const auto found = effects().find(value->get_ref<const std::string&>());
    return found == effects().end() ? nullptr : &found->second;
}

// Digests, "read" equality and both texts: the rules a planned action and its preview share.
bool contentValid(const nlohmann::json& entry) {
    const auto* before = NativeProductPort::member(entry, "before_sha256");
    const auto* after = NativeProductPort::member(entry, "after_sha256");
    if (!isHexDigest(before) || !isHexDigest(after)) return false;
    // at() needs the key to exist; both callers have matched the exact key set and resolved the
    // class before this point. Equal digests are demanded only for "read", but other classes may
    // have them too.
    if (entry.at("effect_class") == "read" && *before != *after) return false;
    return isValidText(NativeProductPort::member(entry, "target_ref")) &&
           isValidText(NativeProductPort::member(entry, "change_summary"));
}

// Works on a copy, so the caller's receipt keeps its seal. Erasing the key makes the digest the
// same with or without it: preview calls this before the key exists, validate afterwards.
std::string sealOf(nlohmann::json receipt) {
    receipt.erase("preview_sha256");
    return PlatformJSON::compactSortedSHA256(receipt);
}

// Being noreturn, it lets the code after a refused check use the checked value, such as the effect
// pointer, without another test.
[[noreturn]] void refuse(const char* code) { fail(Error::invalid, code); }

} // namespace

nlohmann::json preview(const std::vector<nlohmann::json>& actions) {
    if (actions.empty() || actions.size() > maximumActions) refuse("invalid_actions");
    std::set<std::string, std::less<>> seen;
    std::vector<nlohmann::json> previews;
    for (const auto& action : actions) {
        // The exact key set also stops an action from bringing its own "risk" or
        // "effect_verified"; those are added below.
        if (!NativeProductPort::hasExactKeys(action, {"action_id", "effect_class", "target_ref", "before_sha256",
                                                      "after_sha256", "change_summary"})) {
            refuse("invalid_action");
        }
        const auto* id = NativeProductPort::member(action, "action_id");
        // The id is tested first because the insertion dereferences it. insert reports false for
        // an id already seen, so the second action with the same id is refused.
        if (!isActionID(id) || !seen.insert(id->get<std::string>()).second) refuse("invalid_action");
        const auto* effect = effectOf(NativeProductPort::member(action, "effect_class"));
        if (effect == nullptr || !contentValid(action)) refuse("invalid_action");
        auto entry = action;
        entry["risk"] = effect->risk;
        entry["approval_requirement"] = effect->approval;
        entry["effect_verified"] = false;
        previews.push_back(std::move(entry));
    }
    // Ids are unique by now, so the unstable std::sort has just one possible result: "b", "a" and
    // "a", "b" give the same receipt and digest.
    std::sort(previews.begin(), previews.end(), [](const nlohmann::json& left, const nlohmann::json& right) {
        return left.at("action_id").get_ref<const std::string&>() < right.at("action_id").get_ref<const std::string&>();
    });
    nlohmann::json receipt{{"schema", "tavrix.action_preview_port.v1"},
                           {"actions", std::move(previews)},
                           {"authority", "none"},
                           {"approval_recorded", false},
                           {"execution_started", false},
                           {"files_written", false},
                           {"network_called", false},
                           {"host_or_provider_effect_verified", false}};
    // Has to be the last change to the receipt, since the digest covers every other key.
    receipt["preview_sha256"] = sealOf(receipt);
    return validate(receipt);
}

nlohmann::json validate(const nlohmann::json& receipt) {
    if (!NativeProductPort::hasExactKeys(receipt, {"schema", "actions", "authority", "approval_recorded",
                                                   "execution_started", "files_written", "network_called",
                                                   "host_or_provider_effect_verified", "preview_sha256"})) {
        refuse("invalid_preview");
    }
    if (receipt.at("schema") != "tavrix.action_preview_port.v1" || receipt.at("authority") != "none") {
        refuse("invalid_preview");
    }
    for (const char* flag : {"approval_recorded", "execution_started", "files_written", "network_called",
                             "host_or_provider_effect_verified"}) {
        // Compared as JSON, so only a real false passes; null, 0 and the string "false" are
        // refused.
        if (receipt.at(flag) != false) refuse("invalid_preview");
    }
    if (!isHexDigest(&receipt.at("preview_sha256"))) refuse("invalid_preview");
    const auto& actions = receipt.at("actions");
    if (!actions.is_array() || actions.empty() || actions.size() > maximumActions) refuse("invalid_preview");
    const std::string* previous = nullptr;
    for (const auto& entry : actions) {
        if (!NativeProductPort::hasExactKeys(entry, {"action_id", "effect_class", "target_ref", "before_sha256",
                                                     "after_sha256", "change_summary", "risk", "approval_requirement",
                                                     "effect_verified"})) {
            refuse("invalid_preview");
        }
        const auto* id = &entry.at("action_id");
        // One strict comparison enforces both order and uniqueness: "a", "b" passes, while "b",
        // "a" and "a", "a" fail.
        if (!isActionID(id) || (previous != nullptr && !(*previous < id->get_ref<const std::string&>()))) {
            refuse("invalid_preview");
        }
        // Points into the receipt, which stays unchanged during the loop, so no copy is needed.
        previous = &id->get_ref<const std::string&>();
        const auto* effect = effectOf(&entry.at("effect_class"));
        if (effect == nullptr) refuse("invalid_preview");
        // Checked against the table and not just the seal: a "local_delete" entry with risk "low"
        // is refused even when the digest matches it.
        if (!contentValid(entry) || entry.at("risk") != effect->risk ||
            entry.at("approval_requirement") != effect->approval || entry.at("effect_verified") != false) {
            refuse("invalid_preview");
        }
    }
    // Runs last, so this code means that the form was valid but the content and its seal disagree.
    if (sealOf(receipt) != receipt.at("preview_sha256")) refuse("preview_digest_mismatch");
    return receipt;
}

} // namespace tavrix::NativeActionPreviewPortRuntime
