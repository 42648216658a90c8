// The pipeline canvas: its four modes following the pipeline sub-pages, the mode bar, the
// interaction flow with its chips and inspector, the four-act lifecycle, the knowledge grid,
// and the state its mode views keep while another mode is shown.
#include "app/archive/SelfHealingLedgerStore.hpp"
#include "app/archive/StudioLedgerHubView.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/pipeline/CausalPipelineLifecycleView.hpp"
#include "app/pipeline/PipelineCanvasKit.hpp"
#include "app/pipeline/SessionInteractionFlowView.hpp"
#include "app/pipeline/StructuredKnowledgeGridView.hpp"
#include "app/pipeline/StudioPipelineCanvasView.hpp"
#include "app/support/CutTexts.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QToolButton>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrix::PipelineCanvasTests {
namespace {

using Mode = PipelineCanvasMode;

InteractionStep stepNamed(int number, const std::string& flowID) {
    InteractionStep step;
    step.id = flowID + "-step-" + std::to_string(number);
    step.stepNumber = number;
    step.title = "단계 제목 " + std::to_string(number);
    step.subtitle = "부제 " + std::to_string(number);
    step.actor = "actor-" + std::to_string(number);
    step.actionVerb = "읽기";
    step.status = "완료";
    step.latencyMs = 1.5 * number;
    step.details.add("b", "second");
    step.details.add("A", "upper");
    step.details.add("a", "lower");
    step.payloadPreview = "{\"step\": " + std::to_string(number) + "}";
    step.color = QColor(37, 99, 235);
    step.icon = number == 1 ? "doc.text" : "terminal";
    return step;
}

InteractionFlowRecord flowNamed(const std::string& id, const std::string& prompt, int steps = 3) {
    InteractionFlowRecord flow;
    flow.id = id;
    flow.turnId = id + "-turn";
    flow.prompt = prompt;
    flow.totalLatencyMs = 10;
    for (int number = 1; number <= steps; ++number)
        flow.steps.push_back(stepNamed(number, id));
    return flow;
}

KnowledgeNode nodeNamed(const std::string& id, const std::string& group) {
    KnowledgeNode node;
    node.id = id;
    node.group = group;
    node.desc = "설명 " + id;
    node.what = "내용 " + id;
    node.how = "사용 " + id;
    return node;
}

QString modeOf(const StudioPipelineCanvasView& canvas) { return canvas.modeLabel()->text(); }

QAction* menuEntry(const StudioPipelineCanvasView& canvas, const char* title) {
    for (auto* action : canvas.modeMenu()->actions())
        if (action->text() == QString::fromUtf8(title)) return action;
    return nullptr;
}

class PipelineCanvasTest : public test::StudioViewTest {};

// The sub-page chooses the first mode; only the pipeline's three sub-pages move it later; the
// menu moves only the mode; an initial mode ignores every sub-page.
TEST_F(PipelineCanvasTest, ModeFollowsTheSubPage) {
    auto store = makeStore();
    struct Row {
        StudioSubScene page;
        const char* mode;
    };
    for (const Row& row :
         {Row{StudioSubScene::pipelinePayload, "실행 흐름"}, Row{StudioSubScene::pipelineCanvas, "작업 단계"},
          Row{StudioSubScene::pipelineControl, "실행 기록"}, Row{StudioSubScene::orientFacts, "실행 흐름"}}) {
        SCOPED_TRACE(row.mode);
        store->navigation().setActiveSubScene(row.page);
        StudioPipelineCanvasView canvas(store.get());
        EXPECT_EQ(modeOf(canvas), QString::fromUtf8(row.mode));
        EXPECT_EQ(PipelineCanvasModes::rawValue(canvas.canvasMode()), std::string_view(row.mode));
    }

    store->navigation().setActiveSubScene(StudioSubScene::pipelinePayload);
    StudioPipelineCanvasView canvas(store.get());
    canvas.resize(1200, 800);
    canvas.show();
    EXPECT_EQ(canvas.canvasMode(), Mode::interactionFlow);
    store->navigation().setActiveSubScene(StudioSubScene::pipelineControl);
    EXPECT_EQ(canvas.canvasMode(), Mode::ledgerHub);
    EXPECT_EQ(modeOf(canvas), "실행 기록");
    // Exactly the current view is shown (and so takes input and is read out).
    for (const auto mode : PipelineCanvasModes::allCases)
        EXPECT_EQ(canvas.modeView(mode)->isVisible(), mode == Mode::ledgerHub) << PipelineCanvasModes::rawValue(mode);
    // The hub opens on its self-healing tab and keeps a tab chosen in it across mode switches.
    EXPECT_EQ(canvas.hubView()->selectedTab(), KnowledgePrimaryTab::selfHealing);
    canvas.hubView()->chooseTab(KnowledgePrimaryTab::whitepapers);

    store->navigation().setActiveSubScene(StudioSubScene::pipelineCanvas);
    EXPECT_EQ(modeOf(canvas), "작업 단계");
    auto* grid = menuEntry(canvas, "지식 구조");
    ASSERT_NE(grid, nullptr);
    grid->trigger();
    EXPECT_EQ(canvas.canvasMode(), Mode::knowledgeGrid);
    EXPECT_TRUE(canvas.gridView()->isVisible());
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::pipelineCanvas);
    store->navigation().setActiveSubScene(StudioSubScene::orientGaps);
    EXPECT_EQ(canvas.canvasMode(), Mode::knowledgeGrid);
    store->navigation().setActiveSubScene(StudioSubScene::pipelineControl);
    EXPECT_EQ(canvas.hubView()->selectedTab(), KnowledgePrimaryTab::whitepapers);
    // The menu lists the modes in order, under "세부 보기".
    EXPECT_EQ(canvas.modeMenuButton()->text(), "세부 보기");
    QStringList titles;
    for (auto* action : canvas.modeMenu()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"실행 흐름", "작업 단계", "지식 구조", "실행 기록"}));

    store->navigation().setActiveSubScene(StudioSubScene::pipelineControl);
    StudioPipelineCanvasView fixed(store.get(), Mode::causalPipeline);
    EXPECT_EQ(fixed.canvasMode(), Mode::causalPipeline);
    for (const auto page :
         {StudioSubScene::pipelinePayload, StudioSubScene::pipelineControl, StudioSubScene::pipelineCanvas}) {
        store->navigation().setActiveSubScene(page);
        EXPECT_EQ(fixed.canvasMode(), Mode::causalPipeline);
    }

    // Only an exact raw value names a mode.
    for (const auto mode : PipelineCanvasModes::allCases)
        EXPECT_EQ(PipelineCanvasModes::fromRaw(PipelineCanvasModes::rawValue(mode)), mode);
    EXPECT_FALSE(PipelineCanvasModes::fromRaw("interactionFlow"));
    EXPECT_FALSE(PipelineCanvasModes::fromRaw("실행 흐름 "));
}

