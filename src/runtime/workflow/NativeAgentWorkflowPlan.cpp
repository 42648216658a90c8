/*
 * Turns the bytes of a workflow plan into a NativeAgentWorkflowPlan, or refuses them with a typed
 * error. decode first tries DirectReading, which fills the plan in one pass over the text and
 * returns nothing at the first thing it does not expect. readTree then reads the same bytes again
 * through a parsed JSON tree, and the error it raises is the one the caller gets. The two readers
 * must agree on members, counts and defaults, so a change to the accepted form belongs in both.
 * Whichever reader succeeds, decode then runs the contract, binding and reviewed-intake checks on
 * the finished plan. No state outlives a call apart from the constant key lists.
 */
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/workflow/NativeAgentWorkflowScan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>

namespace tavrix {

namespace {

using WorkflowError = NativeAgentWorkflowError;
using Keys = std::initializer_list<std::string_view>;

[[noreturn]] void invalidRole() { fail(WorkflowError::invalidRole); }
[[noreturn]] void invalidPolicy() { fail(NativeAgentRiskError::invalidPolicy); }

// Tests for unknown keys and nothing more: an object that lacks allowed keys passes, and so does
// an empty one. Callers that need every key also compare sizes. A value that is not an object is
// refused, null included.
bool within(const nlohmann::json& value, Keys allowed) {
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
    }
    return true;
}

// An object whose keys all lie in `allowed`, else invalidRole.
void check(const nlohmann::json& value, Keys allowed) {
    if (!within(value, allowed)) invalidRole();
}

// An array of at most `maximum` objects, each with exactly the `allowed` keys.
void exactObjects(const nlohmann::json& value, Keys allowed, std::size_t minimum, std::size_t maximum) {
    if (!value.is_array() || value.size() < minimum || value.size() > maximum) invalidRole();
    for (const auto& entry : value) {
        // Keys in a parsed object are unique and all lie in the allowed list at this point, so
        // equal sizes mean that none is missing. A binding with three of its four keys has size 3,
        // not 4, and is refused.
        if (!within(entry, allowed) || entry.size() != allowed.size()) invalidRole();
    }
}

// The array behind a braced initializer_list lives as long as the variable it initializes, here
// until the program ends. A list returned from a function would leave its array behind, so keep
// these as directly initialized constants.
const Keys agentWorkflowPlanBindingKeys{"source_step", "source_field", "target_field", "required_state"};
const Keys criterionKeys{"criterion_id", "artifact_id", "expected", "rule", "evidence_source", "author", "version"};
const Keys policyKeys{"effects", "data_classification", "stop_conditions", "recovery_owner", "retry_policy"};

// The document parsed once. The integer-only reader parses as it checks, so it is tried
// first; when it refuses a number the plain parse stands in and the refusal is kept, to be
// raised at the first step that calls for integer-only reading (a document that never does
// is read without it). Either way each step sees what reading the document again would give.
class ParsedDocument {
  public:
    explicit ParsedDocument(const Bytes& document) {
        try {
            value_ = NativeHandoffJSON::object(document);
        } catch (const Error<NativeHandoffJSONInvalid>& error) {
            // A refused number is the one fault that can wait. Every other refusal leaves at once,
            // so the plain parse below runs on text whose trouble was a number.
            if (error.code() != NativeHandoffJSONInvalid::unsupportedNumber) throw;
            // Kept by value because the caught object ends with the handler. A plan holding 1.5
            // but no reviewedIntake, inputBindings or acceptance never has this refusal raised;
            // the typed reading decides about it instead.
            refusal_ = error;
            value_ = nlohmann::json::parse(document.begin(), document.end());
        }
    }
    [[nodiscard]] const nlohmann::json& value() const noexcept { return value_; }
    void requireIntegers() const {
        // Throws a copy, so the stored refusal remains and each later step that needs integers can
        // raise it again.
        if (refusal_) throw *refusal_;
    }

