// The tool lifecycle panel: its first state, the chain of steps from the span check to the review
// hand-over, held questions, source holds, the two confirmation boxes, the ledger count, the
// review sheet, visual preview, line items, and the ledger and catalog calls kept off the GUI
// thread.
#include "app/design/AccessibleActionButton.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/shell/TavrixAppLaunchSurface.hpp"
#include "app/shell/TavrixTestSurface.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "app/tools/ToolLifecyclePanel.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix::ToolLifecyclePanelTests {
namespace {

namespace fs = std::filesystem;
using Model = ToolLifecyclePanelModel;

constexpr const char* boundaryLine = "generated_code=false · files=false · provider=false · host_config=false";

class ToolLifecyclePanelTest : public test::StudioViewTest {
  protected:
    fs::path root() const { return sandbox.work() / "root"; }
    fs::path ledger() const { return root() / "tool-lifecycle" / "approved-revisions.json"; }

    // The review page is the Studio's agent workflow sheet, as the conversation page hands it in.
    std::unique_ptr<ToolLifecyclePanel> makePanel(bool visualPreview = false,
                                                  ToolLifecyclePanel::WorkflowReviewPage reviewPage = {
                                                      &StudioAgentRestoreView::makeReviewPage,
                                                      &StudioAgentRestoreView::withdrawReviewPage}) {
        if (!studioStore) studioStore = makeStore();
        auto panel =
            std::make_unique<ToolLifecyclePanel>(NativeToolLifecycleStore(root()), NativeAgentSkillRuntime(root()),
                                                 visualPreview, studioStore.get(), std::move(reviewPage));
        panel->resize(1500, 1100);
        panel->show();
        settle(*panel);
        return panel;
    }
    static void settle(ToolLifecyclePanel& panel) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.model().busy(); }, 10000));
    }
    static std::string notice(const ToolLifecyclePanel& panel) {
        return find<QLabel>(panel, ToolLifecyclePanel::noticeIdentifier)->text().toStdString();
    }
    static std::string summary(const ToolLifecyclePanel& panel, int line) {
        auto* label = find<QLabel>(panel, QStringLiteral("tool-lifecycle.summary.%1").arg(line));
        return label ? label->text().toStdString() : "<missing>";
    }
    static std::vector<std::string> summaries(const ToolLifecyclePanel& panel) {
        std::vector<std::string> lines;
        for (int line = 1; line <= 11; ++line)
            lines.push_back(summary(panel, line));
        return lines;
    }
    static AccessibleActionButton* button(const ToolLifecyclePanel& panel, const char* identifier) {
        auto* found = find<AccessibleActionButton>(panel, QString::fromUtf8(identifier));
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }
    static bool enabled(const ToolLifecyclePanel& panel, const char* identifier) {
        return button(panel, identifier)->isEnabled();
    }
    // Presses a button as a person would and lets any worker call come back.
    static void press(ToolLifecyclePanel& panel, const char* identifier) {
        button(panel, identifier)->click();
        settle(panel);
    }
    static void type(ToolLifecyclePanel& panel, const char* identifier, const std::string& value) {
        const QString name = QString::fromUtf8(identifier);
        const QString typed = QString::fromStdString(value);
        if (auto* editor = find<QPlainTextEdit>(panel, name)) return editor->setPlainText(typed);
        auto* field = find<QLineEdit>(panel, name);
        ASSERT_NE(field, nullptr) << identifier;
        field->setText(typed);
    }
    static void intake(ToolLifecyclePanel& panel, const std::string& goal = "Normalize the text") {
        type(panel, "tool-lifecycle.intake-request", "Normalize the text now");
        type(panel, "tool-lifecycle.intake-goal", goal);
        type(panel, "tool-lifecycle.intake-deliverables", "the text");
    }
    // Steps 0 to 5 with the approval confirmed and the persistence box open.
    static void untilPersistenceBox(ToolLifecyclePanel& panel) {
        intake(panel);
        for (const char* step :
             {"tool-lifecycle.intake", "tool-lifecycle.plan", "tool-lifecycle.use-failure", "tool-lifecycle.propose",
              "tool-lifecycle.approve-preview", "tool-lifecycle.approve-confirm", "tool-lifecycle.persist"})
            press(panel, step);
    }
    // Steps 0 to 5 with both confirmations.
    static void throughPersistence(ToolLifecyclePanel& panel) {
        untilPersistenceBox(panel);
        press(panel, "tool-lifecycle.persist-confirm");
    }
    static std::vector<QWidget*> visibleBoxes(const ToolLifecyclePanel& panel) {
        std::vector<QWidget*> boxes;
        for (auto* box : panel.findChildren<QWidget*>(ToolLifecyclePanel::confirmationIdentifier))
            if (box->isVisible()) boxes.push_back(box);
        return boxes;
    }

    std::unique_ptr<TavrixStudioStore> studioStore;
};

