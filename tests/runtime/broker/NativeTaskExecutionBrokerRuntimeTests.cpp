// The broker end to end against fake provider scripts in a temp search folder: validation,
// the privacy gate, one grant per run, start, polling, timeout, hold, resume, cancel,
// receipts and idempotent replay. No real provider is ever started.
#include "BrokerTestRequests.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix {

// Readable failure output for the records compared below.
void PrintTo(const NativeTaskExecutionOutput& output, std::ostream* out) {
    *out << "{text: \"" << output.text << "\", capturedBytes: " << output.capturedBytes
         << ", truncated: " << output.truncated << "}";
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to live in the
// namespace of the printed types, outside the unnamed one below.
void PrintTo(NativeTaskExecutionState state, std::ostream* out) { *out << rawValue(state); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;
using BrokerError = NativeTaskExecutionBrokerError;
using State = NativeTaskExecutionState;
using Provider = NativeTaskExecutionProvider;
using Authority = NativeTaskExecutionApprovalAuthorityRuntime;
using Broker = NativeTaskExecutionBrokerRuntime;

// Shared setup for the broker tests. Every broker made here searches only the sandbox's bin folder
// and uses the fixture's authority, so grants outlive a single broker while its entries do not.
// The usual order is fake, broker, approve, start, and then a wait.
class BrokerRuntimeTest : public test::SandboxTest {
  protected:
    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path startsFile() const { return sandbox.work() / "starts"; }
    // Tests read and edit this file directly, to prove that a refused or replayed start wrote
    // nothing or to plant a grant that does not match its digest.
    fs::path ledger() const { return sandbox.dataRoot() / "task-execution-approvals" / "approval-ledger.json"; }

    // A fake provider that first counts its start in the starts file. The child's PATH holds
    // only the search folder, so scripts name their tools by absolute path.
    void fake(const std::string& name, const std::string& body) {
        test::makeDirectory(bin());
        // The counting line comes before the body, so a start is counted even if the body fails or
        // replaces the shell with exec. Mode 0700 makes the script executable.
        writeFile(bin() / name, "#!/bin/sh\necho started >> '" + startsFile().string() + "'\n" + body + "\n", 0700);
    }
    int starts() const {
        // The file appears with the first start, so no file means no process ever ran.
        if (!fs::exists(startsFile())) return 0;
        std::ifstream in(startsFile());
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

    // A given clock replaces only the broker's; the authority keeps the fake one. Each call makes
    // a new broker with no entries, so an earlier run is not replayed by it.
    std::unique_ptr<Broker> broker(std::shared_ptr<const Clock> brokerClock = nullptr) {
        auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        return std::make_unique<Broker>(driver, brokerClock ? brokerClock : clock, NativePrivacyPolicyStore(),
                                        NativeTaskExecutionApprovalPolicy::requireExplicitApproval, authority);
    }

    // The ids are fixed, so two requests made here share one task id and idempotency key. A second
    // run in the same broker must change them, or it counts as a replay or a conflict.
    static NativeTaskExecutionRequest request(Provider provider, std::string prompt = "Summarise the change",
                                              std::int64_t timeout = 600) {
        auto value = test::brokerRequest(provider, std::move(prompt));
        value.taskID = "task-001";
        value.correlationID = "corr-001";
        value.idempotencyKey = "idem-001";
        value.limits.timeoutSeconds = timeout;
        return value;
    }

    // Prepare records the scope as pending, and confirm turns it into a grant for exactly this
    // request. Any bound field changed afterwards needs a new approval.
    void approve(const NativeTaskExecutionRequest& value) { authority->confirm(authority->prepare(value)); }

    // Polls (every 20 ms, generous bound for a loaded machine) until the task is terminal.
    static NativeTaskExecutionReceipt untilTerminal(Broker& subject, const std::string& taskID) {
        // The bound uses real time because the fixture's fake clock moves only when a test
        // advances it.
        const auto end = std::chrono::steady_clock::now() + 30s;
        auto receipt = subject.poll(taskID);
        while (!isTerminal(receipt.state) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            receipt = subject.poll(taskID);
        }
        // If the bound runs out, the receipt is returned in its non-terminal state, and the
        // caller's own state check reports the failure.
        return receipt;
    }

    // Waits for the process to end without polling the run, so the test still decides at which
    // clock time the first poll happens.
    static void untilTerminationObserved(Broker& subject, const std::string& taskID) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!subject.terminationObserved(taskID) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        // The fatal assertion needs a function that returns void. It leaves only this helper, not
        // the calling test.
        ASSERT_TRUE(subject.terminationObserved(taskID));
    }

    // Must stay declared before authority: members are initialised in declaration order, and the
    // authority's initialiser reads this pointer.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    // Grants last 300 seconds on the fake clock, so a slow machine cannot make one expire in the
    // middle of a test.
    std::shared_ptr<Authority> authority = std::make_shared<Authority>(Authority::defaultRoot(), clock, 300);
};

// A child that prints 100 bytes and exits 0 is succeeded at the first poll after both streams end, with a full receipt.
TEST_F(BrokerRuntimeTest, SuccessfulRunProducesFullReceipt) {
    const std::string hundred(100, 'x');
    fake("claude", "printf '%s' '" + hundred + "'");
    auto subject = broker();
    const auto runRequest = request(Provider::claude);
    approve(runRequest);

    const auto started = subject->start(runRequest);
    EXPECT_EQ(started.state, State::running);
    EXPECT_FALSE(started.idempotentReplay);
    // The start time comes from the broker's clock, which stands still here and can be compared
    // exactly.
    EXPECT_EQ(started.startedAt, clock->now());
    // The wait comes before the clock moves and before any poll. The single poll below then finds
    // the finished run at exactly three seconds after the start; an earlier poll would have fixed
    // updatedAt at an earlier time.
    untilTerminationObserved(*subject, "task-001");
    clock->advance(3s);
    const auto receipt = subject->poll("task-001");

    EXPECT_EQ(receipt.state, State::succeeded);
    EXPECT_EQ(receipt.exitCode, 0);
    EXPECT_EQ(receipt.stdout_, (NativeTaskExecutionOutput{hundred, 100, false}));
    EXPECT_EQ(receipt.stderr_, (NativeTaskExecutionOutput{"", 0, false}));
    EXPECT_EQ(receipt.inputSHA256, sha256Hex(runRequest.prompt));
    EXPECT_FALSE(receipt.networkCalledByBroker);
    EXPECT_FALSE(receipt.credentialAccessedByBroker);
    EXPECT_FALSE(receipt.sidecarUsed);
    EXPECT_FALSE(receipt.idempotentReplay);
    EXPECT_EQ(receipt.taskID, "task-001");
    EXPECT_EQ(receipt.correlationID, "corr-001");
    EXPECT_EQ(receipt.idempotencyKey, "idem-001");
    EXPECT_EQ(receipt.provider, Provider::claude);
    EXPECT_EQ(receipt.command.executable, bin() / "claude");
    EXPECT_EQ(receipt.command.arguments, Broker::argv(runRequest));
    EXPECT_EQ(receipt.startedAt, started.startedAt);
    // This is the time of the poll that found the end, not the time at which the child exited.
    EXPECT_EQ(receipt.updatedAt, started.startedAt + 3s);
    EXPECT_EQ(receipt.observedModel, std::nullopt);
    // The whole receipt survives the JSON form, including the absent observed model.
    EXPECT_EQ(NativeTaskExecutionReceipt::fromJSON(receipt.toJSON()), receipt);

    // Terminal: later polls and the recorded receipt do not change; the entry is readable.
    clock->advance(1s);
    // The clock is now one second further on, so a receipt rebuilt by this poll would show a later
    // updatedAt and compare unequal.
    EXPECT_EQ(subject->poll("task-001"), receipt);
    EXPECT_EQ(subject->receipt("task-001"), receipt);
    EXPECT_EQ(subject->lookup("task-001").state, State::succeeded);
    EXPECT_EQ(subject->lookup("task-001").exitCode, 0);
    EXPECT_EQ(subject->entries().size(), 1u);
    EXPECT_EQ(starts(), 1);
    // The approval's receipt records that the process started with the request.
    ASSERT_EQ(authority->receipts().size(), 1u);
    // The receipt is written when the grant is consumed, before the process exists, so these two
    // flags prove that it was updated after the start.
    EXPECT_TRUE(authority->receipts()[0].processStarted);
    EXPECT_TRUE(authority->receipts()[0].providerCalled);
}

// The same key with an equal request replays without a new process and leaves the ledger byte-identical;
// a different request under the key, or a known task id under a new key, is a conflict.
TEST_F(BrokerRuntimeTest, IdempotentReplayAndConflicts) {
    fake("codex", "printf 'done'");
    auto subject = broker();
    const auto runRequest = request(Provider::codex);
    approve(runRequest);
    (void)subject->start(runRequest);
    const auto finished = untilTerminal(*subject, "task-001");
    ASSERT_EQ(finished.state, State::succeeded);
    // Taken once the run is terminal, so any later difference in the ledger comes from the calls
    // below.
    const auto ledgerBytes = readFile(ledger());

    const auto replay = subject->start(runRequest);
    EXPECT_TRUE(replay.idempotentReplay);
    EXPECT_EQ(replay.state, State::succeeded);
    // A replay returns the finished receipt with a single field changed. Even updatedAt stays that
    // of the original run.
    auto expected = finished;
    expected.idempotentReplay = true;
    EXPECT_EQ(replay, expected);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(readFile(ledger()), ledgerBytes);

    // The helper gives this request the same idempotency key. It was never approved, yet the error
    // is the conflict and not approvalRequired, so conflicts are found before the grant is looked
    // at.
    EXPECT_THROW_CASE((void)subject->start(request(Provider::codex, "Another prompt")),
                      BrokerError::idempotencyConflict);
    // The reverse case: the request is the same apart from a new key, but its task id already
    // belongs to a run.
    auto sameTask = runRequest;
    sameTask.idempotencyKey = "idem-002";
    EXPECT_THROW_CASE((void)subject->start(sameTask), BrokerError::idempotencyConflict);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(readFile(ledger()), ledgerBytes);
}

// Any privacy mode but off, and any settings that cannot be read, refuse the start before the grant is touched.
TEST_F(BrokerRuntimeTest, PrivacyGateRefusesBeforeTheGrant) {
    fake("codex", "printf 'done'");
    auto subject = broker();
    const auto runRequest = request(Provider::codex);
    approve(runRequest);
    const auto settingsFile = sandbox.dataRoot() / "privacy-settings.json";
    // The rows run in order on one settings file, each replacing what the row before left there.
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"substitute",
         [] { NativePrivacyPolicyStore().save(NativePrivacySettings::make(NativePrivacyMode::substitute, {"Acme"})); }},
        {"block external",
         [] { NativePrivacyPolicyStore().save(NativePrivacySettings::make(NativePrivacyMode::blockExternal, {})); }},
        {"corrupt settings", [&] { writeFile(settingsFile, R"({"mode":"off"})"); }},
        {"linked settings",
         [&] {
             // The corrupt file of the previous row has to go first, because a symbolic link
             // cannot be created over an existing name.
             fs::remove(settingsFile);
             // The link's target holds valid settings with the mode off. The refusal therefore
             // comes from the link itself and not from the content behind it.
             writeFile(sandbox.work() / "off.json",
                       NativePrivacyPolicyStore::encode(NativePrivacySettings::defaultOff()));
             fs::create_symlink(sandbox.work() / "off.json", settingsFile);
         }},
    };
    for (const auto& [label, arrange] : rows) {
        SCOPED_TRACE(label);
        arrange();
        EXPECT_THROW_CASE((void)subject->start(runRequest), BrokerError::privacyPolicyRejected);
        // One grant serves all the rows and the final start, so a single row that spent it would
        // make the later checks fail.
        EXPECT_TRUE(authority->isConfirmed(runRequest)) << "the grant is still confirmed";
        EXPECT_TRUE(subject->entries().empty());
    }
    EXPECT_EQ(starts(), 0);
    EXPECT_TRUE(authority->receipts().empty());

    // With no settings file the mode counts as off. The same request now starts, which shows that
    // its grant came through every refusal unspent.
    fs::remove(settingsFile);
    EXPECT_EQ(subject->start(runRequest).state, State::running);
}