  private:
    nlohmann::json value_;
    std::optional<Error<NativeHandoffJSONInvalid>> refusal_;
};

// Two errors come from here. An unknown key in the policy or in a condition is invalidRole,
// through check; a missing member, a role without acceptance or a wrong set of signals is
// invalidPolicy.
void checkRiskPolicy(const nlohmann::json& role, const nlohmann::json& policy) {
    check(policy, policyKeys);
    if (policy.size() != policyKeys.size() || !role.contains("acceptance")) invalidPolicy();
    const auto found = policy.find("stop_conditions");
    if (found == policy.end() || !found->is_object()) invalidPolicy();
    std::set<std::string> keys;
    for (const auto& [key, condition] : found->items())
        keys.insert(key);
    std::set<std::string> signals;
    for (const auto signal : NativeAgentRisk::allSignals)
        signals.emplace(NativeAgentRisk::text(signal));
    // Comparing whole sets catches both directions at once: a signal with no condition and a
    // condition for an unknown signal each make the sets differ.
    if (keys != signals) invalidPolicy();
    for (const auto& [key, condition] : found->items()) {
        check(condition, {"action", "expected_state"});
        // Only the two allowed keys can be present after check, so a size other than 2 means one
        // is missing: a condition with just an action has size 1 and ends as invalidPolicy.
        if (condition.size() != 2) invalidPolicy();
    }
}

NativeAgentWorkflowSkill readSkill(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowSkill skill;
    skill.id = JSONDecoding::requiredString(object, "id");
    skill.instructions = JSONDecoding::requiredString(object, "instructions");
    const auto digest = JSONDecoding::optionalString(object, "sha256");
    // A digest given in the document is taken as it stands. Without one, it is computed over the
    // decoded instructions, not over their escaped form in the JSON text. DirectReading::skill
    // follows the same rule.
    skill.sha256 = digest ? *digest : sha256Hex(skill.instructions);
    if (const auto* binding = JSONDecoding::optional(object, "sourceBinding")) {
        skill.sourceBinding = NativeSkillSourceBinding::fromJSON(*binding);
    }
    return skill;
}

NativeAgentWorkflowRole readRole(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowRole role;
    role.id = JSONDecoding::requiredString(object, "id");
    role.prompt = JSONDecoding::requiredString(object, "prompt");
    const auto providerText = JSONDecoding::requiredString(object, "provider");
    const auto provider = fromRawValue<NativeTaskExecutionProvider>(providerText);
    if (!provider) JSONDecoding::corrupted("provider", "Unknown provider");
    role.provider = *provider;
    if (const auto* dependencies = JSONDecoding::optional(object, "dependencies")) {
        role.dependencies = JSONDecoding::strings(*dependencies, "dependencies");
    }
    const auto& skills = JSONDecoding::required(object, "skills");
    if (!skills.is_array()) fail(JSONDecodingError::typeMismatch, "skills: Expected an array");
    for (const auto& skill : skills)
        role.skills.push_back(readSkill(skill));
    if (const auto* stop = JSONDecoding::optional(object, "stopOnFailure")) {
        role.stopOnFailure = JSONDecoding::boolean(*stop, "stopOnFailure");
    } else {
        // Set explicitly so that an absent member means false whatever default the role type
        // carries. DirectReading::role starts from the same value.
        role.stopOnFailure = false;
    }
    role.acceptance = JSONDecoding::optionalRecords<NativeAgentAcceptanceCriterion>(object, "acceptance");
    if (const auto* policy = JSONDecoding::optional(object, "riskPolicy")) {
        role.riskPolicy = NativeAgentRiskPolicy::fromJSON(*policy);
    }
    role.inputBindings = JSONDecoding::optionalRecords<NativeAgentWorkflowInputBinding>(object, "inputBindings");
    return role;
}

// The document read as a tree: every check in its order, so the first one a document fails
// decides the refusal.
NativeAgentWorkflowPlan readTree(ByteView document, bool allowEmptySkillDrafts) {
    using Plan = NativeAgentWorkflowPlan;
    const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
    // The size limit comes first, so an oversized document is refused before any scan of its text.
    // UTF-8 and nesting are then settled before the text is parsed, so the parsers get bounded
    // depth.
    if (text.empty() || text.size() > Plan::maximumBytes || !unicode::isValidUtf8(text)) invalidRole();
    if (!NativeAgentWorkflowScan::nestingWithin(text, Plan::maximumDepth)) invalidRole();
    const ParsedDocument integers(Bytes(document.begin(), document.end()));
    // A reference into `integers`, as is the `roles` iterator taken from it below; both need that
    // object to stay alive until the plan has been filled.
    const auto& parsed = integers.value();

    // Catches unknown members alone. A missing schema, runID or goal passes here and is refused by
    // the typed reading further down.
    check(parsed, {"schema", "runID", "goal", "roles", "reviewedIntake"});
    if (parsed.contains("reviewedIntake")) {
        // A reviewedIntake that is present but not an object, null included, has its own error,
        // raised before the number check and before anything about the roles.
        if (!parsed.at("reviewedIntake").is_object()) fail(WorkflowError::invalidReviewedIntake);
        integers.requireIntegers();
    }
    const auto roles = parsed.find("roles");
    if (roles == parsed.end() || !roles->is_array()) invalidRole();
    if (roles->size() > Plan::maximumRoles || (roles->empty() && !allowEmptySkillDrafts)) invalidRole();
    // This loop checks the shape of every role before any role is read into its type. A stray key
    // in the last role is therefore reported ahead of an unknown provider in the first.
    for (const auto& role : *roles) {
        check(role, {"id", "prompt", "provider", "dependencies", "skills", "stopOnFailure", "acceptance", "riskPolicy",
                     "inputBindings"});
        if (role.contains("inputBindings")) {
            // Numbers are checked before shape here, while acceptance below does it the other way
            // round. The order decides which error a document with both faults gets, so swapping
            // the lines changes the refusal.
            integers.requireIntegers();
            exactObjects(role.at("inputBindings"), agentWorkflowPlanBindingKeys, 0, 128);
        }
        const auto skills = role.find("skills");
        // The tests rely on their order: the iterator is dereferenced only after it is known not
        // to be the end, and emptiness is asked only of an array.
        if (skills == role.end() || !skills->is_array() || (skills->empty() && !allowEmptySkillDrafts)) invalidRole();
        for (const auto& skill : *skills) {
            check(skill, {"id", "instructions", "sha256", "sourceBinding"});
            if (skill.contains("sourceBinding")) NativeSkillSourceBinding::validateJSON(skill.at("sourceBinding"));
        }
        if (role.contains("acceptance")) {
            exactObjects(role.at("acceptance"), criterionKeys, 1, NativeAgentAcceptanceContract::maximumCriteria);
            // Expected values are digested: a fraction is refused here as a number the
            // digest cannot take, before the typed reading could report it otherwise.
            integers.requireIntegers();
        }
        // Runs after the acceptance block, so a fault in the criteria is reported before one in
        // the policy that depends on them.
        if (role.contains("riskPolicy")) checkRiskPolicy(role, role.at("riskPolicy"));
    }

    const auto& object = JSONDecoding::object(parsed);
    const auto schemaText = JSONDecoding::requiredString(object, "schema");
    Plan plan;
    plan.runID = JSONDecoding::requiredString(object, "runID");
    plan.goal = JSONDecoding::requiredString(object, "goal");
    for (const auto& role : *roles)
        plan.roles.push_back(readRole(role));
    if (const auto* intake = JSONDecoding::optional(object, "reviewedIntake")) {
        plan.reviewedIntake = NativeAgentWorkflowReviewedIntake::fromJSON(*intake);
    }
    // Compared last, so a document with a foreign schema and a malformed role is refused for the
    // role. DirectReading may test the schema as soon as it meets it, because giving up there
    // still leads back to this order.
    if (schemaText != Plan::schema) invalidRole();
    return plan;
}

// The document read straight from its text by the pull reader, building no tree, for a plan
// whose every member has the shape and type the plan declares: nothing else is taken. It
// reads a document only when the tree reading would read it too, into the same plan; on
// anything else (a syntax, nesting or depth fault, a repeated, unknown or missing member, a
// null where a value is required, a wrong type or count, a number that is not an int64
// integer, an unknown enumeration text, a nested reader's refusal) it gives up and the tree
// reading words the refusal, in its order. The pull reader's grammar is the strict scan's, so a text it reads
// is valid UTF-8, has no byte-order mark and is nested no deeper than `maximumDepth`.
class DirectReading {
  public:
    // Nothing when the reading gives up.
    static std::optional<NativeAgentWorkflowPlan> read(ByteView document, bool allowEmptySkillDrafts) {
        // Failure travels as an exception through the nested readers, so none of them returns a
        // status. GiveUp does not derive from std::exception and needs its own handler; both
        // handlers end in the same empty result, which sends decode to readTree.
        try {
            return DirectReading(document, allowEmptySkillDrafts).plan();
        } catch (const GiveUp&) {
            return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt; // the pull reader's or a nested reader's refusal
        }
    }

