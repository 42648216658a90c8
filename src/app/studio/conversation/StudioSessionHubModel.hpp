#pragma once
// The session hub's list: the store's sessions under the chosen client filter, as a list model,
// and the delegate that paints a row. No widget per row, so a hub over a thousand saved tasks
// costs what the rows on screen cost.
//
// The model keeps every session and the filter, and lists those the filter admits (all of them
// under "all"), in order. Setting the sessions or the filter resets the list once when what it
// lists changes, and emits nothing when it stays the same.
//
// A row: the client's symbol; the topic (bold, cut at the row's width) with the model name on a
// chip; under them "세션 ID: <id> · 턴 수: <n>" in a monospaced line; and the status on a chip at
// the end, green only for exactly "ACTIVE", gray otherwise. Every row has the same height.
//
// Roles: the display role is the topic; the tool tip and accessible description the topic, the
// id line and the status; identifierRole the row's identifier (the row prefix and the session's
// id); statusRole the status; toneRole "green" or "gray"; symbolRole the client's symbol.

#include "app/store/StudioTypes.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

class QListView;

namespace tavrix {

class StudioSessionHubModel final : public QAbstractListModel {
  public:
    static constexpr int identifierRole = Qt::UserRole + 1;
    static constexpr int statusRole = Qt::UserRole + 2;
    static constexpr int toneRole = Qt::UserRole + 3;
    static constexpr int symbolRole = Qt::UserRole + 4;
    static constexpr int modelNameRole = Qt::UserRole + 5;
    static constexpr int idLineRole = Qt::UserRole + 6;

    // `identifierPrefix` goes before each session's id in identifierRole.
    explicit StudioSessionHubModel(QString identifierPrefix, QObject* parent = nullptr);

    void setSessions(std::vector<ACPSession> sessions);
    void setFilter(ACPClientType filter);
    [[nodiscard]] ACPClientType filter() const { return filter_; }
    [[nodiscard]] std::optional<int> rowOf(const std::string& sessionID) const;
    // Green only for exactly "ACTIVE".
    [[nodiscard]] static bool isActiveStatus(const std::string& status) { return status == "ACTIVE"; }
    // The client's symbol and label in the hub ("🌐" and "All (통합)" for all).
    [[nodiscard]] static const char* symbol(ACPClientType client);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  private:
    void relist();
    [[nodiscard]] std::vector<std::size_t> admitted() const;

    QString identifierPrefix_;
    std::vector<ACPSession> sessions_;
    ACPClientType filter_ = ACPClientType::all;
    // Indexes into sessions_ of the listed rows.
    std::vector<std::size_t> rows_;
};

class StudioSessionHubDelegate final : public QStyledItemDelegate {
  public:
    explicit StudioSessionHubDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The one height of every row.
    [[nodiscard]] static int rowHeight();
};

} // namespace tavrix
