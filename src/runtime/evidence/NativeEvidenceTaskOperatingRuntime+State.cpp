// The task operating state of the evidence and task operating runtime: the lock every request
// holds, the state file, and the state-changing operations (evidence append and the task
// transitions).
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime+Internal.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tavrix {

using EvidenceTaskOperatingStateFailure = NativeEvidenceTaskOperatingError;
using ReadFailure = NativeEvidenceFileReadError;
using EvidenceTaskOperatingStateRequest = NativeEvidenceTaskOperatingRequest;
using Response = NativeEvidenceTaskOperatingResponse;
using EvidenceTaskOperatingState = NativeEvidenceTaskOperatingRuntime::State;
using LedgerRead = NativeEvidenceTaskOperatingRuntime::LedgerRead;

namespace {

using JSON = nlohmann::json;

// The state from the document of the whole text: any fault of the text or of a stored value
// fails with its own error.
EvidenceTaskOperatingState evidenceTaskOperatingStateDecodeWhole(std::string_view text) {
    StrictJSONReader reader(text, 64);
    const JSON document = reader.value();
    reader.finish();
    JSONDecoding::object(document);
    EvidenceTaskOperatingState state;
    const JSON& tasks = JSONDecoding::required(document, "tasks");
    if (!tasks.is_array()) fail(JSONDecodingError::typeMismatch, "tasks: Expected an array");
    state.tasks.reserve(tasks.size());
    for (const auto& task : tasks)
        state.tasks.push_back(task.get<NativeTaskSubject>());
    const JSON& responses = JSONDecoding::object(JSONDecoding::required(document, "responses"));
    for (const auto& [key, response] : responses.items()) {
        state.responses.emplace(key, response.get<NativeEvidenceTaskOperatingResponse>());
    }
    return state;
}

// The same state read a stored response at a time: each response's document is decoded and
// dropped before the next is read, so no document of the whole state (13.6 MB of text at 10,000
// responses) is built and taken apart again. Nothing when the text is not such a state in every
// way (a fault, a repeated key, a member missing); the caller then decodes the whole document,
// which says what is wrong.
std::optional<EvidenceTaskOperatingState> evidenceTaskOperatingStateDecodeByResponse(std::string_view text) {
    try {
        StrictJSONReader reader(text, 64);
        if (reader.peek() != StrictJSONReader::Kind::object) return std::nullopt;
        reader.beginObject();
        EvidenceTaskOperatingState state;
        static constexpr std::array<std::string_view, 2> names{"tasks", "responses"};
        StrictJSONReader::Members<2> members(names);
        while (const auto key = reader.nextKey()) {
            const auto met = members.see(*key);
            if (met.again) return std::nullopt;
            if (met.index == 0) {
                const JSON tasks = reader.value();
                if (!tasks.is_array()) return std::nullopt;
                state.tasks.reserve(tasks.size());
                for (const auto& task : tasks)
                    state.tasks.push_back(task.get<NativeTaskSubject>());
            } else if (met.index == 1) {
                if (reader.peek() != StrictJSONReader::Kind::object) return std::nullopt;
                reader.beginObject();
                while (const auto responseKey = reader.nextKey()) {
                    std::string name(*responseKey);
                    const JSON response = reader.value();
                    if (!state.responses.emplace(std::move(name), response.get<NativeEvidenceTaskOperatingResponse>())
                             .second)
                        return std::nullopt;
                }
            } else {
                // Another member is read past as the whole document reads it (and kept by no one).
                (void)reader.value();
            }
        }
        reader.finish();
        if (!members.complete()) return std::nullopt;
        return state;
    } catch (const Error<StrictJSONReaderError>&) {
        noteDroppedError("evidence state: read again whole to say what is wrong");
    } catch (const Error<JSONDecodingError>&) {
        noteDroppedError("evidence state: read again whole to say what is wrong");
    } catch (const nlohmann::json::exception&) {
        noteDroppedError("evidence state: read again whole to say what is wrong");
    }
    return std::nullopt;
}

EvidenceTaskOperatingState evidenceTaskOperatingStateDecodeState(std::string_view text) {
    if (auto state = evidenceTaskOperatingStateDecodeByResponse(text)) return std::move(*state);
    return evidenceTaskOperatingStateDecodeWhole(text);
}

// Applies the journal's whole lines to the state read from the document, in order; returns
// the length of those lines. Each line is one stored change: the response under its key and
// the task it added or replaced, if any. Applying a line again leaves the state as it is, so
// lines the document already holds do no harm. A line that does not decode fails the load as
// a document that does not decode does.
std::size_t replayJournal(std::string_view text, EvidenceTaskOperatingState& state) {
    std::size_t done = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', done)) {
        StrictJSONReader reader(text.substr(done, end - done), 64);
        const JSON line = reader.value();
        reader.finish();
        JSONDecoding::object(line);
        const JSON& key = JSONDecoding::required(line, "key");
        if (!key.is_string()) fail(JSONDecodingError::typeMismatch, "key: Expected a string");
        state.responses.insert_or_assign(key.get<std::string>(),
                                         JSONDecoding::required(line, "response").get<Response>());
        if (const auto task = line.find("task"); task != line.end()) state.replace(task->get<NativeTaskSubject>());
        done = end + 1;
    }
    return done;
}

// How the tasks differ from the stored ones (id and subject digest, in order), as one journal
// line can say it: nothing changed (a null task), one new task at the end, or one task moved
// to the end with its new version (State::replace). Anything else: none.
std::optional<const NativeTaskSubject*> taskChange(const std::vector<std::pair<std::string, std::string>>& stored,
                                                   const std::vector<NativeTaskSubject>& tasks) {
    const auto same = [](const std::pair<std::string, std::string>& kept, const NativeTaskSubject& task) {
        return kept.first == task.task_id && kept.second == task.subject_digest;
    };
    const auto storedOnce = [&](const std::string& id, std::size_t except) {
        for (std::size_t j = 0; j < stored.size(); ++j) {
            if (j != except && stored[j].first == id) return false;
        }
        return true;
    };
    std::size_t i = 0;
    while (i < stored.size() && i < tasks.size() && same(stored[i], tasks[i]))
        ++i;
    if (tasks.size() == stored.size()) {
        if (i == tasks.size()) return nullptr;
        const NativeTaskSubject& last = tasks.back();
        if (stored[i].first != last.task_id || !storedOnce(last.task_id, i)) return std::nullopt;
        for (std::size_t j = i; j + 1 < tasks.size(); ++j) {
            if (!same(stored[j + 1], tasks[j])) return std::nullopt;
        }
        return &last;
    }
    if (tasks.size() == stored.size() + 1 && i == stored.size() && storedOnce(tasks.back().task_id, stored.size())) {
        return &tasks.back();
    }
    return std::nullopt;
}

bool isLeftoverTemporary(std::string_view name) {
    return NativeEvidenceTaskOperatingRuntime::ledgerTemporaries.matches(name) ||
           NativeEvidenceTaskOperatingRuntime::stateTemporaries.matches(name);
}

// Opens (creating, 0600) and locks the lock file; waits without limit.
FileLock evidenceTaskOperatingStateAcquireLock(int root) {
    const std::string name(NativeEvidenceTaskOperatingRuntime::lockFileName);
    struct stat st {};
    if (sys::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) fail(EvidenceTaskOperatingStateFailure::unsafeFilesystem);
    } else if (errno != ENOENT) {
        fail(EvidenceTaskOperatingStateFailure::unsafeFilesystem);
    }
    return LockFile::acquire(
        root, name, FileLock::Mode::exclusive, LockFile::Wait::unbounded(), [](LockFile::Refusal refusal, int) {
            fail(refusal == LockFile::Refusal::unsafe ? EvidenceTaskOperatingStateFailure::unsafeFilesystem
                                                      : EvidenceTaskOperatingStateFailure::lockFailure);
        });
}

