/*
 * Shows a read-only summary of a local log observation as a column of label and value rows, with a
 * button that asks the owner to read again. Each new set of inputs replaces the stored one and is
 * turned by static helpers into a fresh list of row texts, which is copied into labels built once
 * in the constructor. The panel reads no logs itself: the refresh callback asks for a reading, and
 * its result has to come back through setInputs. What was not observed is worded as unverified, so
 * a missing value can't be mistaken for zero or for good health.
 */
#include "app/dashboard/DashboardObservationPanel.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

namespace tavrix {
namespace {

constexpr qreal title3Size = 20;
constexpr qreal calloutSize = 12;
// The shared fallback for a missing observation, an absent count and an unknown grade, so all
// three read the same.
const QString unverified = QStringLiteral("미확인");

// A count of 0 that is present in the map gives "0"; a null observation or a key missing from the
// map gives the unverified text. The two must stay distinct, because the panel's footnote promises
// it.
QString countText(const NativeDashboardObservation* observation, const char* key) {
    if (!observation) return unverified;
    const auto found = observation->counts.find(key);
    return found == observation->counts.end() ? unverified : QString::number(found->second);
}

QFrame* dashboardObservationPanelDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The order of the tests sets the precedence: loading wins over a failure, and a failure wins over
// any observation still held. For example, loading with a "partial" observation gives the text for
// reading again, not the one for partial logs. An unknown status string falls through to the
// incomplete text, so it never passes as complete.
QString DashboardObservationPanel::status(const Inputs& inputs) {
    if (inputs.loading) {
        return inputs.observation ? QStringLiteral("다시 읽는 중 · 이전 관찰 표시") : QStringLiteral("읽는 중");
    }
    if (inputs.failure) return QStringLiteral("읽기 실패 · 이전 관찰 제거");
    if (!inputs.observation) return QStringLiteral("아직 관찰하지 않음");
    const std::string& observationStatus = inputs.observation->observationStatus;
    if (observationStatus == "complete") return QStringLiteral("로그 관찰 완료 · 실행 확인 아님");
    if (observationStatus == "partial") return QStringLiteral("일부 로그만 관찰");
    if (observationStatus == "unobserved") return QStringLiteral("관찰 근거 없음");
    return QStringLiteral("로그 관찰 불완전");
}

// "none" means no warning was observed and has its own wording, apart from a missing grade. A
// string outside the four known ones is treated like a missing grade.
QString DashboardObservationPanel::grade(const std::optional<std::string>& grade) {
    if (!grade) return unverified;
    if (*grade == "healthy") return QStringLiteral("로그 정책 범위 내 정상");
    if (*grade == "attention") return QStringLiteral("로그 정책 주의");
    if (*grade == "critical") return QStringLiteral("로그 정책 경고");
    if (*grade == "none") return QStringLiteral("관찰된 경고 없음 · 건강 확인 아님");
    return unverified;
}

// The time is cut to whole milliseconds for Qt, then shown in the local time zone with the default
// locale's short date.
QString DashboardObservationPanel::observedAtText(WallTime time) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), StudioViewKit::timeFormatWithSeconds(locale));
}

std::vector<DashboardObservationPanel::Row> DashboardObservationPanel::rows(const Inputs& inputs) {
    // A failure hides the observation even when the inputs still carry one, so every value drawn
    // from it falls back. The pointer refers into inputs and is used only while the list is built.
    const NativeDashboardObservation* shown = inputs.failure || !inputs.observation ? nullptr : &*inputs.observation;
    // Turns "no observation" into an empty optional, which grade() words as unverified. The empty
    // string passed in that case is only a placeholder that avoids dereferencing null.
    const auto optionalText = [](const NativeDashboardObservation* observation, const std::string& value) {
        return observation ? std::optional<std::string>(value) : std::nullopt;
    };
    // Position matters: render() puts entry n into the nth label pair. The last three values are
    // constants, since no log observation can prove them.
    return {
        {QStringLiteral("관찰 상태"), status(inputs)},
        {QStringLiteral("프로젝트"), shown ? StudioViewKit::text(shown->projectID) : unverified},
        {QStringLiteral("관찰 시각"), shown ? observedAtText(shown->observedAt) : QStringLiteral("없음")},
        {QStringLiteral("로그 정책 판정"), grade(optionalText(shown, shown ? shown->localPolicyGrade : std::string()))},
        {QStringLiteral("관찰된 로그 경고"),
         grade(optionalText(shown, shown ? shown->observedAlertGrade : std::string()))},
        {QStringLiteral("세션 후보 로그"), countText(shown, "session_candidates")},
        {QStringLiteral("기록된 단계"), countText(shown, "log_steps")},
        {QStringLiteral("안전 패턴 단서"), countText(shown, "known_safe_cues")},
        {QStringLiteral("대기 중 보완 기록"), countText(shown, "pending_healing_records")},
        {QStringLiteral("서비스·호스트 수신"), unverified},
        {QStringLiteral("인증"), QStringLiteral("조회하지 않음")},
        {QStringLiteral("실제 실행·효과"), QStringLiteral("이 관찰로 입증하지 않음")},
    };
}