// The processing time shows two decimals above 0 and "미측정" otherwise; the reset button sets
// the scale to 1.
TEST_F(PipelineCanvasTest, ModeBar) {
    auto store = makeStore();
    StudioPipelineCanvasView canvas(store.get());
    struct Row {
        double value;
        const char* text;
    };
    for (const Row& row :
         {Row{12.5, "처리 시간 12.50 ms"}, Row{0, "처리 시간 미측정"}, Row{-1, "처리 시간 미측정"},
          Row{std::numeric_limits<double>::quiet_NaN(), "처리 시간 미측정"}, Row{0.004, "처리 시간 0.00 ms"}}) {
        SCOPED_TRACE(row.text);
        store->execution().setLastProcessingLatencyMs(row.value);
        EXPECT_EQ(canvas.latencyLabel()->text(), QString::fromUtf8(row.text));
    }
    EXPECT_EQ(canvas.latencyLabel()->objectName(), "tavrix.pipeline.latency");

    QSignalSpy scaled(&canvas.state(), &PipelineCanvasState::scaleChanged);
    canvas.resetButton()->click();
    EXPECT_EQ(scaled.count(), 0); // already 1.0: nothing changes
    canvas.state().setScale(2.5);
    canvas.resetButton()->click();
    EXPECT_EQ(canvas.state().scale(), 1.0);
    EXPECT_EQ(canvas.resetButton()->objectName(), "tavrix.pipeline.reset-scale");
    EXPECT_EQ(canvas.modeMenuButton()->objectName(), "tavrix.pipeline.mode-menu");
}

