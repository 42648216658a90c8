/*
 * Turns the runtime's JSON documents into plain structs and back. Every decode wraps the value and
 * its key path in a DocumentReader and pulls the members out one by one, so the reader's typed
 * calls decide what is required and what may be absent. Every encode starts from an object of the
 * required members and then adds the optional ones that are set. Larger documents nest smaller
 * ones by way of the record helpers, which rely on the nested type's own decode and encode. A key
 * is spelled once in each direction, so a new or renamed member has to change in both.
 */
#include "app/monitor/ApplicationRuntimeDocuments.hpp"

namespace tavrix {

using DocumentWriting::putOptional;
using DocumentWriting::putOptionalRecord;

// Members are copied as sent: the schema is not compared with a known name, and `operation` is not
// checked against `lifecycle_state`, so a caller that depends on either has to look itself.
TaskLifecycleReceipt TaskLifecycleReceipt::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    TaskLifecycleReceipt out;
    out.schema = in.string("schema");
    out.ok = in.boolean("ok");
    out.operation = in.string("operation");
    out.task_id = in.string("task_id");
    out.agent = in.string("agent");
    out.lifecycle_state = in.string("lifecycle_state");
    out.retry_of_task_id = in.optionalString("retry_of_task_id");
    out.terminal_event = in.optionalString("terminal_event");
    out.terminal_reason = in.optionalString("terminal_reason");
    // Required, so a receipt without it is refused rather than read as the struct's default of
    // false.
    out.terminal_persisted = in.boolean("terminal_persisted");
    // Three outcomes stay apart here: true, false, and nothing when the sender did not say.
    out.result_available = in.optionalBoolean("result_available");
    out.status = in.optionalString("status");
    out.claim_boundary = in.string("claim_boundary");
    return out;
}

// Each inner pair starts with a string, which is what makes nlohmann::json build an object from
// the braces instead of an array. The order of the pairs does not matter, because the library's
// default object keeps its keys sorted.
nlohmann::json TaskLifecycleReceipt::encode() const {
    nlohmann::json out = {{"schema", schema},
                          {"ok", ok},
                          {"operation", operation},
                          {"task_id", task_id},
                          {"agent", agent},
                          {"lifecycle_state", lifecycle_state},
                          {"terminal_persisted", terminal_persisted},
                          {"claim_boundary", claim_boundary}};
    // Optional members are added after the object exists because a pair inside the braces would
    // always write its key.
    putOptional(out, "retry_of_task_id", retry_of_task_id);
    putOptional(out, "terminal_event", terminal_event);
    putOptional(out, "terminal_reason", terminal_reason);
    putOptional(out, "result_available", result_available);
    putOptional(out, "status", status);
    return out;
}

// Only `status` is needed, so a bare {"status": "ready"} decodes with the other four members
// empty.
SDKRuntimeAutoUpdateStatus SDKRuntimeAutoUpdateStatus::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SDKRuntimeAutoUpdateStatus out;
    out.status = in.string("status");
    out.auto_update = in.optionalString("auto_update");
    out.message = in.optionalString("message");
    out.error = in.optionalString("error");
    out.active = in.optionalBoolean("active");
    return out;
}

nlohmann::json SDKRuntimeAutoUpdateStatus::encode() const {
    nlohmann::json out = {{"status", status}};
    putOptional(out, "auto_update", auto_update);
    putOptional(out, "message", message);
    putOptional(out, "error", error);
    // An `active` holding false is still written as false; only an empty one leaves the key out.
    putOptional(out, "active", active);
    return out;
}

// Decodes one entry of the readiness maps below; FirstOnboardingReadiness reaches it through
// `recordMap`.
FirstOnboardingReadinessComponent FirstOnboardingReadinessComponent::decode(const nlohmann::json& value,
                                                                            const std::string& path) {
    const DocumentReader in(value, path);
    FirstOnboardingReadinessComponent out;
    out.required = in.boolean("required");
    // Optional although `required` and `status` are not: a component may report its status without
    // a verdict, and that must not be taken for "not ready".
    out.ready = in.optionalBoolean("ready");
    out.status = in.string("status");
    out.evidence = in.string("evidence");
    return out;
}

// A component without a verdict comes out with three keys and no `ready`, so decoding it again
// gives the same empty value.
nlohmann::json FirstOnboardingReadinessComponent::encode() const {
    nlohmann::json out = {{"required", required}, {"status", status}, {"evidence", evidence}};
    putOptional(out, "ready", ready);
    return out;
}

