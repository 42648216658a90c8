#pragma once
// The self-healing tab of the knowledge archive: the events of a SelfHealingLedgerStore (the
// shared one unless given) listed with a count, a refresh button, a search field and one chip
// per fault category on the left; the selected event on the right, with its result badge, the
// two actions (cite it in front of the Studio's prompt draft and switch to the conversation;
// copy it as JSON), its three measures, its error signature and the repairs taken. The list,
// filters and selection live in the store; only the copy notice is the page's own.

#include "app/archive/SelfHealingLedgerStore.hpp"

#include <QPointer>
#include <QStringList>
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

class StudioSelfHealingLedgerView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.self-healing";
    static constexpr const char* countIdentifier = "tavrix.self-healing.count";
    static constexpr const char* refreshIdentifier = "tavrix.self-healing.refresh";
    static constexpr const char* listIdentifier = "tavrix.self-healing.list";
    static constexpr const char* noticeIdentifier = "tavrix.self-healing.notice";
    static constexpr const char* emptyIdentifier = "tavrix.self-healing.empty";
    static constexpr const char* metricIdentifierPrefix = "tavrix.self-healing.metric.";
    static constexpr const char* signatureIdentifier = "tavrix.self-healing.signature";
    static constexpr const char* actionIdentifierPrefix = "tavrix.self-healing.action.";
    static constexpr const char* citeTitle = "대화에 이벤트 인용";
    static constexpr const char* copyTitle = "JSON 복사";
    static constexpr const char* emptyMessage = "좌측 목록에서 치유 이벤트를 선택하세요.";

    // No store: SelfHealingLedgerStore::shared(). A citation goes to `conversations` as the composer's prompt and
    // `navigation` then shows the conversation screen.
    StudioSelfHealingLedgerView(StudioConversations& conversations, StudioNavigation& navigation,
                                SelfHealingLedgerStore* store = nullptr, QWidget* parent = nullptr);

    [[nodiscard]] SelfHealingLedgerStore& store() const { return *store_; }
    [[nodiscard]] const std::optional<QString>& copiedNotice() const { return copiedNotice_; }
    // None while no event is selected.
    [[nodiscard]] StudioDetailHeaderView* header() const { return header_; }
    [[nodiscard]] StudioSearchFilterBar* filterBar() const { return filterBar_; }
    // The sidebar's rows, one per shown event.
    [[nodiscard]] ArchiveListModel* listModel() const { return model_; }
    [[nodiscard]] QListView* list() const { return list_; }
    [[nodiscard]] QString countText() const;

    // The citation put in front of the prompt draft.
    [[nodiscard]] static std::string citation(const SelfHealingEvent& event);
    // Eight lines: "{", six members as JSON strings, "}" (no final line feed).
    [[nodiscard]] static std::string json(const SelfHealingEvent& event);
    // "<ms>ms" and "<bytes> B", in plain decimal digits.
    [[nodiscard]] static QString delayText(const SelfHealingEvent& event);
    [[nodiscard]] static QString spaceText(const SelfHealingEvent& event);

    // The header actions.
    void citeEventInChat(const SelfHealingEvent& event);
    void copyEvent(const SelfHealingEvent& event);

  private:
    QWidget* makeSidebar();
    void rebuildFilterBar();
    [[nodiscard]] static ArchiveListRow row(const SelfHealingEvent& event);
    QWidget* makeDetail(const SelfHealingEvent& event);
    void rebuildList();
    void syncListSelection();
    void rebuildDetail();
    void setCopiedNotice(std::optional<QString> notice);

    QPointer<SelfHealingLedgerStore> store_;
    QPointer<StudioConversations> conversations_;
    QPointer<StudioNavigation> navigation_;
    std::optional<QString> copiedNotice_;
    std::vector<SelfHealingEvent> shown_;
    QStringList categories_;

    QLabel* count_ = nullptr;
    QVBoxLayout* filterHolder_ = nullptr;
    StudioSearchFilterBar* filterBar_ = nullptr;
    ArchiveListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> detailContent_;
    StudioDetailHeaderView* header_ = nullptr;
};

} // namespace tavrix
