/*
 * Drives the conversation widgets (approval panel, skill strip, turn bubbles, check-in ribbon)
 * through a RecordingConversationModel and checks what they draw and which calls they make. A test
 * sets fields on the model, builds the view, finds child widgets by object name or text, clicks
 * them and compares model.calls. Later field changes reach a view through publish(), so a change
 * made without it leaves the old drawing standing, which some tests use on purpose. Approval
 * buttons act through a posted call and need oneTurn() before the result can be read, while detach
 * and copy act within the click itself. Two tests also save pictures below
 * TAVRIX_TEST_BINARY_DIR/screens.
 */
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioCheckinRibbon.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/studio/conversation/StudioSkillSelectionStrip.hpp"
#include "app/studio/conversation/StudioSkillSourceDetails.hpp"
#include "app/studio/conversation/StudioTurnBubble.hpp"
#include "app/support/RecordingConversationModel.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <gtest/gtest.h>

namespace tavrix::StudioConversationViewsTests {
namespace {

using test::RecordingConversationModel;
using test::sampleApproval;
using test::sampleSkill;
using Calls = std::vector<std::string>;

// The inputSHA256 the tests expect for an approval bound to the text "abc". It is a literal and
// not computed here, so a change in how the sample approval gets its digest fails the comparison
// in ShowsScopeGridAndIdentifiedButtons.
constexpr const char* abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// fromStdString() reads the bytes as UTF-8, so the Korean texts held in std::string compare equal
// to the QString a widget returns.
QString q(const std::string& text) { return QString::fromStdString(text); }

// Collects the texts a user would see below root, which must not be null. isVisibleTo(root) asks
// whether a widget would show if root did, so this works on pages that were never shown and still
// leaves out closed disclosures. Labels come first and WrappingText widgets after them, so the
// list does not follow the order on screen; callers test membership or counts.
QStringList labelTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root)) texts << label->text();
    }
    for (const auto* wrapping : root->findChildren<StudioViewKit::WrappingText*>()) {
        if (wrapping->isVisibleTo(root)) texts << wrapping->text();
    }
    return texts;
}

// Matches the whole text exactly and does not look at visibility, so a hidden button is found too.
// Null means no such button, which tests use to prove absence.
QAbstractButton* buttonTitled(const QWidget* root, const QString& title) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

// Finds the widget itself, so that its position can be measured. Hidden widgets count, and a
// QLabel wins over a WrappingText with the same text.
QWidget* labelReading(const QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text) return label;
    }
    for (auto* wrapping : root->findChildren<StudioViewKit::WrappingText*>()) {
        if (wrapping->text() == text) return wrapping;
    }
    return nullptr;
}

// One turn of the event loop: the posted calls run, nothing else is awaited.
void oneTurn() { QCoreApplication::sendPostedEvents(nullptr, 0); }

// Fixture whose model holds a pending approval from the start, while the view is not created
// before build(). A test can therefore reshape the approval or notice first and have the view draw
// that state at once.
class ApprovalPanelTest : public ::testing::Test {
  protected:
    // The second argument is the input shown and the third the text its digest is bound to. Both
    // are "abc" here, so confirm starts enabled; the mismatch test passes "abd" and "abc" instead.
    ApprovalPanelTest() { model.approval = sampleApproval("ap1", "abc", "abc"); }

    // Searches anew on each call, so it follows a panel that publish() has replaced and returns
    // null once there is none.
    QWidget* panel() const {
        return page.findChild<QWidget*>(QString::fromLatin1(StudioExecutionApprovalView::panelIdentifier));
    }
    // Builds the object name from the approval the model holds now, for example
    // "tavrix.execution-approval.cancel.ap1.task-1." plus the digest. model.approval must be set,
    // since it is dereferenced here; a test that clears it has to fetch the button first.
    QAbstractButton* button(const char* action) const {
        return page.findChild<QAbstractButton*>(
            QStringLiteral("tavrix.execution-approval.%1.%2.task-1.%3")
                .arg(QLatin1String(action), q(model.approval->id), q(model.approval->scope.inputSHA256)));
    }

    // The model is declared before the page, so it is destroyed after it. The view inside the page
    // was constructed on this model and must not outlive it.
    RecordingConversationModel model;
    QWidget page;
    // Null until build(). The page owns the view once the layout has taken it, so nothing deletes
    // it through this pointer.
    StudioExecutionApprovalView* view = nullptr;

    // Call once per test, after the model has its first state. The view draws that state while it
    // is constructed, so no publish() is needed before looking for the panel.
    void build() {
        auto* layout = new QVBoxLayout(&page);
        view = new StudioExecutionApprovalView(model);
        layout->addWidget(view);
    }
};

