/*
 * Turns a list of task steps into a plan document with a fixed order and a digest over its
 * content. Each step is first normalized on its own, then the steps are checked against one
 * another for unique ids and known dependencies, sorted by id and put in dependency order. If
 * lineage is given, its entries are matched against the dependencies the steps declare and added
 * to the document. The digest comes last because it has to cover everything before it. A broken
 * rule ends the call with a code, so no partial plan gets out.
 */
#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tavrix::NativeTaskPlanPortRuntime {

namespace {

// Does not return, so the lines after a failed check may rely on what was checked.
[[noreturn]] void invalid(const char* code) { fail(NativeTaskPlanPortError::invalid, code); }

constexpr std::array<std::string_view, 4> stepKeys{"depends_on", "goal", "step_id", "verification"};
constexpr std::array<std::string_view, 5> lineageKeys{"required_state", "source_field", "source_step", "target_field",
                                                      "target_step"};
constexpr std::array<std::string_view, 3> requiredStates{"reported", "effect_verified", "artifact_snapshot_verified"};

// With distinct names in `keys`, an equal member count and the presence of each name together rule
// out extra members.
template <std::size_t N>
bool hasExactly(const nlohmann::json& value, const std::array<std::string_view, N>& keys) {
    if (!value.is_object() || value.size() != N) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return value.contains(key); });
}

// ^[a-z][a-z0-9_-]{0,63}$ and no line feed anywhere.
bool validID(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 64 || text.front() < 'a' || text.front() > 'z') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// The limit counts UTF-8 bytes, not characters: 342 three-byte characters make 1026 bytes and are
// refused.
bool validText(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 1024;
}

nlohmann::json normalize(const nlohmann::json& step) {
    if (!hasExactly(step, stepKeys)) invalid("invalid_step");
    const auto& id = step.at("step_id");
    if (!validID(id) || !validText(step.at("goal")) || !validText(step.at("verification"))) invalid("invalid_step");
    const auto& depends = step.at("depends_on");
    if (!depends.is_array() || depends.size() > 128) invalid("invalid_step");
    std::vector<std::string> sorted;
    for (const auto& entry : depends) {
        // Catches a step that depends on itself; longer cycles show up in topologicalOrder.
        if (!validID(entry) || entry == id) invalid("invalid_step");
        sorted.push_back(entry.get<std::string>());
    }
    // Sorting puts duplicates side by side for adjacent_find, and makes ["b", "a"] and ["a", "b"]
    // yield the same step and so the same digest.
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) invalid("invalid_step");
    return {
        {"step_id", id}, {"goal", step.at("goal")}, {"depends_on", sorted}, {"verification", step.at("verification")}};
}

// Waves of ready steps, each wave in ascending id order.
std::vector<std::string> topologicalOrder(const std::vector<nlohmann::json>& steps) {
    // Maps each step to the dependencies not yet placed. Each dependency must be a known step id,
    // or it would never be erased and would look like a cycle. With a and c free and b depending
    // on a, the first wave is a, c and the second is b, giving a, c, b.
    std::map<std::string, std::set<std::string>> remaining;
    for (const auto& step : steps) {
        const auto& depends = step.at("depends_on");
        remaining[step.at("step_id").get<std::string>()] = std::set<std::string>(depends.begin(), depends.end());
    }
    std::vector<std::string> order;
    while (!remaining.empty()) {
        std::vector<std::string> ready;
        for (const auto& [id, dependencies] : remaining) {
            if (dependencies.empty()) ready.push_back(id);
        }
        // Steps remain but each still waits for another, which means a cycle. Otherwise a pass
        // removes at least one step, so the loop ends.
        if (ready.empty()) invalid("cyclic_dependencies");
        for (const auto& id : ready)
            remaining.erase(id);
        for (auto& [id, dependencies] : remaining) {
            for (const auto& done : ready)
                dependencies.erase(done);
        }
        order.insert(order.end(), ready.begin(), ready.end());
    }
    return order;
}

std::string digest(const nlohmann::json& document) { return sha256Hex(PlatformJSON::compactSorted(document)); }

} // namespace

