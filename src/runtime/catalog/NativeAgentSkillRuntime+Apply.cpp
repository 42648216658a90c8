// The second step of every change to the overlay catalog: a confirmed change bound to its digests
// is recorded (receipt and rollback snapshot, first write), then made (subject and kept response,
// second write), all under the catalog lock. A key's receipt without its response marks a change
// interrupted between the two writes, which the same request completes.
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>

namespace tavrix {

namespace {

using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;
using Row = NativeAgentRegistryIdentityDiscoveryRow;

constexpr std::string_view explicitUserDecision = "explicit_user_decision";
constexpr std::string_view automaticSameTrust = "automatic_same_trust_bounded";

std::string operationFor(std::string_view family, std::string_view action) {
    if (family == "agent") return action == "improve" ? "agent.improve" : "agent.lifecycle.apply";
    if (action == "install") return "skill.install";
    if (action == "rollback") return "skill.rollback";
    if (action == "adapt") return "skill.adaptation";
    return "skill.update";
}

const std::string& storedDigest(const NativeAgentSkillSubject& subject) {
    return std::visit([](const auto& record) -> const std::string& { return record.subject_digest; }, subject);
}

const std::string& idOf(const NativeAgentSkillSubject& subject) {
    return std::visit([](const auto& record) -> const std::string& { return record.id; }, subject);
}

std::string_view familyOf(const NativeAgentSkillSubject& subject) {
    return std::holds_alternative<NativeAgentSubject>(subject) ? "agent" : "skill";
}

NativeAgentSkillResponse appliedResponse(const NativeAgentSkillReceipt& receipt, NativeAgentSkillSubject subject,
                                         std::string subjectDigest) {
    NativeAgentSkillResponse response;
    response.operation = receipt.operation;
    response.action = receipt.action;
    response.execution_class = receipt.execution_class;
    response.status = receipt.action == "rollback" ? "rolled_back_local_overlay" : "applied_local_overlay";
    response.idempotency_key = receipt.idempotency_key;
    response.request_digest = receipt.request_digest;
    response.subject_digest = std::move(subjectDigest);
    response.receipt = receipt;
    response.subject = std::move(subject);
    return response;
}

// The state file's temporaries, the names the writers' sweep removes.
constexpr TemporaryPrefix agentSkillStateTemporaries{NativeAgentSkillRuntime::temporaryPrefix,
                                                     NativeAgentSkillRuntime::temporarySuffix};

// Replaces the state file with `bytes` through a new temporary file of the root: written, checked
// to be a regular file, flushed, renamed over the state file, the root flushed (a folder flush
// refused as invalid or unsupported counts as done). The temporary is gone on every path.
void writeState(int folder, const std::string& bytes) {
    try {
        AtomicFileWriter writer(folder, agentSkillStateTemporaries,
                                std::string(NativeAgentSkillRuntime::stateFileName));
        writer.write(asBytes(bytes));
        writer.commit();
    } catch (const Error<AtomicFileWriterError>& error) {
        const int code = errno;
        switch (error.code()) {
        case AtomicFileWriterError::temporaryUnavailable:
        case AtomicFileWriterError::writeFailed:
            throw std::system_error(code == 0 ? EIO : code, std::generic_category());
        case AtomicFileWriterError::notRegularFile:
            fail(Failure::unsafeFilesystem);
        default:
            fail(Failure::durabilityFailure);
        }
    }
}

} // namespace

// The state as written (compactSorted of State::toJSON: compact, keys sorted, "/" unescaped), kept
// as the encoding of each of its records, so that an apply encodes only the records it adds or
// replaces. A state past the read bound would be written and never read again, so it is refused
// before anything is written.
class NativeAgentSkillRuntime::EncodedState {
  public:
    explicit EncodedState(const State& state) {
        agents_.reserve(state.agents.size());
        for (const auto& agent : state.agents)
            agents_.push_back(encode(nlohmann::json(agent)));
        skills_.reserve(state.skills.size());
        for (const auto& skill : state.skills)
            skills_.push_back(encode(nlohmann::json(skill)));
        receipts_.reserve(state.receipts.size());
        for (const auto& receipt : state.receipts)
            receipts_.push_back(encode(nlohmann::json(receipt)));
        snapshots_.reserve(state.rollbackSnapshots.size());
        for (const auto& [receiptID, snapshot] : state.rollbackSnapshots) {
            snapshots_.push_back({receiptID, PlatformJSON::quoted(receiptID), encode(nlohmann::json(snapshot))});
        }
        responses_.reserve(state.responses.size());
        for (const auto& [key, response] : state.responses) {
            responses_.push_back({key, PlatformJSON::quoted(key), encode(nlohmann::json(response))});
        }
    }

