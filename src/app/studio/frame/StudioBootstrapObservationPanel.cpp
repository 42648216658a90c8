/*
 * Shows a bootstrap observation as a two-column list of labels and values, with a refresh button
 * above and a note below. The values come from an Inputs snapshot: the constructor and setInputs()
 * store it and call rebuild(), which puts the row texts into grid labels and then sizes them. The
 * static rows() turns a snapshot into those texts, with set wording for what has not been
 * observed. The button only runs the callback it was given; new values appear when the owner calls
 * setInputs() again.
 */
#include "app/studio/frame/StudioBootstrapObservationPanel.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/ports/NativeReceiptProjection.hpp"

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace tavrix {

namespace {

// Plain digits without the locale's group separators, unlike the dates, which follow the locale.
QString decimal(std::uint64_t value) { return QString::number(value); }

} // namespace

StudioBootstrapObservationPanel::StudioBootstrapObservationPanel(Inputs inputs, std::function<void()> refresh,
                                                                 QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), refresh_(std::move(refresh)) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("로컬 관찰")});
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("로컬 관찰"), this);
    title->setFont(TavrixTypography::font(13, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    auto* refreshButton = new QPushButton(QStringLiteral("다시 관찰"), this);
    applyStudioAccessibility(refreshButton, {QString::fromLatin1(refreshIdentifier), QStringLiteral("다시 관찰")});
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so a panel made without a callback has a
        // button that does nothing.
        if (refresh_) refresh_();
    });
    header->addWidget(refreshButton);
    column->addLayout(header);

    auto* note =
        new QLabel(QStringLiteral("설정 경로와 등록 명령·직접 스크립트를 확인합니다. 의존 코드 전체·호스트 수신·실행 "
                                  "효과는 별도 증거가 필요합니다."),
                   this);
    note->setFont(TavrixTypography::font(12));
    note->setWordWrap(true);
    column->addWidget(note);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(9);
    grid_->setColumnStretch(1, 1);
    column->addLayout(grid_);
    auto* names = new QLabel(QString::fromUtf8(namesNote), this);
    names->setObjectName(QString::fromLatin1(namesIdentifier));
    names->setFont(TavrixTypography::font(11));
    names->setWordWrap(true);
    names->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(names);
    column->addStretch(1);
    // Must come after grid_ exists and is in the column, since rebuild() uses both the grid and
    // the panel's layout.
    rebuild();
}

void StudioBootstrapObservationPanel::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

// Works in two passes. The first sets all texts, reusing the labels already in the grid; the
// second measures, and has to wait because the widest label decides the width left for every
// value. Rows are added but not removed, so the row list must not get shorter between calls.
void StudioBootstrapObservationPanel::rebuild() {
    const auto shown = rows();
    for (int index = 0; index < static_cast<int>(shown.size()); ++index) {
        auto* label = qobject_cast<QLabel*>(grid_->itemAtPosition(index, 0) ? grid_->itemAtPosition(index, 0)->widget()
                                                                            : nullptr);
        auto* value = qobject_cast<QLabel*>(grid_->itemAtPosition(index, 1) ? grid_->itemAtPosition(index, 1)->widget()
                                                                            : nullptr);
        // Label and value are created together, so a missing label means that the value is missing
        // too.
        if (label == nullptr) {
            label = new QLabel(this);
            label->setFont(TavrixTypography::font(12));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            grid_->addWidget(label, index, 0, Qt::AlignLeft | Qt::AlignTop);
            value = new QLabel(this);
            value->setFont(TavrixTypography::font(12));
            value->setWordWrap(true);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The name follows the position, counted from 1: the first value ends in "row.1".
            // Inserting or moving a row in rows() therefore renames the values after it.
            value->setObjectName(QStringLiteral("tavrix.studio.bootstrap-observation.row.") +
                                 QString::number(index + 1));
            grid_->addWidget(value, index, 1, Qt::AlignLeft | Qt::AlignTop);
        }
        label->setText(shown[static_cast<std::size_t>(index)].first);
        value->setText(shown[static_cast<std::size_t>(index)].second);
    }
    // The values take what the labels leave of the width and wrap inside it, so a long message
    // grows the panel downwards, never sideways.
    int labelWidth = 0;
    // rowCount() is at least 1 even for an empty grid, so each cell is checked before use.
    for (int index = 0; index < grid_->rowCount(); ++index)
        if (auto* item = grid_->itemAtPosition(index, 0))
            labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
    // The 18 * 2 repeats the column's side margins from the constructor and must change with them.
    // With a widest label of 110, the values get panelWidth - 36 - 16 - 110, that is panelWidth -
    // 162, and not less than 80.
    const int valueWidth = std::max(80, panelWidth - 18 * 2 - grid_->horizontalSpacing() - labelWidth);
    // Each row as tall as its lines are drawn (Korean comes from a taller face than the font's).
    const int line = TavrixTypography::drawnLine(TavrixTypography::font(12)).height;
    for (int index = 0; index < grid_->rowCount(); ++index) {
        if (auto* item = grid_->itemAtPosition(index, 0)) item->widget()->setMinimumHeight(line);
        if (auto* item = grid_->itemAtPosition(index, 1)) {
            QWidget* value = item->widget();
            value->setFixedWidth(valueWidth);
            // Set again on each rebuild, so a row also shrinks back when a long value is replaced
            // by a short one.
            value->setMinimumHeight(std::max(line, value->heightForWidth(valueWidth)));
        }
    }
    // Laid out again at once: a shown panel whose value now wraps onto more lines otherwise keeps
    // its rows where the earlier texts put them, and the new lines are drawn over the rows below.
    grid_->invalidate();
    // The pill's popup measures its height right after setInputs(), so the new row heights have to
    // be in place when this returns.
    if (layout() != nullptr) layout()->activate();
}

