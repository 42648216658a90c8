/*
 * Drives the pattern authoring page through its real widgets, found by object name, and compares
 * what they show with the model's state and with what the catalog on disk accepted. The fixture
 * pairs a model with a view over a catalog folder inside the test's sandbox. Registering a
 * template or saving a card runs on the global thread pool and reports back through the event
 * loop, so a test starts the work, calls settle() and then reads the banners, the summary or the
 * stored list. Inspecting a card gives its result at once and needs no settling. The parsing and
 * error-text tests call the model's static functions and need no fixture.
 */
#include "app/pattern/PatternTemplateAuthoringModel.hpp"
#include "app/pattern/PatternTemplateAuthoringView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "support/ProcedureCardSample.hpp"
#include "support/TestSandbox.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace tavrix::PatternTemplateAuthoringTests {
namespace {

using Model = PatternTemplateAuthoringModel;
using View = PatternTemplateAuthoringView;
using Field = Model::Field;

// Decodes the sample as UTF-8, so the same card text can go to the input widget as a QString and
// to the draft as a std::string.
QString cardText(const std::string& text) { return QString::fromStdString(text); }

// Holds one model and one view for each test. The view is built on a reference to the model, which
// therefore has to exist first and go last.
class PatternAuthoringTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        model = std::make_unique<Model>(folder());
        view = std::make_unique<View>(*model);
        // The view gets a size but is not shown here; a test that needs a real window calls show()
        // itself.
        view->resize(900, 1600);
        // Both sections start closed; the tests look inside them.
        EXPECT_FALSE(model->procedureExpanded());
        EXPECT_FALSE(model->readbackExpanded());
        model->setProcedureExpanded(true);
        model->setReadbackExpanded(true);
    }
    // The view goes before the model it refers to. The wait then lets pool work that is still
    // running finish, so that no worker from this test reaches into the next one.
    void TearDown() override {
        view.reset();
        model.reset();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    }
    // Two levels below the sandbox base, and not created here: one test relies on the folder being
    // absent, and another creates it by hand before writing a file into it.
    [[nodiscard]] std::filesystem::path folder() const { return sandbox.base() / "catalog" / "pattern-catalog"; }

    // The check is not fatal: a name that matches nothing, or a widget of another class than W,
    // records a failure and still hands null back to the caller.
    template <class W = QWidget>
    W* find(const char* name) const {
        W* widget = view->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // For a button looked up by its exact caption instead of an object name. The first match wins,
    // and no match records a failure and returns null.
    QPushButton* buttonWithText(const QString& text) const {
        for (QPushButton* button : view->findChildren<QPushButton*>()) {
            if (button->text() == text) return button;
        }
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }
    // Turns the event loop until the model's work is back (busy over, reloads applied).
    void settle() const {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Both conditions are needed: busy() alone does not speak for every reload, and an
            // idle pool does not mean that the model has received the result. The last
            // processEvents() below delivers what a worker posted just before it ended. The pool
            // is the global one, so unrelated tasks in it would also hold this loop up, until the
            // 20 seconds run out.
            if (!model->busy() && QThreadPool::globalInstance()->activeThreadCount() == 0) {
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "the model's work did not come back";
    }
    // Replaces the whole input through the widget, so the edit reaches the model by the same
    // signal path as typing, with its effects on the preview and the banners.
    void typeCard(const QString& text) const { find<QPlainTextEdit>("procedure-card.input")->setPlainText(text); }
    // Empty when the banner is hidden, so comparing with QString() checks that no success is
    // shown. isVisibleTo() asks whether the frame would show if the view did; isVisible() would be
    // false for everything in a view that was never shown.
    [[nodiscard]] QString successText() const {
        return find<QFrame>("pattern-authoring.success")->isVisibleTo(view.get())
                   ? find<QLabel>("pattern-authoring.success.text")->text()
                   : QString();
    }
    [[nodiscard]] QString errorText() const {
        return find<QFrame>("pattern-authoring.error")->isVisibleTo(view.get())
                   ? find<QLabel>("pattern-authoring.error.text")->text()
                   : QString();
    }

    std::unique_ptr<Model> model;
    std::unique_ptr<View> view;
};

// Multi-line fields split at line feeds and commas; CR LF stays inside an item.
TEST(PatternAuthoringParseLines, SplitsAtLineFeedsAndCommas) {
    // The first row cuts into "a", "b", "", " c " and "" and gives a, b, c: each piece is trimmed
    // and blank ones are dropped. Repeated items stay, in their order. A carriage return neither
    // splits nor is removed, so "x\r\ny" remains one item.
    const struct {
        const char* label;
        QString text;
        QStringList items;
    } rows[] = {
        {"mixed", QStringLiteral("a,b\n\n c ,\n"), {"a", "b", "c"}},
        {"crlf", QStringLiteral("x\r\ny"), {"x\r\ny"}},
        {"comma in a step", QStringLiteral("a,b"), {"a", "b"}},
        {"only separators", QStringLiteral(", ,\n \t\n,"), {}},
        {"duplicates", QStringLiteral("a\na"), {"a", "a"}},
        {"lone cr", QStringLiteral("p\rq"), {"p\rq"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Model::parseLines(row.text), row.items);
    }
}

// Catalog errors read as their case and quoted payload; others as what().
TEST(PatternAuthoringDescribe, ErrorDescriptions) {
    // A payload follows the case name in parentheses, as a quoted string or as a list of them;
    // without a payload the bare name stands alone. A failure built from a list of strings reads
    // as validationFailed.
    EXPECT_EQ(Model::describe(NativePatternCatalogFailure(NativePatternCatalogError::invalidRequest, "x")),
              QStringLiteral("invalidRequest(\"x\")"));
    EXPECT_EQ(Model::describe(NativePatternCatalogFailure(std::vector<std::string>{"a", "b"})),
              QStringLiteral("validationFailed([\"a\", \"b\"])"));
    EXPECT_EQ(Model::describe(NativePatternCatalogFailure(NativePatternCatalogError::promotionRequiresFeedback)),
              QStringLiteral("promotionRequiresFeedback"));
    EXPECT_EQ(Model::describe(NativePatternCatalogFailure(NativePatternCatalogError::duplicateTemplate, "abc")),
              QStringLiteral("duplicateTemplate(\"abc\")"));
    EXPECT_EQ(Model::describe(std::runtime_error("disk gone")), QStringLiteral("disk gone"));
}

// The register button needs an id that is not blank; fields are sent trimmed of spaces (Zs) and
// tabs, never of line breaks.
TEST_F(PatternAuthoringTest, RegisterNeedsAnIDAndSendsTrimmedFields) {
    auto* id = find<QLineEdit>("pattern-template.id");
    id->setText(QStringLiteral("   "));
    EXPECT_FALSE(find<QPushButton>("pattern-template.register")->isEnabled());
    // U+3000 is the ideographic space, of category Zs, so it goes together with the tab and the
    // plain spaces and leaves "abc".
    id->setText(QStringLiteral(" \t\u3000abc "));
    EXPECT_TRUE(find<QPushButton>("pattern-template.register")->isEnabled());
    // The line feed must survive into the input. QString::trimmed() would remove it too, so it
    // cannot stand in for the trimming expected here.
    find<QLineEdit>("pattern-template.verifier")->setText(QStringLiteral("v\n"));
    find<QPlainTextEdit>("pattern-template.cues")->setPlainText(QStringLiteral("c1, c2"));
    const NativePatternTemplateAuthoringInput input = model->authoringInput();
    EXPECT_EQ(input.template_id, "abc");
    EXPECT_EQ(input.verifier_template, "v\n");
    EXPECT_EQ(input.cue_schema, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(input.template_type, "pattern_template");
    EXPECT_EQ(input.sanitized_example, "");
    EXPECT_TRUE(input.local_adaptation_required);
    EXPECT_EQ(find<QPlainTextEdit>("pattern-template.cues")->accessibleName(), QStringLiteral("패턴 트리거 신호"));
    EXPECT_EQ(find<QPlainTextEdit>("pattern-template.actions")->accessibleName(), QStringLiteral("패턴 실행 단계"));
    EXPECT_EQ(find<QPlainTextEdit>("pattern-template.stops")->accessibleName(), QStringLiteral("패턴 중지 규칙"));
}

// The sample registers; the summary shows the stored entry; registering it again fails with the
// catalog's case and keeps the summary.
TEST_F(PatternAuthoringTest, SampleRegistersAndShowsTheSummary) {
    find<QPushButton>("pattern-template.fill-sample")->click();
    EXPECT_EQ(find<QLineEdit>("pattern-template.id")->text(), QStringLiteral("safe_compile_and_verify_unit"));
    find<QPushButton>("pattern-template.register")->click();
    // Checked before the event loop turns: the click itself marks the model busy, and the result
    // cannot arrive until settle() runs the loop.
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(find<QPushButton>("pattern-template.fill-sample")->isEnabled());
    settle();
    EXPECT_EQ(successText(),
              QStringLiteral("템플릿 'safe_compile_and_verify_unit'이 로컬 카탈로그에 성공적으로 등록되었습니다."));
    ASSERT_TRUE(model->savedTemplate());
    EXPECT_EQ(model->savedTemplate()->origin, NativePatternTemplateOrigin::authored);
    EXPECT_TRUE(find<QFrame>("pattern-template.summary")->isVisibleTo(view.get()));
    EXPECT_EQ(find<QLineEdit>("pattern-template.intent")->text(),
              QStringLiteral("Safely compile target project and verify against unit test suite before proceeding."));

    // The form still holds the sample after the first success, so this click sends the same id
    // again and the catalog refuses it.
    find<QPushButton>("pattern-template.register")->click();
    settle();
    EXPECT_EQ(successText(), QString());
    EXPECT_EQ(errorText(), QStringLiteral("템플릿 등록 실패: duplicateTemplate(\"safe_compile_and_verify_unit\")"));
    EXPECT_TRUE(find<QFrame>("pattern-template.summary")->isVisibleTo(view.get()));
}

// clearForm empties the fields, turns the switch on and clears both banners, keeping the summary.
TEST_F(PatternAuthoringTest, ClearFormTurnsTheSwitchOn) {
    model->fillSample();
    // Switched off first, so that the clear has a changed value to turn back on.
    find<QCheckBox>("pattern-template.local-adaptation")->setChecked(false);
    EXPECT_FALSE(model->localAdaptationRequired());
    find<QPushButton>("pattern-template.clear")->click();
    EXPECT_TRUE(model->localAdaptationRequired());
    EXPECT_TRUE(find<QCheckBox>("pattern-template.local-adaptation")->isChecked());
    EXPECT_EQ(find<QLineEdit>("pattern-template.id")->text(), QString());
    EXPECT_EQ(find<QPlainTextEdit>("pattern-template.actions")->toPlainText(), QString());
}

// A draft saved without a current preview is refused without the catalog.
TEST_F(PatternAuthoringTest, DraftSaveNeedsACurrentPreview) {
    ProcedureCardImportDraft draft;
    draft.setText(test::procedureCardText());
    const NativePatternCatalogRuntime catalog(folder());
    try {
        (void)draft.save(catalog);
        ADD_FAILURE() << "saved";
    } catch (const std::exception& error) {
        EXPECT_EQ(QString::fromUtf8(Model::saveFailedPrefix) + Model::describe(error),
                  QStringLiteral("후보 저장 실패: invalidRequest(\"current_procedure_preview_required\")"));
    }
    // The refusal came before any storage was touched: neither constructing the catalog nor the
    // failed save created the folder.
    EXPECT_FALSE(std::filesystem::exists(folder()));
    // Inspected, then edited: not current; a save uses the preview up in every case.
    draft.inspect();
    ASSERT_TRUE(draft.preview());
    // One trailing space is enough, because a preview holds for the exact text that was inspected.
    draft.setText(test::procedureCardText() + " ");
    EXPECT_FALSE(draft.preview());
    EXPECT_THROW_CASE((void)draft.save(catalog), NativePatternCatalogError::invalidRequest);
    draft.setText(test::procedureCardText());
    draft.inspect();
    // Read before saving, since the save takes the preview away.
    const std::string id = draft.preview()->template_id;
    EXPECT_EQ(draft.save(catalog).template_id, id);
    EXPECT_FALSE(draft.preview());
}

// Inspecting shows the preview; saving stores the card, reads the list again and keeps the text.
TEST_F(PatternAuthoringTest, InspectThenSaveTheCard) {
    settle();
    typeCard(cardText(test::procedureCardText()));
    EXPECT_FALSE(find<QPushButton>("procedure-card.save")->isEnabled());
    find<QPushButton>("procedure-card.inspect")->click();
    ASSERT_TRUE(model->procedureDraft().preview());
    EXPECT_TRUE(find<QWidget>("procedure-card.preview")->isVisibleTo(view.get()));
    const QList<QLabel*> labels = find<QWidget>("procedure-card.preview")->findChildren<QLabel*>();
    const bool steps = std::any_of(labels.begin(), labels.end(),
                                   [](QLabel* l) { return l->text() == QStringLiteral("미채택 후보 · 1단계"); });
    EXPECT_TRUE(steps);
    EXPECT_TRUE(find<QPushButton>("procedure-card.save")->isEnabled());
    EXPECT_TRUE(buttonWithText(QStringLiteral("검사 취소"))->isEnabled());

    find<QPushButton>("procedure-card.save")->click();
    // Already gone before the loop turns: the preview is used up when the save starts, not when it
    // succeeds.
    EXPECT_FALSE(model->procedureDraft().preview());
    settle();
    EXPECT_EQ(successText(), QStringLiteral("미채택 후보로 저장했습니다. 실행하거나 승격하지 않았습니다."));
    EXPECT_EQ(errorText(), QString());
    EXPECT_EQ(find<QPlainTextEdit>("procedure-card.input")->toPlainText(), cardText(test::procedureCardText()));
    EXPECT_FALSE(find<QWidget>("procedure-card.preview")->isVisibleTo(view.get()));
    ASSERT_EQ(model->storedProcedureCards().size(), 1u);
    ASSERT_TRUE(model->savedTemplate());
    EXPECT_EQ(model->savedTemplate()->template_type, "procedure_card_draft");
    bool titled = false;
    for (QToolButton* button : view->findChildren<QToolButton*>()) {
        titled = titled || button->text() == QStringLiteral("저장된 절차 카드 후보 (1)");
    }
    EXPECT_TRUE(titled);
    // A stored card's widget is named after its template id, so this finds the row of the card
    // just saved and not merely some row.
    EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("procedure-card.stored.") +
                                        QString::fromStdString(model->savedTemplate()->template_id)),
              nullptr);
    EXPECT_FALSE(find<QLabel>("procedure-card.empty")->isVisibleTo(view.get()));
}

// An edit drops the preview and both banners; a failed inspection keeps the success banner.
TEST_F(PatternAuthoringTest, EditsDropThePreviewAndBanners) {
    typeCard(cardText(test::procedureCardText()));
    model->inspectCard();
    model->saveCard();
    settle();
    // The save used up the first preview, so the same text has to be inspected again before there
    // is one for the edit to drop.
    model->inspectCard();
    ASSERT_TRUE(model->procedureDraft().preview());
    typeCard(QStringLiteral("[]"));
    model->inspectCard();
    EXPECT_EQ(errorText(), QStringLiteral("카드 검사 실패: invalidRequest(\"invalid_procedure_card\")"));
    EXPECT_FALSE(model->procedureDraft().preview());

    // A registration's success banner stays over a failed inspection; an edit removes both.
    typeCard(QStringLiteral("{"));
    // The registration has to follow the typing above, since an edit clears the banners and would
    // take the success text with it. The lone "{" then makes the inspection fail.
    model->fillSample();
    model->saveTemplate();
    settle();
    model->inspectCard();
    EXPECT_TRUE(successText().startsWith(QStringLiteral("템플릿 'safe_compile_and_verify_unit'")));
    EXPECT_TRUE(errorText().startsWith(QStringLiteral("카드 검사 실패: ")));
    typeCard(cardText(test::procedureCardText()));
    model->inspectCard();
    ASSERT_TRUE(model->procedureDraft().preview());
    typeCard(cardText(test::procedureCardText() + " "));
    EXPECT_FALSE(model->procedureDraft().preview());
    EXPECT_EQ(successText(), QString());
    EXPECT_EQ(errorText(), QString());
    EXPECT_FALSE(find<QPushButton>("procedure-card.save")->isEnabled());
    EXPECT_FALSE(buttonWithText(QStringLiteral("검사 취소"))->isEnabled());
}

// Inspection is offered up to the catalog's size bound of 65,536 UTF-8 bytes.
TEST_F(PatternAuthoringTest, InspectEnabledUpToTheSizeBound) {
    // Empty input is not offered for inspection either.
    EXPECT_FALSE(find<QPushButton>("procedure-card.inspect")->isEnabled());
    typeCard(cardText(test::procedureCardOfSize(65536)));
    EXPECT_TRUE(find<QPushButton>("procedure-card.inspect")->isEnabled());
    find<QPushButton>("procedure-card.inspect")->click();
    EXPECT_TRUE(model->procedureDraft().preview());
    typeCard(cardText(test::procedureCardOfSize(65537)));
    EXPECT_FALSE(find<QPushButton>("procedure-card.inspect")->isEnabled());
    // Multi-byte text counts its UTF-8 bytes.
    typeCard(QString(21846, QChar(0xAC00)));
    // U+AC00 takes three bytes in UTF-8, so 21,846 of them make 65,538 bytes, two over the bound,
    // while a count of characters would still be far below it.
    EXPECT_FALSE(find<QPushButton>("procedure-card.inspect")->isEnabled());
}

// A store that cannot be read shows the red text in place of the empty state, with a count of 0.
TEST_F(PatternAuthoringTest, UnreadableStoreShowsTheReadError) {
    std::filesystem::create_directories(folder());
    // Replaces the mode with read, write and search for the owner alone, whatever the umask left
    // on the new folder.
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
    test::writeFile(folder() / "pattern-catalog-templates.json", "{\"schema\":1}");
    // The file was written behind the model's back, so a refresh is needed before the read error
    // can appear.
    find<QPushButton>("procedure-card.refresh")->click();
    settle();
    ASSERT_TRUE(model->procedureReadError());
    EXPECT_TRUE(model->procedureReadError()->startsWith(QStringLiteral("저장된 후보를 읽지 못했습니다: ")));
    EXPECT_TRUE(find<QLabel>("procedure-card.read-error")->isVisibleTo(view.get()));
    EXPECT_FALSE(find<QLabel>("procedure-card.empty")->isVisibleTo(view.get()));
    EXPECT_TRUE(model->storedProcedureCards().empty());
}

// While another holder has the catalog folder's lock, a registration waits on its worker: the GUI
// thread makes no system call for it (the save and the turning loop meanwhile).
TEST_F(PatternAuthoringTest, EventLoopTurnsWhileTheCatalogIsLocked) {
    (void)NativePatternCatalogRuntime(folder()).listCards();
    // O_DIRECTORY opens an existing folder and creates nothing, so the listing above has to come
    // first and leave the folder in place.
    UniqueFd descriptor(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(descriptor.valid());
    // The lock takes over the descriptor and keeps it until held is reset.
    std::optional<FileLock> held = FileLock::tryLock(std::move(descriptor));
    ASSERT_TRUE(held);
    model->fillSample();
    // The form is filled before the count begins, so only starting the save and turning the loop
    // are measured.
    const long calls = test::systemCallsDuring([&] {
        model->saveTemplate();
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(model->busy());
    // Released before settling: the worker cannot finish while the lock is held, and settle()
    // would run into its deadline.
    held.reset();
    settle();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->savedTemplate());
}

// The page after a card save, drawn for a person to look at: <build>/screens/pattern-authoring.png.
TEST_F(PatternAuthoringTest, RendersPage) {
    view->show();
    settle();
    model->setProcedureExpanded(true);
    model->setReadbackExpanded(true);
    typeCard(cardText(test::procedureCardText()));
    model->inspectCard();
    model->saveCard();
    settle();
    // Fills the template form and inspects the card again, since the save used up its preview, so
    // the picture shows both next to the stored card.
    model->fillSample();
    model->inspectCard();
    QCoreApplication::processEvents();
    const QDir screens(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(screens.mkpath(QStringLiteral(".")));
    const QImage image = view->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(screens.filePath(QStringLiteral("pattern-authoring.png"))));
}

} // namespace
} // namespace tavrix::PatternTemplateAuthoringTests
