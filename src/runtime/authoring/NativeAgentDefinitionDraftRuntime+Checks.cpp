// The persistable check of a draft input: structure first (invalidRequest), then the scan of the
// author texts for pasted secrets, prompts, transcripts and local paths (unsafeContent).
// Success criteria and constraints are blocks of text that the store keeps whole and gives back
// with their line feeds, so a line feed is allowed there; everywhere else, and any other control
// character anywhere, is refused.
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

using Runtime = NativeAgentDefinitionDraftRuntime;
using Input = NativeAgentDefinitionDraftInput;
using AgentDefinitionDraftChecksFailure = NativeAgentDefinitionDraftRuntimeError;
namespace Rules = NativeAgentDefinitionRules;

namespace {

constexpr std::size_t maximumTextCharacters = 600;
constexpr std::size_t maximumPorts = 32;
constexpr std::size_t maximumTargets = 2;
constexpr std::size_t maximumCollaborators = 32;
constexpr std::size_t maximumReferences = 64;

// Matched as plain substrings of the lower-cased author texts, in this order.
constexpr std::array<std::string_view, 17> unsafeMarkers{
    "-----begin", "api_key", "apikey",    "secret", "password", "bearer ", "token=",   "prompt:", "transcript:",
    "output:",    "/users/", "/volumes/", "../",    "~/",       "\\",      "프롬프트", "전사"};

// U+0000-U+001F and U+007F; in UTF-8 these bytes stand only for themselves.
bool holdsControl(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A block of text (success criteria, constraints) may run over several lines: a line feed is its
// line break, every other control character is refused as in a one-line text.
bool holdsControlBesidesLineFeeds(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7f;
    });
}

// At most 600 user-perceived characters and no control character (a block may hold line feeds).
bool validAuthorText(std::string_view text, bool block = false) {
    if (block ? holdsControlBesidesLineFeeds(text) : holdsControl(text)) return false;
    if (text.size() <= maximumTextCharacters) return true; // even one byte per character fits
    const auto characters = unicode::graphemeCount(text);
    return characters && *characters <= maximumTextCharacters;
}

bool emptyOr(std::string_view text, bool (*form)(std::string_view) noexcept) { return text.empty() || form(text); }

bool validPort(const NativeAgentDefinitionTypedPort& port) {
    return emptyOr(port.name, Rules::isHandle) && emptyOr(port.typeHandle, Rules::isHandle);
}

bool allHandles(const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), [](const std::string& text) { return Rules::isHandle(text); });
}

bool validUtf8(const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), [](const std::string& text) { return unicode::isValidUtf8(text); });
}

// Every text of the input is Unicode text: bytes that are not UTF-8 could be neither checked for
// characters nor written as JSON that reads back.
bool allValidUtf8(const Input& in) {
    for (const std::string* text :
         {&in.draftID, &in.displayName, &in.ownerHandle, &in.goal, &in.successCriteria, &in.constraints, &in.stopRule,
          &in.permissionManifestDigest, &in.collaboration.handoffActionHandle}) {
        if (!unicode::isValidUtf8(*text)) return false;
    }
    for (const auto* ports : {&in.inputs, &in.outputs}) {
        for (const auto& port : *ports) {
            if (!unicode::isValidUtf8(port.name) || !unicode::isValidUtf8(port.typeHandle)) return false;
        }
    }
    if (in.templateProvenance && !unicode::isValidUtf8(*in.templateProvenance)) return false;
    return validUtf8(in.platformTargets) && validUtf8(in.collaboration.peerAgentRefs) &&
           validUtf8(in.collaboration.evidenceCloseoutHandles);
}

// The full default lower-casing: the simple mapping of every scalar, except that "İ" (U+0130)
// becomes "i" followed by a combining dot above (U+0307), its full mapping.
std::string fullyLowercased(std::string_view text) {
    constexpr std::string_view capitalDottedI = "\xC4\xB0";
    std::string expanded;
    expanded.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find(capitalDottedI); found != std::string_view::npos;
         found = text.find(capitalDottedI, at)) {
        expanded.append(text.substr(at, found - at));
        expanded += "i\xCC\x87";
        at = found + capitalDottedI.size();
    }
    expanded.append(text.substr(at));
    return unicode::lowercased(expanded);
}

} // namespace

