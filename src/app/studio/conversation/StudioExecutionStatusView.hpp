#pragma once
// What the store is doing with tasks, under the composer, and the actions that get it moving:
//
// StudioExecutionStatusView: one status line (the session issue in orange, else the page's notice
// on its draft in the caution colour, else the execution notice, else the selected route's block
// reason; hidden when there is none, its room kept), the recovery
// acknowledgement while unfinished earlier tasks wait for it, and the button row "상태 다시 확인"
// (always) with "저장 다시 확인" (while a session issue is recorded). While a task runs every
// button is disabled.
//
// StudioExecutingIndicatorView: the running row shown after the last turn: a busy bar and the
// execution notice or "AI가 분석 및 실행 중입니다...".
//
// Both keep no state of their own and redraw from the store's signals.

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace tavrix {

class TavrixStudioStore;

class StudioExecutionStatusView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.execution";
    static constexpr const char* statusIdentifier = "tavrix.studio.execution.status";
    static constexpr const char* acknowledgeIdentifier = "tavrix.studio.recovery.acknowledge";
    static constexpr const char* refreshIdentifier = "tavrix.studio.execution.refresh";
    static constexpr const char* retrySaveIdentifier = "tavrix.studio.session.retry-save";
    static constexpr const char* recoveryWaitingText = "이전 작업의 상태를 먼저 확인하세요.";

    // The status line's colour for a session issue.
    [[nodiscard]] static QColor issueColor();

    explicit StudioExecutionStatusView(TavrixStudioStore& store, QWidget* parent = nullptr);

    // The line's message, or nothing when there is no line.
    [[nodiscard]] std::optional<QString> message() const;
    // What the page says of the draft typed above (why it cannot be sent), or nothing.
    void setDraftNotice(std::optional<QString> notice);
    [[nodiscard]] const std::optional<QString>& draftNotice() const { return draftNotice_; }
    void refresh();

  private:
    QPointer<TavrixStudioStore> store_;
    std::optional<QString> draftNotice_;
    QLabel* status_ = nullptr;
    QWidget* recovery_ = nullptr;
    QLabel* recoveryText_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* refreshState_ = nullptr;
    QPushButton* retrySave_ = nullptr;
};

class StudioExecutingIndicatorView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "executing-indicator";
    static constexpr const char* runningText = "AI가 분석 및 실행 중입니다...";

    explicit StudioExecutingIndicatorView(TavrixStudioStore& store, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const;
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPointer<TavrixStudioStore> store_;
    QLabel* label_ = nullptr;
};

} // namespace tavrix
