#pragma once
// The overlay catalog of agents and skills: the system's own record of the agents and skills it
// manages, kept in one state file of its data root and listed, synchronised and (later) changed
// through this runtime.
//
// Files, in the data root (default <user data home>/Tavrix, computed here: the test data root of
// NativeRuntimeDataRoot does not redirect it, so tests pass `dataRoot`):
//   "native-agent-skill-state.json"  the state below; written only by the apply step, by rename.
//   "native-agent-skill-state.lock"  empty, 0600; exists to carry the lock; never removed.
// The root (missing parents included) is created 0700 by the first locked access; the lock file
// with it; the state file only by the first applied change. A missing state file is the empty
// catalog.
// JSON: {"agents": [...], "skills": [...], "receipts": [...], "responses": {key: response},
// "rollback_snapshots": {receipt id: snapshot}}. Every member is optional on reading (missing or
// null is empty, unknown members are ignored) and all five are written.
//
// Locked access (every list, preview and apply): the root must be a directory and not a link
// (checked with lstat; the existence test before it follows links, as stat does, and only ENOENT
// is absence); then the lock file, reached relative to the opened root, must be absent or a
// regular file, is opened
// O_RDWR|O_CREAT|O_NOFOLLOW (0600) and locked with flock, exclusive, waiting without a time limit.
// flock belongs to the open file description, so two accesses in one process exclude each other
// as two processes do. Under the lock the state file, if present (links followed for the test),
// must be a regular file and not a link, a single-link file of the current user and at most
// maximumStateBytes (checked on the open descriptor before reading); it is read whole and decoded.
// The lock is released on every path, and never held across calls. Nothing is cached.
// The read-only read (observations, the agent detail view) creates nothing and takes no lock: an
// absent root is the empty catalog; the state file is opened O_NONBLOCK, so a planted pipe is
// refused rather than waited on. It relies on the apply step replacing the file by rename.
//
// Failures: invalidRequest (a key breaks its pattern; checked before any file is touched),
// unsafeFilesystem (a root, lock or state file of the wrong kind or a link; an oversized, shared
// or foreign state file; in the read-only read, any error other than absence), lockFailure (the
// lock file cannot be opened, a dangling link included, or locked). Platform errors pass through
// unchanged: std::system_error for a root that cannot be created or queried and a state file that
// cannot be opened or read, Error<JSONDecodingError> for a state that is not a valid document (an
// empty file included). No failure changes a file.

#include "catalog/NativeAgentSkillRecords.hpp"
#include "catalog/NativeAgentSkillResponse.hpp"
#include "catalog/NativeAgentSkillRouteObservation.hpp"
#include "catalog/NativeAgentSkillSubjects.hpp"
#include "foundation/Bytes.hpp"
#include "foundation/FileLock.hpp"
#include "foundation/UniqueFd.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativeAgentSkillRuntime {
public:
    static constexpr std::string_view schema = NativeAgentSkillResponse::schema;
    static constexpr std::string_view stateFileName = "native-agent-skill-state.json";
    static constexpr std::string_view lockFileName = "native-agent-skill-state.lock";
    // The state holds one short record per agent and skill plus receipts and replayable responses:
    // 10,000 skills take about 6 MB. A file past this bound was not written by the catalog.
    static constexpr std::size_t maximumStateBytes = std::size_t{64} * 1024 * 1024;

    struct State {
        std::vector<NativeAgentSubject> agents;
        std::vector<NativeSkillSubject> skills;
        std::vector<NativeAgentSkillReceipt> receipts;
        std::map<std::string, NativeAgentSkillResponse> responses;
        std::map<std::string, NativeAgentSkillRollbackSnapshot> rollbackSnapshots;

        [[nodiscard]] static State fromJSON(const nlohmann::json& json);
        [[nodiscard]] nlohmann::json toJSON() const;
        // Parses and decodes stored bytes; text that is not JSON is dataCorrupted.
        [[nodiscard]] static State decode(ByteView bytes);

        friend bool operator==(const State&, const State&) = default;
    };

    std::filesystem::path dataRoot;
    std::optional<std::filesystem::path> agentMonitorPathOverride;

    // Touches no file. Without a root: defaultDataRoot().
    explicit NativeAgentSkillRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                     std::optional<std::filesystem::path> agentMonitorPath = std::nullopt);

    // <user data home>/Tavrix, from the process environment ($XDG_DATA_HOME or ~/.local/share).
    [[nodiscard]] static std::filesystem::path defaultDataRoot();

    // The three reads: the stored agents or skills sorted by id, in a response with the request
    // digest of {"key": key, "op": operation}. They write nothing and keep no response.
    [[nodiscard]] NativeAgentSkillResponse listAgents(const std::string& key) const;
    [[nodiscard]] NativeAgentSkillResponse listSkills(const std::string& key) const;
    [[nodiscard]] NativeAgentSkillResponse syncSkills(const std::string& key) const;

    // The key rule of every keyed operation: "^[a-z0-9][a-z0-9._-]{7,127}$" over the whole key.
    static void validateIdempotencyKey(std::string_view key);
    // SHA-256 (lower-case hex) of the compact sorted JSON {"key": key, "op": operation}.
    [[nodiscard]] static std::string readRequestDigest(std::string_view key, std::string_view operation);

    // The locked access: runs `body` on the freshly read state while the lock is held and returns
    // its result. A body that changes the catalog writes the file itself before it returns.
    template <class Body>
    decltype(auto) withState(Body&& body) const {
        const UniqueFd root = ensureRoot();
        const FileLock lock = acquireLock(root.get());
        State state = readLockedState(root.get());
        return body(state);
    }

    // The read-only read: takes no lock and creates nothing.
    [[nodiscard]] State readStateForDetail() const;

    // Whether the agent and the skill (each "^[a-z][a-z0-9._:-]{2,127}$", the agent's checked
    // first, before anything is read: invalidRequest) form a route candidate, from the
    // read-only read (its errors pass through). The first stored record of each id counts; a
    // present agent in any lifecycle with an installed, enabled skill is ready. Creates nothing.
    [[nodiscard]] NativeAgentSkillRouteObservation observeRouteCandidates(const std::string& agentID,
                                                                          const std::string& skillID) const;

private:
    [[nodiscard]] UniqueFd ensureRoot() const;
    [[nodiscard]] static FileLock acquireLock(int root);
    [[nodiscard]] static State readLockedState(int root);
    // The whole regular file `name` of the folder, not following a link; nothing when absent.
    [[nodiscard]] static std::optional<Bytes> readOnlyRegularFileData(int directory, std::string_view name);
    [[nodiscard]] NativeAgentSkillResponse read(const std::string& key, std::string_view operation) const;
};

} // namespace tavrix
