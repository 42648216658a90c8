#pragma once
// Stand-ins for what the Drumo model attempt and Pellix review runtimes are built over: a
// process driver (also an execution-profile source) whose processes report the snapshots a
// test steers, authorities that answer as a test says and count their calls, a verifier
// with a fixed answer, and in-memory journals that keep their events and can be made to fail.

#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/drumo/NativeDrumoModelAttemptRequest.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/drumo/NativeDrumoPellixReviewRequest.hpp"
#include "runtime/foundation/Clock.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::test {

// A process that reports the front of its snapshot queue, dropping it after each read while
// more follow: the last snapshot stands until the test changes it.
class FakeDrumoProcess final : public NativeTaskExecutionProcess {
  public:
    // A process that is still running, with no output yet.
    static NativeTaskExecutionProcessSnapshot running() {
        NativeTaskExecutionProcessSnapshot snapshot;
        snapshot.isRunning = true;
        return snapshot;
    }
    // A process that ended with `exitCode`, both streams closed and cleanup complete.
    static NativeTaskExecutionProcessSnapshot exited(int exitCode, std::string_view stdoutText,
                                                     std::string_view stderrText = {}) {
        NativeTaskExecutionProcessSnapshot snapshot;
        snapshot.exitCode = exitCode;
        snapshot.stdout_ = toBytes(stdoutText);
        snapshot.stderr_ = toBytes(stderrText);
        snapshot.stdoutEOF = true;
        snapshot.stderrEOF = true;
        snapshot.directChildReaped = true;
        return snapshot;
    }

    explicit FakeDrumoProcess(NativeTaskExecutionProcessSnapshot first = running()) { queue_.push_back(first); }

    NativeTaskExecutionProcessSnapshot snapshot() override {
        ++reads;
        if (failSnapshots) throw std::runtime_error("process state unreadable");
        auto current = queue_.front();
        if (queue_.size() > 1) queue_.pop_front();
        return current;
    }
    bool suspend() override { return true; }
    bool resume() override { return true; }
    void terminate() override { ++terminations; }

    // Replaces what the process reports from the next read on.
    void steer(std::vector<NativeTaskExecutionProcessSnapshot> snapshots) {
        queue_.assign(snapshots.begin(), snapshots.end());
    }

    bool failSnapshots = false;
    int reads = 0;
    int terminations = 0;

  private:
    std::deque<NativeTaskExecutionProcessSnapshot> queue_;
};

// Resolves every provider to one path and starts a FakeDrumoProcess per start (the one the
// test queued, else a running one); names an execution profile the test may change or fail.
class FakeDrumoDriver final : public NativeTaskExecutionProcessDriver, public NativeDrumoExecutionProfileSource {
  public:
    struct Start {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> workingDirectory;
    };

    std::optional<std::filesystem::path> resolve(std::string_view) override { return executable; }
    std::shared_ptr<NativeTaskExecutionProcess> start(const std::filesystem::path& path,
                                                      const std::vector<std::string>& arguments,
                                                      const std::optional<std::filesystem::path>& workingDirectory,
                                                      const NativeTaskExecutionLimits&) override {
        starts.push_back({path, arguments, workingDirectory});
        if (failStart) throw std::runtime_error("spawn refused");
        auto process = queued.empty() ? std::make_shared<FakeDrumoProcess>() : queued.front();
        if (!queued.empty()) queued.pop_front();
        processes.push_back(process);
        return process;
    }
    std::string executionProfileSHA256() const override {
        ++profileReads;
        if (profileAnswer) return profileAnswer(profileReads);
        return profile;
    }

    std::filesystem::path executable = "/opt/fake/codex";
    std::string profile = std::string(64, 'e');
    // Steers the n-th profile answer (1-based); may throw.
    std::function<std::string(int)> profileAnswer;
    bool failStart = false;
    std::deque<std::shared_ptr<FakeDrumoProcess>> queued;
    std::vector<std::shared_ptr<FakeDrumoProcess>> processes;
    std::vector<Start> starts;
    mutable int profileReads = 0;
};

// Answers every question with a grant bound to the context asked about (reference "auth-1",
// valid for a minute), unless `answer` says otherwise for the n-th call (1-based).
template <class Context>
class FakeDrumoAuthority {
  public:
    using Answer = std::function<std::optional<NativeDrumoPellixExistingAuthorization>(const Context&, int)>;