// A program whose home variable in the child's environment is blank or relative would keep its
// files where it takes that value against its working folder, not where every screen says: the
// start is refused with the sentence naming the variable, before the grant is spent and before any
// process. An absolute or empty value starts the run; another program's variable does not matter.
TEST_F(BrokerRuntimeTest, UnusableHomeVariableRefusesBeforeTheGrant) {
    using Program = NativeOutsideToolHomes::Program;
    // One variable is set to one value for one provider. An empty refused means that the run must
    // start.
    struct Row {
        const char* label;
        Provider provider;
        const char* variable;
        const char* value;
        std::optional<Program> refused;
    };
    const Row rows[] = {
        {"codex, CODEX_HOME blank", Provider::codex, "CODEX_HOME", "  ", Program::codex},
        {"codex, CODEX_HOME relative", Provider::codex, "CODEX_HOME", "rel/dir", Program::codex},
        {"claude, CLAUDE_CONFIG_DIR blank", Provider::claude, "CLAUDE_CONFIG_DIR", "  ", Program::claude},
        {"claude, CLAUDE_CONFIG_DIR relative", Provider::claude, "CLAUDE_CONFIG_DIR", "rel/dir", Program::claude},
        {"gemini, GEMINI_CLI_HOME blank", Provider::gemini, "GEMINI_CLI_HOME", "  ", Program::gemini},
        {"gemini, GEMINI_CLI_HOME relative", Provider::gemini, "GEMINI_CLI_HOME", "rel/dir", Program::gemini},
        {"codex, CODEX_HOME empty", Provider::codex, "CODEX_HOME", "", std::nullopt},
        {"claude, CLAUDE_CONFIG_DIR absolute", Provider::claude, "CLAUDE_CONFIG_DIR", "/srv/claude", std::nullopt},
        {"gemini, another program's variable relative", Provider::gemini, "CODEX_HOME", "rel/dir", std::nullopt},
    };
    for (const char* name : {"codex", "claude", "gemini"})
        fake(name, "printf 'done'");
    // Grows only with rows that start. Three rows do, so the count ends at 3, and a refused row
    // must leave it as it was.
    int expectedStarts = 0;
    // Numbers the task ids and keys. The rows share one authority, and a scope that was spent once
    // cannot be granted again, so each needs a scope of its own.
    int task = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A copy of the test's own environment with one value replaced. It goes to the driver as
        // an argument, so the test process keeps its variables and rows do not affect each other.
        Environment environment = processEnvironment();
        environment[row.variable] = row.value;
        auto driver =
            std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()}, environment);
        // Each row needs its own broker because the environment belongs to the driver it is built
        // on.
        Broker subject(driver, clock, NativePrivacyPolicyStore(),
                       NativeTaskExecutionApprovalPolicy::requireExplicitApproval, authority);
        auto runRequest = request(row.provider);
        runRequest.taskID = "task-" + std::to_string(++task);
        runRequest.idempotencyKey = "idem-" + std::to_string(task);
        approve(runRequest);
        if (row.refused) {
            // The same verdict can be asked for without starting anything, and it names both the
            // program and the value at fault.
            EXPECT_EQ(Broker::unusableHome(*driver, row.provider),
                      (NativeOutsideToolHomes::UnusableHome{*row.refused, row.value}));
            // The message is compared as well as the code, since the sentence is what tells the
            // user which variable to correct.
            EXPECT_THROW_MESSAGE((void)subject.start(runRequest), BrokerError::unusableProgramHome,
                                 (NativeOutsideToolHomes::UnusableHome{*row.refused, row.value}.sentence()));
            EXPECT_TRUE(authority->isConfirmed(runRequest)) << "the grant is still confirmed";
            EXPECT_TRUE(subject.entries().empty());
        } else {
            EXPECT_FALSE(Broker::unusableHome(*driver, row.provider));
            EXPECT_EQ(subject.start(runRequest).state, State::running);
            // The start returns without waiting for the script, so its line in the starts file is
            // certain only after the process has ended. Counting earlier would be a race.
            untilTerminationObserved(subject, runRequest.taskID);
            ++expectedStarts;
        }
        EXPECT_EQ(starts(), expectedStarts);
    }
}

