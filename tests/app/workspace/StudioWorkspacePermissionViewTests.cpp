// The workspace permission sheet and its task context: what is shown and enabled for each task
// situation, the second check of every action, the panels, the local model proposal and the
// read and create outcomes.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/connection/StudioAIConnectionChooser.hpp"
#include "app/support/ReturnKeyProbe.hpp"
#include "app/workspace/StudioScopedFileCreateModel.hpp"
#include "app/workspace/StudioWorkspacePermissionModel.hpp"
#include "app/workspace/StudioWorkspacePermissionView.hpp"
#include "app/workspace/StudioWorkspaceTaskContext.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace tavrix::StudioWorkspacePermissionViewTests {
namespace {

namespace fs = std::filesystem;
using Sheet = StudioWorkspacePermissionView;
using Context = StudioWorkspaceTaskContext;
using json = nlohmann::json;

// Expected texts hold Korean, so they are decoded explicitly as UTF-8 before being compared with a
// widget's QString.
QString sheetText(const char* utf8) { return QString::fromUtf8(utf8); }

// Finds a descendant at any depth by its prefixed object name, so "close" looks up
// "tavrix.permissions.close". Hidden widgets are found too. The result is null when no such widget
// exists or when it is not a W, so callers can tell a widget that is built but hidden from one
// that is gone.
template <class W = QWidget>
W* sheetChild(const QWidget& root, const QString& name) {
    return root.findChild<W*>(QStringLiteral("tavrix.permissions.") + name);
}
// Keeps the event loop running while it polls, which lets replies from workers be delivered. After
// 30 seconds it gives up and returns false, so the result has to be checked.
bool sheetWaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30'000); }
// Shown on the sheet: neither the widget nor one of its parents is hidden.
bool sheetShows(const QWidget* widget) { return widget != nullptr && widget->isVisibleTo(widget->window()); }

// A reviewed intake for run `runID` with one role "a"; its file scope lists exact read and write
// sets (a reviewed intake refuses a file scope without them).
NativeAgentWorkflowReviewedIntake sheetIntake(const std::string& runID) {
    // The goal and the deliverable below both occur word for word in this request, and their
    // provenance is computed by exact match against it. Changing one text means changing the
    // other.
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate candidate;
    candidate.goal = "Fix the login bug";
    candidate.deliverables = {"a regression test"};
    const auto draft = NativeIntentIntakeRuntime::prepare(
        "req-1", "proj", request, candidate, NativeIntentIntakeRuntime::exactMatchProvenance(request, candidate), {},
        std::string("2026-01-31T08:15:00Z"));
    // The argument order matters to the tests of the scope text: "docs" is allowed, "secret"
    // denied, docs/a.txt is the read set and docs/b.txt the write set.
    const auto scope =
        NativeIntentIntakeRuntime::scope(draft, "proj", {"docs"}, {"secret"}, std::vector<std::string>{"docs/a.txt"},
                                         std::vector<std::string>{"docs/b.txt"});
    // The content hash covers the run ID, the goal and the roles. install() configures the run
    // with the same goal and the same single role, so an intake made for "run-2" belongs with
    // install(store, "run-2", ...). Keep the two helpers in step when either changes.
    return NativeAgentWorkflowReviewedIntake::make(
        draft, std::string("session-1"), 3, std::string(64, 'b'),
        NativeAgentWorkflowReviewedIntake::contentSHA256(runID, "Fix the login bug", {test::role("a")}), scope);
}

// Builds a real store and a real sheet in the sandbox and replaces the file panels with a script.
// A test queues answers, clicks buttons by name, waits with settled() and then checks both the
// widgets and the models behind them.
class PermissionSheetTest : public test::WorkflowRunTest {
  protected:
    void SetUp() override {
        // The folder starts with one file of known content: "alpha" is what the read tests expect
        // back, and this file is the single one counted by the inspection flow.
        project = test::makeDirectory(sandbox.work() / "project");
        test::writeFile(project / "a.txt", "alpha");
    }
    // Jobs left on the global thread pool are waited for before the fixture's members are
    // destroyed. A job that needs more than 30 seconds fails the test.
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }

    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        // The coordinator is made once and then reused, so a second store in the same test would
        // share it.
        if (!coordinator) coordinator = makeCoordinator();
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journal();
        // An empty host list keeps the store's result independent of what is installed on the
        // machine running the tests.
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }
    // Gives the store a new current run. Called before makeSheet it provides the run the sheet
    // remembers; called afterwards it makes an open sheet stale. A failed ASSERT returns only from
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    static void install(TavrixStudioStore& store, const std::string& runID,
                        std::optional<NativeAgentWorkflowReviewedIntake> intake) {
        store.workflow().configureAgentWorkflow(runID, "Fix the login bug", {test::role("a")}, std::move(intake));
        ASSERT_TRUE(store.workflow().agentWorkflow());
    }
    // Takes optional collaborators from the caller, such as a create runtime or a model exchange.
    // The presenter and the readiness platform are always overwritten here, so setting those two
    // in `extra` has no effect.
    std::unique_ptr<Sheet> makeSheet(TavrixStudioStore& store, Sheet::Collaborators extra = {}) {
        Sheet::Collaborators collaborators = std::move(extra);
        collaborators.presenter = [this](QWidget*, const Sheet::PanelRequest& request) {
            // The request is recorded before the answer is looked up, so a dismissed panel is
            // counted in `requests` as well.
            requests.push_back(request);
            // An empty queue means the user dismissed the panel. Tests rely on this: to dismiss,
            // they click without queuing an answer.
            if (answers.empty()) return std::optional<fs::path>();
            // The answer leaves the queue before it is called. It runs at the moment the panel
            // would be open, so it can change the store in between, as the test that replaces the
            // run during the root panel does.
            auto answer = std::move(answers.front());
            answers.pop_front();
            return answer();
        };
        // Environment, executable and the lookup of installed applications are all fixed, so the
        // readiness result does not vary with the desktop the tests run on.
        DesktopSessionReadiness::Platform platform;
        platform.environment = {{"HOME", sandbox.home().string()},
                                {"XDG_CONFIG_HOME", (sandbox.home() / ".config").string()}};
        platform.executable = "/opt/tavrix/bin/Tavrix";
        platform.applicationInstalled = [] { return false; };
        collaborators.readinessPlatform = platform;
        auto sheet = std::make_unique<Sheet>(
            store.workflow(), [this] { ++dismissed; }, std::move(collaborators));
        sheet->show();
        QCoreApplication::processEvents();
        // The appearance task's listing is out first; an operation meanwhile would be ignored.
        EXPECT_TRUE(settled(*sheet));
        return sheet;
    }
    // Queues one path for one panel. Answers are used up in the order they were queued, so a test
    // that opens two panels needs two calls.
    void answer(fs::path path) {
        answers.push_back([path] { return std::optional<fs::path>(path); });
    }
    // QAbstractButton::click() ignores a disabled button but works on a hidden one. A test that
    // wants to reach an action's own check must therefore enable the button first, while a button
    // in a hidden group can be clicked as it is.
    static void click(const Sheet& sheet, const char* name) {
        auto* button = sheetChild<QPushButton>(sheet, QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        QCoreApplication::processEvents();
    }
    // Assumes the button exists, since the lookup is not checked for null. A hidden button can
    // still count as enabled, so visibility has to be checked separately through shows().
    static bool enabled(const Sheet& sheet, const char* name) {
        return sheetChild<QPushButton>(sheet, QString::fromLatin1(name))->isEnabled();
    }
    // False covers both a hidden widget and one that does not exist. Where the difference matters,
    // tests compare the lookup with nullptr instead.
    static bool shows(const Sheet& sheet, const char* name) {
        return sheetShows(sheetChild(sheet, QString::fromLatin1(name)));
    }
    // Waits until no model has a call out, then lets queued showing and deleting happen.
    static bool settled(const Sheet& sheet) {
        // A proposal request is tracked apart from the read model's busy flag, so both are polled;
        // leaving one out would let a test go on while the local model is still being asked.
        const bool done = sheetWaitFor([&] {
            return !sheet.fileRead().busy() && !sheet.fileRead().requestingProposal() && !sheet.fileCreate().busy() &&
                   !sheet.permissionModel().busy();
        });
        // qWait also delivers deferred deletions, which a plain processEvents() outside a running
        // loop can leave pending. Rows removed with deleteLater would otherwise still be found by
        // name.
        QTest::qWait(1);
        return done;
    }
    // Returns the text even when the label is hidden, and requires the label to exist.
    static QString labelText(const Sheet& sheet, const char* name) {
        return sheetChild<QLabel>(sheet, QString::fromLatin1(name))->text();
    }
    // The texts of every visible label of the sheet.
    static QStringList visibleTexts(const Sheet& sheet) {
        QStringList texts;
        for (const auto* label : sheet.findChildren<QLabel*>())
            if (sheetShows(label)) texts << label->text();
        return texts;
    }

    // The sandbox belongs to a base class and is constructed before this member, so its path can
    // be used in the initialiser.
    TavrixUserDefaults defaults{sandbox.work() / "config"};
    fs::path project;
    std::deque<std::function<std::optional<fs::path>()>> answers;
    // Every panel the sheet asked for, in order. Tests use the size to prove that no extra panel
    // was opened and the last entry to check its kind.
    std::vector<Sheet::PanelRequest> requests;
    int dismissed = 0;
};