// `ready_for_today` and `user_action_required` are taken from the document, not worked out from
// the components, so changing a component in memory does not update either.
FirstOnboardingReadiness FirstOnboardingReadiness::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    FirstOnboardingReadiness out;
    out.schema = in.string("schema");
    out.status = in.string("status");
    out.ready_for_today = in.boolean("ready_for_today");
    out.primary_entry = in.string("primary_entry");
    out.next_action = in.string("next_action");
    out.next_action_label = in.string("next_action_label");
    // The key of each entry is the component's name, which the component itself does not store.
    // Its `required` flag is kept as sent and is not compared with the map that holds it.
    out.required_components = in.recordMap<FirstOnboardingReadinessComponent>("required_components");
    out.optional_components = in.recordMap<FirstOnboardingReadinessComponent>("optional_components");
    out.user_action_required = in.boolean("user_action_required");
    out.automatic_work = in.strings("automatic_work");
    out.claim_boundary = in.optionalString("claim_boundary");
    return out;
}

// The two component maps go through DocumentWriting because their values are structs with their
// own encode, while `automatic_work` is a list of strings that nlohmann::json converts by itself.
nlohmann::json FirstOnboardingReadiness::encode() const {
    nlohmann::json out = {{"schema", schema},
                          {"status", status},
                          {"ready_for_today", ready_for_today},
                          {"primary_entry", primary_entry},
                          {"next_action", next_action},
                          {"next_action_label", next_action_label},
                          {"required_components", DocumentWriting::recordMap(required_components)},
                          {"optional_components", DocumentWriting::recordMap(optional_components)},
                          {"user_action_required", user_action_required},
                          {"automatic_work", automatic_work}};
    putOptional(out, "claim_boundary", claim_boundary);
    return out;
}

// The widest install document still needs just `status`; whatever else the runtime knows is added
// as it becomes available.
SDKRuntimeInstallStatus SDKRuntimeInstallStatus::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SDKRuntimeInstallStatus out;
    out.status = in.string("status");
    out.collection_sha256 = in.optionalString("collection_sha256");
    out.active = in.optionalBoolean("active");
    out.message = in.optionalString("message");
    out.detail = in.optionalString("detail");
    // The values under `evidence` are kept as generic JSON values, so their shape is not fixed by
    // this type.
    out.evidence = in.optionalValueMap("evidence");
    out.rollback_available = in.optionalBoolean("rollback_available");
    out.recovery_state = in.optionalString("recovery_state");
    // Optional applies to the record as a whole: leaving it out is fine, but one that is present
    // must carry its own required members or the entire install status fails to decode. The same
    // holds for the readiness below.
    out.last_auto_update = in.optionalRecord<SDKRuntimeAutoUpdateStatus>("last_auto_update");
    out.operational_readiness = in.optionalRecord<FirstOnboardingReadiness>("operational_readiness");
    return out;
}

// A null that came in is not reproduced: {"status": "ready", "message": null} decodes to an empty
// message and encodes as {"status": "ready"}.
nlohmann::json SDKRuntimeInstallStatus::encode() const {
    nlohmann::json out = {{"status", status}};
    putOptional(out, "collection_sha256", collection_sha256);
    putOptional(out, "active", active);
    putOptional(out, "message", message);
    putOptional(out, "detail", detail);
    putOptional(out, "evidence", evidence);
    putOptional(out, "rollback_available", rollback_available);
    putOptional(out, "recovery_state", recovery_state);
    // Nested documents need the record variant, which works with structs; `putOptional` above
    // handles plain values and the evidence map.
    putOptionalRecord(out, "last_auto_update", last_auto_update);
    putOptionalRecord(out, "operational_readiness", operational_readiness);
    return out;
}

// `ok` and `error` are read independently, so a response with `ok` false and no `error` is
// accepted and callers must handle a failure without text.
TaskResponse TaskResponse::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    TaskResponse out;
    out.output = in.string("output");
    out.agent = in.string("agent");
    // Read as a number into a double, so fractions of a second are kept.
    out.duration_seconds = in.number("duration_seconds");
    out.ok = in.boolean("ok");
    out.error = in.optionalString("error");
    out.task_id = in.optionalString("task_id");
    out.rpd_decision_id = in.optionalString("rpd_decision_id");
    out.authorized_action_id = in.optionalString("authorized_action_id");
    out.semantic_binding_status = in.optionalString("semantic_binding_status");
    out.runtime_owner_bound_event_id = in.optionalString("runtime_owner_bound_event_id");
    out.terminal_event = in.optionalString("terminal_event");
    // The key here is `lifecycle_status`, whereas the receipt above uses `lifecycle_state`; the
    // two are not interchangeable.
    out.lifecycle_status = in.optionalString("lifecycle_status");
    out.retry_of_task_id = in.optionalString("retry_of_task_id");
    out.result_available = in.optionalBoolean("result_available");
    out.adaptation_binding_status = in.optionalString("adaptation_binding_status");
    out.adaptation_binding_digest = in.optionalString("adaptation_binding_digest");
    out.adaptation_application_id = in.optionalString("adaptation_application_id");
    out.adaptation_candidate_id = in.optionalString("adaptation_candidate_id");
    out.adaptation_model_fingerprint = in.optionalString("adaptation_model_fingerprint");
    out.adaptation_profile_id = in.optionalString("adaptation_profile_id");
    return out;
}

