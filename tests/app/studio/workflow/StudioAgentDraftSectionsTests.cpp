// The plan draft's three writing sections of the agent workflow sheet: the skill draft controls
// with the vault picker, the request review preparation and the file scope editor.
#include "app/archive/SkillVaultStore.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/studio/workflow/StudioAgentSkillVaultPicker.hpp"
#include "app/studio/workflow/StudioFileScopeDraftView.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix::StudioAgentDraftSectionsTests {
namespace {

using View = StudioAgentRestoreView;
using Controller = StudioAgentSkillDraftController;
using J = nlohmann::json;

// Spins the Qt event loop until the predicate holds or 20 seconds pass, then returns whether it
// held. A plain sleep would keep back the queued signals and results that the predicates wait for,
// so tests assert on this instead and a timeout ends the test.
template <class Done>
bool turnUntil(Done&& done) {
    return QTest::qWaitFor(done, 20'000);
}

// Expected texts are Korean literals in UTF-8, so they are decoded explicitly before being
// compared with what a label holds.
QString u(const char* value) { return QString::fromUtf8(value); }

// The sheet is built on a store passed by reference, so each test declares the store first; locals
// die in reverse order and the view goes before the store.
class DraftSectionsTest : public test::WorkflowRunTest {
  protected:
    // The coordinator is made on the first call and reused, so a test that builds one store per
    // loop round shares it between them. The skill source provider captures the fixture and asks
    // sources() again each time it is called, so the store must not outlive the fixture.
    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        if (!coordinator) coordinator = makeCoordinator();
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journal();
        // An empty list stands in for host inspection, so the results do not depend on what is
        // installed on the machine.
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        collaborators.agentSkillSourceProvider = [this] { return sources(); };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }
    // Only the sandbox data root is given. writeSkill() scans with the same sources that the
    // store's provider returns, so a skill written there looks the same to both.
    std::vector<NativeSkillCatalog::Source> sources() const {
        return NativeSkillCatalog::sources(std::nullopt, sandbox.dataRoot(), std::nullopt);
    }
    // With a null controller the sheet still answers controller(); passing one lets a test put in
    // a fake reader, and that controller then stays owned by the caller. The sheet has to be
    // shown, because shown() and texts() rely on isVisible(), which is false until the window is
    // up.
    std::unique_ptr<View> sheet(TavrixStudioStore& store, Controller* controller = nullptr) {
        auto made = std::make_unique<View>(store, controller, true, std::nullopt);
        made->resize(760, 1000);
        made->show();
        return made;
    }
    // Role a comes first and role b depends on it. Tests address them by position, roles[0] for a
    // and roles[1] for b, so the order is part of the contract.
    static std::string plan() {
        J roles = J::array({test::role("a").toJSON(), test::role("b", {"a"}).toJSON()});
        return J{{"schema", "tavrix.agent_workflow_plan.v1"},
                 {"runID", "run-1"},
                 {"goal", "Fix the login bug"},
                 {"roles", roles}}
            .dump(2);
    }
    // Replaces the whole plan text, as a user pasting over the editor would. A failed ASSERT
    // leaves only this helper, not the calling test.
    static void type(View& view, const std::string& text) {
        auto* editor = view.findChild<QPlainTextEdit*>(QStringLiteral("agent-workflow.plan-json"));
        ASSERT_NE(editor, nullptr);
        editor->setPlainText(QString::fromStdString(text));
    }
    // Searches the whole subtree by object name and finds hidden widgets too, so a non-null result
    // says nothing about visibility; shown() is for that. A widget of another type gives null even
    // when the name matches.
    template <class T = QPushButton>
    static T* find(const QObject& root, const QString& name) {
        return root.findChild<T*>(name);
    }
    // Shown: the widget and every ancestor up to the sheet are not hidden.
    static bool shown(const QWidget* widget) { return widget != nullptr && widget->isVisible(); }
    // Pending events run first so that label changes still in the queue are counted. Each entry is
    // a label's full text, so contains() on the result needs the whole string and not a part of
    // it.
    static QStringList texts(const QWidget& root) {
        QCoreApplication::processEvents();
        QStringList lines;
        for (auto* label : root.findChildren<QLabel*>())
            if (label->isVisible()) lines << label->text();
        return lines;
    }
    // Triggers the role's menu action directly, so no popup has to be opened. The action is named
    // after the role id, so the plan must already hold that role or the assertion fails.
    static void pickRole(View& view, const std::string& roleID) {
        auto* action = view.findChild<QAction*>(QString::fromStdString("agent-workflow.skill-role." + roleID));
        ASSERT_NE(action, nullptr);
        action->trigger();
    }
    // An owned skill with one conditional document d1.
    NativeSkillCatalog::Selection writeSkill() {
        const auto folder = sandbox.dataRoot() / "skills" / "alpha";
        // SKILL.md is required and read in every case, while d1 sits under the conditional
        // documents and so becomes a check box in the sheet. Document paths are relative to the
        // skill folder, not to the references folder that holds this manifest.
        const J manifest{{"schema_version", "1.0"},
                         {"protocol", "complete_reading_v1"},
                         {"partial_reading_forbidden", true},
                         {"required_documents", J::array({{{"id", "skill"},
                                                           {"path", "SKILL.md"},
                                                           {"when", "always"},
                                                           {"purpose", "the skill"},
                                                           {"read_policy", "complete_file"}}})},
                         {"conditional_documents", J::array({{{"id", "d1"},
                                                              {"path", "references/d1.md"},
                                                              {"when", "when examples help"},
                                                              {"purpose", "worked examples"},
                                                              {"read_policy", "complete_file"}}})}};
        test::writeFile(folder / "SKILL.md", "---\nname: Alpha\ndescription: d\n---\nDo the thing.\n");
        test::writeFile(folder / "references" / "reading-manifest.json", PlatformJSON::prettySorted(manifest));
        test::writeFile(folder / "references" / "d1.md", "Example one.\n");
        // The selection is taken from a real scan rather than built by hand, so its id and digest
        // match the files just written. If the scan found nothing, at(0) would throw and end the
        // test.
        const auto snapshot = NativeSkillCatalog::scan(sources());
        EXPECT_EQ(snapshot.entries.size(), 1u);
        return NativeSkillCatalog::Selection(snapshot.entries.at(0));
    }
    // Makes a role review pending, which leaves role a "awaiting_approval".
    static void awaitApproval(View& view, TavrixStudioStore& store) {
        // The steps depend on each other: registering creates the workflow, the workflow supplies
        // the risk contract, the observation carries that contract's digest, and only then is the
        // review requested. Each click is followed by settle(), since the next step reads what the
        // store has finished.
        find(view, QStringLiteral("agent-workflow.register-plan"))->click();
        ASSERT_TRUE(test::settle(store));
        ASSERT_TRUE(store.workflow().agentWorkflow());
        // The digest comes from the registered contract and is not a fixed value, so the
        // observation matches role a as the plan currently describes it.
        const auto digest = store.workflow().agentWorkflow()->riskContract("a")->sha256();
        (void)store.workflow().setAgentRoleRiskObservation("a", NativeAgentRiskObservation{digest, {}});
        find(view, QStringLiteral("agent-workflow.review.a"))->click();
        ASSERT_TRUE(test::settle(store));
        ASSERT_TRUE(view.review());
    }
    // Writes a screenshot into the test binary folder for people to look at; it checks that the
    // image exists and was saved, not what it shows. The waits let layout and painting finish. The
    // scroll bar clamps its value, so asking for 300 when the maximum is 120 gives 120.
    static void save(QWidget& widget, const char* name, int scrollTo) {
        QTest::qWait(300);
        if (auto* scroll = widget.findChild<QScrollArea*>()) {
            scroll->verticalScrollBar()->setValue(scrollTo);
            QTest::qWait(50);
        }
        const auto image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(QDir(QString::fromUtf8(TAVRIX_TEST_BINARY_DIR)).filePath(QString::fromUtf8(name))));
    }