// At first the panel asks for the span check, shows every line unset and no step can run.
TEST_F(ToolLifecyclePanelTest, FirstState) {
    auto panel = makePanel();
    EXPECT_EQ(notice(*panel), "먼저 요청 근거를 점검해 주세요.");
    EXPECT_EQ(summaries(*panel),
              (std::vector<std::string>{"not_checked", "not_checked · 외부 수집·저장·승격 0건", "not_run", "not_run",
                                        "not_run", "not_approved", "not_persisted", "0개 · 실행 handler 등록 아님",
                                        "not_routed", "not_observed", boundaryLine}));
    for (const auto& step : Model::steps) {
        SCOPED_TRACE(step.identifier);
        auto* found = button(*panel, step.identifier);
        ASSERT_NE(found, nullptr);
        EXPECT_FALSE(found->isEnabled());
        EXPECT_EQ(found->text().toStdString(), step.title);
        EXPECT_EQ(found->accessibleName().toStdString(), step.title);
        EXPECT_EQ(found->prominent(), step.step == Model::Step::approve);
    }
    EXPECT_TRUE(visibleBoxes(*panel).empty());
    EXPECT_NE(find(*panel, ToolLifecyclePanel::summaryIdentifier), nullptr);
    EXPECT_EQ(find<QLineEdit>(*panel, "tool-lifecycle.source-grade")->text(), "search_context");
    EXPECT_EQ(find(*panel, ToolLifecyclePanel::previewIdentifier), nullptr);
}

