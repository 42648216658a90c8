// The two read-only canvases under the scope bar: the fixed governance picture of the whole
// environment, and the project's direction filled from the framing inputs.
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/orient/StudioOrientKit.hpp"
#include "app/orient/StudioOrientView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace OrientKit = StudioOrientKit;
namespace Named = TavrixDesign::Named;

namespace {

// The title wraps and the badge goes on below it when the canvas is narrower than both.
QLayout* canvasHeader(const QString& title, const QString& badge, const QColor& tint, QWidget* canvas) {
    auto* row = new StudioFlowLayout(nullptr, 8, 6);
    row->setFillsLines(true);
    row->addWidget(OrientKit::label(title, 13, QFont::Bold, tint, canvas, OrientKit::Face::regular, true));
    auto* shown = OrientKit::label(badge, 11, QFont::Bold, Named::green(), canvas, OrientKit::Face::monospaced);
    // Replaces the sheet label() set, so the text colour has to be stated again beside the badge's
    // fill and padding. The badge is green whatever `tint` is; the tint colours just the title.
    shown->setStyleSheet(
        QStringLiteral("color: %1; background: %2; padding: 3px 8px; border-radius: 12px;")
            .arg(Named::green().name(), OrientKit::withAlpha(Named::green(), 0.12).name(QColor::HexArgb)));
    row->addTrailingWidget(shown);
    return row;
}

// Returns the tile without a parent; it gets one when the layout it is put into belongs to a
// widget. The three texts wrap, so a narrow grid cell makes the tile taller instead of cutting
// them.
QWidget* metricTile(const QString& title, const QString& value, const QString& detail, const QColor& tint) {
    auto* tile = new OrientKit::Panel(OrientKit::windowBackground(), 8, OrientKit::withAlpha(tint, 0.2));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 10, 10, 10);
    // A plain tinted square with no icon or text, held at the top so it stays beside the title
    // when the texts wrap.
    auto* mark = new OrientKit::Panel(OrientKit::withAlpha(tint, 0.12), 6, Qt::transparent, tile);
    mark->setFixedSize(24, 24);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(
        OrientKit::label(title, 11, QFont::Bold, OrientKit::secondaryText(), tile, OrientKit::Face::regular, true));
    column->addWidget(
        OrientKit::label(value, 12, QFont::Bold, OrientKit::primaryText(), tile, OrientKit::Face::regular, true));
    column->addWidget(
        OrientKit::label(detail, 10, QFont::Normal, OrientKit::secondaryText(), tile, OrientKit::Face::regular, true));
    row->addLayout(column, 1);
    return tile;
}

// A finished node together with the label inside it that may be rewritten later. The label is a
// child of the node, so `subtitle` is valid only as long as `node` lives.
struct VectorNode {
    QWidget* node;
    QLabel* subtitle;
};

// Builds one end of the AS-IS to TO-BE row. The destination differs only in look: an indigo fill
// and outline, a primary-coloured title and a heavier subtitle. The subtitle may be empty here and
// filled afterwards through the returned label.
VectorNode vectorNode(const QString& title, const QString& subtitle, bool isDestination) {
    auto* node = new OrientKit::Panel(
        isDestination ? OrientKit::withAlpha(Named::indigo(), 0.08) : OrientKit::windowBackground(), 6,
        isDestination ? OrientKit::withAlpha(Named::indigo(), 0.4)
                      : OrientKit::withAlpha(OrientKit::primaryText(), 0.08));
    // As wide as its texts want up to 220, narrower on a narrow page: both texts wrap.
    node->setMinimumWidth(110);
    node->setMaximumWidth(220);
    node->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(node);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(OrientKit::label(title, 11, QFont::Bold,
                                       isDestination ? OrientKit::primaryText() : OrientKit::secondaryText(), node,
                                       OrientKit::Face::regular, true));
    auto* text = OrientKit::label(subtitle, 12, isDestination ? QFont::DemiBold : QFont::Normal,
                                  OrientKit::primaryText(), node, OrientKit::Face::regular, true);
    // The whole subtitle, on as many lines as the node's width needs: a height cap cut the
    // fixed subtitles through their last line.
    column->addWidget(text);
    return {node, text};
}