    // Settings live under the sandbox and are passed to every store that makeStore() builds, so
    // stores made in the same test share them.
    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// --- skill draft controls --------------------------------------------------------------------------

// Without roles the picker and vault button are off and the hint shows; with role a the vault
// button cancels the controller's choice and makes a request of the current draft.
TEST_F(DraftSectionsTest, SkillControlsFollowTheRoles) {
    auto store = makeStore();
    // Set before the vault button is clicked, because the picker request records the active
    // conversation and the test compares it below.
    store->conversations().setActiveChatSessionId(std::string("session-1"));
    auto view = sheet(*store);
    auto* role = find<QToolButton>(*view, QStringLiteral("agent-workflow.skill-role"));
    auto* vault = find(*view, QStringLiteral("agent-workflow.skill-vault"));
    ASSERT_NE(role, nullptr);
    ASSERT_NE(vault, nullptr);
    EXPECT_FALSE(role->isEnabled());
    EXPECT_EQ(role->text(), u("역할을 선택하세요"));
    EXPECT_FALSE(vault->isEnabled());
    EXPECT_TRUE(
        texts(*view).contains(u("위 JSON에 역할을 작성하거나 저장한 초안을 읽으세요. 역할의 skills가 비어 있어도 "
                                "원문을 추가할 수 있습니다.")));
    EXPECT_FALSE(shown(find<QWidget>(*view, QStringLiteral("agent-workflow.skill-cancel"))));

    type(*view, plan());
    EXPECT_TRUE(role->isEnabled());
    EXPECT_FALSE(vault->isEnabled()); // no role chosen yet
    ASSERT_NE(view->findChild<QAction*>(QStringLiteral("agent-workflow.skill-role.b")), nullptr);
    pickRole(*view, "a");
    EXPECT_EQ(view->controller().selectedRoleID(), std::string("a"));
    EXPECT_EQ(role->text(), u("a"));
    EXPECT_TRUE(vault->isEnabled());
    EXPECT_FALSE(
        texts(*view).contains(u("위 JSON에 역할을 작성하거나 저장한 초안을 읽으세요. 역할의 skills가 비어 있어도 "
                                "원문을 추가할 수 있습니다.")));

    // The request captures the draft's text and revision, the role and the conversation at the
    // moment of the click. The checks below pin each of them, since a later pick is judged against
    // this record.
    vault->click();
    ASSERT_TRUE(view->skillPickerRequest());
    const auto& request = *view->skillPickerRequest();
    EXPECT_EQ(request.text, view->controller().text());
    EXPECT_EQ(request.revision, view->controller().revision());
    EXPECT_EQ(request.roleID, "a");
    EXPECT_EQ(request.sessionID, std::string("session-1"));
    ASSERT_NE(view->skillPicker(), nullptr);

    // The selected role leaves the draft: the vault button goes off although the id is still set.
    view->skillPickerCancelled(request.id);
    // Erasing index 0 removes role a and moves b to the front. The dependency of b on a is cleared
    // as well, otherwise the plan would name a role it no longer has.
    J edited = J::parse(plan());
    edited["roles"].erase(0);
    edited["roles"][0]["dependencies"] = J::array();
    view->controller().setText(edited.dump());
    EXPECT_FALSE(vault->isEnabled());
    // The menu is rebuilt from the current draft: the entry for no role stays first and only b
    // follows it, so the removed role cannot be chosen again.
    QStringList names;
    for (auto* action : role->menu()->actions())
        names << action->objectName();
    EXPECT_EQ(names, (QStringList{u("agent-workflow.skill-role.none"), u("agent-workflow.skill-role.b")}));
}

// A chosen skill shows its source and reading list; d1 is ticked, then attached to role a only.
TEST_F(DraftSectionsTest, AttachRealSkillToOneRole) {
    const auto chosen = writeSkill();
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    pickRole(*view, "a");
    // Kept as parsed JSON for the comparison after attaching, so the checks look at the content of
    // the roles and not at formatting.
    const auto before = J::parse(view->controller().text());
    find(*view, QStringLiteral("agent-workflow.skill-vault"))->click();
    ASSERT_NE(view->skillPicker(), nullptr);
    // Chooses through the picker object without going through its list. The request closes at
    // once, while the reading list arrives later, which is why the test then waits for
    // readingOptions().
    view->skillPicker()->choose(chosen);
    EXPECT_FALSE(view->skillPickerRequest());
    EXPECT_TRUE(shown(find<QWidget>(*view, QStringLiteral("agent-workflow.skill-cancel")))); // while loading too
    ASSERT_TRUE(turnUntil([&] { return view->controller().readingOptions().has_value(); }));
    QCoreApplication::processEvents();

    const auto lines = texts(*view);
    EXPECT_TRUE(lines.contains(u("선택한 원문: Alpha · owned")));
    EXPECT_TRUE(lines.contains(u("SKILL.md SHA-256: ") + QString::fromStdString(chosen.sha256)));
    EXPECT_TRUE(lines.contains(u("d1 · references/d1.md")));
    EXPECT_TRUE(lines.contains(u("조건: when examples help")));
    EXPECT_TRUE(lines.contains(u("용도: worked examples")));
    auto* box = find<QCheckBox>(*view, QStringLiteral("agent-workflow.skill-document.d1"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    // Ticking the box only records d1 in the controller's set; the plan text changes when the
    // skill is attached.
    box->setChecked(true);
    EXPECT_EQ(view->controller().conditionalDocumentIDs(), (std::set<std::string>{"d1"}));
    save(*view, "agent-workflow-skill-reading-list.png", 300);

    find(*view, QStringLiteral("agent-workflow.skill-attach"))->click();
    // Attaching finishes in the event loop. Both conditions are needed: the load has ended and the
    // selection has been cleared, which marks the choice as used up.
    ASSERT_TRUE(turnUntil([&] { return !view->controller().isLoading() && !view->controller().selection(); }));
    const auto after = J::parse(view->controller().text());
    // Role a gains exactly one skill and role b stays equal to its earlier JSON. The text of d1
    // must appear inside role a, which shows that the document's content is copied into the plan
    // and not just its path.
    EXPECT_EQ(after["roles"][0]["skills"].size(), before["roles"][0]["skills"].size() + 1);
    EXPECT_EQ(after["roles"][1], before["roles"][1]);
    EXPECT_NE(after["roles"][0].dump().find("Example one."), std::string::npos);
    EXPECT_FALSE(shown(find<QWidget>(*view, QStringLiteral("agent-workflow.skill-cancel"))));
}

// Reading lists with and without conditional documents, from a fake reader.
TEST_F(DraftSectionsTest, ReadingListTable) {
    // One case has no conditional documents and expects the note that says so; the other has two,
    // expects no note and gets two check boxes.
    struct Case {
        std::vector<NativeSkillSourceBinding::ConditionalDocument> documents;
        bool emptyNote;
    };
    for (const auto& c :
         std::vector<Case>{{{}, true}, {{{"d1", "refs/d1.md", "w", "p"}, {"d2", "refs/d2.md", "w2", "p2"}}, false}}) {
        auto store = makeStore();
        // The reader here ignores the selection and opens no files, so the skill folder named
        // below need not exist. The documents are copied into the closure, so the reader does not
        // depend on the lifetime of the loop's table.
        auto controller = std::make_unique<Controller>(*store, plan(), std::nullopt,
                                                       [documents = c.documents](const Controller::Selection&,
                                                                                 const Controller::Sources&,
                                                                                 const CancellationToken&) {
                                                           NativeSkillSourceBinding::ReadingOptions options;
                                                           options.manifestSHA256 = sha256Hex(std::string("manifest"));
                                                           options.conditionalDocuments = documents;
                                                           return options;
                                                       });
        auto view = sheet(*store, controller.get());
        pickRole(*view, "a");
        controller->select({sha256Hex(std::string("s")), "Style", "file:///skills/style/",
                            NativeSkillCatalog::Kind::configured, sha256Hex(std::string("md"))});
        ASSERT_TRUE(turnUntil([&] { return controller->readingOptions().has_value(); }));
        const auto lines = texts(*view);
        EXPECT_EQ(lines.contains(u("조건부 문서가 없습니다. 필수 문서만 읽어 추가합니다.")), c.emptyNote);
        EXPECT_TRUE(
            lines.contains(u("읽기 목록 SHA-256: ") + QString::fromStdString(sha256Hex(std::string("manifest")))));
        EXPECT_TRUE(lines.contains(u("/skills/style/")));
        EXPECT_TRUE(lines.contains(u("선택한 원문: Style · configured")));
        // Counts the check boxes in the whole sheet, so it also proves that no other section
        // contributes one here: 0 in the first case and 2 in the second.
        EXPECT_EQ(view->findChildren<QCheckBox*>().size(), static_cast<qsizetype>(c.documents.size()));
        auto* attach = find(*view, QStringLiteral("agent-workflow.skill-attach"));
        ASSERT_NE(attach, nullptr);
        // Nothing has been ticked at this point, so attaching needs only the required documents.
        EXPECT_TRUE(attach->isEnabled());
        // The sheet goes first, while the controller and the store it was given are still alive.
        view.reset();
    }
}

// While a role awaits approval the choosing controls are off; cancel stays usable.
TEST_F(DraftSectionsTest, AwaitingApprovalBlocksChoosing) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    // The role is picked before the review starts, because the role button is disabled once
    // approval is pending.
    pickRole(*view, "a");
    awaitApproval(*view, *store);
    ASSERT_EQ(store->workflow().agentWorkflowStates().at("a"), "awaiting_approval");
    // A choice that arrives anyway shows its list with everything but cancel disabled.
    view->controller().setSelectedRoleID(std::string("a"));
    // Goes straight to the controller, past the disabled buttons, to bring about a choice that
    // lands during the approval. The sheet must then still offer a way out, which is cancel.
    view->controller().select({sha256Hex(std::string("s")), "Style", "file:///skills/style/",
                               NativeSkillCatalog::Kind::owned, sha256Hex(std::string("md"))});
    EXPECT_FALSE(find<QToolButton>(*view, QStringLiteral("agent-workflow.skill-role"))->isEnabled());
    EXPECT_FALSE(find(*view, QStringLiteral("agent-workflow.skill-vault"))->isEnabled());
    auto* cancel = find(*view, QStringLiteral("agent-workflow.skill-cancel"));
    EXPECT_TRUE(shown(cancel));
    EXPECT_TRUE(cancel->isEnabled());
    // click() does nothing on a disabled button, so openSkillVault() is also called directly to
    // check that the method itself refuses while approval is pending.
    find(*view, QStringLiteral("agent-workflow.skill-vault"))->click();
    view->openSkillVault();
    EXPECT_FALSE(view->skillPickerRequest());
    const auto text = view->controller().text();
    // Called directly for the same reason: the method has to leave the draft text alone even when
    // no button stands in the way.
    view->attachSkill();
    EXPECT_EQ(view->controller().text(), text);
    cancel->click();
    EXPECT_FALSE(view->controller().isLoading());
    EXPECT_FALSE(view->controller().selection());
}

// --- the vault picker ------------------------------------------------------------------------------

// The picker is titled for its role; cancel and Escape clear the request and cancel the choice.
TEST_F(DraftSectionsTest, PickerCancelAndEscape) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    pickRole(*view, "a");
    // Both ways out run on one sheet, so the second round also shows that a new picker can be
    // opened after the first was cancelled.
    for (const bool escape : {false, true}) {
        find(*view, QStringLiteral("agent-workflow.skill-vault"))->click();
        // QPointer turns null when the picker is deleted. The sheet lets go of the picker at once,
        // but the object may live on until the event loop deletes it, so the end of the round
        // waits for this pointer to clear.
        QPointer<StudioAgentSkillVaultPicker> picker = view->skillPicker();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->objectName(), u("agent-workflow.skill-picker"));
        EXPECT_EQ(picker->windowModality(), Qt::WindowModal);
        EXPECT_GE(picker->minimumWidth(), 780);
        EXPECT_GE(picker->minimumHeight(), 520);
        ASSERT_TRUE(turnUntil([&] { return picker->isVisible(); }));
        EXPECT_TRUE(texts(*picker).contains(u("a 역할에 넣을 원문 선택")));
        ASSERT_NE(picker->vault(), nullptr);
        if (escape)
            QTest::keyClick(picker.data(), Qt::Key_Escape);
        else
            find(*picker, QStringLiteral("agent-workflow.skill-picker-cancel"))->click();
        EXPECT_FALSE(view->skillPickerRequest());
        EXPECT_EQ(view->skillPicker(), nullptr);
        // Cancelling is an ordinary way to leave, so it must not put a notice in the sheet.
        EXPECT_EQ(view->controller().notice(), std::nullopt);
        ASSERT_TRUE(turnUntil([&] { return !picker; }));
    }
}