// The three writes the canvas's tests and chips use are plain writes with one signal each.
TEST_F(PipelineCanvasTest, StoreWrites) {
    auto store = makeStore();
    QSignalSpy flows(store.get(), &TavrixStudioStore::sessionFlowsChanged);
    QSignalSpy selected(store.get(), &TavrixStudioStore::selectedSessionFlowChanged);
    QSignalSpy nodes(store.get(), &TavrixStudioStore::knowledgeNodesChanged);
    QSignalSpy selectedNode(store.get(), &TavrixStudioStore::selectedNodeChanged);
    store->setSessionFlows({flowNamed("f1", "p")});
    store->setSelectedSessionFlow(flowNamed("f9", "q"));
    const auto before = store->selectedNode();
    store->setKnowledgeNodes({nodeNamed("n", "dpe")});
    EXPECT_EQ(flows.count(), 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(nodes.count(), 1);
    EXPECT_EQ(selectedNode.count(), 0);
    EXPECT_EQ(store->sessionFlows().front().id, "f1");
    EXPECT_EQ(store->selectedSessionFlow()->id, "f9");
    EXPECT_EQ(store->knowledgeNodes().size(), 1u);
    EXPECT_EQ(store->selectedNode(), before);
}

// No flows: only the empty state. Flows and no selection: the last one, its chip selected. A
// selection outside the list: shown, no chip selected. A selection and no flows: no strip.
TEST_F(PipelineCanvasTest, FlowChoosesTheCurrentFlow) {
    auto store = makeStore();
    PipelineCanvasState state;
    SessionInteractionFlowView view(*store, state.selectedStepIndexBinding());
    view.resize(1000, 700);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.turnStrip()->isVisible());
    EXPECT_FALSE(view.stepStrip()->isVisible());
    EXPECT_EQ(view.inspector(), nullptr);
    EXPECT_FALSE(view.currentFlow());
    EXPECT_NE(find<QWidget>(view, "tavrix.pipeline.empty"), nullptr);

    store->setSessionFlows({flowNamed("f2", "두 번째"), flowNamed("f1", "첫 번째")});
    EXPECT_FALSE(view.emptyState()->isVisible());
    EXPECT_TRUE(view.turnStrip()->isVisible());
    EXPECT_EQ(view.currentFlow()->id, "f2");
    ASSERT_EQ(view.chips().size(), 2u);
    EXPECT_TRUE(view.chips()[0]->isSelected());
    EXPECT_FALSE(view.chips()[1]->isSelected());
    EXPECT_EQ(view.stepCards().size(), 3u);
    EXPECT_EQ(view.connectorCount(), 2);
    EXPECT_NE(find<QWidget>(view, "tavrix.pipeline.turn.1"), nullptr);
    EXPECT_NE(find<QWidget>(view, "tavrix.pipeline.step.2"), nullptr);

    store->setSelectedSessionFlow(flowNamed("elsewhere", "x", 1));
    EXPECT_EQ(view.currentFlow()->id, "elsewhere");
    EXPECT_FALSE(view.chips()[0]->isSelected());
    EXPECT_FALSE(view.chips()[1]->isSelected());
    EXPECT_EQ(view.stepCards().size(), 1u);
    EXPECT_EQ(view.connectorCount(), 0);

    store->setSessionFlows({});
    EXPECT_FALSE(view.turnStrip()->isVisible());
    EXPECT_FALSE(view.emptyState()->isVisible());
    EXPECT_EQ(view.stepCards().size(), 1u);

    // A flow with no steps: an empty strip still 170 points high, and no inspector.
    store->setSelectedSessionFlow(flowNamed("bare", "x", 0));
    EXPECT_TRUE(view.stepCards().empty());
    EXPECT_EQ(view.stepStrip()->parentWidget()->height(), 170);
    EXPECT_EQ(view.inspector(), nullptr);
}

// A chip selects its flow and step 0; a card selects its step; an index out of range selects no
// card and shows no inspector; the inspector's rows follow code-point order.
TEST_F(PipelineCanvasTest, ChipsCardsAndInspector) {
    auto store = makeStore();
    PipelineCanvasState state;
    SessionInteractionFlowView view(*store, state.selectedStepIndexBinding());
    // The flows come newest first: with none selected, the first is shown.
    store->setSessionFlows({flowNamed("f2", "두 번째"), flowNamed("f1", "첫 번째")});
    state.setSelectedStepIndex(2);
    ASSERT_NE(view.inspector(), nullptr);
    EXPECT_EQ(view.inspector()->step().id, "f2-step-3");

    find<SessionTurnChip>(view, "tavrix.pipeline.turn.1")->click();
    EXPECT_EQ(store->selectedSessionFlow()->id, "f1");
    EXPECT_EQ(state.selectedStepIndex(), 0);
    EXPECT_TRUE(view.chips()[1]->isSelected());
    ASSERT_NE(view.inspector(), nullptr);
    EXPECT_EQ(view.inspector()->step().id, "f1-step-1");

    find<StudioPlainButton>(view, "tavrix.pipeline.step.1")->click();
    EXPECT_EQ(state.selectedStepIndex(), 1);
    find<StudioPlainButton>(view, "tavrix.pipeline.step.1")->click();
    EXPECT_EQ(state.selectedStepIndex(), 1);
    auto* inspector = find<InteractionStepInspector>(view, "tavrix.pipeline.inspector");
    ASSERT_EQ(inspector, view.inspector());
    EXPECT_EQ(inspector->titleLabel()->text(), "STEP 2: 단계 제목 2");
    EXPECT_EQ(inspector->actorLabel()->text(), "실행 주체: actor-2");
    EXPECT_EQ(inspector->payloadLabel()->text(), "{\"step\": 2}");
    QStringList keys;
    for (auto* key : inspector->detailKeys())
        keys << key->text();
    EXPECT_EQ(keys, (QStringList{"A", "a", "b"}));
    EXPECT_EQ(find<StudioPlainButton>(view, "tavrix.pipeline.step.1")->property("accessibilityValue"), "선택됨");

    for (const int outside : {3, -1, 99}) {
        state.setSelectedStepIndex(outside);
        EXPECT_EQ(view.inspector(), nullptr) << outside;
        for (auto* card : view.stepCards())
            EXPECT_NE(card->property("accessibilityValue"), "선택됨");
    }
    // A new newest flow while none is selected keeps the index.
    store->setSelectedSessionFlow(std::nullopt);
    state.setSelectedStepIndex(2);
    store->setSessionFlows({flowNamed("f3", "c"), flowNamed("f2", "b"), flowNamed("f1", "a")});
    EXPECT_EQ(state.selectedStepIndex(), 2);
    EXPECT_EQ(view.inspector()->step().id, "f3-step-3");

    // Rows: NFC code points, upper case before lower, Latin before Hangul; empty details: none.
    DetailRows details;
    for (const char* key : {"가", "b", "A", "a", "B", "\x41\xcc\x8a", "Z"})
        details.add(key, "v");
    std::vector<std::string> ordered;
    for (const auto& [key, value] : InteractionStepInspector::orderedDetails(details))
        ordered.push_back(key);
    EXPECT_EQ(ordered, (std::vector<std::string>{"A", "B", "Z", "a", "b", "\x41\xcc\x8a", "가"}));
    EXPECT_TRUE(InteractionStepInspector::orderedDetails({}).empty());

    struct Latency {
        double value;
        const char* text;
    };
    for (const Latency& row : {Latency{12.3456, "12.346ms"}, Latency{0, "0.000ms"}, Latency{1.0005, "1.000ms"}})
        EXPECT_EQ(SessionInteractionFlowView::latencyText(row.value), QString::fromUtf8(row.text)) << row.text;
}