  private:
    using Kind = StrictJSONReader::Kind;
    struct GiveUp {};

    DirectReading(ByteView document, bool allowEmptySkillDrafts)
        : reader_(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()),
                  NativeAgentWorkflowPlan::maximumDepth),
          allowEmptySkillDrafts_(allowEmptySkillDrafts) {}

    [[noreturn]] static void giveUp() { throw GiveUp{}; }

    // The index of `key` in `names`, marked as seen; gives up on an unknown or repeated key.
    template <std::size_t N>
    std::size_t member(std::string_view key, const std::array<std::string_view, N>& names, unsigned& seen) {
        // Example from plan(): "goal" is index 2, so its bit is 0b100. With schema and runID seen,
        // `seen` goes from 0b011 to 0b111, and a second "goal" finds its bit set and gives up. The
        // index is also the case label in the callers' switches, so reordering a name list means
        // renumbering its cases.
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] != key) continue;
            const unsigned bit = 1U << i;
            if ((seen & bit) != 0) giveUp();
            seen |= bit;
            return i;
        }
        giveUp();
    }

    static bool has(unsigned seen, std::size_t index) { return (seen & (1U << index)) != 0; }
    template <std::size_t N>
    static constexpr unsigned all() {
        // all<4>() is 16 - 1 = 0b1111, the bits of the first four names. Lists therefore put
        // required members first where a mask is used with optional ones. N must stay below the
        // bit width of unsigned.
        return (1U << N) - 1;
    }

    void expect(Kind kind) {
        if (reader_.peek() != kind) giveUp();
    }
    void beginObject() {
        expect(Kind::object);
        reader_.beginObject();
    }
    void beginArray() {
        expect(Kind::array);
        reader_.beginArray();
    }
    void string(std::string& out) {
        expect(Kind::string);
        // scratch_ is passed in for one value after another, so this relies on readString
        // replacing the old content instead of appending to it.
        reader_.readString(out);
    }
    std::string string() {
        std::string out;
        string(out);
        return out;
    }
    // The enumeration case whose text comes next.
    template <class Enum, std::size_t N>
    Enum enumeration() {
        expect(Kind::string);
        reader_.readString(scratch_);
        // Assumes the cases are numbered from 0 to N - 1 without gaps. If an enumeration gains a
        // case and N is not raised, the new text makes this reading give up and readTree decides,
        // so the plan is read more slowly but not differently. An N that is too large would cast
        // numbers that name no case.
        for (std::size_t i = 0; i < N; ++i) {
            if (NativeAgentRisk::text(static_cast<Enum>(i)) == scratch_) return static_cast<Enum>(i);
        }
        giveUp();
    }
    // A nested value read whole, for the readers that take a document: it must hold only
    // int64 integers, as every number of a document with contracts must.
    nlohmann::json document(Kind kind) {
        expect(kind);
        auto value = reader_.value();
        if (!integersOnly(value)) giveUp();
        return value;
    }
    static bool integersOnly(const nlohmann::json& value) {
        switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            return false;
        case nlohmann::json::value_t::number_unsigned:
            // 9223372036854775807 is the largest value that passes; 9223372036854775808 fits the
            // unsigned type but not int64, and gives up. Values stored as signed integers are
            // int64 already and fall to the default branch.
            return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            // Walks into nested values, so one fraction deep inside refuses the whole value. The
            // recursion goes no deeper than the value the reader has already accepted.
            return std::all_of(value.begin(), value.end(),
                               [](const nlohmann::json& item) { return integersOnly(item); });
        default:
            return true;
        }
    }

    NativeAgentWorkflowPlan plan() {
        static constexpr std::array<std::string_view, 5> names{"schema", "runID", "goal", "roles", "reviewedIntake"};
        NativeAgentWorkflowPlan plan;
        unsigned seen = 0;
        beginObject();
        // Members may come in any order, so whatever depends on several of them waits until after
        // the loop.
        while (const auto key = reader_.nextKey()) {
            switch (member(*key, names, seen)) {
            case 0:
                string(scratch_);
                if (scratch_ != NativeAgentWorkflowPlan::schema) giveUp();
                break;
            case 1:
                string(plan.runID);
                break;
            case 2:
                string(plan.goal);
                break;
            case 3:
                beginArray();
                while (reader_.nextElement()) {
                    // Tested when another element is known to follow and before it is read:
                    // exactly maximumRoles roles pass, and one more gives up without being parsed.
                    if (plan.roles.size() == NativeAgentWorkflowPlan::maximumRoles) giveUp();
                    plan.roles.push_back(role());
                }
                break;
            default:
                // Index 4 is the one value that reaches default, since member gives up on unknown
                // keys. A name added to the list needs its own case, or it would be read as an
                // intake.
                plan.reviewedIntake = NativeAgentWorkflowReviewedIntake::fromJSON(document(Kind::object));
                break;
            }
        }
        reader_.finish();
        // Masking leaves bit 4, the optional reviewedIntake, out of the test: 0b01111 and 0b11111
        // pass, while 0b10111 lacks roles and gives up.
        if ((seen & all<4>()) != all<4>() || (plan.roles.empty() && !allowEmptySkillDrafts_)) giveUp();
        return plan;
    }

    NativeAgentWorkflowRole role() {
        static constexpr std::array<std::string_view, 9> names{"id",           "prompt",     "provider",
                                                               "dependencies", "skills",     "stopOnFailure",
                                                               "acceptance",   "riskPolicy", "inputBindings"};
        NativeAgentWorkflowRole role;
        role.stopOnFailure = false;
        unsigned seen = 0;
        beginObject();
        while (const auto key = reader_.nextKey()) {
            switch (member(*key, names, seen)) {
            case 0:
                string(role.id);
                break;
            case 1:
                string(role.prompt);
                break;
            case 2: {
                string(scratch_);
                const auto provider = fromRawValue<NativeTaskExecutionProvider>(scratch_);
                if (!provider) giveUp();
                role.provider = *provider;
                break;
            }
            case 3:
                beginArray();
                while (reader_.nextElement())
                    role.dependencies.push_back(string());
                break;
            case 4:
                beginArray();
                while (reader_.nextElement())
                    role.skills.push_back(skill());
                if (role.skills.empty() && !allowEmptySkillDrafts_) giveUp();
                break;
            case 5:
                expect(Kind::boolean);
                role.stopOnFailure = reader_.boolean();
                break;
            case 6: {
                // Engaging the optional first keeps a present member distinct from an absent one.
                // For inputBindings below this matters, as an empty array there is accepted and
                // stays an empty list, not nothing. An empty acceptance array gives up.
                auto& criteria = role.acceptance.emplace();
                beginArray();
                while (reader_.nextElement()) {
                    if (criteria.size() == NativeAgentAcceptanceContract::maximumCriteria) giveUp();
                    criteria.push_back(criterion());
                }
                if (criteria.empty()) giveUp();
                break;
            }
            case 7:
                role.riskPolicy = riskPolicy();
                break;
            default: {
                auto& bindings = role.inputBindings.emplace();
                beginArray();
                while (reader_.nextElement()) {
                    // The same limit of 128 that readTree passes to exactObjects; if the two
                    // differed, this reader could accept a plan that the tree refuses.
                    if (bindings.size() == 128) giveUp();
                    bindings.push_back(inputBinding());
                }
                break;
            }
            }
        }
        // id, prompt, provider and skills are required; a risk policy needs acceptance criteria.
        if ((seen & 0b10111U) != 0b10111U || (has(seen, 7) && !has(seen, 6))) giveUp();
        return role;
    }

    NativeAgentWorkflowSkill skill() {
        static constexpr std::array<std::string_view, 4> names{"id", "instructions", "sha256", "sourceBinding"};
        NativeAgentWorkflowSkill skill;
        unsigned seen = 0;
        beginObject();
        while (const auto key = reader_.nextKey()) {
            switch (member(*key, names, seen)) {
            case 0:
                string(skill.id);
                break;
            case 1:
                string(skill.instructions);
                break;
            case 2:
                string(skill.sha256);
                break;
            default: {
                const auto binding = document(Kind::object);
                // Validation sees the raw JSON before it is converted, as in readTree, where the
                // shape pass validates and readSkill converts. Its exception is caught in read and
                // leads to the tree reading.
                NativeSkillSourceBinding::validateJSON(binding);
                skill.sourceBinding = NativeSkillSourceBinding::fromJSON(binding);
                break;
            }
            }
        }
        if ((seen & all<2>()) != all<2>()) giveUp();
        // Done after the loop, since sha256 or instructions may come last. Asking the bit and not
        // whether the string is empty keeps an empty digest given in the document as it is, which
        // is what readSkill does.
        if (!has(seen, 2)) skill.sha256 = sha256Hex(skill.instructions);
        return skill;
    }

    NativeAgentAcceptanceCriterion criterion() {
        static constexpr std::array<std::string_view, 7> names{"criterion_id",    "artifact_id", "expected", "rule",
                                                               "evidence_source", "author",      "version"};
        NativeAgentAcceptanceCriterion criterion;
        unsigned seen = 0;
        beginObject();
        while (const auto key = reader_.nextKey()) {
            switch (member(*key, names, seen)) {
            case 0:
                string(criterion.criterionID);
                break;
            case 1:
                string(criterion.artifactID);
                break;
            case 2: {
                auto value = reader_.value(); // null too: an expected value may be JSON null
                if (!integersOnly(value)) giveUp();
                // Integers are checked on the parsed value before this conversion, so a fraction
                // is left for readTree to refuse at its integer step.
                criterion.expected = NativeCanonicalJSON::fromJSON(value);
                break;
            }
            case 3:
                string(criterion.rule);
                break;
            case 4:
                string(criterion.evidenceSource);
                break;
            case 5:
                string(criterion.author);
                break;
            default:
                string(criterion.version);
                break;
            }
        }
        // All seven members are required, so `seen` is compared whole, without a mask: it must
        // equal 127.
        if (seen != all<7>()) giveUp();
        return criterion;
    }

    NativeAgentRiskPolicy riskPolicy() {
        static constexpr std::array<std::string_view, 5> names{"effects", "data_classification", "stop_conditions",
                                                               "recovery_owner", "retry_policy"};
        NativeAgentRiskPolicy policy;
        unsigned seen = 0;
        beginObject();
        while (const auto key = reader_.nextKey()) {
            switch (member(*key, names, seen)) {
            case 0:
                beginArray();
                while (reader_.nextElement())
                    policy.effects.push_back(enumeration<NativeAgentRiskEffect, 5>());
                break;
            case 1:
                policy.dataClassification = enumeration<NativeAgentRiskDataClassification, 3>();
                break;
            case 2:
                policy.stopConditions = stopConditions();
                break;
            case 3:
                string(policy.recoveryOwner);
                break;
            default:
                policy.retryPolicy = enumeration<NativeAgentRiskRetryPolicy, 2>();
                break;
            }
        }
        if (seen != all<5>()) giveUp();
        return policy;
    }

    // Exactly one condition per risk signal, each with exactly its two members.
    std::map<std::string, NativeAgentRiskStopCondition> stopConditions() {
        static constexpr std::array<std::string_view, 2> names{"action", "expected_state"};
        std::map<std::string, NativeAgentRiskStopCondition> conditions;
        unsigned signals = 0;
        beginObject();
        while (const auto key = reader_.nextKey()) {
            const auto signal = NativeAgentRisk::signal(*key);
            if (!signal) giveUp();
            // The bit is the signal's enumeration value, so the final comparison works only while
            // the signals are numbered from 0 without gaps, as many as allSignals holds.
            const unsigned bit = 1U << static_cast<unsigned>(*signal);
            if ((signals & bit) != 0) giveUp();
            signals |= bit;
            // The key is copied into the map before the inner object moves the reader on. The
            // reference stays good meanwhile, because a std::map does not move its elements.
            auto& condition = conditions[std::string(*key)];
            // A fresh mask for each condition; it hides nothing of `signals`, which tracks the
            // outer object.
            unsigned seen = 0;
            beginObject();
            while (const auto conditionKey = reader_.nextKey()) {
                if (member(*conditionKey, names, seen) == 0) {
                    condition.action = enumeration<NativeAgentRiskStopAction, 4>();
                } else {
                    string(condition.expectedState);
                }
            }
            if (seen != all<2>()) giveUp();
        }
        // Unknown and repeated signals have already given up, so this last test finds the missing
        // ones. It matches the set comparison in checkRiskPolicy.
        if (signals != all<NativeAgentRisk::allSignals.size()>()) giveUp();
        return conditions;
    }

    NativeAgentWorkflowInputBinding inputBinding() {
        static constexpr std::array<std::string_view, 4> names{"source_step", "source_field", "target_field",
                                                               "required_state"};
        NativeAgentWorkflowInputBinding binding;
        unsigned seen = 0;
        beginObject();
        while (const auto key = reader_.nextKey()) {
            switch (member(*key, names, seen)) {
            case 0:
                string(binding.sourceStep);
                break;
            case 1:
                string(binding.sourceField);
                break;
            case 2:
                string(binding.targetField);
                break;
            default:
                string(binding.requiredState);
                break;
            }
        }
        // Settles presence and type alone. Whether a binding fits the role's dependencies is
        // checked by decode, once the whole role is known.
        if (seen != all<4>()) giveUp();
        return binding;
    }

    // A cursor that moves forward through one document, so a DirectReading serves a single call of
    // plan(); read builds a new one each time.
    StrictJSONReader reader_;
    bool allowEmptySkillDrafts_;
    // Holds one short text until the next string or enumeration is read into it, so its content
    // must be used before reading on.
    std::string scratch_;
};

} // namespace