    void addReceipt(const NativeAgentSkillReceipt& receipt) { receipts_.push_back(encode(nlohmann::json(receipt))); }
    void setSnapshot(const std::string& receiptID, const NativeAgentSkillRollbackSnapshot& snapshot) {
        setEntry(snapshots_, receiptID, nlohmann::json(snapshot));
    }
    void setResponse(const std::string& key, const NativeAgentSkillResponse& response) {
        setEntry(responses_, key, nlohmann::json(response));
    }
    // As State::set, called on the state before it: the records of the subject's family with its
    // id leave, the subject's encoding is appended.
    void set(const State& before, const NativeAgentSkillSubject& subject) {
        if (const auto* agent = std::get_if<NativeAgentSubject>(&subject)) {
            replaceByID(agents_, before.agents, agent->id, encode(nlohmann::json(*agent)));
        } else {
            const auto& skill = std::get<NativeSkillSubject>(subject);
            replaceByID(skills_, before.skills, skill.id, encode(nlohmann::json(skill)));
        }
    }

    [[nodiscard]] std::string bytesWithinBound() const {
        // The member names and punctuation around the five members take 68 bytes.
        const std::size_t size = listSize(agents_) + listSize(skills_) + listSize(receipts_) + tableSize(snapshots_) +
                                 tableSize(responses_) + 68;
        if (size > NativeAgentSkillRuntime::maximumStateBytes) fail(Failure::durabilityFailure);
        std::string bytes;
        bytes.reserve(size);
        bytes += "{\"agents\":";
        appendList(bytes, agents_);
        bytes += ",\"receipts\":";
        appendList(bytes, receipts_);
        bytes += ",\"responses\":";
        appendTable(bytes, responses_);
        bytes += ",\"rollback_snapshots\":";
        appendTable(bytes, snapshots_);
        bytes += ",\"skills\":";
        appendList(bytes, skills_);
        bytes.push_back('}');
        return bytes;
    }

  private:
    struct Entry {
        std::string key;
        std::string quoted;
        std::string value;
    };

    static std::string encode(const nlohmann::json& value) { return PlatformJSON::compactSorted(value); }

    // The entry under `key`, in the order of the keys' bytes (a std::map's, as the writer's).
    static void setEntry(std::vector<Entry>& entries, const std::string& key, const nlohmann::json& value) {
        const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                         [](const Entry& entry, const std::string& k) { return entry.key < k; });
        if (at != entries.end() && at->key == key) {
            at->value = encode(value);
        } else {
            entries.insert(at, {key, PlatformJSON::quoted(key), encode(value)});
        }
    }

    template <class Record>
    static void replaceByID(std::vector<std::string>& encoded, const std::vector<Record>& records,
                            const std::string& id, std::string encoding) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].id == id) continue;
            if (kept != i) encoded[kept] = std::move(encoded[i]);
            ++kept;
        }
        encoded.resize(kept);
        encoded.push_back(std::move(encoding));
    }

    // Brackets, and commas between the elements.
    static std::size_t listSize(const std::vector<std::string>& list) {
        std::size_t size = 2 + (list.empty() ? 0 : list.size() - 1);
        for (const auto& element : list)
            size += element.size();
        return size;
    }
    static std::size_t tableSize(const std::vector<Entry>& table) {
        std::size_t size = 2 + (table.empty() ? 0 : table.size() - 1);
        for (const auto& entry : table)
            size += entry.quoted.size() + 1 + entry.value.size();
        return size;
    }
    static void appendList(std::string& bytes, const std::vector<std::string>& list) {
        bytes.push_back('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) bytes.push_back(',');
            bytes += list[i];
        }
        bytes.push_back(']');
    }
    static void appendTable(std::string& bytes, const std::vector<Entry>& table) {
        bytes.push_back('{');
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (i > 0) bytes.push_back(',');
            bytes += table[i].quoted;
            bytes.push_back(':');
            bytes += table[i].value;
        }
        bytes.push_back('}');
    }

    std::vector<std::string> agents_;
    std::vector<std::string> skills_;
    std::vector<std::string> receipts_;
    std::vector<Entry> snapshots_; // in the order of their keys' bytes
    std::vector<Entry> responses_; // likewise
};

