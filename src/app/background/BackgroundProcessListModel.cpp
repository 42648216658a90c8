#include "app/background/BackgroundProcessListModel.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <utility>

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

// A face the rows are drawn in, made once (a font made anew for each text is resolved anew, and
// its key is a long text to build): the font, and the height a line of it is drawn in, Korean
// included (TavrixTypography::drawnLine).
struct Face {
    explicit Face(QFont made) : font(std::move(made)), drawn(TavrixTypography::drawnLine(font).height) {}
    QFont font;
    int drawn;
};

const Face& nameFace() {
    static const Face face(TavrixTypography::font(13, QFont::Bold));
    return face;
}
const Face& smallFace() {
    static const Face face(TavrixTypography::font(11));
    return face;
}
const Face& figureFace() {
    static const Face face(TavrixTypography::font(13, QFont::Bold, Design::monospaced));
    return face;
}
const Face& commandFace() {
    static const Face face(TavrixTypography::font(11, QFont::Normal, Design::monospaced));
    return face;
}
const Face& buttonFace() {
    static const Face face(TavrixTypography::font(12, QFont::Medium));
    return face;
}
const Face& pidFace() {
    static const Face face(TavrixTypography::font(11, QFont::Normal, Design::monospaced));
    return face;
}
const Face& orphanFace() {
    static const Face face(TavrixTypography::font(11, QFont::DemiBold));
    return face;
}
const Face& portFace() {
    static const Face face(TavrixTypography::font(11, QFont::Bold));
    return face;
}
const Face& badgeFace() {
    static const Face face(TavrixTypography::font(11, QFont::DemiBold));
    return face;
}
const Face& ownedFace() {
    static const Face face(TavrixTypography::font(11));
    return face;
}

const QFont& nameFont() { return nameFace().font; }
const QFont& smallFont() { return smallFace().font; }
const QFont& figureFont() { return figureFace().font; }
const QFont& commandFont() { return commandFace().font; }
const QFont& buttonFont() { return buttonFace().font; }