NativeEvidenceTaskReceipt receiptFor(const EvidenceTaskOperatingStateRequest& request, const std::string& requestDigest,
                                     const NativeEvidenceRecord& record, std::string before, std::string after) {
    using namespace evidence_detail;
    return NativeEvidenceTaskReceipt{"receipt-" + prefix24(requestDigest),
                                     request.operation,
                                     request.idempotency_key,
                                     request.correlation_id,
                                     requestDigest,
                                     record.record_id,
                                     std::move(before),
                                     std::move(after)};
}

// Calls `use` with each record id a stored response answers with: the appended record, the
// record of a task receipt, or the audit record of a view.
template <class F>
void forEachNamedRecord(const Response& response, F&& use) {
    if (response.receipt) use(response.receipt->evidence_record_id);
    if (response.view_receipt) use(response.view_receipt->audit_record_id);
    if (response.records) {
        for (const auto& record : *response.records)
            use(record.record_id);
    }
}

struct Transition {
    std::string_view operation;
    std::string_view from;
    std::string_view to; // empty: the request's result_state
    std::string_view event;
};

constexpr Transition transitions[] = {
    {"task.start", "reserved", "running", "task_started"},
    {"task.hold", "running", "held", "task_held"},
    {"task.resume", "held", "running", "task_resumed"},
    {"task.cancel", "running", "cancel_requested", "task_cancel_requested"},
    {"task.cancel", "held", "cancel_requested", "task_cancel_requested"},
    {"task.cancel", "cancel_requested", "cancelled", "task_cancelled"},
    {"task.result", "running", "", "task_result_recorded"},
    {"task.result", "held", "", "task_result_recorded"},
    {"task.result", "cancel_requested", "", "task_result_recorded"},
};

} // namespace

