/*
 * Gathers an observation from the file system and the registration inventory, with observe() as
 * the entry point. It tests configuration and resource paths for existence, then takes the policy
 * from two workspace files: readPolicy fetches stable bytes, safeObject parses them, and
 * validatedActivation accepts them only as a matching pair. A standard exception while reading the
 * policy or the inventory becomes "unknown" or "configuration_unverified", so those parts degrade
 * without losing the rest. The tables and the expected ownership document are constants built on
 * first use.
 */
#include "runtime/bootstrap/NativeBootstrapObservationReader.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/host/NativeHostRegistrationInventory.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <set>

namespace tavrix::NativeBootstrapObservationReader {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Counts open brackets of both kinds together: 32 nested levels pass, the 33rd opening bracket
// fails.
constexpr int maximumDepth = 32;
// Goes on each connection whether or not a path was found; the state and evidence fields carry
// that difference.
constexpr std::string_view connectionMessage = "설정 경로 감지 · 등록·수신·실행은 미확인";

using ToolFile = NativeOutsideToolHomes::File;

// Each tool's configuration paths: files of the outside tools' table where the tool is one of the
// programs it knows (found where the program keeps them), else paths below the home.
struct ToolPaths {
    // Has to be unique in the table, since NativeBootstrapObservation::validate() refuses a
    // repeated provider.
    std::string provider;
    std::vector<ToolFile> files;
    std::vector<std::string> belowHome;
};

// The table's order is the order of the connections in the observation, and of the evidence items
// inside each one.
const std::vector<ToolPaths>& toolTable() {
    static const std::vector<ToolPaths> tools = {
        {"claude", {ToolFile::claudeSettings}, {}},
        {"codex", {ToolFile::codexHooks, ToolFile::codexConfig}, {}},
        {"gemini", {ToolFile::geminiSettings, ToolFile::geminiRules}, {}},
        {"perplexity", {}, {".perplexity"}},
        {"cursor", {}, {".cursor/mcp.json"}},
        {"zed", {}, {".config/zed/settings.json"}},
    };
    return tools;
}

// Relative to the workspace. The existence test accepts a folder as well as a file.
const std::vector<std::string>& resourcePaths() {
    static const std::vector<std::string> paths = {"references/agent-dictionary.md", "references/concept-map.md",
                                                   "skills", "state"};
    return paths;
}

// The platform's file-exists test: links are followed, any error counts as absent.
bool existsFollowingLinks(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Brackets balance within the depth limit outside strings, and no string is left open.
bool balancedWithinDepth(ByteView bytes) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Working on bytes is sound for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above, so none can look like a quote or bracket.
    for (const std::uint8_t byte : bytes) {
        if (inString) {
            // The byte after a backslash is skipped whatever it is. In "a\\" the second backslash
            // is the skipped one, so the quote after it closes the string; in "a\" the quote
            // itself is skipped and the string stays open.
            if (escaped) {
                escaped = false;
            } else if (byte == '\\') {
                escaped = true;
            } else if (byte == '"') {
                inString = false;
            }
            continue;
        }
        if (byte == '"') {
            inString = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > maximumDepth) {
                return false;
            }
        } else if (byte == ']' || byte == '}') {
            // Failing at once matters: "}{" would add up to zero at the end. Bracket kinds are not
            // matched here, so "[}" passes and is left to the parsing that follows.
            if (--depth < 0) {
                return false;
            }
        }
    }
    return depth == 0 && !inString;
}

// The strict settings check: one top-level object, standard JSON, no key twice in an object.
bool passesStrictCheck(ByteView bytes) {
    // Only the settings error means a refusal; an exception of another type goes on to the caller.
    try {
        NativeJSONSetting::validateObject(bytes);
        return true;
    } catch (const Error<NativeJSONSettingError>&) {
        return false;
    }
}

// Null stands for both a missing member and one that is not a string. The pointer refers into the
// object, so it is good only while that object lives unchanged.
const json* textMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

bool hasText(const json& object, const char* key, std::string_view value) {
    const json* member = textMember(object, key);
    return member != nullptr && member->get_ref<const std::string&>() == value;
}

// Lets callers demand an exact set of members, so an unexpected extra key is refused as well as a
// missing one. Callers first make sure the value is an object.
std::set<std::string> keySet(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) {
        keys.insert(item.key());
    }
    return keys;
}

// Gives "connected", "keep_detached" or "unknown", the three values validate() allows for
// tavrix_policy.
std::string policyMode(const std::optional<fs::path>& workspace) {
    if (!workspace) {
        return "unknown";
    }
    try {
        // The files are read one after the other, but the activation holds the hash of the
        // ownership bytes, so a pair taken from either side of a change fails to match and gives
        // "unknown".
        const Bytes activation = readPolicy(*workspace, activationPath);
        const Bytes ownership = readPolicy(*workspace, ownershipPath);
        return validatedActivation(activation, ownership).value_or("unknown");
    } catch (const std::exception&) {
        return "unknown";
    }
}

