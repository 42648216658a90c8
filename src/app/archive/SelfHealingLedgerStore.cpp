/*
 * Runs a loader through GuiWorker and turns its result into observable state. reloadLedger starts
 * the load, and publish swaps in the list, ends loading and refreshes the status. Category and
 * search text are only stored; filteredEvents applies them to the current list on each call, so
 * changing them starts no reload.
 */
#include "app/archive/SelfHealingLedgerStore.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include <QCoreApplication>

namespace tavrix {

SelfHealingLedgerStore::SelfHealingLedgerStore(Loader loader, bool autoLoad, QObject* parent)
    : QObject(parent),
      loader_(loader ? std::move(loader)
                     : Loader([] { return SelfHealingLedger::read(NativeRuntimeDataRoot::tavrixRoot()); })) {
    if (autoLoad) reloadLedger();
}

SelfHealingLedgerStore& SelfHealingLedgerStore::shared() {
    static auto* store = new SelfHealingLedgerStore(nullptr, true, QCoreApplication::instance());
    return *store;
}

void SelfHealingLedgerStore::setSelectedEvent(const std::optional<SelfHealingEvent>& event) {
    if (event == selectedEvent_) return;
    selectedEvent_ = event;
    Q_EMIT selectedEventChanged();
}

void SelfHealingLedgerStore::setFilterCategory(const QString& category) {
    if (category == filterCategory_) return;
    filterCategory_ = category;
    Q_EMIT filterCategoryChanged();
}

void SelfHealingLedgerStore::setSearchQuery(const QString& query) {
    if (query == searchQuery_) return;
    searchQuery_ = query;
    Q_EMIT searchQueryChanged();
}

void SelfHealingLedgerStore::reloadLedger() {
    // With two overlapping reloads numbered 1 and 2, the result of 1 finds generation_ at 2 and is
    // dropped.
    const auto generation = ++generation_;
    // A reload begun during another finds the flag already set, so observers get no second signal.
    if (!isLoading_) {
        isLoading_ = true;
        Q_EMIT isLoadingChanged();
    }
    GuiWorker::run(this, loader_, [this, generation](std::vector<SelfHealingEvent> events) {
        if (generation == generation_) publish(std::move(events));
    });
}

void SelfHealingLedgerStore::publish(std::vector<SelfHealingEvent> events) {
    // Replaced before any signal, so a slot reading events() sees the new list, though isLoading()
    // is still true during eventsChanged.
    events_ = std::move(events);
    Q_EMIT eventsChanged();
    isLoading_ = false;
    Q_EMIT isLoadingChanged();
    const QString status = QString::number(events_.size()) + QString::fromUtf8(loadedStatusSuffix);
    // Reloading the same number of events gives the same text and no signal.
    if (status != statusMessage_) {
        statusMessage_ = status;
        Q_EMIT statusMessageChanged();
    }
    // An empty list leaves the selection unset, so a later non-empty load can still fill it.
    if (!selectedEvent_ && !events_.empty()) setSelectedEvent(events_.front());
}

std::vector<SelfHealingEvent> SelfHealingLedgerStore::filteredEvents() const {
    return SelfHealingLedger::filter(events_, filterCategory_.toStdString(), searchQuery_.toStdString());
}

QStringList SelfHealingLedgerStore::uniqueCategories() const {
    QStringList out;
    for (const auto& category : SelfHealingLedger::uniqueCategories(events_))
        out << QString::fromStdString(category);
    return out;
}

} // namespace tavrix
