#pragma once
// The audit page of the archive screen (preset "감사"): no verification result is connected to
// it, so it always shows the same unverified summary: a header with the "검증 결과 미연결"
// badge, three metric cards reading "미검증" in orange, drawn as one accessible element
// ("감사 요약: 미검증"), and the empty receipt list. It reads nothing from the store.

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>

namespace tavrix {

struct AuditMetricCard {
    enum class Status { pass, warn, fail };

    QString title;
    QString value;
    QString subtitle;
    Status status = Status::warn;

    // System green, orange and red.
    [[nodiscard]] static QColor valueColor(Status status);
};

// The metric row: the cards side by side, painted, one element for assistive technology.
class AuditMetricRow : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.audit.metrics";
    static constexpr const char* accessibleLabel = "감사 요약: 미검증";
    static constexpr const char* accessibleHint = "현재 실행 검증 결과가 연결되지 않았습니다";

    explicit AuditMetricRow(std::array<AuditMetricCard, 3> cards, QWidget* parent = nullptr);

    [[nodiscard]] const std::array<AuditMetricCard, 3>& cards() const { return cards_; }
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    [[nodiscard]] int cardHeight(const AuditMetricCard& card) const;

    std::array<AuditMetricCard, 3> cards_;
};

class TavrixStudioStore;

class ForensicAuditStageCanvas : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.audit";
    static constexpr const char* emptyReceiptsLine = "실행된 검증 영수증이 없습니다.";

    // The three unverified cards the page shows.
    [[nodiscard]] static std::array<AuditMetricCard, 3> unverifiedCards();

    explicit ForensicAuditStageCanvas(TavrixStudioStore& store, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tavrix