// A missing executable fails after the grant was spent: no entry, and the scope can never be granted again.
TEST_F(BrokerRuntimeTest, MissingExecutableSpendsTheGrant) {
    // No script is written here, so the search folder holds no provider to find.
    auto subject = broker();
    const auto runRequest = request(Provider::gemini);
    approve(runRequest);
    EXPECT_THROW_CASE((void)subject->start(runRequest), BrokerError::executableUnavailable);
    // The grant is consumed before the executable is looked up, so the failed lookup does not give
    // it back.
    EXPECT_FALSE(authority->isConfirmed(runRequest));
    ASSERT_EQ(authority->receipts().size(), 1u);
    EXPECT_EQ(authority->receipts()[0].taskID, "task-001");
    EXPECT_TRUE(subject->entries().empty());
    // A consumed scope is remembered, and an equal request cannot be approved again. A retry has
    // to differ in a bound field, for example with a new task id and key.
    EXPECT_THROW_CASE(authority->confirm(authority->prepare(runRequest)),
                      NativeTaskExecutionApprovalAuthorityError::grantAlreadyConsumed);
    // No entry was stored for the failed start, so the same request is not treated as a replay. It
    // reaches the approval check again and finds no grant.
    EXPECT_THROW_CASE((void)subject->start(runRequest), BrokerError::approvalRequired);
}

