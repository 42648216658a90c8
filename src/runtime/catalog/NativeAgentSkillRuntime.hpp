#pragma once
// The overlay catalog of agents and skills: the system's own record of the agents and skills it
// manages, kept in one state file of its data root and listed, synchronised, previewed, changed and
// viewed through this runtime.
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
// with files/LockFile (made 0600, never through a link; a second link or another owner is
// unsafeFilesystem) and locked with flock, exclusive; another holder keeps it for one access at
// most, so it is waited for, polled every 10 ms for at most `lockWait` and no longer once the
// process quits, and a lock still held then is busy (busyText), with nothing read or written.
// flock belongs to the open file description, so two accesses in one process exclude each other
// as two processes do. Under the lock the state file, if present (links followed for the test),
// must be a regular file and not a link, a single-link file of the current user and at most
// maximumStateBytes (checked on the open descriptor before reading); it is read whole and decoded,
// unless it is the file the process last read or wrote (see Cost). The lock is released on every
// path, and never held across calls.
// The read-only read (observations, the agent detail view) creates nothing and takes no lock: an
// absent root is the empty catalog; the state file is opened O_NONBLOCK, so a planted pipe is
// refused rather than waited on. It relies on the apply step replacing the file by rename.
//
// Changes (preview, then apply; see the declarations below): a preview reads under the lock and
// writes nothing. An apply writes the state twice under the lock: first with the change's receipt
// and rollback snapshot added (the subject untouched), then with the subject replaced and the
// response kept under its key. Each write puts the whole state, compact with sorted keys, into
// ".native-agent-skill-<upper-case UUID>.tmp" in the root (0600, created exclusively, not through
// a link), flushes it, renames it over the state file and flushes the root. A reader sees the state
// before, between or after the writes, each whole. A killed writer can leave its temporary behind;
// the next apply removes such leftovers under the lock, before it writes. Nothing is ever pruned:
// an apply whose state would grow past maximumStateBytes (which the catalog could not read back)
// is refused with durabilityFailure before its first write.
// Recovery: a receipt on disk without a response under its key is a change interrupted between
// its writes; the same request completes it without recording again, from the receipt when the
// subject already stands as the receipt says.
// Cost: the process keeps the state it last read or wrote, with the encoding of each of its
// records, keyed by the state file's device, inode, size, modification and change time
// (FileIdentity), one state for all runtimes of the process, used under a process mutex taken after
// the catalog lock. A locked access that finds that very file neither reads nor decodes it; an
// apply encodes only the records it adds or replaces and writes the state's bytes twice, as its
// format asks (about the time of two plain durable rewrites of the same bytes at 10,000 stored
// changes, bench/AgentSkillApplyBench.cpp). A file changed by anyone else is read and decoded
// again, and the first apply after that encodes it whole once. A failed apply forgets what is
// kept. The kept state is about twice the file's size in memory.
//
// Agent health and the agent detail view read, and write nothing: the agent monitor file (the
// override, else $TAVRIX_AGENT_MONITOR_PATH whenever it is set, even empty, else
// "state/agent-monitor.jsonl" in the root) is opened O_RDONLY|O_NOFOLLOW|O_NONBLOCK and must be a
// regular file (a link, folder or pipe is unsafeFilesystem, never waited on); it is read in
// 8,192-byte pieces through NativeAgentMonitorTally, which holds one line at a time. An absent
// file has no reports. The detail view reads the state as the read-only read does.
//
// Failures: invalidRequest (a key breaks its pattern; checked before any file is touched),
// unsafeFilesystem (a root, lock or state file of the wrong kind or a link; an oversized, shared
// or foreign state file; in the read-only read, any error other than absence), lockFailure (the
// lock file cannot be opened, a dangling link included, or locked), busy (see Locked access), previewMismatch,
// expectedDigestMismatch, idempotencyConflict and unknownSubject (a change that does not fit; see
// apply), durabilityFailure (a state past the bound, refused before any write; a temporary that
// could not be flushed or renamed, the file then as before that write; a root that could not be
// flushed after the rename, the new file then in place). Platform errors pass through
// unchanged: std::system_error for a root that cannot be created or queried and a state file that
// cannot be opened or read or a temporary state file that cannot be created or written,
// Error<JSONDecodingError> for a state that is not a valid document (an empty file included). No
// failure changes the state file, except a failed second write of an apply, which leaves the first.