// The state the process last read or wrote, the file it stands for, and (once an apply needed
// them) the encodings of its records. Used only under `mutex`, taken with the catalog lock held.
struct NativeAgentSkillRuntime::KeptState {
    std::mutex mutex;
    std::optional<FileIdentity> mark; // nothing: `state` is not taken for any file
    State state;
    std::optional<EncodedState> encoded;

    EncodedState& encodedFor(const State& current) {
        if (!encoded) encoded.emplace(current);
        return *encoded;
    }
    // `state` and `encoded` are about to change: they stand for no file until keepFile.
    void forgetFile() noexcept { mark.reset(); }
    // They now stand for the state file just written in the folder. A mark that cannot be taken
    // leaves them standing for none: the next access reads the file again.
    void keepFile(int folder) { mark = FileIdentity::ofName(folder, std::string(stateFileName).c_str()); }
};

NativeAgentSkillRuntime::KeptState& NativeAgentSkillRuntime::keptState() {
    static KeptState kept;
    return kept;
}

NativeAgentSkillRuntime::HeldState::HeldState(int root) : kept_(keptState()), guard_(kept_.mutex) {
    std::optional<FileIdentity> found;
    std::optional<State> fresh = readLockedState(root, kept_.mark, found);
    if (!fresh) return; // the file kept
    kept_.mark.reset();
    kept_.encoded.reset();
    kept_.state = std::move(*fresh);
    kept_.mark = found;
}

State& NativeAgentSkillRuntime::HeldState::state() noexcept { return kept_.state; }

std::vector<Row> NativeAgentSkillRuntime::expectedDiscoveryRows(const State& state, const std::string& candidateID) {
    const auto row = [](const std::string& id) {
        Row made;
        made.stableID = id;
        made.ownerHandle = "owner.local";
        made.family = "agent";
        made.subjectDigest = identitySHA256("{\"family\":\"agent\",\"stable_id\":\"" + id + "\"}");
        made.source =
            NativeAgentRegistryIdentitySource{"tavrix.local.overlay", "tavrix.overlay.ledger",
                                              identitySHA256("tavrix.agent_registry_identity.tavrix.local.overlay.v1")};
        made.revision = 1;
        made.supportedPlatforms = {"macos", "windows"};
        return made;
    };
    std::vector<Row> rows;
    rows.reserve(state.agents.size() + 1);
    for (const auto& agent : state.agents)
        rows.push_back(row(agent.id));
    rows.push_back(row(candidateID));
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.stableID < b.stableID; });
    return rows;
}

void NativeAgentSkillRuntime::validateCreateIdentityBinding(const NativeAgentRegistryIdentityBinding& binding,
                                                            const std::string& candidateID, const State& state) {
    if (!NativeAgentRegistryIdentityRuntime::verifyReceipt(binding.receipt, binding.request)) {
        fail(Failure::invalidRequest);
    }
    const auto rows = expectedDiscoveryRows(state, candidateID);
    const std::string snapshotDigest = NativeAgentRegistryIdentityRuntime::canonicalSnapshotDigest(rows);
    const std::string stableIDDigest = NativeAgentRegistryIdentityRuntime::stableIDDigest(rows);
    if (binding.request.discoveryRows != rows || binding.request.expectedSnapshotDigest != snapshotDigest ||
        binding.receipt.snapshotDigest != snapshotDigest || binding.receipt.stableIDDigest != stableIDDigest) {
        fail(Failure::invalidRequest);
    }
}

