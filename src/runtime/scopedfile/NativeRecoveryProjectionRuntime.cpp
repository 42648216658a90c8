/*
 * Checks recovery plans and observations held as JSON and reduces each to a short summary that
 * states no authority. Both projections demand an exact key set, then check the fields, then
 * recompute the SHA-256 over the document without its own digest member, and build a result only
 * when all of it agrees. The closeout evaluation runs the observation projection first and turns
 * its status into a disposition. Every refusal is an exception, so no partial result is returned.
 * `object` produces, from text, the JSON object that the other entry points take, and the only
 * lasting state is a few constant tables.
 */
#include "runtime/scopedfile/NativeRecoveryProjectionRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>

namespace tavrix {
namespace {

using Plan = NativeRecoveryPlanProjectionError;
using Observation = NativeRecoveryObservationProjectionError;

// All plan checks end in this one error, so a caller cannot tell which failed. Being noreturn, it
// lets the code after a check use its optionals directly.
[[noreturn]] void refusePlan() {
    throw Error<Plan>(Plan::invalid, std::string(NativeRecoveryPlanProjection::errorText));
}
[[noreturn]] void refuseObservation() {
    throw Error<Observation>(Observation::invalid, std::string(NativeRecoveryObservationProjection::errorText));
}

// Returns null when the key is absent, and also for a document that is not an object, where `find`
// gives `end()`. The pointer refers into `document` and lasts only while that is alive and
// unchanged.
const nlohmann::json* recoveryProjectionMember(const nlohmann::json& document, std::string_view key) {
    const auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
}

// Absent and not a string both give nullopt, so callers refuse the two in one test.
std::optional<std::string> textAt(const nlohmann::json& document, std::string_view key) {
    const auto* value = recoveryProjectionMember(document, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool isDigestText(const nlohmann::json* value) {
    // The order matters: `get_ref` throws on a value that is not a string, so the type is tested
    // first.
    return value != nullptr && value->is_string() && NativeHandoffJSON::isHash(value->get_ref<const std::string&>());
}

// Object keys are unique, so equal counts plus every key being known means the two sets are equal.
// After this passes, a lookup of any listed key finds a member, which `nullable` and the const
// `document[...]` reads depend on.
bool hasExactlyKeys(const nlohmann::json& document, const std::set<std::string_view>& keys) {
    if (!document.is_object() || document.size() != keys.size()) return false;
    for (const auto& [key, value] : document.items()) {
        if (!keys.contains(key)) return false;
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first, or the unsigned subtraction would wrap for a text shorter
    // than the suffix. For `a.py` and `.py` the comparison starts at 4 - 3 = 1.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Judges the path by its text alone: relative, inside at least one folder, no forbidden folder,
// and a source file name without a sensitive word. `src/App.swift` passes, `main.py` fails for
// having no folder, and `src/Config.ts` fails on its name.
bool acceptableTarget(std::string_view target) {
    static const std::set<std::string_view> forbiddenFolders{
        ".codex",  ".git",     "state",      "runs",        "config", "configs", "secret", "secrets",
        "session", "sessions", "credential", "credentials", "auth",   "private", "keys"};
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos ||
        target.find('\0') != std::string_view::npos) {
        return false;
    }
    // Empty pieces are kept by the split so they can be refused below: `a//b.py` gives `a`, an
    // empty piece and `b.py`, and a trailing slash gives an empty last piece.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = target.find('/', start);
        pieces.push_back(target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (pieces.size() < 2) return false;
    for (const auto piece : pieces) {
        // Refusing dot pieces keeps the path from climbing out of its root or spelling one file in
        // several ways.
        if (piece.empty() || piece == "." || piece == "..") return false;
    }
    // The last piece is left out because the file name has rules of its own. A folder must match a
    // forbidden name as a whole, at any depth and in any ASCII case: `src/Keys/a.py` is refused,
    // `src/keyset/a.py` is not.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (forbiddenFolders.contains(unicode::asciiLowercased(pieces[i]))) return false;
    }
    const auto name = unicode::asciiLowercased(pieces.back());
    // `front` needs a non-empty name, which the piece check above has ensured.
    if (name.front() == '.') return false;
    for (const auto suffix : {".jsonl", ".sqlite", ".sqlite3", ".db"}) {
        if (endsWith(name, suffix)) return false;
    }
    bool source = false;
    for (const auto suffix : {".py", ".rs", ".swift", ".ts", ".tsx", ".js", ".jsx", ".css", ".html"}) {
        source = source || endsWith(name, suffix);
    }
    if (!source) return false;
    // These match anywhere in the name, not just as whole words, so `tokenizer.py` is refused for
    // containing `token`.
    for (const auto part : {"secret", "credential", "token", "password", "config", ".env"}) {
        if (name.find(part) != std::string::npos) return false;
    }
    return true;
}

// A field that is null, a valid value of its kind, or neither (which fails the document).
enum class RecoveryProjectionPresence { null, valid };

// `key` must exist in `document`, as the pointer is used without a null test; the exact-key check
// at the start of the projection provides that. The result tells only null from valid, which is
// what the status rules compare.
template <class Valid>
RecoveryProjectionPresence nullable(const nlohmann::json& document, std::string_view key, Valid&& valid) {
    const auto* value = recoveryProjectionMember(document, key);
    if (value->is_null()) return RecoveryProjectionPresence::null;
    if (!valid(*value)) refuseObservation();
    return RecoveryProjectionPresence::valid;
}

// Absent and not a boolean both give nullopt, which later equals neither true nor false.
std::optional<bool> booleanAt(const nlohmann::json& document, std::string_view key) {
    const auto* value = recoveryProjectionMember(document, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool isMode(const nlohmann::json& value) {
    const auto mode = NativeHandoffJSON::integer(&value);
    // 511 is 0777 in octal, so only the nine lowest bits may be set.
    return mode && *mode >= 0 && *mode <= 511;
}

// Built on the first call and shared afterwards; the views refer to string literals and stay
// valid. A member missing from this list makes every document that carries it fail, and a listed
// one becomes mandatory.
const std::set<std::string_view>& observationKeys() {
    static const std::set<std::string_view> keys{"schema",
                                                 "status",
                                                 "plan_sha256",
                                                 "workspace_root_sha256",
                                                 "target_ref_sha256",
                                                 "receipt_sha256",
                                                 "recorded_outcome",
                                                 "record_integrity_verified",
                                                 "backup_integrity_verified",
                                                 "current_sha256",
                                                 "current_mode",
                                                 "content_matches",
                                                 "mode_matches",
                                                 "current_postcondition_verified",
                                                 "verification_scope",
                                                 "effect_verified",
                                                 "causal_execution_verified",
                                                 "provider_effect_verified",
                                                 "human_identity_verified",
                                                 "instruction_is_grant",
                                                 "history_authenticated",
                                                 "atomic_snapshot",
                                                 "inspection_wrote_records",
                                                 "observed_at",
                                                 "observation_sha256"};
    return keys;
}

// `project` names the first two in its branches and sends everything else to the last one, so a
// status added here needs a branch of its own there.
constexpr std::array<std::string_view, 4> statuses{"not_found", "target_unavailable", "current_postcondition_matches",
                                                   "current_postcondition_differs"};

} // namespace

// Works from shape to meaning: the key set, each field, then the digest over the whole. The result
// leaves out the workspace root, device, inode and mode, though all of them are checked.
nlohmann::json NativeRecoveryPlanProjection::project(const nlohmann::json& document) {
    static const std::set<std::string_view> keys{"workspace_root",     "target",        "current_sha256",
                                                 "replacement_sha256", "target_device", "target_inode",
                                                 "file_mode",          "plan_sha256"};
    if (!hasExactlyKeys(document, keys)) refusePlan();
    const auto root = textAt(document, "workspace_root");
    // A lone `/` is refused by the size test, so the root must name something below it.
    if (!root || root->size() <= 1 || root->front() != '/' || root->find('\0') != std::string::npos) refusePlan();
    const auto target = textAt(document, "target");
    if (!target || !acceptableTarget(*target)) refusePlan();
    for (const auto key : {"current_sha256", "replacement_sha256", "plan_sha256"}) {
        // Besides checking the form, this makes sure `plan_sha256` is a string, so reading it for
        // the digest comparison cannot throw a type error.
        if (!isDigestText(recoveryProjectionMember(document, key))) refusePlan();
    }
    const auto device = NativeHandoffJSON::integer(recoveryProjectionMember(document, "target_device"));
    const auto inode = NativeHandoffJSON::integer(recoveryProjectionMember(document, "target_inode"));
    const auto mode = NativeHandoffJSON::integer(recoveryProjectionMember(document, "file_mode"));
    // Each optional is tested before it is dereferenced. Device and inode start at 1, while a mode
    // of 0 is allowed.
    if (!device || *device < 1 || !inode || *inode < 1 || !mode || *mode < 0 || *mode > 511) refusePlan();
    // A digest cannot cover itself, so its member is removed from a copy and the rest hashed. A
    // change to any other member, including those not returned, therefore breaks the match.
    nlohmann::json digested = document;
    digested.erase("plan_sha256");
    if (PlatformJSON::compactSortedSHA256(digested) != document["plan_sha256"].get<std::string>()) refusePlan();
    return nlohmann::json{{"target", document["target"]},
                          {"current_sha256", document["current_sha256"]},
                          {"replacement_sha256", document["replacement_sha256"]},
                          {"plan_sha256", document["plan_sha256"]},
                          {"authority", "none"},
                          {"files_read", false},
                          {"files_written", false},
                          {"effect_verified", false}};
}

// Checks each field alone first, then the digest, and last whether the fields fit the status. That
// last step is needed because a document can carry a correct digest and still contradict itself.
nlohmann::json NativeRecoveryObservationProjection::project(const nlohmann::json& document) {
    if (!hasExactlyKeys(document, observationKeys())) refuseObservation();
    // An empty optional never equals the literal, so a schema that is not a string is refused by
    // the same comparison.
    if (textAt(document, "schema") != "tavrix.recovery_observation.v1") refuseObservation();
    const auto status = textAt(document, "status");
    if (!status || std::find(statuses.begin(), statuses.end(), *status) == statuses.end()) refuseObservation();
    if (!isDigestText(recoveryProjectionMember(document, "plan_sha256")) ||
        !isDigestText(recoveryProjectionMember(document, "workspace_root_sha256"))) {
        refuseObservation();
    }
    const auto observedAt = textAt(document, "observed_at");
    // The limit of 96 counts bytes of the std::string, not characters, so text outside ASCII
    // reaches it sooner.
    if (!observedAt || observedAt->empty() || observedAt->size() > 96) refuseObservation();
    const auto scalars = unicode::decode(*observedAt);
    if (!scalars) refuseObservation();
    for (const char32_t scalar : *scalars) {
        if (unicode::isControlOrFormat(scalar)) refuseObservation();
    }
    if (!isDigestText(recoveryProjectionMember(document, "observation_sha256"))) refuseObservation();
    if (textAt(document, "verification_scope") != "local_source_content_and_mode_at_observation") refuseObservation();
    for (const auto key :
         {"effect_verified", "causal_execution_verified", "provider_effect_verified", "human_identity_verified",
          "instruction_is_grant", "history_authenticated", "atomic_snapshot", "inspection_wrote_records"}) {
        // Each of these must be the boolean false. An observation that claims any of them is
        // refused, not passed on with the claim dropped.
        if (!NativeHandoffJSON::isBool(recoveryProjectionMember(document, key), false)) refuseObservation();
    }
    nlohmann::json digested = document;
    digested.erase("observation_sha256");
    if (PlatformJSON::compactSortedSHA256(digested) != document["observation_sha256"].get<std::string>())
        refuseObservation();

    // Kept as optionals on purpose: every branch below compares all three with a boolean, so one
    // that was not a boolean fails whichever branch is taken.
    const auto record = booleanAt(document, "record_integrity_verified");
    const auto backup = booleanAt(document, "backup_integrity_verified");
    const auto postcondition = booleanAt(document, "current_postcondition_verified");
    const auto digestKind = [](const nlohmann::json& v) { return isDigestText(&v); };
    const auto outcomeKind = [](const nlohmann::json& v) {
        if (!v.is_string()) return false;
        const auto& text = v.get_ref<const std::string&>();
        return text == "pending" || text == "effect_verified" || text == "failed" || text == "receipt_write_failed";
    };
    // A value of the wrong kind throws right here, so the branches below see only null or valid.
    const auto targetRef = nullable(document, "target_ref_sha256", digestKind);
    const auto receipt = nullable(document, "receipt_sha256", digestKind);
    const auto outcome = nullable(document, "recorded_outcome", outcomeKind);
    const auto current = nullable(document, "current_sha256", digestKind);
    const auto mode = nullable(document, "current_mode", isMode);
    // A matches flag that is not a boolean counts as null.
    const auto contentMatches = booleanAt(document, "content_matches");
    const auto modeMatches = booleanAt(document, "mode_matches");

    using enum RecoveryProjectionPresence;
    bool holds = false;
    if (*status == "not_found") {
        // `!contentMatches` asks whether the flag is absent, not whether it is false. With nothing
        // found, a flag of false is still refused, because no comparison can have taken place.
        holds = record == false && backup == false && targetRef == null && receipt == null && outcome == null &&
                current == null && mode == null && !contentMatches && !modeMatches && postcondition == false;
    } else if (*status == "target_unavailable") {
        // The record and its backup are intact but the target gave nothing to compare, so the
        // current values must be null. `receipt` is not tested here: null and a valid digest both
        // pass.
        holds = record == true && backup == true && targetRef == valid && outcome == valid && current == null &&
                mode == null && !contentMatches && !modeMatches && postcondition == false;
    } else {
        const bool matches = *status == "current_postcondition_matches";
        // `contentMatches && modeMatches` tests presence, and the last line uses the values. The
        // postcondition must equal both what the status says and the conjunction of the two flags.
        // With content true and mode false the conjunction is false, so only
        // `current_postcondition_differs` with a postcondition of false holds.
        holds = record == true && backup == true && targetRef == valid && receipt == valid && outcome == valid &&
                current == valid && mode == valid && contentMatches && modeMatches && postcondition == matches &&
                *postcondition == (*contentMatches && *modeMatches);
    }
    if (!holds) refuseObservation();
    // The three dereferences are sound because each branch that sets `holds` has compared them
    // with a boolean, which an empty optional fails.
    return nlohmann::json{{"status", *status},
                          {"plan_sha256", document["plan_sha256"]},
                          {"workspace_root_sha256", document["workspace_root_sha256"]},
                          {"record_integrity_verified", *record},
                          {"backup_integrity_verified", *backup},
                          {"current_postcondition_verified", *postcondition},
                          {"authority", "none"},
                          {"files_read", false},
                          {"files_written", false},
                          {"effect_verified", false}};
}

// A document the projection refuses leaves with the observation error, before any disposition is
// chosen. `closeout_allowed` is false for every disposition, including a matching postcondition.
nlohmann::json NativeRecoveryCloseoutProjection::evaluate(const nlohmann::json& document) {
    const auto projection = NativeRecoveryObservationProjection::project(document);
    const auto status = projection["status"].get<std::string>();
    const bool verified = projection["current_postcondition_verified"].get<bool>();
    std::string disposition;
    // The projection already ties each status to its flag. Testing the pair again means that a
    // change there cannot yield a disposition that contradicts the flag; it ends in the throw
    // instead.
    if (status == "not_found" && !verified) {
        disposition = "evidence_not_found";
    } else if (status == "target_unavailable" && !verified) {
        disposition = "target_unavailable";
    } else if (status == "current_postcondition_matches" && verified) {
        disposition = "postcondition_observed_not_closed";
    } else if (status == "current_postcondition_differs" && !verified) {
        disposition = "postcondition_differs_not_closed";
    } else {
        throw tavrix::Error<NativeRecoveryCloseoutProjectionError>(NativeRecoveryCloseoutProjectionError::invalid,
                                                                   std::string(errorText));
    }
    return nlohmann::json{{"disposition", disposition},
                          {"closeout_allowed", false},
                          {"authority", "none"},
                          {"files_read", false},
                          {"files_written", false},
                          {"effect_verified", false},
                          {"causal_execution_verified", false},
                          {"provider_effect_verified", false},
                          {"human_outcome_verified", false}};
}

nlohmann::json NativeRecoveryProjectionRuntime::projectPlan(const nlohmann::json& document) {
    return NativeRecoveryPlanProjection::project(document);
}

nlohmann::json NativeRecoveryProjectionRuntime::projectObservation(const nlohmann::json& document) {
    return NativeRecoveryObservationProjection::project(document);
}

// Expects the full observation, not the output of `projectObservation`: the projection runs again
// inside, and its shorter result would fail the exact key check.
nlohmann::json NativeRecoveryProjectionRuntime::evaluateObservationCloseout(const nlohmann::json& document) {
    return NativeRecoveryCloseoutProjection::evaluate(document);
}

// The order decides which error a caller sees. Invalid UTF-8 and a top-level array give
// `invalidPacket`; malformed JSON and a top-level scalar give a decoding error. So `[]` and `5`
// are both refused, but differently.
nlohmann::json NativeRecoveryProjectionRuntime::object(std::string_view text) {
    if (!unicode::isValidUtf8(text)) fail(NativeRecoveryProjectionRuntimeError::invalidPacket);
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Turns the parser's exception into the decoding error used elsewhere, keeping its
        // message, so callers need not handle the JSON library's own types.
        JSONDecoding::corrupted("document", error.what());
    }
    // The reader takes only an array or an object at the top level.
    if (!parsed.is_array() && !parsed.is_object()) {
        JSONDecoding::corrupted("document", "the top level is neither an array nor an object");
    }
    // Only an array can be refused here, since scalars were stopped above.
    if (!parsed.is_object()) fail(NativeRecoveryProjectionRuntimeError::invalidPacket);
    return parsed;
}

} // namespace tavrix
