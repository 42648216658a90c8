#pragma once
// The research paper library's model: the papers of <data root>/references and
// <data root>/knowledge/research (the runtime bundle's papers when neither yields one), with
// the search text, the category and the selected paper that the paper page binds to.
//
// Lives on the GUI thread; reads only. A reload lists and reads the folders on the worker pool
// and comes back in one queued call, dropped once the store is gone. Each reload raises
// `generation`; only the newest one publishes, so an older reload finishing later never puts
// stale papers over a newer result, and `isLoading` stays true until the newest has published.
// The first published list selects its first paper when none is selected; a selection stays
// as it was through later reloads, even when its file is gone.

#include "runtime/archive/WhitepaperItem.hpp"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

class WhitepaperStore : public QObject {
    Q_OBJECT
  public:
    // Runs on a worker.
    using Loader = std::function<std::vector<WhitepaperItem>()>;

    static constexpr const char* readyStatus = "백서 준비됨";
    static constexpr const char* loadedStatusSuffix = "개 연구 백서·사전 로드 완료";

    // No loader: the data root's folders and the runtime bundle, worked out at every reload.
    explicit WhitepaperStore(Loader loader = nullptr, bool autoLoad = true, QObject* parent = nullptr);

    // Made on first use, loading at once; kept until the application quits.
    [[nodiscard]] static WhitepaperStore& shared();

    [[nodiscard]] const std::vector<WhitepaperItem>& whitepapers() const { return whitepapers_; }
    [[nodiscard]] const QString& searchQuery() const { return searchQuery_; }
    [[nodiscard]] WhitepaperCategory selectedCategory() const { return selectedCategory_; }
    [[nodiscard]] const std::optional<WhitepaperItem>& selectedPaper() const { return selectedPaper_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] const QString& statusMessage() const { return statusMessage_; }

    void setSearchQuery(const QString& query);
    void setSelectedCategory(WhitepaperCategory category);
    void setSelectedPaper(const std::optional<WhitepaperItem>& paper);

    // Starts a reload and returns at once.
    void reloadWhitepapers();
    // The papers that pass the category and the search, in order.
    [[nodiscard]] std::vector<WhitepaperItem> filteredWhitepapers() const;

  Q_SIGNALS:
    void whitepapersChanged();
    void searchQueryChanged();
    void selectedCategoryChanged();
    void selectedPaperChanged();
    void isLoadingChanged();
    void statusMessageChanged();

  private:
    void publish(std::vector<WhitepaperItem> papers);

    Loader loader_;
    std::uint64_t generation_ = 0;
    std::vector<WhitepaperItem> whitepapers_;
    QString searchQuery_;
    WhitepaperCategory selectedCategory_ = WhitepaperCategory::all;
    std::optional<WhitepaperItem> selectedPaper_;
    bool isLoading_ = false;
    QString statusMessage_ = QString::fromUtf8(readyStatus);
};

} // namespace tavrix