// The task context's five situations; a run equal by value but another object is another run.
TEST_F(PermissionSheetTest, TaskContextTruthTable) {
    // `plain` and `twin` are built from identical arguments, so they differ only in their address.
    // That is what separates the "another object" row from the "same run" rows.
    const std::shared_ptr<NativeAgentWorkflowRuntime> plain = makeRun({test::role("a")}, false, false, "run-1");
    const std::shared_ptr<NativeAgentWorkflowRuntime> twin = makeRun({test::role("a")}, false, false, "run-1");
    const std::shared_ptr<NativeAgentWorkflowRuntime> scoped =
        makeRun({test::role("a")}, false, false, "run-2", sheetIntake("run-2"));
    const std::shared_ptr<NativeAgentWorkflowRuntime> none;

    // The rows follow two rules. Files need the remembered and the current run to be the same
    // object and, if it has a file scope, a chosen root. Auxiliary tools need the same object
    // without a file scope, root or not. So `scoped` with a root gives files true and auxiliary
    // false, and once the store drops that run both are false despite the root.
    struct Row {
        const char* label;
        std::shared_ptr<NativeAgentWorkflowRuntime> remembered;
        std::shared_ptr<NativeAgentWorkflowRuntime> current;
        bool root;
        bool files;
        bool auxiliary;
    };
    for (const auto& row :
         {Row{"both none", none, none, false, true, true}, Row{"both none, root", none, none, true, true, true},
          Row{"same run without intake", plain, plain, false, true, true},
          Row{"same run with a scope, no root", scoped, scoped, false, false, false},
          Row{"same run with a scope and a root", scoped, scoped, true, true, false},
          Row{"equal by value, another object", plain, twin, false, false, false},
          Row{"store dropped its run", scoped, none, true, false, false},
          Row{"store gained a run", none, plain, false, false, false}}) {
        SCOPED_TRACE(row.label);
        Context context(row.remembered);
        if (row.root) context.setRoot(fs::path("/anywhere/at/all")); // never compared with the scope
        EXPECT_EQ(context.canUseFiles(row.current), row.files);
        EXPECT_EQ(context.canUseAuxiliaryTools(row.current), row.auxiliary);
    }
}