#include "runtime/catalog/NativeAgentDetailRecords.hpp"
#include "runtime/catalog/NativeAgentRegistryIdentityRecords.hpp"
#include "runtime/catalog/NativeAgentSkillRecords.hpp"
#include "runtime/catalog/NativeAgentSkillResponse.hpp"
#include "runtime/catalog/NativeAgentSkillRouteObservation.hpp"
#include "runtime/catalog/NativeAgentSkillSubjects.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

class NativeAgentSkillRuntime {
  public:
    static constexpr std::string_view schema = NativeAgentSkillResponse::schema;
    static constexpr std::string_view stateFileName = "native-agent-skill-state.json";
    static constexpr std::string_view lockFileName = "native-agent-skill-state.lock";
    static constexpr std::chrono::milliseconds lockWait{2'000};
    // The text of busy.
    static constexpr std::string_view busyText =
        "다른 프로세스가 스킬 상태를 쓰고 있어 이번 요청은 읽거나 쓰지 않았습니다. 잠시 후 다시 시도하세요.";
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

        // The first agent ("agent") or skill ("skill") with that id, in stored order.
        [[nodiscard]] std::optional<NativeAgentSkillSubject> subject(std::string_view family,
                                                                     std::string_view id) const;
        [[nodiscard]] std::optional<std::string> subjectDigest(std::string_view family, std::string_view id) const;
        // Removes every subject of the subject's family with its id and appends the subject to that
        // family's list; the other family is not touched.
        void set(const NativeAgentSkillSubject& subject);

        friend bool operator==(const State&, const State&) = default;
    };

    // A change's agent parameters: name to value; a name present with no value keeps the field.
    using AgentParameters = std::map<std::string, std::optional<std::string>>;

    // 64 "0": the digest of a missing subject.
    static constexpr std::string_view zeroDigest = "0000000000000000000000000000000000000000000000000000000000000000";
    static constexpr std::string_view temporaryPrefix = ".native-agent-skill-";
    static constexpr std::string_view temporarySuffix = ".tmp";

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

    // The locked access: runs `body` on the state as the file holds it while the lock is held and
    // returns its result.
    template <class Body>
    decltype(auto) withState(Body&& body) const {
        return withLockedRoot(
            [&](HeldState& held, int) -> decltype(auto) { return body(std::as_const(held.state())); });
    }

    // The read-only read: takes no lock and creates nothing.
    [[nodiscard]] State readStateForDetail() const;

    // Whether the agent and the skill (each "^[a-z][a-z0-9._:-]{2,127}$", the agent's checked
    // first, before anything is read: invalidRequest) form a route candidate, from the
    // read-only read (its errors pass through). The first stored record of each id counts; a
    // present agent in any lifecycle with an installed, enabled skill is ready. Creates nothing.
    [[nodiscard]] NativeAgentSkillRouteObservation observeRouteCandidates(const std::string& agentID,
                                                                          const std::string& skillID) const;

    // Preview of a change, under the lock, writing nothing: the request checks, then the key rule
    // (invalidRequest), the candidate subject with the digests before and after it, in a
    // "preview_ready" response ("agent.lifecycle.preview" for agents, "skill.update" for skills).
    [[nodiscard]] NativeAgentSkillResponse previewAgent(const std::string& id, const std::string& action,
                                                        const AgentParameters& parameters,
                                                        const std::string& key) const;
    [[nodiscard]] NativeAgentSkillResponse previewSkill(const std::string& id, const std::string& action,
                                                        const NativeSkillSource& source, const std::string& key) const;

