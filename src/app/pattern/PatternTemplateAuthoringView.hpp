#pragma once
// The page on which a person writes a reusable pattern template and registers it in the local
// pattern catalog, and imports procedure cards into it as unadopted candidates. Top to bottom: a
// header, the collapsible card import ("절차 카드 후보 가져오기"), the collapsible list of stored
// candidates ("저장된 절차 카드 후보 (N)"), the success and error banners, the template form,
// its buttons and the summary of the entry registered last. Nothing here runs, adopts or promotes
// a pattern. Every state and operation is the view model's; the page binds and forwards, and
// reads the stored cards each time it comes on screen. The menu opens it in a window of its own
// (이동 › 패턴 템플릿 작성…, StudioPageWindows).
//
// objectNames (accessible names in brackets): "procedure-card.input" ("절차 카드 canonical
// JSON"), ".inspect", ".save", ".refresh", ".preview", ".read-error", ".empty", ".stored";
// "pattern-template.id", ".intent", ".cues" ("패턴 트리거 신호"), ".actions" ("패턴 실행 단계"),
// ".stops" ("패턴 중지 규칙"), ".verifier", ".example", ".promotion", ".local-adaptation",
// ".register", ".fill-sample", ".clear", ".summary"; "pattern-authoring.success",
// ".error" and their ".text". GUI thread only.

#include "app/kit/StudioViewKit.hpp"
#include "app/pattern/PatternTemplateAuthoringModel.hpp"

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class StudioDisclosure;

class PatternTemplateAuthoringView final : public QWidget {
    Q_OBJECT
  public:
    // The page's one scroll area, as tall as the page.
    static constexpr const char* scrollIdentifier = "pattern-authoring.scroll";

    // Over its own model on the default catalog folder.
    explicit PatternTemplateAuthoringView(QWidget* parent = nullptr);
    // Over the given model (the page does not own it).
    explicit PatternTemplateAuthoringView(PatternTemplateAuthoringModel& model, QWidget* parent = nullptr);

    [[nodiscard]] PatternTemplateAuthoringModel& model() const { return *model_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    QWidget* makeHeader(QWidget* parent);
    QWidget* makeProcedureImport(QWidget* parent);
    QWidget* makeProcedureReadback(QWidget* parent);
    // A banner tinted with `accent`, its text in `ink`.
    QFrame* makeBanner(QWidget* parent, const QString& name, const QString& symbol, StudioViewKit::Token accent,
                       StudioViewKit::Token ink, QLabel** text);
    QWidget* makeFormCard(QWidget* parent);
    QWidget* makeActionButtons(QWidget* parent);
    QWidget* makeSummaryCard(QWidget* parent);
    void sync();
    void rebuildStoredCards();

    QPointer<PatternTemplateAuthoringModel> model_;

    StudioDisclosure* importSection_ = nullptr;
    QPlainTextEdit* cardEditor_ = nullptr;
    QPushButton* inspectButton_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* previewSteps_ = nullptr;
    QLabel* previewDigest_ = nullptr;
    StudioDisclosure* previewRaw_ = nullptr;
    QPlainTextEdit* previewText_ = nullptr;
    QPushButton* saveCardButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;

    StudioDisclosure* readbackSection_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QLabel* readError_ = nullptr;
    QLabel* emptyState_ = nullptr;
    QWidget* storedList_ = nullptr;
    QVBoxLayout* storedLayout_ = nullptr;
    std::vector<std::string> shownCards_;

    QFrame* successBanner_ = nullptr;
    QLabel* successText_ = nullptr;
    QFrame* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;

    QLineEdit* lineFields_[8] = {};
    QPlainTextEdit* textFields_[8] = {};
    QCheckBox* localAdaptation_ = nullptr;
    QPushButton* registerButton_ = nullptr;
    QProgressBar* registerSpinner_ = nullptr;
    QPushButton* sampleButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;

    QFrame* summary_ = nullptr;
    QLabel* summaryID_ = nullptr;
    QLabel* summaryRevision_ = nullptr;
};

} // namespace tavrix
