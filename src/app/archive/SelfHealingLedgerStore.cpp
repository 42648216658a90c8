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
    emit selectedEventChanged();
}

void SelfHealingLedgerStore::setFilterCategory(const QString& category) {
    if (category == filterCategory_) return;
    filterCategory_ = category;
    emit filterCategoryChanged();
}

void SelfHealingLedgerStore::setSearchQuery(const QString& query) {
    if (query == searchQuery_) return;
    searchQuery_ = query;
    emit searchQueryChanged();
}

void SelfHealingLedgerStore::reloadLedger() {
    const auto generation = ++generation_;
    if (!isLoading_) {
        isLoading_ = true;
        emit isLoadingChanged();
    }
    GuiWorker::run(this, loader_, [this, generation](std::vector<SelfHealingEvent> events) {
        if (generation == generation_) publish(std::move(events));
    });
}

void SelfHealingLedgerStore::publish(std::vector<SelfHealingEvent> events) {
    events_ = std::move(events);
    emit eventsChanged();
    isLoading_ = false;
    emit isLoadingChanged();
    const QString status = QString::number(events_.size()) + QString::fromUtf8(loadedStatusSuffix);
    if (status != statusMessage_) {
        statusMessage_ = status;
        emit statusMessageChanged();
    }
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
