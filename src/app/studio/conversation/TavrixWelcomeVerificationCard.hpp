#pragma once
// The welcome card of the conversation page: a fixed guide to the eight areas whose receipts
// decide whether connections, runs and effects really happened. It checks nothing and shows no
// status. Its close button sets the owner's dismissal flag and folds the card away over a quarter
// of a second; while the flag is true the card is hidden and takes no space.

#include <QWidget>
#include <functional>

namespace tavrix {

class TavrixWelcomeVerificationCard : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.welcome-verification";
    static constexpr const char* closeIdentifier = "tavrix.welcome-verification.close";
    static constexpr const char* title = "Tavrix 단일 인지 무대에 오신 것을 환영합니다!";
    static constexpr const char* tag = "확인할 범위";
    static constexpr const char* note =
        "아래는 점검 항목 안내입니다. 실제 연결·실행·효과는 각 항목의 영수증으로 판단합니다.";
    static constexpr const char* closeHelp = "환영 카드 닫기";

    struct Gate {
        int id;
        const char* title;
        const char* desc;
    };
    static constexpr Gate gates[] = {
        {1, "저장소", "원본 경로와 파일 상태 확인"}, {2, "지식", "자료 출처와 저장 상태 확인"},
        {3, "작업", "담당과 진행 상태 확인"},        {4, "MCP", "설정과 실제 수신 분리"},
        {5, "화면", "표시 근거와 시각 확인"},        {6, "실행", "요청·시도·영수증 확인"},
        {7, "맥락", "실제 적용 근거 확인"},          {8, "AI 호스트", "등록·수신·효과 분리"},
    };

    // The binding to the owner's flag: its read and write sides.
    TavrixWelcomeVerificationCard(std::function<bool()> isDismissed, std::function<void(bool)> setDismissed,
                                  QWidget* parent = nullptr);

    // Reads the flag again.
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<bool()> isDismissed_;
    std::function<void(bool)> setDismissed_;
};

} // namespace tavrix