    // Applies a confirmed change under the lock: the checks of the preview, `confirmed`
    // (invalidRequest), the key's stored response (returned as stored for the same request
    // digest, idempotencyConflict for another) or receipt (completes an interrupted change), for
    // "create" an identity binding over exactly the stored agents plus the new one, the bound
    // preview (previewMismatch), the expected digest (the after digest for agents, the source
    // digest for skills: expectedDigestMismatch); then the receipt and rollback snapshot are
    // written before the subject changes, and the subject with the response after.
    [[nodiscard]] NativeAgentSkillResponse
    applyAgent(const std::string& id, const std::string& action, const AgentParameters& parameters,
               const std::optional<NativeAgentSkillPreview>& boundPreview,
               const std::optional<std::string>& previewDigest, const std::string& expectedDigest,
               const std::string& key, const std::optional<NativeAgentRegistryIdentityBinding>& identityBinding,
               bool confirmed) const;
    // applyAgent with "improve", no parameters, no bound preview and no binding.
    [[nodiscard]] NativeAgentSkillResponse improveAgent(const std::string& id,
                                                        const std::optional<std::string>& previewDigest,
                                                        const std::string& expectedDigest, const std::string& key,
                                                        bool confirmed) const;
    // With `sameTrust` the change is "automatic_same_trust_bounded" and needs no confirmation;
    // otherwise "explicit_user_decision" and `confirmed` must be true.
    [[nodiscard]] NativeAgentSkillResponse applySkill(const std::string& id, const std::string& action,
                                                      const NativeSkillSource& source,
                                                      const std::string& expectedDigest, const std::string& key,
                                                      bool sameTrust, bool confirmed) const;

    // The request checks shared by preview and apply; the first that fails throws invalidRequest.
    // Lengths count user-perceived characters (grapheme clusters).
    static void validate(std::string_view family, std::string_view id, std::string_view action,
                         const std::optional<NativeSkillSource>& source, const AgentParameters& parameters);
    // The subject as it would stand after the change, on `state` (invalidRequest for a revision
    // that cannot be raised, unknownSubject for an agent rollback without a fitting snapshot).
    [[nodiscard]] static NativeAgentSkillSubject candidate(std::string_view family, std::string_view id,
                                                           std::string_view action, const AgentParameters& parameters,
                                                           const std::optional<NativeSkillSource>& source,
                                                           const State& state);
    // SHA-256 (lower-case hex) of the compact sorted JSON of `value`.
    [[nodiscard]] static std::string canonicalDigest(const nlohmann::json& value);
    // The digest a subject's own fields give (its digest input), or the zero digest when they
    // cannot be encoded. The stored `subject_digest` is not read.
    [[nodiscard]] static std::string digestOfSubject(const NativeAgentSkillSubject& subject);
    // SHA-256 (lower-case hex) of the text's UTF-8 bytes.
    [[nodiscard]] static std::string identitySHA256(std::string_view text);
    // The discovery rows a registry identity validation must have covered to create `candidateID`:
    // one per stored agent and one for the new id, sorted by stable id.
    [[nodiscard]] static std::vector<NativeAgentRegistryIdentityDiscoveryRow>
    expectedDiscoveryRows(const State& state, const std::string& candidateID);
    // The binding's receipt is verified against its request, and its rows and digests are those of
    // expectedDiscoveryRows; invalidRequest otherwise.
    static void validateCreateIdentityBinding(const NativeAgentRegistryIdentityBinding& binding,
                                              const std::string& candidateID, const State& state);

    // One health report per agent of the monitor file, in the order of its first counted line, in
    // a "health_reported" response with the count of reports and the sum of their dispatches.
    // Nothing is kept: the same key is answered afresh from the file as it is now.
    [[nodiscard]] NativeAgentSkillResponse agentHealth(const std::string& key) const;