// A pending approval shows its scope grid and names both buttons by id, task id and digest.
TEST_F(ApprovalPanelTest, ShowsScopeGridAndIdentifiedButtons) {
    build();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(model.approval->scope.inputSHA256, abcDigest);
    // These two names are spelled out instead of going through button(), which takes id and digest
    // from the model and would follow a wrong value there without failing.
    auto* confirm = page.findChild<QAbstractButton*>(QStringLiteral("tavrix.execution-approval.confirm.ap1.task-1.") +
                                                     QLatin1String(abcDigest));
    auto* cancel = page.findChild<QAbstractButton*>(QStringLiteral("tavrix.execution-approval.cancel.ap1.task-1.") +
                                                    QLatin1String(abcDigest));
    ASSERT_NE(confirm, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(confirm->text(), QStringLiteral("이 범위를 승인하고 실행"));
    EXPECT_EQ(cancel->text(), QStringLiteral("취소"));

    const QStringList texts = labelTexts(panel());
    // The values come from the sample scope as it stands: "abc" is "3 bytes", and 3600 seconds are
    // written as seconds, not turned into an hour. Fields left unset have to show their
    // placeholder texts.
    for (const QString& expected :
         {QStringLiteral("실행 승인 확인"), QString::fromUtf8(StudioExecutionApprovalView::firstStageStatement),
          QStringLiteral("codex"), QStringLiteral("task-1"), QStringLiteral("3600초"), QStringLiteral("지정 안 됨"),
          QStringLiteral("미지정"), QString::fromLatin1(abcDigest), QStringLiteral("3 bytes"),
          QString::fromUtf8(StudioExecutionApprovalView::riskEffectText)}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_FALSE(texts.contains(QString::fromUtf8(StudioExecutionApprovalView::mismatchWarning)));
    EXPECT_EQ(page.findChild<QWidget*>(QString::fromLatin1(StudioExecutionApprovalView::noticeIdentifier)), nullptr);
    EXPECT_NE(page.findChild<QLabel*>(QString::fromLatin1(StudioExecutionApprovalView::riskEffectIdentifier)), nullptr);
    // The input waits behind the closed disclosure.
    auto* disclosure =
        page.findChild<QToolButton*>(QString::fromLatin1(StudioExecutionApprovalView::disclosureIdentifier));
    ASSERT_NE(disclosure, nullptr);
    EXPECT_TRUE(disclosure->isCheckable());
    EXPECT_FALSE(disclosure->isChecked());
    // isHidden() tells whether the widget itself is hidden. isVisible() would prove nothing here,
    // because it is false for every child of a page that was never shown.
    EXPECT_TRUE(
        page.findChild<QTextEdit*>(QString::fromLatin1(StudioExecutionApprovalView::inputIdentifier))->isHidden());
}

// Without a pending approval there is no panel at all, also once a shown one is cleared.
TEST_F(ApprovalPanelTest, NoApprovalNoPanel) {
    model.approval.reset();
    build();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_FALSE(view->isPresent());
    EXPECT_TRUE(labelTexts(&page).isEmpty());

    // The same view goes from nothing to a panel and back to nothing. publish() alone has to bring
    // it in and take it away within the call, as no event loop runs in between.
    model.approval = sampleApproval("ap1", "abc", "abc");
    model.publish();
    EXPECT_NE(panel(), nullptr);
    model.approval.reset();
    model.publish();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_FALSE(view->isPresent());
}

// The grid writes each scope field as fixed: decimal seconds, defaults, UTF-8 byte counts.
TEST(ApprovalScopeRowsTest, GridValues) {
    // One approval with the rows it must produce. The expected list is a selection: rows are
    // looked up by label, and those not listed are not compared.
    struct Case {
        const char* label;
        StudioConversationModel::Approval approval;
        std::vector<std::pair<QString, QString>> expected; // label, value
    };
    // Each of the three syllables takes three bytes in UTF-8, so the size row must read "9 bytes".
    // Counting QString characters would give 3.
    auto hangul = sampleApproval("a", "가나다", "가나다");
    auto empty = sampleApproval("a", "", "");
    auto bound = sampleApproval("a", "x", "x");
    bound.scope.provider = NativeTaskExecutionProvider::claude;
    bound.scope.timeoutSeconds = 120;
    bound.scope.workingDirectory = "/home/user/project";
    bound.scope.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    // 1234567 has enough digits to expose a locale's thousands separators: the row must read
    // "1234567초" and not "1,234,567초".
    auto gemini = sampleApproval("a", "x", "x");
    gemini.scope.provider = NativeTaskExecutionProvider::gemini;
    gemini.scope.timeoutSeconds = 1234567;
    const std::vector<Case> cases{
        {"three Hangul syllables", hangul, {{QStringLiteral("입력 크기"), QStringLiteral("9 bytes")}}},
        {"empty input", empty, {{QStringLiteral("입력 크기"), QStringLiteral("0 bytes")}}},
        {"folder and read-only mode",
         bound,
         {{QStringLiteral("AI"), QStringLiteral("claude")},
          {QStringLiteral("시간 제한"), QStringLiteral("120초")},
          {QStringLiteral("작업 폴더"), QStringLiteral("/home/user/project")},
          {QStringLiteral("권한 모드"), QStringLiteral("읽기·검토 전용 (read_only)")}}},
        {"no grouping",
         gemini,
         {{QStringLiteral("AI"), QStringLiteral("gemini")},
          {QStringLiteral("시간 제한"), QStringLiteral("1234567초")}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        const auto rows = StudioExecutionApprovalView::scopeRows(item.approval);
        // An assertion and not an expectation, because rows[6] is read just below. Only the first
        // and last labels are pinned by position; the rows between them may change places without
        // failing this test.
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(rows[0].first, QStringLiteral("AI"));
        EXPECT_EQ(rows[6].first, QStringLiteral("입력 크기"));
        for (const auto& [label, value] : item.expected) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == label; });
            // Stops before the iterator is dereferenced when a label is absent from the rows.
            ASSERT_NE(row, rows.end());
            EXPECT_EQ(row->second, value) << label.toStdString();
        }
    }
}

// An input that differs from the bound digest warns and blocks confirm, yet stays readable and
// cancellable; an empty notice draws no notice line, a present one is shown verbatim.
TEST_F(ApprovalPanelTest, MismatchedInputWarnsAndBlocksConfirm) {
    // "abd" and "abc" are both three bytes long, so the size row gives no hint and only the digest
    // tells the two apart.
    model.approval = sampleApproval("ap1", "abd", "abc");
    // The notice is set but empty, which is a different state from an unset optional. It must not
    // produce an empty line in the panel.
    model.notice = "";
    build();
    EXPECT_TRUE(labelTexts(panel()).contains(QString::fromUtf8(StudioExecutionApprovalView::mismatchWarning)));
    // The button's name carries the digest from the scope, bound to "abc", although the input on
    // show is "abd". So button() finds it as usual and only its enabled state differs.
    ASSERT_NE(button("confirm"), nullptr);
    EXPECT_FALSE(button("confirm")->isEnabled());
    EXPECT_TRUE(button("cancel")->isEnabled());
    EXPECT_EQ(page.findChild<QWidget*>(QString::fromLatin1(StudioExecutionApprovalView::noticeIdentifier)), nullptr);

    auto* disclosure =
        page.findChild<QToolButton*>(QString::fromLatin1(StudioExecutionApprovalView::disclosureIdentifier));
    // click() toggles the disclosure at once. The text field already exists while it is closed and
    // is merely hidden, which is why the first test can find it without opening anything.
    disclosure->click();
    auto* input = page.findChild<QTextEdit*>(QString::fromLatin1(StudioExecutionApprovalView::inputIdentifier));
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->isHidden());
    EXPECT_TRUE(input->isReadOnly());
    EXPECT_EQ(input->toPlainText(), QStringLiteral("abd"));

    // Only the notice changes, so publish() has to add the line without replacing the panel. The
    // disclosure pointer fetched above is read again below, which depends on that panel staying
    // alive.
    model.notice = "승인 범위를 기록하지 못했습니다. AI를 시작하지 않았습니다.";
    model.publish();
    auto* notice = page.findChild<QLabel*>(QString::fromLatin1(StudioExecutionApprovalView::noticeIdentifier));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), q(*model.notice));
    // The same approval keeps its panel: the disclosure stays open.
    EXPECT_TRUE(disclosure->isChecked());
}