// The advance of `text` in `face`, measured once per face and text: the titles and badges of every
// card are the same few words, and shaping them again for each card and button is most of a paint.
int advance(const Face& face, const QString& text) {
    static QHash<std::pair<const Face*, QString>, int> measured;
    const auto key = std::pair{&face, text};
    if (const auto found = measured.constFind(key); found != measured.cend()) return *found;
    if (measured.size() > 512) measured.clear();
    const int width = QFontMetrics(face.font).horizontalAdvance(text);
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

int commandLineHeight() { return commandFace().drawn; }
// The command's background around `lines` lines of it.
int commandBoxHeight(int lines) { return lines * commandLineHeight() + 8; }

QRect cardOf(const QRect& rect) { return rect.adjusted(sideMargin, gapMargin, -sideMargin, -gapMargin); }
QRect innerOf(const QRect& rect) { return cardOf(rect).adjusted(padX, padY, -padX, -padY); }

int buttonWidth(const QString& title, bool symbol) { return advance(buttonFace(), title) + 24 + (symbol ? 18 : 0); }

const QString terminateTitle = QStringLiteral("종료");
const QString killTitle = QStringLiteral("강제 종료");
const QString restartTitle = QStringLiteral("재시작");
const QString stopTitle = QStringLiteral("중지");
const QString loadedTitle = QStringLiteral("로드됨");

int loadedBadgeWidth() { return advance(badgeFace(), loadedTitle) + 12; }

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

using PaintedText = BackgroundProcessDelegate::PaintedText;

// The least the name keeps before the badges and figures go on lines of their own.
constexpr int nameFloor = 96;

// One piece of a row as paint draws it: a plain text, a rounded chip or a button.
struct Piece {
    enum class Kind { text, badge, button };
    Kind kind = Kind::text;
    PaintedText text;
    QRect frame; // the chip's or the button's outline
    QColor ink;
    QColor fill;
    QColor border;
    QString symbol; // a button's symbol
    int alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

struct RowLayout {
    QRect icon;
    QString iconSymbol;
    QColor iconColor;
    QRect commandBox; // a process row's command background
    int lines = 1;    // the lines above the command (or the path)
    int height = 0;   // a process row's whole height: its lines, the command's and the margins
    std::vector<Piece> pieces;
};

// `whole` as it fits `width` (with `spare` pixels left over): whole, or cut with an ellipsis
// where `mode` says.
// The same, for a text whose advance in `font` is known already (shaping it again for every box a
// row draws it in is most of what measuring a row costs).
QString fittedText(const QFont& font, const QString& whole, int advance, int width, Qt::TextElideMode mode, int spare) {
    if (advance + spare <= width) return whole;
    return QFontMetrics(font).elidedText(whole, mode, std::max(0, width));
}

QString fittedText(const QFont& font, const QString& whole, int width, Qt::TextElideMode mode = Qt::ElideRight,
                   int spare = 0) {
    return fittedText(font, whole, QFontMetrics(font).horizontalAdvance(whole), width, mode, spare);
}

// A text in `box`; `advance` is its advance in `font` where it is known (below 0: measured here).
Piece textPiece(const QString& whole, const QFont& font, const QRect& box, QColor ink,
                Qt::TextElideMode mode = Qt::ElideRight, int advance = -1) {
    Piece piece;
    piece.text = {advance < 0 ? fittedText(font, whole, box.width(), mode)
                              : fittedText(font, whole, advance, box.width(), mode, 0),
                  whole, font, box};
    piece.ink = ink;
    return piece;
}

// The width of a chip showing the whole of `text`.
int chipWidth(const Face& face, const QString& text) { return QFontMetrics(face.font).horizontalAdvance(text) + 12; }

// A rounded chip: `text` in `face` on `fill`, left edge at `left`, at most `room` wide; `whole` is
// the chip's width for all of the text where it is known (below 0: measured here).
Piece chipPiece(int left, const QRect& line, const QString& text, const Face& face, QColor ink, QColor fill, int room,
                int whole = -1) {
    const int textHeight = face.drawn;
    if (whole < 0) whole = chipWidth(face, text);
    const int width = std::max(0, std::min(whole, room));
    Piece piece;
    piece.kind = Piece::Kind::badge;
    piece.frame = QRect(left, line.top() + (line.height() - textHeight - 4) / 2, width, textHeight + 4);
    const QRect box = piece.frame.adjusted(6, 0, -6, 0);
    piece.text = {fittedText(face.font, text, whole - 12, box.width(), Qt::ElideRight, 0), text, face.font, box};
    piece.ink = ink;
    piece.fill = fill;
    piece.alignment = Qt::AlignCenter;
    return piece;
}

Piece buttonPiece(const QRect& frame, const QString& title, const QString& symbol, QColor ink, QColor fill,
                  QColor border) {
    Piece piece;
    piece.kind = Piece::Kind::button;
    piece.frame = frame;
    piece.symbol = symbol;
    QRect box = frame;
    if (!symbol.isEmpty()) {
        const int width = advance(buttonFace(), title) + 18;
        const int left = frame.left() + (frame.width() - width) / 2;
        box = QRect(left + 18, frame.top(), width - 18, frame.height());
    }
    piece.text = {title, title, buttonFont(), box};
    piece.ink = ink;
    piece.fill = fill;
    piece.border = border;
    piece.alignment = Qt::AlignCenter;
    return piece;
}

// The command in at most two lines of `box`, the second cut with an ellipsis, added to `layout`
// (when there is one); returns the lines it takes (one at least, for an empty command too).
int addCommandLines(RowLayout* layout, const QRect& box, const QString& whole) {
    const QFont font = commandFont();
    const QFontMetrics metrics(font);
    const int lineTall = commandLineHeight();
    QString rest = whole.left(4096);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    rest.replace(QLatin1Char('\t'), QLatin1Char(' '));
    QTextLayout text(rest, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(wrap);
    text.beginLayout();
    int top = box.top();
    int taken = 0;
    for (int line = 0; line < 2; ++line) {
        QTextLine shown = text.createLine();
        if (!shown.isValid()) break;
        shown.setLineWidth(box.width());
        ++taken;
        if (layout == nullptr) continue;
        const bool cut = line == 1 && shown.textStart() + shown.textLength() < whole.size();
        QString words = cut ? metrics.elidedText(rest.mid(shown.textStart()), Qt::ElideRight, box.width())
                            : rest.mid(shown.textStart(), shown.textLength());
        // The space a line breaks at is not drawn.
        while (!cut && words.endsWith(QLatin1Char(' ')))
            words.chop(1);
        Piece piece;
        piece.text = {words, whole, font, QRect(box.left(), top, box.width(), lineTall)};
        piece.ink = Palette::textSecondary();
        piece.alignment = Qt::AlignLeft | Qt::AlignTop;
        layout->pieces.push_back(std::move(piece));
        top += lineTall;
    }
    text.endLayout();
    return std::max(taken, 1);
}

// The lines addCommandLines gives `whole` in a box `width` wide, counted once per text and width:
// a scan changes a few rows' figures, not their commands.
int commandLineCount(const QString& whole, int width) {
    static QHash<std::pair<int, QString>, int> counted;
    const auto key = std::pair{width, whole};
    if (const auto found = counted.constFind(key); found != counted.cend()) return *found;
    if (counted.size() > 4096) counted.clear();
    const int lines = addCommandLines(nullptr, QRect(0, 0, width, 2 * commandLineHeight()), whole);
    counted.insert(key, lines);
    return lines;
}

// The width `text` takes, at most `room`: its whole advance with a pixel to spare for rounding.
int fittedWidth(const QFontMetrics& metrics, const QString& text, int room) {
    return std::min(metrics.horizontalAdvance(text) + 2, std::max(0, room));
}

// A process card laid out in `rect`. On one line while it holds the name (at least `nameFloor`
// of it), the badges, the figures and the buttons; else the badges go on lines below, and where
// the name and the figures do not share the first line either, the figures follow the badges at
// the right. Where it is only `measuring` (for the row's height), the command's lines are counted,
// not laid out.
RowLayout processLayout(const QRect& rect, const BackgroundProcessRecord& record, bool measuring = false) {
    using Button = BackgroundProcessDelegate::Button;
    RowLayout made;
    const QRect inner = innerOf(rect);
    const int innerRight = inner.right() + 1;
    const QRect line(inner.left(), inner.top(), inner.width(), lineHeight);
    const auto lineAt = [&](int index) { return line.translated(0, index * lineHeight); };

    const QRect terminate = BackgroundProcessDelegate::buttonRect(rect, Button::terminate);
    const QRect kill = BackgroundProcessDelegate::buttonRect(rect, Button::kill);
    if (record.isOwnChild) {
        made.pieces.push_back(buttonPiece(terminate, terminateTitle, {}, Palette::textPrimary(), Palette::paper(),
                                          Palette::borderStrong()));
        // White on a red it reads on.
        const QColor red = TavrixDesign::readableOn(Named::red(), Qt::white);
        made.pieces.push_back(buttonPiece(kill, killTitle, {}, Qt::white, red, red));
    } else {
        // Where our own child has its stop buttons, another program's row says why it has none.
        Piece note =
            textPiece(QString::fromUtf8(BackgroundProcessListModel::otherProgramTitle), smallFont(),
                      QRect(terminate.left(), terminate.top(), kill.right() + 1 - terminate.left(), terminate.height()),
                      Palette::textSecondary());
        note.alignment = Qt::AlignRight | Qt::AlignVCenter;
        made.pieces.push_back(std::move(note));
    }
    const int lineRight = terminate.left() - 12;

    struct Chip {
        QString text;
        const Face* face;
        QColor ink;
        QColor fill;
        int width = 0; // for the whole text
    };
    std::vector<Chip> chips;
    chips.push_back(
        {QStringLiteral("PID: %1").arg(record.pid), &pidFace(), Palette::textPrimary(), faded(Named::gray(), 0.15)});
    if (record.ppid == 1)
        chips.push_back({QStringLiteral("PPID: 1 (고아 가능성)"), &orphanFace(), TavrixDesign::Ink::orange(),
                         faded(Named::orange(), 0.2)});
    if (record.port)
        chips.push_back({QStringLiteral("Port: %1").arg(*record.port), &portFace(), TavrixDesign::Ink::blue(),
                         faded(Named::blue(), 0.15)});
    int chipsWidth = 0;
    for (auto& chip : chips) {
        chip.width = chipWidth(*chip.face, chip.text);
        chipsWidth += chip.width + 8;
    }

    struct Figure {
        QString caption;
        QString value;
        QColor ink;
        int captionWidth;
        int valueWidth;
    };
    const auto figure = [](QString caption, QString value, QColor ink) {
        const int captionWidth = advance(smallFace(), caption);
        const int valueWidth = QFontMetrics(figureFont()).horizontalAdvance(value);
        return Figure{std::move(caption), std::move(value), ink, captionWidth, valueWidth};
    };
    // From the right: RAM, then CPU.
    const std::array figures{figure(QStringLiteral("RAM"), StudioViewKit::text(record.memoryFormatted),
                                    record.isHighMemory ? TavrixDesign::Ink::red() : Palette::textPrimary()),
                             figure(QStringLiteral("CPU"), QString::asprintf("%.1f%%", record.cpuPercent),
                                    record.cpuPercent > 50 ? TavrixDesign::Ink::red() : Palette::textPrimary())};
    int figuresWidth = 0;
    for (const auto& shown : figures)
        figuresWidth += shown.valueWidth + 4 + shown.captionWidth + 12;
    // The figures right-aligned at `right` on `row`; returns where they begin.
    const auto placeFigures = [&](int right, const QRect& row) {
        for (const auto& shown : figures) {
            const int valueLeft = std::max(inner.left(), right - shown.valueWidth);
            made.pieces.push_back(textPiece(shown.value, figureFont(),
                                            QRect(valueLeft, row.top(), right - valueLeft, lineHeight), shown.ink,
                                            Qt::ElideRight, shown.valueWidth));
            right -= shown.valueWidth + 4;
            const int captionLeft = std::max(inner.left(), right - shown.captionWidth);
            made.pieces.push_back(textPiece(shown.caption, smallFont(),
                                            QRect(captionLeft, row.top(), std::max(0, right - captionLeft), lineHeight),
                                            Palette::textSecondary(), Qt::ElideRight, shown.captionWidth));
            right -= shown.captionWidth + 12;
        }
        return right;
    };

    const auto icon = categoryIcon(record.category);
    made.iconSymbol = QString::fromLatin1(icon.symbol);
    made.iconColor = icon.color;
    made.icon = QRect(inner.left(), line.top() + (lineHeight - 16) / 2, 16, 16);
    int left = inner.left() + 24;
    const QString name = StudioViewKit::text(record.name);
    const int nameAdvance = QFontMetrics(nameFont()).horizontalAdvance(name);
    const int nameNeed = nameAdvance + 2;
    const bool oneLine = left + std::min(nameNeed, nameFloor) + 8 + chipsWidth + figuresWidth <= lineRight;
    const auto addName = [&](int room) {
        // Its whole advance with a pixel to spare each side, at most `room`.
        const int width = std::min(nameNeed, std::max(0, room));
        Piece piece;
        piece.text = {fittedText(nameFont(), name, nameAdvance, width, Qt::ElideRight, 2), name, nameFont(),
                      QRect(left, line.top(), width, lineHeight)};
        piece.ink = Palette::textPrimary();
        made.pieces.push_back(std::move(piece));
        return width;
    };
    // The badges from the left of the second line on, a line more for each that does not fit;
    // returns the last line and where it ends.
    const auto flowChips = [&] {
        int row = 1;
        int x = inner.left();
        for (const auto& chip : chips) {
            if (x > inner.left() && x + chip.width > innerRight) {
                ++row;
                x = inner.left();
            }
            made.pieces.push_back(
                chipPiece(x, lineAt(row), chip.text, *chip.face, chip.ink, chip.fill, innerRight - x, chip.width));
            x += made.pieces.back().frame.width() + 8;
        }
        return std::pair{row, x};
    };
    if (oneLine) {
        const int right = placeFigures(lineRight, line);
        left += addName(right - left - chipsWidth) + 8;
        for (const auto& chip : chips) {
            made.pieces.push_back(
                chipPiece(left, line, chip.text, *chip.face, chip.ink, chip.fill, right - left, chip.width));
            left += made.pieces.back().frame.width() + 8;
        }
    } else if (left + std::min(nameNeed, nameFloor) + 8 + figuresWidth <= lineRight) {
        // The figures stay beside the name; the badges go below.
        const int right = placeFigures(lineRight, line);
        addName(right - left);
        made.lines = flowChips().first + 1;
    } else {
        addName(lineRight - left);
        auto [row, x] = flowChips();
        // The figures after the badges when they still fit on that line, else on the next.
        if (x > inner.left() && x - 8 + 12 + figuresWidth - 12 > innerRight) ++row;
        placeFigures(innerRight, lineAt(row));
        made.lines = row + 1;
    }

    // The command, on the text background, below the lines above: one line, or two when it is
    // longer, the row as tall as what it shows.
    const int commandTop = line.top() + made.lines * lineHeight + backgroundProcessListModelLineGap;
    const QRect room(inner.left() + 6, commandTop + 4, inner.width() - 12, 2 * commandLineHeight());
    const QString command = BackgroundProcessListModel::commandText(record);
    const int commandLines =
        measuring ? commandLineCount(command, room.width()) : addCommandLines(&made, room, command);
    made.commandBox = QRect(inner.left(), commandTop, inner.width(), commandBoxHeight(commandLines));
    made.height = made.commandBox.bottom() + 1 + padY + gapMargin - rect.top();
    return made;
}

RowLayout daemonLayout(const QRect& rect, const BackgroundDaemonRecord& record) {
    using Button = BackgroundProcessDelegate::Button;
    RowLayout made;
    const QRect inner = innerOf(rect);
    const int pathHeight = commandLineHeight();
    const int top = inner.top() + (inner.height() - lineHeight - pathHeight) / 2;
    const QRect first(inner.left(), top, inner.width(), lineHeight);
    const QRect restart = BackgroundProcessDelegate::buttonRect(rect, Button::restart);
    const QRect stop = BackgroundProcessDelegate::buttonRect(rect, Button::stop);
    const int textRight = restart.left() - 12;
    made.iconSymbol = QStringLiteral("gearshape.fill");
    made.iconColor = record.isTavrixOwned ? Named::indigo() : Palette::textSecondary();
    made.icon = QRect(inner.left(), first.top() + (lineHeight - 16) / 2, 16, 16);
    int left = inner.left() + 24;
    const QString owned = QStringLiteral("Tavrix 데몬");
    const int ownedWidth = record.isTavrixOwned ? chipWidth(ownedFace(), owned) + 8 : 0;
    const QFontMetrics nameMetrics(nameFont());
    const QString label = StudioViewKit::text(record.label);
    const int nameWidth = fittedWidth(nameMetrics, label, textRight - left - ownedWidth);
    Piece name;
    name.text = {fittedText(nameFont(), label, nameWidth, Qt::ElideRight, 2), label, nameFont(),
                 QRect(left, first.top(), nameWidth, lineHeight)};
    name.ink = Palette::textPrimary();
    made.pieces.push_back(std::move(name));
    left += nameWidth + 8;
    if (record.isTavrixOwned)
        made.pieces.push_back(chipPiece(left, first, owned, ownedFace(), TavrixDesign::Ink::indigo(),
                                        faded(Named::indigo(), 0.15), textRight - left));
    const QRect pathBox(inner.left(), first.bottom() + 1, std::max(0, textRight - inner.left()), pathHeight);
    made.pieces.push_back(
        textPiece(StudioViewKit::text(record.path), commandFont(), pathBox, Palette::textSecondary(), Qt::ElideMiddle));
    made.pieces.push_back(buttonPiece(restart, restartTitle, QStringLiteral("arrow.clockwise"), Palette::textPrimary(),
                                      Palette::paper(), Palette::borderStrong()));
    made.pieces.push_back(buttonPiece(stop, stopTitle, QStringLiteral("stop.fill"), TavrixDesign::Ink::orange(),
                                      faded(Named::orange(), 0.12), faded(Named::orange(), 0.5)));
    const QRect badgeLine(stop.right() + 9, restart.top(), loadedBadgeWidth(), buttonHeight);
    made.pieces.push_back(chipPiece(badgeLine.left(), badgeLine, loadedTitle, badgeFace(), TavrixDesign::Ink::green(),
                                    faded(Named::green(), 0.15), loadedBadgeWidth()));
    return made;
}

void paintPiece(QPainter* painter, const Piece& piece) {
    switch (piece.kind) {
    case Piece::Kind::badge: {
        QPainterPath path;
        path.addRoundedRect(piece.frame, 4, 4);
        painter->fillPath(path, piece.fill);
        break;
    }
    case Piece::Kind::button: {
        QPainterPath path;
        path.addRoundedRect(QRectF(piece.frame).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->fillPath(path, piece.fill);
        painter->setPen(QPen(piece.border, 1));
        painter->drawPath(path);
        if (!piece.symbol.isEmpty())
            painter->drawPixmap(piece.text.box.left() - 18, piece.frame.top() + (piece.frame.height() - 12) / 2,
                                tintedSymbol(piece.symbol, piece.ink, 12));
        break;
    }
    case Piece::Kind::text:
        break;
    }
    painter->setFont(piece.text.font);
    painter->setPen(piece.ink);
    painter->drawText(piece.text.box, piece.alignment, piece.text.shown);
}

std::vector<PaintedText> textsOf(const RowLayout& layout) {
    std::vector<PaintedText> texts;
    texts.reserve(layout.pieces.size());
    for (const auto& piece : layout.pieces)
        texts.push_back(piece.text);
    return texts;
}

} // namespace

QString BackgroundProcessListModel::wrappedCommand(const std::string& command) {
    const QString whole = StudioViewKit::text(command);
    QStringList lines;
    for (qsizetype at = 0; at < whole.size() && lines.size() < maximumToolTipLines; at += toolTipColumns)
        lines.push_back(whole.mid(at, toolTipColumns));
    if (whole.size() > static_cast<qsizetype>(toolTipColumns) * maximumToolTipLines)
        lines.push_back(QStringLiteral("…"));
    return lines.join(QLatin1Char('\n'));
}

QString BackgroundProcessListModel::commandText(const BackgroundProcessRecord& record) {
    const QString shown = StudioViewKit::text(shownCommand(record));
    if (shown.size() == StudioViewKit::text(record.command).size()) return shown;
    return shown + QStringLiteral(" · 인수는 표시하지 않습니다");
}

QVariant BackgroundProcessListModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index);
    if (row == nullptr) return {};
    const auto withPolicy = [row](QString text) {
        if (!row->isOwnChild) text += QLatin1Char('\n') + QString::fromUtf8(stopPolicyText);
        return text;
    };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return StudioViewKit::text(row->name);
    case Qt::ToolTipRole:
        return withPolicy(wrappedCommand(commandText(*row).toStdString()));
    case Qt::AccessibleDescriptionRole:
        return withPolicy(commandText(*row));
    case identifierRole:
        return StudioViewKit::text(row->id);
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
        return StudioViewKit::text(row->label);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return StudioViewKit::text(row->path);
    case identifierRole:
        return StudioViewKit::text(row->id);
    default:
        return {};
    }
}

