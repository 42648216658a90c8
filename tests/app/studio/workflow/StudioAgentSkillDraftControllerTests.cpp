#include "app/studio/workflow/StudioAgentSkillDraftController.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

namespace tavrix::StudioAgentSkillDraftControllerTests {
namespace {

using Controller = StudioAgentSkillDraftController;
using J = nlohmann::json;

// Runs the event loop until `done` holds (a worker's answer is one queued call).
template <class Done>
bool turnUntil(Done&& done) {
    return QTest::qWaitFor(done, 20'000);
}
// Lets answers already on their way land.
void drain() { QTest::qWait(100); }

J role(const std::string& id, std::vector<std::string> dependencies = {}) {
    return {{"id", id},
            {"prompt", "Do " + id},
            {"provider", "codex"},
            {"dependencies", dependencies},
            {"skills", J::array({{{"id", "style"}, {"instructions", "Be brief."}}})}};
}

std::string plan(const std::vector<J>& roles, const std::string& goal = "Fix the login bug") {
    return J{{"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", "run-1"}, {"goal", goal}, {"roles", roles}}.dump();
}

NativeSkillCatalog::Selection selection() {
    return {sha256Hex(std::string("style-skill")), "Style guide", "file:///skills/style/",
            NativeSkillCatalog::Kind::owned, sha256Hex(std::string("SKILL.md text"))};
}

const std::string manifest = sha256Hex(std::string("manifest"));

// What a capture of `chosen` returns, bound like the real reader binds it.
NativeSkillSourceBinding::Snapshot snapshot(const NativeSkillCatalog::Selection& chosen, std::vector<std::string> ids,
                                            const std::string& manifestSHA256) {
    NativeSkillSourceBinding binding;
    binding.selection = chosen;
    binding.conditionalDocumentIDs = std::move(ids);
    binding.documentSHA256 = {{"SKILL.md", chosen.sha256}, {"references/reading-manifest.json", manifestSHA256}};
    binding.sourceSHA256 =
        NativeSkillSourceBinding::digest(chosen, binding.conditionalDocumentIDs, binding.documentSHA256);
    return {binding, "[SKILL.md]\nBe exact."};
}

class StudioAgentSkillDraftControllerTest : public test::StudioViewTest {
  protected:
    // Loaders that count their calls; the reading list can be held until the test lets it go.
    std::unique_ptr<Controller> controller(TavrixStudioStore& store, std::string text,
                                           std::optional<std::int64_t> revision = std::nullopt) {
        auto options = [this](const NativeSkillCatalog::Selection&, const Controller::Sources&,
                              const CancellationToken&) {
            ++optionsCalls;
            if (holdOptions) release.get_future().wait();
            NativeSkillSourceBinding::ReadingOptions read;
            read.manifestSHA256 = manifest;
            read.conditionalDocuments = {{"examples", "references/examples.md", "when asked", "examples"}};
            ++optionsAnswered;
            return read;
        };
        auto capture = [this](const NativeSkillCatalog::Selection& chosen, const std::vector<std::string>& ids,
                              const Controller::Sources&, const std::string&, const CancellationToken&) {
            ++captureCalls;
            return Controller::Capture{snapshot(chosen, ids, capturedManifest), nullptr};
        };
        return std::make_unique<Controller>(store, std::move(text), revision, options, capture);
    }
    // Selects role `roleID` and waits for the reading list.
    static void choose(Controller& draft, const std::string& roleID) {
        draft.setSelectedRoleID(roleID);
        draft.select(selection());
        ASSERT_TRUE(turnUntil([&] { return !draft.isLoading(); }));
    }
    static void settleJournal(Controller& draft) {
        ASSERT_TRUE(turnUntil([&] { return !draft.isJournalBusy(); }));
    }

    std::atomic<int> optionsCalls{0};
    std::atomic<int> optionsAnswered{0};
    std::atomic<int> captureCalls{0};
    bool holdOptions = false;
    std::promise<void> release;
    std::string capturedManifest = manifest;
};

// Saving and re-reading under the revision check: a first save writes revision 1 into the data
// root's journal; an editor that never read the stored draft cannot overwrite it; after a re-read
// it saves revision 2. The journal's size limit is exact.
TEST_F(StudioAgentSkillDraftControllerTest, SaveAndLoadTable) {
    auto store = makeStore();
    auto first = controller(*store, Controller::emptyPlan);
    first->saveDraft();
    first->saveDraft(); // pressed while the first save is out: nothing
    settleJournal(*first);
    EXPECT_EQ(first->revision(), 1);
    EXPECT_EQ(first->notice(), std::string(Controller::savedNotice));
    EXPECT_TRUE(std::filesystem::exists(NativeRuntimeDataRoot::tavrixRoot() / "studio" / "agent-workflows" /
                                        "editable-draft.json"));

    auto second = controller(*store, "another text");
    second->saveDraft();
    settleJournal(*second);
    EXPECT_EQ(second->notice(), std::string(Controller::saveFailedNotice));
    EXPECT_EQ(second->text(), "another text");
    EXPECT_EQ(second->revision(), std::nullopt);

    second->loadDraft();
    settleJournal(*second);
    EXPECT_EQ(second->text(), Controller::emptyPlan);
    EXPECT_EQ(second->revision(), 1);
    EXPECT_EQ(second->notice(), std::string(Controller::loadedNotice));
    second->setText("edited");
    second->saveDraft();
    settleJournal(*second);
    EXPECT_EQ(second->revision(), 2);

    // The first editor's revision is now stale.
    first->saveDraft();
    settleJournal(*first);
    EXPECT_EQ(first->notice(), std::string(Controller::saveFailedNotice));
    EXPECT_EQ(first->revision(), 1);

    struct Case {
        std::size_t bytes;
        bool saved;
    };
    for (const auto& item : {Case{262'144, true}, Case{262'145, false}}) {
        SCOPED_TRACE(item.bytes);
        second->setText(std::string(item.bytes, 'x'));
        const auto before = second->revision();
        second->saveDraft();
        settleJournal(*second);
        EXPECT_EQ(second->notice(), std::string(item.saved ? Controller::savedNotice : Controller::saveFailedNotice));
        EXPECT_EQ(second->revision(), item.saved ? std::optional<std::int64_t>(*before + 1) : before);
    }
}

// Text typed while a read or a save is out wins: a read that lands after it replaces nothing and
// says so; a save that lands after it does not claim the newer text is saved.
TEST_F(StudioAgentSkillDraftControllerTest, TypingDuringTheJournalCallIsKept) {
    auto store = makeStore();
    auto stored = controller(*store, Controller::emptyPlan);
    stored->saveDraft();
    settleJournal(*stored);
    ASSERT_EQ(stored->revision(), 1);
    struct Case {
        const char* label;
        bool load;
        bool typeWhileOut;
        std::string text;
        const char* notice;
    };
    const Case cases[] = {
        {"read, nothing typed", true, false, Controller::emptyPlan, Controller::loadedNotice},
        {"read, typed meanwhile", true, true, "typed while reading", Controller::loadKeptEditNotice},
        {"save, nothing typed", false, false, "saved text", Controller::savedNotice},
        {"save, typed meanwhile", false, true, "typed while saving", Controller::savedBeforeEditNotice},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        auto draft = controller(*store, item.load ? "old text" : "saved text");
        if (!item.load) {
            draft->loadDraft(); // the stored revision, so the save may replace it
            settleJournal(*draft);
            draft->setText("saved text");
        }
        if (item.load)
            draft->loadDraft();
        else
            draft->saveDraft();
        // The answer is one queued call: this edit lands before it.
        if (item.typeWhileOut) draft->setText(item.text);
        settleJournal(*draft);
        EXPECT_EQ(draft->text(), item.text);
        EXPECT_EQ(draft->notice(), std::string(item.notice));
    }
    // What the typed-over save stored is what was pressed.
    auto reader = controller(*store, "x");
    reader->loadDraft();
    settleJournal(*reader);
    EXPECT_EQ(reader->text(), "saved text");
}

// A skill chosen while a save of the same text is out stays chosen when the save lands: its
// reading list, held until the save's answer was seen, is still taken.
TEST_F(StudioAgentSkillDraftControllerTest, ChoiceBegunWhileASaveIsOutSurvivesItsAnswer) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("a")}));
    holdOptions = true;
    draft->saveDraft();
    // The save's answer is one queued call: nothing of it has landed yet.
    draft->setSelectedRoleID("a");
    draft->select(selection());
    ASSERT_TRUE(draft->isLoading());
    settleJournal(*draft);
    EXPECT_EQ(draft->revision(), 1);
    EXPECT_EQ(draft->notice(), std::string(Controller::savedNotice));
    EXPECT_TRUE(draft->selection());
    EXPECT_TRUE(draft->isLoading());
    release.set_value();
    ASSERT_TRUE(turnUntil([&] { return !draft->isLoading(); }));
    EXPECT_TRUE(draft->selection());
    ASSERT_TRUE(draft->readingOptions());
    EXPECT_EQ(draft->readingOptions()->manifestSHA256, manifest);
    EXPECT_EQ(optionsAnswered, 1);
}