// Fractions of a second are dropped, so a time 5.9 seconds past the minute shows 5. Date and time
// are in the local zone and the default locale's format.
QString StudioBootstrapObservationPanel::dateText(WallTime time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), StudioViewKit::timeFormatWithSeconds(locale));
}

// Builds the rows from the snapshot alone. Their order here is the order on screen.
std::vector<StudioBootstrapObservationPanel::Row> StudioBootstrapObservationPanel::rows(const Inputs& inputs) {
    const auto& observation = inputs.observation;
    const QString notObserved = QStringLiteral("아직 관찰하지 않음");
    const QString unknown = QStringLiteral("미확인");
    const auto projection = NativeReceiptProjection::bootstrap(observation).rows();
    // Takes a position counted from 1, so projected(1) reads element 0. at() throws if the
    // projection has fewer rows, and the positions used below depend on the projection's order. It
    // is built from the optional itself, so these rows have text before the first observation too.
    auto projected = [&projection](std::size_t position) {
        return StudioViewKit::text(projection.at(position - 1).second);
    };

    // These texts stand until there is an observation. The two policies keep "미확인" even afterwards
    // if their value is not one of those compared below.
    QString hosts = notObserved;
    QString morlenn = unknown;
    QString tavrix = unknown;
    QString registration = notObserved;
    QString assets = notObserved;
    QString observedAt = QStringLiteral("없음");
    if (observation) {
        const auto names = observation->configurationDetectedHosts();
        QStringList joined;
        for (const auto& name : names)
            joined << StudioViewKit::text(name);
        // Two hosts give "감지 2개 · " and both names joined by a comma; none gives "감지 0개 · 없음",
        // which stays distinct from not having observed yet.
        hosts = QStringLiteral("감지 ") + decimal(names.size()) + QStringLiteral("개 · ") +
                (names.empty() ? QStringLiteral("없음") : joined.join(QStringLiteral(", ")));
        if (observation->morlenn_policy == "retain_connection") morlenn = QStringLiteral("연결 유지 선택");
        if (observation->tavrix_policy == "keep_detached")
            tavrix = QStringLiteral("연결 해제 유지");
        else if (observation->tavrix_policy == "connected")
            tavrix = QStringLiteral("연결 선택됨 · 실제 수신 미확인");
        registration = StudioViewKit::text(observation->registrationLabel());
        // Counts only the present flag, so 3 present out of 5 reads "존재 3/5"; the text after it
        // says that the contents were not verified.
        const auto present = std::count_if(observation->resources.begin(), observation->resources.end(),
                                           [](const NativeSourceEvidence& item) { return item.present; });
        assets = QStringLiteral("존재 ") + decimal(static_cast<std::uint64_t>(present)) + QLatin1Char('/') +
                 decimal(observation->resources.size()) + QStringLiteral(" · 내용 무결성 미검증");
        observedAt = dateText(observation->observed_at);
    }
    // The last three rows do not depend on the observation: the save message, the save time and
    // the cycle count are filled from the snapshot either way. The "35초" is fixed text, so a
    // different interval has to be changed here as well; a count of 12 reads "35초 · 누적 12회".
    return {
        {QStringLiteral("설정 경로"), hosts},
        {QStringLiteral("morlenn 정책"), morlenn},
        {QStringLiteral("Tavrix 정책"), tavrix},
        {QStringLiteral("증거 층"), projected(1)},
        {QStringLiteral("Hook 등록 관찰"), registration},
        {QStringLiteral("호스트 로드·수신"), projected(3)},
        {QStringLiteral("실제 실행 효과"), projected(4)},
        {QStringLiteral("로컬 자산"), assets},
        {QStringLiteral("전체 건강도"), projected(5)},
        {QStringLiteral("관찰 시각"), observedAt},
        {QStringLiteral("저장 결과"), StudioViewKit::text(inputs.persistenceMessage)},
        {QStringLiteral("마지막 저장 확인"),
         inputs.lastSavedAt ? dateText(*inputs.lastSavedAt) : QStringLiteral("없음")},
        {QStringLiteral("관찰 주기"),
         QStringLiteral("35초 · 누적 ") + decimal(inputs.cycleCount) + QStringLiteral("회")},
    };
}

} // namespace tavrix
