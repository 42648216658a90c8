// The connection pages' controllers without their forms: what a load or a save answers for each
// way the contract file work ends, a round trip through the default stores in the test data root,
// and answers that land after the controller is gone.
#include "app/studio/connection/StudioCLIServiceController.hpp"
#include "app/studio/connection/StudioLocalServiceController.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace tavrix::StudioServiceControllersTests {
namespace {

using CLI = StudioCLIServiceController;
using Local = StudioLocalServiceController;
using Provider = NativeTaskExecutionProvider;

// The controllers keep their notices as UTF-8 char arrays, while the answers carry QString.
QString controllerText(const char* text) { return QString::fromUtf8(text); }

// Builds an equal contract on each call with the same provider, so a test can compare a loaded
// contract with a fresh one instead of keeping the original.
NativeStudioCLIServiceContract cliContract(Provider provider) {
    return NativeStudioCLIServiceContract::make(provider, "model-a", std::nullopt, 45,
                                                NativeTaskExecutionAuthorityMode::readOnly);
}

// The local counterpart takes no provider. Its model and endpoint are the two values the round
// trip test reads back.
NativeStudioLocalLLMServiceContract localContract() {
    return NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:8080", NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, "model-b", 30, 512, 0.2,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
}

// Turns the event loop until an answer is there; the answer.
template <class T>
std::optional<T> awaitAnswer(std::shared_ptr<std::optional<T>> answer) {
    // A function that returns a value cannot use ASSERT, so a timeout after 10 seconds records a
    // failure and returns an empty optional; callers check that before dereferencing. The slot is
    // shared with the callback, so an answer that arrives after the timeout still writes to live
    // memory.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 10000));
    return *answer;
}

// The notice a save answered with; "<no answer>" when none came.
std::optional<QString> awaitSaveNotice(std::shared_ptr<std::optional<std::optional<QString>>> answer) {
    // The two optionals mean different things: the outer one is empty until an answer comes, the
    // inner one is empty when the save succeeded. A successful save therefore returns nullopt,
    // while a timeout returns "<no answer>" and cannot be mistaken for success.
    return awaitAnswer(std::move(answer)).value_or(std::optional(QStringLiteral("<no answer>")));
}

class StudioServiceControllersTest : public test::SandboxTest {};

// A saved contract comes back as it is; nothing saved ("missing") is neither a contract nor a
// failure; any other store error, or any other exception, is the page's Korean load notice.
TEST_F(StudioServiceControllersTest, LoadAnswersForEachOutcome) {
    // The value other stands for an exception outside the contract error type, which the
    // controller must turn into the same notice as a store error.
    enum class Ends { contract, missing, invalid, other };
    struct Row {
        const char* label;
        Ends ends;
    };
    for (const auto& row : {Row{"contract", Ends::contract}, Row{"missing", Ends::missing},
                            Row{"invalid", Ends::invalid}, Row{"other exception", Ends::other}}) {
        SCOPED_TRACE(row.label);
        // A missing contract is not counted as a failure, so for that row both contract and
        // failure are expected to be empty.
        const bool fails = row.ends == Ends::invalid || row.ends == Ends::other;

        CLI::Storage cliStorage;
        // The outcome is captured by value, so the callable does not depend on the loop variable
        // when the load runs it.
        cliStorage.load = [ends = row.ends](Provider provider) {
            switch (ends) {
            // Leaves only the switch, so control reaches the return after it. The other cases
            // throw and never get there.
            case Ends::contract:
                break;
            case Ends::missing:
                throw Error<NativeStudioCLIServiceContractError>(NativeStudioCLIServiceContractError::missing);
            case Ends::invalid:
                throw Error<NativeStudioCLIServiceContractError>(NativeStudioCLIServiceContractError::invalid);
            case Ends::other:
                throw std::runtime_error("disk gone");
            }
            return cliContract(provider);
        };
        CLI cli(cliStorage);
        auto cliAnswer = std::make_shared<std::optional<CLI::Loaded>>();
        // The storage builds its contract from the provider it receives, so the comparison with a
        // claude contract also proves that load() passes the provider on.
        cli.load(Provider::claude, [cliAnswer](CLI::Loaded loaded) { *cliAnswer = std::move(loaded); });
        const auto cliLoaded = awaitAnswer(cliAnswer);
        ASSERT_TRUE(cliLoaded);
        // For "contract" this expects the claude contract with no failure, for "missing" neither,
        // and for "invalid" and "other exception" no contract but the load notice.
        EXPECT_EQ(cliLoaded->contract,
                  row.ends == Ends::contract ? std::optional(cliContract(Provider::claude)) : std::nullopt);
        EXPECT_EQ(cliLoaded->failure, fails ? std::optional(controllerText(CLI::loadFailedNotice)) : std::nullopt);

        Local::Storage localStorage;
        // Repeats the four outcomes for the local controller, whose load takes no provider and
        // whose store has its own error type.
        localStorage.load = [ends = row.ends] {
            switch (ends) {
            case Ends::contract:
                break;
            case Ends::missing:
                throw Error<NativeStudioLocalLLMContractError>(NativeStudioLocalLLMContractError::missing);
            case Ends::invalid:
                throw Error<NativeStudioLocalLLMContractError>(NativeStudioLocalLLMContractError::invalid);
            case Ends::other:
                throw std::runtime_error("disk gone");
            }
            return localContract();
        };
        Local local(localStorage);
        auto localAnswer = std::make_shared<std::optional<Local::Loaded>>();
        local.load([localAnswer](Local::Loaded loaded) { *localAnswer = std::move(loaded); });
        const auto localLoaded = awaitAnswer(localAnswer);
        ASSERT_TRUE(localLoaded);
        EXPECT_EQ(localLoaded->contract, row.ends == Ends::contract ? std::optional(localContract()) : std::nullopt);
        EXPECT_EQ(localLoaded->failure, fails ? std::optional(controllerText(Local::loadFailedNotice)) : std::nullopt);
    }
}

// A save answers with no notice once written, and with the page's Korean save notice when the
// store throws.
TEST_F(StudioServiceControllersTest, SaveAnswersWithNoticeOnlyOnFailure) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "store throws" : "store writes");
        CLI::Storage cliStorage;
        // The CLI store fails with a typed contract error and the local one below with a plain
        // runtime_error, so the two halves cover both kinds of exception on save.
        cliStorage.save = [fails](const NativeStudioCLIServiceContract&) {
            if (fails)
                throw Error<NativeStudioCLIServiceContractError>(
                    NativeStudioCLIServiceContractError::durabilityFailure);
        };
        CLI cli(cliStorage);
        auto cliAnswer = std::make_shared<std::optional<std::optional<QString>>>();
        // Assigning the inner optional fills the outer one even when there is no failure. An empty
        // failure thus still counts as an answer and ends the wait.
        cli.save(cliContract(Provider::codex), [cliAnswer](std::optional<QString> failure) { *cliAnswer = failure; });
        EXPECT_EQ(awaitSaveNotice(cliAnswer),
                  fails ? std::optional(controllerText(CLI::saveFailedNotice)) : std::nullopt);

        Local::Storage localStorage;
        localStorage.saveConfigured = [fails](const NativeStudioLocalLLMServiceContract&) {
            if (fails) throw std::runtime_error("disk full");
        };
        Local local(localStorage);
        auto localAnswer = std::make_shared<std::optional<std::optional<QString>>>();
        local.saveConfigured(localContract(),
                             [localAnswer](std::optional<QString> failure) { *localAnswer = failure; });
        EXPECT_EQ(awaitSaveNotice(localAnswer),
                  fails ? std::optional(controllerText(Local::saveFailedNotice)) : std::nullopt);
    }
}