// Re-reading with nothing stored keeps the text and forgets the revision.
TEST_F(StudioAgentSkillDraftControllerTest, LoadWithNothingStored) {
    auto store = makeStore();
    auto draft = controller(*store, "typed", 4);
    draft->loadDraft();
    settleJournal(*draft);
    EXPECT_EQ(draft->text(), "typed");
    EXPECT_EQ(draft->revision(), std::nullopt);
    EXPECT_EQ(draft->notice(), std::string(Controller::nothingStoredNotice));
}

// Role ids follow the text; a text that does not read gives none.
TEST_F(StudioAgentSkillDraftControllerTest, RoleIDsFollowTheText) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("b"), role("a", {"b"})}));
    EXPECT_EQ(draft->roleIDs(), (std::vector<std::string>{"b", "a"}));
    draft->setText("{");
    EXPECT_TRUE(draft->roleIDs().empty());
    draft->setText(plan({role("c")}));
    EXPECT_EQ(draft->roleIDs(), (std::vector<std::string>{"c"}));
}

// Without a role of the draft nothing is read; the same text keeps a loaded choice, one more
// character clears the choice, the list, the intake and the notice.
TEST_F(StudioAgentSkillDraftControllerTest, ChoiceBelongsToTheText) {
    auto store = makeStore();
    const auto text = plan({role("a")});
    auto draft = controller(*store, text);
    draft->select(selection());
    EXPECT_EQ(draft->notice(), std::string(Controller::noRoleNotice));
    draft->setSelectedRoleID("missing");
    draft->select(selection());
    EXPECT_EQ(draft->notice(), std::string(Controller::noRoleNotice));
    EXPECT_EQ(optionsCalls, 0);

    choose(*draft, "a");
    EXPECT_EQ(optionsCalls, 1);
    EXPECT_EQ(draft->notice(), std::string(Controller::readingListReadyNotice));
    ASSERT_TRUE(draft->readingOptions());
    draft->setConditional("examples", true);
    draft->setConditional("unknown", true);
    EXPECT_EQ(draft->conditionalDocumentIDs(), (std::set<std::string>{"examples"}));

    draft->setText(text);
    EXPECT_TRUE(draft->selection());
    EXPECT_TRUE(draft->readingOptions());
    EXPECT_TRUE(draft->notice());

    draft->setText(text + " ");
    EXPECT_FALSE(draft->selection());
    EXPECT_FALSE(draft->readingOptions());
    EXPECT_TRUE(draft->conditionalDocumentIDs().empty());
    EXPECT_FALSE(draft->notice());
    EXPECT_EQ(draft->selectedRoleID(), "a");
}

