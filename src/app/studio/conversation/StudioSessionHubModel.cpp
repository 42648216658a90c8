/*
 * Lists the sessions that pass a client filter and paints each as a card. The model keeps the full
 * session list and a vector of indexes into it; every row lookup goes through that vector, so it
 * is rebuilt whenever the sessions or the filter change what it holds. Views are told of a reset
 * only when the listed content differs. The delegate reads a row through the model's roles alone,
 * and its height calculation and painting share the same fonts and spacing constants, which have
 * to change together.
 */
#include "app/studio/conversation/StudioSessionHubModel.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tavrix {

namespace {

using TavrixTypography::Design;

// Used for the card's inner margin, the space between icon and text, and the space before the
// status chip.
constexpr int padding = 12;
constexpr int iconWidth = 24;
constexpr int sessionHubModelLineGap = 2;
// Part of the row height but cut off the card in paint(), so the gap belongs to the row above it.
constexpr int rowGap = 8;

// Measuring and drawing both take their fonts from these functions; a size changed here reaches
// rowHeight() and paint() together.
QFont iconFont() { return TavrixTypography::font(14); }
QFont topicFont() { return TavrixTypography::font(12, QFont::Bold); }
QFont chipFont() { return TavrixTypography::font(9.5, QFont::DemiBold, Design::monospaced); }
QFont statusFont() { return TavrixTypography::font(9.5, QFont::Bold, Design::monospaced); }
QFont idFont() { return TavrixTypography::font(10, QFont::Normal, Design::monospaced); }

QColor toneColour(bool active) { return active ? QColor(52, 199, 89) : QColor(142, 142, 147); }

// A chip with `text` whose right edge is at `right`, centred on `middle`; returns its left edge.
int paintChip(QPainter* painter, int right, int middle, const QString& text, const QFont& font, const QColor& fill,
              const QColor& ink, int radius) {
    // The box adds 5 px on each side of the text and 2 px above and below. Text 40 wide with
    // `right` at 300 gives a box 50 wide starting at 250, and 250 is returned. The painter keeps
    // the chip's font and pen afterwards, so the caller sets its own before drawing more text.
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text) + 10;
    const QRect box(right - width, middle - (metrics.height() + 4) / 2, width, metrics.height() + 4);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter->fillPath(path, fill);
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(box, Qt::AlignCenter, text);
    return box.left();
}

} // namespace

// --- model ------------------------------------------------------------------------------------

StudioSessionHubModel::StudioSessionHubModel(QString identifierPrefix, QObject* parent)
    : QAbstractListModel(parent), identifierPrefix_(std::move(identifierPrefix)) {}

// The switch has no default, so a compiler can warn when a new client type is not handled; the
// return after it covers values outside the enumeration.
const char* StudioSessionHubModel::symbol(ACPClientType client) {
    switch (client) {
    case ACPClientType::all:
        return "🌐";
    case ACPClientType::gemini:
        return "✨";
    case ACPClientType::codex:
        return "⌨";
    case ACPClientType::claude:
        return "🧠";
    case ACPClientType::local:
        return "💻";
    }
    return "🌐";
}

// Indexes come out ascending, which keeps the sessions' own order. They are valid only for the
// present sessions_ and have to be computed again when that list is replaced.
std::vector<std::size_t> StudioSessionHubModel::admitted() const {
    std::vector<std::size_t> rows;
    rows.reserve(sessions_.size());
    for (std::size_t index = 0; index < sessions_.size(); ++index)
        if (filter_ == ACPClientType::all || sessions_[index].client == filter_) rows.push_back(index);
    return rows;
}

// Expects filter_ to be set already. rows_ changes only between the begin and end calls, so a view
// never sees a row count it was not told about.
void StudioSessionHubModel::relist() {
    beginResetModel();
    rows_ = admitted();
    endResetModel();
}

