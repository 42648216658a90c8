/*
 * The builders return requests with fixed, plausible field values, so a test alters just the field
 * it studies. EvidenceTest sends them to one runtime whose files live in a sandbox directory, and
 * can also read, list or rewrite those files behind the service's back. The runtime and
 * writeLedger draw UUIDs from the same counter, so records from either source continue one
 * numbering. Use appendRecords when the service's own path matters and writeLedger when only a
 * valid file is needed.
 */
#pragma once
// A sandboxed evidence and task operating runtime with a still clock and counted UUIDs, and
// builders for the requests the tests send.

#include "fakes/FakeClock.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>

namespace tavrix::test {

namespace fs = std::filesystem;
using Request = NativeEvidenceTaskOperatingRequest;
using Response = NativeEvidenceTaskOperatingResponse;
using Failure = NativeEvidenceTaskOperatingError;
using Runtime = NativeEvidenceTaskOperatingRuntime;

// Parentheses matter: with braces, 64 and 'a' would be taken as a list of two characters instead
// of a length and a fill.
inline const std::string digestA(64, 'a');
inline const std::string digestB(64, 'b');
inline const std::string digestC(64, 'c');

// Version-4-shaped UUIDs numbered from the shared counter, so ids are predictable.
inline std::function<Uuid()> countedUuids(std::shared_ptr<unsigned> counter) {
    // The generator owns a share of the counter, so several generators made from one counter go on
    // counting together, even after the caller's pointer is gone.
    return [counter] {
        // A UUID's text is 36 characters, four hyphens included, and one more byte holds the
        // terminator.
        char text[37];
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", ++*counter, *counter);
        return *Uuid::parse(text);
    };
}

inline Request readRequest(std::string operation, std::string key = "read-key-0001") {
    Request request;
    request.operation = std::move(operation);
    request.execution_class = "automatic_read_only";
    request.idempotency_key = std::move(key);
    request.correlation_id = "corr-1";
    return request;
}

inline Request dispatchRequest(std::string key = "dispatch-key-0001") {
    Request request;
    request.operation = "task.dispatch";
    request.execution_class = "explicit_user_decision";
    request.idempotency_key = std::move(key);
    request.correlation_id = "corr-1";
    request.goal_digest = digestA;
    request.agent_id = "agent.alpha";
    request.authorization_receipt_id = "auth-1";
    request.explicit_user_confirmed = true;
    return request;
}

// The request carries the subject's digest beside its id and so refers to that one copy of the
// task; after a change, build the next request from the newly returned subject.
inline Request transitionRequest(std::string operation, std::string key, const NativeTaskSubject& task) {
    Request request;
    request.operation = std::move(operation);
    request.execution_class = "automatic_same_trust_bounded";
    request.idempotency_key = std::move(key);
    request.correlation_id = "corr-2";
    request.task_id = task.task_id;
    request.expected_digest = task.subject_digest;
    return request;
}

inline Request appendRequest(std::string key, std::string state = "observed") {
    Request request;
    request.operation = "evidence.append";
    request.execution_class = "automatic_same_trust_bounded";
    request.idempotency_key = std::move(key);
    request.correlation_id = "corr-append";
    request.subject = NativeEvidenceSubject{"agent", "agent.alpha"};
    request.event_type = "agent_observed";
    request.state = std::move(state);
    request.payload_digest = digestB;
    request.source = "native_peer";
    return request;
}

// The handle is the record id. It and the digest come from the same record, so a test for a
// mismatch has to overwrite one of them.
inline Request viewRequest(std::string key, const NativeEvidenceRecord& record) {
    Request request;
    request.operation = "evidence.view";
    request.execution_class = "explicit_user_decision";
    request.idempotency_key = std::move(key);
    request.correlation_id = "corr-view";
    request.explicit_user_confirmed = true;
    request.evidence_handle = record.record_id;
    request.target_record_digest = record.record_digest;
    return request;
}

class EvidenceTest : public SandboxTest {
  protected:
    // The runtime member below spells out the same path in its initializer; change both together,
    // or the helpers will look at a directory the runtime does not use.
    fs::path root() const { return sandbox.work() / "Tavrix"; }
    fs::path ledgerPath() const { return root() / std::string(Runtime::ledgerFileName); }
    fs::path statePath() const { return root() / std::string(Runtime::stateFileName); }
    fs::path lockPath() const { return root() / std::string(Runtime::lockFileName); }

    Response dispatch(std::string key = "dispatch-key-0001") {
        return runtime.request(dispatchRequest(std::move(key)));
    }
    // Appends `count` records through the service.
    void appendRecords(int count) {
        // The keys run append-key-1000, append-key-1001 and so on. Every call starts again at
        // 1000, so a second call in one test repeats the earlier keys.
        for (int i = 0; i < count; ++i)
            (void)runtime.request(appendRequest("append-key-" + std::to_string(1000 + i)));
    }
    // Writes a sound ledger of `count` records straight to the file, as appends would have.
    void writeLedger(int count) {
        std::string text;
        // Empty for the first record, which has no predecessor; each later record then takes the
        // digest of the one before, and this chain is what makes the ledger sound.
        std::optional<std::string> previous;
        for (int i = 0; i < count; ++i) {
            const auto record =
                Runtime::makeRecord(countedUuids(counter)(), clock.now(), "corr-append", {"agent", "agent.alpha"},
                                    "agent_observed", "observed", "native_peer", digestB, previous);
            previous = record.record_digest;
            text += encodeEvidenceLine(record) + "\n";
        }
        // The runtime may not have created the directory yet. The permissions are then set to
        // owner only, whatever the process's umask allowed.
        fs::create_directories(root());
        fs::permissions(root(), fs::perms::owner_all);
        writeFile(ledgerPath(), text);
    }
    std::vector<NativeEvidenceRecord> records() { return *runtime.request(readRequest("evidence.integrity")).records; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        // Iterating a directory that does not exist would throw, so before anything is written the
        // result is an empty set.
        if (!fs::exists(root())) return out;
        for (const auto& entry : fs::directory_iterator(root()))
            out.insert(entry.path().filename().string());
        return out;
    }
    // The ledger with its line `index` (from 0) replaced.
    void replaceLedgerLine(std::size_t index, const std::string& line) {
        std::string text = readFile(ledgerPath());
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Collects the lines that end in a line break: "a\nb\n" gives "a" and "b". Text after the
        // last line break is not carried over into the rewritten file.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        // at() throws for an index past the end, so a miscounted index fails the test instead of
        // leaving the ledger as it was.
        lines.at(index) = line;
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        writeFile(ledgerPath(), out);
    }

    // The runtime's initializer uses the clock and the counter, so both must be declared before
    // it; being last, the runtime is also destroyed first.
    FakeClock clock;
    std::shared_ptr<unsigned> counter = std::make_shared<unsigned>(0);
    Runtime runtime{sandbox.work() / "Tavrix", clock, countedUuids(counter)};
};

} // namespace tavrix::test