// A plan edit closes the picker and its late pick does nothing; an older picker's pick does
// nothing either; a pick for the same draft, role and conversation selects, text unchanged.
TEST_F(DraftSectionsTest, PickerPicksTable) {
    const auto chosen = writeSkill();
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    pickRole(*view, "a");

    find(*view, QStringLiteral("agent-workflow.skill-vault"))->click();
    QPointer<StudioAgentSkillVaultPicker> first = view->skillPicker();
    ASSERT_TRUE(first);
    auto edited = J::parse(plan());
    edited["goal"] = "Fix the signup bug";
    // Changing only the goal is enough to close the picker: its request was made for the earlier
    // text, and role a still exists in the new one.
    type(*view, edited.dump(2));
    EXPECT_FALSE(view->skillPickerRequest());
    EXPECT_EQ(view->skillPicker(), nullptr);
    // The closed picker may or may not have been deleted by now, so the pointer is tested before
    // it is used.
    if (first) first->choose(chosen); // a late pick
    EXPECT_FALSE(view->controller().selection());

    pickRole(*view, "a");
    find(*view, QStringLiteral("agent-workflow.skill-vault"))->click();
    // The id is copied out before the cancel, since the request it belongs to is gone afterwards.
    const auto older = view->skillPickerRequest()->id;
    view->skillPickerCancelled(older);
    find(*view, QStringLiteral("agent-workflow.skill-vault"))->click();
    ASSERT_TRUE(view->skillPickerRequest());
    // Draft, role and conversation are the same as before, yet the id must be new. It is the only
    // thing that tells an answer from the older picker apart from one for the open request.
    EXPECT_NE(view->skillPickerRequest()->id, older);
    // The answer for the older id is dropped without side effects: nothing is selected, and the
    // newer request stays open for its own picker.
    view->skillPicked(older, chosen);
    EXPECT_TRUE(view->skillPickerRequest());
    EXPECT_FALSE(view->controller().selection());

    // Choosing a skill only selects it and starts the reading; the draft must stay byte for byte
    // the same until the skill is attached.
    const auto text = view->controller().text();
    view->skillPicker()->choose(chosen);
    EXPECT_FALSE(view->skillPickerRequest());
    EXPECT_EQ(view->skillPicker(), nullptr);
    ASSERT_TRUE(view->controller().selection());
    EXPECT_EQ(view->controller().selection()->id, chosen.id);
    EXPECT_EQ(view->controller().text(), text);
    // Lets the load finish before the sheet and store are destroyed.
    ASSERT_TRUE(turnUntil([&] { return !view->controller().isLoading(); }));
}