nlohmann::json createPlan(const std::vector<nlohmann::json>& steps,
                          const std::optional<std::vector<nlohmann::json>>& inputLineage) {
    if (steps.empty() || steps.size() > maximumSteps) invalid("invalid_steps");
    std::vector<nlohmann::json> normalized;
    normalized.reserve(steps.size());
    for (const auto& step : steps)
        normalized.push_back(normalize(step));
    std::set<std::string> ids;
    for (const auto& step : normalized)
        ids.insert(step.at("step_id").get<std::string>());
    // The set drops repeats, so fewer ids than steps means that two steps share one.
    if (ids.size() != normalized.size()) invalid("duplicate_step_id");
    // Runs after all ids are collected, so a step may depend on one that comes later in the input.
    for (const auto& step : normalized) {
        for (const auto& dependency : step.at("depends_on")) {
            if (!ids.contains(dependency.get<std::string>())) invalid("missing_dependency");
        }
    }
    // Ids are unique by now, so this order is total and the order of the caller's list leaves no
    // trace in the plan.
    std::stable_sort(normalized.begin(), normalized.end(),
                     [](const auto& left, const auto& right) { return left.at("step_id") < right.at("step_id"); });
    const auto order = topologicalOrder(normalized);
    auto runnable = nlohmann::json::array();
    for (const auto& step : normalized) {
        if (step.at("depends_on").empty()) runnable.push_back(step.at("step_id"));
    }

    nlohmann::json document = {{"schema", "tavrix.task_plan_port.v1"},
                               {"steps", normalized},
                               {"topological_order", order},
                               {"runnable_candidates", std::move(runnable)},
                               {"authority", "none"},
                               {"execution_started", false},
                               {"files_written", false},
                               {"network_called", false},
                               {"host_or_provider_effect_verified", false}};

    if (inputLineage) {
        if (inputLineage->size() > maximumLineage) invalid("invalid_input_lineage");
        // Holds (dependency, dependent) pairs: step b depending on a gives (a, b), the same
        // direction as source and target in a lineage entry.
        std::set<std::pair<std::string, std::string>> declared;
        for (const auto& step : normalized) {
            for (const auto& dependency : step.at("depends_on")) {
                declared.emplace(dependency.get<std::string>(), step.at("step_id").get<std::string>());
            }
        }
        std::set<std::pair<std::string, std::string>> covered;
        std::set<std::pair<std::string, std::string>> slots;
        for (const auto& entry : *inputLineage) {
            if (!hasExactly(entry, lineageKeys)) invalid("invalid_input_binding");
            // get_ref below throws the JSON library's own error on a non-string, so the types are
            // settled first to keep the refusal code.
            for (const auto key : lineageKeys) {
                if (!entry.at(key).is_string()) invalid("invalid_input_binding");
            }
            if (!validID(entry.at("source_step")) || !validID(entry.at("source_field")) ||
                !validID(entry.at("target_step")) || !validID(entry.at("target_field"))) {
                invalid("invalid_input_binding");
            }
            const auto& state = entry.at("required_state").get_ref<const std::string&>();
            if (std::find(requiredStates.begin(), requiredStates.end(), state) == requiredStates.end()) {
                invalid("invalid_input_binding");
            }
            std::pair<std::string, std::string> edge{entry.at("source_step").get<std::string>(),
                                                     entry.at("target_step").get<std::string>()};
            // Lineage can describe a declared dependency but not introduce one.
            if (!declared.contains(edge)) invalid("undeclared_input_dependency");
            // A target field takes one source: a second entry for the same step and field is
            // refused, even an identical one. Several fields fed over the same edge are fine.
            if (!slots.emplace(edge.second, entry.at("target_field").get<std::string>()).second) {
                invalid("conflicting_input_source");
            }
            covered.insert(std::move(edge));
        }
        // Undeclared edges were refused above, so a difference here means a dependency without an
        // entry. If b depends on a and c but only a feeds it, (c, b) is uncovered. An empty list
        // passes only when no step has dependencies.
        if (covered != declared) invalid("input_dependency_coverage_mismatch");
        auto lineage = *inputLineage;
        // No two entries share target step and field, so these two keys alone fix the order,
        // whatever order the caller used.
        std::stable_sort(lineage.begin(), lineage.end(), [](const auto& left, const auto& right) {
            return std::tie(left.at("target_step").template get_ref<const std::string&>(),
                            left.at("target_field").template get_ref<const std::string&>()) <
                   std::tie(right.at("target_step").template get_ref<const std::string&>(),
                            right.at("target_field").template get_ref<const std::string&>());
        });
        document["schema"] = "tavrix.task_plan_port.v2";
        document["input_lineage_evidence_verified"] = false;
        document["input_lineage"] = std::move(lineage);
    }
    // The right side of the assignment is evaluated first, so the hash covers the document without
    // "plan_sha256". Whoever recomputes it must remove that field, and any new field must be set
    // above this line to be covered.
    document["plan_sha256"] = digest(document);
    return document;
}

} // namespace tavrix::NativeTaskPlanPortRuntime
