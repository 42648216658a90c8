#pragma once
// The page on which a person watches and cleans up background work: a header with five counters
// and two actions ("새로고침", "고아 프로세스 일괄 청소"), the feedback banner, the category chips
// beside the search field, and either the filtered process list or the user units. Every figure,
// list, filter and feedback text is the shared manager's; every button calls one of its
// operations, which run off the GUI thread. The page itself only asks before a forced stop
// (a window-modal QMessageBox; "취소" calls nothing).
//
// objectNames: "background-processes.refresh", ".clean-orphans", ".search", ".filter.<case>",
// ".process.<pid>" (its buttons ".terminate" and ".kill"), ".daemon.<label>" (".restart",
// ".stop"), ".feedback" (".feedback.text", ".feedback.close"), ".metric.<n>.value" and ".sub"
// for the five counters (0 to 4), ".empty", ".confirm". GUI thread only.

#include "app/background/TavrixBackgroundProcessManager.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;

namespace tavrix {

class StudioBackgroundProcessView final : public QWidget {
    Q_OBJECT
  public:
    // Over the shared manager (its first use scans and starts the 5-second loop).
    explicit StudioBackgroundProcessView(QWidget* parent = nullptr);
    StudioBackgroundProcessView(TavrixBackgroundProcessManager& manager, QWidget* parent);

    // The memory counter: "%.1f GB" from 1024 MiB on, else "%.0f MB"; orange above 8000 MiB.
    [[nodiscard]] static QString memoryText(double totalMemoryMB);
    [[nodiscard]] static QColor memoryColor(double totalMemoryMB);
    [[nodiscard]] static QString cpuText(double cpuPercent);
    [[nodiscard]] static QColor cpuColor(double cpuPercent);

    [[nodiscard]] std::optional<std::int32_t> selectedPidToKill() const { return selectedPidToKill_; }
    [[nodiscard]] bool showingEmergencyAlert() const { return showingEmergencyAlert_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    QWidget* makeHeader();
    QWidget* makeFilterBar();
    QWidget* makeProcessCard(const BackgroundProcessRecord& record);
    QWidget* makeDaemonCard(const BackgroundDaemonRecord& record);
    void confirmForcedStop(const BackgroundProcessRecord& record);
    void syncCounters();
    void syncFeedback();
    void syncChips();
    void syncSearch();
    void rebuildList();

    QPointer<TavrixBackgroundProcessManager> manager_;
    bool showingEmergencyAlert_ = false;
    std::optional<std::int32_t> selectedPidToKill_;
    bool isKillingForced_ = false;

    std::array<QLabel*, 5> values_{};
    std::array<QLabel*, 5> subs_{};
    QFrame* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    std::array<QPushButton*, 7> chips_{};
    QLineEdit* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace tavrix
