#include "app/background/BackgroundProcessListModel.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <array>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
namespace Named = TavrixDesign::Named;
using TavrixTypography::Design;

// The card inside its row: 20 px from the list's sides, 8 px between cards.
constexpr int sideMargin = 20;
constexpr int gapMargin = 4;
constexpr int padX = 12;
constexpr int padY = 10;
constexpr int lineHeight = 28;
constexpr int buttonHeight = 26;
constexpr int backgroundProcessListModelLineGap = 6;
constexpr int maximumToolTipLines = 40;

QFont nameFont() { return TavrixTypography::font(13, QFont::Bold); }
QFont badgeFont(QFont::Weight weight = QFont::Normal, Design design = Design::regular) {
    return TavrixTypography::font(11, weight, design);
}
QFont smallFont() { return TavrixTypography::font(11); }
QFont figureFont() { return TavrixTypography::font(13, QFont::Bold, Design::monospaced); }
QFont commandFont() { return TavrixTypography::font(11, QFont::Normal, Design::monospaced); }
QFont buttonFont() { return TavrixTypography::font(12, QFont::Medium); }

// The advance of `text` in `font`, measured once per font and text: the titles and badges of every
// card are the same few words, and shaping them again for each card and button is most of a paint.
int advance(const QFont& font, const QString& text) {
    static QHash<QString, int> measured;
    const QString key = font.key() + QLatin1Char('\x1f') + text;
    if (const auto found = measured.constFind(key); found != measured.cend()) return *found;
    if (measured.size() > 512) measured.clear();
    const int width = QFontMetrics(font).horizontalAdvance(text);
    measured.insert(key, width);
    return width;
}

// A tinted symbol, drawn once per symbol, colour and size.
QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size) {
    static QHash<QString, QPixmap> drawn;
    const QString key =
        symbol + QLatin1Char('\x1f') + QString::number(color.rgba()) + QLatin1Char('\x1f') + QString::number(size);
    if (const auto found = drawn.constFind(key); found != drawn.cend()) return *found;
    if (drawn.size() > 128) drawn.clear();
    QPixmap pixmap = TavrixIcons::tinted(symbol, color, size);
    drawn.insert(key, pixmap);
    return pixmap;
}

int commandBoxHeight() { return 2 * QFontMetrics(commandFont()).lineSpacing() + 8; }

QString backgroundProcessListModelQtext(const std::string& value) { return QString::fromStdString(value); }

QRect cardOf(const QRect& rect) { return rect.adjusted(sideMargin, gapMargin, -sideMargin, -gapMargin); }
QRect innerOf(const QRect& rect) { return cardOf(rect).adjusted(padX, padY, -padX, -padY); }

int buttonWidth(const QString& title, bool symbol) { return advance(buttonFont(), title) + 24 + (symbol ? 18 : 0); }

const QString terminateTitle = QStringLiteral("종료");
const QString killTitle = QStringLiteral("강제 종료");
const QString restartTitle = QStringLiteral("재시작");
const QString stopTitle = QStringLiteral("중지");
const QString loadedTitle = QStringLiteral("로드됨");

int loadedBadgeWidth() { return advance(badgeFont(QFont::DemiBold), loadedTitle) + 12; }

struct CategoryIcon {
    const char* symbol;
    QColor color;
};

CategoryIcon categoryIcon(BackgroundProcessCategory category) {
    switch (category) {
    case BackgroundProcessCategory::aiHost:
        return {"brain.head.profile", Named::indigo()};
    case BackgroundProcessCategory::mcpServer:
        return {"network", Named::blue()};
    case BackgroundProcessCategory::localLLM:
        return {"server.rack", Named::green()};
    case BackgroundProcessCategory::daemonService:
        return {"gearshape.2.fill", Named::purple()};
    case BackgroundProcessCategory::orphanProcess:
        return {"exclamationmark.triangle.fill", Named::orange()};
    case BackgroundProcessCategory::all:
    case BackgroundProcessCategory::other:
        break;
    }
    return {"terminal.fill", Palette::textSecondary()};
}

QColor faded(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// A rounded chip: `text` in `font` on `fill`, left edge at `left`; returns its width.
int paintBadge(QPainter* painter, int left, const QRect& line, const QString& text, const QFont& font, QColor ink,
               QColor fill) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text) + 12;
    const QRect box(left, line.top() + (line.height() - metrics.height() - 4) / 2, width, metrics.height() + 4);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    painter->fillPath(path, fill);
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(box, Qt::AlignCenter, text);
    return width;
}