NativeAgentSkillResponse NativeAgentSkillRuntime::applyAgent(
    const std::string& id, const std::string& action, const AgentParameters& parameters,
    const std::optional<NativeAgentSkillPreview>& boundPreview, const std::optional<std::string>& previewDigest,
    const std::string& expectedDigest, const std::string& key,
    const std::optional<NativeAgentRegistryIdentityBinding>& identityBinding, bool confirmed) const {
    return apply("agent", id, action, parameters, std::nullopt, boundPreview, previewDigest, expectedDigest, key,
                 identityBinding, explicitUserDecision, confirmed);
}

NativeAgentSkillResponse NativeAgentSkillRuntime::improveAgent(const std::string& id,
                                                               const std::optional<std::string>& previewDigest,
                                                               const std::string& expectedDigest,
                                                               const std::string& key, bool confirmed) const {
    return apply("agent", id, "improve", {}, std::nullopt, std::nullopt, previewDigest, expectedDigest, key,
                 std::nullopt, explicitUserDecision, confirmed);
}

NativeAgentSkillResponse NativeAgentSkillRuntime::applySkill(const std::string& id, const std::string& action,
                                                             const NativeSkillSource& source,
                                                             const std::string& expectedDigest, const std::string& key,
                                                             bool sameTrust, bool confirmed) const {
    return apply("skill", id, action, {}, source, std::nullopt, std::nullopt, expectedDigest, key, std::nullopt,
                 sameTrust ? automaticSameTrust : explicitUserDecision, sameTrust || confirmed);
}