// Confirm calls nothing during the press and approves the shown id once, one turn later.
TEST_F(ApprovalPanelTest, ConfirmApprovesShownIdOneTurnLater) {
    build();
    button("confirm")->click();
    // click() runs its slots before it returns, so an empty list here shows that the approval was
    // put off and not made inside the button's own signal.
    EXPECT_TRUE(model.calls.empty());
    oneTurn();
    EXPECT_EQ(model.calls, Calls{"approvePendingExecutionApproval(ap1)"});
    // A second turn with no further press would reveal a call that had been posted twice.
    oneTurn();
    EXPECT_EQ(model.calls.size(), 1u);
}

// Cancel acts one turn later and only on the approval it showed.
TEST_F(ApprovalPanelTest, CancelOnlyTheShownApproval) {
    build();
    button("cancel")->click();
    EXPECT_TRUE(model.calls.empty());
    oneTurn();
    EXPECT_EQ(model.calls, Calls{"cancelPendingExecutionApproval"});

    // The recorded cancel left the approval pending in the model, so the same panel can be pressed
    // again.
    model.calls.clear();
    button("cancel")->click();
    // The approval is replaced between the press and the posted call. The recorded cancel carries
    // no id, unlike approve, so the view has to compare the approval it showed with the pending
    // one itself; otherwise a press made on ap1 would cancel ap2.
    model.approval = sampleApproval("ap2", "abc", "abc");
    model.publish();
    oneTurn();
    EXPECT_TRUE(model.calls.empty());

    // This time the model is cleared without publish(), so the panel for ap2 is still drawn while
    // nothing is pending. The press has to come before reset(), because button() reads the
    // approval.
    button("cancel")->click();
    model.approval.reset();
    oneTurn();
    EXPECT_TRUE(model.calls.empty());
}

// A replaced approval gets a new panel: disclosure closed, identifiers of the new approval.
TEST_F(ApprovalPanelTest, ReplacementRebuildsPanel) {
    build();
    page.findChild<QToolButton*>(QString::fromLatin1(StudioExecutionApprovalView::disclosureIdentifier))->click();
    // The new approval differs in id and in digest, so both parts of the button names change.
    // hasPriorStages also swaps the opening statement, which the last two checks compare.
    model.approval = sampleApproval("ap2", "xyz", "xyz");
    model.approval->hasPriorStages = true;
    model.publish();
    // The old panel must be out of the page's tree by the time publish() returns. One that was
    // merely marked with deleteLater() would still be found here and make the count 2.
    EXPECT_EQ(page.findChildren<QWidget*>(QString::fromLatin1(StudioExecutionApprovalView::panelIdentifier)).size(), 1);
    // Looked up again, because the button clicked above belonged to the panel that was replaced.
    auto* disclosure =
        page.findChild<QToolButton*>(QString::fromLatin1(StudioExecutionApprovalView::disclosureIdentifier));
    EXPECT_FALSE(disclosure->isChecked());
    EXPECT_NE(button("confirm"), nullptr);
    EXPECT_EQ(page.findChild<QAbstractButton*>(QStringLiteral("tavrix.execution-approval.confirm.ap1.task-1.") +
                                               QLatin1String(abcDigest)),
              nullptr);
    EXPECT_TRUE(labelTexts(panel()).contains(QString::fromUtf8(StudioExecutionApprovalView::priorStagesStatement)));
    EXPECT_FALSE(labelTexts(panel()).contains(QString::fromUtf8(StudioExecutionApprovalView::firstStageStatement)));
}

// An attached skill's details stand between the opening statement and the grid.
TEST_F(ApprovalPanelTest, AttachedSkillDetailsBeforeGrid) {
    build();
    EXPECT_EQ(page.findChild<StudioSkillSourceDetails*>(), nullptr);
    // The approval keeps its id and gains a skill. An unchanged id is therefore no reason for the
    // view to leave its drawing as it was; the details have to appear with this publish().
    model.approval->skillSelection = sampleSkill();
    model.publish();
    auto* details = page.findChild<StudioSkillSourceDetails*>();
    ASSERT_NE(details, nullptr);
    auto* statement = labelReading(panel(), QString::fromUtf8(StudioExecutionApprovalView::firstStageStatement));
    // The provider's value stands for the grid as a whole when the positions are compared.
    auto* provider = labelReading(panel(), QStringLiteral("codex"));
    ASSERT_NE(statement, nullptr);
    ASSERT_NE(provider, nullptr);
    // Child positions mean something only after the layout has run, so the page gets a size and is
    // shown before anything is measured. mapTo(&page) puts all three widgets in one coordinate
    // system, whatever their own parents are.
    page.resize(640, 900);
    page.show();
    const int detailsTop = details->mapTo(&page, QPoint(0, 0)).y();
    EXPECT_LT(statement->mapTo(&page, QPoint(0, 0)).y(), detailsTop);
    EXPECT_LT(detailsTop, provider->mapTo(&page, QPoint(0, 0)).y());
    page.hide();
}

