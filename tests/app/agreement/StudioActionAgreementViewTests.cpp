// The action agreement sheet: its pure texts, the request list and detail over a real folder,
// the handoff into the Studio composer and the entry in the Studio top bar; and the shared
// button look.
#include "app/agreement/StudioActionAgreementEntry.hpp"
#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/agreement/StudioActionAgreementView.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/studio/frame/StudioTopBarView.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix::StudioActionAgreementViewTests {
namespace {

namespace fs = std::filesystem;
namespace Palette = TavrixDesign::Palette;
using View = StudioActionAgreementView;
using Model = StudioActionAgreementModel;

// Decodes as UTF-8, so the Korean literals can be compared with the QString texts the sheet
// returns.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Runs queued events for at most 5 ms before it first asks busy(), so work that is only posted
// gets a chance to begin. It then waits up to 30 seconds for the model to go idle. False means the
// wait timed out, and callers assert on it because their widget lookups need the finished state.
bool settleSheet(const Model& model) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!test::settleUntil([&] { return !model.busy(); }, std::chrono::seconds(30))) return false;
    // One more pass delivers what was still queued when busy() turned false, so the widgets match
    // the model when the caller looks them up.
    QCoreApplication::processEvents();
    return true;
}

// Revision 2 with no decisions: a decision recorded for revision 1 is out of date here and one for
// revision 2 is current. Title and goal differ, so a text shows which of the two it was built
// from. It is returned by value, so a test can alter its copy freely.
NativeActionAgreementSnapshot sampleSnapshot() {
    NativeActionAgreementSnapshot snapshot;
    snapshot.proposalID = "periodic-review";
    snapshot.revision = 2;
    snapshot.spec.title = "T";
    snapshot.spec.goal = "G";
    snapshot.participants = {{"user.local", "user"}, {"host.owner", "owner"}};
    snapshot.userIDs = {"user.local"};
    return snapshot;
}

// Keeps the stored theme choice out of the tests on both sides, because the colours checked here
// depend on it.
class AgreementSheetTest : public test::StudioViewTest {
  protected:
    // Tints expects the fill of the non-dark case before it stores anything, so a theme left in
    // the defaults would break its first check.
    void SetUp() override { TavrixUserDefaults::standard().remove(TavrixThemeManager::defaultsKey); }
    // Tints and ButtonLook change the theme. The key is removed before the base fixture tears
    // down, so the next test starts without a stored choice.
    void TearDown() override {
        TavrixUserDefaults::standard().remove(TavrixThemeManager::defaultsKey);
        test::StudioViewTest::TearDown();
    }
    // Gives the path without creating the folder, so a test that writes nothing starts with no
    // requests.
    fs::path folder() const { return sandbox.work() / "agreements"; }
    // Begins a new request before setting the fields, so the values belong to that request and not
    // to a selected one. The values are enough for a save to succeed. No user ID is set; the tests
    // then see user.local as the acting user. A caller may overwrite a field afterwards, as the
    // dispatch test does with the title.
    static void fill(Model& model) {
        model.beginNewRequest();
        model.setActionID(QStringLiteral("periodic-review"));
        model.setTitle(QStringLiteral("주기 점검"));
        model.setNeed(QStringLiteral("필요"));
        model.setGoal(QStringLiteral("목표"));
        model.setOwner(QStringLiteral("host.owner"));
        model.setResources(QStringLiteral("r"));
        model.setAlternatives(QStringLiteral("a"));
        model.setRisks(QStringLiteral("k"));
        model.setRollback(QStringLiteral("b"));
        model.setSuccessCriteria(QStringLiteral("s"));
    }
    // Searches the whole subtree and gives nullptr when no child has both the name and the type.
    // The default type QWidget lets absence checks do without naming a class.
    template <typename T = QWidget>
    static T* named(const QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }
    // A missing label yields a marker text, so the comparison fails with a readable message
    // instead of dereferencing null.
    static QString labelText(const QWidget& root, const char* name) {
        auto* found = named<QLabel>(root, name);
        return found ? found->text() : QStringLiteral("<missing>");
    }
};