// Without a grant, or after the request changed, the start needs approval; a stored scope that differs is a mismatch.
TEST_F(BrokerRuntimeTest, GrantRulesAtStart) {
    fake("codex", "printf 'done'");
    auto subject = broker();
    const auto runRequest = request(Provider::codex);
    EXPECT_THROW_CASE((void)subject->start(runRequest), BrokerError::approvalRequired);
    approve(runRequest);
    // Only an output limit differs, but that already gives another digest, and no grant exists
    // under it.
    auto changed = runRequest;
    changed.limits.stdoutLimitBytes = 1024;
    EXPECT_THROW_CASE((void)subject->start(changed), BrokerError::approvalRequired);

    // The stored scope gets another correlation id while its digest stays. The lookup by digest
    // still finds the grant, and the comparison of the full scope then fails. This gives a
    // mismatch, not a missing approval.
    auto json = nlohmann::json::parse(readFile(ledger()));
    json["grants"][0]["scope"]["correlationID"] = "corr-999";
    writeFile(ledger(), json.dump());
    EXPECT_THROW_CASE((void)subject->start(runRequest), BrokerError::approvalScopeMismatch);
    EXPECT_EQ(starts(), 0);
}

// Any failure while the grant is consumed that is not the ledger's own (here the authority's
// clock throws) refuses the start with approvalRequired: nothing starts and the grant stays.
TEST_F(BrokerRuntimeTest, OtherConsumeFailuresNeedApproval) {
    // Fails on every wall clock reading with whatever the given function throws, which brings an
    // exception into the authority that the ledger code did not raise.
    class ThrowingClock final : public Clock {
      public:
        explicit ThrowingClock(std::function<void()> raise) : raise_(std::move(raise)) {}
        [[nodiscard]] WallTime now() const override {
            // Throws in every row of this test; the return below only satisfies the signature.
            raise_();
            return {};
        }
        [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override { return {}; }

      private:
        std::function<void()> raise_;
    };
    fake("codex", "printf 'done'");
    // The grant comes from the fixture's working authority. The failing ones below open the same
    // root and find it there.
    const auto runRequest = request(Provider::codex);
    approve(runRequest);
    // Kept to prove that a failed consume leaves the ledger byte for byte as it was.
    const std::string granted = readFile(ledger());
    // Three unrelated kinds of exception: a standard one, this code base's typed error with a
    // foreign code, and an allocation failure. All must end in the same refusal.
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"plain exception", [] { throw std::runtime_error("clock stopped"); }},
        {"another component's error", [] { fail(NativePrivacyPolicyError::durabilityFailure); }},
        {"out of memory", [] { throw std::bad_alloc(); }},
    };
    for (const auto& [label, raise] : rows) {
        SCOPED_TRACE(label);
        auto failing =
            std::make_shared<Authority>(Authority::defaultRoot(), std::make_shared<ThrowingClock>(raise), 300);
        auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        // The broker gets the ordinary fake clock, so the exception can only come out of the
        // authority.
        Broker subject(driver, clock, NativePrivacyPolicyStore(),
                       NativeTaskExecutionApprovalPolicy::requireExplicitApproval, failing);
        EXPECT_THROW_CASE((void)subject.start(runRequest), BrokerError::approvalRequired);
        EXPECT_TRUE(subject.entries().empty());
        EXPECT_EQ(readFile(ledger()), granted);
    }
    EXPECT_EQ(starts(), 0);
    // Seen through the working authority, the grant is still there after all three failures.
    EXPECT_TRUE(authority->isConfirmed(runRequest));
}

