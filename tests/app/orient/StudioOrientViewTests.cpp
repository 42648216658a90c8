// The orient page: the framing prompt, scopes, the decision timeline with its notices, the gate
// instructions and shortcuts, the facts explorer and the hypothesis promotion, all through the
// store's hand-over fields; the decision log is read and written on its worker only.
#include "app/kit/StudioOrientationCard.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/orient/ProjectDecisionLogQueue.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrix::StudioOrientViewTests {
namespace {

namespace fs = std::filesystem;
using Record = ProjectDecisionRecord;

bool orientSettle(const std::function<bool()>& done) { return test::settleUntil(done); }

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class StudioOrientViewTest : public test::StudioViewTest {
  protected:
    void SetUp() override {
        root_ = NativeRuntimeDataRoot::tavrixRoot();
        fs::create_directories(state());
        store_ = makeStore();
        store_->navigation().setActiveViewMode(StudioViewMode::orient);
    }
    void TearDown() override {
        view_.reset();
        EXPECT_TRUE(ProjectDecisionLogQueue::waitForIdle(30000));
        QCoreApplication::processEvents();
        test::StudioViewTest::TearDown();
    }
    fs::path state() const { return root_ / "state"; }
    fs::path log() const { return state() / "project-decisions.jsonl"; }
    // A page whose first load has landed (the log then exists when it can be written).
    StudioOrientView& page() {
        view_ = std::make_unique<StudioOrientView>(store_->navigation(), store_->conversations(), store_->history(),
                                                   store_->execution(), clock_);
        EXPECT_TRUE(ProjectDecisionLogQueue::waitForIdle(30000));
        QCoreApplication::processEvents();
        return *view_;
    }
    template <class T = QWidget>
    T* child(const QString& suffix) {
        return view_->findChild<T*>(QStringLiteral("tavrix.orient.") + suffix);
    }
    void click(const QString& suffix) {
        auto* button = child<QPushButton>(suffix);
        ASSERT_NE(button, nullptr) << suffix.toStdString();
        button->click();
    }
    void type(const QString& suffix, const QString& text) {
        auto* edit = child<QLineEdit>(suffix);
        ASSERT_NE(edit, nullptr) << suffix.toStdString();
        edit->setText(text);
    }
    std::vector<std::string> factIds() const {
        std::vector<std::string> ids;
        for (const auto& fact : view_->filteredFacts())
            ids.push_back(fact.id);
        return ids;
    }

    fs::path root_;
    test::FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1800000000))};
    std::unique_ptr<TavrixStudioStore> store_;
    std::unique_ptr<StudioOrientView> view_;
};

// The framing with only AS-IS "A" and the stop line "S" becomes the prompt draft, and the
// conversation comes up; the global scope shows no framing card, a project scope shows it.
TEST_F(StudioOrientViewTest, FramingGoesToTheConversation) {
    auto& view = page();
    auto* card = view.findChild<StudioOrientationCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isHidden());
    click(QStringLiteral("scope.halvo"));
    EXPECT_EQ(view.currentScope(), OrientScope::halvo);
    EXPECT_FALSE(card->isHidden());
    EXPECT_FALSE(child(QStringLiteral("canvas.directionality"))->isHidden());
    EXPECT_TRUE(child(QStringLiteral("canvas.governance"))->isHidden());
    EXPECT_EQ(child<QLabel>(QStringLiteral("canvas.gap"))->toolTip(), QStringLiteral("GAP: 간극 미측정"));
    QTest::keyClicks(card->fieldEditors()[0], QStringLiteral("A"));
    QTest::keyClicks(card->fieldEditors()[4], QStringLiteral("S"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("canvas.as-is"))->text(), QStringLiteral("A"));
    ASSERT_NE(card->dispatchButton(), nullptr);
    card->dispatchButton()->click();
    EXPECT_EQ(store_->conversations().promptDraft(),
              "[단일 인지 무대: 작업 상황 및 의사결정 프레임 고정]\n• AS-IS (현재 사실): A\n• 인간 멈춤선 "
              "(Stopline): S\n\n위 문제 정의와 멈춤선 경계를 바탕으로 Safest Unit 실행을 시작합니다.");
    EXPECT_EQ(store_->navigation().activeViewMode(), StudioViewMode::dispatch);
    click(QStringLiteral("scope.global"));
    EXPECT_TRUE(card->isHidden());
}

