/*
 * Supplies the built-in templates, and lists, adds and revises the stored ones. Its catalog
 * operations take the process-wide mutex, open the locked folder and load the store into memory;
 * authoring and revising then write the whole store back. Input for a new or revised template
 * passes validateAuthoringInput before the folder is opened, then entryOf turns it into a stored
 * entry with its digest. Built-in templates bypass both and carry a fixed marker as their digest.
 * Changes are made to the loaded copy first, so an exception before the write leaves the stored
 * file without them.
 */
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/pattern/NativePatternCatalogFiles.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

namespace tavrix {

namespace {

namespace Files = PatternCatalogFiles;
using Case = NativePatternCatalogError;
using PatternCatalogFailure = NativePatternCatalogFailure;

// One letter plus 2 to 127 further characters makes ids of 3 to 128 characters. The validation
// message quotes the pattern word for word, so a change here also reaches callers.
constexpr std::string_view kTemplateIDPattern = "^[a-z][a-z0-9._-]{2,127}$";
constexpr std::string_view kUnsafeMessage = "unsafe content detected in template field";
// Lower-cased texts that name a home or volume path, an authorization header or a provider's
// secret API key.
constexpr std::array<std::string_view, 4> kUnsafeMarkers{"/volumes/", "/users/", "bearer ", "sk-"};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// User-perceived characters; a text that is not UTF-8 counts its bytes (it is never written).
std::size_t characters(const std::string& text) { return unicode::graphemeCount(text).value_or(text.size()); }

// Lower-casing first lets "/Users/" and "Bearer " match the lower-case markers. A marker counts
// anywhere in the text, even inside a word: "task-list" contains "sk-" and is refused.
bool isUnsafe(const std::string& text) {
    const std::string lower = unicode::lowercased(text);
    return std::any_of(kUnsafeMarkers.begin(), kUnsafeMarkers.end(),
                       [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// Each check adds a message instead of stopping, so that one call reports everything it finds: an
// input with no cues and no stop rules gets two messages from a single exception.
void validateAuthoringInput(const NativePatternTemplateAuthoringInput& input) {
    std::vector<std::string> messages;
    if (!matchesAnchored(kTemplateIDPattern, Files::trimmed(input.template_id))) {
        messages.push_back("template_id must match " + std::string(kTemplateIDPattern));
    }
    // The limit counts user-perceived characters, so 600 Korean syllables pass although they take
    // 1800 bytes. The count sets only the upper limit, so an empty text needs its own test.
    if (input.intent.empty() || characters(input.intent) > 600) {
        messages.emplace_back("intent must be between 1 and 600 characters");
    }
    if (input.cue_schema.empty() || input.cue_schema.size() > 32) {
        messages.emplace_back("cue_schema must contain between 1 and 32 items");
    }
    // There is no lower limit: a template may have no actions, and its action_script is then
    // empty. The example and the promotion rule below may be empty as well.
    if (input.action_script_template.size() > 64) {
        messages.emplace_back("action_script_template must not exceed 64 items");
    }
    if (input.stop_rules.empty() || input.stop_rules.size() > 32) {
        messages.emplace_back("stop_rules must contain between 1 and 32 items");
    }
    if (input.verifier_template.empty() || characters(input.verifier_template) > 300) {
        messages.emplace_back("verifier_template must be between 1 and 300 characters");
    }
    if (characters(input.sanitized_example) > 600) {
        messages.emplace_back("sanitized_example must not exceed 600 characters");
    }
    if (characters(input.promotion_rule) > 300) {
        messages.emplace_back("promotion_rule must not exceed 300 characters");
    }
    std::vector<const std::string*> scanned = {&input.intent, &input.verifier_template, &input.sanitized_example,
                                               &input.promotion_rule};
    for (const auto* list : {&input.cue_schema, &input.action_script_template, &input.stop_rules}) {
        for (const std::string& text : *list)
            scanned.push_back(&text);
    }
    // Adds at most one message, however many texts match, and that message does not name the
    // field.
    if (std::any_of(scanned.begin(), scanned.end(), [](const std::string* text) { return isUnsafe(*text); })) {
        messages.emplace_back(kUnsafeMessage);
    }
    if (!messages.empty()) throw PatternCatalogFailure(std::move(messages));
}

// The entry an authoring input makes at `revision`.
NativePatternTemplateEntry entryOf(const NativePatternTemplateAuthoringInput& input, NativePatternTemplateOrigin origin,
                                   std::int64_t revision) {
    // procedure_card_json is left unset, which marks the entry as an ordinary template:
    // updateTemplate and listProcedureCards tell the two kinds apart by that field.
    NativePatternTemplateEntry entry;
    entry.template_id = input.template_id;
    entry.template_type = input.template_type;
    entry.intent = input.intent;
    entry.cue_schema = input.cue_schema;
    entry.action_script_template = input.action_script_template;
    entry.action_script = joined(input.action_script_template, "\n");
    entry.stop_rules = input.stop_rules;
    entry.verifier_template = input.verifier_template;
    entry.sanitized_example = input.sanitized_example;
    entry.local_adaptation_required = input.local_adaptation_required;
    entry.promotion_rule = input.promotion_rule;
    entry.origin = origin;
    entry.revision = revision;
    // The revision goes into the digest, so saving unchanged content as the next revision still
    // yields a new digest.
    entry.revision_digest = NativePatternCatalogRuntime::computeTemplateDigest(input, revision);
    return entry;
}

NativePatternTemplateEntry seeded(std::string id, std::string intent, std::vector<std::string> cues,
                                  std::vector<std::string> actions, std::vector<std::string> stops,
                                  std::string verifier, std::string example, std::string promotion) {
    NativePatternTemplateEntry entry;
    entry.template_id = std::move(id);
    entry.template_type = "pattern_template";
    entry.intent = std::move(intent);
    entry.cue_schema = std::move(cues);
    // The script is joined before the next line moves the list away; the other order would join a
    // moved-from vector.
    entry.action_script = joined(actions, "\n");
    entry.action_script_template = std::move(actions);
    entry.stop_rules = std::move(stops);
    entry.verifier_template = std::move(verifier);
    entry.sanitized_example = std::move(example);
    entry.local_adaptation_required = true;
    entry.promotion_rule = std::move(promotion);
    entry.origin = NativePatternTemplateOrigin::seeded;
    entry.revision = 1;
    // This is a readable marker and not a hash, for example "seeded_continue_signal_safe_unit". It
    // reads entry.template_id because id has been moved from above. Once such a template is
    // revised, updateTemplate replaces the marker with a computed digest while the origin stays
    // seeded.
    entry.revision_digest = "seeded_" + entry.template_id;
    return entry;
}

} // namespace

const std::vector<NativePatternTemplateEntry>& NativePatternCatalogRuntime::seedTemplates() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; the language makes this initialisation thread-safe. The order of the entries
    // counts in seedDigest, so moving or renaming one changes that digest.
    static const std::vector<NativePatternTemplateEntry> templates = {
        seeded("continue_signal_safe_unit",
               "Continue an already-scoped local goal when the user's cue is a short continuation signal.",
               {"TYPE_CONTINUE_ONLY or TYPE_CONTINUE_UNCERTAIN", "active_goal_rubric_exists",
                "next_action_local_bounded_evidence_producing_non_destructive",
                "no_credential_oauth_public_release_external_mutation_wait_saturation_boundary",
                "계속 진행 이어서 짧은 연속 신호에서 열린 목표를 안전 단위로 이어서 실행",
                "keep going resume the already scoped local goal and execute the next bounded evidence producing unit"},
               {"restore_latest_context", "freeze_applicable_evidence_layer", "execute_next_safe_unit",
                "verify_changed_surface", "report_goal_rubric_iteration_score_next"},
               {"stop_before_destructive_or_externally_irreversible_action", "stop_before_credential_or_oauth_action",
                "stop_before_live_public_promotion", "stop_when_evidence_layer_is_missing_or_conflicting"},
               "final_report_shape_and_continuation_status_check",
               "User says 진행 and Tavrix resumes the current local verifier-backed task.",
               "Promote only after repeated local continuation runs close with verifier-backed evidence and no "
               "boundary violation."),
        seeded(
            "rpd_safest_unit_execution",
            "Turn a recognized recurring work cue into the smallest safe action through Recognition-Primed "
            "Decision-making.",
            {"recurring_cue_or_pattern_candidate_visible", "expected_evidence_surface_known",
             "mental_simulation_can_identify_abort_condition", "local_verifier_or_report_path_can_prove_result",
             "가장 안전한 단위를 바로 실행 known safe next action retrieve action script",
             "recognized recurring pattern recognition primed decision execute smallest safe reversible bounded unit",
             "다음 안전 단위 수행 후 로컬 verifier 또는 report 로 결과 증명",
             "routinize a known safe pattern and run it without re-asking then observe feedback"},
            {"cue_intake", "pattern_recognition", "action_script_retrieval", "mental_simulation",
             "safest_unit_execution", "feedback_observation", "promotion_or_demotion"},
            {"do_not_execute_from_recognition_alone", "do_not_promote_without_feedback_evidence",
             "do_not_use_cross_user_telemetry_for_personal_pattern_learning",
             "do_not_bypass_credential_destructive_live_external_or_human_outcome_gates"},
            "rpd_self_pattern_adaptation_and_rpd_growth_environment_verifiers",
            "A repeated local docs-to-verifier pattern becomes a candidate routine only after run evidence and "
            "feedback support promotion.",
            "Promote only after local feedback shows stable cue/outcome relation and verifier-backed thresholds "
            "pass."),
        seeded("pattern_template_import_export",
               "Move reusable pattern structure into or out of a local Morlenn Field while keeping private field "
               "data local.",
               {"reusable_template_candidate_identified", "local_only_layers_separated",
                "target_field_can_simulate_before_promotion",
                "재사용 가능한 패턴 템플릿을 로컬 필드로 가져오거나 내보내기 import export",
                "extract reusable pattern structure strip private refs attach stop rules and verifier then simulate "
                "locally"},
               {"discover_or_select_template", "inspect_contract", "strip_private_refs", "attach_stop_rules",
                "attach_verifier", "simulate_locally", "install_as_candidate_or_write_template_packet"},
               {"do_not_export_raw_private_files", "do_not_export_private_run_evidence",
                "do_not_export_personal_confidence_scores_or_adaptation_history",
                "do_not_export_credentials_tokens_or_provider_billing_account_proof",
                "do_not_treat_catalog_presence_as_automatic_global_truth"},
               "tavrix_pattern_catalog_v0_and_pattern_sharing_contract_verifiers",
               "A local workflow is exported as a template packet with placeholder paths such as "
               "<LOCAL_FIELD_ROOT>/runs/<RUN_ID>.",
               "Promote imported templates only after local simulation, local feedback, and local owner-compatible "
               "stop rules pass."),
    };
    return templates;
}

// tavrixRoot() is asked only when no folder was passed. A passed folder is used as it stands,
// without folderName appended.
NativePatternCatalogRuntime::NativePatternCatalogRuntime(std::optional<std::filesystem::path> dataRoot)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::tavrixRoot() / folderName) {}

NativePatternCatalogProductPacket NativePatternCatalogRuntime::listCards() const {
    // Declared before the folder, the mutex guard is destroyed after it, so the folder is released
    // while other threads are still kept out.
    const std::lock_guard<std::mutex> serial(Files::processLock());
    // A listing needs the locked folder too, because loadTemplates may have to write the seeded
    // store first.
    const Files::LockedFolder folder = Files::LockedFolder::create(dataRoot_);
    const NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    NativePatternCatalogProductPacket packet;
    packet.cards.reserve(store.entries.size());
    for (const NativePatternTemplateEntry& entry : store.entries)
        packet.cards.push_back(NativePatternCard::of(entry));
    return packet;
}

NativePatternTemplateEntry
NativePatternCatalogRuntime::authorTemplate(const NativePatternTemplateAuthoringInput& input) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    validateAuthoringInput(input);
    const Files::LockedFolder folder = Files::LockedFolder::create(dataRoot_);
    NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    // Compares with every stored id, so built-in templates and imported procedure cards block a
    // new template just as authored ones do.
    const bool taken =
        std::any_of(store.entries.begin(), store.entries.end(),
                    [&](const NativePatternTemplateEntry& entry) { return entry.template_id == input.template_id; });
    if (taken) throw PatternCatalogFailure(Case::duplicateTemplate, input.template_id);
    NativePatternTemplateEntry entry = entryOf(input, NativePatternTemplateOrigin::authored, 1);
    store.entries.push_back(entry);
    // If the write throws, the appended entry is lost with the local store and the caller gets no
    // entry back.
    Files::writeTemplateStore(folder.fd(), store);
    return entry;
}

NativePatternTemplateEntry
NativePatternCatalogRuntime::updateTemplate(const std::string& templateID,
                                            const NativePatternTemplateAuthoringInput& input) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    validateAuthoringInput(input);
    // A revision never renames its template.
    if (input.template_id != templateID) throw PatternCatalogFailure(Case::invalidRequest, "template_id_mismatch");
    const Files::LockedFolder folder = Files::LockedFolder::create(dataRoot_);
    NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    const auto found =
        std::find_if(store.entries.begin(), store.entries.end(),
                     [&](const NativePatternTemplateEntry& entry) { return entry.template_id == templateID; });
    if (found == store.entries.end()) throw PatternCatalogFailure(Case::templateNotFound, templateID);
    // The id of a procedure entry contains the digest of its card, and entryOf would drop the card
    // itself, so a revision would leave an id without the card it was derived from. A changed card
    // is imported as a new entry instead.
    if (found->procedure_card_json)
        throw PatternCatalogFailure(Case::invalidRequest, "procedure_revision_requires_new_card");
    // Adding one to the largest signed 64-bit integer is undefined behaviour, so the revision is
    // tested before the sum is formed.
    if (found->revision == std::numeric_limits<std::int64_t>::max()) {
        throw PatternCatalogFailure(Case::invalidRequest, "counter_overflow");
    }
    // The new entry is finished before the old one is overwritten, because it takes its origin and
    // revision from there. A seeded template at revision 1 becomes revision 2 and stays seeded.
    NativePatternTemplateEntry replacement = entryOf(input, found->origin, found->revision + 1);
    *found = replacement;
    Files::writeTemplateStore(folder.fd(), store);
    return replacement;
}

