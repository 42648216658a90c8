// A model attempt starts the pinned agent only after a confirmed approval and two matching
// authorizations, journals every step, and succeeds only on verified canonical output.
#include "fakes/FakeClock.hpp"
#include "fakes/FakeDrumoCollaborators.hpp"
#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/drumo/NativeDrumoCodexRestrictedDriver.hpp"
#include "runtime/drumo/NativeDrumoFileAttemptJournal.hpp"
#include "runtime/drumo/NativeDrumoModelAttemptRuntime.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix::NativeDrumoModelAttemptRuntimeTests {
namespace {

using namespace std::chrono_literals;
using Failure = NativeDrumoModelAttemptError;
using State = NativeDrumoModelAttemptState;
using Runtime = NativeDrumoModelAttemptRuntime;
using test::FakeDrumoProcess;

// Fixture that puts a runtime together from replaceable parts: driver, authority, output verifier,
// journal and approval store. A runtime receives the pointers held at the moment runtime() is
// called, so a test that wants another part must assign the member first; a later assignment does
// not reach a runtime already built. Approvals, authority and runtime share one clock, which lets
// a test move an expiry past all of them at once.
class ModelAttemptTest : public test::SandboxTest {
  public: // the case tables reach in through a reference
    // Builds the members that need the sandbox's paths. The others have initializers of their own
    // and are ready before this runs.
    void SetUp() override {
        folder = test::makeDirectory(sandbox.work() / "site");
        fileJournal = std::make_shared<NativeDrumoFileAttemptJournal>(sandbox.dataRoot());
        approvals = std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
            sandbox.dataRoot() / "task-execution-approvals", clock);
    }

    // Makes a request that passes validation, from which tests change one thing at a time. The
    // execution profile is copied from the current driver, so a test that swaps the driver must do
    // so before calling this, or the request will name the old profile. Run, task, attempt and
    // target are fixed, so two requests of the same role share a reservation id even when their
    // prompts differ.
    NativeDrumoModelAttemptRequest
    request(std::string prompt = "Summarise the pattern.",
            NativeDrumoPellixReviewRole role = NativeDrumoPellixReviewRole::analyst) const {
        NativeDrumoModelAttemptRequest result;
        // The prompt's digest has to be taken here, before the prompt is moved into the result
        // below; hashing it after the move would digest an unspecified string and break the match
        // between prompt and binding.
        result.binding = {"run-1",
                          "task-1",
                          1,
                          "site",
                          role,
                          NativeTaskExecutionModel::gpt6Astra,
                          NativeDrumoModelBytes::sha256(std::string_view(prompt))};
        result.prompt = std::move(prompt);
        result.workingDirectory = folder;
        result.corpusReceiptSHA256 = std::string(64, 'a');
        result.sourceExcerptSHA256 = std::string(64, 'b');
        result.codeSnapshotSHA256 = std::string(64, 'c');
        result.executionProfileSHA256 = driver->profile;
        // Both output limits sit on the largest accepted value: 65,536 passes here, while the
        // table of invalid requests shows 65,537 refused.
        result.limits = {60, 65536, 65536};
        return result;
    }

    // Builds a runtime over the given journal and the fixture's current parts. Without an explicit
    // driver the fixture's fake is used; passing another driver type deduces Driver from the
    // argument. With withVerifier false the runtime gets a null verifier, which begin must answer
    // with verifierUnavailable.
    template <class Driver = test::FakeDrumoDriver>
    std::unique_ptr<Runtime> runtime(std::shared_ptr<NativeDrumoModelAttemptJournal> journal, bool withVerifier = true,
                                     std::shared_ptr<Driver> over = nullptr) {
        // The fallback is compiled only for the fake driver type, because a pointer to the fake
        // cannot be assigned to a pointer to an unrelated driver. For another type a null argument
        // would be passed on as it is.
        if constexpr (std::is_same_v<Driver, test::FakeDrumoDriver>) {
            if (!over) over = driver;
        }
        return std::make_unique<Runtime>(over, authority, std::move(journal), withVerifier ? verifier : nullptr,
                                         approvals, clock);
    }

    // The broker task an attempt runs as.
    NativeTaskExecutionRequest taskOf(const NativeDrumoModelAttemptRequest& r) const {
        // Rebuilds the broker task field by field from the request. It has to equal the task the
        // runtime itself submits, since the approval store is asked to consume the grant for this
        // very task in the row that spends it early.
        NativeTaskExecutionRequest task;
        task.taskID = r.binding.reservationID();
        task.correlationID = r.binding.runID;
        // The key holds a digest of the whole request, so a request with another prompt gets
        // another key although its reservation id stays the same.
        task.idempotencyKey = "drumo-request-" + NativeDrumoModelBytes::digest(r.toJSON());
        task.prompt = r.prompt;
        task.workingDirectory = r.workingDirectory;
        task.limits = r.limits;
        task.model = NativeTaskExecutionModel::gpt6Astra;
        task.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON;
        return task;
    }

    // An approved attempt over the recording journal whose process is `process`, begun.
    std::unique_ptr<Runtime> begun(const std::shared_ptr<FakeDrumoProcess>& process) {
        // The handle must be queued before begin, because the launch happens inside that call. The
        // caller keeps its own pointer to the same handle and steers it afterwards to decide what
        // later polls see.
        driver->queued.push_back(process);
        auto attempt = runtime(recording);
        const auto r = request();
        approve(*attempt, r);
        // A plain expectation, since the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(attempt->begin(r).state, State::running);
        return attempt;
    }