std::optional<NativeTaskSubject> EvidenceTaskOperatingState::task(std::string_view taskID) const {
    for (const auto& task : tasks) {
        if (task.task_id == taskID) return task;
    }
    return std::nullopt;
}

void EvidenceTaskOperatingState::replace(const NativeTaskSubject& task) {
    std::erase_if(tasks, [&](const NativeTaskSubject& stored) { return stored.task_id == task.task_id; });
    tasks.push_back(task);
}

Response NativeEvidenceTaskOperatingRuntime::withLock(const Step& step) const {
    using namespace evidence_detail;
    const OpenedRoot root{
        SecureDirectory::openRoot(physicalRoot(), true, 0700, EvidenceTaskOperatingStateFailure::unsafeFilesystem)};
    const FileLock lock = evidenceTaskOperatingStateAcquireLock(root.fd.get());
    // Every writer holds this lock while its temporary exists: what matches now was left by a
    // killed writer. Tidying is best effort; a leftover that stays harms nothing.
    (void)NativeLeftoverTemporaries::removeLeftovers(root.fd.get(), isLeftoverTemporary);

    StateCache& cache = *stateCache_;
    const std::lock_guard guard(cache.mutex);
    const auto forget = [&] {
        cache.mark.reset();
        cache.encodedResponses.clear();
        cache.journalMark.reset();
        cache.journalBytes = 0;
        cache.documentBytes = 0;
        cache.storedTasks.clear();
        cache.namedRecords.reset();
    };
    try {
        const auto document = openStoredFile(root.fd.get(), stateFileName);
        const auto journal = openStoredFile(root.fd.get(), stateJournalFileName);
        const std::optional<FileIdentity> documentFound =
            document ? std::optional(FileIdentity::of(statusOf(document->get()))) : std::nullopt;
        const std::optional<FileIdentity> journalFound =
            journal ? std::optional(FileIdentity::of(statusOf(journal->get()))) : std::nullopt;
        const bool kept = cache.mark && documentFound && *cache.mark == *documentFound &&
                          cache.journalMark.has_value() == journalFound.has_value() &&
                          (!journalFound || *cache.journalMark == *journalFound);
        if (!kept) {
            forget();
            cache.state = EvidenceTaskOperatingState{};
            if (document) {
                const Bytes bytes = SecureDirectory::readBounded(document->get(), maximumStateBytes,
                                                                 ReadFailure::tooLarge, ReadFailure::readFailed);
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                if (!unicode::isValidUtf8(text)) fail(ReadFailure::notUTF8);
                cache.state = evidenceTaskOperatingStateDecodeState(text);
                cache.documentBytes = bytes.size();
            }
            off_t journalBytes = 0;
            if (journal) {
                const Bytes bytes = SecureDirectory::readBounded(journal->get(), maximumStateBytes,
                                                                 ReadFailure::tooLarge, ReadFailure::readFailed);
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                if (!unicode::isValidUtf8(text)) fail(ReadFailure::notUTF8);
                journalBytes = static_cast<off_t>(replayJournal(text, cache.state));
            }
            // Kept only when neither file moved while it was read (outside writers hold no lock).
            const bool still = document && FileIdentity::of(statusOf(document->get())) == *documentFound &&
                               (!journal || FileIdentity::of(statusOf(journal->get())) == *journalFound);
            if (still) {
                cache.mark = documentFound;
                cache.journalMark = journalFound;
                cache.journalBytes = journalBytes;
                cache.keepStoredTasks();
            }
        }
        return step(cache.state, root);
    } catch (...) {
        // The step may have changed the state without writing it: nothing of it is kept.
        forget();
        cache.state = EvidenceTaskOperatingState{};
        throw;
    }
}

