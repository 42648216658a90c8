#pragma once
// The check-in ribbon of the conversation page: "SYSTEM CHECKIN" with a green dot, the running
// application's process id, uptime and build, up to four local services as chips (the first
// four, in their order; a green dot when ready, orange otherwise), and "상세 점검", which asks
// the model to rebuild the summary and then submits "/local-status" (its result ignored).
// Nothing is drawn while the model has no summary: the row widget
// ("tavrix.studio.checkin-ribbon") exists only while a summary does.

#include "app/kit/StudioViewKit.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class StudioCheckinRibbon : public QWidget {
    Q_OBJECT
  public:
    using Summary = StudioConversationModel::CheckinSummary;

    static constexpr const char* ribbonIdentifier = "tavrix.studio.checkin-ribbon";
    static constexpr const char* statusIdentifier = "tavrix.studio.checkin-ribbon.status";
    static constexpr const char* serviceIdentifier = "tavrix.studio.checkin-ribbon.service";
    static constexpr const char* headingText = "SYSTEM CHECKIN";
    static constexpr const char* refreshTitle = "상세 점검";
    static constexpr const char* refreshSymbol = "arrow.clockwise";
    static constexpr const char* localStatusPrompt = "/local-status";
    static constexpr std::size_t maximumServices = 4;

    explicit StudioCheckinRibbon(StudioConversationModel& model, QWidget* parent = nullptr);

    void refresh();
    [[nodiscard]] bool isPresent() const { return ribbon_ != nullptr; }

    // "PID " + pid + " · 가동 " + uptime + " · Build " + build.
    [[nodiscard]] static QString statusText(const Summary& summary);
    // The name with every " Endpoint" and then every " (Local Host)" removed, case-sensitively.
    [[nodiscard]] static std::string displayName(std::string name);

  Q_SIGNALS:
    void presenceChanged(bool present);

  protected:
    bool event(QEvent* change) override;

  private:
    void detailCheck();

    StudioConversationModel& model_;
    std::optional<Summary> shown_;
    QPointer<QWidget> ribbon_;
};

} // namespace tavrix