std::map<std::string, std::string> registrationObservations(const NativeOutsideToolHomes& tools,
                                                            const std::optional<fs::path>& workspace) {
    // Linux has no application bundle folder, so the embedded-application form never applies.
    NativeHostRegistrationInventory inventory{
        .requireBundledScriptMatch = true,
        .embeddedApplication = std::nullopt,
        .activationPolicy = workspace ? std::optional<fs::path>(*workspace / fs::path(activationPath)) : std::nullopt};
    // Starting from an empty object means a failed inspection, or a document without usable hosts,
    // leaves each host at the default status below.
    json hosts = json::object();
    try {
        const json document = inventory.inspect(tools);
        const auto found = document.find("hosts");
        if (found != document.end() && found->is_object()) {
            hosts = *found;
        }
    } catch (const std::exception&) {
        hosts = json::object();
    }
    std::map<std::string, std::string> observations;
    // All three hosts get an entry whatever the inventory returned, because validate() requires
    // exactly these keys.
    for (const std::string host : {"codex", "claude", "gemini"}) {
        std::string status = "configuration_unverified";
        const auto entry = hosts.find(host);
        if (entry != hosts.end() && entry->is_object()) {
            const auto session = entry->find("tavrix_session");
            if (session != entry->end() && session->is_object()) {
                if (const json* value = textMember(*session, "status")) {
                    // The text is copied as it stands; validate() is where a status outside the
                    // four known ones is refused.
                    status = value->get<std::string>();
                }
            }
        }
        observations[host] = status;
    }
    return observations;
}

} // namespace

// The one ownership document validatedActivation accepts. Changing a value here turns workspaces
// holding the earlier content to "unknown" until their ownership file and the hash in their
// activation file are changed too.
const json& fixedOwnershipDocument() {
    static const json document = {
        {"schema", "tavrix.control_plane_ownership.v2"},
        {"status", "active_local_contract"},
        {"owner", "tavrix"},
        {"legacy_role", "morlenn_compatibility_and_evidence_lineage"},
        {"host_integration",
         {{"mode", "transactional_connected"},
          {"required_receipts", json::array({"preflight", "backup", "approved_digest", "readback"})},
          {"automatic_cleanup", false}}},
        {"mcp", {{"tool_policy", "allowlist"}, {"approval_mode", "prompt"}}},
        {"credential_custody",
         {{"owner", "tavrix_lifecycle"},
          {"raw_secret_access", false},
          {"provider_dispatch", "separate_action_grant_required"}}},
        {"evidence_boundary",
         {{"product_acceptance", "not_evaluated"},
          {"host_receipt", "not_collected"},
          {"provider_outcome", "not_evaluated"},
          {"human_outcome", "not_collected"}}},
    };
    return document;
}

