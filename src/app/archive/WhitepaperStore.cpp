/*
 * Holds a paper list with its filter inputs and selection, and signals when they change.
 * reloadWhitepapers hands the loader to GuiWorker, and publish takes the result, replaces the list
 * and ends the loading state. Filtering runs on request over the stored list, so changing the
 * search or category starts no reload.
 */
#include "app/archive/WhitepaperStore.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include <QCoreApplication>

namespace tavrix {

WhitepaperStore::WhitepaperStore(Loader loader, bool autoLoad, QObject* parent)
    : QObject(parent), loader_(loader ? std::move(loader) : Loader([] {
          return Whitepapers::load(NativeRuntimeDataRoot::tavrixRoot(), NativeCanonicalBundle::directory());
      })) {
    if (autoLoad) reloadWhitepapers();
}

WhitepaperStore& WhitepaperStore::shared() {
    // The application object must exist before the first call, since it becomes the parent that
    // deletes the store.
    static WhitepaperStore* store = new WhitepaperStore(nullptr, true, QCoreApplication::instance());
    return *store;
}

void WhitepaperStore::setSearchQuery(const QString& query) {
    if (query == searchQuery_) return;
    searchQuery_ = query;
    Q_EMIT searchQueryChanged();
}

void WhitepaperStore::setSelectedCategory(WhitepaperCategory category) {
    if (category == selectedCategory_) return;
    selectedCategory_ = category;
    Q_EMIT selectedCategoryChanged();
}

void WhitepaperStore::setSelectedPaper(const std::optional<WhitepaperItem>& paper) {
    if (paper == selectedPaper_) return;
    selectedPaper_ = paper;
    Q_EMIT selectedPaperChanged();
}

void WhitepaperStore::reloadWhitepapers() {
    const auto generation = ++generation_;
    if (!isLoading_) {
        isLoading_ = true;
        Q_EMIT isLoadingChanged();
    }
    GuiWorker::run(this, loader_, [this, generation](std::vector<WhitepaperItem> papers) {
        // Two quick calls get generations 1 and 2; result 1 then finds generation_ at 2 and is
        // discarded.
        if (generation == generation_) publish(std::move(papers));
    });
}

void WhitepaperStore::publish(std::vector<WhitepaperItem> papers) {
    whitepapers_ = std::move(papers);
    // Listeners here see the new list while isLoading is still true.
    Q_EMIT whitepapersChanged();
    isLoading_ = false;
    Q_EMIT isLoadingChanged();
    const QString status = QString::number(whitepapers_.size()) + QString::fromUtf8(loadedStatusSuffix);
    if (status != statusMessage_) {
        statusMessage_ = status;
        Q_EMIT statusMessageChanged();
    }
    // Picks from the unfiltered list, so the paper may lie outside the current category or search.
    if (!selectedPaper_ && !whitepapers_.empty()) setSelectedPaper(whitepapers_.front());
}

std::vector<WhitepaperItem> WhitepaperStore::filteredWhitepapers() const {
    return Whitepapers::filter(whitepapers_, selectedCategory_, searchQuery_.toStdString());
}

} // namespace tavrix