// The page lists the log's records before the built-in ones it lacks; a fresh log gets the three.
TEST_F(StudioOrientViewTest, ShowsTheLogThenTheBuiltInRecords) {
    page();
    EXPECT_EQ(lineCount(test::readFile(log())), 3u);
    Record x{"DEC-X", "2030-01-01 00:00", "x", "", "r", Record::DecisionType::constraint, "m"};
    test::writeFile(log(), ProjectDecisionLog::encodeLine(x));
    auto& view = page();
    ASSERT_EQ(view.decisionRecords().size(), 4u);
    EXPECT_EQ(view.decisionRecords().front(), x);
    EXPECT_NE(child(QStringLiteral("timeline.record.DEC-X")), nullptr);
    EXPECT_EQ(test::readFile(log()), ProjectDecisionLog::encodeLine(x));
}

// A saved decision keeps its title as typed, goes first in the list and as one line into the
// log, and the notice says so; a title of spaces changes nothing.
TEST_F(StudioOrientViewTest, SavingADecisionAppendsOneLine) {
    auto& view = page();
    const auto before = test::readFile(log());
    click(QStringLiteral("timeline.add"));
    type(QStringLiteral("timeline.title"), QStringLiteral("   "));
    click(QStringLiteral("timeline.save"));
    EXPECT_EQ(view.decisionRecords().size(), 3u);
    EXPECT_FALSE(view.recordedNotice().has_value());
    EXPECT_TRUE(child(QStringLiteral("timeline.save"))->isVisibleTo(view_.get()));

    child<QComboBox>(QStringLiteral("timeline.type"))->setCurrentIndex(2);
    type(QStringLiteral("timeline.title"), QStringLiteral("  t  "));
    click(QStringLiteral("timeline.save"));
    ASSERT_EQ(view.decisionRecords().size(), 4u);
    const auto& record = view.decisionRecords().front();
    EXPECT_EQ(record.decisionId, "DEC-1800000000");
    EXPECT_EQ(record.title, "  t  ");
    EXPECT_EQ(record.contextSummary, "");
    EXPECT_EQ(record.rationale, "프로젝트 방향성 일치 및 맥락 보존");
    EXPECT_EQ(record.alignedMust, "Rule 10-A (맥락 완결성)");
    EXPECT_EQ(record.decisionType, Record::DecisionType::constraint);
    EXPECT_EQ(record.timestamp,
              QDateTime::fromSecsSinceEpoch(1800000000).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString());
    EXPECT_FALSE(child(QStringLiteral("timeline.save"))->isVisibleTo(view_.get()));
    EXPECT_TRUE(child<QLineEdit>(QStringLiteral("timeline.title"))->text().isEmpty());
    ASSERT_TRUE(orientSettle([&] { return view.recordedNotice().has_value(); }));
    EXPECT_EQ(*view.recordedNotice(), QStringLiteral("새 결정이 Tavrix 앱 데이터 원장에 기록되었습니다."));
    EXPECT_EQ(child<QLabel>(QStringLiteral("timeline.notice"))->text(), *view.recordedNotice());
    EXPECT_EQ(test::readFile(log()), before + ProjectDecisionLog::encodeLine(record));
}

// An append that wrote nothing keeps the record in the list and says it is only there.
TEST_F(StudioOrientViewTest, AFailedAppendIsNotShownAsSuccess) {
    fs::remove_all(state());
    auto& view = page();
    click(QStringLiteral("timeline.add"));
    type(QStringLiteral("timeline.title"), QStringLiteral("t"));
    click(QStringLiteral("timeline.save"));
    ASSERT_TRUE(orientSettle([&] { return view.recordedNotice().has_value(); }));
    EXPECT_EQ(*view.recordedNotice(), QStringLiteral("결정을 원장에 기록하지 못했습니다. 목록에만 남아 있습니다."));
    EXPECT_EQ(view.decisionRecords().size(), 4u);
    EXPECT_FALSE(fs::exists(state()));
}