// The detail keys share one column: 130 px, or wider where a key needs more in the face shown
// (the observation report's longest key nearly fills 130 px in some faces and overflows it in
// others; the second key overflows it in any), so no key is cut.
TEST_F(PipelineCanvasTest, DetailKeysAreWholeInOneColumn) {
    for (const bool longKey : {false, true}) {
        InteractionStep step = stepNamed(1, "f");
        if (longKey) {
            step.details.add("인증·호스트 수신·작업 효과", "미확인");
            step.details.add("인증·호스트 수신·작업 효과 · 전달 요청 SHA-256", "미확인");
        }
        InteractionStepInspector inspector(step);
        inspector.resize(900, 600);
        inspector.show();
        QCoreApplication::processEvents();
        ASSERT_FALSE(inspector.detailKeys().empty());
        const int column = inspector.detailKeys().front()->width();
        EXPECT_GE(column, 130);
        for (auto* key : inspector.detailKeys()) {
            EXPECT_EQ(key->width(), column) << key->text().toStdString();
            EXPECT_LE(key->fontMetrics().horizontalAdvance(key->text()), key->contentsRect().width())
                << key->text().toStdString();
        }
        if (!longKey) {
            EXPECT_EQ(column, 130);
        }
    }
}

// A step with many details on a short page: the flow scrolls down, and no detail row is
// squeezed below the height of its text.
TEST_F(PipelineCanvasTest, ManyDetailsScrollInsteadOfSqueezing) {
    auto store = makeStore();
    PipelineCanvasState state;
    // Placed in a page of a fixed size, as the canvas's stage places it: its height is the page's.
    QWidget page;
    page.resize(1000, 480);
    SessionInteractionFlowView view(*store, state.selectedStepIndexBinding());
    view.setParent(&page);
    view.setGeometry(page.rect());
    InteractionFlowRecord flow = flowNamed("f", "p", 1);
    // A step's labels are views of texts that outlive it.
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> made;
        for (int number = 0; number < 24; ++number)
            made.push_back("키 " + std::to_string(number));
        return made;
    }();
    for (const std::string& label : labels)
        flow.steps.front().details.add(label, "값 " + label);
    store->setSessionFlows({flow});
    state.setSelectedStepIndex(0);
    page.show();
    QCoreApplication::processEvents();
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_NE(view.inspector(), nullptr);
    ASSERT_TRUE(view.inspector()->isVisible());
    ASSERT_GE(view.inspector()->detailKeys().size(), 24u);
    for (auto* key : view.inspector()->detailKeys())
        EXPECT_GE(key->height(), key->fontMetrics().height()) << key->text().toStdString();
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("tavrix.pipeline.flow-scroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

// A chip reads Turn index+1, the prompt on one line cut after 18 user-perceived characters,
// and the total latency with two decimals.
TEST_F(PipelineCanvasTest, TurnChip) {
    struct Row {
        const char* label;
        std::string prompt;
        const char* preview;
    };
    const std::string eighteen = "가나다라마바사아자차카타파하abcd";
    const std::string combining = std::string(17, 'x') + "e\xcc\x81" + "z"; // 19 clusters, 20 scalars
    for (const Row& row :
         {Row{"eighteen", eighteen, "가나다라마바사아자차카타파하abcd"},
          Row{"nineteen", eighteen + "e", "가나다라마바사아자차카타파하abcd..."}, Row{"lines", "ab\ncd", "ab cd"},
          Row{"line feeds first", std::string(9, 'a') + "\n\n" + std::string(7, 'b'), "aaaaaaaaa  bbbbbbb"},
          Row{"combining", combining, "xxxxxxxxxxxxxxxxxe\xcc\x81..."}, Row{"empty", "", ""}}) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(SessionTurnChip::promptPreview(row.prompt), QString::fromUtf8(row.preview));
    }
    EXPECT_EQ(SessionTurnChip::latencyText(0), "0.00ms");
    EXPECT_EQ(SessionTurnChip::latencyText(1234.5), "1234.50ms");

    auto flow = flowNamed("f", "");
    flow.totalLatencyMs = 1234.5;
    int clicked = 0;
    SessionTurnChip chip(0, flow, true, [&clicked] { ++clicked; });
    EXPECT_EQ(chip.turnLabel()->text(), "Turn 1");
    EXPECT_EQ(chip.previewLabel()->text(), "");
    EXPECT_EQ(chip.latencyLabel()->text(), "1234.50ms");
    EXPECT_EQ(chip.objectName(), "tavrix.pipeline.turn.0");
    chip.click();
    EXPECT_EQ(clicked, 1);
}

