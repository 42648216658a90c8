#pragma once
// A session-continuity runtime double over a real folder: listReceipts reads
// "decision-provenance-ledger.jsonl" in its data root (a missing file reads as empty) and
// refuses any line that is not "receipt"; moveLedgerAside is the real runtime's, over the same
// folder; bootstrap answers a scripted result or error; closeSession records its arguments.
// Calls may come from a worker thread.

#include "app/shell/SessionContinuityRuntime.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::test {

struct RecordedClose {
    std::string sessionID;
    std::optional<std::string> parentSessionID;
    std::string correlationID;
    std::string outcome;
    friend bool operator==(const RecordedClose&, const RecordedClose&) = default;
};

class FakeSessionContinuityRuntime final : public SessionContinuityRuntime {
  public:
    explicit FakeSessionContinuityRuntime(std::filesystem::path root) : root_(std::move(root)) {}

    std::filesystem::path dataRoot() const override { return root_; }

    void listReceipts() override {
        std::lock_guard lock(mutex_);
        ++listCalls;
        if (listFailures > 0) {
            --listFailures;
            throw std::runtime_error("snapshotCorrupt");
        }
        std::ifstream in(root_ / "decision-provenance-ledger.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            if (line != "receipt") throw std::runtime_error("snapshotCorrupt");
        }
    }

    std::optional<std::string> moveLedgerAside(std::int64_t epochSeconds) override {
        std::lock_guard lock(mutex_);
        return NativeSessionContinuityBootstrapRuntime(root_).moveLedgerAside(epochSeconds);
    }

    ShellBootstrapResult bootstrap(const std::string& correlationID,
                                   const ShellBootstrapReadiness& readiness) override {
        std::lock_guard lock(mutex_);
        bootstrapCorrelations.push_back(correlationID);
        readinesses.push_back(readiness);
        if (bootstrapError) throw std::runtime_error(*bootstrapError);
        ShellBootstrapResult result;
        result.session_id = "session-" + std::to_string(bootstrapCorrelations.size());
        if (bootstrapCorrelations.size() > 1)
            result.previous_session_id = "session-" + std::to_string(bootstrapCorrelations.size() - 1);
        result.final_state = finalState;
        result.bootstrap_report = {{"terminal_state", std::string(text(finalState))}};
        return result;
    }

    void closeSession(const std::string& sessionID, const std::optional<std::string>& parentSessionID,
                      const std::string& correlationID, const std::string& outcome,
                      std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        closes.push_back({sessionID, parentSessionID, correlationID, outcome});
        if (closeError) throw std::runtime_error(*closeError);
    }

    // Scripted behaviour and what was seen.
    int listFailures = 0; // the next N listings fail whatever the file holds
    std::optional<std::string> bootstrapError;
    std::optional<std::string> closeError;
    ShellBootstrapState finalState = ShellBootstrapState::ready;
    int listCalls = 0;
    std::vector<std::string> bootstrapCorrelations;
    std::vector<ShellBootstrapReadiness> readinesses;
    std::vector<RecordedClose> closes;

  private:
    std::filesystem::path root_;
    std::mutex mutex_;
};

} // namespace tavrix::test