// The binding summary reads as the connection line; other texts stay verbatim.
TEST_F(AgreementSheetTest, AgreementLabel) {
    // The summary is split at semicolons and its parts are trimmed. In the third row the empty
    // part between the two semicolons is ignored and the tabs around scope_signature=S fall away,
    // leaving S as the signature and the permission as unknown. A summary that is neither
    // bound_read_only nor unbound comes back unchanged.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"bound_read_only; permission_id=P; scope_signature=S",
         "기존 host가 읽은 등록·권한 연결 정보입니다. permission ID: P, scope signature: S."},
        {"bound_read_only;permission_id=P",
         "기존 host가 읽은 등록·권한 연결 정보입니다. permission ID: P, scope signature: 알 수 없음."},
        {"bound_read_only;;\tscope_signature=S\t",
         "기존 host가 읽은 등록·권한 연결 정보입니다. permission ID: 알 수 없음, scope signature: S."},
        {"unbound", "등록 action·permission 연결 정보가 없습니다. 기존 host 확인 결과를 기다립니다."},
        {"bound_elsewhere", "bound_elsewhere"},
    };
    for (const auto& [summary, expected] : rows) {
        // Names the summary in a failure message, as the rows share one expectation.
        SCOPED_TRACE(summary);
        EXPECT_EQ(View::agreementLabel(summary), u(expected));
    }
}

// Participants, decisions, execution and list texts.
TEST_F(AgreementSheetTest, SectionTexts) {
    const QString actor = QStringLiteral("user.local");
    EXPECT_EQ(View::participantLabel({"user.local", "user"}, actor), u("내 사용자"));
    // Identity is decided before role: the acting user reads as "my user" even when listed as
    // owner. The same role under another ID, as in the next check, gives the role's name.
    EXPECT_EQ(View::participantLabel({"user.local", "owner"}, actor), u("내 사용자"));
    EXPECT_EQ(View::participantLabel({"host.owner", "owner"}, actor), u("Owner"));
    EXPECT_EQ(View::participantLabel({"r", "reviewer"}, actor), u("Reviewer"));
    EXPECT_EQ(View::participantLabel({"u2", "user"}, actor), u("사용자"));
    // A role without a label of its own is shown as it stands. The decision "abstain" and the
    // execution state "other" below follow the same rule.
    EXPECT_EQ(View::participantLabel({"x", "observer"}, actor), u("observer"));
    EXPECT_EQ(View::decisionLabel("agree"), u("현재 수정안에 동의"));
    EXPECT_EQ(View::decisionLabel("hold"), u("현재 수정안을 보류"));
    EXPECT_EQ(View::decisionLabel("reject"), u("현재 수정안을 거절"));
    EXPECT_EQ(View::decisionLabel("abstain"), u("abstain"));
    EXPECT_EQ(View::executionText("not_started"), u("실행 기록이 없습니다. 이 화면에서는 실행을 시작하지 않습니다."));
    EXPECT_EQ(View::executionText("ready"),
              u("기존 host가 기록한 결과를 읽었습니다. 실행은 이 화면에서 시작하지 않습니다."));
    EXPECT_EQ(View::executionText("other"), u("other"));
    // The fallback text stands in for an empty list; with an empty fallback the result is an empty
    // string, not a lone bullet.
    EXPECT_EQ(View::lines({}, u("없음")), u("없음"));
    EXPECT_EQ(View::lines({}, {}), QString());
    // Entries are joined with a newline between them and none at the end. They are not trimmed: "
    // b" keeps its space, so two spaces follow its bullet.
    EXPECT_EQ(View::lines({"a", " b"}, {}), u("• a\n•  b"));
    EXPECT_EQ(View::tabTitle(View::DetailTab::deliberation), u("협의·의사"));
    EXPECT_EQ(View::tabTitle(View::DetailTab::edit), u("수정안 편집"));

    auto snapshot = sampleSnapshot();
    // The last value is the revision the decision was made on. At 1 it does not count for a
    // snapshot at revision 2, so the lookup gives nullptr although the participant did decide.
    snapshot.decisions = {{"user.local", "agree", "ok", 1}};
    EXPECT_EQ(View::currentDecision(snapshot, "user.local"), nullptr);
    // Made on revision 2, the same as the snapshot, so this one is found. The null check is an
    // assertion because the next line dereferences the result.
    snapshot.decisions.push_back({"host.owner", "hold", "wait", 2});
    ASSERT_NE(View::currentDecision(snapshot, "host.owner"), nullptr);
    EXPECT_EQ(View::currentDecision(snapshot, "host.owner")->decision, "hold");
}