// Act 1 is selected at first; a number outside 1…4 selects none and a click selects again; each
// card is 220 × 165 with the act table's texts and colour; the zoom leaves the scrolled size.
TEST_F(PipelineCanvasTest, Lifecycle) {
    PipelineCanvasState state;
    CausalPipelineLifecycleView view(state.selectedActBinding(), state.scaleBinding());
    view.resize(1400, 500);
    view.show();
    for (int act = 1; act <= 4; ++act)
        EXPECT_EQ(view.card(act)->isSelected(), act == 1) << act;
    state.setSelectedAct(7);
    for (int act = 1; act <= 4; ++act)
        EXPECT_FALSE(view.card(act)->isSelected()) << act;
    find<PipelineActCard>(view, "tavrix.pipeline.act.3")->click();
    EXPECT_EQ(state.selectedAct(), 3);
    EXPECT_TRUE(view.card(3)->isSelected());
    view.card(3)->click();
    EXPECT_EQ(state.selectedAct(), 3);

    const auto& table = CausalPipelineLifecycleView::acts();
    for (int act = 1; act <= 4; ++act) {
        SCOPED_TRACE(act);
        const auto* card = view.card(act);
        const auto& row = table[static_cast<std::size_t>(act - 1)];
        EXPECT_EQ(card->size(), QSize(220, 165));
        EXPECT_EQ(card->actLabel()->text(), QStringLiteral("ACT %1").arg(act));
        EXPECT_EQ(card->titleLabel()->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(card->subtitleLabel()->text(), QString::fromUtf8(row.subtitle));
        EXPECT_EQ(card->badgeLabel()->text(), QString::fromUtf8(row.badge));
        EXPECT_EQ(card->descriptionText()->text(), QString::fromUtf8(row.description));
        EXPECT_EQ(card->badgeColor(), row.badgeColor);
    }
    const auto* third = view.card(3);
    EXPECT_EQ(third->titleLabel()->text(), "3. 대안 살펴보기");
    EXPECT_EQ(third->subtitleLabel()->text(), "되돌릴 수 있는 대안 비교");
    EXPECT_EQ(third->badgeLabel()->text(), "대안 비교");
    EXPECT_EQ(third->badgeColor(), QColor(217, 119, 6));
    // The acts' colours are the node groups dpe, gov, gate and ont.
    const char* groups[] = {"dpe", "gov", "gate", "ont"};
    for (int act = 0; act < 4; ++act)
        EXPECT_EQ(table[act].badgeColor, nodeNamed("n", groups[act]).color());
    EXPECT_EQ(view.findChildren<StudioSymbolLabel*>(QStringLiteral("tavrix.pipeline.arrow")).size(), 3);
    // Each description gets the height of the lines it shows at its width; a long one stops
    // after three lines.
    QCoreApplication::processEvents();
    for (int act = 1; act <= 4; ++act) {
        const auto* text = view.card(act)->descriptionText();
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << act;
    }
    EXPECT_LE(third->descriptionText()->shownLines(60).size(), 3);

    const QSize natural = view.stage()->size();
    const QImage plain = view.stage()->grab().toImage();
    state.setScale(1.6);
    EXPECT_EQ(view.stage()->size(), natural);
    EXPECT_NE(view.stage()->grab().toImage(), plain);
    state.setScale(1.0);
    EXPECT_EQ(view.stage()->size(), natural);
}

// The count chip and the cards follow the node list; a click selects; selection is by id alone;
// a card's disclosure keeps its state by node id.
TEST_F(PipelineCanvasTest, KnowledgeGrid) {
    auto store = makeStore();
    StructuredKnowledgeGridView grid(*store, {KnowledgeGridColumn{280, 360, 14}});
    grid.resize(1000, 700);
    grid.show();
    EXPECT_EQ(grid.countLabel()->text(), "10개 노드");
    EXPECT_EQ(grid.cards().size(), 10u);
    EXPECT_EQ(find<QLabel>(grid, "tavrix.pipeline.node-count"), grid.countLabel());

    store->setKnowledgeNodes({});
    EXPECT_EQ(grid.countLabel()->text(), "0개 노드");
    EXPECT_TRUE(grid.cards().empty());
    EXPECT_EQ(find<QWidget>(grid, "tavrix.pipeline.empty"), nullptr);

    store->setSelectedNode(std::nullopt);
    store->setKnowledgeNodes({nodeNamed("alpha", "dpe"), nodeNamed("beta", "unknown")});
    auto* alpha = find<KnowledgeNodeCard>(grid, "tavrix.pipeline.node.alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->groupLabel()->text(), "DPE");
    EXPECT_EQ(grid.card("beta")->node().color(), QColor(142, 142, 147));
    EXPECT_FALSE(alpha->isSelected());
    alpha->selectButton()->click();
    ASSERT_TRUE(store->selectedNode());
    EXPECT_EQ(store->selectedNode()->id, "alpha");
    EXPECT_TRUE(alpha->isSelected());
    EXPECT_FALSE(grid.card("beta")->isSelected());
    alpha->selectButton()->click();
    EXPECT_TRUE(alpha->isSelected());

    auto other = nodeNamed("beta", "gov");
    other.desc = "다른 설명";
    store->setSelectedNode(other);
    EXPECT_TRUE(grid.card("beta")->isSelected());
    EXPECT_FALSE(grid.card("alpha")->isSelected());

    // Expanding keeps the selection and survives a new node list.
    EXPECT_FALSE(grid.card("alpha")->isExpanded());
    grid.card("alpha")->disclosureButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid.card("alpha")->isExpanded());
    EXPECT_TRUE(grid.card("alpha")->detailsArea()->isVisible());
    EXPECT_EQ(store->selectedNode()->id, "beta");
    store->setKnowledgeNodes({nodeNamed("gamma", "gate"), nodeNamed("alpha", "dpe"), nodeNamed("beta", "gov")});
    EXPECT_TRUE(grid.card("alpha")->isExpanded());
    EXPECT_FALSE(grid.card("beta")->isExpanded());
    EXPECT_FALSE(grid.card("gamma")->isExpanded());
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid.card("alpha")->detailsArea()->isVisible());
    EXPECT_FALSE(grid.card("gamma")->detailsArea()->isVisible());

    // Columns: as many of 280 as fit 14 apart, each widened up to 360.
    struct Row {
        qreal width;
        int columns;
        qreal each;
    };
    const KnowledgeGridColumn column{280, 360, 14};
    for (const Row& row : {Row{200, 1, 280}, Row{500, 1, 360}, Row{574, 2, 280}, Row{600, 2, 293}, Row{1000, 3, 324},
                           Row{1600, 5, 308.8}}) {
        SCOPED_TRACE(row.width);
        EXPECT_EQ(StructuredKnowledgeGridView::columnCount(row.width, column), row.columns);
        EXPECT_NEAR(StructuredKnowledgeGridView::columnWidth(row.width, column), row.each, 1e-9);
    }
    // At 1000 points of view the cards sit three to a row.
    QCoreApplication::processEvents();
    const auto* first = grid.card("gamma");
    const auto* third = grid.card("beta");
    EXPECT_EQ(first->y(), third->y());
    EXPECT_GE(first->width(), 280);
    EXPECT_LE(first->width(), 360);
}

