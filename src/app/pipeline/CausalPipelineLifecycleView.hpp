#pragma once
// The pipeline canvas's lifecycle mode: four fixed act cards side by side, joined by arrows, in
// a scroll view that scrolls both ways. Clicking a card selects its act (again when it is
// selected already: an act cannot be deselected); a selected act outside 1…4 highlights none.
// The selected act and the zoom factor belong to the canvas and come in as bindings; the zoom
// scales the drawn row (and where a click lands) around its centre, while the scrolled size
// stays that of the unscaled row.
//
// Also the session turn chip that the interaction flow's turn strip shows per flow. Cards carry
// "tavrix.pipeline.act.<n>"; chips "tavrix.pipeline.turn.<index>". GUI thread only.

#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/pipeline/PipelineCanvasState.hpp"
#include "app/store/StudioTypes.hpp"

#include <QColor>
#include <QScrollArea>
#include <QString>
#include <array>
#include <functional>
#include <string>

class QLabel;

namespace tavrix {

namespace PipelineCanvasKit {
class ClampedText;
}

// One row of the act table.
struct PipelineAct {
    int actNumber;
    const char* title;
    const char* subtitle;
    const char* description;
    const char* badge;
    QColor badgeColor;
};

class PipelineActCard : public StudioPlainButton {
    Q_OBJECT
  public:
    static constexpr int width = 220;
    static constexpr int height = 165;

    PipelineActCard(int actNumber, const QString& title, const QString& subtitle, const QString& description,
                    const QString& badge, const QColor& badgeColor, bool isSelected, std::function<void()> action,
                    QWidget* parent = nullptr);

    [[nodiscard]] int actNumber() const { return actNumber_; }
    [[nodiscard]] bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    [[nodiscard]] const QColor& badgeColor() const { return badgeColor_; }
    [[nodiscard]] QLabel* badgeLabel() const { return badge_; }
    [[nodiscard]] QLabel* actLabel() const { return act_; }
    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    [[nodiscard]] QLabel* subtitleLabel() const { return subtitle_; }
    [[nodiscard]] PipelineCanvasKit::ClampedText* descriptionText() const { return description_; }

  private:
    void restyle();

    int actNumber_;
    QColor badgeColor_;
    bool isSelected_;
    QLabel* badge_ = nullptr;
    QLabel* act_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    PipelineCanvasKit::ClampedText* description_ = nullptr;
    StudioViewKit::Tints tints_;
};

class SessionTurnChip : public StudioPlainButton {
    Q_OBJECT
  public:
    static constexpr std::size_t previewLength = 18;

    SessionTurnChip(int index, const InteractionFlowRecord& flow, bool isSelected, std::function<void()> action,
                    QWidget* parent = nullptr);

    // Line feeds become spaces; past 18 user-perceived characters, the first 18 and "...".
    [[nodiscard]] static QString promptPreview(const std::string& prompt);
    // "%.2f" and "ms" ("1234.50ms").
    [[nodiscard]] static QString latencyText(double totalLatencyMs);

    [[nodiscard]] int index() const { return index_; }
    [[nodiscard]] bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    [[nodiscard]] QLabel* turnLabel() const { return turn_; }
    [[nodiscard]] QLabel* previewLabel() const { return preview_; }
    [[nodiscard]] QLabel* latencyLabel() const { return latency_; }

  private:
    void restyle();

    int index_;
    bool isSelected_;
    StudioPaintedPanel* dot_ = nullptr;
    QLabel* turn_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* latency_ = nullptr;
};

class CausalPipelineLifecycleView : public QScrollArea {
    Q_OBJECT
  public:
    static const std::array<PipelineAct, 4>& acts();

    CausalPipelineLifecycleView(PipelineBinding<int> selectedAct, PipelineBinding<double> scale,
                                QWidget* parent = nullptr);

    // Card 1…4; none for another number.
    [[nodiscard]] PipelineActCard* card(int actNumber) const;
    // The widget the scroll view scrolls: always the size of the unscaled row.
    [[nodiscard]] QWidget* stage() const { return widget(); }

  private:
    void sync();

    PipelineBinding<int> selectedAct_;
    PipelineBinding<double> scale_;
    std::array<PipelineActCard*, 4> cards_{};
};

} // namespace tavrix