// The status line is failure-tinted for "실패" or "못했" anywhere; a row's selected fill is the
// accent at 0.24 under the dark theme and 0.12 otherwise.
TEST_F(AgreementSheetTest, Tints) {
    // The third text has a letter directly before the word, so the match is by substring and not
    // by whole word. The English "failed" further down does not count.
    for (const char* failing : {"저장 확인에 실패했습니다.", "확인하지 못했습니다", "x실패"})
        EXPECT_EQ(View::feedbackColor(u(failing)), Palette::fail()) << failing;
    for (const char* plain : {"", "의견을 기록했습니다.", "failed"})
        EXPECT_EQ(View::feedbackColor(u(plain)), Palette::textSecondary()) << plain;

    // Asks for the fill anew on each call, so later checks see the theme then in force. The
    // tolerance leaves room for rounding: 0.12 kept as an 8-bit alpha would be 31/255, about
    // 0.1216.
    const auto alpha = [] { return View::rowFill(true).alphaF(); };
    EXPECT_NEAR(alpha(), 0.12, 0.01);
    // Written straight into the defaults, because the manager takes a theme value and could not be
    // given an unknown name. Such a name must get the lighter fill of the non-dark case.
    TavrixUserDefaults::standard().setString(TavrixThemeManager::defaultsKey, "no such theme");
    EXPECT_NEAR(alpha(), 0.12, 0.01);
    // The palette is read inside the loop, so each theme's fill and border are compared with that
    // theme's own colours. rgb() leaves the alpha out, which lets the translucent fill be compared
    // with the opaque accent.
    for (auto theme : TavrixThemes::allCases) {
        TavrixThemeManager::shared().setCurrentTheme(theme);
        EXPECT_NEAR(alpha(), theme == TavrixTheme::dark ? 0.24 : 0.12, 0.01);
        EXPECT_EQ(View::rowFill(true).rgb(), Palette::actionPrimary().rgb());
        EXPECT_EQ(View::rowBorder(true), Palette::actionPrimary());
        EXPECT_EQ(View::rowFill(false), Palette::panelBackground());
        EXPECT_EQ(View::rowBorder(false), Palette::borderSubtle());
    }
}

// The handoff draft: title (or the goal), the acting user, the revision, then the old draft.
TEST_F(AgreementSheetTest, HandoffDraft) {
    // Revision 1 replaces the sample's 2, and the expected text shows it, so the number comes from
    // the snapshot.
    auto snapshot = sampleSnapshot();
    snapshot.revision = 1;
    EXPECT_EQ(View::handoffDraft(snapshot, u("user.local"), u("D")),
              u("[합의된 액션 요청]\n• 목표: T\n• 승인자: user.local\n• 리비전: 1\n\n---\nD"));
    // With the title empty the goal line falls back to "G". The empty old draft still leaves the
    // separator and its newline, so text typed afterwards starts on its own line.
    snapshot.spec.title.clear();
    EXPECT_EQ(View::handoffDraft(snapshot, u("x"), {}),
              u("[합의된 액션 요청]\n• 목표: G\n• 승인자: x\n• 리비전: 1\n\n---\n"));
}