// No run: no task group; folder inspection, recovery form, reading and creating all offered.
TEST_F(PermissionSheetTest, WithoutRunEverythingIsOffered) {
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    EXPECT_EQ(sheet->size(), QSize(Sheet::sheetWidth, Sheet::sheetHeight));
    EXPECT_EQ(sheet->findChildren<QScrollArea*>().size(), 1);
    EXPECT_FALSE(sheetShows(sheetChild(*sheet, QStringLiteral("group.task"))));
    EXPECT_FALSE(shows(*sheet, "task.stale"));
    EXPECT_TRUE(shows(*sheet, "workspace.choose"));
    EXPECT_TRUE(shows(*sheet, "recovery.form"));
    EXPECT_TRUE(enabled(*sheet, "file.choose"));
    EXPECT_TRUE(enabled(*sheet, "create.choose"));
    EXPECT_EQ(labelText(*sheet, "workspace.status"), sheetText(StudioWorkspacePermissionModel::initialMessage));

    click(*sheet, "close");
    EXPECT_EQ(dismissed, 1);
}

// A run whose intake has a file scope: nothing file-related until a root is chosen.
TEST_F(PermissionSheetTest, FileScopeWithoutRootDisablesFiles) {
    auto store = makeStore();
    // The run is installed before the sheet is built, so the sheet takes it as its own. In the
    // other order the buttons would be disabled because of staleness, not because of the missing
    // root.
    ASSERT_NO_FATAL_FAILURE(install(*store, "run-1", sheetIntake("run-1")));
    auto sheet = makeSheet(*store);
    EXPECT_TRUE(sheetShows(sheetChild(*sheet, QStringLiteral("group.task"))));
    // The three scope lines are expected as one run of text, so the labels are joined with a
    // newline and searched as a whole.
    const auto texts = visibleTexts(*sheet).join(QStringLiteral("\n"));
    EXPECT_TRUE(texts.contains(sheetText("작업: run-1 · 폴더 ID: proj")));
    EXPECT_TRUE(texts.contains(sheetText("읽기: docs/a.txt\n새 파일: docs/b.txt\n제외: secret")));
    EXPECT_FALSE(enabled(*sheet, "file.choose"));
    EXPECT_FALSE(enabled(*sheet, "create.choose"));
    EXPECT_TRUE(enabled(*sheet, "task.root"));
    EXPECT_FALSE(sheetShows(sheetChild(*sheet, QStringLiteral("group.workspace"))));
    // The recovery form is absent altogether here, not merely hidden, hence the comparison with
    // null.
    EXPECT_EQ(sheetChild(*sheet, QStringLiteral("recovery.form")), nullptr);

    // Pressed anyway (a stale drawing), the choosers open no panel.
    click(*sheet, "file.choose");
    click(*sheet, "create.choose");
    EXPECT_TRUE(requests.empty());
}

// The scope's lists: the exact sets joined with ", ", "미지정" twice without file access.
TEST(StudioWorkspacePermissionScopeText, ListsOrUnset) {
    NativeScopeDraft scope;
    scope.deny = {"secret", "build"};
    EXPECT_EQ(Sheet::scopeListsText(scope), sheetText("읽기: 미지정\n새 파일: 미지정\n제외: secret, build"));
    // Present but empty access differs from no access: the write set stays empty, so its line ends
    // after the label instead of reading "미지정". The deny list does not depend on file access and
    // is shown in both cases.
    scope.fileAccess = NativeScopeFileAccess{};
    scope.fileAccess->readSet = {"a.txt", "docs/b.txt"};
    scope.deny.clear();
    EXPECT_EQ(Sheet::scopeListsText(scope), sheetText("읽기: a.txt, docs/b.txt\n새 파일: \n제외: "));
}