void StudioSessionHubModel::setSessions(std::vector<ACPSession> sessions) {
    if (sessions == sessions_) return;
    // Compares the sessions the filter admits from the new list, one by one, with the rows now
    // listed. With A and B listed, a new A, C fails at C, a new A, B, D fails because D has no
    // counterpart, and a lone A fails the final count. `before` points into sessions_, so this has
    // to finish before the list is moved over.
    const bool listedSame = [&] {
        std::vector<const ACPSession*> before;
        for (const auto index : rows_)
            before.push_back(&sessions_[index]);
        std::size_t matched = 0;
        for (const auto& session : sessions) {
            if (filter_ != ACPClientType::all && session.client != filter_) continue;
            if (matched >= before.size() || !(*before[matched] == session)) return false;
            ++matched;
        }
        return matched == before.size();
    }();
    if (listedSame) {
        // Only sessions the filter hides changed: the rows point at the new list, unchanged.
        sessions_ = std::move(sessions);
        // The content is the same but the positions may not be: a hidden session inserted at the
        // front turns indexes 0, 1 into 1, 2. Keeping the old ones would show the wrong sessions.
        rows_ = admitted();
        return;
    }
    beginResetModel();
    sessions_ = std::move(sessions);
    rows_ = admitted();
    endResetModel();
}

void StudioSessionHubModel::setFilter(ACPClientType filter) {
    if (filter == filter_) return;
    // Stored even when the rows turn out equal, because setSessions() filters by it later. If all
    // sessions are Codex ones, going from "all" to Codex leaves the rows alone and the view keeps
    // its scroll position.
    filter_ = filter;
    const auto rows = admitted();
    if (rows == rows_) return;
    relist();
}

// Returns the position in the listed rows, not in sessions_: with rows_ holding 1 and 4, the
// session at index 4 is row 1. A session hidden by the filter is not found, and of equal ids the
// first listed one counts.
std::optional<int> StudioSessionHubModel::rowOf(const std::string& sessionID) const {
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [&](std::size_t index) { return sessions_[index].id == sessionID; });
    if (found == rows_.end()) return std::nullopt;
    return static_cast<int>(found - rows_.begin());
}

int StudioSessionHubModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent reports 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant StudioSessionHubModel::data(const QModelIndex& index, int role) const {
    // Turns away indexes that are invalid, out of range, from another model or below a parent, so
    // the two lookups that follow stay in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& session = sessions_[rows_[static_cast<std::size_t>(index.row())]];
    const auto idLine = [&] {
        return QStringLiteral("세션 ID: ") + QString::fromStdString(session.id) + QStringLiteral(" · 턴 수: ") +
               QString::number(session.turnCount);
    };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(session.topic);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return QString::fromStdString(session.topic) + QLatin1Char('\n') + idLine() + QLatin1Char('\n') +
               QString::fromStdString(session.status);
    case identifierRole:
        return identifierPrefix_ + QString::fromStdString(session.id);
    case statusRole:
        return QString::fromStdString(session.status);
    case toneRole:
        return isActiveStatus(session.status) ? QStringLiteral("green") : QStringLiteral("gray");
    case symbolRole:
        return QString::fromUtf8(symbol(session.client));
    case modelNameRole:
        return QString::fromStdString(session.modelName);
    case idLineRole:
        return idLine();
    default:
        return {};
    }
}

QHash<int, QByteArray> StudioSessionHubModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(identifierRole, "identifier");
    names.insert(statusRole, "status");
    names.insert(toneRole, "tone");
    names.insert(symbolRole, "symbol");
    names.insert(modelNameRole, "modelName");
    names.insert(idLineRole, "idLine");
    return names;
}

// --- delegate ---------------------------------------------------------------------------------