// The whole chain on a fresh root: spans, plan, refused receipt, proposal, the explicit
// approval of r2, its metadata kept in the ledger (the token only as its digest), the review
// route with an empty catalog and the review request opened in the agent workflow sheet.
TEST_F(ToolLifecyclePanelTest, ChainFromSpansToReviewSheet) {
    auto panel = makePanel();
    intake(*panel);
    EXPECT_TRUE(enabled(*panel, "tool-lifecycle.intake"));
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.source-hold"));

    struct Row {
        const char* press;
        int line;
        const char* value;
        const char* notice;
    };
    const Row rows[] = {
        {"tool-lifecycle.intake", 1, "draft_candidate · span 2개 · 질문 0개",
         "요청 원문을 저장하지 않고 출처 span만 검토했습니다. 도구 명세를 준비할 수 있습니다."},
        {"tool-lifecycle.plan", 3, "normalize_text r1 · ready",
         "등록된 handler를 확인했습니다. 다음 단계에서 bounded request를 사용해 영수증을 만듭니다."},
        {"tool-lifecycle.use-failure", 4, "refused · request_fields_do_not_match_tool_spec",
         "명세와 맞지 않는 request를 거부했습니다. 이 영수증은 개선 후보의 입력이 됩니다."},
        {"tool-lifecycle.propose", 5, "proposal_ready · 실패 1건",
         "실패 영수증을 읽어 input contract 개선안을 만들었습니다. 아직 revision은 바뀌지 않았습니다."},
        {"tool-lifecycle.approve-confirm", 6, "r2 preview · source_or_host_mutated=false",
         "명시적 승인을 확인했습니다. r2 preview만 생성했고 source·host는 바꾸지 않았습니다."},
        {"tool-lifecycle.persist-confirm", 7, "local_data_only · r2",
         "명시적 승인을 기록하고 r2 metadata를 Tavrix 로컬 원장에 보관했습니다. 실행 handler·source·host는 바꾸지 "
         "않았습니다."},
        {"tool-lifecycle.prepare-review-route", 9,
         "tool-improvement-review · tool-lifecycle-governance · candidate_only",
         "승인된 metadata를 agent·skill 검토 후보로만 묶고, 기존 로컬 overlay를 쓰지 않고 읽었습니다. "
         "candidate_unbound "
         "상태이며 agent 생성·skill 설치·handler 등록·host/MCP 변경은 하지 않았습니다."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.press);
        if (std::string(row.press) == "tool-lifecycle.approve-confirm") press(*panel, "tool-lifecycle.approve-preview");
        if (std::string(row.press) == "tool-lifecycle.persist-confirm") press(*panel, "tool-lifecycle.persist");
        press(*panel, row.press);
        EXPECT_EQ(summary(*panel, row.line), row.value);
        EXPECT_EQ(notice(*panel), row.notice);
    }
    EXPECT_EQ(summary(*panel, 8), "1개 · 실행 handler 등록 아님");
    EXPECT_EQ(summary(*panel, 10), "agent=missing · skill=missing · candidate_unbound");
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.persist"));

    // The ledger holds one entry under the digest of the proposal's identifier, never the token.
    const std::string bytes = test::readFile(ledger());
    EXPECT_EQ(bytes.find("normalize_text-r2-input-contract"), std::string::npos);
    const auto entries = nlohmann::json::parse(bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["approvalTokenDigest"], sha256Hex(std::string_view("normalize_text-r2-input-contract")));

    ASSERT_TRUE(enabled(*panel, "tool-lifecycle.review-plan-input"));
    press(*panel, "tool-lifecycle.review-plan-input");
    ASSERT_TRUE(panel->model().workflowReview().has_value());
    EXPECT_EQ(panel->model().workflowReview()->text, panel->model().route()->reviewRequest());
    EXPECT_EQ(panel->model().workflowReview()->sessionID, std::nullopt);
    QDialog* sheet = panel->reviewSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_NE(sheet->findChild<StudioAgentRestoreView*>(), nullptr);
    // Closing the sheet clears the presentation.
    sheet->reject();
    EXPECT_FALSE(panel->model().workflowReview().has_value());
}

// The review page is its maker's: made over the Studio store on the review's request inside the
// sheet, withdrawn once when another conversation becomes active, made again when the review's
// conversation returns; a withdrawn page's dismissal clears nothing, the shown page's closes the
// review and withdraws it.
TEST_F(ToolLifecyclePanelTest, ReviewPageIsMadeAndWithdrawnByItsMaker) {
    struct Made {
        std::string request;
        std::function<void()> dismissed;
        QWidget* page = nullptr;
        QWidget* parent = nullptr;
    };
    std::vector<Made> made;
    std::vector<QWidget*> withdrawn;
    ToolLifecyclePanel::WorkflowReviewPage pages;
    pages.make = [&](TavrixStudioStore& studio, const std::string& request, std::function<void()> dismissed,
                     QWidget* parent) -> QWidget* {
        EXPECT_EQ(&studio, studioStore.get());
        auto* page = new QLabel(QStringLiteral("page"), parent);
        made.push_back({request, std::move(dismissed), page, parent});
        return page;
    };
    pages.withdraw = [&](QWidget* page) { withdrawn.push_back(page); };
    studioStore = makeStore();
    studioStore->conversations().setActiveChatSessionId(std::string("s1"));
    auto panel = makePanel(false, pages);
    throughPersistence(*panel);
    press(*panel, "tool-lifecycle.prepare-review-route");
    press(*panel, "tool-lifecycle.review-plan-input");
    QDialog* sheet = panel->reviewSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].request, panel->model().route()->reviewRequest());
    EXPECT_EQ(made[0].parent, sheet);
    EXPECT_TRUE(withdrawn.empty());

    studioStore->conversations().setActiveChatSessionId(std::string("s2"));
    ASSERT_EQ(withdrawn, std::vector<QWidget*>{made[0].page});
    made[0].dismissed();
    EXPECT_TRUE(panel->model().workflowReview().has_value());
    EXPECT_EQ(panel->reviewSheet(), sheet);

    studioStore->conversations().setActiveChatSessionId(std::string("s1"));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(withdrawn.size(), 1u);
    made[1].dismissed();
    EXPECT_FALSE(panel->model().workflowReview().has_value());
    EXPECT_EQ(withdrawn, (std::vector<QWidget*>{made[0].page, made[1].page}));
    EXPECT_EQ(panel->reviewSheet(), nullptr);
}

