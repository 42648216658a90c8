#include "app/kit/StudioPathLabel.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QResizeEvent>
#include <algorithm>

namespace tavrix {

StudioPathLabel::StudioPathLabel(const QString& whole, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // As wide as the layout gives it; a path does not hold the page open.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWholeText(whole);
}

void StudioPathLabel::setWholeText(const QString& whole) {
    whole_ = whole;
    setToolTip(whole);
    setAccessibleName(whole);
    refit();
}

namespace {

bool pathLabelPiece(const QString& piece) { return piece.contains(QLatin1Char('/')) && !piece.at(0).isSpace(); }

} // namespace

QString StudioPathLabel::fitted(const QString& whole, const QFont& font, int room, bool oneLine) {
    if (room <= 0) return whole;
    const QFontMetrics metrics(font);
    // Words and the spaces between them, each kept as it is unless it is a path too wide.
    static const QRegularExpression words(QStringLiteral("\\s+|\\S+"));
    QStringList pieces;
    for (auto match = words.globalMatch(whole); match.hasNext();)
        pieces << match.next().captured();
    if (oneLine && metrics.horizontalAdvance(whole) > room) {
        // One line: the paths share what the other words leave of it, each cut in the middle, and
        // a line still too wide is cut at its end; either way the cut shows as "…".
        int others = 0;
        int paths = 0;
        for (const QString& piece : pieces) {
            if (pathLabelPiece(piece))
                ++paths;
            else
                others += metrics.horizontalAdvance(piece);
        }
        const int share =
            paths > 0 ? std::max(metrics.horizontalAdvance(QStringLiteral("/…/")), (room - others) / paths) : room;
        QString shown;
        for (const QString& piece : pieces)
            shown += pathLabelPiece(piece) && metrics.horizontalAdvance(piece) > share
                         ? metrics.elidedText(piece, Qt::ElideMiddle, share)
                         : piece;
        return metrics.horizontalAdvance(shown) > room ? metrics.elidedText(shown, Qt::ElideRight, room) : shown;
    }
    QString shown;
    shown.reserve(whole.size());
    for (const QString& piece : pieces) {
        if (pathLabelPiece(piece) && metrics.horizontalAdvance(piece) > room)
            shown += metrics.elidedText(piece, Qt::ElideMiddle, room);
        else
            shown += piece;
    }
    return shown;
}

QSize StudioPathLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    return {std::min(hint.width(), fontMetrics().averageCharWidth() * 12), hint.height()};
}

void StudioPathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) refit();
}

void StudioPathLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit();
}

void StudioPathLabel::refit() {
    // Until it is given a width (by its layout, or a resize) it shows its whole line.
    const int room = testAttribute(Qt::WA_Resized) ? contentsRect().width() - 2 * margin() - std::max(0, indent()) : 0;
    const QString shown = fitted(whole_, font(), room, !wordWrap());
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

} // namespace tavrix