// A start whose ledger call fails leaves the grant unspent and starts nothing, or spends it on
// this run: wherever the ledger shows the grant spent after the failure (its receipt renamed into
// place, the folder's flush failed), the run goes ahead, never refused for want of an approval
// that can no longer be given again.
TEST_F(BrokerRuntimeTest, SpentGrantIsNeverRefused) {
    // Without the hook no call can be made to fail, so the test is skipped and does not pass
    // without checking anything.
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    fake("codex", "printf 'done'");
    const auto runRequest = request(Provider::codex);
    // Number of hooked calls in one undisturbed start. It is measured first so that the loop can
    // fail each of them once.
    int total = 0;
    {
        approve(runRequest);
        auto subject = broker();
        {
            // With zero as the call number nothing fails and calls are only counted.
            fault::Scope counting(0, 0);
            (void)subject->start(runRequest);
            total = fault::calls();
        }
        untilTerminationObserved(*subject, "task-001");
    }
    // Guards against an empty check: with a total of 0 the loop below would not run and the test
    // would pass.
    ASSERT_GE(total, 8);
    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        // The request is the same in every round, and a consumed scope cannot be granted twice.
        // Removing the ledger forgets the last round's grant so that approve works again.
        fs::remove(ledger());
        approve(runRequest);
        // A broker from an earlier round would hold an entry for this key and answer with a
        // replay, never reaching the ledger.
        auto subject = broker();
        std::optional<BrokerError> refused;
        {
            // The failure covers the start alone. Approving before it and reading the grant's
            // state after it must work normally, or the verdict would be wrong.
            fault::Scope scope(nth, EIO);
            try {
                (void)subject->start(runRequest);
            } catch (const Error<BrokerError>& error) {
                // Only broker errors are collected. An exception of another type leaves the test
                // body and fails the test.
                refused = error.code();
            }
        }
        // Read from the ledger after the failure has ended. Together with refused it gives four
        // cases: spent and started, and unspent and refused, are the normal ones; spent but
        // refused is allowed for other reasons than a missing approval; unspent but started is an
        // error.
        const bool spent = !authority->isConfirmed(runRequest);
        if (spent && refused) {
            EXPECT_NE(*refused, BrokerError::approvalRequired) << "a spent grant refused as missing";
        }
        if (!spent) {
            EXPECT_TRUE(refused.has_value()) << "a run on a grant still unspent";
        }
        // Lets the child end before the next round removes the ledger and starts another.
        if (!refused) untilTerminationObserved(*subject, "task-001");
    }
}

// The request rules, one row per rule; refused requests start nothing and spend no grant.
TEST_F(BrokerRuntimeTest, ValidationTable) {
    fake("codex", "printf 'done'");
    fake("claude", "printf 'done'");
    using Mutate = std::function<void(NativeTaskExecutionRequest&)>;
    // One change to a request that is otherwise accepted, with the error it must give.
    struct Row {
        const char* label;
        Provider provider;
        Mutate mutate;
        std::optional<BrokerError> expected; // nothing: valid
    };
    // The picture is never created. Both rows that use it are refused on the request alone, before
    // any file would matter.
    const NativeTaskExecutionImageInput image{sandbox.work() / "picture.png", std::string(64, 'a')};
    // Limits are tested on both sides where the edge matters: 86,400 seconds (24 hours) passes and
    // 86,401 does not, and 1,048,576 bytes (1024 x 1024) passes where one more fails. Five rows
    // are valid: the six-character task id, the two largest limits, the prompt of 32,768 bytes and
    // the model with a slash. That is the number of receipts expected at the end, so a new valid
    // row must raise it.
    const Row rows[] = {
        {"task id of two characters", Provider::codex, [](auto& r) { r.taskID = "ab"; }, BrokerError::invalidRequest},
        {"task id starting with a dot", Provider::codex, [](auto& r) { r.taskID = ".abc"; },
         BrokerError::invalidRequest},
        {"task id with a line feed", Provider::codex, [](auto& r) { r.taskID = "task-001\n"; },
         BrokerError::invalidRequest},
        {"six-character task id", Provider::codex, [](auto& r) { r.taskID = "ab-c12"; }, std::nullopt},
        {"correlation id with a space", Provider::codex, [](auto& r) { r.correlationID = "corr 1"; },
         BrokerError::invalidRequest},
        {"idempotency key too long", Provider::codex, [](auto& r) { r.idempotencyKey = std::string(129, 'k'); },
         BrokerError::invalidRequest},
        {"timeout 0", Provider::codex, [](auto& r) { r.limits.timeoutSeconds = 0; }, BrokerError::invalidRequest},
        {"timeout 86,401", Provider::codex, [](auto& r) { r.limits.timeoutSeconds = 86401; },
         BrokerError::invalidRequest},
        {"timeout 86,400", Provider::codex, [](auto& r) { r.limits.timeoutSeconds = 86400; }, std::nullopt},
        {"stdout limit 1,048,577", Provider::codex, [](auto& r) { r.limits.stdoutLimitBytes = 1048577; },
         BrokerError::invalidRequest},
        {"stdout limit 1,048,576", Provider::codex, [](auto& r) { r.limits.stdoutLimitBytes = 1048576; }, std::nullopt},
        {"stderr limit 0", Provider::codex, [](auto& r) { r.limits.stderrLimitBytes = 0; },
         BrokerError::invalidRequest},
        {"empty prompt", Provider::codex, [](auto& r) { r.prompt = ""; }, BrokerError::invalidRequest},
        {"prompt of 32,769 bytes", Provider::codex, [](auto& r) { r.prompt = std::string(32769, 'p'); },
         BrokerError::invalidRequest},
        {"prompt of 32,768 bytes", Provider::codex, [](auto& r) { r.prompt = std::string(32768, 'p'); }, std::nullopt},
        {"claude with an image", Provider::claude, [&](auto& r) { r.imageInput = image; },
         BrokerError::unsupportedProvider},
        {"codex image with the stdin profile", Provider::codex,
         [&](auto& r) {
             // The profile comes with its input bytes and the read-only mode, so the refusal
             // cannot be put down to one of those missing.
             r.imageInput = image;
             r.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
             r.standardInput = toBytes("{}");
             r.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
         },
         BrokerError::invalidRequest},
        {"codex with model and declared model", Provider::codex,
         [](auto& r) {
             // Both fields name the same model, and the request is still refused: the rule is
             // about giving two sources, not about a contradiction between them.
             r.model = NativeTaskExecutionModel::gpt6Astra;
             r.declaredModel = "gpt-6-astra";
         },
         BrokerError::invalidRequest},
        {"claude with a model", Provider::claude, [](auto& r) { r.model = NativeTaskExecutionModel::gpt6Astra; },
         BrokerError::invalidRequest},
        {"declared model with a space", Provider::claude, [](auto& r) { r.declaredModel = "bad model"; },
         BrokerError::invalidRequest},
        {"declared model with a slash", Provider::claude, [](auto& r) { r.declaredModel = "vendor/model-1.5"; },
         std::nullopt},
        {"standard input without a profile", Provider::codex, [](auto& r) { r.standardInput = toBytes("x"); },
         BrokerError::invalidRequest},
        {"restricted profile without a model", Provider::codex,
         [](auto& r) { r.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON; },
         BrokerError::invalidRequest},
        {"stdin profile with 32,769 input bytes", Provider::codex,
         [](auto& r) {
             r.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
             // One byte over 32,768, the same size limit as the prompt's. The prompt here is
             // short, so the input is measured separately.
             r.standardInput = Bytes(32769, 'x');
             r.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
         },
         BrokerError::invalidRequest},
        {"file scope", Provider::codex, [](auto& r) { r.fileScope = NativeScopeDraft{}; },
         BrokerError::fileScopeEnforcementUnsupported},
    };
    auto subject = broker();
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto candidate = request(row.provider);
        // Gives "task-100", "task-101" and so on. All rows share one broker, and a repeated id or
        // key would turn the expected result into a conflict.
        const auto suffix = std::to_string(100 + index++);
        candidate.taskID = "task-" + suffix;
        candidate.correlationID = "corr-" + suffix;
        candidate.idempotencyKey = "idem-" + suffix;
        // Applied after the ids are filled in. Done earlier, the rows that set a bad task id,
        // correlation id or key would be overwritten with good values.
        row.mutate(candidate);
        if (row.expected) {
            // The rule holds when asked directly and through start. The candidate has no approval,
            // so getting this error from start also shows that validation comes before the grant
            // check.
            EXPECT_THROW_CASE(Broker::validate(candidate), *row.expected);
            EXPECT_THROW_CASE((void)subject->start(candidate), *row.expected);
        } else {
            EXPECT_NO_THROW(Broker::validate(candidate));
            // Only accepted rows are approved, just before their start.
            approve(candidate);
            const auto receipt = subject->start(candidate);
            EXPECT_EQ(receipt.state, State::running);
            (void)subject->cancel(candidate.taskID);
        }
    }
    // Only the valid rows consumed a grant.
    EXPECT_EQ(authority->receipts().size(), 5u);
}