// A goal that does not occur in the request leaves a held question: step 1 cannot run.
TEST_F(ToolLifecyclePanelTest, HeldQuestionBlocksThePlan) {
    auto panel = makePanel();
    intake(*panel, "Summarise");
    press(*panel, "tool-lifecycle.intake");
    EXPECT_EQ(summary(*panel, 1).rfind("needs_user_input · span ", 0), 0u) << summary(*panel, 1);
    const std::string shown = notice(*panel);
    const std::string ending = "보류 질문을 먼저 해결해야 합니다.";
    EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending);
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.plan"));
}

// Step 0.5 needs an owner with a visible character, shows the grade as typed, and a later
// step 0 drops its evidence (step 3 then reads the receipt alone).
TEST_F(ToolLifecyclePanelTest, SourceHold) {
    auto panel = makePanel();
    intake(*panel);
    type(*panel, "tool-lifecycle.source-owner", "  \n ");
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.source-hold"));
    type(*panel, "tool-lifecycle.source-owner", "x");
    press(*panel, "tool-lifecycle.source-hold");
    EXPECT_EQ(summary(*panel, 2), "canonical_owner · search_context · hold · 외부 호출 0 · 원장 0");
    EXPECT_EQ(notice(*panel), "외부 후보를 수집하지 않고 출처 보류만 판정했습니다. 개선안은 이 근거를 읽을 수 "
                              "있지만, 승인 전에는 revision을 적용하지 않습니다.");
    type(*panel, "tool-lifecycle.source-grade", " g ");
    press(*panel, "tool-lifecycle.source-hold");
    EXPECT_EQ(summary(*panel, 2), "canonical_owner ·  g  · hold · 외부 호출 0 · 원장 0");
    ASSERT_TRUE(panel->model().sourceHoldEvidence().has_value());
    EXPECT_TRUE(panel->model().sourceHoldEvidence()->clarificationRequired);

    press(*panel, "tool-lifecycle.intake");
    EXPECT_EQ(summary(*panel, 2), "not_checked · 외부 수집·저장·승격 0건");
    EXPECT_FALSE(panel->model().sourceHoldEvidence().has_value());
    for (const char* step : {"tool-lifecycle.plan", "tool-lifecycle.use-failure", "tool-lifecycle.propose"})
        press(*panel, step);
    EXPECT_EQ(panel->model().improvement()->proposal->proposalID, "normalize_text-r2-input-contract");

    // With the evidence held, step 3 reads both and proposes the source-and-input contract.
    press(*panel, "tool-lifecycle.source-hold");
    press(*panel, "tool-lifecycle.propose");
    EXPECT_EQ(panel->model().improvement()->proposal->proposalID, "normalize_text-r2-source-and-input-contract");
    EXPECT_EQ(notice(*panel),
              "도구 영수증과 출처 보류를 함께 읽어 개선안을 만들었습니다. 아직 revision은 바뀌지 않았습니다.");
}