// A reading list that arrives after the conversation changed is not used.
TEST_F(StudioAgentSkillDraftControllerTest, ListAfterConversationChangeIsDropped) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("a")}));
    holdOptions = true;
    draft->setSelectedRoleID("a");
    draft->select(selection());
    EXPECT_TRUE(draft->isLoading());
    EXPECT_EQ(draft->notice(), std::string(Controller::readingListNotice));
    store->conversations().setActiveChatSessionId(std::string("session-other"));
    release.set_value();
    ASSERT_TRUE(turnUntil([&] { return !draft->isLoading(); }));
    EXPECT_EQ(draft->notice(), std::string(Controller::changedContextNotice));
    EXPECT_FALSE(draft->readingOptions());
    EXPECT_FALSE(draft->selection());
}

// Cancelling while the list is out drops its answer silently.
TEST_F(StudioAgentSkillDraftControllerTest, CancelDropsTheLateList) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("a")}));
    holdOptions = true;
    draft->setSelectedRoleID("a");
    draft->select(selection());
    draft->cancel();
    EXPECT_EQ(draft->notice(), std::string(Controller::cancelledNotice));
    release.set_value();
    ASSERT_TRUE(turnUntil([&] { return optionsAnswered == 1; }));
    drain();
    EXPECT_EQ(draft->notice(), std::string(Controller::cancelledNotice));
    EXPECT_FALSE(draft->readingOptions());
}