// Shows `text` under the arrow and keeps the connector as wide as its longest word, up to 120
// (a longer word typed into the framing is shown whole in the tool tip).
void setConnectorText(QLabel* connector, const QString& text) {
    // The line break keeps the arrow on its own line; it is also white space, so the split below
    // measures the arrow as a separate word.
    const QString shown = QStringLiteral("→\n") + text;
    connector->setText(shown);
    // 40 is the floor for short texts. With words 25 and 70 px wide the minimum becomes 72, the
    // two extra pixels being slack; a 150 px word gives 152, which is capped at 120.
    int longest = 40;
    for (const QString& word : shown.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longest = std::max(longest, connector->fontMetrics().horizontalAdvance(word) + 2);
    connector->setMinimumWidth(std::min(longest, 120));
}

QLabel* connector(const QString& text, const QColor& tint, QWidget* parent) {
    auto* shown =
        OrientKit::label(QStringLiteral("→\n") + text, 10, QFont::DemiBold, tint, parent, OrientKit::Face::monospaced);
    shown->setAlignment(Qt::AlignCenter);
    // Between the two nodes it wraps word by word on a narrow page and is never narrower than its
    // longest word, so the gap's text is never cut.
    shown->setWordWrap(true);
    // Ignored makes the layout disregard the label's size hint, so the minimum set by
    // setConnectorText() is what stops it from shrinking further.
    shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The text is already in the label; this call is needed for the minimum width, and comes after
    // label() has set the font whose metrics it reads.
    setConnectorText(shown, text);
    return shown;
}

// Only a truly empty input takes the fallback; one made of spaces counts as entered and is shown
// as it is. The fallback must be UTF-8.
QString orFallback(const QString& input, const char* fallback) {
    return input.isEmpty() ? QString::fromUtf8(fallback) : input;
}

} // namespace

// Builds the canvas from fixed texts, apart from the number of system facts, which is read once
// here. No label is kept in a member, so nothing on this canvas changes after it is built. The
// canvas is returned without a parent, for the caller to place.
QWidget* StudioOrientView::globalSubstrateGovernanceCanvas() {
    auto* canvas =
        new OrientKit::Panel(OrientKit::withAlpha(Named::blue(), 0.04), 10, OrientKit::withAlpha(Named::blue(), 0.15));
    applyStudioAccessibility(canvas, {OrientKit::identifier(QStringLiteral("canvas.governance"))});
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    column->addLayout(canvasHeader(QStringLiteral("Tavrix 전역 환경 거버넌스 (Global Substrate Governance)"),
                                   QStringLiteral("예시 값 · 이 앱이 측정한 값이 아닙니다"), Named::blue(), canvas));
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    grid->addWidget(metricTile(QStringLiteral("Substrate Primacy"), QStringLiteral("7대 외연 동사 가동"),
                               QStringLiteral("Govern, Memorize, Orchestrate, Observe, Intercept, Represent, Expose"),
                               Named::blue()),
                    0, 0);
    grid->addWidget(metricTile(QStringLiteral("Cross-LLM 연합 런타임"), QStringLiteral("4대 엔진 브릿지 100%"),
                               QStringLiteral("Claude Code / Gemini 3.7 / Codex CLI / Local Qwen3.5"), Named::indigo()),
                    0, 1);
    grid->addWidget(metricTile(QStringLiteral("3-Tier 지식 연합망"), QStringLiteral("22,245 파티클 적재"),
                               QStringLiteral("DuckDB tavrix & _federation 연합 (시각 파티클 1,860건 결속)"),
                               Named::teal()),
                    1, 0);
    grid->addWidget(metricTile(QStringLiteral("시스템 헌법 & 불변식"),
                               QString::number(systemFactCount()) + QStringLiteral("개 불변 사실 목록"),
                               QStringLiteral("앱에 실린 사실 목록 · 검증 결과가 아닙니다"), Named::green()),
                    1, 1);
    // Equal stretch in both columns shares the spare width evenly between the tiles.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The tiles were created without a parent; joining the grid to the canvas's column makes them
    // children of the canvas.
    column->addLayout(grid);
    column->addWidget(OrientKit::label(QStringLiteral("전역 환경 진화 벡터 (Global Evolution Vector)"), 11, QFont::Bold,
                                       OrientKit::secondaryText(), canvas));
    auto* card = new OrientKit::Panel(OrientKit::windowBackground(), 8, Qt::transparent, canvas);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(vectorNode(QStringLiteral("전역 AS-IS (현재 사실)"),
                              QStringLiteral("멀티 AI 도구 파편화 & 개별 프로젝트 맥락 단절"), false)
                       .node);
    // The connector is the only item in the row with a stretch factor, so spare width goes to the
    // gap between the nodes.
    row->addWidget(connector(QStringLiteral("간극 미측정"), Named::blue(), card), 1);
    row->addWidget(vectorNode(QStringLiteral("전역 TO-BE (목표 상태)"),
                              QStringLiteral("완전한 인지 운영체제(Tavrix) 자율 조율 및 0ms 동기화"), true)
                       .node);
    column->addWidget(card);
    return canvas;
}