// Two pickers in a row each make their own vault model; hiding one stops a load in flight.
TEST_F(DraftSectionsTest, PickerLoadStopsOnHide) {
    auto store = makeStore();
    std::atomic<bool> stopped{false};
    std::atomic<int> loads{0};
    // Checks the token every 5 ms for at most 2000 rounds, about 10 seconds. That is shorter than
    // the 20 seconds of turnUntil(), so a stop that never came would end the loader with stopped
    // still false and fail the wait below, not hang the test.
    auto loader = [&](const SkillVaultStore::Sources&, const std::stop_token& token) {
        ++loads;
        for (int i = 0; i < 2000 && !token.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = token.stop_requested();
        return NativeSkillCatalog::Snapshot{};
    };
    // A QPointer, so a vault destroyed together with the first picker reads as null in the second
    // round and does not dangle.
    QPointer<SkillVaultStore> firstVault;
    for (int round = 0; round < 2; ++round) {
        StudioAgentSkillVaultPicker picker(*store, "a", nullptr, nullptr, nullptr, loader);
        picker.show();
        ASSERT_NE(picker.vault(), nullptr);
        EXPECT_NE(picker.vault(), firstVault.data());
        if (round == 0) firstVault = picker.vault();
        EXPECT_TRUE(picker.vault()->isLoading());
        // Hiding is held back until the loader has really started; otherwise the stop could reach
        // a load that never ran and the flag would stay false.
        ASSERT_TRUE(turnUntil([&] { return loads == round + 1; }));
        picker.hide();
        // The model reports that it is no longer loading as soon as the picker is hidden. The
        // loader itself notices the stop a little later, so that is waited for separately.
        EXPECT_FALSE(picker.vault()->isLoading());
        ASSERT_TRUE(turnUntil([&] { return stopped.load(); }));
        // Cleared so that the second round has to see its own stop and cannot pass on the first
        // one's.
        stopped = false;
    }
    EXPECT_EQ(loads, 2);
}

// The role picker's text is never drawn under its menu arrow: the button is as wide as the text,
// the arrow and the style's margins, whichever text it shows.
TEST_F(DraftSectionsTest, RolePickerLeavesRoomForItsArrow) {
    auto store = makeStore();
    auto view = sheet(*store);
    auto* role = find<QToolButton>(*view, QStringLiteral("agent-workflow.skill-role"));
    ASSERT_NE(role, nullptr);
    // The arrow's width comes from the widget's own style, so the check holds whichever style the
    // test runs under.
    const int arrow = role->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, role);
    // Events run first so that a pending resize is counted. The bound is the text's width plus the
    // arrow, without margins: a text of 150 pixels and an arrow of 20 need at least 170.
    const auto roomy = [&] {
        QCoreApplication::processEvents();
        return role->width() >= role->fontMetrics().horizontalAdvance(role->text()) + arrow;
    };
    EXPECT_TRUE(roomy()) << role->width();
    // The long role id makes the text much wider than a one-letter role would, so a button with a
    // fixed width would fail the second check.
    J roles = J::array({test::role("reviewer-of-the-long-name").toJSON()});
    type(*view, J{{"schema", "tavrix.agent_workflow_plan.v1"},
                  {"runID", "run-1"},
                  {"goal", "Fix the login bug"},
                  {"roles", roles}}
                    .dump());
    pickRole(*view, "reviewer-of-the-long-name");
    EXPECT_EQ(role->text(), u("reviewer-of-the-long-name"));
    EXPECT_TRUE(roomy()) << role->width();
}