// The four required members are written even when `output` is an empty string, since decode
// refuses a response that lacks the key.
nlohmann::json TaskResponse::encode() const {
    nlohmann::json out = {{"output", output}, {"agent", agent}, {"duration_seconds", duration_seconds}, {"ok", ok}};
    putOptional(out, "error", error);
    putOptional(out, "task_id", task_id);
    putOptional(out, "rpd_decision_id", rpd_decision_id);
    putOptional(out, "authorized_action_id", authorized_action_id);
    putOptional(out, "semantic_binding_status", semantic_binding_status);
    putOptional(out, "runtime_owner_bound_event_id", runtime_owner_bound_event_id);
    putOptional(out, "terminal_event", terminal_event);
    putOptional(out, "lifecycle_status", lifecycle_status);
    putOptional(out, "retry_of_task_id", retry_of_task_id);
    putOptional(out, "result_available", result_available);
    putOptional(out, "adaptation_binding_status", adaptation_binding_status);
    putOptional(out, "adaptation_binding_digest", adaptation_binding_digest);
    putOptional(out, "adaptation_application_id", adaptation_application_id);
    putOptional(out, "adaptation_candidate_id", adaptation_candidate_id);
    putOptional(out, "adaptation_model_fingerprint", adaptation_model_fingerprint);
    putOptional(out, "adaptation_profile_id", adaptation_profile_id);
    return out;
}

AgentStatus AgentStatus::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    // The values are matched to members by position, so they must follow the order in which the
    // struct declares them. Braces also fix evaluation from left to right, so a faulty `name` is
    // reported before a faulty `available`.
    return AgentStatus{in.string("name"), in.boolean("available")};
}

nlohmann::json AgentStatus::encode() const { return {{"name", name}, {"available", available}}; }

// `params` is required even for a skill that takes none; such a skill sends an empty list.
SkillInfo SkillInfo::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SkillInfo out;
    out.id = in.string("id");
    out.label = in.string("label");
    out.category = in.string("category");
    out.description = in.string("description");
    out.params = in.strings("params");
    return out;
}

nlohmann::json SkillInfo::encode() const {
    return {{"id", id}, {"label", label}, {"category", category}, {"description", description}, {"params", params}};
}

ResearchCorpusItem ResearchCorpusItem::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    // All four members are strings, so swapping two of them here or in the struct would still
    // compile and quietly exchange, for example, `title` and `url`.
    return ResearchCorpusItem{in.string("id"), in.string("title"), in.string("url"), in.string("note")};
}

nlohmann::json ResearchCorpusItem::encode() const {
    return {{"id", id}, {"title", title}, {"url", url}, {"note", note}};
}

// No member is optional in this document, so a single missing key, even an empty list such as
// `gaps`, fails the decode.
ResearchCorpusStatus ResearchCorpusStatus::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    ResearchCorpusStatus out;
    out.schema = in.string("schema");
    out.ok = in.boolean("ok");
    out.status = in.string("status");
    // Kept as the text received; nothing here parses it as a time.
    out.generated_at = in.string("generated_at");
    out.corpus_focus = in.string("corpus_focus");
    // The three counts are read as whole numbers and are not compared with the length of
    // `top_additions`.
    out.merged_unique_items = in.integer("merged_unique_items");
    out.items_added = in.integer("items_added");
    out.consensus_items_added = in.integer("consensus_items_added");
    out.latest_run_dir = in.string("latest_run_dir");
    out.source_runs = in.strings("source_runs");
    // Each element is decoded as a ResearchCorpusItem, so one entry without its `note` fails the
    // whole status.
    out.top_additions = in.records<ResearchCorpusItem>("top_additions");
    out.gaps = in.strings("gaps");
    return out;
}

// With nothing optional, the whole object can be built in one expression; only `top_additions`
// needs a helper, to encode its items one by one.
nlohmann::json ResearchCorpusStatus::encode() const {
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"generated_at", generated_at},
            {"corpus_focus", corpus_focus},
            {"merged_unique_items", merged_unique_items},
            {"items_added", items_added},
            {"consensus_items_added", consensus_items_added},
            {"latest_run_dir", latest_run_dir},
            {"source_runs", source_runs},
            {"top_additions", DocumentWriting::records(top_additions)},
            {"gaps", gaps}};
}

} // namespace tavrix