void paintButton(QPainter* painter, const QRect& box, const QString& title, const QString& symbol, QColor ink,
                 QColor fill, QColor border) {
    QPainterPath path;
    path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter->fillPath(path, fill);
    painter->setPen(QPen(border, 1));
    painter->drawPath(path);
    QRect text = box;
    if (!symbol.isEmpty()) {
        const QPixmap pixmap = tintedSymbol(symbol, ink, 12);
        const int width = advance(buttonFont(), title) + 18;
        const int left = box.left() + (box.width() - width) / 2;
        painter->drawPixmap(left, box.top() + (box.height() - 12) / 2, pixmap);
        text = QRect(left + 18, box.top(), width - 18, box.height());
    }
    painter->setFont(buttonFont());
    painter->setPen(ink);
    painter->drawText(text, Qt::AlignCenter, title);
}

// The width `text` takes, at most `room`: its whole advance with a pixel to spare for rounding.
int fittedWidth(const QFontMetrics& metrics, const QString& text, int room) {
    return std::min(metrics.horizontalAdvance(text) + 2, std::max(0, room));
}

// `text` whole when it fits `width`, else cut with an ellipsis.
QString fitted(const QFontMetrics& metrics, const QString& text, int width) {
    return metrics.horizontalAdvance(text) + 2 <= width ? text : metrics.elidedText(text, Qt::ElideRight, width);
}

// `text` in at most two lines of `box`, the second cut with an ellipsis.
void paintTwoLines(QPainter* painter, const QRect& box, const QString& whole) {
    const QFont font = commandFont();
    const QFontMetrics metrics(font);
    QString rest = whole.left(4096);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    rest.replace(QLatin1Char('\t'), QLatin1Char(' '));
    QTextLayout layout(rest, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    int top = box.top();
    for (int line = 0; line < 2; ++line) {
        QTextLine text = layout.createLine();
        if (!text.isValid()) break;
        text.setLineWidth(box.width());
        const bool cut = line == 1 && text.textStart() + text.textLength() < whole.size();
        const QString shown = cut ? metrics.elidedText(rest.mid(text.textStart()), Qt::ElideRight, box.width())
                                  : rest.mid(text.textStart(), text.textLength());
        painter->drawText(QRect(box.left(), top, box.width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                          shown);
        top += metrics.lineSpacing();
    }
    layout.endLayout();
}

} // namespace

QString BackgroundProcessListModel::wrappedCommand(const std::string& command) {
    const QString whole = backgroundProcessListModelQtext(command);
    QStringList lines;
    for (qsizetype at = 0; at < whole.size() && lines.size() < maximumToolTipLines; at += toolTipColumns)
        lines.push_back(whole.mid(at, toolTipColumns));
    if (whole.size() > static_cast<qsizetype>(toolTipColumns) * maximumToolTipLines)
        lines.push_back(QStringLiteral("…"));
    return lines.join(QLatin1Char('\n'));
}

QVariant BackgroundProcessListModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index);
    if (row == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return backgroundProcessListModelQtext(row->name);
    case Qt::ToolTipRole:
        return wrappedCommand(row->command);
    case Qt::AccessibleDescriptionRole:
        return backgroundProcessListModelQtext(row->command);
    case identifierRole:
        return backgroundProcessListModelQtext(row->id);
    default:
        return {};
    }
}

QVariant BackgroundDaemonListModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index);
    if (row == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return backgroundProcessListModelQtext(row->label);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return backgroundProcessListModelQtext(row->path);
    case identifierRole:
        return backgroundProcessListModelQtext(row->id);
    default:
        return {};
    }
}

BackgroundProcessDelegate::BackgroundProcessDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int BackgroundProcessDelegate::processRowHeight() {
    return 2 * gapMargin + 2 * padY + lineHeight + backgroundProcessListModelLineGap + commandBoxHeight();
}

int BackgroundProcessDelegate::daemonRowHeight() {
    return 2 * gapMargin + 2 * padY + lineHeight + QFontMetrics(commandFont()).lineSpacing();
}

QSize BackgroundProcessDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool daemon = dynamic_cast<const BackgroundDaemonListModel*>(index.model()) != nullptr;
    return {std::max(option.rect.width(), 1), daemon ? daemonRowHeight() : processRowHeight()};
}

QColor BackgroundProcessDelegate::outlineColor(const BackgroundProcessRecord& record) {
    if (record.isHighMemory) return faded(Named::red(), 0.4);
    if (record.isOrphan) return faded(Named::orange(), 0.4);
    return Palette::borderSubtle();
}