    // Runs both approval steps for one request: prepareApproval yields a scope, and
    // confirmApproval accepts it only together with the request it was prepared for. This must
    // come before begin; once an attempt is running both steps are refused with invalidTransition.
    static void approve(Runtime& attempt, const NativeDrumoModelAttemptRequest& request) {
        attempt.confirmApproval(attempt.prepareApproval(request), request);
    }

    // Reduces journal rows to their phase texts in written order, so that one comparison covers
    // which rows exist, how many and in what sequence.
    static std::vector<std::string> phases(const std::vector<NativeDrumoModelAttemptEvent>& events) {
        std::vector<std::string> result;
        for (const auto& event : events)
            result.push_back(event.phase);
        return result;
    }

    std::filesystem::path folder;
    // Declared before the authority, whose initializer takes this clock; members are initialized
    // in declaration order, so swapping the two would hand over an empty pointer.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::FakeDrumoDriver> driver = std::make_shared<test::FakeDrumoDriver>();
    std::shared_ptr<test::FakeDrumoModelAttemptAuthority> authority =
        std::make_shared<test::FakeDrumoModelAttemptAuthority>(clock);
    std::shared_ptr<test::FakeDrumoModelOutputVerifier> verifier =
        std::make_shared<test::FakeDrumoModelOutputVerifier>();
    // Journal whose rows and reservation count the tests read directly, and whose appends can be
    // made to fail through failAppend. It replaces the file journal wherever the stored form does
    // not matter.
    std::shared_ptr<test::RecordingDrumoAttemptJournal> recording =
        std::make_shared<test::RecordingDrumoAttemptJournal>();
    std::shared_ptr<NativeDrumoFileAttemptJournal> fileJournal;
    // Table tests replace this for each row with a store in a folder of its own, so that an
    // approval given or spent in one row cannot decide the next.
    std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvals;
};

// Unconfirmed, begin blocks and writes nothing; once confirmed it reserves, launches under the
// reservation id and idempotency key, replays for the same request and refuses any other.
TEST_F(ModelAttemptTest, BeginWaitsForTheConfirmedApprovalThenLaunchesOnce) {
    auto attempt = runtime(fileJournal);
    const auto first = request();
    const auto attemptID = first.binding.reservationID();

    // The refusal comes before the authority is asked and before anything is reserved. The state
    // becomes blocked, yet no binding is kept, which is why the same runtime can still be approved
    // and started below.
    EXPECT_THROW_CASE(attempt->begin(first), Failure::approvalRequired);
    EXPECT_EQ(attempt->snapshot().state, State::blocked);
    EXPECT_FALSE(attempt->snapshot().binding.has_value());
    EXPECT_TRUE(fileJournal->readEvents(attemptID).empty());
    EXPECT_EQ(authority->calls, 0);
    EXPECT_TRUE(driver->starts.empty());

    // Being blocked for want of approval is not final: approval followed by a second begin takes
    // the same runtime to running.
    approve(*attempt, first);
    const auto started = attempt->begin(first);
    EXPECT_EQ(started.state, State::running);
    EXPECT_EQ(started.binding, first.binding);
    ASSERT_TRUE(started.processReceipt.has_value());
    EXPECT_EQ(started.processReceipt->taskID, attemptID);
    EXPECT_EQ(started.processReceipt->idempotencyKey, "drumo-request-" + NativeDrumoModelBytes::digest(first.toJSON()));
    EXPECT_EQ(started.processReceipt->correlationID, "run-1");
    EXPECT_EQ(attempt->broker().lookup(attemptID).request.commandProfile,
              NativeTaskExecutionCommandProfile::drumoRestrictedJSON);
    ASSERT_EQ(driver->starts.size(), 1u);
    EXPECT_EQ(driver->starts[0].arguments, NativeDrumoCodexCommand::arguments(first.prompt));
    const auto events = fileJournal->readEvents(attemptID);
    EXPECT_EQ(phases(events), (std::vector<std::string>{"start_reserved", "process_started"}));
    EXPECT_EQ(events[1].processReceipt, started.processReceipt);
    // The authority is asked once before the reservation and once after it, and both questions
    // concern the same attempt.
    EXPECT_EQ(authority->calls, 2);
    EXPECT_EQ(authority->contexts[0].arguments, NativeDrumoCodexCommand::arguments(first.prompt));
    EXPECT_EQ(authority->contexts[0].attemptID, attemptID);

    // A repeated begin with an equal request is a replay. It returns the state and receipt already
    // held, without a second launch and without a further journal row, so a caller may safely
    // repeat a call whose answer it lost.
    const auto again = attempt->begin(first);
    EXPECT_EQ(again.state, started.state);
    EXPECT_EQ(again.processReceipt, started.processReceipt);
    EXPECT_EQ(driver->starts.size(), 1u);
    EXPECT_EQ(fileJournal->readEvents(attemptID).size(), 2u);

    // This request has the same reservation id as the first, as the id leaves the prompt out. The
    // difference shows only when the requests themselves are compared, and that gives a conflict
    // instead of a replay.
    EXPECT_THROW_CASE(attempt->begin(request("Another prompt.")), Failure::requestConflict);
    EXPECT_THROW_CASE((void)attempt->prepareApproval(first), Failure::invalidTransition);
    // The runtime no longer prepares a scope, so this one is taken straight from the approval
    // store for the very task that runs. The refusal therefore comes from the attempt's state and
    // not from a scope that does not fit.
    EXPECT_THROW_CASE(attempt->confirmApproval(approvals->prepare(attempt->broker().lookup(attemptID).request), first),
                      Failure::invalidTransition);
    EXPECT_EQ(attempt->snapshot().state, State::running);
}