// A run of sleep 30 with a 1 s timeout is timedOut, also when it was held.
TEST_F(BrokerRuntimeTest, TimeoutEndsRunningAndHeldRuns) {
    // With exec the sleep takes the shell's place, so a signal to the child ends the sleep and
    // leaves no process behind that keeps the output streams open.
    fake("codex", "exec /bin/sleep 30");
    // The broker needs a real clock here, because its own timeout check has to see one second
    // pass.
    auto subject = broker(std::make_shared<SystemClock>());
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "running");
        auto runRequest = request(Provider::codex, "Sleep", 1);
        // Both rounds use the same broker and authority, so the held run gets its own ids.
        const std::string id = held ? "002" : "001";
        runRequest.taskID = "task-" + id;
        runRequest.correlationID = "corr-" + id;
        runRequest.idempotencyKey = "idem-" + id;
        approve(runRequest);
        (void)subject->start(runRequest);
        if (held) {
            // Holding does not pause the timeout: the deadline still counts from the start.
            EXPECT_EQ(subject->hold(runRequest.taskID).state, State::held);
        }
        const auto receipt = untilTerminal(*subject, runRequest.taskID);
        EXPECT_EQ(receipt.state, State::timedOut);
        // The entry keeps no exit code for a run ended by its timeout. The absence is checked on
        // the entry, whereas the next test reads the child's status from the receipt.
        EXPECT_EQ(subject->lookup(runRequest.taskID).exitCode, std::nullopt);
    }
}

// A run whose driver deadline already ended it is timedOut even while the broker's own clock
// has not yet reached the timeout (never failed with the kill signal's exit code).
TEST_F(BrokerRuntimeTest, DriverDeadlineCountsAsTimeout) {
    fake("codex", "exec /bin/sleep 30");
    auto subject = broker(); // the fake clock stands still: the broker's own check never fires
    // One second of real time for the driver, while the broker's fake clock never moves.
    const auto runRequest = request(Provider::codex, "Sleep", 1);
    approve(runRequest);
    (void)subject->start(runRequest);
    const auto receipt = untilTerminal(*subject, "task-001");
    EXPECT_EQ(receipt.state, State::timedOut);
    ASSERT_TRUE(receipt.exitCode.has_value()) << "the child's status is reported from the snapshot";
    // The code is 128 plus the signal number: 143 stands for SIGTERM (15) and 137 for SIGKILL (9).
    // Which one ends the sleep is left open.
    EXPECT_TRUE(*receipt.exitCode == 137 || *receipt.exitCode == 143);
}