// Choosing the task root clears both file models, keeps the typed text, shows the path and
// enables the file buttons; both models get the task's selection.
TEST_F(PermissionSheetTest, TaskRootBindsFolder) {
    auto store = makeStore();
    ASSERT_NO_FATAL_FAILURE(install(*store, "run-1", sheetIntake("run-1")));
    auto sheet = makeSheet(*store);
    QTest::keyClicks(sheetChild<QPlainTextEdit>(*sheet, QStringLiteral("create.content")), QStringLiteral("keep me"));
    // The models are called directly because the chooser buttons are disabled until a root exists.
    // This gives the root choice something to clear.
    sheet->fileCreate().select(project / "new.txt");
    sheet->fileRead().select(project / "a.txt");
    ASSERT_TRUE(settled(*sheet));
    // Without this precondition the later check that the scope is gone would pass even if nothing
    // had ever been selected.
    ASSERT_TRUE(sheet->fileRead().scope());

    answer(project);
    click(*sheet, "task.root");
    // Exactly one request shows that the direct selections above opened no panel and that the root
    // button opened one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, Sheet::PanelKind::folder);
    EXPECT_EQ(requests[0].message,
              sheetText("현재 작업의 폴더 ID에 대응하는 폴더를 선택하세요. 파일 읽기·쓰기는 별도 승인입니다."));
    EXPECT_FALSE(sheet->fileRead().scope());
    EXPECT_FALSE(sheet->fileCreate().target());
    EXPECT_EQ(sheet->fileCreate().content(), QStringLiteral("keep me"));
    EXPECT_EQ(sheet->taskContext().root(), project);
    ASSERT_TRUE(sheet->fileRead().taskSelection());
    EXPECT_EQ(sheet->fileRead().taskSelection()->root, project);
    EXPECT_EQ(sheet->fileCreate().taskSelection(), sheet->fileRead().taskSelection());
    EXPECT_TRUE(shows(*sheet, "task.root-path"));
    EXPECT_EQ(labelText(*sheet, "task.root-path"), QString::fromStdString(project.string()));
    EXPECT_TRUE(enabled(*sheet, "file.choose"));
    EXPECT_TRUE(enabled(*sheet, "create.choose"));
    // The auxiliary tools stay away for a task with a file scope.
    EXPECT_FALSE(sheetShows(sheetChild(*sheet, QStringLiteral("group.workspace"))));

    // Dismissing the root panel changes nothing.
    click(*sheet, "task.root");
    // No answer was queued, so the panel returned no path. Unlike the read chooser, whose
    // dismissal clears the group, the root chooser keeps its earlier choice.
    EXPECT_EQ(sheet->taskContext().root(), project);
    EXPECT_EQ(sheet->fileCreate().content(), QStringLiteral("keep me"));
}

// The store switching runs makes the sheet stale: every file action is disabled and refused.
TEST_F(PermissionSheetTest, SwitchedRunMakesSheetStale) {
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    // Both a read scope and a create proposal are brought to the point of approval first.
    // Otherwise the approve buttons would be unavailable anyway and the run switch would prove
    // nothing.
    answer(project / "a.txt");
    click(*sheet, "file.choose");
    answer(project / "new.txt");
    click(*sheet, "create.choose");
    ASSERT_TRUE(settled(*sheet));
    click(*sheet, "create.prepare");
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(sheet->fileRead().scope());
    ASSERT_TRUE(sheet->fileCreate().proposal());
    for (const auto* name : {"file.request-proposal", "file.approve", "create.prepare", "create.approve"})
        EXPECT_TRUE(shows(*sheet, name) && enabled(*sheet, name)) << name;

    // The new run has no intake and so no file scope. The sheet still goes stale, because it was
    // built without a run and the store now has one.
    ASSERT_NO_FATAL_FAILURE(install(*store, "run-2", std::nullopt));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isStale());
    EXPECT_TRUE(shows(*sheet, "task.stale"));
    EXPECT_EQ(labelText(*sheet, "task.stale"),
              sheetText("작업이 바뀌었습니다. 이 창을 닫고 현재 작업에서 다시 여세요."));
    for (const auto* name :
         {"file.choose", "file.request-proposal", "file.approve", "create.choose", "create.prepare", "create.approve"})
        EXPECT_FALSE(enabled(*sheet, name)) << name;
    EXPECT_TRUE(enabled(*sheet, "file.cancel"));
    EXPECT_TRUE(enabled(*sheet, "create.cancel"));
    EXPECT_FALSE(sheetShows(sheetChild(*sheet, QStringLiteral("group.workspace"))));
    // Removal of the form may be deferred, so its disappearance is waited for instead of being
    // checked at once.
    EXPECT_TRUE(sheetWaitFor([&] { return sheetChild(*sheet, QStringLiteral("recovery.form")) == nullptr; }));

    // A press that slipped through is refused by its own check: the models are cancelled.
    sheetChild<QPushButton>(*sheet, QStringLiteral("create.approve"))->setEnabled(true);
    // The button had to be enabled by hand, since click() does nothing on a disabled one. Only
    // then does the press reach the check inside the action.
    click(*sheet, "create.approve");
    EXPECT_FALSE(sheet->fileCreate().proposal());
    // The disk is checked as well as the model: a refused approval must leave no file behind.
    EXPECT_FALSE(fs::exists(project / "new.txt"));
    sheetChild<QPushButton>(*sheet, QStringLiteral("file.approve"))->setEnabled(true);
    click(*sheet, "file.approve");
    EXPECT_FALSE(sheet->fileRead().scope());
    EXPECT_FALSE(sheet->fileRead().result());
}

