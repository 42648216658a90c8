#pragma once
// The Studio's main stage: exactly one page, chosen from the store's screen and layout preset
// (the pages read the sub-page themselves):
//   dispatch  + deliberationStudio   the deliberation page
//   dispatch  + any other            the conversation page (StudioDispatchView)
//   orient, pipeline                 the compass and map pages
//   knowledge + forensicLedger       the audit page (ForensicAuditStageCanvas)
//   knowledge + any other            the archive hub (StudioLedgerHubView), which shows the tab
//                                    of the knowledge sub-page itself
//   settings                         "설정 창을 여는 중" while the settings sheet is open, laid
//                                    over the page the person was on, which stays drawn
// A page is built when the table first gives it and dropped when the table gives another, so
// its local state lives exactly as long as it stays; any other store change keeps it. The
// stage follows a change one event-loop turn later, once a navigation's steps have all
// landed, so one navigation builds at most one page. Pages
// not ready yet show their title and the not-ready line.
//
// CognitiveDecisionLayoutView carries "tavrix.studio.central." and the screen's raw value.

#include "app/store/CognitiveLayoutPreset.hpp"
#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace tavrix {

class TavrixConnotationEngine;
class TavrixStudioStore;

enum class StudioStagePage { dispatch, deliberation, orient, pipeline, archive, audit, settingsTransition };

[[nodiscard]] StudioStagePage studioStagePage(StudioViewMode mode, CognitiveLayoutPreset preset);

class PrimaryDecisionStageView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.stage";
    static constexpr const char* settingsTransitionIdentifier = "tavrix.studio.settings-transition";
    static constexpr const char* settingsTransitionText = "설정 창을 여는 중";

    PrimaryDecisionStageView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                             QWidget* parent = nullptr);

    // Shows the page the table gives for the store's screen and sub-page and `preset`.
    void setPreset(CognitiveLayoutPreset preset);
    [[nodiscard]] std::optional<StudioStagePage> page() const { return page_; }
    [[nodiscard]] QWidget* pageWidget() const { return pageWidget_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The one place a page's view is made.
    [[nodiscard]] QWidget* makePage(StudioStagePage page);
    void placeTransition();
    void remakeForTheme();

    QPointer<TavrixStudioStore> store_;
    TavrixConnotationEngine& connotationEngine_;
    std::optional<StudioStagePage> page_;
    QPointer<QWidget> pageWidget_;
    // While settings are open over a page: that page's kind and the line laid over it.
    std::optional<StudioStagePage> keptPage_;
    QPointer<QWidget> transition_;
};

class CognitiveDecisionLayoutView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifierPrefix = "tavrix.studio.central.";

    CognitiveDecisionLayoutView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                                QWidget* parent = nullptr);

    [[nodiscard]] PrimaryDecisionStageView* stage() const { return stage_; }

  private:
    void scheduleSync();
    void sync();

    QPointer<TavrixStudioStore> store_;
    PrimaryDecisionStageView* stage_ = nullptr;
    bool syncPending_ = false;
};

} // namespace tavrix