// Picks a grey that contrasts with the window: a lightness of 32 gives the light 198, and 255
// gives the dark 82.
QColor DashboardObservationPanel::secondaryGrey(const QPalette& palette) {
    const int component = palette.color(QPalette::Window).lightness() < 128 ? 198 : 82;
    return QColor(component, component, component);
}

DashboardObservationPanel::DashboardObservationPanel(std::function<void()> refresh, QWidget* parent)
    : QWidget(parent), refresh_(std::move(refresh)) {
    setObjectName(QLatin1String(identifier));
    setAccessibleName(QLatin1String(identifier));
    setMaximumWidth(680);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("로컬 로그 관찰"));
    title->setObjectName(QStringLiteral("dashboard.local_log_observation.title"));
    title->setFont(TavrixTypography::font(title3Size, QFont::Bold));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    button_ = new QPushButton;
    button_->setObjectName(QLatin1String(refreshIdentifier));
    button_->setAccessibleName(QLatin1String(refreshIdentifier));
    button_->setAccessibleDescription(
        QStringLiteral("제품 소유의 로그를 읽습니다. 호스트 설정이나 인증은 바꾸지 않습니다."));
    button_->setToolTip(button_->accessibleDescription());
    // Checks the loading state at the time of the click, so a second reading isn't requested
    // during one, and accepts an empty callback.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (refresh_ && !inputs_.loading) refresh_();
    });
    header->addWidget(button_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    auto* note = new QLabel(QStringLiteral("로그 집계입니다. 서비스·인증·호스트·실행 효과는 미확인입니다."));
    note->setObjectName(QStringLiteral("dashboard.local_log_observation.note"));
    note->setFont(TavrixTypography::font(calloutSize));
    note->setWordWrap(true);
    stack->addWidget(note);
    stack->addWidget(dashboardObservationPanelDivider());

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(24);
    grid_->setVerticalSpacing(10);
    // Creates empty label pairs once; render() only changes their texts. rowCount must be at least
    // the number of entries rows() returns, twelve here, because render() indexes without a bounds
    // check.
    for (int index = 0; index < rowCount; ++index) {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("dashboard.local_log_observation.row.%1.label").arg(index));
        label->setFont(TavrixTypography::font(calloutSize));
        auto* value = new QLabel;
        value->setObjectName(QStringLiteral("dashboard.local_log_observation.row.%1.value").arg(index));
        value->setFont(TavrixTypography::font(calloutSize));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setWordWrap(true);
        grid_->addWidget(label, index, 0, Qt::AlignLeft | Qt::AlignTop);
        grid_->addWidget(value, index, 1);
        labels_.push_back(label);
        values_.push_back(value);
    }
    grid_->setColumnStretch(1, 1);
    stack->addLayout(grid_);
    stack->addWidget(dashboardObservationPanelDivider());

    footnote_ = new QLabel(QStringLiteral("집계 0은 그대로 표시합니다. 관찰 없음은 0으로 바꾸지 않습니다."));
    footnote_->setObjectName(QStringLiteral("dashboard.local_log_observation.footnote"));
    footnote_->setFont(TavrixTypography::caption());
    footnote_->setWordWrap(true);
    stack->addWidget(footnote_);

    // Both calls need the finished widgets: render() uses the button and the row labels without
    // null checks.
    applyGrey();
    render();
}

DashboardObservationPanel::~DashboardObservationPanel() = default;

void DashboardObservationPanel::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    render();
}

// The labels carry their own text colour, which no longer follows the panel's palette, so a theme
// change has to set it again.
void DashboardObservationPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyGrey();
}

void DashboardObservationPanel::applyGrey() {
    // The footnote is created after all the rows, so once it exists the row labels do too.
    if (!footnote_) return; // still being built
    const QColor grey = secondaryGrey(palette());
    for (QLabel* label : labels_) {
        // Starts from the label's current palette and replaces one role, leaving the other colours
        // as they were.
        QPalette own = label->palette();
        own.setColor(QPalette::WindowText, grey);
        label->setPalette(own);
    }
    QPalette own = footnote_->palette();
    own.setColor(QPalette::WindowText, grey);
    footnote_->setPalette(own);
}

void DashboardObservationPanel::render() {
    button_->setText(inputs_.loading ? QStringLiteral("읽는 중…") : QStringLiteral("다시 읽기"));
    button_->setEnabled(!inputs_.loading);
    const std::vector<Row> shown = rows(inputs_);
    for (std::size_t index = 0; index < shown.size(); ++index) {
        labels_[index]->setText(shown[index].label);
        values_[index]->setText(shown[index].value);
        // Each row reads as one element: its label and its value.
        const QString combined = shown[index].label + QStringLiteral(", ") + shown[index].value;
        labels_[index]->setAccessibleName(combined);
        values_[index]->setAccessibleName(combined);
    }
}

} // namespace tavrix