// A scope bound for another prompt is refused and confirms nothing; a withdrawn scope neither.
TEST_F(ModelAttemptTest, ConfirmingTheScopeOfAnotherPromptConfirmsNothing) {
    auto attempt = runtime(recording);
    const auto wanted = request();
    const auto other = request("Something else entirely.");
    // This scope is genuine and still open, but it belongs to the other request. Confirming it for
    // the wanted one must fail and must leave the wanted request unapproved, as the begin that
    // follows shows.
    const auto otherScope = attempt->prepareApproval(other);
    EXPECT_THROW_CASE(attempt->confirmApproval(otherScope, wanted),
                      NativeTaskExecutionApprovalAuthorityError::scopeMismatch);
    EXPECT_THROW_CASE(attempt->begin(wanted), Failure::approvalRequired);

    const auto scope = attempt->prepareApproval(wanted);
    attempt->cancelApprovalPreparation(scope);
    // A withdrawn scope is answered with the same error as one for another prompt, although this
    // one was prepared for exactly this request.
    EXPECT_THROW_CASE(attempt->confirmApproval(scope, wanted),
                      NativeTaskExecutionApprovalAuthorityError::scopeMismatch);
    EXPECT_THROW_CASE(attempt->begin(wanted), Failure::approvalRequired);
    EXPECT_TRUE(recording->events.empty());
    EXPECT_EQ(recording->reservations, 0);
}

// Each request breaks one rule and is refused with invalidRequest, leaving the runtime idle.
TEST_F(ModelAttemptTest, InvalidRequestsChangeNothing) {
    using Change = std::function<void(NativeDrumoModelAttemptRequest&)>;
    // Changes the prompt and its digest together. Without the new digest the request would break
    // the digest rule as well, and the row would no longer prove that the prompt's length or
    // content is what gets refused.
    const auto withPrompt = [](std::string prompt) {
        // The inner lambda copies the prompt, because the outer parameter is gone by the time the
        // table's rows are run.
        return [prompt](NativeDrumoModelAttemptRequest& r) {
            r.prompt = prompt;
            r.binding.promptSHA256 = NativeDrumoModelBytes::sha256(std::string_view(prompt));
        };
    };
    const std::vector<std::pair<const char*, Change>> rows{
        {"32,769-byte prompt", withPrompt(std::string(32769, 'p'))},
        {"blank prompt", withPrompt(" \n\t")},
        {"prompt digest of another prompt", [](auto& r) { r.binding.promptSHA256 = std::string(64, 'f'); }},
        {"time-out of 241 s", [](auto& r) { r.limits.timeoutSeconds = 241; }},
        {"output limit of 65,537 bytes", [](auto& r) { r.limits.stdoutLimitBytes = 65537; }},
        {"error limit of 0 bytes", [](auto& r) { r.limits.stderrLimitBytes = 0; }},
        {"attempt 0", [](auto& r) { r.binding.attempt = 0; }},
        {"attempt 1,000,001", [](auto& r) { r.binding.attempt = 1000001; }},
        {"relative working directory", [](auto& r) { r.workingDirectory = "site"; }},
        {"working directory with ..", [](auto& r) { r.workingDirectory = "/work/../site"; }},
        {"run id with a leading stop", [](auto& r) { r.binding.runID = ".run"; }},
        {"upper-case corpus digest", [](auto& r) { r.corpusReceiptSHA256 = std::string(64, 'A'); }},
        {"short prior output digest", [](auto& r) { r.priorOutputSHA256 = "abc"; }},
        {"another execution profile", [](auto& r) { r.executionProfileSHA256 = std::string(64, '0'); }},
    };
    // Each row gets a runtime of its own, so the idle state checked at the end cannot be a
    // leftover from an earlier row.
    for (const auto& [label, change] : rows) {
        SCOPED_TRACE(label);
        auto attempt = runtime(recording);
        auto broken = request();
        change(broken);
        EXPECT_THROW_CASE((void)attempt->prepareApproval(broken), Failure::invalidRequest);
        // No approval was given, yet the error is invalidRequest and not approvalRequired: begin
        // validates the request before it looks for an approval. That is also why the state stays
        // idle here, while a valid but unapproved request leaves it blocked.
        EXPECT_THROW_CASE(attempt->begin(broken), Failure::invalidRequest);
        EXPECT_EQ(attempt->snapshot().state, State::idle);
        EXPECT_FALSE(attempt->snapshot().binding.has_value());
    }
    EXPECT_EQ(authority->calls, 0);
    EXPECT_TRUE(recording->events.empty());
    EXPECT_TRUE(driver->starts.empty());
}