// An empty folder: the empty-state text, the new-request form with its hint, no tab picker,
// step 3 inactive; saving a request selects it on the deliberation tab with its row and the
// pending participant rows; a decision marks the acting user's row.
TEST_F(AgreementSheetTest, EmptyFolderThenCreatedRequest) {
    // The model is declared before the view that refers to it, so it is destroyed after the view.
    Model model(folder());
    View view(model, nullptr, nullptr);
    view.resize(980, 720);
    // No events run between this call and the next two checks, so they see the sheet while the
    // read is still pending.
    model.load();
    // While the read runs: no reload, no empty-state text.
    EXPECT_FALSE(named<QPushButton>(view, "action-agreement.reload")->isEnabled());
    EXPECT_EQ(named(view, "action-agreement.empty"), nullptr);
    ASSERT_TRUE(settleSheet(model));
    EXPECT_TRUE(named<QPushButton>(view, "action-agreement.reload")->isEnabled());
    // Return in a field presses no button of the sheet.
    for (auto* button : view.findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    EXPECT_EQ(labelText(view, "action-agreement.empty"), u("현재 폴더에는 읽을 수 있는 협의 요청이 없습니다."));
    EXPECT_EQ(labelText(view, "action-agreement.form-title"), u("새 요청 작성"));
    EXPECT_EQ(named<QPushButton>(view, "action-agreement.save-revision")->text(), u("새 요청 저장"));
    EXPECT_EQ(named(view, "action-agreement.tab"), nullptr);
    // A property that was not set would read as false too. The check on the same step after
    // saving, which expects true, shows that the property is really maintained.
    EXPECT_FALSE(named(view, "action-agreement.workflow.step3")->property("active").toBool());
    auto* status = named<QLabel>(view, "action-agreement.feedback-status");
    // The status text is also given as the accessibility value, so a screen reader gets the same
    // message as the label shows.
    EXPECT_EQ(studioAccessibilityValue(status), model.feedbackMessage());
    EXPECT_EQ(status->accessibleName(), u("협의 기록 상태"));
    // The identity fields are editable while nothing is selected, their hints the prompts.
    for (auto* field : view.findChildren<QLineEdit*>()) {
        // The field is picked by its accessible name. The hint is expected as the description
        // here; once a request is selected, the description says why the field is locked.
        if (field->accessibleName() == u("Owner")) {
            EXPECT_TRUE(field->isEnabled());
            EXPECT_EQ(field->accessibleDescription(), u("기존 host owner ID"));
        }
    }

    // The values go into the model and the save goes through the button, so the click is what
    // turns the form into a stored request.
    fill(model);
    named<QPushButton>(view, "action-agreement.save-revision")->click();
    ASSERT_TRUE(settleSheet(model));
    // Prints the model's message on failure, as that text carries the reason a save was refused.
    ASSERT_TRUE(model.selectedSnapshot()) << model.feedbackMessage().toStdString();
    EXPECT_EQ(view.selectedTab(), View::DetailTab::deliberation);
    // The row's name ends in the action ID given by fill().
    auto* row = named<QAbstractButton>(view, "action-agreement.request.periodic-review");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(labelText(*row, "action-agreement.request-detail"), u("수정안 1 · proposed"));
    EXPECT_EQ(named(view, "action-agreement.empty"), nullptr);
    EXPECT_NE(named(view, "action-agreement.tab"), nullptr);
    EXPECT_NE(named(view, "action-agreement.summary"), nullptr);
    // Step 3 was inactive with nothing selected, and the new request activates it.
    EXPECT_TRUE(named(view, "action-agreement.workflow.step3")->property("active").toBool());
    // With no opinions or decisions yet the two lists are absent, not present and empty. The
    // decision list appears after the click on agree.
    EXPECT_EQ(named(view, "action-agreement.feedback-list"), nullptr);
    EXPECT_EQ(named(view, "action-agreement.decision-list"), nullptr);
    auto* participant = named(view, "action-agreement.participant.user.local");
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(labelText(*participant, "action-agreement.participant-label"), u("내 사용자 · user.local"));
    EXPECT_EQ(labelText(*participant, "action-agreement.participant-decision"), u("현재 수정안에 대한 의사 대기"));
    EXPECT_EQ(labelText(*participant, "action-agreement.participant-marker"), u("대기"));
    auto* owner = named(view, "action-agreement.participant.host.owner");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(labelText(*owner, "action-agreement.participant-label"), u("Owner · host.owner"));
    auto* actor = named<QComboBox>(view, "action-agreement.actor");
    ASSERT_NE(actor, nullptr);
    // The owner takes part in the request but is not offered as an acting user, which leaves one
    // choice.
    EXPECT_EQ(actor->count(), 1);
    EXPECT_EQ(actor->currentText(), u("user.local"));

    named<QPushButton>(view, "action-agreement.decide-agree")->click();
    ASSERT_TRUE(settleSheet(model));
    // Looked up again because the rows may have been rebuilt after the decision, in which case the
    // earlier pointer would dangle.
    participant = named(view, "action-agreement.participant.user.local");
    EXPECT_EQ(labelText(*participant, "action-agreement.participant-decision"), u("현재 수정안에 동의"));
    EXPECT_EQ(labelText(*participant, "action-agreement.participant-marker"), u("기록됨"));
    EXPECT_NE(named(view, "action-agreement.decision-list"), nullptr);

    // The edit tab: the form with read-only identity fields, the notice and the revision notice.
    named<QPushButton>(view, "action-agreement.tab.edit")->click();
    // Lets the tab change finish before the form's widgets are looked up.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.selectedTab(), View::DetailTab::edit);
    EXPECT_EQ(labelText(view, "action-agreement.form-title"), u("현재 수정안 편집"));
    EXPECT_EQ(named<QPushButton>(view, "action-agreement.save-revision")->text(), u("수정안 저장"));
    EXPECT_NE(named(view, "action-agreement.read-only-notice"), nullptr);
    EXPECT_NE(named(view, "action-agreement.revision-notice"), nullptr);
    // With a saved request selected, the identity fields are locked and the title stays editable.
    // The action ID is locked as well, but its description is not compared with the shared
    // explanation.
    for (auto* field : view.findChildren<QLineEdit*>()) {
        const QString name = field->accessibleName();
        if (name == u("Owner") || name == u("사용자 ID") || name == u("Action ID")) {
            EXPECT_FALSE(field->isEnabled()) << name.toStdString();
            if (name != u("Action ID")) {
                EXPECT_EQ(field->accessibleDescription(),
                          u("저장된 요청의 identity 또는 참여자 정보는 기존 host 경로에서만 바꿉니다."));
            }
        } else if (name == u("제목")) {
            EXPECT_TRUE(field->isEnabled());
        }
    }
    // Saving a revision keeps the tab; pressing the row shows deliberation again.
    named<QPushButton>(view, "action-agreement.save-revision")->click();
    ASSERT_TRUE(settleSheet(model));
    // The form was saved without a change and still produced a new revision, going from 1 to 2.
    EXPECT_EQ(model.selectedSnapshot()->revision, 2);
    EXPECT_EQ(view.selectedTab(), View::DetailTab::edit);
    // The row is fetched anew after the save. Pressing it goes to deliberation even though this
    // request is already the selected one.
    named<QAbstractButton>(view, "action-agreement.request.periodic-review")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.selectedTab(), View::DetailTab::deliberation);
}