NativeAgentSkillResponse NativeAgentSkillRuntime::apply(
    std::string_view family, const std::string& id, const std::string& action, const AgentParameters& parameters,
    const std::optional<NativeSkillSource>& source, const std::optional<NativeAgentSkillPreview>& boundPreview,
    const std::optional<std::string>& previewDigest, const std::string& expectedDigest, const std::string& key,
    const std::optional<NativeAgentRegistryIdentityBinding>& identityBinding, std::string_view execution,
    bool confirmed) const {
    // The state read under the lock is this apply's own copy: whatever it changes before a
    // failure is dropped with it.
    return withLockedRoot([&](HeldState& held, int root) {
        State& state = held.state();
        KeptState& kept = held.kept();
        validate(family, id, action, source, parameters);
        validateIdempotencyKey(key);
        if (!confirmed) fail(Failure::invalidRequest);

        const std::string operation = operationFor(family, action);
        nlohmann::json input{{"schema", schema},
                             {"operation", operation},
                             {"action", action},
                             {"execution_class", execution},
                             {"idempotency_key", key},
                             {"target", NativeOverlayTarget{std::string(family), id}},
                             {"overlay_scope", NativeAgentSkillCatalog::overlayScope},
                             {"expected_digest", expectedDigest}};
        tavrix::json::putOptional(input, "source", source);
        tavrix::json::putOptional(input, "preview_digest", previewDigest);
        tavrix::json::putOptional(input, "identity_binding", identityBinding);
        input[execution == explicitUserDecision ? "explicit_user_confirmed" : "same_trust_verified"] = true;
        const std::string requestDigest = canonicalDigest(input);

        // Answered before: the stored response, unchanged, or a conflict.
        if (const auto stored = state.responses.find(key); stored != state.responses.end()) {
            if (stored->second.request_digest != requestDigest) fail(Failure::idempotencyConflict);
            return stored->second;
        }
        // Recorded before, not answered: the change was interrupted after its first write.
        std::optional<NativeAgentSkillReceipt> recorded;
        for (const auto& receipt : state.receipts) {
            if (receipt.idempotency_key != key) continue;
            if (receipt.request_digest != requestDigest) fail(Failure::idempotencyConflict);
            if (!recorded) recorded = receipt;
        }
        if (recorded) {
            const auto current = state.subject(family, id);
            if (current && storedDigest(*current) == recorded->subject_digest_after) {
                NativeAgentSkillResponse response =
                    appliedResponse(*recorded, *current, recorded->subject_digest_after);
                EncodedState& encoded = kept.encodedFor(state);
                kept.forgetFile(); // changed from here on: kept again only once written
                state.responses.insert_or_assign(key, response);
                encoded.setResponse(key, response);
                const std::string bytes = encoded.bytesWithinBound();
                // The root as a folder that can be listed and flushed (the locked access holds it as a path).
                const UniqueFd folder = DescriptorWalk::openChildDirectory(root, ".");
                if (!folder) fail(Failure::durabilityFailure);
                (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), agentSkillStateTemporaries);
                writeState(folder.get(), bytes);
                kept.keepFile(folder.get());
                return response;
            }
        }

        if (family == "agent" && action == "create") {
            if (!identityBinding) fail(Failure::invalidRequest);
            validateCreateIdentityBinding(*identityBinding, id, state);
        }
        const std::string before = state.subjectDigest(family, id).value_or(std::string(zeroDigest));

        NativeAgentSkillSubject subject;
        if (boundPreview) {
            const NativeAgentSkillPreview& preview = *boundPreview;
            const NativeAgentSkillSubject& offered = preview.candidate_subject;
            const bool bound = preview.target.family == family && preview.target.id == id && preview.action == action &&
                               preview.before_digest == before && previewDigest &&
                               *previewDigest == preview.after_digest && storedDigest(offered) == preview.after_digest;
            // The candidate must also be what its digest describes, of the request's family and id:
            // otherwise a subject would be stored under a digest that does not describe it.
            const bool genuine =
                familyOf(offered) == family && idOf(offered) == id && digestOfSubject(offered) == preview.after_digest;
            if (!bound || !genuine) fail(Failure::previewMismatch);
            // And it must be the candidate this action makes of this state: a self-consistent
            // subject of another content (another state, a lower revision) is not a preview of it.
            if (!(offered == candidate(family, id, action, parameters, source, state))) fail(Failure::previewMismatch);
            subject = offered;
        } else {
            subject = candidate(family, id, action, parameters, source, state);
        }
        const std::string after = storedDigest(subject);
        if (expectedDigest != (family == "skill" ? source->source_digest : after)) {
            fail(Failure::expectedDigestMismatch);
        }
        if (previewDigest && *previewDigest != after) fail(Failure::previewMismatch);

        const NativeAgentSkillReceipt receipt{"receipt-" + requestDigest.substr(0, 24),
                                              operation,
                                              action,
                                              std::string(execution),
                                              key,
                                              requestDigest,
                                              before,
                                              after,
                                              true};
        // Both states are encoded (and bounded) before the first is written.
        EncodedState& encoded = kept.encodedFor(state);
        kept.forgetFile(); // changed from here on: kept again only once written
        if (!recorded) {
            const NativeAgentSkillRollbackSnapshot snapshot{std::string(family), id, state.subject(family, id)};
            encoded.setSnapshot(receipt.receipt_id, snapshot);
            state.rollbackSnapshots.insert_or_assign(receipt.receipt_id, snapshot);
            encoded.addReceipt(receipt);
            state.receipts.push_back(receipt);
        }
        std::optional<std::string> recording; // no response under the key yet
        if (!recorded) recording = encoded.bytesWithinBound();
        encoded.set(state, subject);
        state.set(subject);
        NativeAgentSkillResponse response = appliedResponse(receipt, std::move(subject), after);
        encoded.setResponse(key, response);
        state.responses.insert_or_assign(key, response);
        const std::string answered = encoded.bytesWithinBound();

        // The root as a folder that can be listed and flushed (the locked access holds it as a path).
        const UniqueFd folder = DescriptorWalk::openChildDirectory(root, ".");
        if (!folder) fail(Failure::durabilityFailure);
        // Every writer holds the lock while its temporary exists: what matches now is a leftover
        // of a killed writer. Tidying is best effort.
        (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), agentSkillStateTemporaries);
        if (recording) writeState(folder.get(), *recording);
        writeState(folder.get(), answered);
        kept.keepFile(folder.get());
        return response;
    });
}

} // namespace tavrix
