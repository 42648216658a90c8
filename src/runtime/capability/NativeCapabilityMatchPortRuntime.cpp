/*
 * Compares in a fixed order of checks: the required tags, the catalog size, then the entries in
 * catalog order. Each accepted entry is split into matched and missing tags against the sorted
 * required list, which makes one row. The rows are then sorted by id, so the input order leaves no
 * trace in the document. The ids seen so far are the only state carried from entry to entry, and
 * they live for one call.
 */
#include "runtime/capability/NativeCapabilityMatchPortRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <set>

namespace tavrix::NativeCapabilityMatchPortRuntime {

namespace {

using Json = nlohmann::json;

constexpr std::string_view identifierPattern = "^[a-z][a-z0-9_-]{0,63}$";

[[noreturn]] void invalid(std::string code) { fail(NativeCapabilityMatchPortError::invalid, std::move(code)); }

// 1 to 64 identifiers, none repeated; returned sorted. Otherwise "invalid_" + field.
std::vector<std::string> tags(std::vector<std::string> values, const char* field) {
    // The empty list needs its own test because all_of is true for it.
    if (values.empty() || values.size() > maximumTags ||
        !std::all_of(values.begin(), values.end(),
                     [](const std::string& value) { return matchesAnchored(identifierPattern, value); })) {
        invalid(std::string("invalid_") + field);
    }
    // Sorting puts equal values side by side, where adjacent_find sees them. The binary search and
    // the comparison with the required list in candidateRow rely on this order too.
    std::sort(values.begin(), values.end());
    if (std::adjacent_find(values.begin(), values.end()) != values.end()) invalid(std::string("invalid_") + field);
    return values;
}

struct Row {
    std::string id;
    Json json;
};

Row candidateRow(const Json& entry, const std::vector<std::string>& required, std::set<std::string>& seen) {
    // Three keys in all, with these three present, leaves no room for an unknown key.
    if (!entry.is_object() || entry.size() != 3 || !entry.contains("candidate_id") || !entry.contains("status") ||
        !entry.contains("capabilities")) {
        invalid("invalid_candidate");
    }
    const auto& id = entry.at("candidate_id");
    // The type test comes first because get_ref throws the JSON library's own error on a
    // non-string.
    if (!id.is_string() || !matchesAnchored(identifierPattern, id.get_ref<const std::string&>()) ||
        seen.count(id.get_ref<const std::string&>()) != 0) {
        invalid("invalid_candidate");
    }
    // A status that is not a string compares unequal and is refused here as well.
    if (entry.at("status") != "registered") invalid("invalid_candidate");
    const auto& capabilities = entry.at("capabilities");
    // Keeps the conversion below from throwing a type error. An empty list passes here and is
    // refused by tags() as "invalid_capabilities".
    if (!capabilities.is_array() ||
        !std::all_of(capabilities.begin(), capabilities.end(), [](const Json& value) { return value.is_string(); })) {
        invalid("invalid_candidate");
    }
    seen.insert(id.get<std::string>());

    const auto registered = tags(capabilities.get<std::vector<std::string>>(), "capabilities");
    std::vector<std::string> matched;
    std::vector<std::string> missing;
    // With {a, b, c} required and {a, c, d} registered, matched is {a, c} and missing is {b}; d
    // counts for neither, and the row is "insufficient".
    for (const auto& capability : required) {
        (std::binary_search(registered.begin(), registered.end(), capability) ? matched : missing)
            .push_back(capability);
    }
    // matched keeps the order of required, so the two are equal exactly when nothing is missing.
    const bool candidate = matched == required;
    return {id.get<std::string>(), Json{{"candidate_id", id},
                                        {"registered_capabilities", registered},
                                        {"matched_capabilities", matched},
                                        {"missing_capabilities", missing},
                                        {"match_state", candidate ? "candidate" : "insufficient"}}};
}

} // namespace

Json compare(const std::vector<Json>& catalog, const std::vector<std::string>& requiredCapabilities) {
    const auto required = tags(requiredCapabilities, "required_capabilities");
    if (catalog.size() > maximumCatalog) invalid("invalid_catalog");

    std::set<std::string> seen;
    std::vector<Row> rows;
    rows.reserve(catalog.size());
    for (const auto& entry : catalog)
        rows.push_back(candidateRow(entry, required, seen));
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });

    Json candidates = Json::array();
    Json eligible = Json::array();
    for (auto& row : rows) {
        if (row.json.at("match_state") == "candidate") eligible.push_back(row.id);
        candidates.push_back(std::move(row.json));
    }
    Json document{{"schema", schema},
                  {"required_capabilities", required},
                  {"candidates", std::move(candidates)},
                  {"eligible_candidate_ids", std::move(eligible)},
                  {"selection", nullptr},
                  {"authority", "none"},
                  {"executor_called", false},
                  {"files_written", false},
                  {"network_called", false},
                  {"host_or_provider_effect_verified", false}};
    // The right side is evaluated before the key is inserted, so the digest covers the document
    // without "comparison_sha256"; a recomputation has to leave that key out.
    document["comparison_sha256"] = PlatformJSON::compactSortedSHA256(document);
    return document;
}

} // namespace tavrix::NativeCapabilityMatchPortRuntime