StudioSessionHubDelegate::StudioSessionHubDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The first line is as high as its tallest part. With a topic of 15, a chip of 12 + 4 and an icon
// of 18, it takes 18; an id line of 13 then gives 12 + 18 + 2 + 13 + 12 + 8 = 65.
int StudioSessionHubDelegate::rowHeight() {
    const int first = std::max(
        {QFontMetrics(topicFont()).height(), QFontMetrics(chipFont()).height() + 4, QFontMetrics(iconFont()).height()});
    return padding + first + sessionHubModelLineGap + QFontMetrics(idFont()).height() + padding + rowGap;
}

QSize StudioSessionHubDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height ignores the index, which is what lets a view treat all items as uniform.
    return {std::max(option.rect.width(), 200), rowHeight()};
}

void StudioSessionHubDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    namespace Palette = TavrixDesign::Palette;
    // The view paints its items with one painter, so the font, pen and render hint set here are
    // undone at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The card, with the gap to the next row below it.
    const QRect card = option.rect.adjusted(0, 0, -1, -rowGap);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter->fillPath(outline, Palette::paper());
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    painter->setPen(QPen(focused ? Palette::actionPrimary() : Palette::borderSubtle(), focused ? 1.5 : 1.0));
    painter->drawPath(outline);

    const QRect inner = card.adjusted(padding, padding, -padding, -padding);
    painter->setFont(iconFont());
    painter->setPen(Palette::textPrimary());
    painter->drawText(QRect(inner.left(), inner.top(), iconWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(StudioSessionHubModel::symbolRole).toString());

    // The status chip at the end, centred on the card.
    const bool greenTone = index.data(StudioSessionHubModel::toneRole).toString() == QStringLiteral("green");
    auto fill = toneColour(greenTone);
    fill.setAlphaF(0.12);
    // Painted before the text because its left edge decides how much width the text gets.
    const int statusLeft =
        paintChip(painter, inner.right(), inner.center().y(), index.data(StudioSessionHubModel::statusRole).toString(),
                  statusFont(), fill, toneColour(greenTone), 3);

    const int left = inner.left() + iconWidth + padding;
    // A long status is not shortened and can push this left of `left`; the std::max(0, ...) calls
    // then give the text zero width instead of a negative one.
    const int right = statusLeft - padding;
    const int firstHeight = QFontMetrics(topicFont()).height();
    // The first line: the topic, cut to leave room for the model chip after it.
    const QString model = index.data(StudioSessionHubModel::modelNameRole).toString();
    // The 10 repeats paintChip()'s horizontal padding and the 6 is the gap after the topic. A
    // model name 50 wide reserves 66; with `left` at 48 and a topic 100 wide, the chip ends at 214
    // and starts at 154, 6 px after the topic.
    const int chipWidth = model.isEmpty() ? 0 : QFontMetrics(chipFont()).horizontalAdvance(model) + 10 + 6;
    const QFontMetrics topicMetrics(topicFont());
    const QString topic =
        topicMetrics.elidedText(index.data().toString(), Qt::ElideRight, std::max(0, right - left - chipWidth));
    painter->setFont(topicFont());
    painter->setPen(Palette::textPrimary());
    painter->drawText(QRect(left, inner.top(), std::max(0, right - left), firstHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, topic);
    if (!model.isEmpty()) {
        const int chipRight = left + topicMetrics.horizontalAdvance(topic) + chipWidth;
        // The cap keeps the chip clear of the status chip when the space is too narrow for both
        // topic and chip.
        paintChip(painter, std::min(chipRight, right), inner.top() + firstHeight / 2, model, chipFont(),
                  Palette::layerBackground(), Palette::textSecondary(), 2);
    }
    // The second line: the id and the turn count.
    const QFontMetrics idMetrics(idFont());
    painter->setFont(idFont());
    painter->setPen(Palette::textMuted());
    painter->drawText(
        QRect(left, inner.top() + firstHeight + sessionHubModelLineGap, std::max(0, right - left), idMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        idMetrics.elidedText(index.data(StudioSessionHubModel::idLineRole).toString(), Qt::ElideRight,
                             std::max(0, right - left)));
    painter->restore();
}

} // namespace tavrix
