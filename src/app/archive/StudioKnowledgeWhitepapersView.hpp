#pragma once
// The research paper tab of the knowledge archive: the papers of a WhitepaperStore (the shared
// one unless given) listed with a count, a refresh button, a search field and category chips on
// the left; the selected paper on the right, with its category badge, the two actions (cite it
// in front of the Studio's prompt draft and switch to the conversation; copy its whole text),
// a summary card and the whole Markdown text as stored, not rendered. The list, filters and
// selection live in the store; only the copy notice is the page's own.

#include "app/archive/WhitepaperStore.hpp"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QVBoxLayout;

namespace tavrix {

class ArchiveListModel;
struct ArchiveListRow;

class StudioDetailHeaderView;
class StudioSearchFilterBar;
class StudioConversations;
class StudioNavigation;

class StudioKnowledgeWhitepapersView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.whitepapers";
    static constexpr const char* countIdentifier = "tavrix.whitepapers.count";
    static constexpr const char* refreshIdentifier = "tavrix.whitepapers.refresh";
    static constexpr const char* listIdentifier = "tavrix.whitepapers.list";
    static constexpr const char* noticeIdentifier = "tavrix.whitepapers.notice";
    static constexpr const char* emptyIdentifier = "tavrix.whitepapers.empty";
    static constexpr const char* summaryIdentifier = "tavrix.whitepapers.summary";
    static constexpr const char* contentIdentifier = "tavrix.whitepapers.content";
    static constexpr const char* citeTitle = "대화에 백서 인용";
    static constexpr const char* copyTitle = "원문 복사";
    static constexpr const char* emptyMessage = "좌측 목록에서 백서를 선택하세요.";

    // No store: WhitepaperStore::shared(). A citation goes to `conversations` as the composer's prompt and
    // `navigation` then shows the conversation screen.
    StudioKnowledgeWhitepapersView(StudioConversations& conversations, StudioNavigation& navigation,
                                   WhitepaperStore* store = nullptr, QWidget* parent = nullptr);

    [[nodiscard]] WhitepaperStore& store() const { return *store_; }
    [[nodiscard]] const std::optional<QString>& copiedNotice() const { return copiedNotice_; }
    // None while no paper is selected.
    [[nodiscard]] StudioDetailHeaderView* header() const { return header_; }

    // "[정본 백서 인용: <title>]\n경로: <path>\n요약: <summary>\n\n---\n".
    [[nodiscard]] static std::string citation(const WhitepaperItem& paper);
    // The header actions.
    void citePaperInChat(const WhitepaperItem& paper);
    void copyPaper(const WhitepaperItem& paper);

  private:
    QWidget* makeSidebar();
    [[nodiscard]] static ArchiveListRow row(const WhitepaperItem& paper);
    QWidget* makeDetail(const WhitepaperItem& paper);
    void rebuildList();
    void syncListSelection();
    void rebuildDetail();
    void setCopiedNotice(std::optional<QString> notice);

    QPointer<WhitepaperStore> store_;
    QPointer<StudioConversations> conversations_;
    QPointer<StudioNavigation> navigation_;
    std::optional<QString> copiedNotice_;
    std::vector<WhitepaperItem> shown_;

    QLabel* count_ = nullptr;
    StudioSearchFilterBar* filterBar_ = nullptr;
    ArchiveListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> detailContent_;
    StudioDetailHeaderView* header_ = nullptr;
};

} // namespace tavrix
