#pragma once
// The conversation in the middle of the stream: the selected conversation's turns (built lazily,
// following a new turn to the end, a task starting bringing the running indicator into view), or
// while there are none the welcome card, which scrolls, and the starters: the compass button and
// three prompts sent as they are pressed, with their caption. The starters stay in view just above
// the composer, outside the scrolling card, while they leave the card at least as much of the
// conversation as they take; in a shorter or narrower conversation they follow the card in its
// scrolling column. They give way to a band above the stage (its answer comes before a new send).
//
// Its least height is the page's to set; it tells the page when the turns it shows came or went.

#include "app/studio/conversation/StudioExecutionStatusView.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "app/studio/conversation/TavrixWelcomeVerificationCard.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace tavrix {

class StudioConversationModel;
class TavrixStudioStore;

class StudioConversationArea : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch.conversation";
    static constexpr const char* emptyStateIdentifier = "tavrix.studio.dispatch.empty-state";
    static constexpr const char* orientButtonIdentifier = "tavrix.studio.dispatch.orient";
    static constexpr const char* starterIdentifierPrefix = "tavrix.studio.dispatch.starter.";
    // The starters and their caption, under the welcome card and always in view above the composer.
    static constexpr const char* startersIdentifier = "tavrix.studio.dispatch.starters";
    static constexpr const char* starterCaption = "항목을 클릭하면 즉시 실행되거나 나침반 조준 화면으로 이동합니다.";
    static constexpr const char* starterHint =
        "누르면 이 문구를 바로 보냅니다. 명령줄 AI로 실행하는 작업은 승인한 뒤에 시작합니다.";

    struct Starter {
        const char* icon;
        const char* label;
        const char* prompt;
    };
    static constexpr Starter starters[] = {
        {"bolt.shield.fill", "로컬 상태 보기", "/local-status"},
        {"sparkles", "구현 방향 숙의", "현재 작업의 아키텍처와 구현 방향을 함께 숙의하자."},
        {"books.vertical", "개념 찾아보기", "Tavrix 지식 사전에 등록된 핵심 개념들을 조회해줘."},
    };

    struct Hooks {
        // The page's memory of the welcome card dismissed, read and written by the card.
        std::function<bool()> welcomeDismissed;
        std::function<void(bool)> setWelcomeDismissed;
        // A band shows above the stage.
        std::function<bool()> bandShown;
        // The turns shown came or went: the page measures the conversation's share again.
        std::function<void()> turnsShown;
    };

    StudioConversationArea(TavrixStudioStore& store, StudioConversationModel& model, Hooks hooks,
                           QWidget* parent = nullptr);

    [[nodiscard]] StudioTurnListView* turnList() const { return turnList_; }
    [[nodiscard]] StudioExecutingIndicatorView* executingIndicator() const { return executingIndicator_; }
    [[nodiscard]] TavrixWelcomeVerificationCard* welcomeCard() const { return welcomeCard_; }

    // `follow`: a changed number of turns scrolls to the last one (not when the stage is built).
    void sync(bool follow = true);
    // The starters: shown while the conversation is empty and no band is above the stage.
    void syncStarters();

  private:
    QWidget* makeEmptyState(QWidget* parent);
    QWidget* makeStarters();
    // Puts the starters above the composer or, in a short conversation, below the welcome card.
    void placeStarters();
    void syncExecutingIndicator();

    QPointer<TavrixStudioStore> store_;
    Hooks hooks_;
    StudioTurnListView* turnList_ = nullptr;
    StudioExecutingIndicatorView* executingIndicator_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* starters_ = nullptr;
    QVBoxLayout* emptyColumn_ = nullptr; // the welcome card's scrolling column
    TavrixWelcomeVerificationCard* welcomeCard_ = nullptr;
};

} // namespace tavrix
