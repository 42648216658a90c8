#pragma once
// The conversation tabs above the stream: one row per saved conversation, in the store's order,
// as a list model; the delegate that paints a row as a tab; and the sideways list that shows them.
// No widget per tab, so a thousand conversations cost what the tabs on screen cost.
//
// setSessions takes the store's conversations and its selection. A change of which
// conversations there are, or of their order, is one reset; otherwise only the rows whose title,
// selection or close mark changed get a dataChanged, so a switch repaints two tabs and a save
// that changes nothing emits nothing. A tab shows its close mark only while there are two
// conversations or more.
//
// Roles: the display role and tool tip are the title; identifierRole is the tab's identifier
// (the tab prefix and the conversation's id, as a button would carry it as objectName);
// sessionIDRole the conversation's id; isActiveRole and closableRole the two flags; the
// accessible text is the title, the accessible description "선택됨" or "선택 안 됨".
//
// The list: a click on a tab selects its conversation, a click on its close mark deletes it;
// with the keyboard, Return, Enter or Space selects the current tab and Delete closes it; the
// context menu offers both ("이 세션 열기", "세션 닫기"). The list itself only signals; the page
// asks the store.

#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct NativeStudioConversation;

struct StudioSessionTab {
    std::string id;
    std::string title;
    bool isActive = false;
    bool closable = false;

    friend bool operator==(const StudioSessionTab&, const StudioSessionTab&) = default;
};

class StudioSessionTabModel final : public QAbstractListModel {
  public:
    static constexpr int identifierRole = Qt::UserRole + 1;
    static constexpr int sessionIDRole = Qt::UserRole + 2;
    static constexpr int isActiveRole = Qt::UserRole + 3;
    static constexpr int closableRole = Qt::UserRole + 4;

    // `identifierPrefix` goes before each conversation's id in identifierRole.
    explicit StudioSessionTabModel(QString identifierPrefix, QObject* parent = nullptr);

    void setSessions(const std::vector<NativeStudioConversation>& sessions, const std::optional<std::string>& active);
    [[nodiscard]] const std::vector<StudioSessionTab>& tabs() const { return tabs_; }
    [[nodiscard]] std::optional<int> rowOf(const std::string& sessionID) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  private:
    QString identifierPrefix_;
    std::vector<StudioSessionTab> tabs_;
};

class StudioSessionTabDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    // Titles longer than this many pixels are cut with an ellipsis.
    static constexpr int maximumTitleWidth = 220;

    explicit StudioSessionTabDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a closable tab drawn in `tab` has its close mark.
    [[nodiscard]] static QRect closeRect(const QRect& tab);

  Q_SIGNALS:
    void closeRequested(const QModelIndex& index);

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

class StudioSessionTabView final : public QListView {
    Q_OBJECT
  public:
    static constexpr const char* openActionText = "이 세션 열기";
    static constexpr const char* closeActionText = "세션 닫기";

    explicit StudioSessionTabView(StudioSessionTabModel* model, QWidget* parent = nullptr);

    [[nodiscard]] StudioSessionTabModel* tabModel() const { return model_; }
    // Scrolls the selected conversation's tab into view.
    void revealActive();

  Q_SIGNALS:
    void selectRequested(const std::string& sessionID);
    void closeRequested(const std::string& sessionID);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void requestSelect(const QModelIndex& index);
    void requestClose(const QModelIndex& index);

    StudioSessionTabModel* model_;
};

} // namespace tavrix