// Builds the row with empty texts and keeps its three changeable labels in asIsNode_,
// gapConnector_ and toBeNode_. refreshDirectionality() then fills them from the framing inputs, so
// the wording and fallbacks live in one place for the first showing and for later changes.
QWidget* StudioOrientView::directionalityVectorCanvas() {
    auto* canvas = new OrientKit::Panel(OrientKit::withAlpha(Named::indigo(), 0.04), 10,
                                        OrientKit::withAlpha(Named::indigo(), 0.15));
    applyStudioAccessibility(canvas, {OrientKit::identifier(QStringLiteral("canvas.directionality"))});
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addLayout(canvasHeader(QStringLiteral("프로젝트 진행 방향 (AS-IS ➔ TO-BE)"),
                                   QStringLiteral("방향 정렬도 98.4%"), Named::indigo(), canvas));
    auto* card =
        new OrientKit::Panel(OrientKit::controlBackground(), 8, OrientKit::withAlpha(Named::indigo(), 0.2), canvas);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    const auto asIs = vectorNode(QStringLiteral("현재 위치 (AS-IS)"), QString(), false);
    asIsNode_ = asIs.subtitle;
    applyStudioAccessibility(asIsNode_, {OrientKit::identifier(QStringLiteral("canvas.as-is"))});
    row->addWidget(asIs.node);
    gapConnector_ = connector(QString(), Named::indigo(), card);
    applyStudioAccessibility(gapConnector_, {OrientKit::identifier(QStringLiteral("canvas.gap"))});
    row->addWidget(gapConnector_, 1);
    const auto toBe = vectorNode(QStringLiteral("목표 상태 (TO-BE)"), QString(), true);
    toBeNode_ = toBe.subtitle;
    applyStudioAccessibility(toBeNode_, {OrientKit::identifier(QStringLiteral("canvas.to-be"))});
    row->addWidget(toBe.node);
    column->addWidget(card);
    // Has to follow all three assignments: the refresh tests asIsNode_ alone before it uses the
    // other two labels as well.
    refreshDirectionality();
    return canvas;
}

// Rewrites the three labels in place from the current inputs, without rebuilding the canvas.
// Before the canvas exists there is nothing to write to and the call returns at once.
void StudioOrientView::refreshDirectionality() {
    if (!asIsNode_) return;
    // Kept in a named string because orFallback() takes a bare pointer, which has to stay valid
    // during the call. With 12 facts, an empty AS-IS input shows "불변 사실 12개 목록".
    const std::string facts = "불변 사실 " + std::to_string(systemFactCount()) + "개 목록";
    asIsNode_->setText(orFallback(asIsInput_, facts.c_str()));
    toBeNode_->setText(orFallback(toBeInput_, "동일 기능 동일 구현 완료"));
    QString gap = orFallback(gapInput_, "간극 미측정");
    // The elision below measures a single line, so line breaks typed into the input become spaces
    // first.
    gap.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = QStringLiteral("GAP: ") + gap;
    // Elided before the arrow line is added, so the 400 px limit applies to the gap text alone: a
    // 900 px line is cut to at most 400 px, ending in an ellipsis, and then wraps inside the
    // connector. setConnectorText() also recomputes the minimum width, which a bare setText()
    // would leave at the previous text's value.
    setConnectorText(gapConnector_, gapConnector_->fontMetrics().elidedText(line, Qt::ElideRight, 400));
    // Takes the line from before the elision, so the part cut from the connector can still be read
    // here.
    gapConnector_->setToolTip(line);
}

} // namespace tavrix
