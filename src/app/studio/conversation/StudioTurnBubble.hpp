#pragma once
// One turn of the conversation: a header with the speaker (and, for an answer, the route it
// came from), the bubble with the text, a disclosure with the raw text when the text holds both
// "{" and "}", and a footer with the time of day and a copy button. The person's turns stand at
// the right and never show a route; answers stand at the left.
//
// Copy clears the clipboard, puts the turn's text on it as plain text (an empty text too) and
// sets the toast "클립보드에 복사했습니다." through the model. The disclosure starts closed.

#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioTypes.hpp"

#include <QString>
#include <QWidget>
#include <string_view>

namespace tavrix {

class StudioConversationModel;

class StudioTurnBubble : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* userLabel = "👤 사용자";
    static constexpr const char* agentLabel = "🤖 Tavrix 통합 에이전트";
    static constexpr const char* rawDisclosureTitle = "⚙️ 기술 상세 및 원문 데이터";
    static constexpr const char* copyTitle = "복사";
    static constexpr const char* copySymbol = "doc.on.doc";
    static constexpr const char* copiedToast = "클립보드에 복사했습니다.";

    StudioTurnBubble(const StudioTurn& turn, StudioConversationModel& model, QWidget* parent = nullptr);

    [[nodiscard]] const StudioTurn& turn() const { return turn_; }

    // True when the text holds at least one "{" and at least one "}", in any order.
    [[nodiscard]] static bool hasStructuredText(std::string_view text);
    // The time of day in the locale's short time format, in local time.
    [[nodiscard]] static QString timeText(WallTime time);

  private:
    void copy();

    StudioTurn turn_;
    StudioConversationModel& model_;
    StudioViewKit::Tints tints_;
};

} // namespace tavrix
