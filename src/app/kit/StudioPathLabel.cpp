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

QString StudioPathLabel::fitted(const QString& whole, const QFont& font, int room) {
    if (room <= 0) return whole;
    const QFontMetrics metrics(font);
    QString shown;
    shown.reserve(whole.size());
    // Words and the spaces between them, each kept as it is unless it is a path too wide.
    static const QRegularExpression pieces(QStringLiteral("\\s+|\\S+"));
    for (auto match = pieces.globalMatch(whole); match.hasNext();) {
        const QString piece = match.next().captured();
        if (piece.contains(QLatin1Char('/')) && !piece.at(0).isSpace() && metrics.horizontalAdvance(piece) > room)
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
    const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
    const QString shown = fitted(whole_, font(), room);
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

} // namespace tavrix
