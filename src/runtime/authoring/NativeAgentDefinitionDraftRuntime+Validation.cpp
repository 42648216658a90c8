// Validation of a draft's current revision against a registry snapshot, an authority ceiling and a
// source-compatibility matrix: a sorted list of codes, empty when the draft may go on.
//
// Texts are compared as canonically equivalent Unicode (their NFC bytes; ASCII as it is). Registry
// lookups go through an index of each id's first entry, and reachability keeps a visited set and a
// stack of its own, so a snapshot of any size and shape (cycles, chains 100,000 long) is walked in
// linear time.
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tavrix {

using Runtime = NativeAgentDefinitionDraftRuntime;
using Entry = NativeAgentDefinitionRegistryEntry;
namespace Rules = NativeAgentDefinitionRules;

namespace {

using JSON = nlohmann::json;

// The text's NFC form: the bytes its canonical equivalents share.
std::string canonicalKey(std::string_view text) {
    // Pure ASCII is its own NFC form, so the common case skips the normaliser. The cast matters
    // where char is signed: a byte such as 0xC3 would otherwise be negative and pass as below
    // 0x80.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    // Text that cannot be normalised keeps its own bytes as its key, so it still equals itself and
    // the comparison goes on without an error.
    auto composed = unicode::nfc(text);
    return composed ? std::move(*composed) : std::string(text);
}

// Stops at the first text whose key was already seen. An empty or one-element list is distinct,
// and two spellings of one accented letter, composed and decomposed, count as a duplicate.
bool allDistinct(const std::vector<std::string>& texts) {
    std::unordered_set<std::string> seen;
    for (const std::string& text : texts) {
        if (!seen.insert(canonicalKey(text)).second) return false;
    }
    return true;
}

// Each id's first entry, and each id's first entry of family "agent".
class RegistryIndex {
  public:
    explicit RegistryIndex(const std::vector<Entry>& entries) : entries_(entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string key = canonicalKey(entries[i].capabilityID);
            // try_emplace leaves an existing key alone, which is what makes the first entry win.
            // This line copies the key and the next one moves it away, so the order of the two
            // cannot be swapped.
            if (canonicalKey(entries[i].family) == "agent") firstAgent_.try_emplace(key, i);
            first_.try_emplace(std::move(key), i);
        }
    }

    [[nodiscard]] const Entry* first(std::string_view id) const { return find(first_, id); }
    [[nodiscard]] const Entry* firstAgent(std::string_view id) const { return find(firstAgent_, id); }

    // `id` is the target, or a walk along first entries' dependencyIDs leads there.
    [[nodiscard]] bool reaches(const std::string& id, const std::string& target) const {
        // Depth-first walk over canonical keys. If A depends on [B, C], C is pushed before B, so B
        // is popped and explored first. Both ids are turned into keys before they are compared, so
        // an id reaches itself even when the registry has no entry for it.
        const std::string targetKey = canonicalKey(target);
        std::unordered_set<std::string> visited;
        std::vector<std::string> stack{canonicalKey(id)};
        while (!stack.empty()) {
            const std::string key = std::move(stack.back());
            stack.pop_back();
            if (key == targetKey) return true;
            // Keys are marked when popped, not when pushed, so one key can wait on the stack twice
            // if two entries name it before it is explored. This check drops the second copy and
            // ends cycles.
            if (!visited.insert(key).second) continue;
            const auto found = first_.find(key);
            if (found == first_.end()) continue; // a dead end, not an error
            const auto& dependencies = entries_[found->second].dependencyIDs;
            // Pushed in reverse so that the first dependency is explored first.
            for (auto dependency = dependencies.rbegin(); dependency != dependencies.rend(); ++dependency) {
                std::string next = canonicalKey(*dependency);
                if (next == targetKey) return true;
                if (!visited.contains(next)) stack.push_back(std::move(next));
            }
        }
        return false;
    }

  private:
    // Null means that no entry has the id. The pointer leads into the indexed vector itself, not
    // into a copy.
    const Entry* find(const std::unordered_map<std::string, std::size_t>& map, std::string_view id) const {
        const auto found = map.find(canonicalKey(id));
        return found == map.end() ? nullptr : &entries_[found->second];
    }

    // Held by reference, with the maps storing positions in it: the vector must outlive the index
    // and must not be changed while the index is in use.
    const std::vector<Entry>& entries_;
    std::unordered_map<std::string, std::size_t> first_;
    std::unordered_map<std::string, std::size_t> firstAgent_;
};

// Ascending text order; with `distinct`, canonically equal codes kept once.
std::vector<std::string> sortedCodes(std::vector<std::string> codes, bool distinct) {
    // Each code travels with its key, so normalisation runs once per code rather than in every
    // comparison, and the original spelling is what comes back out.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(codes.size());
    for (std::string& code : codes)
        keyed.emplace_back(canonicalKey(code), std::move(code));
    // Stability decides which spelling survives: among codes with equal keys the one added first
    // stays in front, and std::unique keeps the front one of each run. Sorting first is also what
    // brings equal keys side by side for it.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (distinct) {
        keyed.erase(
            std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            keyed.end());
    }
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& pair : keyed)
        out.push_back(std::move(pair.second));
    return out;
}

