#pragma once
// The Studio's pipeline page ("지도"): the page header with the pipeline sub-pages, a mode bar
// (the mode shown, the last processing time, the "세부 보기" mode menu and "배율 초기화") and
// a stage holding the four mode views at once: the interaction flow, the lifecycle, the
// knowledge grid and the archive hub on its self-healing tab. Only the current view is shown
// and takes input; the others keep their state (scroll positions, selections, the hub's tab)
// for as long as the page lives. The page owns the state its views share (selected act,
// selected step, zoom factor) and reads the store, never writes it.
//
// Without an initial mode the page follows the store's sub-page: `pipelineCanvas` shows the
// lifecycle, `pipelinePayload` the flow and `pipelineControl` the hub, at creation and at
// every later change; other sub-pages change nothing. With an initial mode it never follows.
// The mode menu changes only the mode shown. The Studio's main stage makes the page anew on
// every visit. Identifiers: "tavrix.pipeline.mode", "…mode-menu", "…latency", "…reset-scale".
// GUI thread only.

#include "app/kit/StudioPageChrome.hpp"
#include "app/pipeline/PipelineCanvasState.hpp"
#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string_view>

class QLabel;
class QMenu;
class QStackedLayout;
class QToolButton;

namespace tavrix {

class CausalPipelineLifecycleView;
class SessionInteractionFlowView;
class StructuredKnowledgeGridView;
class StudioLedgerHubView;
class StudioPlainButton;
class TavrixStudioStore;

enum class PipelineCanvasMode { interactionFlow, causalPipeline, knowledgeGrid, ledgerHub };

namespace PipelineCanvasModes {
inline constexpr std::array<PipelineCanvasMode, 4> allCases{
    PipelineCanvasMode::interactionFlow, PipelineCanvasMode::causalPipeline, PipelineCanvasMode::knowledgeGrid,
    PipelineCanvasMode::ledgerHub};
// The raw value, which is also the label and the identity ("실행 흐름", "작업 단계", …).
[[nodiscard]] const char* rawValue(PipelineCanvasMode mode) noexcept;
// Only an exact raw value gives a mode.
[[nodiscard]] std::optional<PipelineCanvasMode> fromRaw(std::string_view raw) noexcept;
// The mode a sub-page moves the canvas to; none for every sub-page but the pipeline's three.
[[nodiscard]] std::optional<PipelineCanvasMode> forSubScene(StudioSubScene page) noexcept;
} // namespace PipelineCanvasModes

class StudioPipelineCanvasView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.pipeline";
    static constexpr const char* detail = "작업이 어디까지 진행됐는지 살펴봅니다.";
    static constexpr const char* menuTitle = "세부 보기";
    static constexpr const char* resetTitle = "배율 초기화";

    // No store: the shared Studio store. `pageBar` makes the bar across the top (the screen's name and
    // its sub-page menu), handed in by whoever places the page; without one the page has none.
    explicit StudioPipelineCanvasView(TavrixStudioStore* store = nullptr,
                                      std::optional<PipelineCanvasMode> initialMode = std::nullopt,
                                      QWidget* parent = nullptr, const StudioPageBarMaker& pageBar = nullptr);

    // "처리 시간 12.50 ms" above 0; "처리 시간 미측정" for 0, less, or not a number.
    [[nodiscard]] static QString processingTimeText(double milliseconds);

    [[nodiscard]] PipelineCanvasMode canvasMode() const { return canvasMode_; }
    // What choosing a mode in the menu does.
    void chooseMode(PipelineCanvasMode mode);
    [[nodiscard]] PipelineCanvasState& state() { return state_; }

    [[nodiscard]] QWidget* modeView(PipelineCanvasMode mode) const;
    [[nodiscard]] SessionInteractionFlowView* flowView() const { return flow_; }
    [[nodiscard]] CausalPipelineLifecycleView* lifecycleView() const { return lifecycle_; }
    [[nodiscard]] StructuredKnowledgeGridView* gridView() const { return grid_; }
    [[nodiscard]] StudioLedgerHubView* hubView() const { return hub_; }
    [[nodiscard]] QLabel* modeLabel() const { return mode_; }
    [[nodiscard]] QLabel* latencyLabel() const { return latency_; }
    [[nodiscard]] QToolButton* modeMenuButton() const { return menuButton_; }
    [[nodiscard]] QMenu* modeMenu() const { return menu_; }
    [[nodiscard]] StudioPlainButton* resetButton() const { return reset_; }

  private:
    void followSubScene();
    void showMode(PipelineCanvasMode mode);
    void refreshLatency();

    QPointer<TavrixStudioStore> store_;
    std::optional<PipelineCanvasMode> initialMode_;
    PipelineCanvasMode canvasMode_;
    PipelineCanvasState state_;
    QLabel* mode_ = nullptr;
    QLabel* latency_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    StudioPlainButton* reset_ = nullptr;
    QStackedLayout* stage_ = nullptr;
    SessionInteractionFlowView* flow_ = nullptr;
    CausalPipelineLifecycleView* lifecycle_ = nullptr;
    StructuredKnowledgeGridView* grid_ = nullptr;
    StudioLedgerHubView* hub_ = nullptr;
};

} // namespace tavrix