// The flow view stays on the stage while another mode is shown: its selected step and the step
// strip's scroll position are there when the person comes back.
TEST_F(PipelineCanvasTest, SwitchingModesKeepsTheFlowState) {
    auto store = makeStore();
    auto flow = flowNamed("f1", "a", 6);
    store->setSessionFlows({flow, flowNamed("f2", "b")});
    store->setSelectedSessionFlow(flow);
    store->navigation().setActiveSubScene(StudioSubScene::pipelinePayload);
    StudioPipelineCanvasView canvas(store.get());
    canvas.resize(700, 800);
    canvas.show();
    QCoreApplication::processEvents();
    find<StudioPlainButton>(canvas, "tavrix.pipeline.step.2")->click();
    auto* bar = canvas.flowView()->stepStrip()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    QPointer<QWidget> card = find<QWidget>(canvas, "tavrix.pipeline.step.2");
    // A short status fits on its card's one line.
    const auto texts = card->findChildren<PipelineCanvasKit::ClampedText*>();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.back()->shownLines(texts.back()->width()), QStringList{"완료"});

    menuEntry(canvas, "지식 구조")->trigger();
    EXPECT_FALSE(canvas.flowView()->isVisible());
    menuEntry(canvas, "실행 흐름")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(canvas.flowView()->isVisible());
    EXPECT_EQ(canvas.state().selectedStepIndex(), 2);
    EXPECT_EQ(find<QWidget>(canvas, "tavrix.pipeline.step.2"), card.data());
    EXPECT_EQ(card->property("accessibilityValue"), "선택됨");
    EXPECT_EQ(canvas.flowView()->inspector()->step().id, "f1-step-3");
    EXPECT_EQ(bar->value(), scrolled);
}