// The first port whose name or type handle lacks the handle form.
bool anyInvalidPort(const std::vector<NativeAgentDefinitionTypedPort>& ports) {
    // True as soon as one port fails. An empty list gives false, so a draft without ports is
    // reported as missing them and not also as having an invalid one.
    return std::any_of(ports.begin(), ports.end(), [](const NativeAgentDefinitionTypedPort& port) {
        return !Rules::isHandle(port.name) || !Rules::isHandle(port.typeHandle);
    });
}

std::vector<std::string> names(const std::vector<NativeAgentDefinitionTypedPort>& ports) {
    std::vector<std::string> out;
    out.reserve(ports.size());
    for (const auto& port : ports)
        out.push_back(port.name);
    return out;
}

} // namespace

// A snapshot may hold any number of entries, so the list's canonical text is written directly (the
// platform writer's escaping, keys in their sorted order) rather than built as a document first.
std::string Runtime::canonicalRegistryDigest(const std::vector<Entry>& entries) {
    // Sorting by canonical id makes the digest independent of the order in which the snapshot
    // lists different ids. Entries that share an id keep their relative order, so swapping those
    // can change the digest, as can reordering the texts inside an entry's own lists.
    std::vector<std::pair<std::string, const Entry*>> sorted;
    sorted.reserve(entries.size());
    for (const Entry& entry : entries)
        sorted.emplace_back(canonicalKey(entry.capabilityID), &entry);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto appendList = [](std::string& out, const std::vector<std::string>& texts) {
        out += '[';
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) out += ',';
            PlatformJSON::appendQuoted(out, texts[i]);
        }
        out += ']';
    };
    std::string text = "[";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const Entry& entry = *sorted[i].second;
        if (i > 0) text += ',';
        // The keys are spelled out in sorted order by hand. A new entry field has to be inserted
        // at its sorted place, otherwise the text stops matching what a key-sorting writer would
        // produce and the digest changes.
        text += "{\"authorityHandles\":";
        appendList(text, entry.authorityHandles);
        text += ",\"capabilityID\":";
        PlatformJSON::appendQuoted(text, entry.capabilityID);
        text += ",\"dependencyIDs\":";
        appendList(text, entry.dependencyIDs);
        text += ",\"family\":";
        PlatformJSON::appendQuoted(text, entry.family);
        text += ",\"platforms\":";
        appendList(text, entry.platforms);
        text += ",\"revision\":";
        text += std::to_string(entry.revision);
        text += ",\"subjectDigest\":";
        PlatformJSON::appendQuoted(text, entry.subjectDigest);
        text += '}';
    }
    text += ']';
    return sha256Hex(text);
}

// Builds an index for this single question. Code that asks about many ids should build one
// RegistryIndex and reuse it, as validationErrors does.
bool Runtime::reaches(const std::string& id, const std::string& target, const std::vector<Entry>& entries) {
    return RegistryIndex(entries).reaches(id, target);
}

// The draft id and the revision are hashed along with the codes, so an equal list of errors on
// another draft or revision gives different input to the digest. The codes are hashed in the order
// given.
std::string Runtime::validationDigest(const std::string& draftID, std::int64_t revision,
                                      const std::vector<std::string>& errors) {
    return Rules::digest(JSON{{"draft_id", draftID}, {"revision", revision}, {"errors", errors}});
}