// A run installed while the task root panel is open: both file models cancelled, no root set.
TEST_F(PermissionSheetTest, RunReplacedWhileRootPanelOpen) {
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    answer(project / "new.txt");
    click(*sheet, "create.choose");
    // No settling is needed before this check, because the create model already has its target
    // when click() returns.
    ASSERT_TRUE(sheet->fileCreate().target());
    auto* storePointer = store.get();
    // The answer runs inside the presenter, so the store changes its run after the sheet opened
    // the panel and before it receives the path. The returned folder is a valid one, which leaves
    // the changed run as the only reason to reject it.
    answers.push_back([this, storePointer] {
        install(*storePointer, "run-2", sheetIntake("run-2"));
        return std::optional<fs::path>(project);
    });
    // The root button belongs to the (hidden) task group; the action still checks after its panel.
    click(*sheet, "task.root");
    // One request came from the create chooser and one from the root button, so the panel did open
    // and the refusal came after it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(sheet->taskContext().root());
    EXPECT_FALSE(sheet->fileCreate().target());
    EXPECT_FALSE(sheet->fileRead().taskSelection());
    EXPECT_FALSE(sheet->fileCreate().taskSelection());
}

// Folder inspection through the sheet: choose, held, allow and continue, the record.
TEST_F(PermissionSheetTest, FolderInspectionFlow) {
    // With the a.txt from SetUp this gives one file and one folder, the counts expected in the
    // status text below.
    test::makeDirectory(project / "sub");
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    answer(project);
    click(*sheet, "workspace.choose");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].acceptLabel, sheetText("이 폴더 선택"));
    ASSERT_TRUE(settled(*sheet));
    EXPECT_TRUE(shows(*sheet, "workspace.inspect"));
    // The inspection shows the canonical path of the folder, whereas the task root is shown
    // exactly as it was chosen.
    EXPECT_EQ(labelText(*sheet, "workspace.path"), QString::fromStdString(fs::canonical(project).string()));
    click(*sheet, "workspace.inspect");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_TRUE(shows(*sheet, "workspace.approve-resume"));
    ASSERT_TRUE(sheet->permissionModel().pendingRequestID());
    // Copied out of the model because it names the pending row and is compared again after the
    // grant and after the replay.
    const auto requestID = *sheet->permissionModel().pendingRequestID();
    EXPECT_TRUE(sheetShows(sheetChild(*sheet, QString::fromStdString("workspace.pending." + requestID))));
    EXPECT_TRUE(shows(*sheet, "workspace.record"));
    EXPECT_FALSE(shows(*sheet, "workspace.record-text")); // collapsed at first

    click(*sheet, "workspace.approve-resume");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(labelText(*sheet, "workspace.status"), sheetText("점검 결과를 저장했습니다. 파일 1개 · 폴더 1개"));
    EXPECT_FALSE(shows(*sheet, "workspace.approve-resume"));
    sheetChild<QAbstractButton>(*sheet, QStringLiteral("workspace.record-toggle"))->click();
    EXPECT_TRUE(shows(*sheet, "workspace.record-text"));
    EXPECT_TRUE(labelText(*sheet, "workspace.record-text").startsWith(QString::fromStdString("작업: " + requestID)));

    // Inspecting again replays the recorded outcome; nothing stays pending.
    click(*sheet, "workspace.inspect");
    ASSERT_TRUE(settled(*sheet));
    // The unchanged identifier is what marks a replay. A new inspection of the folder would have
    // come with a new one.
    EXPECT_EQ(sheet->permissionModel().receipt()->requestID, requestID);
    EXPECT_TRUE(sheet->permissionModel().pendingRequests().empty());
    EXPECT_FALSE(sheetChild(*sheet, QString::fromStdString("workspace.pending." + requestID)));
}

// A pending request is listed by a new sheet and restored from its row.
TEST_F(PermissionSheetTest, PendingRowRestores) {
    {
        // This model lives only within the inner block and is gone before the store and the sheet
        // exist. The sheet can thus learn of the request only from what the authority stored.
        StudioWorkspacePermissionModel earlier;
        earlier.select(project);
        ASSERT_TRUE(sheetWaitFor([&] { return !earlier.busy(); }));
        earlier.inspect();
        ASSERT_TRUE(sheetWaitFor([&] { return !earlier.busy(); }));
        ASSERT_TRUE(earlier.awaitingPermission());
    }
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    ASSERT_TRUE(sheetWaitFor([&] { return sheet->permissionModel().pendingRequests().size() == 1; }));
    const auto request = sheet->permissionModel().pendingRequests().front();
    // 57 characters are the 21 of "workspace-inspection-" plus the 36 of a UUID with hyphens.
    EXPECT_EQ(request.requestID.size(), 57u);
    const auto name = QString::fromStdString("workspace.pending." + request.requestID);
    auto* row = sheetChild<QPushButton>(*sheet, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), sheetText("중단된 점검 불러오기: ") + QString::fromStdString(request.workspacePath));
    row->click();
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(sheet->permissionModel().pendingRequestID(), request.requestID);
    EXPECT_TRUE(shows(*sheet, "workspace.approve-resume"));
}

// A file that is not UTF-8 text shows its hash and the notice, never its bytes.
TEST_F(PermissionSheetTest, NonUTF8ReadShowsHashOnly) {
    // The length is given explicitly because the third byte is zero; without it the string would
    // end after two bytes. 0xff never occurs in UTF-8, so the content cannot pass as text.
    const std::string bytes("\xff\xfe\x00\x80", 4);
    test::writeFile(project / "binary.dat", bytes);
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    answer(project / "binary.dat");
    click(*sheet, "file.choose");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(requests.back().kind, Sheet::PanelKind::file);
    ASSERT_TRUE(shows(*sheet, "file.approve"));
    EXPECT_TRUE(labelText(*sheet, "file.digest").startsWith(sheetText("승인 SHA-256: ")));
    click(*sheet, "file.approve");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(labelText(*sheet, "file.hash"), QString::fromStdString("SHA-256: " + sha256Hex(bytes)));
    EXPECT_EQ(labelText(*sheet, "file.content"), sheetText(Sheet::notUTF8Text));

    // UTF-8 text is shown as it is.
    answer(project / "a.txt");
    // The second choice replaces the finished read of the binary file in the same sheet, so this
    // also shows that the notice does not stick.
    click(*sheet, "file.choose");
    ASSERT_TRUE(settled(*sheet));
    click(*sheet, "file.approve");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(labelText(*sheet, "file.content"), QStringLiteral("alpha"));
}