// --- request review preparation --------------------------------------------------------------------

class IntakeTest : public DraftSectionsTest {
  protected:
    // The goal "Fix the login bug" and the deliverable "a regression test" both occur in this text
    // word for word, while "Fix the signup bug" does not. The tests rely on that to make
    // preparation succeed or fail, so change them together.
    static constexpr const char* request = "Fix the login bug and add a regression test.";
    // Some fields are single-line and others multi-line, so the line edit is tried first and the
    // plain text editor second. Either way the old content is replaced, not added to.
    static void fill(View& view, const QString& name, const QString& value) {
        if (auto* line = find<QLineEdit>(view, name)) return line->setText(value);
        auto* editor = find<QPlainTextEdit>(view, name);
        ASSERT_NE(editor, nullptr) << name.toStdString();
        editor->setPlainText(value);
    }
    // Fills four of the seven fields. Target, prohibited actions and success signal keep whatever
    // they held, so a test that dirties them must clear them itself.
    static void fillAll(View& view, const QString& goal, const QString& deliverables) {
        fill(view, QStringLiteral("agent-workflow.intake-project"), QStringLiteral("proj"));
        fill(view, QStringLiteral("agent-workflow.intake-request"), QString::fromUtf8(request));
        fill(view, QStringLiteral("agent-workflow.intake-goal"), goal);
        fill(view, QStringLiteral("agent-workflow.intake-deliverables"), deliverables);
    }
    static void prepare(View& view) { find(view, QStringLiteral("agent-workflow.intake-prepare"))->click(); }
    static QString digest() { return u("원문 SHA-256: ") + QString::fromStdString(sha256Hex(std::string(request))); }
    // A sheet opened for the request: its review section starts open.
    std::unique_ptr<View> sheet(TavrixStudioStore& store) {
        // Replaces the base class helper of the same name: the request goes in as the last
        // constructor argument, where the base passes none, and the sheet makes its own
        // controller.
        auto made = std::make_unique<View>(store, nullptr, true, std::string(request));
        made->resize(760, 1000);
        made->show();
        EXPECT_TRUE(made->intakeExpanded());
        return made;
    }
};