// Collects every finding instead of stopping at the first, in two stages: checks on the draft
// body, the registry and the platforms, then checks that need a portable definition. Reads only
// its arguments, so one set of arguments gives one list.
std::vector<std::string> Runtime::validationErrors(const NativeAgentDefinitionDraftRevision& revision,
                                                   const NativeAgentDefinitionRegistrySnapshot& registry,
                                                   const std::vector<std::string>& authorityCeiling,
                                                   const NativeAgentSourceCompatibilityMatrix& compatibility) {
    const NativeAgentDefinitionDraftInput& body = revision.body;
    const auto& collaboration = body.collaboration;
    std::vector<std::string> codes;
    const auto add = [&](std::string code) { codes.push_back(std::move(code)); };

    if (body.displayName.empty()) add("missing_display_name");
    if (body.ownerHandle.empty()) add("missing_owner_handle");
    if (body.goal.empty()) add("missing_goal");
    if (body.successCriteria.empty()) add("missing_success_criteria");
    if (body.constraints.empty()) add("missing_constraints");
    if (body.stopRule.empty()) add("missing_stop_rule");
    if (body.inputs.empty()) add("missing_inputs");
    if (body.outputs.empty()) add("missing_outputs");
    if (anyInvalidPort(body.inputs)) add("invalid_input_port");
    if (anyInvalidPort(body.outputs)) add("invalid_output_port");
    if (collaboration.handoffActionHandle.empty()) add("missing_handoff_action_handle");
    if (collaboration.evidenceCloseoutHandles.empty()) add("missing_evidence_closeout_handles");
    if (!isSha256Hex(body.permissionManifestDigest)) add("invalid_permission_manifest_digest");

    std::unordered_set<std::string> targets;
    for (const std::string& target : body.platformTargets)
        targets.insert(canonicalKey(target));
    // The set hides repeats, so the sizes are compared as well: macos, windows, macos makes a set
    // of 2 from a list of 3 and is refused. The order of the targets does not matter.
    if (targets.size() != body.platformTargets.size() ||
        targets != std::unordered_set<std::string>{"macos", "windows"}) {
        add("platform_targets_partial_or_invalid");
    }

    if (!allDistinct(names(body.inputs))) add("duplicate_input_name");
    if (!allDistinct(names(body.outputs))) add("duplicate_output_name");
    if (!allDistinct(collaboration.peerAgentRefs)) add("duplicate_peer_agent_ref");
    if (!allDistinct(collaboration.evidenceCloseoutHandles)) add("duplicate_evidence_closeout_handle");

    bool registryMatches = false;
    try {
        registryMatches = canonicalRegistryDigest(registry.entries) == registry.registryDigest;
    } catch (const std::exception&) {
        registryMatches = false; // a digest that cannot be computed counts as different
    }
    // A mismatch does not end the validation. The references below are still looked up in the same
    // snapshot, so their codes can appear next to this one.
    if (!registryMatches) add("registry_digest_mismatch");

    for (const std::string& target : body.platformTargets) {
        const std::string key = canonicalKey(target);
        const auto found = std::find_if(
            compatibility.entries.begin(), compatibility.entries.end(),
            [&](const NativeAgentSourceCompatibility& entry) { return canonicalKey(entry.platform) == key; });
        // At most one code per listed target, the first case that holds. An entry that claims the
        // actual OS and is also not source compatible yields only the claim code. The code carries
        // the target as the draft spells it, not its key.
        if (found == compatibility.entries.end()) {
            add("platform_" + target + "_source_proxy_missing");
        } else if (found->actualOSClaimed) {
            add("platform_" + target + "_actual_os_claim_rejected");
        } else if (!found->sourceCompatible) {
            add("platform_" + target + "_source_proxy_blocked");
        }
    }

    // Everything below needs the definition, so the list ends here. Repeats are kept on this path:
    // a target outside the matrix that is listed twice gives its missing code twice, where the
    // final return would keep one.
    if (!body.portableDefinition) {
        add("missing_portable_definition");
        return sortedCodes(std::move(codes), false);
    }
    const NativeAgentPortableDefinition& portable = *body.portableDefinition;
    if (!Rules::validPortableDefinition(portable)) add("invalid_portable_definition");
    bool digestMatches = false;
    try {
        digestMatches = canonicalDefinitionDigest(portable) == portable.definitionDigest;
    } catch (const std::exception&) {
        digestMatches = false;
    }
    if (!digestMatches) add("portable_definition_digest_mismatch");

    // The four kinds of reference are gathered into one list, so an id used both as a skill and as
    // a tool counts as a duplicate. The pointers lead into the revision's body, which outlives
    // them.
    std::vector<const NativeAgentPortableReference*> references;
    for (const auto* list : {&portable.portableSkillRefs, &portable.portableToolRefs, &portable.portableMCPRefs,
                             &portable.portableSDKRefs}) {
        for (const auto& reference : *list)
            references.push_back(&reference);
    }
    std::vector<std::string> referenceIDs;
    referenceIDs.reserve(references.size());
    for (const auto* reference : references)
        referenceIDs.push_back(reference->capabilityID);
    if (!allDistinct(referenceIDs)) add("duplicate_portable_reference");
    if (!allDistinct(portable.authorityRequirements)) add("duplicate_authority_requirement");

    const RegistryIndex index(registry.entries);
    for (const auto* reference : references) {
        const Entry* entry = index.first(reference->capabilityID);
        // Without an entry there is nothing to compare or walk from, so a missing reference gets
        // this code alone. A found one can get both the drifted and the cyclic code.
        if (!entry) {
            add("missing_reference:" + reference->capabilityID);
            continue;
        }
        if (entry->revision != reference->revision ||
            canonicalKey(entry->subjectDigest) != canonicalKey(reference->subjectDigest)) {
            add("drifted_reference:" + reference->capabilityID);
        }
        // The walk begins at the entry itself, so a definition that refers directly to its own id
        // is cyclic even when that entry has no dependencies.
        if (index.reaches(entry->capabilityID, portable.capabilityID))
            add("cyclic_reference:" + reference->capabilityID);
    }
    for (const std::string& peer : collaboration.peerAgentRefs) {
        // Peers are looked up among entries of family "agent" only: an id that the registry knows
        // solely under another family is reported as missing.
        const Entry* entry = index.firstAgent(peer);
        if (!entry) {
            add("missing_peer_agent_reference:" + peer);
        } else if (index.reaches(entry->capabilityID, portable.capabilityID)) {
            add("cyclic_peer_agent_reference:" + peer);
        }
    }
    // An empty ceiling grants nothing, so each requirement is then reported. Handles have to match
    // whole; there is no prefix or wildcard matching.
    std::unordered_set<std::string> ceiling;
    for (const std::string& handle : authorityCeiling)
        ceiling.insert(canonicalKey(handle));
    for (const std::string& requirement : portable.authorityRequirements) {
        if (!ceiling.contains(canonicalKey(requirement))) add("authority_ceiling_exceeded:" + requirement);
    }
    return sortedCodes(std::move(codes), true);
}