// Dismissing the read panel after a file was prepared leaves the group empty.
TEST_F(PermissionSheetTest, DismissedReadPanelClears) {
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    answer(project / "a.txt");
    click(*sheet, "file.choose");
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(sheet->fileRead().scope());
    click(*sheet, "file.choose"); // dismissed
    EXPECT_FALSE(sheet->fileRead().scope());
    EXPECT_FALSE(shows(*sheet, "file.path"));
}

// A create receipt with an unknown outcome shows its status, digest and the model's red message.
TEST_F(PermissionSheetTest, UnknownCreateOutcome) {
    auto store = makeStore();
    Sheet::Collaborators collaborators;
    // The hook throws at the first checkpoint it is called for, so the approved create breaks off
    // part way. The runtime can then confirm neither success nor failure and reports
    // outcome_unknown.
    collaborators.createRuntime = std::make_shared<NativeScopedFileCreateRuntime>(
        sandbox.work() / "create-journal",
        [](NativeScopedFileCreateRuntime::Checkpoint) { throw std::runtime_error("stop"); });
    auto sheet = makeSheet(*store, std::move(collaborators));
    // The content is typed before preparing, because the digest in the receipt is computed over
    // exactly these five bytes.
    QTest::keyClicks(sheetChild<QPlainTextEdit>(*sheet, QStringLiteral("create.content")), QStringLiteral("hello"));
    answer(project / "new.txt");
    click(*sheet, "create.choose");
    EXPECT_EQ(requests.back().kind, Sheet::PanelKind::save);
    click(*sheet, "create.prepare");
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(shows(*sheet, "create.approve"));
    click(*sheet, "create.approve");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(labelText(*sheet, "create.receipt"),
              QString::fromStdString("결과: outcome_unknown · SHA-256: " + sha256Hex(std::string("hello"))));
    EXPECT_TRUE(shows(*sheet, "create.error"));
    EXPECT_EQ(labelText(*sheet, "create.error"), sheetText(StudioScopedFileCreateModel::outcomeUnknownMessage));
}

// The task changing while the local model works: the read is cancelled when the reply lands.
TEST_F(PermissionSheetTest, TaskChangeDuringProposalCancelsRead) {
    auto store = makeStore();
    std::promise<void> gate;
    // A shared future can be copied, which keeps the lambda that captures it copyable as well; a
    // plain future would make it move-only.
    const auto opened = gate.get_future().share();
    Sheet::Collaborators collaborators;
    collaborators.exchange = [opened](const auto&, const auto&) {
        opened.wait();
        // The reply is a well-formed call for the file that was chosen, so it is the change of
        // task, not the reply, that cancels the read.
        return std::vector<NativeStudioToolCall>{
            NativeStudioToolCall{"call-1", "tavrix_read_selected_file", R"({"relative_path":"a.txt"})"}};
    };
    auto sheet = makeSheet(*store, std::move(collaborators));
    answer(project / "a.txt");
    click(*sheet, "file.choose");
    ASSERT_TRUE(settled(*sheet));
    click(*sheet, "file.request-proposal");
    EXPECT_TRUE(sheet->fileRead().requestingProposal());
    EXPECT_FALSE(enabled(*sheet, "file.request-proposal"));
    click(*sheet, "file.request-proposal"); // one request at a time

    // The run has to change while the exchange is still blocked. Opening the gate first would let
    // the proposal land in the old task.
    ASSERT_NO_FATAL_FAILURE(install(*store, "run-2", std::nullopt));
    gate.set_value();
    ASSERT_TRUE(settled(*sheet));
    EXPECT_FALSE(sheet->fileRead().scope());
    EXPECT_FALSE(sheet->fileRead().proposedCall());
    EXPECT_FALSE(shows(*sheet, "file.approve"));
}