std::optional<json> safeObject(ByteView bytes) {
    // The size test comes first, so an oversized input costs no copy or scan.
    if (bytes.size() > maximumPolicyBytes || !unicode::isValidUtf8(toString(bytes))) {
        return std::nullopt;
    }
    // Depth is counted before the strict check and the parse, so neither is given nesting beyond
    // the limit. The strict check also refuses a repeated key, which the parse below would accept.
    if (!balancedWithinDepth(bytes) || !passesStrictCheck(bytes)) {
        return std::nullopt;
    }
    // The final argument turns exceptions off; bad input comes back as a discarded value and is
    // tested next.
    json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// Returns the activation's mode, or nothing if either document breaks a rule. The ownership
// document is tied down twice: by the hash of its bytes and by its content.
std::optional<std::string> validatedActivation(ByteView activationBytes, ByteView ownershipBytes) {
    const auto activation = safeObject(activationBytes);
    const auto ownership = safeObject(ownershipBytes);
    if (!activation || !ownership) {
        return std::nullopt;
    }
    const std::set<std::string> expectedKeys = {
        "schema", "owner", "mode", "scope", "ownership_contract", "mcp_activation", "provider_dispatch"};
    if (keySet(*activation) != expectedKeys) {
        return std::nullopt;
    }
    const json* mode = textMember(*activation, "mode");
    if (!hasText(*activation, "schema", "tavrix.control_plane_activation.v2") ||
        !hasText(*activation, "owner", "tavrix") || mode == nullptr ||
        (mode->get_ref<const std::string&>() != "connected" &&
         mode->get_ref<const std::string&>() != "keep_detached") ||
        !hasText(*activation, "scope", "automatic_session_context_only") ||
        !hasText(*activation, "mcp_activation", "separate_host_transaction_required") ||
        !hasText(*activation, "provider_dispatch", "separate_action_grant_required")) {
        return std::nullopt;
    }
    // The lookup on a constant object needs the key to exist; the exact key check above guarantees
    // it.
    const json& contract = (*activation)["ownership_contract"];
    // The hash covers the raw bytes, so one added newline in the ownership file breaks the match
    // even though its JSON content is the same.
    if (!contract.is_object() || keySet(contract) != std::set<std::string>{"path", "sha256"} ||
        !hasText(contract, "path", ownershipPath) || !hasText(contract, "sha256", ChosenFolder::hash(ownershipBytes))) {
        return std::nullopt;
    }
    try {
        // Compares parsed content, so spacing and key order make no difference here, but a
        // changed, added or missing member does.
        if (PlatformJSON::compactSorted(*ownership) != PlatformJSON::compactSorted(fixedOwnershipDocument())) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return mode->get<std::string>();
}

// Returns the bytes only if two reads agree and the folder path still leads to the same folder
// afterwards; otherwise it throws.
Bytes readPolicy(const fs::path& folder, std::string_view path) {
    // Held open to the end, so both reads start from the same directory even if the path is
    // pointed elsewhere meanwhile.
    const UniqueFd first = ChosenFolder::openDirectory(folder);
    const ChosenFolder::Identity firstIdentity = ChosenFolder::identity(first.get());
    if (!existsFollowingLinks(folder / fs::path(path))) {
        fail(NativeBootstrapObservationStoreFailure::invalidObservation);
    }
    const ChosenFolder::SelectedFile one = ChosenFolder::readSelected(path, first.get(), maximumPolicyBytes);
    const ChosenFolder::SelectedFile two = ChosenFolder::readSelected(path, first.get(), maximumPolicyBytes);
    // Opening the path a second time shows whether it was replaced during the reads. Device and
    // inode are compared together, as an inode number is unique only within one device.
    const UniqueFd again = ChosenFolder::openDirectory(folder);
    const ChosenFolder::Identity againIdentity = ChosenFolder::identity(again.get());
    if (againIdentity.device != firstIdentity.device || againIdentity.inode != firstIdentity.inode) {
        ChosenFolder::raise(ChosenFolderError::changed);
    }
    // The identity catches a file swapped for another with equal bytes; the bytes catch a
    // difference in content.
    if (one.identity != two.identity || one.bytes != two.bytes) {
        fail(NativeBootstrapObservationStoreFailure::invalidObservation);
    }
    return one.bytes;
}

// The result is returned without a call to validate().
NativeBootstrapObservation observe(const NativeOutsideToolHomes& tools, const std::optional<fs::path>& workspace,
                                   WallTime now, bool accessibilityTrusted) {
    std::vector<NativeConnectionInfo> connections;
    for (const ToolPaths& tool : toolTable()) {
        NativeConnectionInfo connection{.provider = tool.provider,
                                        .state = "not_detected",
                                        .secret_inspection = false,
                                        .auth_status = "unverified",
                                        .runtime_verified = false,
                                        .source_evidence = {},
                                        .message = std::string(connectionMessage)};
        // One present path is enough, and a later absent one does not reset the state: a codex
        // hooks file missing and its config found gives evidence false, true and
        // "config_detected". The lambda refers to the local connection, so it must not be used
        // after the move below.
        const auto add = [&connection](bool present, std::string hint) {
            connection.source_evidence.push_back({"host_config", present, std::move(hint)});
            if (present) {
                connection.state = "config_detected";
            }
        };
        for (const ToolFile file : tool.files) {
            // A file whose program's home variable is unusable is not looked for anywhere.
            const auto program = NativeOutsideToolHomes::programOf(file);
            // A file that belongs to no known program counts as usable. For an unusable one the
            // path is never requested, yet an absent evidence item with its hint is still
            // recorded.
            const bool usable = !program || !tools.unusable(*program);
            add(usable && existsFollowingLinks(tools.path(file)), tools.hint(file));
        }
        for (const std::string& path : tool.belowHome) {
            add(existsFollowingLinks(tools.home() / path), path);
        }
        connections.push_back(std::move(connection));
    }
    std::vector<NativeSourceEvidence> resources;
    for (const std::string& path : resourcePaths()) {
        // Without a workspace the path is not tested and each resource is recorded as absent, so
        // localResourcesPresent() gives false.
        resources.push_back({"local_resource", workspace && existsFollowingLinks(*workspace / path), path});
    }
    // morlenn_policy is not examined here and is passed as "unknown".
    return NativeBootstrapObservation(now, std::move(connections), std::move(resources), "unknown",
                                      policyMode(workspace), accessibilityTrusted,
                                      registrationObservations(tools, workspace));
}

} // namespace tavrix::NativeBootstrapObservationReader