// Every check between the approval and the launch, with what each refusal leaves behind.
TEST_F(ModelAttemptTest, AuthorizationProfileAndLaunchChecks) {
    // One way for begin to fail after a proper approval: how to bring it about, the error thrown,
    // the state left behind and the journal rows that remain.
    struct Row {
        const char* label;
        // The fixture comes in as a parameter because the table is built before the row's own
        // authority, driver and journal exist; capturing those parts here would reach the ones
        // already replaced.
        std::function<void(ModelAttemptTest&)> arrange;
        Failure error;
        State state;
        // Complete list of the phases journalled. It is empty where begin gives up without writing
        // a row, and starts with start_reserved once the reservation has been made and recorded.
        std::vector<std::string> phases;
        bool withVerifier = true;
    };
    using Context = NativeDrumoModelAttemptContext;
    const std::vector<Row> rows{
        {"second answer with another reference",
         [](ModelAttemptTest& t) {
             // The authority is captured as a raw pointer because this function is stored inside
             // it; a shared pointer would make the object own itself and never be freed. The first
             // call, before the reservation, answers auth-1 and the second auth-2, so both grants
             // are good in themselves and the differing reference alone causes the refusal.
             t.authority->answer = [a = t.authority.get()](const Context& c, int call) {
                 return a->grant(c, call == 1 ? "auth-1" : "auth-2");
             };
         },
         Failure::authorizationRejected,
         State::blocked,
         {"start_reserved", "authorization_rejected_after_reservation"}},
        {"no second answer",
         [](ModelAttemptTest& t) {
             t.authority->answer = [a = t.authority.get()](const Context& c, int call) {
                 return call == 1 ? std::optional(a->grant(c)) : std::nullopt;
             };
         },
         Failure::authorizationRejected,
         State::blocked,
         {"start_reserved", "authorization_rejected_after_reservation"}},
        {"expiry exactly now",
         [](ModelAttemptTest& t) {
             // A lifetime of 0 s puts the expiry at the clock's present time. The grant is
             // refused, so an expiry has to lie strictly after now to count.
             t.authority->answer = [a = t.authority.get()](const Context& c, int) { return a->grant(c, "auth-1", 0s); };
         },
         Failure::authorizationRejected,
         State::blocked,
         {}},
        {"no authorization",
         [](ModelAttemptTest& t) { t.authority->answer = [](const Context&, int) { return std::nullopt; }; },
         Failure::authorizationRejected,
         State::blocked,
         {}},
        {"reference that is no identifier",
         [](ModelAttemptTest& t) {
             t.authority->answer = [a = t.authority.get()](const Context& c, int) { return a->grant(c, "-auth"); };
         },
         Failure::authorizationRejected,
         State::blocked,
         {}},
        {"grant for another context",
         [](ModelAttemptTest& t) {
             // Only the context digest differs from a proper grant, so the refusal shows that the
             // digest is compared with the context that was asked about.
             t.authority->answer = [a = t.authority.get()](const Context& c, int) {
                 auto grant = a->grant(c);
                 grant.contextDigest = std::string(64, '0');
                 return std::optional(grant);
             };
         },
         Failure::authorizationRejected,
         State::blocked,
         {}},
        {"no verifier", [](ModelAttemptTest&) {}, Failure::verifierUnavailable, State::blocked, {}, false},
        {"attempt already journalled",
         [](ModelAttemptTest& t) {
             // Reserves the same id with the same request digest beforehand. The reservation in
             // begin then finds an existing record, and even an equal digest is no reason to go
             // on: a new runtime does not take over an attempt journalled earlier.
             const auto r = t.request();
             (void)t.recording->reserve(r.binding.reservationID(), NativeDrumoModelBytes::digest(r.toJSON()));
         },
         Failure::alreadyReserved,
         State::blocked,
         {}},
        {"profile changed after the reservation",
         [](ModelAttemptTest& t) {
             // During begin the profile is read before the reservation, again after it, and a
             // third time after the second authorization. Here the first read matches and the
             // second does not, so the failure falls between the reservation and the second
             // authorization.
             t.driver->profileAnswer = [p = t.driver->profile](int read) {
                 return read == 1 ? p : std::string(64, '1');
             };
         },
         Failure::invalidRequest,
         State::blocked,
         {"start_reserved", "execution_scope_rejected_after_reservation"}},
        {"profile changed after the second authorization",
         [](ModelAttemptTest& t) {
             // Two reads match and the third differs, which moves the refusal behind the second
             // authorization. The different phase text tells the two cases apart in the journal.
             t.driver->profileAnswer = [p = t.driver->profile](int read) {
                 return read <= 2 ? p : std::string(64, '1');
             };
         },
         Failure::invalidRequest,
         State::blocked,
         {"start_reserved", "execution_profile_rejected_after_authorization"}},
        {"authorization expired before the launch",
         [](ModelAttemptTest& t) {
             // The clock jumps inside the third profile read, when both grants have been accepted
             // already. The profile itself still matches, so what fails is the last expiry check
             // before the launch.
             t.driver->profileAnswer = [p = t.driver->profile, c = t.clock.get()](int read) {
                 if (read == 3) c->advance(60s);
                 return p;
             };
         },
         Failure::authorizationRejected,
         State::blocked,
         {"start_reserved", "authorization_expired_before_launch"}},
        {"grant spent between the checks and the launch",
         [](ModelAttemptTest& t) {
             // The approval is consumed during the second authorization, after begin has already
             // found it present. The broker then has no grant left to spend and refuses the
             // launch, which shows that the earlier look at the approval is not relied on alone.
             t.authority->answer = [&t](const Context& c, int call) {
                 if (call == 2) (void)t.approvals->consume(t.taskOf(c.request));
                 return t.authority->grant(c);
             };
         },
         Failure::approvalRequired,
         State::blocked,
         {"start_reserved", "broker_approval_rejected_before_launch"}},
        {"launch failed",
         [](ModelAttemptTest& t) { t.driver->failStart = true; },
         Failure::invalidTransition,
         State::failed,
         {"start_reserved", "process_start_failed"}},
        {"start not recorded, end not observed",
         [](ModelAttemptTest& t) {
             // The process has been started when its row cannot be written, so the attempt can be
             // neither left running unrecorded nor called ended. With no end observed it stays
             // terminationUnconfirmed, and the journal keeps just the reservation row.
             t.recording->failAppend = [](const NativeDrumoModelAttemptEvent& e) {
                 return e.phase == "process_started";
             };
         },
         Failure::terminationUnconfirmed,
         State::terminationUnconfirmed,
         {"start_reserved"}},
        {"start not recorded, end observed",
         [](ModelAttemptTest& t) {
             t.recording->failAppend = [](const NativeDrumoModelAttemptEvent& e) {
                 return e.phase == "process_started";
             };
             // The same lost row, but this handle already reports an exit. As the end is known,
             // the attempt can close as failed, and the error names the journal instead of the
             // termination.
             t.driver->queued.push_back(std::make_shared<FakeDrumoProcess>(FakeDrumoProcess::exited(143, "")));
         },
         Failure::journalIntegrityFailure,
         State::failed,
         {"start_reserved"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ModelAttemptTest& t = *this;
        // Sets the clock back, since the expiry row moves it forward. The parts below are then
        // replaced before runtime() is called, with the clock kept and shared by the new authority
        // and approval store.
        clock->set(fromSecondsSinceReferenceDate(800000000.0));
        authority = std::make_shared<test::FakeDrumoModelAttemptAuthority>(clock);
        driver = std::make_shared<test::FakeDrumoDriver>();
        recording = std::make_shared<test::RecordingDrumoAttemptJournal>();
        // The row's index, taken as its distance from the start of the table, names the folder.
        // This works because the loop takes rows by reference; a copy would not lie inside the
        // table.
        approvals = std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
            sandbox.dataRoot() / ("approvals-" + std::to_string(&row - rows.data())), clock);
        auto attempt = runtime(recording, row.withVerifier);
        const auto r = request();
        approve(*attempt, r);
        driver->profileReads = 0; // the rows count the reads of begin alone
        // The disturbance is arranged after the approval, so that preparing and confirming succeed
        // and begin alone meets it.
        row.arrange(t);
        EXPECT_THROW_CASE(attempt->begin(r), row.error);
        EXPECT_EQ(attempt->snapshot().state, row.state);
        EXPECT_EQ(recording->phases(), row.phases);
        // Without a verifier the attempt stops before the authority is asked, and a second try
        // gives the same answer, not a replay or another error.
        if (!row.withVerifier) {
            EXPECT_EQ(authority->calls, 0);
            EXPECT_THROW_CASE(attempt->begin(r), Failure::verifierUnavailable);
            EXPECT_EQ(attempt->snapshot().state, State::blocked);
            EXPECT_EQ(authority->calls, 0);
        }
        // Derives from the expected result whether the driver was asked to start: an unconfirmed
        // end, a lost start row and a failed launch all lie behind that call. A failed launch
        // counts too, since the driver notes the request even when the start fails.
        const bool launched = row.state == State::terminationUnconfirmed ||
                              row.error == Failure::journalIntegrityFailure || row.error == Failure::invalidTransition;
        EXPECT_EQ(driver->starts.size(), launched ? 1u : 0u);
    }
}

// The pinned fake agent prints its event stream; the verifier's answer decides the outcome.
TEST_F(ModelAttemptTest, OutputOfThePinnedAgentCountsOnlyOnceVerified) {
    // Three JSON lines as the agent would print them. The message text is itself JSON inside a
    // JSON string, hence the double escaping. The closing line break matters, because the script
    // built below needs its end marker on a line of its own.
    const std::string eventStream =
        "{\"type\":\"thread.started\",\"thread_id\":\"thread-1\"}\n"
        "{\"type\":\"item.completed\",\"item\":{\"id\":\"item-1\",\"type\":\"agent_message\","
        "\"text\":\"{\\\"artifact\\\":{},\\\"review\\\":null}\"}}\n"
        "{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n";
    // One run of the scripted agent: what it prints, how the verifier's answer is changed, and how
    // the attempt has to end. The error is the one thrown by poll, and is empty when poll returns
    // normally.
    struct Row {
        const char* label;
        std::string stdoutText;
        std::function<void(test::FakeDrumoModelOutputVerifier&)> verifierChange;
        NativeDrumoPellixReviewRole role;
        std::optional<Failure> error;
        State state;
        std::string lastPhase;
    };
    const auto analyst = NativeDrumoPellixReviewRole::analyst;
    // The verifier's unchanged answer passes for the analyst but fails for the reviewer, who must
    // deliver a review. A verifier that refuses is journalled as verifier_rejected, whereas an
    // answer that fails the runtime's own checks becomes invalid_verified_output; the caller gets
    // the same error for both.
    const std::vector<Row> rows{
        {"valid stream", eventStream, [](auto&) {}, analyst, std::nullopt, State::succeeded, "verified_succeeded"},
        {"blank output", "  \n\t\n", [](auto&) {}, analyst, Failure::incompleteOutput, State::failed,
         "incomplete_output"},
        {"observed gpt-5", eventStream, [](auto& v) { v.output.observedModel = "gpt-5"; }, analyst,
         Failure::invalidVerifiedOutput, State::failed, "invalid_verified_output"},
        {"evidence reference that is no identifier", eventStream, [](auto& v) { v.output.evidenceReference = ""; },
         analyst, Failure::invalidVerifiedOutput, State::failed, "invalid_verified_output"},
        {"verifier refuses", eventStream, [](auto& v) { v.refuse = true; }, analyst, Failure::invalidVerifiedOutput,
         State::failed, "verifier_rejected"},
        {"reviewer output without a review", eventStream, [](auto&) {}, NativeDrumoPellixReviewRole::reviewer,
         Failure::invalidVerifiedOutput, State::failed, "invalid_verified_output"},
        {"reviewer output with an issue", eventStream,
         [](auto& v) {
             v.output.canonicalOutputJSON =
                 toBytes(R"({"artifact":{"a":1},"review":{"verdict":"revise","issues":["cite the source"]}})");
         },
         NativeDrumoPellixReviewRole::reviewer, std::nullopt, State::succeeded, "verified_succeeded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto index = std::to_string(&row - rows.data());
        const auto executable = sandbox.work() / ("bin-" + index) / "codex";
        // Quoting the marker keeps the shell from expanding anything in the text, so standard
        // output equals stdoutText byte for byte. The comparison of text and raw digest further
        // down depends on that.
        const auto script = "#!/bin/sh\ncat <<'STREAM'\n" + row.stdoutText + "STREAM\n";
        test::writeFile(executable, script, 0700);
        // The policy receives the executable's path together with the digest of the script just
        // written, so the two must be made from the same text.
        const auto restricted = std::make_shared<NativeDrumoCodexRestrictedDriver>(
            NativeDrumoCodexExecutionPolicy(executable, NativeDrumoModelBytes::sha256(std::string_view(script)), folder,
                                            {{"HOME", sandbox.home().string()},
                                             {"CODEX_HOME", (sandbox.home() / "codex").string()},
                                             {"TMPDIR", sandbox.work().string()}}));
        // A new verifier per row drops the previous row's changes, and makes its first recorded
        // context the one of this row.
        verifier = std::make_shared<test::FakeDrumoModelOutputVerifier>();
        row.verifierChange(*verifier);
        approvals = std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
            sandbox.dataRoot() / ("approvals-" + index), clock);
        auto attempt = runtime(fileJournal, true, restricted);
        auto r = request("Summarise pattern " + index + ".", row.role);
        // request() filled in the fake driver's profile. It has to be replaced by the restricted
        // driver's own before the approval, because both approval and begin refuse a foreign
        // profile as invalidRequest.
        r.executionProfileSHA256 = restricted->executionProfileSHA256();
        r.binding.attempt = static_cast<std::int64_t>(&row - rows.data()) + 1; // one journal record per row
        approve(*attempt, r);
        ASSERT_EQ(attempt->begin(r).state, State::running);

        std::optional<Failure> error;
        // The agent is a real process here, so waiting needs a bound. Should it hang, the loop
        // ends after 30 s and the state comparison fails, instead of the test never returning.
        const auto end = std::chrono::steady_clock::now() + 30s;
        // The state is read anew on each round because a poll that throws closes the attempt as
        // well. Catching the error and testing the state again ends the loop in both cases, with
        // the error kept for comparison.
        while (attempt->snapshot().state == State::running && std::chrono::steady_clock::now() < end) {
            try {
                (void)attempt->poll();
            } catch (const Error<Failure>& failure) {
                error = failure.code();
            }
            std::this_thread::sleep_for(10ms);
        }
        const auto snapshot = attempt->snapshot();
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(snapshot.state, row.state);
        const auto events = fileJournal->readEvents(r.binding.reservationID());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().phase, row.lastPhase);
        EXPECT_EQ(events.back().state, row.state);
        // These two claims stay false even for the successful rows: verified output says that the
        // model ran, not that the result schema was validated or a site changed.
        EXPECT_FALSE(snapshot.drumoResultSchemaValidated());
        EXPECT_FALSE(snapshot.siteMutationExecuted());
        EXPECT_THROW_CASE(attempt->poll(), Failure::invalidTransition);
        // A failed attempt exposes neither receipt nor canonical output, even in the rows where
        // the verifier did return an answer.
        if (row.state != State::succeeded) {
            EXPECT_FALSE(snapshot.ownerVerifiedModelExecution());
            EXPECT_FALSE(snapshot.verifiedReceipt.has_value());
            EXPECT_FALSE(snapshot.canonicalOutputJSON.has_value());
            continue;
        }
        ASSERT_TRUE(snapshot.verifiedReceipt.has_value());
        ASSERT_TRUE(snapshot.processReceipt.has_value());
        EXPECT_TRUE(snapshot.ownerVerifiedModelExecution());
        EXPECT_EQ(snapshot.processReceipt->stdout_.text, row.stdoutText);
        const auto& verified = *snapshot.verifiedReceipt;
        // Two digests with different subjects: the raw one covers the whole event stream as
        // printed, the output one only the canonical JSON that the verifier returned.
        EXPECT_EQ(verified.rawOutputSHA256, NativeDrumoModelBytes::sha256(std::string_view(row.stdoutText)));
        EXPECT_EQ(verified.outputSHA256, NativeDrumoModelBytes::sha256(ByteView(verifier->output.canonicalOutputJSON)));
        EXPECT_EQ(verified.observedModel, "gpt-6-astra");
        EXPECT_EQ(verified.observationReference, "ev-1");
        EXPECT_EQ(verified.authorizationReference, "auth-1");
        EXPECT_EQ(verified.attemptID, r.binding.reservationID());
        // Ties the receipt to the context the verifier was shown. If the verifier had not been
        // called, at(0) would throw and fail the test.
        EXPECT_EQ(verified.contextDigest, NativeDrumoModelBytes::digest(verifier->contexts.at(0).toJSON()));
        EXPECT_EQ(verified.processReceipt, *snapshot.processReceipt);
        EXPECT_EQ(snapshot.canonicalOutputJSON, verifier->output.canonicalOutputJSON);
        EXPECT_EQ(events.back().verifiedReceipt->outputSHA256, verified.outputSHA256);
    }
}