void NativeEvidenceTaskOperatingRuntime::writeState(const OpenedRoot& root, const EvidenceTaskOperatingState& state,
                                                    const std::string& addedKey) const {
    if (!journalState(root, state, addedKey)) writeWholeState(root, state);
    StateCache& cache = *stateCache_;
    const auto added = state.responses.find(addedKey);
    if (cache.namedRecords && &state == &cache.state && added != state.responses.end()) {
        forEachNamedRecord(added->second, [&](const std::string& id) { cache.namedRecords->insert(id); });
    }
}

// The state document in the canonical encoding. A stored response never changes once stored,
// so its encoding is made once and kept with the state; the document is put together from the
// kept pieces in key order (the canonical order: UTF-8 bytes, as the map's).
void NativeEvidenceTaskOperatingRuntime::writeWholeState(const OpenedRoot& root,
                                                         const EvidenceTaskOperatingState& state) const {
    StateCache& cache = *stateCache_; // held by withLock
    auto& encoded = cache.encodedResponses;
    std::vector<std::pair<std::string, const std::string*>> pieces;
    pieces.reserve(state.responses.size());
    std::size_t size = 32;
    for (const auto& [key, response] : state.responses) {
        auto piece = encoded.find(key);
        if (piece == encoded.end()) piece = encoded.emplace(key, PlatformJSON::compactSorted(JSON(response))).first;
        pieces.emplace_back(PlatformJSON::compactSorted(JSON(key)), &piece->second);
        size += pieces.back().first.size() + piece->second.size() + 2;
    }
    const std::string tasks = PlatformJSON::compactSorted(JSON(state.tasks));
    std::string bytes;
    bytes.reserve(size + tasks.size());
    bytes += "{\"responses\":{";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) bytes.push_back(',');
        bytes += pieces[i].first;
        bytes.push_back(':');
        bytes += *pieces[i].second;
    }
    bytes += "},\"tasks\":";
    bytes += tasks;
    bytes.push_back('}');
    cache.mark.reset();
    atomicWrite(root, bytes, stateFileName, stateTemporaries);
    // The document now holds every change the journal held. Should the journal stay (this
    // removal failed, or did not last through a crash), its lines are applied again to a state
    // that already holds them, which leaves it as it is; the next request reads both files.
    const std::string journalName(stateJournalFileName);
    const bool removed = sys::unlinkat(root.fd.get(), journalName.c_str(), 0) == 0 || errno == ENOENT;
    struct stat written {};
    if (removed &&
        sys::fstatat(root.fd.get(), std::string(stateFileName).c_str(), &written, AT_SYMLINK_NOFOLLOW) == 0 &&
        &state == &cache.state) {
        cache.mark = FileIdentity::of(written);
        cache.documentBytes = bytes.size();
        cache.journalMark.reset();
        cache.journalBytes = 0;
        cache.keepStoredTasks();
    }
}