// The local model proposes the read through one required tool call.
class PermissionProposalTest : public PermissionSheetTest {
  protected:
    // The served model list and the saved contract both use this name, so the contract refers to a
    // model the server offers.
    static constexpr const char* modelName = "qwen-test";
    // Starts a local HTTP server that gives one canned chat reply, then saves a contract pointing
    // at it. It is called before the sheet asks for a proposal; the test without a contract simply
    // leaves it out.
    void serve(json chatReply) {
        server.server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"status":"ok"})", "application/json");
        });
        server.server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(json{{"data", {{{"id", modelName}}}}}.dump(), "application/json");
        });
        server.server.Post("/v1/chat/completions",
                           [this, chatReply](const httplib::Request& request, httplib::Response& response) {
                               // This runs on a server thread. The test reads the list only after
                               // settled() has seen the request finish.
                               chatBodies.push_back(request.body);
                               response.set_content(chatReply.dump(), "application/json");
                           });
        server.start();
        (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, modelName, 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }
    static json proposalReply(const std::string& path) {
        // In the chat completions format the arguments are a string that itself contains JSON,
        // hence the inner dump() instead of a nested object.
        const json call{
            {"id", "call-7"},
            {"type", "function"},
            {"function", {{"name", "tavrix_read_selected_file"}, {"arguments", json{{"relative_path", path}}.dump()}}}};
        return json{{"choices",
                     {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", {call}}}}}}}};
    }

    test::FakeHTTPServer server;
    std::vector<std::string> chatBodies;
};

TEST_F(PermissionProposalTest, OneCallIsShownAsProposal) {
    serve(proposalReply("a.txt"));
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    answer(project / "a.txt");
    click(*sheet, "file.choose");
    ASSERT_TRUE(settled(*sheet));
    // Kept from before the proposal, to show later that the digest to be approved is no longer
    // that of the scope alone.
    const auto scopeDigest = sheet->fileRead().scope()->scopeDigest();
    click(*sheet, "file.request-proposal");
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(shows(*sheet, "file.proposal")) << sheet->fileRead().errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(labelText(*sheet, "file.proposal"), sheetText("제안: tavrix_read_selected_file · call-7"));
    EXPECT_FALSE(enabled(*sheet, "file.request-proposal")); // a proposal awaits approval
    ASSERT_EQ(chatBodies.size(), 1u);
    const auto body = json::parse(chatBodies.front());
    // The request names the one function the model has to call, so the choice of tool is not left
    // to the model.
    EXPECT_EQ(body["tool_choice"]["function"]["name"], "tavrix_read_selected_file");
    EXPECT_NE(sheet->fileRead().approvalDigest(), scopeDigest);
    click(*sheet, "file.approve");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(labelText(*sheet, "file.content"), QStringLiteral("alpha"));
}

// Without a saved contract the proposal fails once, with the read model's message; the rows go.
TEST_F(PermissionProposalTest, NoContractFailsWithoutRetry) {
    // serve() is not called, so no contract exists and the request fails without any server being
    // involved.
    auto store = makeStore();
    auto sheet = makeSheet(*store);
    answer(project / "a.txt");
    click(*sheet, "file.choose");
    ASSERT_TRUE(settled(*sheet));
    click(*sheet, "file.request-proposal");
    ASSERT_TRUE(settled(*sheet));
    EXPECT_EQ(labelText(*sheet, "file.error"),
              sheetText("모델 제안을 확인하지 못했습니다. 자동 재요청하지 않습니다. 연결 상태를 확인하세요."));
    EXPECT_TRUE(shows(*sheet, "file.error"));
    EXPECT_FALSE(shows(*sheet, "file.path"));
    EXPECT_FALSE(shows(*sheet, "file.approve"));
}

// Only a receipt in state "succeeded" yields calls, even when a timed-out reply carries one.
TEST(StudioWorkspacePermissionProposal, OnlySucceededRepliesPropose) {
    NativeStudioLocalLLMResult result;
    result.toolCalls = {NativeStudioToolCall{"call-1", "tavrix_read_selected_file", R"({"relative_path":"a.txt"})"}};
    // Only the state changes from here on while the tool calls stay filled in, so every refusal
    // below is due to the state. The comparison is exact: "Succeeded" with a capital letter and
    // the empty state are refused too.
    result.receipt.state = "succeeded";
    EXPECT_EQ(Sheet::proposalCalls(result), result.toolCalls);
    for (const auto* state : {"client_timeout_server_unconfirmed", "cancelled", "failed", "Succeeded", ""}) {
        SCOPED_TRACE(state);
        result.receipt.state = state;
        EXPECT_THROW_CASE((void)Sheet::proposalCalls(result), NativeScopedFileReadError::denied);
    }
    const auto taskID = Sheet::newProposalTaskID();
    // 50 characters are the 14 of "file-proposal-" plus 36, the length of a UUID with hyphens. The
    // last check shows that no capital letter occurs in it.
    EXPECT_EQ(taskID.size(), 50u);
    EXPECT_EQ(taskID.rfind("file-proposal-", 0), 0u);
    EXPECT_EQ(QString::fromStdString(taskID).toLower().toStdString(), taskID);
}

// The AI connection sheet's permissions page is this sheet; "닫기" clears the store's sheet.
TEST_F(PermissionSheetTest, ConnectionSheetPermissionsPage) {
    auto store = makeStore();
    // Declared before the host, so it is destroyed after the host that points to it.
    QWidget anchor;
    StudioAIConnectionSheetHost host(*store, &anchor);
    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::permissions);
    QCoreApplication::processEvents();
    ASSERT_NE(host.dialog(), nullptr);
    auto* sheet = host.dialog()->findChild<Sheet*>(QString::fromLatin1(Sheet::identifier));
    ASSERT_NE(sheet, nullptr);
    // Nothing carries the generic page name: the permission sheet itself fills the dialog.
    EXPECT_EQ(host.dialog()->findChild<QWidget*>(QStringLiteral("tavrix.studio.ai-connection.permissions")), nullptr);
    sheetChild<QPushButton>(*sheet, QStringLiteral("close"))->click();
    QCoreApplication::processEvents();
    // The button has to reset the state in the store, not just hide the dialog, or the store would
    // still ask for the page.
    EXPECT_FALSE(store->navigation().aiConnectionSheet());
}

// The connection sheet stays over its window from page to page: the taller permission page,
// opened from the chooser, does not hang below the window.
TEST_F(PermissionSheetTest, ConnectionSheetStaysInsideItsWindow) {
    auto store = makeStore();
    QWidget window;
    window.setGeometry(60, 40, 1280, 800);
    auto* anchor = new QWidget(&window);
    // The anchor ends at y = 730 in a window 800 high, so only 70 pixels remain below it. A sheet
    // simply hung under the anchor would leave the window.
    anchor->setGeometry(400, 700, 80, 30);
    window.show();
    StudioAIConnectionSheetHost host(*store, anchor);
    // Both rectangles are in screen coordinates and without window frames: this one is mapped from
    // the client area, and geometry() of a top-level dialog is given the same way.
    const QRect bounds(window.mapToGlobal(QPoint(0, 0)), window.size());
    // The chooser comes first and again last, so changes to a taller page and back to the chooser
    // are both covered.
    for (const auto page :
         {StudioAIConnectionSheet::chooser, StudioAIConnectionSheet::permissions, StudioAIConnectionSheet::local,
          StudioAIConnectionSheet::cli, StudioAIConnectionSheet::hosts, StudioAIConnectionSheet::chooser}) {
        SCOPED_TRACE(static_cast<int>(page));
        store->navigation().setAIConnectionSheet(page);
        // Changing the page, laying it out and moving the dialog can each queue further events, so
        // one turn of the loop may not be enough.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        ASSERT_NE(host.dialog(), nullptr);
        const QRect shown = host.dialog()->geometry();
        EXPECT_TRUE(bounds.contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    }
    store->navigation().setAIConnectionSheet(std::nullopt);
    QCoreApplication::processEvents();
}

// Return or Enter in any field of any page of the connection dialog presses none of its buttons
// and changes nothing on disk; on the permission page an inspection held for its grant stays held
// (the grant is recorded only by pressing "허용하고 점검 계속").
TEST_F(PermissionSheetTest, ReturnInAnyFieldPressesNothing) {
    auto store = makeStore();
    QWidget anchor;
    StudioAIConnectionSheetHost host(*store, &anchor);
    int fields = 0;
    for (const auto page :
         {StudioAIConnectionSheet::chooser, StudioAIConnectionSheet::local, StudioAIConnectionSheet::cli,
          StudioAIConnectionSheet::hosts, StudioAIConnectionSheet::permissions}) {
        SCOPED_TRACE(static_cast<int>(page));
        store->navigation().setAIConnectionSheet(page);
        QCoreApplication::processEvents();
        ASSERT_NE(host.dialog(), nullptr);
        host.dialog()->show();
        QTest::qWait(1);
        // The snapshot is taken after the page is shown, so whatever opening it writes is not
        // blamed on the key presses.
        const auto before = test::returnProbeTree(sandbox.base());
        int reached = 0;
        EXPECT_EQ(test::returnProbePressed(*host.dialog(), &reached), QStringList());
        EXPECT_EQ(store->navigation().aiConnectionSheet(), page);
        EXPECT_EQ(test::returnProbeTree(sandbox.base()), before);
        fields += reached;
    }
    // Guards against an empty success: if the probe had found no field on any page, the
    // comparisons above would all have passed.
    EXPECT_GT(fields, 0);

    // An inspection held for the folder's grant, with the recovery form beside it, on a sheet in
    // a plain dialog: its own buttons must not answer Return there either.
    QDialog dialog;
    // The dialog is declared before the sheet, so the sheet is destroyed first and removes itself
    // from its parent. In the reverse order the dialog would delete its child and the unique_ptr
    // would delete it again.
    auto sheet = makeSheet(*store);
    (new QVBoxLayout(&dialog))->addWidget(sheet.get());
    dialog.show();
    answer(project);
    click(*sheet, "workspace.choose");
    ASSERT_TRUE(settled(*sheet));
    click(*sheet, "workspace.inspect");
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(sheet->permissionModel().awaitingPermission());
    auto* approve = sheetChild<QPushButton>(*sheet, QStringLiteral("workspace.approve-resume"));
    ASSERT_TRUE(sheetShows(approve));
    EXPECT_FALSE(approve->isDefault());
    // Under a QDialog a push button is auto-default unless told otherwise, and Return could then
    // press it. The check has meaning only because the sheet sits in a dialog by now.
    EXPECT_FALSE(approve->autoDefault());
    auto* recoveryField = sheet->findChild<QLineEdit*>(QStringLiteral("tavrix.permissions.recovery.workspace"));
    ASSERT_TRUE(sheetShows(recoveryField));
    // A real folder is filled in so that pressing the recovery button would have something to work
    // on and would not go unnoticed for lack of input.
    recoveryField->setText(QString::fromStdString(project.string()));
    const auto before = test::returnProbeTree(sandbox.base());
    int reached = 0;
    EXPECT_EQ(test::returnProbePressed(dialog, &reached), QStringList());
    EXPECT_GE(reached, 3);
    // Work started by an unwanted press would finish on a worker, so it is given time to land
    // before the state and the files are compared.
    ASSERT_TRUE(settled(*sheet));
    EXPECT_TRUE(sheet->permissionModel().awaitingPermission());
    // The whole sandbox is compared, so a recorded grant would show up here even if the model
    // still claimed to be waiting.
    EXPECT_EQ(test::returnProbeTree(sandbox.base()), before);
}

} // namespace
} // namespace tavrix::StudioWorkspacePermissionViewTests