// The canonical output check, per role.
TEST(NativeDrumoModelAttemptRuntimeTest, CanonicalOutputCheck) {
    const auto analyst = NativeDrumoPellixReviewRole::analyst;
    const auto reviewer = NativeDrumoPellixReviewRole::reviewer;
    // The text around the filler is 35 bytes, 18 before it and 17 after, so 65,501 letters give
    // exactly 65,536 bytes, the largest size accepted.
    const std::string padded = R"({"artifact":{"x":")" + std::string(65536 - 35, 'x') + R"("},"review":null})";
    // Puts the given number of nested arrays inside the two outer objects. 500 are accepted and
    // 600 refused. With 32,000 the text has 64,000 brackets and 33 other bytes, which is below the
    // size limit, so its depth must be what refuses it.
    const auto nested = [](int depth) {
        return R"({"artifact":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(},"review":null})";
    };
    struct Row {
        std::string text;
        bool analystAccepts;
        bool reviewerAccepts;
    };
    // An analyst's output needs an artifact object and a null review. A reviewer's needs a review
    // with a known verdict and a list of text issues, and no other keys; accept may come with an
    // empty list, while revise may not, and an issue of mere white space does not count. The
    // padded text with one more space is still valid JSON, so it is refused for its 65,537 bytes
    // alone.
    const std::vector<Row> rows{
        {R"({"artifact":{},"review":null})", true, false},
        {R"({"artifact":{},"review":{"verdict":"revise","issues":[]}})", false, false},
        {R"({"artifact":{},"review":{"verdict":"revise","issues":["needs a source"]}})", false, true},
        {R"({"artifact":{},"review":{"verdict":"reject","issues":[" \n"]}})", false, false},
        {R"({"artifact":{},"review":{"verdict":"accept","issues":[]}})", false, true},
        {R"({"artifact":{},"review":{"verdict":"accept","issues":["minor"]}})", false, true},
        {R"({"artifact":{},"review":{"verdict":"maybe","issues":["x"]}})", false, false},
        {R"({"artifact":{},"review":{"verdict":"accept","issues":[1]}})", false, false},
        {R"({"artifact":{},"review":{"verdict":"accept","issues":[],"extra":1}})", false, false},
        {R"({"artifact":{},"review":null,"extra":1})", false, false},
        {R"({"artifact":[],"review":null})", false, false},
        {R"({"review":null})", false, false},
        {R"([{"artifact":{},"review":null}])", false, false},
        {R"({"artifact":{},"review":null)", false, false},
        {"", false, false},
        {"{\"artifact\":{\"s\":\"\xff\"},\"review\":null}", false, false},
        {padded, true, false},
        {padded + " ", false, false},
        {nested(500), true, false},
        {nested(600), false, false},
        {nested(32000), false, false},
    };
    ASSERT_EQ(padded.size(), 65536u);
    for (const auto& row : rows) {
        // The trace shows only the first 80 characters, as some rows are tens of thousands of
        // bytes long.
        SCOPED_TRACE(row.text.substr(0, 80));
        EXPECT_EQ(Runtime::validCanonicalOutput(asBytes(row.text), analyst), row.analystAccepts);
        EXPECT_EQ(Runtime::validCanonicalOutput(asBytes(row.text), reviewer), row.reviewerAccepts);
    }
}