// Attaching inserts the skill as "source-" and the first 32 characters of the selection id; a
// capture whose manifest digest moved leaves the text as it was.
TEST_F(StudioAgentSkillDraftControllerTest, AttachInsertsOrLeavesTheText) {
    auto store = makeStore();
    const auto text = plan({role("a")});
    auto draft = controller(*store, text);

    capturedManifest = sha256Hex(std::string("changed manifest"));
    choose(*draft, "a");
    draft->attach();
    EXPECT_EQ(draft->notice(), std::string(Controller::capturingNotice));
    ASSERT_TRUE(turnUntil([&] { return !draft->isLoading(); }));
    EXPECT_EQ(draft->notice(), std::string(Controller::attachFailedNotice));
    EXPECT_EQ(draft->text(), text);
    EXPECT_FALSE(draft->selection());

    capturedManifest = manifest;
    choose(*draft, "a");
    draft->setConditional("examples", true);
    draft->attach();
    ASSERT_TRUE(turnUntil([&] { return !draft->isLoading(); }));
    const auto expectedID = "source-" + selection().id.substr(0, 32);
    const auto roles = NativeAgentWorkflowPlan::decode(asBytes(draft->text())).roles;
    ASSERT_EQ(roles.size(), 1U);
    ASSERT_EQ(roles[0].skills.size(), 2U);
    EXPECT_EQ(roles[0].skills[1].id, expectedID);
    EXPECT_EQ(roles[0].skills[1].sourceBinding->conditionalDocumentIDs, (std::vector<std::string>{"examples"}));
    EXPECT_NE(draft->notice()->find("a 역할 초안에 Style guide을 추가했습니다. 문서 2개"), std::string::npos);
    EXPECT_EQ(draft->selectedRoleID(), "a");
    EXPECT_EQ(captureCalls, 2);

    // Attaching while the list is still out starts no capture.
    holdOptions = true;
    draft->select(selection());
    draft->attach();
    EXPECT_EQ(draft->notice(), std::string(Controller::changedContextNotice));
    release.set_value();
    ASSERT_TRUE(turnUntil([&] { return optionsAnswered == 3; }));
    drain();
    EXPECT_EQ(captureCalls, 2);
}