// The strict form: empty role and skill lists are refused, and a reviewed intake must match the
// plan that carries it.
NativeAgentWorkflowPlan NativeAgentWorkflowPlan::decode(ByteView document) { return decode(document, false, false); }

NativeAgentWorkflowPlan NativeAgentWorkflowPlan::decode(ByteView document, bool allowEmptySkillDrafts,
                                                        bool allowStaleReviewedIntake) {
    std::optional<NativeAgentWorkflowPlan> read;
    // Empty and oversized documents skip the direct reader, which does not test the size itself;
    // readTree refuses both as invalidRole.
    if (!document.empty() && document.size() <= maximumBytes)
        read = DirectReading::read(document, allowEmptySkillDrafts);
    // A document that cannot be read is thus read twice, the price of the exact error. A valid
    // plan that the direct reader declines still comes back from here.
    if (!read) read = readTree(document, allowEmptySkillDrafts);
    auto& plan = *read;

    // Every role's contracts must build; the reader keeps none of them, so their checks run
    // without the digests (which cannot fail on text a JSON parser gave).
    for (const auto& role : plan.roles) {
        // Skips no policy: both readers refuse a riskPolicy on a role without acceptance, so a
        // role that leaves the loop here has neither.
        if (!role.acceptance) continue;
        NativeAgentAcceptanceContract::validate(plan.runID, role.id, *role.acceptance);
        if (role.riskPolicy) NativeAgentRiskContract::validate(*role.riskPolicy);
    }
    // A second loop, so that a contract fault in any role is raised before a binding fault, even
    // one in an earlier role.
    for (const auto& role : plan.roles)
        NativeAgentWorkflowInputBinding::validate(role.inputBindings, role.dependencies);
    // The stale option drops just this match against run id, goal and roles. The intake has still
    // been decoded, and a malformed one is refused either way.
    if (plan.reviewedIntake && !allowStaleReviewedIntake) {
        plan.reviewedIntake->validate(plan.runID, plan.goal, plan.roles);
    }
    return plan;
}

} // namespace tavrix