// Hold, resume and cancel move only between the states that allow them.
TEST_F(BrokerRuntimeTest, TransitionsAndInvalidTransitions) {
    fake("codex", "exec /bin/sleep 30");
    fake("claude", "printf 'done'");
    auto subject = broker();
    // The child sleeps 30 seconds and the timeout is 600, so the run stays alive through the steps
    // below.
    auto sleeper = request(Provider::codex, "Sleep");
    approve(sleeper);
    (void)subject->start(sleeper);
    // Only a held run can be resumed; a running one refuses.
    EXPECT_THROW_CASE((void)subject->resume("task-001"), BrokerError::invalidTransition);
    clock->advance(1s);
    const auto held = subject->hold("task-001");
    EXPECT_EQ(held.state, State::held);
    // A transition moves updatedAt to the current clock time and leaves startedAt alone.
    EXPECT_EQ(held.updatedAt, held.startedAt + 1s);
    EXPECT_THROW_CASE((void)subject->hold("task-001"), BrokerError::invalidTransition);
    // Polling a held run whose child is still alive reports it as held and does not resume it.
    EXPECT_EQ(subject->poll("task-001").state, State::held);
    EXPECT_EQ(subject->resume("task-001").state, State::running);
    const auto cancelled = subject->cancel("task-001");
    // Cancel answers with the terminal state at once; no later poll is needed to reach it.
    EXPECT_EQ(cancelled.state, State::cancelled);
    // A second cancel is an error and not a silent repeat, so callers must expect it when they
    // race with another cancel.
    EXPECT_THROW_CASE((void)subject->cancel("task-001"), BrokerError::invalidTransition);
    EXPECT_THROW_CASE((void)subject->hold("task-001"), BrokerError::invalidTransition);
    EXPECT_EQ(subject->poll("task-001").state, State::cancelled);

    // A second run ends by itself, to show that a succeeded run refuses transitions just as a
    // cancelled one does.
    auto quick = request(Provider::claude);
    quick.taskID = "task-002";
    quick.correlationID = "corr-002";
    quick.idempotencyKey = "idem-002";
    approve(quick);
    (void)subject->start(quick);
    ASSERT_EQ(untilTerminal(*subject, "task-002").state, State::succeeded);
    EXPECT_THROW_CASE((void)subject->cancel("task-002"), BrokerError::invalidTransition);
    EXPECT_THROW_CASE((void)subject->resume("task-002"), BrokerError::invalidTransition);

    // Every operation that takes a task id refuses an unknown one with the same error. None of
    // them answers with an empty result or creates an entry.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { (void)subject->poll("task-404"); }, [&] { (void)subject->cancel("task-404"); },
             [&] { (void)subject->hold("task-404"); }, [&] { (void)subject->resume("task-404"); },
             [&] { (void)subject->receipt("task-404"); }, [&] { (void)subject->lookup("task-404"); },
             [&] { (void)subject->terminationObserved("task-404"); }}) {
        EXPECT_THROW_CASE(call(), BrokerError::unknownTask);
    }
}

// A failing exit is failed with its code; a missing working directory fails the start after the grant was spent.
TEST_F(BrokerRuntimeTest, FailedRunsAndFailedStarts) {
    // The text goes to standard error and the script then exits with 3, so both have to reach the
    // receipt separately.
    fake("codex", "printf 'oops' >&2\nexit 3");
    auto subject = broker();
    const auto runRequest = request(Provider::codex);
    approve(runRequest);
    (void)subject->start(runRequest);
    const auto receipt = untilTerminal(*subject, "task-001");
    EXPECT_EQ(receipt.state, State::failed);
    EXPECT_EQ(receipt.exitCode, 3);
    EXPECT_EQ(receipt.stderr_.text, "oops");

    // Runs in the same broker as the first, so it needs ids of its own to get past the conflict
    // checks.
    auto elsewhere = request(Provider::codex);
    elsewhere.taskID = "task-002";
    elsewhere.correlationID = "corr-002";
    elsewhere.idempotencyKey = "idem-002";
    // Approval binds the path as text, so a folder that does not exist can still be approved. It
    // shows only when the process is started.
    elsewhere.workingDirectory = sandbox.work() / "missing";
    approve(elsewhere);
    EXPECT_THROW_CASE((void)subject->start(elsewhere), BrokerError::processStartFailed);
    // As with a missing executable, the grant is gone although nothing ran.
    EXPECT_FALSE(authority->isConfirmed(elsewhere));
    EXPECT_FALSE(subject->entries().contains("task-002"));
    // The one start belongs to the first run; the second script never reached its counting line.
    EXPECT_EQ(starts(), 1);
    // The run that started says so in its approval receipt; the one that never started does not.
    const auto receipts = authority->receipts();
    // The receipts are read by index below, in the order in which the grants were consumed.
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].taskID, "task-001");
    EXPECT_TRUE(receipts[0].processStarted && receipts[0].providerCalled);
    EXPECT_EQ(receipts[1].taskID, "task-002");
    EXPECT_FALSE(receipts[1].processStarted || receipts[1].providerCalled);
}

// The standard-input profile feeds the bytes to the child, and the receipt digests them instead of the prompt.
TEST_F(BrokerRuntimeTest, StandardInputProfile) {
    // cat copies its input to its output and ends only when the input is closed. The succeeded
    // state therefore shows that the input is both written and closed.
    fake("codex", "exec /bin/cat");
    auto subject = broker();
    auto runRequest = request(Provider::codex);
    runRequest.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
    runRequest.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    // The prompt stays set to the helper's default, because a request without one is refused even
    // under this profile.
    runRequest.standardInput = toBytes(R"({"question":"status"})");
    runRequest.workingDirectory = sandbox.work();
    approve(runRequest);
    (void)subject->start(runRequest);
    const auto receipt = untilTerminal(*subject, "task-001");
    EXPECT_EQ(receipt.state, State::succeeded);
    // The child returns exactly the bytes it was given, with nothing added such as a line feed.
    EXPECT_EQ(receipt.stdout_.text, R"({"question":"status"})");
    EXPECT_EQ(receipt.inputSHA256, sha256Hex(*runRequest.standardInput));
    EXPECT_EQ(receipt.workingDirectory, sandbox.work().string());
    EXPECT_EQ(receipt.authorityMode, NativeTaskExecutionAuthorityMode::readOnly);
}