// While another process holds the log's lock, the save waits on the worker: the GUI thread makes
// no system call for it (the click and the turning loop meanwhile); the notice comes once the lock
// is released.
TEST_F(StudioOrientViewTest, TheGuiThreadNeverWaitsForTheLog) {
    auto& view = page();
    test::LockHeldElsewhere holder(state());
    ASSERT_TRUE(holder.held());
    click(QStringLiteral("timeline.add"));
    type(QStringLiteral("timeline.title"), QStringLiteral("t"));
    const long calls = test::systemCallsDuring([&] {
        click(QStringLiteral("timeline.save"));
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(view.recordedNotice().has_value());
    holder.release();
    ASSERT_TRUE(orientSettle([&] { return view.recordedNotice().has_value(); }));
    EXPECT_EQ(*view.recordedNotice(), QStringLiteral("새 결정이 Tavrix 앱 데이터 원장에 기록되었습니다."));
    EXPECT_TRUE(holder.exitedCleanly());
}

// Quitting while an append waits for the log's lock still writes it before the loop ends.
TEST_F(StudioOrientViewTest, QuittingWaitsForAnAskedAppend) {
    auto& view = page();
    const auto before = test::readFile(log());
    // The holder lets go of the lock a moment after the quit has begun (inside the append's
    // bounded wait), when the loop has ended.
    test::LockHeldElsewhere holder(state(), std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.held());
    click(QStringLiteral("timeline.add"));
    type(QStringLiteral("timeline.title"), QStringLiteral("t"));
    click(QStringLiteral("timeline.save"));
    const auto record = view.decisionRecords().front();
    QTimer::singleShot(0, qApp, [&holder] {
        holder.releaseLater();
        QCoreApplication::quit();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(test::readFile(log()), before + ProjectDecisionLog::encodeLine(record));
    EXPECT_TRUE(holder.exitedCleanly());
}

// Facts: the counter, a category chip, a search by id prefix and a category name, the citation.
TEST_F(StudioOrientViewTest, FactsAreFilteredAndCited) {
    auto& view = page();
    store_->navigation().setActiveSubScene(StudioSubScene::orientFacts);
    EXPECT_EQ(view.stageIndex(), 1);
    EXPECT_EQ(child<QLabel>(QStringLiteral("facts.count"))->text(), QStringLiteral("24개 사실 일치"));
    click(QStringLiteral("facts.chip.시각 저작"));
    EXPECT_EQ(factIds(), (std::vector<std::string>{"FACT-21", "FACT-22", "FACT-23", "FACT-24"}));
    EXPECT_EQ(child<QLabel>(QStringLiteral("facts.count"))->text(), QStringLiteral("4개 사실 일치"));
    click(QStringLiteral("facts.chip.전체"));
    struct Row {
        const char* label;
        QString query;
        std::vector<std::string> ids;
    };
    const std::vector<Row> rows{
        {"id prefix, any case",
         QStringLiteral("fact-0"),
         {"FACT-01", "FACT-02", "FACT-03", "FACT-04", "FACT-05", "FACT-06", "FACT-07", "FACT-08", "FACT-09"}},
        {"a category name only", QStringLiteral("모델 라우팅"), {}},
        {"spaces only", QStringLiteral("   "), std::vector<std::string>(24)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        type(QStringLiteral("facts.search"), row.query);
        if (row.ids.size() == 24) {
            EXPECT_EQ(view.filteredFacts().size(), 24u);
        } else {
            EXPECT_EQ(factIds(), row.ids);
        }
    }
    // The data root is in every evidence path but FACT-21's.
    type(QStringLiteral("facts.search"), QString::fromStdString(root_.string()));
    EXPECT_EQ(view.filteredFacts().size(), 23u);
    type(QStringLiteral("facts.search"), QString());
    click(QStringLiteral("facts.cite.FACT-01"));
    EXPECT_EQ(store_->conversations().composerWhat(),
              "[팩트 기반 작업 검증: FACT-01]\n• 불변 사실: 최우선 운영체제 주권 (Tavrix Primacy)\n• 근거 "
              "표면: " +
                  (root_ / "AGENTS.md").string() +
                  "\n• 세부 내용: Tavrix는 LLM을 통한 정보 처리 등 인간과 AI의 모든 작업을 보좌하는 최상위 "
                  "기저 운영체제입니다.");
    EXPECT_EQ(store_->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(store_->navigation().activeSubScene(), StudioSubScene::dispatchComposer);
    EXPECT_TRUE(store_->conversations().promptDraft().empty());
}

// An evidence path wider than its card is cut in the middle, the cut shown with "…", and the
// whole line is the tool tip and the accessible name: none ends bare at the card's edge.
TEST_F(StudioOrientViewTest, EvidencePathsAreCutWithAnEllipsis) {
    auto& view = page();
    store_->navigation().setActiveSubScene(StudioSubScene::orientFacts);
    view.resize(520, 700);
    view.show();
    QCoreApplication::processEvents();
    auto* evidence = child<StudioPathLabel>(QStringLiteral("facts.evidence.FACT-03"));
    ASSERT_NE(evidence, nullptr);
    const QString whole =
        QStringLiteral("근거 위치(확인 안 함): ") +
        QString::fromStdString(
            (root_ / "knowledge/research/20260816_integrated_problem_solving_and_decision_methodology.md").string());
    EXPECT_EQ(evidence->wholeText(), whole);
    EXPECT_EQ(evidence->toolTip(), whole);
    EXPECT_EQ(evidence->accessibleName(), whole);
    ASSERT_GT(evidence->width(), 0);
    EXPECT_NE(evidence->text(), whole) << "the card is narrower than the path";
    EXPECT_TRUE(evidence->text().contains(QStringLiteral("…"))) << evidence->text().toStdString();
    EXPECT_TRUE(evidence->text().startsWith(QStringLiteral("근거 위치(확인 안 함): ")));
    EXPECT_LE(evidence->fontMetrics().horizontalAdvance(evidence->text()), evidence->contentsRect().width());
}

// The figures the page shows are the app's own: the facts catalog's size wherever a count of
// facts appears, no claim that an evidence file was checked, and no invented health figures.
TEST_F(StudioOrientViewTest, FiguresAreTheAppsOwn) {
    auto& view = page();
    const QString count = QString::number(StudioOrientView::systemFactsList().size());
    EXPECT_EQ(StudioOrientView::systemFactCount(), StudioOrientView::systemFactsList().size());
    QStringList texts;
    for (const auto* label : view.findChildren<QLabel*>())
        texts << label->text();
    for (const auto* button : view.findChildren<QPushButton*>())
        texts << button->text();
    const QString all = texts.join(QLatin1Char('\n'));
    for (const char* invented : {"96개", "96대", "✔ 실측 근거", "248 Invariants", "100% Locked", "0 Unsafe Gaps"}) {
        EXPECT_FALSE(all.contains(QString::fromUtf8(invented))) << invented;
    }
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("shortcut.facts"))
                    ->text()
                    .startsWith(count + QStringLiteral("개 불변 사실")));
    EXPECT_TRUE(all.contains(count + QStringLiteral("개 불변 사실 탐색기")));
    EXPECT_TRUE(all.contains(QStringLiteral("근거 위치(확인 안 함): ")));
}

// A gate's instruction replaces the What field; a shortcut changes only the sub-page.
TEST_F(StudioOrientViewTest, GatesAndShortcuts) {
    auto& view = page();
    click(QStringLiteral("scope.vossel"));
    store_->conversations().setComposerWhat("old text");
    click(QStringLiteral("gate.3"));
    EXPECT_EQ(store_->conversations().composerWhat(),
              "[4-Gate 절차적 검증 지시: Gate 3 직접 실행]\n• 대상: 주 동사 중심 비파괴 편집\n• 목표: "
              "체크리스트 및 무결성 검증");
    EXPECT_EQ(store_->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(store_->navigation().activeSubScene(), StudioSubScene::dispatchComposer);
    store_->navigation().setActiveViewMode(StudioViewMode::orient);
    store_->navigation().setActiveSubScene(StudioSubScene::orientOverview);
    const auto what = store_->conversations().composerWhat();
    click(QStringLiteral("shortcut.hypothesis"));
    EXPECT_EQ(store_->navigation().activeSubScene(), StudioSubScene::orientHypothesis);
    EXPECT_EQ(store_->navigation().activeViewMode(), StudioViewMode::orient);
    EXPECT_EQ(store_->conversations().composerWhat(), what);
    EXPECT_EQ(view.stageIndex(), 2);
    click(QStringLiteral("back"));
    EXPECT_EQ(view.stageIndex(), 0);
    click(QStringLiteral("shortcut.facts"));
    EXPECT_EQ(store_->navigation().activeSubScene(), StudioSubScene::orientFacts);
    EXPECT_EQ(view.currentScope(), OrientScope::vossel);
    for (const auto page : {StudioSubScene::orientGaps, StudioSubScene::orientInventory}) {
        store_->navigation().setActiveSubScene(page);
        EXPECT_EQ(view.stageIndex(), 0);
    }
}

// A hypothesis with only its title: the task text in both hand-over fields, the stream page,
// a record first in the list and last in the log; a cleared rule gives "DPE Axiom 0".
TEST_F(StudioOrientViewTest, HypothesisPromotion) {
    auto& view = page();
    store_->navigation().setActiveSubScene(StudioSubScene::orientHypothesis);
    auto* promote = child<QPushButton>(QStringLiteral("hypothesis.promote"));
    EXPECT_FALSE(promote->isEnabled());
    type(QStringLiteral("hypothesis.title"), QStringLiteral("  "));
    EXPECT_TRUE(promote->isEnabled());
    promote->click();
    EXPECT_EQ(view.decisionRecords().size(), 3u);
    EXPECT_TRUE(store_->conversations().composerWhat().empty());

    type(QStringLiteral("hypothesis.title"), QStringLiteral("H"));
    promote->click();
    const std::string task =
        "[가설 승격 및 검증 태스크 전송]\n• 가설명: H\n\n위 가설을 실측 데이터 기반으로 검증하고 결과를 보고해주세요.";
    EXPECT_EQ(store_->conversations().composerWhat(), task);
    EXPECT_EQ(store_->conversations().promptDraft(), task);
    EXPECT_EQ(store_->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(store_->navigation().activeSubScene(), StudioSubScene::dispatchStream);
    const auto record = view.decisionRecords().front();
    EXPECT_EQ(record.decisionId, "HYP-1800000000");
    EXPECT_EQ(record.contextSummary, "전제: 미지정 | 목표: ");
    EXPECT_EQ(record.rationale, "가설 승격 스튜디오를 통한 등록");
    EXPECT_EQ(record.alignedMust, "Rule 13 (Safest Unit)");
    ASSERT_TRUE(ProjectDecisionLogQueue::waitForIdle(30000));
    const auto text = test::readFile(log());
    const auto encoded = ProjectDecisionLog::encodeLine(record);
    ASSERT_GE(text.size(), encoded.size());
    EXPECT_EQ(text.substr(text.size() - encoded.size()), encoded);

    type(QStringLiteral("hypothesis.rule"), QString());
    clock_.advance(std::chrono::seconds(5));
    promote->click();
    EXPECT_EQ(view.decisionRecords().front().alignedMust, "DPE Axiom 0");
    EXPECT_EQ(view.decisionRecords().front().decisionId, "HYP-1800000005");
    click(QStringLiteral("hypothesis.reset"));
    EXPECT_FALSE(promote->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(QStringLiteral("hypothesis.rule"))->text().isEmpty());
}

} // namespace
} // namespace tavrix::StudioOrientViewTests