    explicit FakeDrumoAuthority(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

    std::optional<NativeDrumoPellixExistingAuthorization> answerFor(const Context& context) {
        ++calls;
        contexts.push_back(context);
        if (answer) return answer(context, calls);
        return grant(context);
    }
    NativeDrumoPellixExistingAuthorization grant(const Context& context, std::string reference = "auth-1",
                                                 std::chrono::seconds validFor = std::chrono::seconds(60)) const {
        return {std::move(reference), NativeDrumoModelBytes::digest(context.toJSON()), clock_->now() + validFor};
    }

    Answer answer;
    int calls = 0;
    std::vector<Context> contexts;

  private:
    std::shared_ptr<const Clock> clock_;
};

class FakeDrumoModelAttemptAuthority final : public NativeDrumoModelAttemptAuthority,
                                             public FakeDrumoAuthority<NativeDrumoModelAttemptContext> {
  public:
    using FakeDrumoAuthority::FakeDrumoAuthority;
    std::optional<NativeDrumoPellixExistingAuthorization>
    authorization(const NativeDrumoModelAttemptContext& context) override {
        return answerFor(context);
    }
};

class FakePellixAuthorizationProvider final : public NativeDrumoPellixAuthorizationProvider,
                                              public FakeDrumoAuthority<NativeDrumoPellixAuthorizationContext> {
  public:
    using FakeDrumoAuthority::FakeDrumoAuthority;
    std::optional<NativeDrumoPellixExistingAuthorization>
    authorization(const NativeDrumoPellixAuthorizationContext& context) override {
        return answerFor(context);
    }
};

// Returns `output`, or throws when `refuse` is set; keeps what it was asked.
class FakeDrumoModelOutputVerifier final : public NativeDrumoModelOutputVerifier {
  public:
    NativeDrumoVerifiedModelOutput verify(const NativeDrumoModelAttemptContext& context,
                                          const NativeTaskExecutionReceipt& processReceipt) override {
        ++calls;
        contexts.push_back(context);
        receipts.push_back(processReceipt);
        if (refuse) throw std::runtime_error("output refused");
        return output;
    }

    NativeDrumoVerifiedModelOutput output{toBytes(R"({"artifact":{},"review":null})"), "gpt-6-astra", "ev-1"};
    bool refuse = false;
    int calls = 0;
    std::vector<NativeDrumoModelAttemptContext> contexts;
    std::vector<NativeTaskExecutionReceipt> receipts;
};

// Keeps events in memory; one reservation per key (a second reserve answers false, as does every
// reserve while `refuseReservation` is set). `failAppend` refuses the events it returns true
// for; `onAppend` runs before each event is looked at.
template <class Event>
class RecordingDrumoJournal {
  public:
    bool reserveKey(const std::string& key, const std::string& requestDigest) {
        ++reservations;
        if (refuseReservation) return false;
        return reserved.emplace(key, requestDigest).second;
    }
    void appendEvent(const Event& event) {
        if (onAppend) onAppend(event);
        if (failAppend && failAppend(event)) throw std::runtime_error("journal refused the event");
        events.push_back(event);
    }
    [[nodiscard]] std::vector<std::string> phases() const {
        std::vector<std::string> result;
        for (const auto& event : events)
            result.push_back(event.phase);
        return result;
    }

    std::function<bool(const Event&)> failAppend;
    std::function<void(const Event&)> onAppend;
    bool refuseReservation = false;
    int reservations = 0;
    std::map<std::string, std::string> reserved;
    std::vector<Event> events;
};

class RecordingDrumoAttemptJournal final : public NativeDrumoModelAttemptJournal,
                                           public RecordingDrumoJournal<NativeDrumoModelAttemptEvent> {
  public:
    bool reserve(const std::string& attemptID, const std::string& requestDigest) override {
        return reserveKey(attemptID, requestDigest);
    }
    void append(const NativeDrumoModelAttemptEvent& event) override { appendEvent(event); }
};

class RecordingPellixReviewJournal final : public NativeDrumoPellixReviewJournal,
                                           public RecordingDrumoJournal<NativeDrumoPellixReviewEvent> {
  public:
    bool reserve(const std::string& workflowID, const std::string& requestDigest) override {
        return reserveKey(workflowID, requestDigest);
    }
    void append(const NativeDrumoPellixReviewEvent& event) override { appendEvent(event); }
};

} // namespace tavrix::test