    static constexpr std::string_view agentDetailSchema = NativeAgentDetailText::schema;
    static constexpr std::string_view agentMonitorPathVariable = "TAVRIX_AGENT_MONITOR_PATH";
    // One catalog agent's detail, or the reason it is unavailable. A correlation id that breaks
    // "^[a-z][a-z0-9._:-]{2,127}$", or a stable id that is empty or longer than 128 characters,
    // throws invalidRequest; a request of another schema, operation or class, a stable id that
    // breaks that pattern or a time that is not a strict UTC second is "malformed_detail_request";
    // a summary digest other than that of {"stable_id", "summary_state": "summary"} is
    // "stale_summary" (before any file is read); an agent the state does not hold is
    // "unknown_selected_agent". The read-only state read and the monitor's errors pass through.
    // Writes nothing, takes no lock, reads no clock: the view receipt lives in the outcome only.
    [[nodiscard]] NativeAgentDetailOutcome agentDetail(const NativeAgentDetailRequest& request) const;
    // "YYYY-MM-DDTHH:MM:SSZ" of a real UTC instant, which formats back to the same text.
    [[nodiscard]] static bool isStrictUTCSecond(std::string_view text);

  private:
    [[nodiscard]] std::filesystem::path agentMonitorPath() const;
    [[nodiscard]] std::vector<NativeAgentHealthReport> readOnlyAgentHealthReports() const;
    // "degraded" when the agent's report says so, else "ready" (no report included).
    [[nodiscard]] std::string detailHealthStatus(const std::string& stableID) const;

    // What the process keeps of the state file, and the encodings of a state's records (+Apply.cpp).
    struct KeptState;
    class EncodedState;
    [[nodiscard]] static KeptState& keptState();
    // The kept state for one locked access, brought up to the file: the process mutex is held
    // while it lives. An apply that changes the state forgets the file it stood for first, and
    // names the file it wrote once it is done.
    class HeldState {
      public:
        explicit HeldState(int root);
        HeldState(const HeldState&) = delete;
        HeldState& operator=(const HeldState&) = delete;
        [[nodiscard]] State& state() noexcept;
        [[nodiscard]] KeptState& kept() noexcept { return kept_; }

      private:
        KeptState& kept_;
        std::unique_lock<std::mutex> guard_;
    };

    template <class Body>
    decltype(auto) withLockedRoot(Body&& body) const {
        const UniqueFd root = ensureRoot();
        const FileLock lock = acquireLock(root.get());
        HeldState held(root.get());
        return body(held, root.get());
    }

    [[nodiscard]] NativeAgentSkillResponse preview(std::string_view family, const std::string& id,
                                                   const std::string& action, const AgentParameters& parameters,
                                                   const std::optional<NativeSkillSource>& source,
                                                   const std::string& key) const;
    [[nodiscard]] NativeAgentSkillResponse
    apply(std::string_view family, const std::string& id, const std::string& action, const AgentParameters& parameters,
          const std::optional<NativeSkillSource>& source, const std::optional<NativeAgentSkillPreview>& boundPreview,
          const std::optional<std::string>& previewDigest, const std::string& expectedDigest, const std::string& key,
          const std::optional<NativeAgentRegistryIdentityBinding>& identityBinding, std::string_view execution,
          bool confirmed) const;
    [[nodiscard]] UniqueFd ensureRoot() const;
    [[nodiscard]] static FileLock acquireLock(int root);
    // The state file under the lock, decoded; nothing when its mark is `known` (the file is the
    // one last seen). `found` is the mark of the file read, nothing when there is no file.
    [[nodiscard]] static std::optional<State> readLockedState(int root, const std::optional<FileIdentity>& known,
                                                              std::optional<FileIdentity>& found);
    // The whole regular file `name` of the folder, not following a link; nothing when absent.
    [[nodiscard]] static std::optional<Bytes> readOnlyRegularFileData(int directory, std::string_view name);
    [[nodiscard]] NativeAgentSkillResponse read(const std::string& key, std::string_view operation) const;
};

} // namespace tavrix