TEST_F(IntakeTest, GoalNotInRequestFails) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    fillAll(*view, QStringLiteral("Fix the signup bug"), QStringLiteral("a regression test"));
    prepare(*view);
    // The goal says signup where the request says login, so no candidate is made. The issue is
    // checked both as state and as visible text, and the apply button must not exist at all, not
    // merely be disabled.
    EXPECT_EQ(view->intakeIssue(), std::string(View::intakePrepareFailedIssue));
    EXPECT_TRUE(texts(*view).contains(u(View::intakePrepareFailedIssue)));
    EXPECT_FALSE(view->controller().intakeDraft());
    EXPECT_EQ(find(*view, QStringLiteral("agent-workflow.intake-apply")), nullptr);
}

// Resolved: status, digest and apply; unresolved: one line per question and no apply.
TEST_F(IntakeTest, CandidateStatusTable) {
    struct Case {
        const char* deliverables;
        bool resolved;
    };
    // The goal is valid in both cases and only the deliverables differ. An empty value still
    // produces a draft, but one that carries questions, so it counts as unresolved and not as a
    // failure.
    for (const auto& c : {Case{"a regression test", true}, Case{"", false}}) {
        auto store = makeStore();
        auto view = sheet(*store);
        type(*view, plan());
        fillAll(*view, QStringLiteral("Fix the login bug"), QString::fromUtf8(c.deliverables));
        prepare(*view);
        EXPECT_EQ(view->intakeIssue(), std::nullopt);
        ASSERT_TRUE(view->controller().intakeDraft());
        const auto lines = texts(*view);
        EXPECT_TRUE(lines.contains(digest()));
        EXPECT_EQ(lines.contains(u("검토 후보입니다. 계획 적용·저장·실행은 하지 않았습니다.")), c.resolved);
        EXPECT_EQ(lines.contains(u("미해결 항목을 확인하세요.")), !c.resolved);
        EXPECT_EQ(find(*view, QStringLiteral("agent-workflow.intake-apply")) != nullptr, c.resolved);
        // For the resolved case this loop has nothing to visit; the check after it confirms that
        // the list is empty exactly then.
        for (const auto& question : view->controller().intakeDraft()->clarifyingQuestions)
            EXPECT_TRUE(lines.contains(QString::fromStdString(question.field + ": " + question.question)));
        EXPECT_EQ(view->controller().intakeDraft()->clarifyingQuestions.empty(), c.resolved);
        if (c.resolved) save(*view, "agent-workflow-intake-candidate.png", 500);
    }
}

// The prepared candidate, or the failure, is scrolled into the sheet's view, which started at the top.
TEST_F(IntakeTest, PreparedOutcomeIsScrolledIntoView) {
    for (const bool resolved : {true, false}) {
        auto store = makeStore();
        auto view = std::make_unique<View>(*store, nullptr, true, std::string(request));
        // Smaller than the 760 by 1000 used elsewhere, so that the outcome lies outside the
        // visible part until the sheet scrolls.
        view->resize(680, 600);
        view->show();
        type(*view, plan());
        fillAll(*view, QString::fromUtf8(resolved ? "Fix the login bug" : "Fix the signup bug"),
                QStringLiteral("a regression test"));
        auto* scroll = view->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // Filling the fields could have moved the sheet, so it is put back to the top and any
        // later movement comes from preparing.
        scroll->verticalScrollBar()->setValue(0);
        prepare(*view);
        auto* outcome = resolved ? find<QWidget>(*view, QStringLiteral("agent-workflow.intake-candidate"))
                                 : find<QWidget>(*view, QStringLiteral("agent-workflow.intake-issue"));
        ASSERT_NE(outcome, nullptr);
        // Translates the outcome's corner into viewport coordinates and requires the whole
        // rectangle to fit, so a widget cut off at the edge does not count as in view.
        const auto inView = [&] {
            const QRect shown(outcome->mapTo(scroll->viewport(), QPoint(0, 0)), outcome->size());
            return outcome->isVisible() && scroll->viewport()->rect().contains(shown);
        };
        EXPECT_TRUE(turnUntil(inView)) << resolved;
        // A position above 0 proves that the sheet did scroll; without it the test could pass
        // because the outcome had been visible from the start.
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << resolved;
    }
}