// A file scope is written into the reviewed intake, denied paths winning; an outdated caller or
// another conversation is refused.
TEST_F(StudioAgentSkillDraftControllerTest, FileScope) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("a")}));
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate candidate;
    candidate.goal = "Fix the login bug";
    candidate.deliverables = {"a regression test"};
    draft->prepareIntake("req-1", "proj", request, candidate);
    EXPECT_EQ(draft->notice(), std::string(Controller::intakePreparedNotice));
    draft->applyReviewedIntake(request, "proj");
    EXPECT_EQ(draft->notice(), std::string(Controller::intakeAppliedNotice));

    const auto text = draft->text();
    const auto scope = [&](const std::string& expected) {
        draft->applyFileScope("proj", {"src/app", "src", "docs"}, {"src"}, {}, {}, expected, draft->revision());
    };
    try {
        scope(text + " ");
        ADD_FAILURE() << "no error";
    } catch (const Error<NativeAgentWorkflowError>& error) {
        EXPECT_EQ(error.code(), NativeAgentWorkflowError::staleReviewedIntake);
    }
    store->conversations().setActiveChatSessionId(std::string("session-other"));
    try {
        scope(text);
        ADD_FAILURE() << "no error";
    } catch (const Error<NativeAgentWorkflowError>& error) {
        EXPECT_EQ(error.code(), NativeAgentWorkflowError::invalidReviewedIntake);
    }
    EXPECT_EQ(draft->text(), text);

    store->conversations().setActiveChatSessionId(std::nullopt);
    scope(text);
    EXPECT_EQ(draft->notice(), std::string(Controller::fileScopeAppliedNotice));
    const auto written = NativeAgentWorkflowPlan::decode(asBytes(draft->text())).reviewedIntake->fileScope;
    ASSERT_TRUE(written);
    EXPECT_EQ(written->allow, (std::vector<std::string>{"docs"}));
    EXPECT_EQ(written->deny, (std::vector<std::string>{"src"}));
}

// A prepared intake is usable only for the same request and project.
TEST_F(StudioAgentSkillDraftControllerTest, IntakeBelongsToItsRequest) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("a")}));
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate candidate;
    candidate.goal = "Fix the login bug";
    candidate.deliverables = {"a regression test"};
    draft->prepareIntake("req-1", "proj", request, candidate);
    const auto text = draft->text();
    EXPECT_THROW(draft->applyReviewedIntake(request + "!", "proj"), Error<NativeAgentWorkflowError>);
    EXPECT_FALSE(draft->intakeDraft());
    EXPECT_EQ(draft->text(), text);
}

// A field typed that does not occur in the request word for word refuses the preparation and
// leaves nothing prepared; empty optional fields are no obstacle, a blank entry is the
// runtime's refusal.
TEST_F(StudioAgentSkillDraftControllerTest, IntakeFieldsMustOccurInTheRequest) {
    auto store = makeStore();
    auto draft = controller(*store, plan({role("a")}));
    const std::string request = "Fix the login bug and add a regression test. Do not touch billing.";
    struct Case {
        NativeIntentIntakeCandidate candidate;
        bool prepared;
    };
    const std::vector<Case> cases{
        {{"Fix the login bug", {"a regression test"}, "", {"touch billing"}, ""}, true},
        {{"Fix the login bug", {"a regression test", "   "}, "", {}, ""}, false},
        {{"Fix the login bug", {"a regression test"}, "", {}, ""}, true},
        {{"Fix the signup bug", {"a regression test"}, "", {}, ""}, false},
        {{"Fix the login bug", {"a regression test", "a changelog"}, "", {}, ""}, false},
        {{"Fix the login bug", {"a regression test"}, "the mobile app", {}, ""}, false},
        {{"Fix the login bug", {"a regression test"}, "", {"touch payroll"}, ""}, false},
        {{"Fix the login bug", {"a regression test"}, "", {}, "all tests pass"}, false},
    };
    for (const auto& c : cases) {
        draft->prepareIntake("req-0", "proj", request, cases.front().candidate);
        ASSERT_TRUE(draft->intakeDraft());
        if (c.prepared) {
            draft->prepareIntake("req-1", "proj", request, c.candidate);
            EXPECT_TRUE(draft->intakeDraft()) << c.candidate.goal;
        } else {
            EXPECT_THROW(draft->prepareIntake("req-1", "proj", request, c.candidate), Error<NativeIntentIntakeError>);
            EXPECT_FALSE(draft->intakeDraft()) << c.candidate.goal;
        }
    }
}

} // namespace
} // namespace tavrix::StudioAgentSkillDraftControllerTests