// A success the process handle does not confirm is never recorded as one: it waits as
// terminationUnconfirmed and is reconciled as failed once the end is observed.
TEST_F(ModelAttemptTest, ABrokerSuccessWhileTheProcessStillRunsEndsFailed) {
    auto process = std::make_shared<FakeDrumoProcess>();
    auto attempt = begun(process);
    EXPECT_EQ(attempt->poll().state, State::running);
    EXPECT_EQ(recording->events.size(), 2u);

    const auto done = FakeDrumoProcess::exited(0, "{\"type\":\"turn.completed\"}\n");
    // The order carries the test: the broker sees a clean exit in both its reads and reports
    // success, while the runtime's own look at the handle afterwards finds the process still
    // running.
    process->steer({done, done, FakeDrumoProcess::running()}); // the broker reads twice, then we look
    auto snapshot = attempt->poll();
    EXPECT_EQ(snapshot.state, State::terminationUnconfirmed);
    // The receipt keeps the broker's success as it was reported. The attempt's state is what holds
    // the doubt, so the two differ on purpose here.
    EXPECT_EQ(snapshot.processReceipt->state, NativeTaskExecutionState::succeeded);
    EXPECT_EQ(recording->events.back().phase, "termination_unconfirmed");
    EXPECT_EQ(recording->events.back().state, State::terminationUnconfirmed);
    EXPECT_THROW_CASE(attempt->cancel(), Failure::invalidTransition);
    // A poll that learns nothing new leaves the state alone and adds no row, so repeated polling
    // does not fill the journal.
    EXPECT_EQ(attempt->poll().state, State::terminationUnconfirmed);
    EXPECT_EQ(recording->events.size(), 3u);

    // Now the handle shows the exit with code 0 as well, but an attempt that was once unconfirmed
    // can no longer succeed: it closes as failed and the verifier is not asked.
    process->steer({done});
    snapshot = attempt->poll();
    EXPECT_EQ(snapshot.state, State::failed);
    EXPECT_EQ(recording->phases(), (std::vector<std::string>{"start_reserved", "process_started",
                                                             "termination_unconfirmed", "process_reconciled"}));
    EXPECT_EQ(recording->events.back().state, State::failed);
    EXPECT_EQ(verifier->calls, 0);
    EXPECT_FALSE(snapshot.ownerVerifiedModelExecution());
    EXPECT_THROW_CASE(attempt->poll(), Failure::invalidTransition);
}