// One character typed into any of the seven fields removes the candidate.
TEST_F(IntakeTest, AnyFieldEditDropsTheCandidate) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    for (const char* field :
         {"agent-workflow.intake-project", "agent-workflow.intake-request", "agent-workflow.intake-goal",
          "agent-workflow.intake-deliverables", "agent-workflow.intake-target",
          "agent-workflow.intake-prohibited-actions", "agent-workflow.intake-success-signal"}) {
        // Every round starts from clean values, because the round before left an extra character
        // in one field. A stray character in the request or goal could otherwise decide whether
        // the next candidate is made.
        fillAll(*view, QStringLiteral("Fix the login bug"), QStringLiteral("a regression test"));
        fill(*view, QStringLiteral("agent-workflow.intake-target"), {});
        fill(*view, QStringLiteral("agent-workflow.intake-prohibited-actions"), {});
        fill(*view, QStringLiteral("agent-workflow.intake-success-signal"), {});
        prepare(*view);
        ASSERT_TRUE(view->controller().intakeDraft()) << field;
        QWidget* widget = find<QWidget>(*view, u(field));
        ASSERT_NE(widget, nullptr);
        widget->setFocus();
        // A real key event is sent, so the change takes the same path as a user's typing.
        QTest::keyClick(widget, Qt::Key_X);
        EXPECT_FALSE(view->controller().intakeDraft()) << field;
        QCoreApplication::processEvents();
        // The button may have been removed or only hidden; shown() is false for null as well, so
        // both are accepted.
        EXPECT_FALSE(shown(find(*view, QStringLiteral("agent-workflow.intake-apply")))) << field;
    }
}

// Apply writes the reviewed intake and the goal; after a plan edit the apply fails, text kept.
TEST_F(IntakeTest, ApplyAndStaleApply) {
    auto store = makeStore();
    auto view = sheet(*store);
    auto edited = J::parse(plan());
    // Emptied so that the goal found after applying can only have come from the intake.
    edited["goal"] = "";
    type(*view, edited.dump(2));
    fillAll(*view, QStringLiteral("Fix the login bug"), QStringLiteral("a regression test"));
    prepare(*view);
    find(*view, QStringLiteral("agent-workflow.intake-apply"))->click();
    EXPECT_EQ(view->intakeIssue(), std::nullopt);
    const auto applied = J::parse(view->controller().text());
    EXPECT_TRUE(applied.contains("reviewedIntake"));
    EXPECT_EQ(applied["goal"], "Fix the login bug");
    EXPECT_FALSE(view->controller().intakeDraft());

    // The fields still hold their values after an apply, so a second candidate can be prepared
    // from them without filling them again.
    prepare(*view);
    ASSERT_TRUE(view->controller().intakeDraft());
    // A trailing newline leaves the JSON's meaning unchanged but alters the text, and that is
    // enough to drop the candidate: it belongs to the exact draft it was prepared for.
    type(*view, view->controller().text() + "\n");
    EXPECT_FALSE(view->controller().intakeDraft());
    const auto text = view->controller().text();
    // Called directly, since there is no candidate left to offer a button for. The method has to
    // report the failure and keep the draft as it is.
    view->applyIntake();
    EXPECT_EQ(view->intakeIssue(), std::string(View::intakeApplyFailedIssue));
    EXPECT_TRUE(texts(*view).contains(u(View::intakeApplyFailedIssue)));
    EXPECT_EQ(view->controller().text(), text);
}

// --- the line splitter -----------------------------------------------------------------------------

TEST(DraftLines, SplitTable) {
    using Lines = std::vector<std::string>;
    // Separators are CR, LF, vertical tab, form feed and the UTF-8 forms of U+0085, U+2028 and
    // U+2029. Empty lines are dropped, while spaces and repeated lines stay. The E2 80 A7 case
    // differs from U+2028 in its last byte only, so matching fewer than three bytes would cut that
    // text. The literals with escapes are broken up because b, c and d are hex digits and would be
    // read as part of the escape before them.
    const std::vector<std::pair<std::string, Lines>> cases{
        {"", {}},
        {"a.txt\r\n\r\nb.txt\r\n", {"a.txt", "b.txt"}},
        {" a\n\nb\nb", {" a", "b", "b"}},
        {"   ", {"   "}},
        {"a\vb\fc\rd", {"a", "b", "c", "d"}},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         {"a", "b", "c", "d"}},
        {"\xE2\x80\xA7x", {"\xE2\x80\xA7x"}},
        {"경로/파일.md\n", {"경로/파일.md"}},
    };
    // For the second case the text breaks at each CR and LF, the blank pieces fall away, and just
    // a.txt and b.txt remain in their original order.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(StudioFileScopeDraftView::lines(text), expected) << text;
}

// --- file scope ------------------------------------------------------------------------------------

class FileScopeTest : public IntakeTest {
  protected:
    // The section is expanded because a label inside a collapsed one is not visible, and message()
    // would then return an empty string.
    static StudioFileScopeDraftView& editor(View& view) {
        auto* found = view.fileScopeEditor();
        EXPECT_NE(found, nullptr);
        found->disclosure()->setExpanded(true);
        return *found;
    }
    // The order is relied on by index: 0 is the root id, a single line, then come allow, deny,
    // read and write. A field that is missing leaves a null entry, which LoadStates checks for.
    static std::vector<QWidget*> fields(View& view) {
        std::vector<QWidget*> found;
        for (const char* name :
             {"agent-workflow.scope.root-id", "agent-workflow.scope.allow", "agent-workflow.scope.deny",
              "agent-workflow.scope.read", "agent-workflow.scope.write"})
            found.push_back(find<QWidget>(view, u(name)));
        return found;
    }
    // The scope editor can load only from a plan with a reviewed intake, so this goes through
    // prepare and apply to put one there.
    static void intake(View& view) {
        fillAll(view, QStringLiteral("Fix the login bug"), QStringLiteral("a regression test"));
        prepare(view);
        find(view, QStringLiteral("agent-workflow.intake-apply"))->click();
        ASSERT_TRUE(J::parse(view.controller().text()).contains("reviewedIntake"));
    }
    // An absent or hidden label gives an empty string, so comparing with an expected message also
    // checks that the message can be seen.
    static QString message(View& view) {
        QCoreApplication::processEvents();
        auto* label = find<QLabel>(view, QStringLiteral("agent-workflow.scope.message"));
        return label && label->isVisible() ? label->text() : QString();
    }
};