// Both boxes carry one identifier, the approval box above; cancelling changes nothing else.
TEST_F(ToolLifecyclePanelTest, ConfirmationBoxes) {
    auto panel = makePanel();
    intake(*panel);
    for (const char* step :
         {"tool-lifecycle.intake", "tool-lifecycle.plan", "tool-lifecycle.use-failure", "tool-lifecycle.propose",
          "tool-lifecycle.approve-preview", "tool-lifecycle.approve-confirm", "tool-lifecycle.approve-preview",
          "tool-lifecycle.persist"})
        press(*panel, step);
    const auto boxes = visibleBoxes(*panel);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_LT(boxes[0]->mapTo(panel.get(), QPoint()).y(), boxes[1]->mapTo(panel.get(), QPoint()).y());
    EXPECT_NE(boxes[0]->findChild<QPushButton*>("tool-lifecycle.approve-confirm"), nullptr);
    EXPECT_NE(boxes[1]->findChild<QPushButton*>("tool-lifecycle.persist-confirm"), nullptr);

    const auto before = summaries(*panel);
    const std::string noticeBefore = notice(*panel);
    press(*panel, "tool-lifecycle.approve-cancel");
    EXPECT_FALSE(panel->model().pendingApproval());
    EXPECT_TRUE(panel->model().pendingPersistence());
    EXPECT_EQ(summaries(*panel), before);
    EXPECT_EQ(notice(*panel), noticeBefore);
    ASSERT_EQ(visibleBoxes(*panel).size(), 1u);

    // Step 2 clears the revision while the persistence box is open: confirming does nothing.
    press(*panel, "tool-lifecycle.use-failure");
    const std::string afterUse = notice(*panel);
    press(*panel, "tool-lifecycle.persist-confirm");
    EXPECT_FALSE(panel->model().pendingPersistence());
    EXPECT_EQ(notice(*panel), afterUse);
    EXPECT_FALSE(panel->model().persisted().has_value());
    EXPECT_FALSE(fs::exists(ledger()));
}

// Step 0 leaves an open approval box open; confirming it then finds no proposal, and the
// runtime's refusal is shown by its case name.
TEST_F(ToolLifecyclePanelTest, ApprovalAfterStepZeroIsRefused) {
    auto panel = makePanel();
    intake(*panel);
    for (const char* step : {"tool-lifecycle.intake", "tool-lifecycle.plan", "tool-lifecycle.use-failure",
                             "tool-lifecycle.propose", "tool-lifecycle.approve-preview", "tool-lifecycle.intake"})
        press(*panel, step);
    EXPECT_TRUE(panel->model().pendingApproval());
    ASSERT_EQ(visibleBoxes(*panel).size(), 1u);
    press(*panel, "tool-lifecycle.approve-confirm");
    EXPECT_TRUE(visibleBoxes(*panel).empty());
    EXPECT_EQ(notice(*panel), "승인 preview를 만들지 않았습니다: approvalRequired");
    EXPECT_EQ(summary(*panel, 6), "not_approved");
}

// Running step 1 again forgets the kept revision: step 6 waits for a new approval and persist.
TEST_F(ToolLifecyclePanelTest, PlanAgainDisablesTheRoute) {
    auto panel = makePanel();
    throughPersistence(*panel);
    EXPECT_TRUE(enabled(*panel, "tool-lifecycle.prepare-review-route"));
    press(*panel, "tool-lifecycle.plan");
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.prepare-review-route"));
    EXPECT_EQ(summary(*panel, 7), "not_persisted");
    EXPECT_EQ(summary(*panel, 8), "1개 · 실행 handler 등록 아님");
}

// A ledger that is not JSON is reported when the panel is shown and counts as empty; a persist
// against it is refused with the store's reading error.
TEST_F(ToolLifecyclePanelTest, UnreadableLedger) {
    fs::create_directories(root() / "tool-lifecycle");
    test::writeFile(ledger(), "not json");
    auto panel = makePanel();
    EXPECT_EQ(notice(*panel).rfind("저장된 revision을 읽지 않았습니다: ", 0), 0u) << notice(*panel);
    EXPECT_EQ(summary(*panel, 8), "0개 · 실행 handler 등록 아님");

    throughPersistence(*panel);
    EXPECT_EQ(notice(*panel).rfind("로컬 원장에 보관하지 않았습니다: ", 0), 0u) << notice(*panel);
    EXPECT_EQ(summary(*panel, 7), "not_persisted");
    EXPECT_EQ(test::readFile(ledger()), "not json");
}