NativeAgentDefinitionValidation
Runtime::validateDraft(const std::string& draftID, const NativeAgentDefinitionRegistrySnapshot& registry,
                       const std::vector<std::string>& authorityCeiling,
                       const NativeAgentSourceCompatibilityMatrix& compatibility) const {
    // A copy of the latest revision, so the checks below run after the store's locks have been
    // released. The result names the revision it judged, which a concurrent replaceDraft may
    // already have followed with another. An unknown id fails here with draftNotFound.
    const NativeAgentDefinitionDraftRevision current = currentDraft(draftID);
    std::vector<std::string> errors = validationErrors(current, registry, authorityCeiling, compatibility);
    // Read before the list is moved into the result.
    const bool valid = errors.empty();
    return NativeAgentDefinitionValidation{draftID, current.revision, valid, std::move(errors)};
}

// Nothing is remembered between calls: the current revision is validated afresh against the
// arguments given now.
NativeAgentDefinitionValidation
Runtime::currentValidation(const std::string& draftID, const NativeAgentDefinitionRegistrySnapshot& registry,
                           const std::vector<std::string>& authorityCeiling,
                           const NativeAgentSourceCompatibilityMatrix& compatibility) const {
    return validateDraft(draftID, registry, authorityCeiling, compatibility);
}

} // namespace tavrix
