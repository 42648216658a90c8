#pragma once
// The context anchor bar under the conversations' tabs: "역할 실행 복원" and "도구 개선 검토" (the
// page's agent workflow restore and tool improvement sheets, through its hooks), the chips that
// open the compass and the archive on the page each names ("스킬 볼트", "정본 백서"), and at the
// end the route of the next prompt, which follows the conversations. The anchors go on to a
// second line when the column is narrow.

#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace tavrix {

class StudioConversations;
class StudioNavigation;

class StudioContextAnchorBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.anchor";
    static constexpr const char* restoreOpenIdentifier = "agent-workflow.open-restore";
    static constexpr const char* toolImprovementOpenIdentifier = "tool-lifecycle.open";
    static constexpr const char* routeIndicatorIdentifier = "tavrix.studio.anchor.route";

    struct Hooks {
        // Opens the agent workflow restore sheet.
        std::function<void()> openRestore;
        // Opens the tool improvement review sheet.
        std::function<void()> openToolImprovement;
    };

    StudioContextAnchorBar(StudioNavigation& navigation, StudioConversations& conversations, Hooks hooks,
                           QWidget* parent = nullptr);

    // The route indicator's text for a route.
    [[nodiscard]] static QString routeText(StudioModelRoute route);

  private:
    QPointer<StudioNavigation> navigation_;
    QPointer<StudioConversations> conversations_;
    Hooks hooks_;
    QLabel* route_ = nullptr;
};

} // namespace tavrix