// Terminal broker states map to closed states; truncated output is incomplete even on success.
TEST_F(ModelAttemptTest, TerminalOutcomesAreJournalledWithTheReceipt) {
    // Exit code and text look like a success; the cut standard error alone makes the output
    // incomplete.
    auto truncated = FakeDrumoProcess::exited(0, "partial");
    truncated.stderrTruncated = true;
    struct Row {
        const char* label;
        NativeTaskExecutionProcessSnapshot end;
        State state;
        std::string phase;
        std::optional<Failure> error;
    };
    // An ordinary non-zero exit is a normal result, so poll returns it as a failed state.
    // Incomplete output closes the attempt as failed too, but poll also throws.
    const std::vector<Row> rows{
        {"exit 3", FakeDrumoProcess::exited(3, "oops"), State::failed, "process_terminal", std::nullopt},
        {"standard error truncated", truncated, State::failed, "incomplete_output", Failure::incompleteOutput},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Both rows send the same request and therefore share a reservation id. With a common
        // journal the second begin would be refused as alreadyReserved.
        recording = std::make_shared<test::RecordingDrumoAttemptJournal>();
        approvals = std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
            sandbox.dataRoot() / ("terminal-" + std::to_string(&row - rows.data())), clock);
        // The process has already ended when it is handed out, yet begin does not report that; the
        // first poll does.
        auto process = std::make_shared<FakeDrumoProcess>(row.end);
        driver->queued.push_back(process);
        auto attempt = runtime(recording);
        const auto r = request();
        approve(*attempt, r);
        (void)attempt->begin(r);
        if (row.error) {
            EXPECT_THROW_CASE(attempt->poll(), *row.error);
        } else {
            EXPECT_NO_THROW(attempt->poll());
        }
        EXPECT_EQ(attempt->snapshot().state, row.state);
        EXPECT_EQ(recording->events.back().phase, row.phase);
        EXPECT_EQ(recording->events.back().processReceipt, attempt->snapshot().processReceipt);
    }
}

