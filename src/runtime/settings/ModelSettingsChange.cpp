/*
 * Flattens nested update documents into maps from key path to leaf value, compares those maps leaf
 * by leaf, and rebuilds a nested document from the leaves that pass. The public functions share
 * this route and differ in what they compare against and which document they start from.
 */
#include "runtime/settings/ModelSettingsChange.hpp"

#include <map>
#include <string>
#include <vector>

namespace tavrix::ModelSettingsChange {

namespace {

using nlohmann::json;
using Path = std::vector<std::string>;
using Leaves = std::map<Path, json>;

// `prefix` is shared by the whole recursion, so each key pushed must be popped before its sibling
// is visited. An empty object yields no leaf and so drops out of later comparisons.
void collect(const Updates& updates, Path& prefix, Leaves& out) {
    for (const auto& [key, value] : updates) {
        prefix.push_back(key);
        if (value.is_object()) {
            collect(value.get_ref<const json::object_t&>(), prefix, out);
        } else {
            out.emplace(prefix, value);
        }
        prefix.pop_back();
    }
}

Leaves leavesOf(const Updates& updates) {
    Leaves leaves;
    Path prefix;
    collect(updates, prefix, leaves);
    return leaves;
}

// `path` must hold at least one key. A value on the way that is not an object is replaced by an
// empty section.
void put(Updates& into, const Path& path, const json& value) {
    Updates* object = &into;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        json& section = (*object)[path[i]];
        if (!section.is_object()) section = json::object();
        object = &section.get_ref<json::object_t&>();
    }
    (*object)[path.back()] = value;
}

// Whether `leaves` holds `value` at `path`.
bool holds(const Leaves& leaves, const Path& path, const json& value) {
    const auto found = leaves.find(path);
    return found != leaves.end() && found->second == value;
}

} // namespace

Updates edits(const Updates& edited, const Updates& from) {
    const Leaves before = leavesOf(from);
    Updates result;
    for (const auto& [path, value] : leavesOf(edited)) {
        if (!holds(before, path, value)) put(result, path, value);
    }
    return result;
}

Updates sinceChanged(const Updates& ours, const Updates& base, const Updates& theirs) {
    const Leaves read = leavesOf(base);
    const Leaves now = leavesOf(theirs);
    Updates result;
    for (const auto& [path, value] : leavesOf(ours)) {
        if (holds(read, path, value)) continue;
        const auto before = read.find(path);
        // With 15 read and 30 edited, a file still at 15 passes; 20, a missing leaf or even the
        // same 30 refuses the save.
        const bool changedThere = before == read.end() ? now.contains(path) : !holds(now, path, before->second);
        if (changedThere) fail(ModelSettingsChangeError::changedMeanwhile, std::string(changedMeanwhileText));
        put(result, path, value);
    }
    return result;
}

Updates withEdits(const Updates& edited, const Updates& from, const Updates& onto) {
    Updates result = onto;
    const Leaves shown = leavesOf(from);
    for (const auto& [path, value] : leavesOf(edited)) {
        if (!holds(shown, path, value)) put(result, path, value);
    }
    return result;
}

} // namespace tavrix::ModelSettingsChange