// The panel with its input open, drawn for a person to look at: <build>/screens/execution-approval.png.
TEST_F(ApprovalPanelTest, RendersPanelWithInputOpen) {
    model.approval = sampleApproval("ap1", "다음 파일의 구조를 요약해 주세요.\n\nsrc/app/studio/TavrixStudioStore.cpp",
                                    "다음 파일의 구조를 요약해 주세요.\n\nsrc/app/studio/TavrixStudioStore.cpp");
    model.approval->skillSelection = sampleSkill();
    model.notice = "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.";
    build();
    // The stretch takes up the spare height of the page, so the panel keeps its natural size in
    // the picture. The cast holds because build() installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(page.layout())->addStretch(1);
    page.findChild<QToolButton*>(QString::fromLatin1(StudioExecutionApprovalView::disclosureIdentifier))->click();
    page.resize(720, 620);
    page.show();
    // The macro has to be a string literal, since it is joined with "/screens" at compile time.
    // mkpath(".") creates that folder with its parents and also succeeds when it already exists.
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Opening the input must not make the panel grow without bound: beyond this height the content
    // scrolls.
    EXPECT_LE(scroll->height(), StudioExecutionApprovalView::maximumScrollHeight);
    // A new panel starts at the top; the picture shows the opened input at the bottom.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    // Handles the pending layout events first. The scroll bar's maximum could otherwise still date
    // from before the input was opened, and the picture would stop short of the bottom.
    QCoreApplication::processEvents();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    const QImage image = panel()->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(folder.filePath(QStringLiteral("execution-approval.png"))));
    page.hide();
}

// Fixture for the skill strip. Unlike ApprovalPanelTest it attaches nothing in advance, so each
// test decides whether a skill is present before or after build(). strip() and detach() return
// null while no strip is drawn.
class SkillStripTest : public ::testing::Test {
  protected:
    QWidget* strip() const {
        return page.findChild<QWidget*>(QString::fromLatin1(StudioSkillSelectionStrip::stripIdentifier));
    }
    QAbstractButton* detach() const {
        return page.findChild<QAbstractButton*>(QString::fromLatin1(StudioSkillSelectionStrip::detachIdentifier));
    }
    void build() {
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(new StudioSkillSelectionStrip(model));
    }

    RecordingConversationModel model;
    QWidget page;
};

// An owned skill reads "Tavrix 저장소" in its heading, with path, digest, id and note rows.
TEST_F(SkillStripTest, ShowsAttachedSkill) {
    model.skill = sampleSkill();
    build();
    ASSERT_NE(strip(), nullptr);
    const QStringList texts = labelTexts(strip());
    EXPECT_TRUE(texts.contains(QStringLiteral("선택한 스킬: writer · Tavrix 저장소")));
    EXPECT_EQ(
        page.findChild<StudioViewKit::WrappingText*>(QString::fromLatin1(StudioSkillSourceDetails::pathIdentifier))
            ->text(),
        QStringLiteral("/home/user/skills/writer/SKILL.md"));
    // The digest has to appear in full, all 64 characters, and not shortened to fit.
    EXPECT_EQ(
        page.findChild<StudioViewKit::WrappingText*>(QString::fromLatin1(StudioSkillSourceDetails::sha256Identifier))
            ->text(),
        QStringLiteral("SKILL.md SHA-256: ") + QString(64, QLatin1Char('a')));
    EXPECT_EQ(page.findChild<StudioViewKit::WrappingText*>(QString::fromLatin1(StudioSkillSourceDetails::idIdentifier))
                  ->text(),
              QStringLiteral("출처 ID: skill-id-1"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(StudioSkillSourceDetails::noteText)));
    ASSERT_NE(detach(), nullptr);
    EXPECT_TRUE(detach()->isEnabled());
    EXPECT_EQ(detach()->text(), QStringLiteral("스킬 첨부 해제"));
}

