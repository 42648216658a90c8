/*
 * Pulls the fenced JSON blocks out of the contract files, checks them and the handoff packet, and
 * refuses at the first rule that fails. block turns file text into the JSON that the two contract
 * checks take; contractDigest binds both blocks into one digest, which check compares with the one
 * the packet states. evidence is a separate pass over the same packet that ties its file list to
 * the caller's selection. Nothing is kept between calls but constants and the compiled patterns,
 * so the caller carries each result to the next step.
 */
#include "runtime/bridge/NativeTaskHandoffPacket.hpp"

#include "runtime/bridge/NativeTaskExecutionSnapshot.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <set>

namespace tavrix::NativeTaskHandoffPacket {

namespace {

using NativeTaskHandoff::Failure;

constexpr std::string_view authority = "existing_scope_grants_only";

// The condition is evaluated before the call, so a null test must stand first in the same &&
// expression as the access it guards.
void require(bool holds, Failure failure) {
    if (!holds) {
        fail(failure);
    }
}

// A missing member (null) or one of another type counts as a mismatch, so callers can pass the
// result of member unchecked.
bool isText(const nlohmann::json* value, std::string_view expected) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The pointer leads into `object` and is good only while that object lives unchanged; an absent
// key gives null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A text with at least one character that is not white space or a line break, kept as written.
bool isContentText(const nlohmann::json& value) {
    return value.is_string() && !unicode::isBlank(value.get_ref<const std::string&>());
}

std::string contentText(const nlohmann::json& packet, std::string_view key) {
    const nlohmann::json* value = member(packet, key);
    require(value != nullptr && isContentText(*value), Failure::invalidPacket);
    return value->get<std::string>();
}

// `mayBeEmpty` relaxes the count alone: [] may pass, but ["a", " "] is refused either way because
// of its blank element.
std::vector<std::string> textList(const nlohmann::json& packet, std::string_view key, bool mayBeEmpty) {
    const nlohmann::json* value = member(packet, key);
    require(value != nullptr && value->is_array() && (mayBeEmpty || !value->empty()), Failure::invalidPacket);
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const nlohmann::json& element : *value) {
        require(isContentText(element), Failure::invalidPacket);
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

const Regex& blockPattern(std::string_view name) {
    // One compiled pattern per block name; the names are this file's constants.
    static const Regex host("^```\\Q" + std::string(hostIntegrationBlock) + "\\E\n((?s:.*?))\n```", Regex::multiline);
    // The lazy body stops at the first closing fence; a greedy one would run on to the last fence
    // in the file and swallow what lies between. The line feed right after the name keeps a longer
    // name with the same beginning from matching.
    static const Regex work("^```\\Q" + std::string(workContractBlock) + "\\E\n((?s:.*?))\n```", Regex::multiline);
    return name == hostIntegrationBlock ? host : work;
}

} // namespace

nlohmann::json block(ByteView text, std::string_view name) {
    // blockPattern hands out the work pattern for any name but the host one, so unknown names have
    // to be stopped here.
    require(name == hostIntegrationBlock || name == workContractBlock, Failure::invalidContract);
    const std::string_view subject(reinterpret_cast<const char*>(text.data()), text.size());
    require(unicode::isValidUtf8(subject), Failure::invalidContract);
    const std::vector<Regex::Match> matches = blockPattern(name).allMatches(subject);
    // The size test comes first because front() on an empty list is undefined. No match and two
    // matches both fail, so there is never a choice between two copies.
    require(matches.size() == 1 && matches.front().groups.size() > 1 && matches.front().groups[1].has_value(),
            Failure::invalidContract);
    return NativeHandoffJSON::object(toBytes(*matches.front().groups[1]));
}

void checkWorkContract(const nlohmann::json& work) {
    constexpr Failure failure = Failure::invalidContract;
    require(work.is_object(), failure);
    require(isText(member(work, "schema"), "tavrix.work_contract.v1"), failure);
    require(isText(member(work, "authority"), authority), failure);
    require(NativeHandoffJSON::isBool(member(work, "instruction_is_grant"), false), failure);
}

void checkHostIntegration(const nlohmann::json& hostIntegration, std::string_view host) {
    constexpr Failure failure = Failure::invalidContract;
    require(hostIntegration.is_object(), failure);
    require(isText(member(hostIntegration, "authority"), authority), failure);
    const nlohmann::json* hosts = member(hostIntegration, "hosts");
    require(hosts != nullptr && hosts->is_object(), failure);
    // Entries of other hosts must be objects too: one malformed neighbour refuses the block even
    // when `host` itself has a good entry.
    for (const nlohmann::json& entry : *hosts) {
        require(entry.is_object(), failure);
    }
    const nlohmann::json* entry = member(*hosts, host);
    require(entry != nullptr, failure);
    require(isText(member(*entry, "hook_event"), host == "gemini" ? "BeforeAgent" : "UserPromptSubmit"), failure);
}

// Hashes the parsed values, not the file text: spacing inside a block and prose around it leave
// the digest alone, while a changed value under any key, even one the checks ignore, gives a new
// digest that older packets no longer match.
std::string contractDigest(const nlohmann::json& work, const nlohmann::json& hostIntegration) {
    return sha256Hex(ByteView(NativeHandoffJSON::canonical({{"work", work}, {"host_integration", hostIntegration}})));
}

Packet check(const nlohmann::json& packet, std::string_view contractSHA256, std::string_view sourceHost) {
    constexpr Failure failure = Failure::invalidPacket;
    require(packet.is_object(), failure);
    Packet result;
    const nlohmann::json* schema = member(packet, "schema");
    if (isText(schema, "tavrix.task_handoff.v2")) {
        result.version = 2;
    } else {
        require(isText(schema, "tavrix.task_handoff.v1"), failure);
    }
    require(isText(member(packet, "contract_sha256"), contractSHA256), failure);
    require(isText(member(packet, "authority"), authority), failure);
    require(isText(member(packet, "source_host"), sourceHost), failure);
    // These flags may be left out, but one that is present must be false. In practice this
    // concerns version 1, since the closed key set below has no room for them in version 2.
    for (std::string_view flag : {"instruction_is_grant", "auto_resume_allowed", "effect_verified", "host_received",
                                  "provider_effect_verified"}) {
        const nlohmann::json* value = member(packet, flag);
        require(value == nullptr || NativeHandoffJSON::isBool(value, false), failure);
    }
    result.taskID = contentText(packet, "task_id");
    result.goal = contentText(packet, "goal");
    result.nextAction = contentText(packet, "next_action");
    result.scope = textList(packet, "scope", false);
    result.constraints = textList(packet, "constraints", false);
    result.completed = textList(packet, "completed", true);
    result.pending = textList(packet, "pending", true);
    if (result.version == 2) {
        static const std::set<std::string, std::less<>> keys = {
            "schema",      "contract_sha256", "authority", "source_host", "task_id",  "goal",       "scope",
            "constraints", "completed",       "pending",   "next_action", "evidence", "project_id", "execution_state"};
        // Object keys are unique, so an equal count plus membership of each key proves exactly
        // this set. That is why the at() calls below cannot miss a key.
        require(packet.size() == keys.size(), failure);
        for (const auto& [key, value] : packet.items()) {
            require(keys.contains(key), failure);
        }
        result.taskStates = NativeTaskExecutionSnapshot::validate(packet.at("execution_state"), result.taskID,
                                                                  packet.at("project_id"), contractSHA256);
    } else {
        // Version 1 tolerates other unknown keys, but a snapshot there would go unvalidated, so it
        // is refused.
        require(member(packet, "execution_state") == nullptr, failure);
    }
    return result;
}

std::vector<EvidenceEntry> evidence(const nlohmann::json& packet, const std::vector<std::string>& selectedPaths) {
    const nlohmann::json* entries = member(packet, "evidence");
    require(entries != nullptr && entries->is_array() && !entries->empty() &&
                entries->size() <= NativeTaskHandoff::maximumEvidenceFiles,
            Failure::invalidPacket);
    std::set<std::string> named;
    for (const nlohmann::json& entry : *entries) {
        require(entry.is_object(), Failure::invalidPacket);
        const nlohmann::json* path = member(entry, "path");
        require(path != nullptr && path->is_string(), Failure::bindingMismatch);
        named.insert(path->get<std::string>());
    }
    // Compared as sets, so order does not matter: a packet naming b, a matches a selection of a,
    // b. The result still follows packet order.
    require(named == std::set<std::string>(selectedPaths.begin(), selectedPaths.end()), Failure::bindingMismatch);

    std::vector<EvidenceEntry> result;
    result.reserve(entries->size());
    for (const nlohmann::json& entry : *entries) {
        const nlohmann::json* sha256 = member(entry, "sha256");
        require(sha256 != nullptr && sha256->is_string() && NativeHandoffJSON::isHash(sha256->get<std::string>()),
                Failure::invalidPacket);
        // The first loop has already proved that "path" is present and a string, so this access
        // cannot fail.
        std::string path = entry.at("path").get<std::string>();
        ChosenFolder::validateRelative(path);
        result.push_back(EvidenceEntry{std::move(path), sha256->get<std::string>()});
    }
    return result;
}

} // namespace tavrix::NativeTaskHandoffPacket