// "디스패치 실행" puts the agreed request in front of the composer's draft, switches the Studio to
// the dispatch scene and closes the sheet.
TEST_F(AgreementSheetTest, DispatchHandsTheRequestToTheComposer) {
    // The window is declared after the store, so it and its child entry are destroyed first, while
    // the conversations and navigation they point to still exist.
    auto store = makeStore();
    store->conversations().setPromptDraft("D");
    // Starts in another mode, so the later check proves that the handoff switched it.
    store->navigation().setActiveViewMode(StudioViewMode::knowledge);
    auto* model = new Model(folder());
    QWidget window;
    auto* entry = new StudioActionAgreementEntry(model, &store->conversations(), &store->navigation(), &window);
    fill(*model);
    // Replaces the title from fill() so that the expected draft reads "T". The request is created
    // before the sheet opens.
    model->setTitle(QStringLiteral("T"));
    model->create();
    ASSERT_TRUE(settleSheet(*model));
    ASSERT_TRUE(model->selectedSnapshot()) << model->feedbackMessage().toStdString();

    entry->click();
    ASSERT_TRUE(entry->isPresented());
    QDialog* sheet = entry->sheet();
    // Window modality blocks the window the sheet belongs to and leaves unrelated windows usable.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->minimumWidth(), 780);
    EXPECT_GE(sheet->minimumHeight(), 620);
    // Waits again after opening, and the selection made before it must still be there for the
    // dispatch button to have a request to hand over.
    ASSERT_TRUE(settleSheet(*model));
    ASSERT_TRUE(model->selectedSnapshot());
    auto* dispatch = named<QPushButton>(*sheet, "action-agreement.dispatch");
    ASSERT_NE(dispatch, nullptr);
    QSignalSpy draft(&store->conversations(), &StudioConversations::promptDraftChanged);
    dispatch->click();
    // The request text is put in front of "D" and the old draft stays whole after the separator.
    EXPECT_EQ(store->conversations().promptDraft(),
              "[합의된 액션 요청]\n• 목표: T\n• 승인자: user.local\n• 리비전: 1\n\n---\nD");
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_FALSE(entry->isPresented());
    // The model stays with the entry: reopening shows the same selection on deliberation.
    entry->click();
    // The sheet is asked for again below instead of reusing the earlier pointer, because the
    // closed dialog may be gone.
    ASSERT_TRUE(settleSheet(*model));
    EXPECT_TRUE(model->selectedSnapshot());
    EXPECT_NE(named(*entry->sheet(), "action-agreement.summary"), nullptr);
    // Escape rejects a QDialog. The entry must notice this way of closing too, not just the close
    // after a dispatch.
    QTest::keyClick(entry->sheet(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(entry->isPresented());
    // Lets the store finish its pending work before it is destroyed at the end of the test.
    EXPECT_TRUE(test::settle(*store));
}

// The Studio top bar carries the entry with its label, hint and a model on the default folder.
TEST_F(AgreementSheetTest, TopBarPlacesTheEntry) {
    // The bar holds on to parts of the store, so the store is declared first and outlives it.
    auto store = makeStore();
    StudioTopBarView bar(store->navigation(), store->conversations());
    auto* entry =
        bar.findChild<StudioActionAgreementEntry*>(QString::fromLatin1(StudioActionAgreementEntry::identifier));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), u("추가 요청 협의"));
    EXPECT_EQ(entry->accessibleName(), u("추가 요청 협의 열기"));
    EXPECT_EQ(entry->accessibleDescription(), u("새 action 요청과 의견, 사용자의 명시적 의사를 기록합니다."));
    // The default folder lies under the sandbox's data root, so the test does not touch the user's
    // own requests.
    EXPECT_EQ(entry->model().root(), sandbox.dataRoot() / "action-agreements");
    EXPECT_FALSE(entry->isPresented());
}