// Left without storage, the controllers use the contract stores of the data root: nothing saved
// loads as nothing, and what was saved loads back.
TEST_F(StudioServiceControllersTest, DefaultStoresRoundTrip) {
    // No storage is passed, so these calls reach real contract files. The sandbox fixture provides
    // the data root they are written to.
    CLI cli;
    auto first = std::make_shared<std::optional<CLI::Loaded>>();
    cli.load(Provider::gemini, [first](CLI::Loaded loaded) { *first = std::move(loaded); });
    const auto nothing = awaitAnswer(first);
    ASSERT_TRUE(nothing);
    // Contract and failure are both empty, the same answer the "missing" outcome gives with a
    // substitute store.
    EXPECT_FALSE(nothing->contract);
    EXPECT_FALSE(nothing->failure);
    auto saved = std::make_shared<std::optional<std::optional<QString>>>();
    cli.save(cliContract(Provider::gemini), [saved](std::optional<QString> failure) { *saved = failure; });
    // Waiting here also orders the work: the second load must not start before the save has
    // finished, or it could still find nothing.
    EXPECT_EQ(awaitSaveNotice(saved), std::nullopt);
    auto second = std::make_shared<std::optional<CLI::Loaded>>();
    cli.load(Provider::gemini, [second](CLI::Loaded loaded) { *second = std::move(loaded); });
    const auto back = awaitAnswer(second);
    ASSERT_TRUE(back);
    // Compares the whole contract, so a field lost or altered on its way through the file fails
    // the test.
    EXPECT_EQ(back->contract, std::optional(cliContract(Provider::gemini)));

    Local local;
    auto localSaved = std::make_shared<std::optional<std::optional<QString>>>();
    local.saveConfigured(localContract(), [localSaved](std::optional<QString> failure) { *localSaved = failure; });
    EXPECT_EQ(awaitSaveNotice(localSaved), std::nullopt);
    auto localBack = std::make_shared<std::optional<Local::Loaded>>();
    local.load([localBack](Local::Loaded loaded) { *localBack = std::move(loaded); });
    const auto localLoaded = awaitAnswer(localBack);
    // Checks both levels, the answer and the contract within it, because the next lines
    // dereference both.
    ASSERT_TRUE(localLoaded && localLoaded->contract);
    EXPECT_EQ(localLoaded->contract->model, "model-b");
    EXPECT_EQ(localLoaded->contract->endpoint, "http://127.0.0.1:8080");
    EXPECT_FALSE(localLoaded->failure);
}

