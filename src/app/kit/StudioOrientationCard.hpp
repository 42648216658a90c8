#pragma once
// The framing form with which a person fixes a task's situation before work starts: five
// labelled one-line fields (AS-IS, TO-BE, GAP, assets and patterns, stop line), each editing a
// text the page owns, keystroke by keystroke, and, only when the page gives a callback, the
// button "대화 무대로 동기화" that calls it once per press: never disabled, whatever the fields
// hold, and it neither reads nor clears them. Return in a field does nothing. The card keeps no
// state; refresh() reads the five texts again. System colours, the accent for the frame.

#include "app/kit/StudioBinding.hpp"

#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QLineEdit;

namespace tavrix {

class StudioPlainButton;

class StudioOrientationCard : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.orientation-card";
    static constexpr const char* dispatchIdentifier = "tavrix.orientation-card.dispatch";
    static constexpr const char* fieldIdentifierPrefix = "tavrix.orientation-card.field.";
    static constexpr const char* heading = "단일 인지 무대: 작업 상황 및 의사결정 설정 (Single Cognitive Stage)";
    static constexpr const char* explanation =
        "AS-IS 사실, TO-BE 목표, 선행 자산/RPD 패턴, 그리고 인간 멈춤선(Stopline)을 사전 고정합니다.";
    static constexpr const char* dispatchTitle = "대화 무대로 동기화";

    struct Field {
        const char* word; // the identifier's last word
        const char* label;
        const char* badge;
        const char* placeholder;
    };
    static constexpr std::array<Field, 5> fields{{
        {"as-is", "1. AS-IS (현재 사실 및 시스템 상태)", "Fact 기반 증거",
         "예: 대화창에서 스킬을 선택했으나 프롬프트 입력창으로 자동 전달되지 않는 상태"},
        {"to-be", "2. TO-BE (도달해야 할 완료 조건)", "기계적 완료 증거",
         "예: 스킬 카드의 [주입] 버튼 클릭 시 대화창으로 이동하고 프롬프트에 스킬 지시문 자동 안착"},
        {"gap", "3. GAP (해결 과제 및 차이)", "해결 대상", "예: 상태 전달 파이프라인 단절 해결 및 비파괴 연결"},
        {"asset-pattern", "4. 선행 자산 & RPD 패턴 감사 (Rule 10-B/13)", "재사용 자산",
         "예: projects/tavrix/native 및 state/rpd-vault.jsonl 내 기존 검증 패턴"},
        {"stopline", "5. 인간 멈춤선 & 실패 부검 (Stopline & Pre-Mortem)", "인지 통제선",
         "예: 기존 설정 유실 위험 시 즉시 멈춤, Exit Code 0 무결성 보장 전 완료 선언 금지"},
    }};

    StudioOrientationCard(StudioBinding<QString> asIs, StudioBinding<QString> toBe, StudioBinding<QString> gap,
                          StudioBinding<QString> assetPattern, StudioBinding<QString> stopline,
                          std::function<void()> onDispatchToChat, QWidget* parent = nullptr);

    // Reads the five texts again.
    void refresh();

    // The fields in table order.
    [[nodiscard]] const std::array<QLineEdit*, 5>& fieldEditors() const { return editors_; }
    // None without a callback.
    [[nodiscard]] StudioPlainButton* dispatchButton() const { return dispatch_; }

  private:
    [[nodiscard]] QWidget* situationField(const Field& field, std::size_t index);

    std::array<StudioBinding<QString>, 5> bindings_;
    std::array<QLineEdit*, 5> editors_{};
    std::function<void()> onDispatchToChat_;
    StudioPlainButton* dispatch_ = nullptr;
};

} // namespace tavrix