TEST_F(FileScopeTest, LoadStates) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    auto& scope = editor(*view);
    auto* apply = find(*view, QStringLiteral("agent-workflow.scope.apply"));
    for (auto* field : fields(*view)) {
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(field->isEnabled());
    }
    EXPECT_FALSE(apply->isEnabled());

    // No reviewed intake: the message, typed text kept, still disabled.
    qobject_cast<QPlainTextEdit*>(fields(*view)[1])->setPlainText(QStringLiteral("typed"));
    // The plan has no reviewed intake yet, so the load fails. What was typed must survive that,
    // and the fields stay locked because there is nothing to edit.
    find(*view, QStringLiteral("agent-workflow.scope.load"))->click();
    EXPECT_EQ(message(*view), u(StudioFileScopeDraftView::loadFailedMessage));
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(fields(*view)[1])->toPlainText(), QStringLiteral("typed"));
    EXPECT_FALSE(fields(*view)[1]->isEnabled());
    EXPECT_FALSE(scope.isLoaded());

    // A scope-less intake: five empty enabled fields.
    intake(*view);
    // The applied intake carries no file scope. That counts as a successful load of an empty one,
    // and it also clears the text typed before the failed attempt.
    find(*view, QStringLiteral("agent-workflow.scope.load"))->click();
    EXPECT_EQ(message(*view), u(StudioFileScopeDraftView::loadedMessage));
    for (auto* field : fields(*view)) {
        EXPECT_TRUE(field->isEnabled());
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            EXPECT_TRUE(line->text().isEmpty());
        }
        if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
            EXPECT_TRUE(text->toPlainText().isEmpty());
        }
    }
    EXPECT_TRUE(apply->isEnabled());

    // A plan edit afterwards turns apply off; the fields stay editable.
    type(*view, view->controller().text() + " ");
    // The added space changes only the text, not the plan's meaning, yet apply goes off because
    // the editor was loaded from the earlier text. The fields stay enabled so that nothing typed
    // is locked away.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(fields(*view)[0]->isEnabled());
}

TEST_F(FileScopeTest, ApplyRejectedThenAccepted) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    intake(*view);
    auto& scope = editor(*view);
    find(*view, QStringLiteral("agent-workflow.scope.load"))->click();
    // Taken after loading and used again after both applies, so this also relies on the editor
    // keeping its widgets and changing only their content.
    const auto f = fields(*view);
    qobject_cast<QLineEdit*>(f[0])->setText(QStringLiteral("proj"));
    // The path climbs out of the project root, so the whole scope is refused. Nothing is written
    // to the plan and the input stays in place to be corrected.
    qobject_cast<QPlainTextEdit*>(f[1])->setPlainText(QStringLiteral("../outside"));
    const auto text = view->controller().text();
    find(*view, QStringLiteral("agent-workflow.scope.apply"))->click();
    EXPECT_EQ(message(*view), u(StudioFileScopeDraftView::applyFailedMessage));
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(f[1])->toPlainText(), QStringLiteral("../outside"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(f[0])->text(), QStringLiteral("proj"));
    EXPECT_EQ(view->controller().text(), text);
    // A refused apply leaves the plan text alone, so the editor still matches the draft and can
    // apply again without a new load.
    EXPECT_TRUE(scope.isCurrent());

    // Two entries with a blank line between them: the blank is dropped, and src and docs are
    // stored as docs, src.
    qobject_cast<QPlainTextEdit*>(f[1])->setPlainText(QStringLiteral("src\r\n\r\ndocs\r\n"));
    qobject_cast<QPlainTextEdit*>(f[2])->setPlainText(QStringLiteral("tmp"));
    find(*view, QStringLiteral("agent-workflow.scope.apply"))->click();
    EXPECT_EQ(message(*view), u(StudioFileScopeDraftView::appliedMessage));
    // Reads the result through the plan decoder, so the written JSON must also be a valid plan.
    // The scope is copied into the local, since the decoded plan is a temporary that ends with
    // this statement.
    const auto written = NativeAgentWorkflowPlan::decode(asBytes(view->controller().text())).reviewedIntake->fileScope;
    ASSERT_TRUE(written);
    EXPECT_EQ(written->projectRoot, "proj");
    EXPECT_EQ(written->allow, (std::vector<std::string>{"docs", "src"})); // stored sorted
    EXPECT_EQ(written->deny, (std::vector<std::string>{"tmp"}));
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(f[1])->toPlainText(), QStringLiteral("docs\nsrc")); // reloaded
    // The plan text has changed here too, but by the editor's own apply followed by a reload, so
    // unlike after a typed edit it is still in step with the draft.
    EXPECT_TRUE(scope.isCurrent());
    EXPECT_NE(view->controller().text(), text);
}

} // namespace
} // namespace tavrix::StudioAgentDraftSectionsTests