// A load or save still out when its controller is destroyed finishes on the worker, and its
// answer is dropped: the callback never runs.
TEST_F(StudioServiceControllersTest, LateAnswerAfterControllerIsGoneIsDropped) {
    // Holds all the storage calls back until the controllers are gone. Each callable owns a copy
    // of the shared future, so a single set_value releases every one of them.
    std::promise<void> gate;
    const auto opened = gate.get_future().share();
    // The callbacks hold this by reference, so it is declared outside the block and outlives the
    // controllers and the pool work.
    int answers = 0;
    {
        CLI::Storage cliStorage;
        cliStorage.load = [opened](Provider provider) {
            opened.wait();
            return cliContract(provider);
        };
        cliStorage.save = [opened](const NativeStudioCLIServiceContract&) { opened.wait(); };
        Local::Storage localStorage;
        localStorage.load = [opened] {
            opened.wait();
            return localContract();
        };
        localStorage.saveConfigured = [opened](const NativeStudioLocalLLMServiceContract&) { opened.wait(); };
        // Held by pointers local to this block, so both controllers are destroyed at its end while
        // the gate is still shut. A destructor that waited for its outstanding work would hang
        // here, since the gate opens only afterwards.
        auto cli = std::make_unique<CLI>(cliStorage);
        auto local = std::make_unique<Local>(localStorage);
        // These four calls must return while their storage is still blocked. If the work ran on
        // the calling thread, the test would never reach the gate.
        cli->load(Provider::codex, [&answers](CLI::Loaded) { ++answers; });
        cli->save(cliContract(Provider::codex), [&answers](std::optional<QString>) { ++answers; });
        local->load([&answers](Local::Loaded) { ++answers; });
        local->saveConfigured(localContract(), [&answers](std::optional<QString>) { ++answers; });
    }
    // Opened only after the block has ended, so no answer can be produced while a controller is
    // alive.
    gate.set_value();
    // The order matters: the workers must finish first so that anything they post is already
    // queued when the events are processed. Otherwise the count could be read too early and pass
    // without proving anything.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // A second pass picks up events that were posted while the first was running.
    QCoreApplication::processEvents();
    // Four requests were made, so any callback that still ran would raise this above 0, up to 4.
    EXPECT_EQ(answers, 0);
}

} // namespace
} // namespace tavrix::StudioServiceControllersTests
