#pragma once
// The Studio's agent dictionary page over a StudioAgentDictionaryModel it owns: the search and
// category bar, the result banner, and either the entry list beside the selected entry's detail
// (its review box, header, five lens cards or the edit form, and sources) or the concept map.
// Each time the page comes on screen it loads the dictionary and then the concept map. The page
// binds and forwards only; the model holds the state. Every control named in the identifiers
// below carries that name as objectName. The entry list is a list model painted by the archive
// delegate, no widget per entry; a row's identifier role is rowIdentifierPrefix + the entry's id.

#include "app/archive/StudioAgentDictionaryModel.hpp"

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

namespace tavrix {

class ArchiveListModel;
struct ArchiveListRow;
class StudioPlainButton;
class TavrixConnotationEngine;
class StudioSearchFilterBar;

class StudioAgentDictionaryView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.dictionary";
    static constexpr const char* listIdentifier = "tavrix.dictionary.list";
    static constexpr const char* countIdentifier = "tavrix.dictionary.count";
    static constexpr const char* rowIdentifierPrefix = "tavrix.dictionary.row.";
    static constexpr const char* termFieldIdentifier = "tavrix.dictionary.term-field";
    static constexpr const char* extractIdentifier = "tavrix.dictionary.extract";
    static constexpr const char* bannerIdentifier = "tavrix.dictionary.banner";
    static constexpr const char* bannerDismissIdentifier = "tavrix.dictionary.banner.dismiss";
    static constexpr const char* detailIdentifier = "tavrix.dictionary.detail";
    static constexpr const char* conceptMapIdentifier = "tavrix.dictionary.concept-map";
    static constexpr const char* reviewIdentifier = "tavrix.dictionary.review";
    static constexpr const char* approveIdentifier = "tavrix.dictionary.approve";
    static constexpr const char* editIdentifier = "tavrix.dictionary.edit";
    static constexpr const char* rejectIdentifier = "tavrix.dictionary.reject";
    static constexpr const char* saveIdentifier = "tavrix.dictionary.save";
    static constexpr const char* editFieldIdentifierPrefix = "tavrix.dictionary.edit.";
    static constexpr const char* emptyDetail = "선택된 용어가 없습니다.";
    static constexpr const char* conceptMapLoading = "컨셉맵을 로드하는 중…";

    // Over the application's shared connotation engine.
    explicit StudioAgentDictionaryView(QWidget* parent = nullptr);
    explicit StudioAgentDictionaryView(TavrixConnotationEngine& engine, QWidget* parent = nullptr);
    // Over a model the caller made (the page takes it as its child).
    explicit StudioAgentDictionaryView(StudioAgentDictionaryModel* model, QWidget* parent = nullptr);

    [[nodiscard]] StudioAgentDictionaryModel& model() const { return *model_; }
    // The entry list; its model is an ArchiveListModel.
    [[nodiscard]] QListView* entryList() const { return list_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    [[nodiscard]] QWidget* makeBanner();
    [[nodiscard]] QWidget* makeSidebar();
    [[nodiscard]] QWidget* makeConceptMap();
    [[nodiscard]] static ArchiveListRow makeRow(const AgentDictionaryEntry& entry);
    [[nodiscard]] QWidget* makeDetail(const AgentDictionaryEntry& entry);
    [[nodiscard]] QWidget* makeEmptyDetail() const;
    [[nodiscard]] QWidget* makeReviewBox(const AgentDictionaryEntry& entry);
    [[nodiscard]] QWidget* makeEditForm(const AgentDictionaryEntry& entry);
    [[nodiscard]] QWidget* makeLensSection(const AgentDictionaryEntry& entry) const;
    void rebuildList();
    void restyleRows();
    void rebuildDetail();
    void refreshBanner();
    void refreshMode();
    void refreshCount();
    void refreshExtract();
    void refreshEditFields();
    void refreshWriteButtons();
    [[nodiscard]] std::string highlightedId() const;

    QPointer<StudioAgentDictionaryModel> model_;

    StudioSearchFilterBar* filterBar_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QStackedWidget* modes_ = nullptr;
    QWidget* listPage_ = nullptr;
    QWidget* conceptPage_ = nullptr;
    QLabel* count_ = nullptr;
    ArchiveListModel* listModel_ = nullptr;
    QListView* list_ = nullptr;
    QLineEdit* termField_ = nullptr;
    StudioPlainButton* extract_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* detailContent_ = nullptr;
    QPlainTextEdit* conceptText_ = nullptr;

    // The ids of the filtered list, in list order.
    std::vector<std::string> listed_;
    // The edit fields of the form on screen, in lens order (empty without a form).
    std::vector<QLineEdit*> editFields_;
};

} // namespace tavrix