// Each mode of a window over two flows of three steps, saved under the build folder
// (pipeline-shots/) to look at; under Xvfb with QT_QPA_PLATFORM=xcb it is a real window.
TEST_F(PipelineCanvasTest, WindowOfEachMode) {
    auto store = makeStore();
    auto first = flowNamed("f1", "첫 번째 요청: 저장소 구조를 요약해 주세요");
    auto second = flowNamed("f2", "두 번째 요청\n테스트 실행");
    second.totalLatencyMs = 1234.5;
    store->setSessionFlows({first, second});
    store->execution().setLastProcessingLatencyMs(12.5);
    StudioPipelineCanvasView canvas(store.get());
    canvas.resize(1280, 860);
    canvas.show();
    const QDir shots(QString::fromUtf8(TAVRIX_TEST_BINARY_DIR) + QStringLiteral("/pipeline-shots"));
    ASSERT_TRUE(QDir().mkpath(shots.path()));
    const char* names[] = {"flow", "lifecycle", "grid", "hub"};
    for (std::size_t index = 0; index < PipelineCanvasModes::allCases.size(); ++index) {
        canvas.chooseMode(PipelineCanvasModes::allCases[index]);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        const QImage image = canvas.grab().toImage();
        EXPECT_EQ(image.size(), canvas.size() * canvas.devicePixelRatio());
        EXPECT_TRUE(image.save(shots.filePath(QStringLiteral("%1.png").arg(names[index])))) << names[index];
    }
}

// Opening the canvas builds its ledger page as a list model: as many widgets with a ledger of
// 600 events as with one of 3, and none of them a row of an event.
TEST_F(PipelineCanvasTest, CanvasMakesNoWidgetPerLedgerEvent) {
    auto store = makeStore();
    store->navigation().setActiveSubScene(StudioSubScene::pipelineControl);
    const auto widgetsWith = [&](int events) {
        std::string lines;
        for (int index = 0; index < events; ++index)
            lines += "{\"event_id\":\"heal-" + std::to_string(index) + "\",\"error_signature\":\"e\"}\n";
        test::writeFile(sandbox.dataRoot() / "self-healing-ledger.jsonl", lines);
        auto& ledger = SelfHealingLedgerStore::shared();
        ledger.reloadLedger();
        EXPECT_TRUE(test::settleUntil([&] { return !ledger.isLoading(); }));
        EXPECT_EQ(ledger.events().size(), static_cast<std::size_t>(events));
        StudioPipelineCanvasView canvas(store.get());
        canvas.resize(1200, 800);
        canvas.show();
        QCoreApplication::processEvents();
        int rows = 0;
        const auto all = canvas.findChildren<QWidget*>();
        for (auto* widget : all)
            if (widget->objectName().startsWith(QStringLiteral("tavrix.self-healing.list."))) ++rows;
        EXPECT_EQ(rows, 0);
        return all.size();
    };
    const auto few = widgetsWith(3);
    EXPECT_EQ(widgetsWith(600), few);
}

// Where `lines` (a wrapped text's lines as shown) break `text` inside a word: each line that is
// not cut with "…" must end at a space or after an underscore, or end the text. Empty when none does.
std::vector<std::string> breaksInsideWords(const QString& text, const QStringList& lines) {
    std::vector<std::string> inside;
    qsizetype cursor = 0;
    for (const QString& line : lines) {
        if (line.endsWith(QChar(0x2026))) break; // the rest is cut, with the ellipsis saying so
        const QString shown = line.trimmed();
        const qsizetype at = text.indexOf(shown, cursor);
        if (at < 0) {
            inside.push_back("\"" + line.toStdString() + "\" is not part of the text");
            break;
        }
        const qsizetype end = at + shown.size();
        const bool between = end >= text.size() || text[end] == QLatin1Char(' ') || text[end] == QLatin1Char('\n') ||
                             text[end - 1] == QLatin1Char('_');
        if (!between) inside.push_back(text.left(end).toStdString() + " | " + text.mid(end).toStdString());
        cursor = end;
    }
    return inside;
}

// A text wraps between its words: at spaces and after the underscores of a name, a word wider
// than the whole line cut with "…", at any width and line count.
TEST(ClampedTextTest, BreaksBetweenWordsOrCutsWithAnEllipsis) {
    struct Row {
        const char* label;
        const char* text;
        int maxLines;
    };
    const Row rows[] = {
        {"a state name", "interrupted_acknowledged", 2},
        {"a state name on one line", "interrupted_acknowledged", 1},
        {"words", "응답 수신 · 목표 미검증 · 사용자 확인 후 새 작업 허용", 3},
        {"a name in a sentence", "종료 미확인 · interrupted_acknowledged 사용자 확인", 0},
        {"one long word", "supercalifragilisticexpialidocious_and_more_words_joined", 2},
    };
    for (const Row& row : rows) {
        for (const int width : {40, 70, 100, 160, 400}) {
            SCOPED_TRACE(std::string(row.label) + " at " + std::to_string(width));
            const QString text = QString::fromUtf8(row.text);
            PipelineCanvasKit::ClampedText clamped(text, TavrixTypography::font(9.5, QFont::Bold), row.maxLines,
                                                   PipelineCanvasKit::token(TavrixDesign::Palette::textPrimary));
            const QStringList lines = clamped.shownLines(width);
            ASSERT_FALSE(lines.isEmpty());
            if (row.maxLines > 0) EXPECT_LE(lines.size(), row.maxLines);
            const QFontMetrics metrics(clamped.font());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width) << line.toStdString();
            const auto inside = breaksInsideWords(text, lines);
            EXPECT_TRUE(inside.empty()) << ::testing::PrintToString(inside);
        }
    }
    // Where there is room the whole name shows, broken after its underscore.
    PipelineCanvasKit::ClampedText name(QStringLiteral("interrupted_acknowledged"),
                                        TavrixTypography::font(9.5, QFont::Bold), 2,
                                        PipelineCanvasKit::token(TavrixDesign::Palette::textPrimary));
    const QFontMetrics metrics(name.font());
    const int room = std::max(metrics.horizontalAdvance(QStringLiteral("interrupted_")),
                              metrics.horizontalAdvance(QStringLiteral("acknowledged"))) +
                     2;
    EXPECT_EQ(name.shownLines(room), (QStringList{QStringLiteral("interrupted_"), QStringLiteral("acknowledged")}));
}