QRect BackgroundProcessDelegate::buttonRect(const QRect& rect, Button button) {
    const QRect inner = innerOf(rect);
    const int right = inner.right() + 1;
    const int top = inner.top() + (lineHeight - buttonHeight) / 2;
    switch (button) {
    case Button::kill: {
        const int width = buttonWidth(killTitle, false);
        return {right - width, top, width, buttonHeight};
    }
    case Button::terminate: {
        const int width = buttonWidth(terminateTitle, false);
        return {right - buttonWidth(killTitle, false) - 6 - width, top, width, buttonHeight};
    }
    case Button::stop:
    case Button::restart: {
        // A unit row: the buttons centred on the row, before the "로드됨" badge.
        const int middle = inner.top() + inner.height() / 2 - buttonHeight / 2;
        const int stopRight = right - loadedBadgeWidth() - 8;
        const int stopWidth = buttonWidth(stopTitle, true);
        if (button == Button::stop) return {stopRight - stopWidth, middle, stopWidth, buttonHeight};
        const int width = buttonWidth(restartTitle, true);
        return {stopRight - stopWidth - 6 - width, middle, width, buttonHeight};
    }
    case Button::none:
        break;
    }
    return {};
}

BackgroundProcessDelegate::Button BackgroundProcessDelegate::buttonAt(const QRect& rect, const QPoint& point,
                                                                      bool daemon) {
    const auto buttons =
        daemon ? std::array{Button::restart, Button::stop} : std::array{Button::terminate, Button::kill};
    for (const Button button : buttons)
        if (buttonRect(rect, button).contains(point)) return button;
    return Button::none;
}

bool BackgroundProcessDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const bool daemon = dynamic_cast<const BackgroundDaemonListModel*>(model) != nullptr;
    const Button button = buttonAt(option.rect, mouse->position().toPoint(), daemon);
    if (button == Button::none) return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() == QEvent::MouseButtonRelease) emit pressed(index.row(), button);
    return true;
}

void BackgroundProcessDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const auto* processes = dynamic_cast<const BackgroundProcessListModel*>(index.model());
    const auto* daemons = dynamic_cast<const BackgroundDaemonListModel*>(index.model());
    if (processes == nullptr && daemons == nullptr) return;
    const auto row = static_cast<std::size_t>(index.row());
    if (index.row() < 0 || row >= (processes ? processes->rows().size() : daemons->rows().size())) return;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect card = cardOf(option.rect);
    const QRect inner = innerOf(option.rect);
    const QRect line(inner.left(), inner.top(), inner.width(), lineHeight);
    const QColor outline = processes ? outlineColor(processes->rows()[row]) : Palette::borderSubtle();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(shape, Palette::paper());
    const bool current = option.state.testFlag(QStyle::State_Selected);
    painter->setPen(QPen(current ? option.palette.color(QPalette::Highlight) : outline, current ? 2 : 1));
    painter->drawPath(shape);

    if (daemons) {
        const auto& record = daemons->rows()[row];
        const int top = inner.top() + (inner.height() - lineHeight - QFontMetrics(commandFont()).lineSpacing()) / 2;
        const QRect first(inner.left(), top, inner.width(), lineHeight);
        const QRect restart = buttonRect(option.rect, Button::restart);
        const QRect stop = buttonRect(option.rect, Button::stop);
        const int textRight = restart.left() - 12;
        int left = inner.left();
        painter->drawPixmap(left, first.top() + (lineHeight - 16) / 2,
                            tintedSymbol(QStringLiteral("gearshape.fill"),
                                         record.isTavrixOwned ? Named::indigo() : Palette::textSecondary(), 16));
        left += 24;
        const QString owned = QStringLiteral("Tavrix 데몬");
        const int ownedWidth = record.isTavrixOwned ? advance(badgeFont(), owned) + 12 + 8 : 0;
        const QFontMetrics nameMetrics(nameFont());
        const QString label = backgroundProcessListModelQtext(record.label);
        const int nameWidth = fittedWidth(nameMetrics, label, textRight - left - ownedWidth);
        painter->setFont(nameFont());
        painter->setPen(Palette::textPrimary());
        painter->drawText(QRect(left, first.top(), nameWidth, lineHeight), Qt::AlignVCenter | Qt::AlignLeft,
                          fitted(nameMetrics, label, nameWidth));
        left += nameWidth + 8;
        if (record.isTavrixOwned)
            paintBadge(painter, left, first, owned, badgeFont(), Named::indigo(), faded(Named::indigo(), 0.15));
        const QFontMetrics pathMetrics(commandFont());
        painter->setFont(commandFont());
        painter->setPen(Palette::textSecondary());
        const QRect pathBox(inner.left(), first.bottom() + 1, std::max(0, textRight - inner.left()),
                            pathMetrics.lineSpacing());
        painter->drawText(
            pathBox, Qt::AlignLeft | Qt::AlignVCenter,
            pathMetrics.elidedText(backgroundProcessListModelQtext(record.path), Qt::ElideMiddle, pathBox.width()));
        const QColor primary = Palette::textPrimary();
        paintButton(painter, restart, restartTitle, QStringLiteral("arrow.clockwise"), primary, Palette::paper(),
                    Palette::borderStrong());
        paintButton(painter, stop, stopTitle, QStringLiteral("stop.fill"), Named::orange(),
                    faded(Named::orange(), 0.12), faded(Named::orange(), 0.5));
        const QRect badgeLine(stop.right() + 9, restart.top(), loadedBadgeWidth(), buttonHeight);
        paintBadge(painter, badgeLine.left(), badgeLine, loadedTitle, badgeFont(QFont::DemiBold), Named::green(),
                   faded(Named::green(), 0.15));
        painter->restore();
        return;
    }

    const auto& record = processes->rows()[row];
    const QRect terminate = buttonRect(option.rect, Button::terminate);
    const QRect kill = buttonRect(option.rect, Button::kill);
    paintButton(painter, terminate, terminateTitle, {}, Palette::textPrimary(), Palette::paper(),
                Palette::borderStrong());
    paintButton(painter, kill, killTitle, {}, Qt::white, Named::red(), Named::red());

    // The right group, from the buttons leftwards: RAM, then CPU.
    int right = terminate.left() - 12;
    const auto figure = [&](const QString& caption, const QString& value, QColor ink) {
        const QFontMetrics valueMetrics(figureFont());
        const int valueWidth = valueMetrics.horizontalAdvance(value);
        painter->setFont(figureFont());
        painter->setPen(ink);
        painter->drawText(QRect(right - valueWidth, line.top(), valueWidth, lineHeight), Qt::AlignVCenter, value);
        right -= valueWidth + 4;
        const int captionWidth = advance(smallFont(), caption);
        painter->setFont(smallFont());
        painter->setPen(Palette::textSecondary());
        painter->drawText(QRect(right - captionWidth, line.top(), captionWidth, lineHeight), Qt::AlignVCenter, caption);
        right -= captionWidth + 12;
    };
    figure(QStringLiteral("RAM"), backgroundProcessListModelQtext(record.memoryFormatted),
           record.isHighMemory ? Named::red() : Palette::textPrimary());
    figure(QStringLiteral("CPU"), QString::asprintf("%.1f%%", record.cpuPercent),
           record.cpuPercent > 50 ? Named::red() : Palette::textPrimary());

    // The left group: the symbol, the name (cut first when space is short), then the badges.
    const auto icon = categoryIcon(record.category);
    int left = inner.left();
    painter->drawPixmap(left, line.top() + (lineHeight - 16) / 2,
                        tintedSymbol(QString::fromLatin1(icon.symbol), icon.color, 16));
    left += 24;
    const QString pid = QStringLiteral("PID: %1").arg(record.pid);
    const QString parent = QStringLiteral("PPID: 1 (고아 가능성)");
    const QString port = record.port ? QStringLiteral("Port: %1").arg(*record.port) : QString();
    const QFont pidFont = badgeFont(QFont::Normal, Design::monospaced);
    int badges = QFontMetrics(pidFont).horizontalAdvance(pid) + 12 + 8;
    if (record.ppid == 1) badges += advance(badgeFont(QFont::DemiBold), parent) + 12 + 8;
    if (record.port) badges += QFontMetrics(badgeFont(QFont::Bold)).horizontalAdvance(port) + 12 + 8;
    const QFontMetrics nameMetrics(nameFont());
    const QString name = backgroundProcessListModelQtext(record.name);
    const int nameWidth = fittedWidth(nameMetrics, name, right - left - badges);
    painter->setFont(nameFont());
    painter->setPen(Palette::textPrimary());
    painter->drawText(QRect(left, line.top(), nameWidth, lineHeight), Qt::AlignVCenter | Qt::AlignLeft,
                      fitted(nameMetrics, name, nameWidth));
    left += nameWidth + 8;
    painter->setClipRect(QRect(inner.left(), line.top(), std::max(0, right - inner.left()), lineHeight));
    left += paintBadge(painter, left, line, pid, pidFont, Palette::textPrimary(), faded(Named::gray(), 0.15)) + 8;
    if (record.ppid == 1)
        left += paintBadge(painter, left, line, parent, badgeFont(QFont::DemiBold), Named::orange(),
                           faded(Named::orange(), 0.2)) +
                8;
    if (record.port)
        paintBadge(painter, left, line, port, badgeFont(QFont::Bold), Named::blue(), faded(Named::blue(), 0.15));
    painter->setClipping(false);

    // The command, on the text background, two lines at most.
    const QRect commandBox(inner.left(), line.bottom() + 1 + backgroundProcessListModelLineGap, inner.width(),
                           commandBoxHeight());
    QPainterPath commandShape;
    commandShape.addRoundedRect(commandBox, 4, 4);
    painter->fillPath(commandShape, option.palette.color(QPalette::Base));
    painter->setPen(Palette::textSecondary());
    painter->setFont(commandFont());
    paintTwoLines(painter, commandBox.adjusted(6, 4, -6, -4), backgroundProcessListModelQtext(record.command));
    painter->restore();
}

} // namespace tavrix