BackgroundProcessDelegate::BackgroundProcessDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int BackgroundProcessDelegate::processRowHeight() {
    return 2 * gapMargin + 2 * padY + lineHeight + backgroundProcessListModelLineGap + commandBoxHeight(1);
}

int BackgroundProcessDelegate::processRowHeight(int width, const BackgroundProcessRecord& record) {
    return processLayout(QRect(0, 0, std::max(width, 1), processRowHeight()), record, true).height;
}

int BackgroundProcessDelegate::daemonRowHeight() { return 2 * gapMargin + 2 * padY + lineHeight + commandLineHeight(); }

bool BackgroundProcessDelegate::setRowWidth(int width) { return std::exchange(rowWidth_, width) != width; }

QSize BackgroundProcessDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = std::max(option.rect.width(), 1);
    const auto* processes = dynamic_cast<const BackgroundProcessListModel*>(index.model());
    if (processes == nullptr) return {width, daemonRowHeight()};
    if (index.row() < 0 || index.row() >= processes->rowCount()) return {width, processRowHeight()};
    // A list not yet given its width (0): the rows as they lie in one as wide as the screen.
    const int laidOut = rowWidth_ > 0 ? rowWidth_ : 4096;
    return {width, processes->rowHeight(index.row(), laidOut, [laidOut](const BackgroundProcessRecord& record) {
                return processRowHeight(laidOut, record);
            })};
}