// The shared button look: colours by the first matching condition, the fixed geometry, the
// disabled opacity, and the look following a theme change.
TEST_F(AgreementSheetTest, ButtonLook) {
    // The flags stand for enabled, prominent and destructive, in that order.
    const auto look = [](bool e, bool p, bool d) { return tavrixButtonLook(e, p, d); };
    // Both other flags are set here, so these four checks prove that the disabled look wins over
    // prominent and destructive.
    EXPECT_EQ(look(false, true, true).text, Palette::textMuted());
    EXPECT_EQ(look(false, true, true).fill, Palette::layerBackground());
    EXPECT_EQ(look(false, true, true).border, Palette::borderSubtle());
    EXPECT_EQ(look(false, true, true).opacity, 0.85);
    EXPECT_EQ(look(true, true, true).text, QColor(Qt::white));
    // Prominent: white on the accent, darkened where white would read below 4.5:1.
    EXPECT_EQ(look(true, true, true).fill, TavrixDesign::readableOn(Palette::fail(), Qt::white));
    // Checks the measured contrast as well as the colour, so a change in the darkening itself
    // would be caught too.
    EXPECT_GE(TavrixDesign::contrastRatio(Qt::white, look(true, true, true).fill), 4.5);
    EXPECT_EQ(look(true, true, true).border.alpha(), 0);
    // Under this theme the accent is used as it is. In the dark theme below, the expected fill
    // goes through readableOn.
    EXPECT_EQ(look(true, true, false).fill, Palette::actionPrimary());
    // Colour and alpha are compared separately: rgb() ignores the alpha, which is a quarter here.
    EXPECT_EQ(look(true, true, false).shadow.rgb(), Palette::actionPrimary().rgb());
    EXPECT_NEAR(look(true, true, false).shadow.alphaF(), 0.25, 0.01);
    // Destructive without prominent moves the warning colour to the text and border and keeps the
    // panel as the fill.
    EXPECT_EQ(look(true, false, true).text, Palette::criticalText());
    EXPECT_GE(TavrixDesign::contrastRatio(look(true, false, true).text, Palette::panelBackground()), 4.5);
    EXPECT_EQ(look(true, false, true).fill, Palette::panelBackground());
    EXPECT_EQ(look(true, false, true).border, Palette::fail());
    EXPECT_EQ(look(true, false, false).text, Palette::textPrimary());
    EXPECT_EQ(look(true, false, false).border, Palette::borderStrong());
    EXPECT_EQ(look(true, false, false).shadow, TavrixDesign::Shadow::softColor());
    EXPECT_EQ(look(true, false, false).opacity, 1.0);

    // From here on a real button is styled, to check what reaches the widget and not just the
    // computed look.
    QPushButton button(QStringLiteral("닫기"));
    tavrixButtonStyle(&button, true, false, false);
    const QString sheet = button.styleSheet();
    EXPECT_TRUE(sheet.contains(QStringLiteral("padding: 9px 16px"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 8px")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("border: 1px solid")));
    EXPECT_EQ(button.font().weight(), QFont::DemiBold);
    EXPECT_EQ(button.font().pixelSize(), 13);
    // The cast gives nullptr both for a missing effect and for one of another kind.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 4);
    EXPECT_EQ(shadow->offset(), QPointF(0, 2));
    EXPECT_TRUE(button.isEnabled()); // drawing only

    // Styles the same button a second time; the new look must replace the old one. Its sheet is
    // saved before the theme changes, as the comparison needs the earlier text.
    tavrixButtonStyle(&button, true, true, false);
    const QString prominent = button.styleSheet();
    TavrixThemeManager::shared().setCurrentTheme(TavrixTheme::dark);
    QCoreApplication::processEvents();
    EXPECT_NE(button.styleSheet(), prominent);
    // Computed after the switch, so it uses the dark theme's accent. The match below stops before
    // the alpha and so holds however the alpha is written.
    const auto dark = TavrixDesign::readableOn(Palette::actionPrimary(), Qt::white);
    EXPECT_TRUE(button.styleSheet().contains(
        QStringLiteral("rgba(%1, %2, %3").arg(dark.red()).arg(dark.green()).arg(dark.blue())));
}

} // namespace
} // namespace tavrix::StudioActionAgreementViewTests