// Output cut inside a character keeps the complete characters before it; the byte count stays the kept count.
TEST_F(BrokerRuntimeTest, TruncatedOutputKeepsCompleteCharacters) {
    // Each of the three characters takes three bytes in UTF-8, nine in all.
    fake("codex", "printf '가나다'");
    auto subject = broker();
    auto runRequest = request(Provider::codex);
    // Four bytes keep the first character and one byte of the second. The text then shows only the
    // first, while capturedBytes says 4 and not 3.
    runRequest.limits.stdoutLimitBytes = 4;
    approve(runRequest);
    (void)subject->start(runRequest);
    const auto receipt = untilTerminal(*subject, "task-001");
    EXPECT_EQ(receipt.stdout_, (NativeTaskExecutionOutput{"가", 4, true}));
}

// Bounding and decoding of one stream, including the cut-character rule and invalid bytes elsewhere.
TEST(BrokerOutputTest, BoundingAndDecoding) {
    // Bytes as the driver hands them over, the limit to apply, and whether the driver had already
    // cut them.
    struct Row {
        const char* label;
        std::string bytes;
        std::int64_t limit;
        bool driverTruncated;
        NativeTaskExecutionOutput expected;
    };
    // The result counts as truncated if the driver cut the bytes or if they exceed the limit. Only
    // then may an incomplete character at the end be dropped: "가나" at limit 5 keeps "가" and two
    // loose bytes, giving "가" with 5 captured. Without truncation the same kind of ending is
    // invalid and the text is empty. E0 80 and a lone 80 cannot begin any valid character, so they
    // empty the text even after a cut.
    const Row rows[] = {
        {"fits", "가나", 6, false, {"가나", 6, false}},
        {"ascii cut by the limit", "abcdef", 3, false, {"abc", 3, true}},
        {"cut after one byte of three", "가나", 4, false, {"가", 4, true}},
        {"cut after two bytes of three", "가나", 5, false, {"가", 5, true}},
        {"cut by the driver", "가\xEB", 10, true, {"가", 4, true}},
        {"cut inside a four-byte character", "a\xF0\x9F\x98", 4, true, {"a", 4, true}},
        {"incomplete end without truncation", "가\xEB", 10, false, {"", 4, false}},
        {"invalid byte elsewhere", "a\xFF가나", 6, false, {"", 6, true}},
        {"invalid start of a sequence at the end", "a\xE0\x80", 3, true, {"", 3, true}},
        {"stray continuation byte at the end", "ab\x80", 3, true, {"", 3, true}},
        {"empty", "", 10, false, {"", 0, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The function is called directly, so each cut falls on a known byte and does not depend
        // on how a process writes.
        EXPECT_EQ(Broker::output(toBytes(row.bytes), row.limit, row.driverTruncated), row.expected);
    }
}

// With automaticForTests there is no authority; by default an authority on the data root is built.
TEST_F(BrokerRuntimeTest, ApprovalPolicyChoosesTheAuthority) {
    fake("codex", "printf 'done'");
    auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
    // An authority is passed in on purpose: this policy must ignore it.
    Broker automatic(driver, clock, NativePrivacyPolicyStore(), NativeTaskExecutionApprovalPolicy::automaticForTests,
                     authority);
    EXPECT_EQ(automatic.approvalAuthority(), nullptr);
    const auto runRequest = request(Provider::codex);
    // Nothing was prepared or confirmed, yet the request counts as approved under this policy.
    EXPECT_TRUE(automatic.hasConfirmedApproval(runRequest));
    EXPECT_EQ(automatic.start(runRequest).state, State::running);
    // The run left no trace in the approval ledger, not even an empty file.
    EXPECT_FALSE(fs::exists(ledger()));

    // Only the driver is given, so the policy, the authority's root and the grant lifetime checked
    // below are the defaults.
    Broker standard(driver);
    ASSERT_NE(standard.approvalAuthority(), nullptr);
    EXPECT_EQ(standard.approvalAuthority()->root(), sandbox.dataRoot() / "task-execution-approvals");
    EXPECT_EQ(standard.approvalAuthority()->grantLifetime(), 300);

    // The broker's own approval operations forward to its authority.
    auto approving = broker();
    // The run above went past the authority, so this request was never granted there and can still
    // be approved. Preparing files it as pending under its digest, which does not yet allow a
    // start.
    const auto scope = approving->prepareApproval(runRequest);
    EXPECT_EQ(authority->pending().count(scope.scopeDigest), 1u);
    EXPECT_FALSE(approving->hasConfirmedApproval(runRequest));
    // Confirming takes the scope returned by prepare, so what is granted is exactly what was
    // prepared.
    approving->confirmApproval(scope);
    EXPECT_TRUE(approving->hasConfirmedApproval(runRequest));
    // Another prompt gives another digest, so withdrawing this preparation does not touch the
    // grant confirmed above.
    const auto withdrawn = approving->prepareApproval(request(Provider::codex, "Other"));
    approving->cancelApprovalPreparation(withdrawn);
    EXPECT_EQ(authority->pending().count(withdrawn.scopeDigest), 0u);
}

} // namespace
} // namespace tavrix
