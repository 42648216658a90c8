#pragma once
// The conversation page's stream stage, top to bottom: the conversations' tab bar, the context
// anchor bar, the check-in ribbon, the conversation (which takes the height left) and the
// composer. What the page keeps of it (the sheets the anchors open, the welcome card dismissed,
// whether a band shows, the composer's form and focus, the intake review) it hands in as hooks;
// the page sets the conversation's least height, and is told when another row changed height.

#include "app/studio/conversation/StudioContextAnchorBar.hpp"
#include "app/studio/conversation/StudioConversationArea.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioSessionTabBar.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tavrix {

class StudioConversationModel;
class TavrixConnotationEngine;
class TavrixStudioStore;

class StudioConversationStream : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch.stream";

    struct Hooks {
        StudioContextAnchorBar::Hooks anchors;
        StudioConversationArea::Hooks conversation;
        StudioDispatchComposer::Hooks composer;
        // A row (the composer's notes, a wrapped line) grew or shrank: its height comes from the
        // conversation's share.
        std::function<void()> rowsChanged;
    };

    StudioConversationStream(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                             StudioConversationModel& model, Hooks hooks, QWidget* parent = nullptr);

    [[nodiscard]] StudioSessionTabBar* tabBar() const { return tabBar_; }
    [[nodiscard]] StudioContextAnchorBar* anchorBar() const { return anchorBar_; }
    [[nodiscard]] StudioConversationArea* conversation() const { return conversation_; }
    [[nodiscard]] StudioDispatchComposer* composer() const { return composer_; }

    // The rows but the conversation, as tall as they are at the stream's width (a row that wraps
    // takes its lines, never fewer).
    [[nodiscard]] int rowsHeight() const;
    // Takes the composer's editor out of its bindings; the stream is being replaced.
    void retire();

  private:
    QPointer<TavrixStudioStore> store_;
    StudioSessionTabBar* tabBar_ = nullptr;
    StudioContextAnchorBar* anchorBar_ = nullptr;
    StudioConversationArea* conversation_ = nullptr;
    StudioDispatchComposer* composer_ = nullptr;
};

} // namespace tavrix
