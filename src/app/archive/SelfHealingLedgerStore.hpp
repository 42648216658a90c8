#pragma once
// The self-healing ledger's model: the events of <data root>/self-healing-ledger.jsonl, newest
// first, with the category filter ("전체": off), the search text and the selected event that the
// ledger page binds to.
//
// Lives on the GUI thread; reads only. A reload reads the file on the worker pool and comes back
// in one queued call, dropped once the store is gone. Each reload raises `generation`; only the
// newest one publishes, so an older reload finishing later never puts a stale list over a newer
// one, and `isLoading` stays true until the newest has published. The first published list
// selects its first event when none is selected; a selection stays through later reloads, even
// when its line is gone.

#include "runtime/archive/SelfHealingEvent.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

class SelfHealingLedgerStore : public QObject {
    Q_OBJECT
  public:
    // Runs on a worker.
    using Loader = std::function<std::vector<SelfHealingEvent>()>;

    static constexpr const char* readyStatus = "원장 준비됨";
    static constexpr const char* loadedStatusSuffix = "건의 자가 치유 이벤트 확인";

    // No loader: the data root's ledger, worked out at every reload.
    explicit SelfHealingLedgerStore(Loader loader = nullptr, bool autoLoad = true, QObject* parent = nullptr);

    // Made on first use, loading at once; kept until the application quits.
    [[nodiscard]] static SelfHealingLedgerStore& shared();

    [[nodiscard]] const std::vector<SelfHealingEvent>& events() const { return events_; }
    [[nodiscard]] const std::optional<SelfHealingEvent>& selectedEvent() const { return selectedEvent_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] const QString& statusMessage() const { return statusMessage_; }
    [[nodiscard]] const QString& filterCategory() const { return filterCategory_; }
    [[nodiscard]] const QString& searchQuery() const { return searchQuery_; }

    void setSelectedEvent(const std::optional<SelfHealingEvent>& event);
    void setFilterCategory(const QString& category);
    void setSearchQuery(const QString& query);

    // Starts a reload and returns at once.
    void reloadLedger();
    [[nodiscard]] std::vector<SelfHealingEvent> filteredEvents() const;
    // "전체" and every event's category, sorted.
    [[nodiscard]] QStringList uniqueCategories() const;

  Q_SIGNALS:
    void eventsChanged();
    void selectedEventChanged();
    void isLoadingChanged();
    void statusMessageChanged();
    void filterCategoryChanged();
    void searchQueryChanged();

  private:
    void publish(std::vector<SelfHealingEvent> events);

    Loader loader_;
    std::uint64_t generation_ = 0;
    std::vector<SelfHealingEvent> events_;
    std::optional<SelfHealingEvent> selectedEvent_;
    bool isLoading_ = false;
    QString statusMessage_ = QString::fromUtf8(readyStatus);
    QString filterCategory_ = QString::fromUtf8(SelfHealingLedger::allCategories.data(),
                                                static_cast<qsizetype>(SelfHealingLedger::allCategories.size()));
    QString searchQuery_;
};

} // namespace tavrix