// A catalog that cannot be read drops the route again; step 7 stays disabled.
TEST_F(ToolLifecyclePanelTest, UnreadableCatalogDropsTheRoute) {
    auto panel = makePanel();
    throughPersistence(*panel);
    test::writeFile(root() / std::string(NativeAgentSkillRuntime::stateFileName), "{");
    press(*panel, "tool-lifecycle.prepare-review-route");
    EXPECT_EQ(notice(*panel).rfind("검토 경로를 준비하지 않았습니다: ", 0), 0u) << notice(*panel);
    EXPECT_EQ(summary(*panel, 9), "not_routed");
    EXPECT_EQ(summary(*panel, 10), "not_observed");
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.review-plan-input"));
}

// A review made in one conversation is not opened in another: once another is active the sheet
// shows only the line.
TEST_F(ToolLifecyclePanelTest, ReviewSheetForAnotherConversation) {
    studioStore = makeStore();
    studioStore->conversations().setActiveChatSessionId(std::string("s1"));
    auto panel = makePanel();
    throughPersistence(*panel);
    press(*panel, "tool-lifecycle.prepare-review-route");
    press(*panel, "tool-lifecycle.review-plan-input");
    ASSERT_EQ(panel->model().workflowReview()->sessionID, std::optional<std::string>("s1"));
    QDialog* sheet = panel->reviewSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(sheet->findChild<StudioAgentRestoreView*>(), nullptr);

    studioStore->conversations().setActiveChatSessionId(std::string("s2"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(panel->reviewSheet(), sheet);
    EXPECT_EQ(sheet->findChild<StudioAgentRestoreView*>(), nullptr);
    auto* line = sheet->findChild<QLabel*>("tool-lifecycle.review-session-changed");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), ToolLifecyclePanel::sessionChangedText);
    EXPECT_EQ(line->text().toStdString(), "대화가 바뀌었습니다. 현재 대화에서 검토 입력을 다시 여세요.");
    // Nothing else changed.
    EXPECT_TRUE(panel->model().route().has_value());
}

// In visual preview the intake fields are a read-only placeholder and step 7 stays disabled
// even with a route.
TEST_F(ToolLifecyclePanelTest, VisualPreview) {
    auto panel = makePanel(true);
    EXPECT_NE(find(*panel, ToolLifecyclePanel::previewIdentifier), nullptr);
    EXPECT_TRUE(panel->findChildren<QLineEdit*>().isEmpty());
    EXPECT_TRUE(panel->findChildren<QPlainTextEdit*>().isEmpty());
    auto& model = panel->model();
    model.setRequestText("Normalize the text now");
    model.setIntakeGoal("Normalize the text");
    model.setIntakeDeliverables("the text");
    for (const char* step :
         {"tool-lifecycle.intake", "tool-lifecycle.plan", "tool-lifecycle.use-failure", "tool-lifecycle.propose",
          "tool-lifecycle.approve-preview", "tool-lifecycle.approve-confirm", "tool-lifecycle.persist",
          "tool-lifecycle.persist-confirm", "tool-lifecycle.prepare-review-route"})
        press(*panel, step);
    ASSERT_TRUE(model.route().has_value());
    EXPECT_FALSE(enabled(*panel, "tool-lifecycle.review-plan-input"));
    model.press(Model::Step::reviewPlanInput);
    EXPECT_FALSE(model.workflowReview().has_value());
}