std::string NativePatternCatalogRuntime::trimmed(std::string_view text) { return Files::trimmed(text); }

// Covers only the ids and their order: the hashed text is
// "continue_signal_safe_unit|rpd_safest_unit_execution|pattern_template_import_export". Rewording
// a built-in template leaves this digest as it is.
std::string NativePatternCatalogRuntime::seedDigest() {
    std::vector<std::string> ids;
    for (const NativePatternTemplateEntry& entry : seedTemplates())
        ids.push_back(entry.template_id);
    return sha256Hex(joined(ids, "|"));
}

std::string NativePatternCatalogRuntime::computeTemplateDigest(const NativePatternTemplateAuthoringInput& input,
                                                               std::int64_t revision) {
    // For id "abc", intent "go", cues x and y, no actions, one stop rule s, verifier "v" and
    // revision 1 the text is "abc|go|x,y||s|v|1"; the empty action list leaves two bars side by
    // side. The template type, example, adaptation flag and promotion rule are not in the text, so
    // a change to those alone shows only through the revision number.
    const std::string text = input.template_id + "|" + input.intent + "|" + joined(input.cue_schema, ",") + "|" +
                             joined(input.action_script_template, ",") + "|" + joined(input.stop_rules, ",") + "|" +
                             input.verifier_template + "|" + std::to_string(revision);
    return sha256Hex(text);
}

} // namespace tavrix
