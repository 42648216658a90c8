#pragma once
// The pipeline canvas's interaction flow mode: a strip of turn chips (one per flow of the Studio
// store, present only while there are flows), the chain of step cards of the current flow (the
// store's selected flow, else its first flow, the newest task) and the inspector of the selected step. The step
// index belongs to the canvas and comes in as a binding; a chip click selects its flow in the
// store and step 0. When the current flow changes otherwise the index keeps its value, and an
// index out of range selects no card and shows no inspector. Nothing here is rebuilt while
// another mode is shown, so both strips keep their scroll positions.
//
// Identifiers: "tavrix.pipeline.turn.<index>", "tavrix.pipeline.step.<index>",
// "tavrix.pipeline.inspector", "tavrix.pipeline.empty". GUI thread only.

#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/pipeline/PipelineCanvasState.hpp"
#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class QBoxLayout;

namespace tavrix {

class SessionTurnChip;
class TavrixStudioStore;

class InteractionStepInspector : public StudioPaintedPanel {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.pipeline.inspector";

    explicit InteractionStepInspector(InteractionStep step, QWidget* parent = nullptr);

    // The detail rows in the order shown: keys compared as NFC code points, case-sensitive and
    // locale-free (upper-case Latin before lower-case, Latin before Hangul).
    [[nodiscard]] static std::vector<std::pair<std::string, std::string>> orderedDetails(const DetailRows& details);

    [[nodiscard]] const InteractionStep& step() const { return step_; }
    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    [[nodiscard]] QLabel* actorLabel() const { return actor_; }
    [[nodiscard]] QLabel* payloadLabel() const { return payload_; }
    // The detail rows' key labels, in order.
    [[nodiscard]] const std::vector<QLabel*>& detailKeys() const { return keys_; }
    // Whether the details and the payload stand one above the other (a narrow page) rather than
    // side by side.
    [[nodiscard]] bool isStacked() const;
    // Below this width the details and the payload stack.
    static constexpr int stacksBelow = 640;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    InteractionStep step_;
    QBoxLayout* body_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* actor_ = nullptr;
    QLabel* payload_ = nullptr;
    std::vector<QLabel*> keys_;
    StudioViewKit::Tints tints_;
};

class SessionInteractionFlowView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* emptyText = "아직 연결된 실행 흐름이 없습니다.";

    SessionInteractionFlowView(TavrixStudioStore& store, PipelineBinding<int> selectedStepIndex,
                               QWidget* parent = nullptr);

    // The store's selected flow, else its first flow (the saved list is newest first), else none.
    [[nodiscard]] std::optional<InteractionFlowRecord> currentFlow() const;
    // "%.3f" and "ms" ("12.346ms").
    [[nodiscard]] static QString latencyText(double latencyMs);

    [[nodiscard]] QWidget* turnStrip() const { return turnStrip_; }
    [[nodiscard]] QScrollArea* turnScroll() const { return turnScroll_; }
    [[nodiscard]] QScrollArea* stepStrip() const { return stepStrip_; }
    [[nodiscard]] QWidget* emptyState() const { return empty_; }
    [[nodiscard]] const std::vector<SessionTurnChip*>& chips() const { return chips_; }
    [[nodiscard]] const std::vector<StudioPlainButton*>& stepCards() const { return cards_; }
    // The number of connectors between the cards.
    [[nodiscard]] int connectorCount() const;
    [[nodiscard]] InteractionStepInspector* inspector() const { return inspector_; }

  private:
    void rebuildChips();
    void refresh();
    void rebuildSteps(const std::vector<InteractionStep>& steps);
    void syncSelection();

    QPointer<TavrixStudioStore> store_;
    PipelineBinding<int> selectedStepIndex_;
    QWidget* turnStrip_ = nullptr;
    QScrollArea* turnScroll_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    std::vector<SessionTurnChip*> chips_;
    QWidget* empty_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* stepStrip_ = nullptr;
    QHBoxLayout* stepRow_ = nullptr;
    std::vector<QWidget*> stepItems_; // cards and connectors, in order
    std::vector<StudioPlainButton*> cards_;
    std::optional<std::vector<InteractionStep>> shownSteps_;
    QVBoxLayout* inspectorHost_ = nullptr;
    QPointer<InteractionStepInspector> inspector_;
    StudioViewKit::Tints tints_;
};

} // namespace tavrix
