#pragma once
// The conversations' tab bar above the conversation stream: "새 세션" (a new conversation), the
// conversations as a sideways strip of tabs (a list model painted by its delegate; the tab of the
// selected conversation lit) and their count, which keeps its full width while the strip gives
// way. The strip scrolls sideways (scroll bar, wheel or touchpad) when the tabs overflow and keeps
// the active tab in view; it is always tall enough for its scroll bar, so the bar never jumps. A
// tab selects or closes its conversation through the store's flows; the bar follows the
// conversations' list and selection.

#include "app/studio/conversation/StudioSessionTabModel.hpp"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tavrix {

class TavrixStudioStore;

class StudioSessionTabBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.sessions";
    static constexpr const char* newSessionIdentifier = "tavrix.studio.sessions.new";
    static constexpr const char* sessionCountIdentifier = "tavrix.studio.sessions.count";
    static constexpr const char* tabScrollIdentifier = "tavrix.studio.sessions.scroll";
    static constexpr const char* sessionTabPrefix = "tavrix.studio.sessions.tab.";
    static constexpr const char* sessionClosePrefix = "tavrix.studio.sessions.close.";

    explicit StudioSessionTabBar(TavrixStudioStore& store, QWidget* parent = nullptr);

    // The strip of tabs.
    [[nodiscard]] StudioSessionTabView* strip() const { return strip_; }

  private:
    void sync();
    // Scrolls the active tab into view once the strip has laid out its tabs.
    void revealActiveTab();

    QPointer<TavrixStudioStore> store_;
    StudioSessionTabView* strip_ = nullptr;
    QLabel* count_ = nullptr;
};

} // namespace tavrix