std::vector<BackgroundProcessDelegate::PaintedText>
BackgroundProcessDelegate::processTexts(const QRect& rect, const BackgroundProcessRecord& record) {
    return textsOf(processLayout(rect, record));
}

std::vector<BackgroundProcessDelegate::PaintedText>
BackgroundProcessDelegate::daemonTexts(const QRect& rect, const BackgroundDaemonRecord& record) {
    return textsOf(daemonLayout(rect, record));
}

QString BackgroundProcessDelegate::toolTip(const QRect& rect, const QModelIndex& index) {
    std::vector<PaintedText> texts;
    if (const auto* processes = dynamic_cast<const BackgroundProcessListModel*>(index.model()))
        texts = processTexts(rect, processes->rows()[static_cast<std::size_t>(index.row())]);
    else if (const auto* daemons = dynamic_cast<const BackgroundDaemonListModel*>(index.model()))
        texts = daemonTexts(rect, daemons->rows()[static_cast<std::size_t>(index.row())]);
    QStringList lines;
    QString last;
    for (const auto& text : texts) {
        // The command's two lines are one text; its whole is the model's tip.
        if (text.shown == text.whole || text.whole == last || text.font == commandFont()) continue;
        lines << text.whole;
        last = text.whole;
    }
    const QString own = index.data(Qt::ToolTipRole).toString();
    if (!own.isEmpty()) lines << own;
    return lines.join(QLatin1Char('\n'));
}