// Line items keep the non-blank lines as typed.
TEST(ToolLifecyclePanelLineItems, KeepsNonBlankLinesUntrimmed) {
    const struct {
        const char* label;
        std::string text;
        std::vector<std::string> items;
    } rows[] = {
        {"blank lines dropped", "a\n\n  \nb", {"a", "b"}},
        {"crlf one break, spaces kept", "  a  \r\nb", {"  a  ", "b"}},
        {"only white space", "  \n ", {}},
        {"empty", "", {}},
        {"other breaks", "a\u2028b\u0085c\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Model::lineItems(row.text), row.items);
    }
}

// The ledger calls run off the GUI thread: right after the confirmation the persist is still
// out, every step is refused, and the result arrives through the event loop.
TEST_F(ToolLifecyclePanelTest, PersistRunsOnTheWorker) {
    auto panel = makePanel();
    untilPersistenceBox(*panel);
    button(*panel, "tool-lifecycle.persist-confirm")->click();
    EXPECT_TRUE(panel->model().busy());
    EXPECT_FALSE(panel->model().persisted().has_value());
    for (const auto& step : Model::steps)
        EXPECT_FALSE(enabled(*panel, step.identifier)) << step.identifier;
    panel->model().press(Model::Step::intake);
    EXPECT_TRUE(panel->model().intakeDraft().has_value());
    EXPECT_TRUE(panel->model().plan().has_value());
    settle(*panel);
    EXPECT_TRUE(panel->model().persisted().has_value());
    EXPECT_TRUE(enabled(*panel, "tool-lifecycle.prepare-review-route"));
}

// Closing the panel while a confirmed persist is out still keeps the revision in the ledger.
TEST_F(ToolLifecyclePanelTest, ClosingKeepsAConfirmedPersist) {
    auto panel = makePanel();
    untilPersistenceBox(*panel);
    button(*panel, "tool-lifecycle.persist-confirm")->click();
    panel.reset();
    // The worker was handed over, not waited for: the persist ends there.
    ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 10000));
    const auto entries = NativeToolLifecycleStore(root()).load();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].revision.revisedTool.revision, 2);
}

// Closing the panel while another process holds the ledger's lock does not wait for the persist:
// the panel is gone while the worker still waits, the window's loop turns, and the persist ends
// busy or lands once the lock frees.
TEST_F(ToolLifecyclePanelTest, ClosingWhileTheLedgerIsLockedElsewhere) {
    auto panel = makePanel();
    untilPersistenceBox(*panel);
    fs::create_directories(ledger().parent_path());
    test::LockHeldElsewhere holder(ledger().parent_path() / NativeToolLifecycleStore::lockFileName);
    ASSERT_TRUE(holder.held());
    button(*panel, "tool-lifecycle.persist-confirm")->click();
    panel.reset();
    EXPECT_EQ(QuitBound::handedOverRunning(), 1);
    EXPECT_TRUE(test::eventLoopTurns());
    holder.release();
    ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
    EXPECT_LE(NativeToolLifecycleStore(root()).load().size(), 1u);
}

// The dispatch page's tool improvement sheet and the tool-lifecycle surface show the panel, each
// over its own data root.
TEST_F(ToolLifecyclePanelTest, SheetAndSurfaceShowThePanel) {
    auto store = makeStore();
    TavrixConnotationEngine engine;
    StudioDispatchView view(*store, engine);
    view.resize(960, 720);
    view.show();
    view.setToolImprovementPresented(true);
    ASSERT_NE(view.toolImprovementSheet(), nullptr);
    auto* sheetPanel = view.toolImprovementSheet()->findChild<ToolLifecyclePanel*>(ToolLifecyclePanel::identifier);
    ASSERT_NE(sheetPanel, nullptr);
    EXPECT_FALSE(sheetPanel->model().visualPreview());
    EXPECT_NE(sheetPanel->findChild<QPlainTextEdit*>("tool-lifecycle.intake-request"), nullptr);
    settle(*sheetPanel);
    view.setToolImprovementPresented(false);

    std::unique_ptr<QWidget> surface(TavrixAppLaunchSurface::make(TavrixTestSurface::toolLifecycle(root()), {}));
    ASSERT_NE(surface, nullptr);
    surface->resize(1500, 1000);
    surface->show();
    auto* surfacePanel = surface->findChild<ToolLifecyclePanel*>(ToolLifecyclePanel::identifier);
    ASSERT_NE(surfacePanel, nullptr);
    settle(*surfacePanel);
    // The surface's ledger is the one under its root.
    fs::create_directories(root() / "tool-lifecycle");
    test::writeFile(ledger(), "[]");
    throughPersistence(*surfacePanel);
    EXPECT_EQ(NativeToolLifecycleStore(root()).load().size(), 1u);
    EXPECT_EQ(find<QLabel>(*surfacePanel, "tool-lifecycle.summary.8")->text().toStdString(),
              "1개 · 실행 handler 등록 아님");
}

} // namespace
} // namespace tavrix::ToolLifecyclePanelTests