// 입력과 결과 as a 1280x800 window shows it, with a step interrupted and acknowledged and more turns
// than the strip holds: the cards' and the inspector's texts break between words or end in "…",
// no label is cut, and every turn chip lies inside the strip or within reach of its bar.
TEST_F(PipelineCanvasTest, InputsAndResultsBreakBetweenWordsInAWorkspaceWindow) {
    auto store = makeStore();
    std::vector<InteractionFlowRecord> flows;
    for (int turn = 1; turn <= 12; ++turn)
        flows.push_back(
            flowNamed("f" + std::to_string(turn), "Turn " + std::to_string(turn) + ": 같은 질문을 다시", 3));
    for (auto& step : flows.front().steps) {
        step.status = "interrupted_acknowledged";
        step.title = "로컬 모델 호출 기록 · interrupted_acknowledged";
        step.actionVerb = "결과 확인";
        step.details.add("시도 요청 SHA-256", "bf24b03f243018b0a86cb886839cb6788e7ac588e8b40759d6467c6faf343ef4");
    }
    store->setSessionFlows(flows);
    store->setSelectedSessionFlow(flows.front());
    store->navigation().setActiveSubScene(StudioSubScene::pipelinePayload);
    StudioPipelineCanvasView canvas(store.get());
    canvas.resize(1278, 690);
    canvas.show();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    ASSERT_TRUE(canvas.flowView()->isVisible());
    find<StudioPlainButton>(canvas, "tavrix.pipeline.step.0")->click();
    QCoreApplication::processEvents();
    ASSERT_NE(canvas.flowView()->inspector(), nullptr);
    // The whole window's width, the page's beside both side panels in it, and in the least window.
    for (const int width : {1278, 700, 380}) {
        SCOPED_TRACE(width);
        canvas.resize(width, 690);
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        // The clamped texts (a class of no meta-object of its own: found by type, not by findChildren).
        for (auto* widget : canvas.findChildren<QWidget*>()) {
            auto* text = dynamic_cast<PipelineCanvasKit::ClampedText*>(widget);
            if (text == nullptr || !text->isVisibleTo(&canvas)) continue;
            SCOPED_TRACE(text->text().toStdString());
            const auto inside = breaksInsideWords(text->text(), text->shownLines(text->width()));
            EXPECT_TRUE(inside.empty()) << ::testing::PrintToString(inside);
        }
        const auto cut = test::cutTexts(canvas);
        EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        // Only the two strips scroll across (each with its bar), nothing else.
        auto wide = test::sidewaysScrolls(canvas);
        std::erase_if(wide, [](const std::string& entry) {
            return entry.find("tavrix.pipeline.turns ") != std::string::npos ||
                   entry.find("tavrix.pipeline.steps ") != std::string::npos;
        });
        EXPECT_TRUE(wide.empty()) << ::testing::PrintToString(wide);
        // The inspector keeps to the page: nothing of it past the page's right edge.
        auto* inspector = canvas.flowView()->inspector();
        EXPECT_LE(inspector->mapTo(&canvas, QPoint(inspector->width(), 0)).x(), canvas.width());
        EXPECT_EQ(inspector->isStacked(), inspector->width() < InteractionStepInspector::stacksBelow);
        QScrollArea* turns = canvas.flowView()->turnScroll();
        QScrollBar* bar = turns->horizontalScrollBar();
        for (auto* chip : canvas.findChildren<SessionTurnChip*>()) {
            SCOPED_TRACE(chip->objectName().toStdString());
            const int right = chip->mapTo(turns->viewport(), QPoint(chip->width(), 0)).x();
            if (right <= turns->viewport()->width()) continue;
            EXPECT_TRUE(bar->isVisibleTo(&canvas)) << "a chip past the strip's edge with no bar to reach it";
            EXPECT_GE(bar->maximum(), right - turns->viewport()->width());
        }
        EXPECT_GE(bar->maximum(), 1) << "twelve turns are wider than the page";
    }
}

// Every symbol the canvas draws is in the icon table.
TEST(PipelineCanvasSymbolsTest, SymbolsAreInTheTable) {
    const auto names = TavrixIcons::symbolNames();
    for (const char* symbol : {"arrow.right", "point.3.connected.trianglepath.dotted", "chevron.right", "chevron.down",
                               "doc.text", "terminal"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(symbol))) << symbol;
}

} // namespace
} // namespace tavrix::PipelineCanvasTests