// The journal takes a change while the document it follows is large and the journal has not
// grown past half of it; the document is then written whole again, so the bytes written per
// change stay bounded on average and a load reads at most one and a half documents.
bool NativeEvidenceTaskOperatingRuntime::journalState(const OpenedRoot& root, const EvidenceTaskOperatingState& state,
                                                      const std::string& addedKey) const {
    using namespace evidence_detail;
    StateCache& cache = *stateCache_; // held by withLock
    if (!cache.mark || &state != &cache.state || cache.documentBytes < journalFromBytes_) return false;
    const auto response = state.responses.find(addedKey);
    if (response == state.responses.end() || state.responses.size() != cache.storedResponses + 1) return false;
    const auto change = taskChange(cache.storedTasks, state.tasks);
    if (!change) return false;
    JSON line = JSON::object();
    line["key"] = addedKey;
    line["response"] = response->second;
    if (*change) line["task"] = **change;
    std::string bytes = PlatformJSON::compactSorted(line);
    bytes.push_back('\n');
    if (static_cast<std::size_t>(cache.journalBytes) + bytes.size() > cache.documentBytes / 2) return false;

    const std::string name(stateJournalFileName);
    cache.mark.reset();
    if (!cache.journalMark) {
        // A first line creates the journal whole: it appears with its line or not at all.
        try {
            AtomicFileWriter writer(root.fd.get(), stateTemporaries.name(uuids_()), name);
            writer.write(asBytes(bytes));
            writer.sync();
            writer.publishNew();
            writer.flushFolder();
        } catch (const Error<AtomicFileWriterError>& failure) {
            switch (failure.code()) {
            case AtomicFileWriterError::temporaryUnavailable:
            case AtomicFileWriterError::notRegularFile:
            case AtomicFileWriterError::renameFailed: // a journal the load did not see
                fail(EvidenceTaskOperatingStateFailure::unsafeFilesystem);
            default:
                fail(EvidenceTaskOperatingStateFailure::durabilityFailure);
            }
        }
    } else {
        // Whatever follows the last whole line was left by a write that never finished (its
        // request was never answered): the line goes where that began.
        try {
            (void)LineFileAppend::append(root.fd.get(), name, bytes, maximumStateBytes,
                                         {*cache.journalMark, static_cast<std::uint64_t>(cache.journalBytes)});
        } catch (const Error<LineFileAppendError>& failure) {
            evidence_detail::failAppend(failure);
        }
    }
    const auto journal = FileIdentity::ofName(root.fd.get(), name.c_str());
    const auto document = FileIdentity::ofName(root.fd.get(), std::string(stateFileName).c_str());
    if (journal && document) {
        cache.mark = document;
        cache.journalMark = journal;
        cache.journalBytes = cache.journalBytes + static_cast<off_t>(bytes.size());
        cache.keepStoredTasks();
    }
    return true;
}

// True when a stored response answers with the record. The ids are gathered once for the
// state the runtime keeps and grow with it (writeState adds the new response's).
bool NativeEvidenceTaskOperatingRuntime::storedResponseNames(const EvidenceTaskOperatingState& state,
                                                             const std::string& recordID) const {
    StateCache& cache = *stateCache_; // held by withLock
    if (&state != &cache.state) {
        bool named = false;
        for (const auto& [key, response] : state.responses) {
            forEachNamedRecord(response, [&](const std::string& id) { named = named || id == recordID; });
        }
        return named;
    }
    if (!cache.namedRecords) {
        auto& names = cache.namedRecords.emplace();
        for (const auto& [key, response] : state.responses) {
            forEachNamedRecord(response, [&](const std::string& id) { names.insert(id); });
        }
    }
    return cache.namedRecords->contains(recordID);
}

NativeEvidenceRecord NativeEvidenceTaskOperatingRuntime::appendOnce(const OpenedRoot& root,
                                                                    const std::optional<NativeEvidenceRecord>& tail,
                                                                    const EvidenceTaskOperatingState& state,
                                                                    NativeEvidenceRecord record) const {
    if (tail) {
        const NativeEvidenceRecord& last = *tail;
        const bool sameEvent = last.correlation_id == record.correlation_id && last.subject == record.subject &&
                               last.event_type == record.event_type && last.state == record.state &&
                               last.source == record.source && last.payload_digest == record.payload_digest;
        if (sameEvent && !storedResponseNames(state, last.record_id)) return last;
    }
    appendLedger(root, record);
    return record;
}