bool Runtime::validDraftRefs(const std::vector<NativeAgentPortableReference>& references) noexcept {
    return references.size() <= maximumReferences &&
           std::all_of(references.begin(), references.end(), [](const NativeAgentPortableReference& reference) {
               return emptyOr(reference.capabilityID, Rules::isIdentifier) && reference.revision >= 0 &&
                      emptyOr(reference.subjectDigest, isSha256Hex);
           });
}

bool Runtime::validPortableDraft(const NativeAgentPortableDefinition& p) noexcept {
    return emptyOr(p.capabilityID, Rules::isIdentifier) && emptyOr(p.definitionID, Rules::isIdentifier) &&
           p.revision >= 0 && emptyOr(p.modelPolicyHandle, Rules::isHandle) && p.timeoutSeconds >= 0 &&
           p.timeoutSeconds <= 86400 && p.maxParallelTasks >= 0 && p.maxParallelTasks <= 128 &&
           validDraftRefs(p.portableSkillRefs) && validDraftRefs(p.portableToolRefs) &&
           validDraftRefs(p.portableMCPRefs) && validDraftRefs(p.portableSDKRefs) &&
           std::all_of(p.authorityRequirements.begin(), p.authorityRequirements.end(),
                       [](const std::string& requirement) { return Rules::isHandle(requirement); }) &&
           emptyOr(p.entryActionHandle, Rules::isHandle) && emptyOr(p.uopRootCorrelationID, Rules::isIdentifier) &&
           !p.providerAdapterCreated && !p.processStarted && emptyOr(p.definitionDigest, isSha256Hex);
}

bool Runtime::containsUnsafeRawContent(const Input& in) {
    std::string joined;
    joined.reserve(in.displayName.size() + in.goal.size() + in.successCriteria.size() + in.constraints.size() +
                   in.stopRule.size() + 4);
    for (const std::string* text : {&in.displayName, &in.goal, &in.successCriteria, &in.constraints, &in.stopRule}) {
        if (text != &in.displayName) joined += ' ';
        joined += *text;
    }
    const std::string lowered = fullyLowercased(joined);
    if (std::any_of(unsafeMarkers.begin(), unsafeMarkers.end(),
                    [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; })) {
        return true;
    }
    // Lower-casing maps no scalar to or from a control character, so the texts are looked at as given.
    return holdsControl(in.displayName) || holdsControl(in.goal) || holdsControlBesidesLineFeeds(in.successCriteria) ||
           holdsControlBesidesLineFeeds(in.constraints) || holdsControl(in.stopRule);
}

void Runtime::validatePersistable(const Input& in) {
    const auto& c = in.collaboration;
    const bool structured =
        allValidUtf8(in) && Rules::isIdentifier(in.draftID) && validAuthorText(in.displayName) &&
        emptyOr(in.ownerHandle, Rules::isHandle) && validAuthorText(in.goal) &&
        validAuthorText(in.successCriteria, true) && validAuthorText(in.constraints, true) &&
        validAuthorText(in.stopRule) && in.inputs.size() <= maximumPorts && in.outputs.size() <= maximumPorts &&
        in.platformTargets.size() <= maximumTargets && std::all_of(in.inputs.begin(), in.inputs.end(), validPort) &&
        std::all_of(in.outputs.begin(), in.outputs.end(), validPort) &&
        c.peerAgentRefs.size() <= maximumCollaborators && c.evidenceCloseoutHandles.size() <= maximumCollaborators &&
        allHandles(c.peerAgentRefs) && emptyOr(c.handoffActionHandle, Rules::isHandle) &&
        allHandles(c.evidenceCloseoutHandles) && (!in.templateProvenance || Rules::isHandle(*in.templateProvenance)) &&
        (!in.portableDefinition || validPortableDraft(*in.portableDefinition));
    if (!structured) fail(AgentDefinitionDraftChecksFailure::invalidRequest);
    if (containsUnsafeRawContent(in)) fail(AgentDefinitionDraftChecksFailure::unsafeContent);
}

} // namespace tavrix
