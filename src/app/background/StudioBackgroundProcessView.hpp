#pragma once
// The page on which a person watches and cleans up background work: a header with five counters
// and two actions ("새로고침", "고아 프로세스 일괄 청소"), the feedback banner, the category chips
// beside the search field, and either the filtered process list or the user units. Every figure,
// list, filter and feedback text is the shared manager's; every button calls one of its
// operations, which run off the GUI thread. The page itself only asks before a forced stop
// (a window-modal QMessageBox; "취소" calls nothing). Only a process this app started can be
// stopped from the page: the header says so, and another program's row has no stop buttons and
// shows its program, not its arguments. Every colour is the theme's, set again when it changes.
//
// The processes and the units are list models painted by one delegate (BackgroundProcessListModel),
// kept in step with each scan row by row. The page follows the manager only while it is on
// screen: showing it rescans and starts the manager's loop, hiding it stops the loop, and a scan
// published while it is hidden reaches the lists when it is shown again. A row's context menu
// (and a double click) offers "명령 전체 보기", the whole command line in a read-only dialog.
//
// objectNames: "background-processes.refresh", ".clean-orphans", ".search", ".filter.<case>", ".stop-policy",
// ".processes" and ".daemons" (the two list views), ".empty", ".feedback" (".feedback.text",
// ".feedback.close"), ".metric.<n>.value" and ".sub" for the five counters (0 to 4), ".confirm",
// ".command" (the whole-command dialog). GUI thread only.

#include "app/background/BackgroundProcessListModel.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace tavrix {

// The page's looks made from theme colours: each is applied once now and again at apply().
class ThemedStyles {
  public:
    void follow(QWidget* widget, std::function<void()> apply);
    void apply() const;

  private:
    std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> entries_;
};

class StudioBackgroundProcessView final : public QWidget {
    Q_OBJECT
  public:
    // Over the shared manager (its first use scans and starts the 5-second loop).
    explicit StudioBackgroundProcessView(QWidget* parent = nullptr);
    StudioBackgroundProcessView(TavrixBackgroundProcessManager& manager, QWidget* parent);
    ~StudioBackgroundProcessView() override;

    // The memory counter: "%.1f GB" from 1024 MiB on, else "%.0f MB"; orange above 8000 MiB.
    [[nodiscard]] static QString memoryText(double totalMemoryMB);
    [[nodiscard]] static QColor memoryColor(double totalMemoryMB);
    [[nodiscard]] static QString cpuText(double cpuPercent);
    [[nodiscard]] static QColor cpuColor(double cpuPercent);

    [[nodiscard]] std::optional<std::int32_t> selectedPidToKill() const { return selectedPidToKill_; }
    [[nodiscard]] bool showingEmergencyAlert() const { return showingEmergencyAlert_; }
    [[nodiscard]] BackgroundProcessListModel& processModel() { return *processModel_; }
    [[nodiscard]] BackgroundDaemonListModel& daemonModel() { return *daemonModel_; }
    [[nodiscard]] QListView* processList() const { return processList_; }
    [[nodiscard]] QListView* daemonList() const { return daemonList_; }
    // What a press of `button` on row `row` of the shown list does (the delegate's clicks).
    void press(int row, BackgroundProcessDelegate::Button button);
    // Keyboard focus to the list shown, or to the search field when none is.
    void focusList();
    // The whole command line of process row `row`, in a read-only dialog.
    void showCommand(int row);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Every colour of the page from the theme shown now.
    void restyle();
    void build();
    QWidget* makeHeader();
    QWidget* makeFilterBar();
    QWidget* makeLists();
    void confirmForcedStop(const BackgroundProcessRecord& record);
    void syncCounters();
    void syncFeedback();
    void syncChips();
    void syncSearch();
    // The lists and which of them shows, from the manager; nothing while the page is hidden.
    void syncProcesses();
    void syncDaemons();
    void syncShownList();

    QPointer<TavrixBackgroundProcessManager> manager_;
    ThemedStyles styles_;
    bool showingEmergencyAlert_ = false;
    std::optional<std::int32_t> selectedPidToKill_;
    bool isKillingForced_ = false;

    std::array<QLabel*, 5> values_{};
    std::array<QLabel*, 5> subs_{};
    QFrame* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    std::array<QPushButton*, 7> chips_{};
    QLineEdit* search_ = nullptr;
    BackgroundProcessListModel* processModel_ = nullptr;
    BackgroundDaemonListModel* daemonModel_ = nullptr;
    QStackedWidget* lists_ = nullptr;
    QListView* processList_ = nullptr;
    QListView* daemonList_ = nullptr;
    QWidget* empty_ = nullptr;
    bool stale_ = false;
    bool following_ = false;
    QPointer<QMessageBox> confirmation_;
};

} // namespace tavrix