Response NativeEvidenceTaskOperatingRuntime::mutate(const EvidenceTaskOperatingStateRequest& request,
                                                    const std::string& requestDigest, EvidenceTaskOperatingState& state,
                                                    const OpenedRoot& root) const {
    using namespace evidence_detail;
    const LedgerSummary before = readLedgerSummary(root);
    if (before.integrity == "corrupt") fail(EvidenceTaskOperatingStateFailure::corruptLedger);
    std::optional<std::string> previous;
    if (before.last) previous = before.last->record_digest;

    const auto answer = [&](std::string status) {
        const LedgerSummary after = readLedgerSummary(root);
        Response response;
        response.operation = request.operation;
        response.execution_class = request.execution_class;
        response.status = std::move(status);
        response.idempotency_key = request.idempotency_key;
        response.correlation_id = request.correlation_id;
        response.request_digest = requestDigest;
        response.integrity = after.integrity;
        response.last_valid_offset = after.count;
        response.integrity_reason = after.reason;
        return response;
    };
    const auto taskRecord = [&](const NativeTaskSubject& task, std::string eventType) {
        return newRecord(previous, request.correlation_id, NativeEvidenceSubject{"task", task.task_id},
                         std::move(eventType), task.task_state, std::string(NativeEvidence::nativeSource),
                         task.subject_digest);
    };
    const auto sealed = [](NativeTaskSubject task) {
        task.subject_digest = digest(taskDigestInput(task));
        return task;
    };
    const std::string& op = request.operation;

    if (op == "evidence.append") {
        const NativeEvidenceRecord record =
            appendOnce(root, before.last, state,
                       newRecord(previous, request.correlation_id, *request.subject, *request.event_type,
                                 *request.state, *request.source, *request.payload_digest));
        Response response = answer("evidence_recorded");
        response.records = std::vector<NativeEvidenceRecord>{record};
        return response;
    }

    if (op == "task.dispatch" || op == "task.retry") {
        const bool retry = op == "task.retry";
        NativeTaskSubject task;
        if (retry) {
            const auto retried = state.task(*request.retry_of_task_id);
            if (!retried || !isTerminalState(retried->task_state))
                fail(EvidenceTaskOperatingStateFailure::illegalTransition);
            task = *retried;
            task.retry_of_task_id = retried->task_id;
            task.result_digest.reset();
        } else {
            if (state.task("task-" + prefix24(requestDigest)))
                fail(EvidenceTaskOperatingStateFailure::idempotencyConflict);
            task.goal_digest = *request.goal_digest;
            task.agent_id = *request.agent_id;
            task.authorization_receipt_id = *request.authorization_receipt_id;
            task.capability_bindings = request.capability_bindings.value_or(std::vector<NativeCapabilityBinding>{});
            task.permission_references = request.permission_references.value_or(std::vector<std::string>{});
        }
        task.task_id = "task-" + prefix24(requestDigest);
        task.correlation_id = request.correlation_id;
        task.task_state = "reserved";
        task.revision = 1;
        task = sealed(std::move(task));
        const NativeEvidenceRecord record =
            appendOnce(root, before.last, state, taskRecord(task, retry ? "task_retry_reserved" : "task_dispatched"));
        NativeEvidenceTaskReceipt receipt =
            receiptFor(request, requestDigest, record, std::string(NativeEvidence::zeroDigest), task.subject_digest);
        state.tasks.push_back(task);
        Response response = answer(retry ? "task_retry_reserved" : "task_dispatched");
        response.task = std::move(task);
        response.receipt = std::move(receipt);
        return response;
    }

    if (op == "task.start" || op == "task.hold" || op == "task.resume" || op == "task.cancel" || op == "task.result") {
        const auto current = state.task(*request.task_id);
        if (!current) fail(EvidenceTaskOperatingStateFailure::unknownTask);
        if (request.expected_digest && *request.expected_digest != current->subject_digest) {
            fail(EvidenceTaskOperatingStateFailure::expectedDigestMismatch);
        }
        const Transition* found = nullptr;
        for (const auto& transition : transitions) {
            if (transition.operation == op && transition.from == current->task_state) found = &transition;
        }
        if (found == nullptr) fail(EvidenceTaskOperatingStateFailure::illegalTransition);
        NativeTaskSubject changed = *current;
        if (found->to.empty()) {
            if (!request.result_state || !isTerminalState(*request.result_state))
                fail(EvidenceTaskOperatingStateFailure::illegalTransition);
            changed.task_state = *request.result_state;
            if (request.result_digest) changed.result_digest = *request.result_digest;
        } else {
            changed.task_state = std::string(found->to);
        }
        // A revision that cannot count further ends the task's changes.
        if (current->revision == std::numeric_limits<std::int64_t>::max())
            fail(EvidenceTaskOperatingStateFailure::illegalTransition);
        changed.revision = current->revision + 1;
        changed = sealed(std::move(changed));
        const NativeEvidenceRecord record =
            appendOnce(root, before.last, state, taskRecord(changed, std::string(found->event)));
        NativeEvidenceTaskReceipt receipt =
            receiptFor(request, requestDigest, record, current->subject_digest, changed.subject_digest);
        state.replace(changed);
        Response response = answer(std::string(found->event));
        response.task = std::move(changed);
        response.receipt = std::move(receipt);
        return response;
    }
    fail(EvidenceTaskOperatingStateFailure::invalidRequest);
}

} // namespace tavrix