bool BackgroundProcessDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                          const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip || !index.isValid() ||
        index.row() >= index.model()->rowCount())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QToolTip::showText(event->globalPos(), toolTip(option.rect, index), view);
    return true;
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
    Button button = buttonAt(option.rect, mouse->position().toPoint(), daemon);
    // Another program's row draws no stop buttons, and a press where they would be does nothing.
    if (const auto* processes = dynamic_cast<const BackgroundProcessListModel*>(model);
        processes && index.row() < processes->rowCount() &&
        !processes->rows()[static_cast<std::size_t>(index.row())].isOwnChild)
        button = Button::none;
    if (button == Button::none) return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() == QEvent::MouseButtonRelease) Q_EMIT pressed(index.row(), button);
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
    const QColor outline = processes ? outlineColor(processes->rows()[row]) : Palette::borderSubtle();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(shape, Palette::paper());
    const bool current = option.state.testFlag(QStyle::State_Selected);
    painter->setPen(QPen(current ? option.palette.color(QPalette::Highlight) : outline, current ? 2 : 1));
    painter->drawPath(shape);

    const RowLayout layout = processes ? processLayout(option.rect, processes->rows()[row])
                                       : daemonLayout(option.rect, daemons->rows()[row]);
    painter->drawPixmap(layout.icon.topLeft(), tintedSymbol(layout.iconSymbol, layout.iconColor, 16));
    if (!layout.commandBox.isNull()) {
        QPainterPath commandShape;
        commandShape.addRoundedRect(layout.commandBox, 4, 4);
        painter->fillPath(commandShape, option.palette.color(QPalette::Base));
    }
    for (const auto& piece : layout.pieces)
        paintPiece(painter, piece);
    painter->restore();
}

} // namespace tavrix