// Headings name the source; the path names one SKILL.md whatever the folder ends in.
TEST(SkillSourceDetailsTest, HeadingAndPath) {
    // One folder address with the document path it must lead to, and one catalog kind with the
    // heading it must give.
    struct Case {
        const char* label;
        const char* folder;
        NativeSkillCatalog::Kind kind;
        const char* heading;
        const char* path;
    };
    // A file URL becomes a local path with its escapes decoded, so "a%20b" reads "a b". Trailing
    // slashes shrink or grow to exactly one before SKILL.md: "relative/writer//" and
    // "/opt/tavrix/skills/writer" both end in "writer/SKILL.md". Text that is no file URL is kept
    // as a path.
    const std::vector<Case> cases{
        {"owned, trailing slash", "file:///data/skills/writer/", NativeSkillCatalog::Kind::owned,
         "선택한 스킬: writer · Tavrix 저장소", "/data/skills/writer/SKILL.md"},
        {"bundled, no trailing slash", "file:///opt/tavrix/skills/writer", NativeSkillCatalog::Kind::bundled,
         "선택한 스킬: writer · 제품 포함", "/opt/tavrix/skills/writer/SKILL.md"},
        {"configured, encoded space", "file:///home/a%20b/writer/", NativeSkillCatalog::Kind::configured,
         "선택한 스킬: writer · 설정한 경로", "/home/a b/writer/SKILL.md"},
        {"not a file URL", "relative/writer//", NativeSkillCatalog::Kind::owned, "선택한 스킬: writer · Tavrix 저장소",
         "relative/writer/SKILL.md"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        const auto selection = sampleSkill(item.folder, item.kind);
        EXPECT_EQ(StudioSkillSourceDetails::heading(selection), QString::fromUtf8(item.heading));
        EXPECT_EQ(StudioSkillSourceDetails::skillDocumentPath(selection), QString::fromUtf8(item.path));
    }
}

// No skill, or an approval pending: no strip; while executing detach is disabled.
TEST_F(SkillStripTest, HiddenOrDisabledByState) {
    build();
    EXPECT_EQ(strip(), nullptr);
    // Skill and approval are both set, and the approval wins: its panel shows the skill's details,
    // so the strip would only repeat them.
    model.skill = sampleSkill();
    model.approval = sampleApproval("ap1", "abc", "abc");
    model.publish();
    EXPECT_EQ(strip(), nullptr);
    model.approval.reset();
    model.executing = true;
    model.publish();
    ASSERT_NE(strip(), nullptr);
    EXPECT_FALSE(detach()->isEnabled());
    // Qt ignores click() on a disabled button, so nothing may be recorded.
    detach()->click();
    EXPECT_TRUE(model.calls.empty());
    model.executing = false;
    model.publish();
    EXPECT_TRUE(detach()->isEnabled());
}

// Detach clears the shown attachment once; a press after the attachment changed does nothing.
TEST_F(SkillStripTest, DetachOnlyTheShownSkill) {
    model.skill = sampleSkill();
    build();
    // No oneTurn() follows: unlike the approval buttons, detach reaches the model during the
    // press.
    detach()->click();
    EXPECT_EQ(model.calls, Calls{"clearSelectedSkill"});

    model.calls.clear();
    // Changed without publish(), so the button still stands for the first skill. It has to compare
    // what it was drawn with against what is attached now; clearing blindly would remove a skill
    // the user never saw in this strip.
    model.skill = sampleSkill("file:///data/skills/other/");
    detach()->click(); // drawn with the first skill
    model.skill.reset();
    detach()->click();
    EXPECT_TRUE(model.calls.empty());

    // A store that clears the attachment: the strip goes, a second quick press finds nothing.
    model.skill = sampleSkill();
    model.publish();
    // The reaction clears the skill and publishes while the button's click is still on the stack.
    // The strip is thus taken away from inside its own signal, and has to disappear without
    // pulling the button out from under that call.
    model.reaction = [this](const std::string& call) {
        if (call == "clearSelectedSkill") {
            model.skill.reset();
            model.publish();
        }
    };
    QPointer<QAbstractButton> button = detach();
    button->click();
    EXPECT_EQ(model.calls, Calls{"clearSelectedSkill"});
    EXPECT_EQ(strip(), nullptr);
}

// A turn with a fixed id and time, so that the bubbles differ only in speaker, text and route.
// outcomeNotice is not set here; the outcome test fills it in afterwards.
StudioTurn sampleTurn(bool isUser, std::string text, std::optional<std::string> route) {
    StudioTurn turn;
    turn.id = "turn-1";
    turn.isUser = isUser;
    turn.text = std::move(text);
    turn.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    turn.routeTarget = std::move(route);
    return turn;
}

// The raw view is offered exactly when the text holds both braces, in any order.
TEST(TurnBubbleTest, StructuredTextOffersRawView) {
    // "a}b{" is offered although its braces are the wrong way round, so the rule is a plain search
    // for both characters and no attempt to parse JSON. One brace alone, as in "a{b" or "}", is
    // not enough.
    struct Case {
        const char* text;
        bool offered;
    };
    const std::vector<Case> cases{{"a}b{", true}, {"a{b", false}, {"{\"k\":1}", true}, {"", false}, {"}", false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        RecordingConversationModel model;
        EXPECT_EQ(StudioTurnBubble::hasStructuredText(item.text), item.offered);
        // The model is declared before the bubble that refers to it and so outlives it. The bubble
        // needs no page and is never shown.
        StudioTurnBubble bubble(sampleTurn(false, item.text, std::nullopt), model);
        auto* disclosure = buttonTitled(&bubble, QString::fromUtf8(StudioTurnBubble::rawDisclosureTitle));
        EXPECT_EQ(disclosure != nullptr, item.offered);
        if (disclosure == nullptr) continue;
        EXPECT_FALSE(disclosure->isChecked());
        // Opened, the text appears a second time, unchanged.
        EXPECT_EQ(labelTexts(&bubble).count(QString::fromUtf8(item.text)), 1);
        // Before the click the raw copy is hidden and labelTexts() skips it; afterwards the same
        // text is counted twice, once in the bubble and once in the raw view.
        disclosure->click();
        EXPECT_EQ(labelTexts(&bubble).count(QString::fromUtf8(item.text)), 2);
    }
}

// A saved task's outcome decides what its answer turn shows: only a plain answer has the green
// mark and no notice; a down server names its address and why, a chat the server refused its
// HTTP status, a failing agent its exit code (each number with the particle it takes when read),
// a cut output the limit, a run stopped by quitting "중단됨", a refused one that it never ran
// (naming the route, not a model it never reached), a busy attempt record that it may be resent,
// a run Tavrix stopped at its time limit that limit (never the exit code its stop caused).
TEST(TurnBubbleTest, OutcomeOfTheRunIsShownAboveTheText) {
    // One saved run and what must be made of it. shape edits a record that already has default
    // values, a notice of nullopt means that no notice may exist at all, and labelled is the model
    // name expected on the chip.
    struct Row {
        const char* label;
        std::string state;
        std::function<void(NativeStudioTaskRecord&)> shape;
        std::optional<std::vector<std::string>> notice; // the parts the notice holds
        std::string labelled;
        std::vector<std::string> absent = {}; // what the notice must not hold
    };
    // Returns the function that attaches an agent's receipt. The parameters are captured by value
    // because it runs later, in the loop, when this call has long returned. An exit of nullopt
    // stands for a run that left no exit code.
    const auto cli = [](std::optional<std::int32_t> exit, bool cut) {
        return [exit, cut](NativeStudioTaskRecord& r) {
            NativeTaskExecutionReceipt receipt;
            receipt.exitCode = exit;
            receipt.stdout_.text = "partial";
            receipt.stdout_.truncated = cut;
            // A cut run reports 16384 captured bytes, the figure the "output limit" row looks for
            // as "16384바이트". Otherwise it is 7, the length of "partial".
            receipt.stdout_.capturedBytes = cut ? 16384 : 7;
            // The chip takes its name from here. Without a receipt it falls back to the provider,
            // as the "denied" row shows with "codex".
            receipt.declaredModel = "gpt-5-codex";
            r.receipt = receipt;
        };
    };
    // A local run that failed its health check. With no status nothing answered, and the notice
    // says so; with 503 the server did answer, and the notice names that status instead.
    const auto local = [](bool health, std::optional<std::int64_t> status) {
        return [health, status](NativeStudioTaskRecord& r) {
            NativeStudioLocalLLMReceipt receipt;
            receipt.endpoint = "http://127.0.0.1:11434";
            receipt.model = "qwen2.5:7b";
            receipt.healthVerified = health;
            receipt.modelVerified = health;
            receipt.httpStatus = status;
            r.localReceipt = receipt;
        };
    };
    // A local run that reached the chat: the server was healthy and offered the model.
    const auto chat = [](std::int64_t status) {
        // Here the health check passed, so the status belongs to the chat request. 503 and 404 are
        // reported as such, while 200 on a failed run means that an answer came but could not be
        // used.
        return [status](NativeStudioTaskRecord& r) {
            NativeStudioLocalLLMReceipt receipt;
            receipt.endpoint = "http://127.0.0.1:11434";
            receipt.model = "qwen2.5:7b";
            receipt.healthVerified = receipt.modelVerified = true;
            receipt.httpStatus = status;
            r.provider = "local-qwen";
            r.localReceipt = receipt;
        };
    };
    // The numbers are chosen for the Korean particle after them, which depends on the last sound
    // when read aloud. 3 (sam) and 10 (sip) end in a consonant and take 으로. 2 (i) and 404 (ending
    // in sa) end in a vowel and take 로, as does 1 (il), because a final ㄹ counts like a vowel
    // here.
    const Row rows[] = {
        {"answer", "succeeded", cli(0, false), std::nullopt, "gpt-5-codex"},
        {"server down", "failed", local(false, std::nullopt),
         std::vector<std::string>{"모델 서버에 연결하지 못했습니다", "http://127.0.0.1:11434", "응답이 없습니다"},
         "qwen2.5:7b"},
        {"server answers 503", "failed", local(false, 503),
         std::vector<std::string>{"127.0.0.1:11434", "HTTP 503으로 응답했습니다"}, "qwen2.5:7b"},
        // The chat itself refused: its status is named, not an unreadable answer.
        {"chat answered 503", "failed", chat(503),
         std::vector<std::string>{"실행 실패", "127.0.0.1:11434", "HTTP 503으로 응답했습니다"}, "qwen2.5:7b"},
        {"chat answered 404", "failed", chat(404), std::vector<std::string>{"HTTP 404로 응답했습니다"}, "qwen2.5:7b"},
        {"chat answer unreadable", "failed", chat(200), std::vector<std::string>{"응답을 쓸 수 없습니다"},
         "qwen2.5:7b"},
        {"agent exit 3", "failed", cli(3, false), std::vector<std::string>{"실행 실패", "종료 코드 3으로 끝났습니다"},
         "gpt-5-codex"},
        {"agent exit 1", "failed", cli(1, false), std::vector<std::string>{"종료 코드 1로 끝났습니다"}, "gpt-5-codex"},
        {"agent exit 10", "failed", cli(10, false), std::vector<std::string>{"종료 코드 10으로 끝났습니다"},
         "gpt-5-codex"},
        {"agent exit 2", "failed", cli(2, false), std::vector<std::string>{"종료 코드 2로 끝났습니다"}, "gpt-5-codex"},
        // SIGTERM at the limit: 128 + 15, Tavrix's own stop.
        {"timed out",
         "timed_out",
         cli(143, false),
         std::vector<std::string>{"⏱ 시간 제한에 Tavrix가 실행을 멈췄습니다", "시간 초과 후 종료를 확인했습니다"},
         "gpt-5-codex",
         {"종료 코드 143", "실행 실패"}},
        // Refused before any call on the local route: no model is named that was never reached.
        {"local refusal before any call", "blocked", [](NativeStudioTaskRecord& r) { r.provider = "local-qwen"; },
         std::vector<std::string>{"실행하지 않았습니다"}, "로컬 모델"},
        {"attempt record busy", "blocked",
         [](NativeStudioTaskRecord& r) {
             r.provider = "local-qwen";
             // State and provider match the row above, so this response text is the only thing
             // that can turn the notice into advice to send again. It is taken from the
             // coordinator's constant and not retyped, so the two cannot drift apart.
             r.response = std::string(NativeStudioTaskCoordinator::reservationBusyLocalText);
         },
         std::vector<std::string>{"실행하지 않았습니다", "잠시 후 다시 보내 주세요"}, "로컬 모델"},
        {"output limit", "failed", cli(1, true), std::vector<std::string>{"출력 한도 초과", "16384바이트"},
         "gpt-5-codex"},
        {"answer cut at the limit", "succeeded", cli(0, true), std::vector<std::string>{"출력 한도 초과"},
         "gpt-5-codex"},
        {"cancelled at quit", "interrupted", cli(std::nullopt, false),
         std::vector<std::string>{"중단됨", "완성된 답이 아닙니다"}, "gpt-5-codex"},
        {"cancelled", "cancelled", cli(std::nullopt, false), std::vector<std::string>{"중단됨"}, "gpt-5-codex"},
        {"denied", "cancelled_before_start", [](NativeStudioTaskRecord&) {},
         std::vector<std::string>{"실행하지 않았습니다"}, "codex"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        NativeStudioTaskRecord record;
        record.id = "task-1";
        record.provider = "codex";
        record.state = row.state;
        record.response = "partial";
        // Runs after the defaults are in place, so a row can overwrite the provider or response
        // and leave the rest alone.
        row.shape(record);
        const auto notice = TavrixStudioStore::turnOutcomeNotice(record);
        // Asserted because the notice is dereferenced in the checks below. On failure the message
        // prints the unexpected text.
        ASSERT_EQ(notice.has_value(), row.notice.has_value()) << notice.value_or("");
        if (row.notice) {
            for (const auto& part : *row.notice)
                EXPECT_NE(notice->find(part), std::string::npos) << *notice;
            // A number is never followed by a particle that does not fit how it is read.
            for (const char* misfit : {"3로", "0로", "6로", "1으로", "2으로", "4으로"})
                EXPECT_EQ(notice->find(misfit), std::string::npos) << *notice;
            for (const auto& part : row.absent)
                EXPECT_EQ(notice->find(part), std::string::npos) << *notice;
        }
        EXPECT_EQ(TavrixStudioStore::turnModelLabel(record), row.labelled);

        // The bubble is fed with the label and notice the store has just produced, so each row
        // covers the path from saved record to drawn widget.
        StudioTurn turn = sampleTurn(false, record.response, TavrixStudioStore::turnModelLabel(record));
        turn.outcomeNotice = notice;
        RecordingConversationModel model;
        StudioTurnBubble bubble(turn, model);
        auto* shown = bubble.findChild<StudioViewKit::WrappingText*>(QStringLiteral("studio.turn.outcome"));
        EXPECT_EQ(shown != nullptr, notice.has_value());
        if (shown) {
            EXPECT_EQ(shown->text(), q(*notice));
        }
        auto* const dot = bubble.findChild<StudioViewKit::Dot*>();
        ASSERT_NE(dot, nullptr);
        // Compares which palette entry the dot refers to, not its colour value, so a changed shade
        // does not break the test. The equality has to hold both ways: green without a notice,
        // another entry with one.
        EXPECT_EQ(dot->color() == &TavrixDesign::Palette::pass, !notice.has_value());
    }
}

// Answers carry their route chip; a person's turn never does.
TEST(TurnBubbleTest, SpeakerAndRoute) {
    RecordingConversationModel model;
    StudioTurnBubble answer(sampleTurn(false, "hello", "codex"), model);
    EXPECT_TRUE(labelTexts(&answer).contains(QStringLiteral("🤖 Tavrix 통합 에이전트")));
    EXPECT_TRUE(labelTexts(&answer).contains(QStringLiteral("codex")));
    // A turn without a route must add no empty chip, hence exactly three texts here and one panel
    // below.
    StudioTurnBubble bare(sampleTurn(false, "hello", std::nullopt), model);
    EXPECT_EQ(labelTexts(&bare).size(), 3); // speaker, text, time

    StudioTurnBubble person(sampleTurn(true, "hello", "codex"), model);
    EXPECT_TRUE(labelTexts(&person).contains(QStringLiteral("👤 사용자")));
    EXPECT_FALSE(labelTexts(&person).contains(QStringLiteral("codex")));
    // Counts the Panel widgets at any depth below root by their dynamic type. A chip is a panel of
    // its own, so the count tells whether one was drawn, even if its text were missing.
    const auto panels = [](const QWidget& root) {
        const auto widgets = root.findChildren<QWidget*>();
        return std::count_if(widgets.begin(), widgets.end(),
                             [](QWidget* w) { return dynamic_cast<StudioViewKit::Panel*>(w) != nullptr; });
    };
    EXPECT_EQ(panels(person), 1); // the bubble only
    EXPECT_EQ(panels(answer), 2); // the bubble and the chip
    EXPECT_EQ(panels(bare), 1);

    const auto time = sampleTurn(true, "", std::nullopt).timestamp;
    const auto local = QDateTime::fromSecsSinceEpoch(1'800'000'000).toLocalTime().time();
    // The expected text is worked out in the local time zone and locale, as the bubble does, so
    // the test holds wherever it runs.
    EXPECT_EQ(StudioTurnBubble::timeText(time), QLocale().toString(local, QLocale::ShortFormat));
    EXPECT_TRUE(labelTexts(&person).contains(StudioTurnBubble::timeText(time)));
}

// Copy puts the text, an empty one too, on the clipboard and sets the toast.
TEST(TurnBubbleTest, CopyPutsTextOnClipboard) {
    for (const std::string text : {"a}b{ 안녕", ""}) {
        SCOPED_TRACE(text);
        RecordingConversationModel model;
        // Puts a known text on the clipboard first. When the turn's text is empty, a copy that did
        // nothing would leave "before" behind and be noticed.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        StudioTurnBubble bubble(sampleTurn(false, text, std::nullopt), model);
        auto* copy = buttonTitled(&bubble, QStringLiteral("복사"));
        ASSERT_NE(copy, nullptr);
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), q(text));
        EXPECT_EQ(model.calls, Calls{"activeToastMessage(클립보드에 복사했습니다.)"});
        EXPECT_EQ(model.toast, std::optional<std::string>("클립보드에 복사했습니다."));
    }
}

// Builds a summary with the given number of services, which must not exceed the six names below
// because they are indexed without a check. Zero gives a summary that is present but has no
// services.
StudioConversationModel::CheckinSummary sampleSummary(std::size_t services) {
    StudioConversationModel::CheckinSummary summary;
    summary.pid = 42;
    summary.uptimeFormatted = "1시간 5분";
    summary.buildVersion = "B";
    // The names mix the cases for shortening: both suffixes, one of them, none, and "gemini
    // endpoint" in lower case, which has to stay whole.
    const std::vector<std::string> names{"Codex Endpoint (Local Host)", "Claude Endpoint", "gemini endpoint",
                                         "Ollama (Local Host)",         "Fifth",           "Sixth"};
    for (std::size_t index = 0; index < services; ++index) {
        // Only the second service is ready, so exactly one chip should have a green dot.
        summary.services.push_back({names[index], "NOT_DETECTED", index == 1, "detail"});
    }
    return summary;
}

// Returns the chips in the order findChildren() meets them, which for siblings is the order they
// were added. The ribbon test relies on that when it matches chips to services by index.
std::vector<QWidget*> serviceChips(const QWidget* root) {
    const auto chips = root->findChildren<QWidget*>(QString::fromLatin1(StudioCheckinRibbon::serviceIdentifier));
    return {chips.begin(), chips.end()};
}

// The ribbon reads pid, uptime and build, and the first four services in order with their
// words removed case-sensitively and a dot per readiness.
TEST(CheckinRibbonTest, SummaryAndFirstFourServices) {
    RecordingConversationModel model;
    model.summary = sampleSummary(6);
    StudioCheckinRibbon ribbon(model);
    ASSERT_TRUE(ribbon.isPresent());
    EXPECT_EQ(ribbon.findChild<QLabel*>(QString::fromLatin1(StudioCheckinRibbon::statusIdentifier))->text(),
              QStringLiteral("PID 42 · 앱 가동 1시간 5분 · Build B"));
    EXPECT_TRUE(labelTexts(&ribbon).contains(QStringLiteral("SYSTEM CHECKIN")));
    const auto chips = serviceChips(&ribbon);
    ASSERT_EQ(chips.size(), 4u);
    const QStringList shown{QStringLiteral("Codex"), QStringLiteral("Claude"), QStringLiteral("gemini endpoint"),
                            QStringLiteral("Ollama")};
    for (std::size_t index = 0; index < chips.size(); ++index) {
        SCOPED_TRACE(index);
        // The accessible name keeps the service's full name, for example "Codex Endpoint (Local
        // Host)", while the visible label is cut down to "Codex".
        EXPECT_EQ(chips[index]->accessibleName(), q(model.summary->services[index].name));
        EXPECT_EQ(labelTexts(chips[index]), QStringList{shown[static_cast<int>(index)]});
        const auto dots = chips[index]->findChildren<QWidget*>();
        const auto dot = std::find_if(dots.begin(), dots.end(),
                                      [](QWidget* w) { return dynamic_cast<StudioViewKit::Dot*>(w) != nullptr; });
        ASSERT_NE(dot, dots.end());
        const auto color = dynamic_cast<StudioViewKit::Dot*>(*dot)->color();
        EXPECT_EQ(color, index == 1 ? &TavrixDesign::Palette::pass : &TavrixDesign::Palette::caution);
    }
    // The heading's dot is green whatever the services say.
    std::vector<StudioViewKit::Dot*> dots;
    for (QWidget* widget : ribbon.findChildren<QWidget*>()) {
        if (auto* dot = dynamic_cast<StudioViewKit::Dot*>(widget)) dots.push_back(dot);
    }
    // Four chips and the heading make five dots. The heading's comes first because it precedes the
    // services in the widget tree.
    ASSERT_EQ(dots.size(), 5u);
    EXPECT_EQ(dots.front()->color(), &TavrixDesign::Palette::pass);
}

// Display names drop " Endpoint" and " (Local Host)" exactly, nothing else.
TEST(CheckinRibbonTest, DisplayNames) {
    // Every occurrence goes, not just the last: "A Endpoint B Endpoint" becomes "A B". The order
    // of the two suffixes does not matter either. The leading space is part of what is removed, so
    // the bare word "Endpoint" stays.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Codex Endpoint (Local Host)", "Codex"},
        {"A Endpoint B Endpoint", "A B"},
        {"Local endpoint (local host)", "Local endpoint (local host)"},
        {"X (Local Host) Endpoint", "X"},
        {"Endpoint", "Endpoint"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StudioCheckinRibbon::displayName(name), shown);
    }
}

// No summary, no ribbon; an empty service list leaves the rest of the ribbon.
TEST(CheckinRibbonTest, AbsentAndEmpty) {
    RecordingConversationModel model;
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* ribbon = new StudioCheckinRibbon(model);
    layout->addWidget(ribbon);
    // The host widget exists throughout, even without a summary. What comes and goes is the ribbon
    // inside it, found by its identifier.
    EXPECT_FALSE(ribbon->isPresent());
    EXPECT_EQ(page.findChild<QWidget*>(QString::fromLatin1(StudioCheckinRibbon::ribbonIdentifier)), nullptr);
    model.summary = sampleSummary(0);
    model.publish();
    EXPECT_NE(page.findChild<QWidget*>(QString::fromLatin1(StudioCheckinRibbon::ribbonIdentifier)), nullptr);
    EXPECT_TRUE(serviceChips(&page).empty());
    // With no services at all the button for the detailed check must still be offered.
    EXPECT_NE(buttonTitled(&page, QStringLiteral("상세 점검")), nullptr);
    model.summary.reset();
    model.publish();
    EXPECT_EQ(page.findChild<QWidget*>(QString::fromLatin1(StudioCheckinRibbon::ribbonIdentifier)), nullptr);
}

// A band host takes no room while it has nothing to show, in a shown page and once placed.
TEST(ConversationBandTest, HostsShowOnlyWhatIsPresent) {
    RecordingConversationModel model;
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* approval = new StudioExecutionApprovalView(model);
    auto* strip = new StudioSkillSelectionStrip(model);
    auto* ribbon = new StudioCheckinRibbon(model);
    model.skill = sampleSkill(); // present before the strip is placed
    model.publish();
    // The strip has something to show but no parent yet. A widget without a parent becomes a
    // window of its own when made visible, so the host must hold back until a layout has placed
    // it.
    EXPECT_FALSE(strip->isVisible()); // no window of its own
    for (QWidget* host : std::initializer_list<QWidget*>{approval, strip, ribbon})
        layout->addWidget(host);
    page.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(approval->isVisible());
    EXPECT_TRUE(strip->isVisible());
    EXPECT_FALSE(ribbon->isVisible());

    // Attached after the first state has settled, so it counts just the changes made below.
    QSignalSpy presence(approval, &StudioExecutionApprovalView::presenceChanged);
    model.approval = sampleApproval("ap1", "abc", "abc");
    model.summary = sampleSummary(1);
    // A single publish() updates all three hosts: the approval and ribbon appear, and the strip
    // gives way although the skill is still attached.
    model.publish();
    EXPECT_TRUE(approval->isVisible());
    EXPECT_FALSE(strip->isVisible()); // the panel shows the skill while an approval is pending
    EXPECT_TRUE(ribbon->isVisible());
    model.approval.reset();
    model.publish();
    EXPECT_FALSE(approval->isVisible());
    EXPECT_TRUE(strip->isVisible());
    // One signal for appearing and one for going away.
    EXPECT_EQ(presence.count(), 2);
    page.hide();
}

// A ribbon over a question and an answer with its raw view open, for a person to look at:
// <build>/screens/conversation-turns.png.
TEST(ConversationRenderTest, RendersRibbonAndTurns) {
    RecordingConversationModel model;
    model.summary = sampleSummary(6);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new StudioCheckinRibbon(model));
    auto* turns = new QVBoxLayout;
    turns->setContentsMargins(16, 12, 16, 12);
    turns->setSpacing(6);
    turns->addWidget(new StudioTurnBubble(sampleTurn(true, "로컬 상태를 요약해 줘.", std::nullopt), model));
    auto* answer = new StudioTurnBubble(
        sampleTurn(false, "상태 보고서입니다.\n{\"schema\": \"tavrix.local_status.v1\", \"services\": 2}", "codex"),
        model);
    turns->addWidget(answer);
    // The bubbles were added to a layout that had no widget yet. Joining it to the page's layout
    // is what makes the page their parent and owner.
    layout->addLayout(turns);
    layout->addStretch(1);
    // The answer's text holds both braces, so the raw view is offered and the button exists; with
    // plain text the lookup would return null here.
    buttonTitled(answer, QString::fromUtf8(StudioTurnBubble::rawDisclosureTitle))->click();
    page.resize(900, 420);
    page.show();
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    // grab() draws the page with its children into an image, whose content nobody compares; the
    // test fails only if the file cannot be written.
    EXPECT_TRUE(page.grab().toImage().save(folder.filePath(QStringLiteral("conversation-turns.png"))));
    page.hide();
}

} // namespace
} // namespace tavrix::StudioConversationViewsTests