// A cancel whose end is not yet observed waits as terminationUnconfirmed; the poll that sees
// the end records cancelled.
TEST_F(ModelAttemptTest, CancelWithoutObservedEndIsReconciledByPoll) {
    // Without an attempt there is nothing to poll or cancel, and both calls are refused instead of
    // being ignored.
    auto idle = runtime(recording);
    EXPECT_THROW_CASE(idle->poll(), Failure::invalidTransition);
    EXPECT_THROW_CASE(idle->cancel(), Failure::invalidTransition);
    auto process = std::make_shared<FakeDrumoProcess>();
    auto attempt = begun(process);

    // The termination is sent, but the handle still reports a running process. Calling the attempt
    // cancelled now would claim an end that nobody saw, so the request is journalled and the state
    // left open.
    auto snapshot = attempt->cancel();
    EXPECT_EQ(snapshot.state, State::terminationUnconfirmed);
    EXPECT_EQ(process->terminations, 1);
    EXPECT_EQ(recording->events.back().phase, "cancel_requested");
    EXPECT_EQ(recording->events.back().state, State::terminationUnconfirmed);
    EXPECT_THROW_CASE(attempt->cancel(), Failure::invalidTransition);

    // The end is seen by the poll. The closing phase is the same process_reconciled as for an
    // unconfirmed success, but the state recorded is cancelled and not failed, because a cancel
    // had been asked for.
    process->steer({FakeDrumoProcess::exited(143, "")});
    snapshot = attempt->poll();
    EXPECT_EQ(snapshot.state, State::cancelled);
    EXPECT_EQ(recording->events.back().phase, "process_reconciled");
    EXPECT_EQ(recording->events.back().state, State::cancelled);
    EXPECT_THROW_CASE(attempt->poll(), Failure::invalidTransition);
}

// A cancel that sees the end at once closes the attempt; a blocked attempt takes no poll.
TEST_F(ModelAttemptTest, CancelWithObservedEndClosesAtOnce) {
    auto process = std::make_shared<FakeDrumoProcess>();
    auto attempt = begun(process);
    // Steered before the cancel, so the end is already visible inside that call and no unconfirmed
    // state comes in between.
    process->steer({FakeDrumoProcess::exited(143, "")});
    EXPECT_EQ(attempt->cancel().state, State::cancelled);
    EXPECT_EQ(recording->events.back().state, State::cancelled);
    EXPECT_THROW_CASE(attempt->cancel(), Failure::invalidTransition);

    // This runtime shares the journal and the reservation id of the attempt just closed. It still
    // gets approvalRequired and not alreadyReserved, as the approval is checked before the journal
    // is asked to reserve.
    auto blocked = runtime(recording);
    EXPECT_THROW_CASE(blocked->begin(request("Never approved.")), Failure::approvalRequired);
    EXPECT_THROW_CASE(blocked->poll(), Failure::invalidTransition);
}

// A broker poll that fails claims nothing: the attempt waits unconfirmed, journals nothing, and
// even a clean exit seen later is recorded as failed.
TEST_F(ModelAttemptTest, AFailingBrokerPollIsNeverASuccess) {
    auto process = std::make_shared<FakeDrumoProcess>();
    auto attempt = begun(process);
    // From here the handle cannot be read at all, which says nothing about whether the process
    // lives. The attempt goes to terminationUnconfirmed without a row, so the journal still ends
    // with process_started.
    process->failSnapshots = true;
    EXPECT_THROW_CASE(attempt->poll(), Failure::terminationUnconfirmed);
    EXPECT_EQ(attempt->snapshot().state, State::terminationUnconfirmed);
    EXPECT_EQ(recording->events.size(), 2u);
    // Polling again under the same fault gives the same error and does not close the attempt, so
    // it can still be reconciled once the handle answers.
    EXPECT_THROW_CASE(attempt->poll(), Failure::terminationUnconfirmed);

    process->failSnapshots = false;
    // The handle answers again and reports a clean exit. The attempt left running when the poll
    // failed, so this counts as the end of an unconfirmed attempt and the verifier is not
    // consulted.
    process->steer({FakeDrumoProcess::exited(0, "{\"type\":\"turn.completed\"}\n")});
    EXPECT_EQ(attempt->poll().state, State::failed);
    EXPECT_EQ(recording->events.back().phase, "process_reconciled");
    EXPECT_EQ(recording->events.back().state, State::failed);
    EXPECT_EQ(verifier->calls, 0);
}

} // namespace
} // namespace tavrix::NativeDrumoModelAttemptRuntimeTests
