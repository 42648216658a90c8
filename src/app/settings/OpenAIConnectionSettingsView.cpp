/*
 * Shows the settings manager's last reading of the OpenAI connection and passes the person's
 * actions back to it. The constructor builds the lasting widgets once; after that, control runs in
 * a circle: a click or edit calls the manager, the manager signals a change, and one of the show
 * methods redraws from its state. showSnapshot is the widest redraw, since it applies the colours,
 * rebuilds the status rows and then runs showDraft and showFeedback. The address draft, the
 * snapshot and the feedback text all live in the manager, not here. Colours are worked out for the
 * current theme when they are used, so a theme change needs the full redraw.
 */
#include "app/settings/OpenAIConnectionSettingsView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Tone = OpenAIConnectionSettingsView::StatusTone;
using Typography = TavrixTypography::Design;

// QColor::name() gives #rrggbb and drops alpha, so a translucent colour comes out opaque here. The
// chip background in connectionRow therefore writes its own rgba value.
QString colourStyle(const QColor& colour) { return QStringLiteral("color: %1;").arg(colour.name()); }

// Wraps by default so that the panel can narrow without cutting text. It sets no colour: the
// caller styles the label or adds it to a list that applyColours walks.
QLabel* textLabel(const QString& value, QWidget* parent, qreal size, QFont::Weight weight,
                  Typography design = Typography::regular) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    label->setFont(TavrixTypography::font(size, weight, design));
    return label;
}

QPushButton* panelButton(const QString& title, const QString& identifier, QWidget* parent,
                         std::optional<QString> hint = std::nullopt) {
    auto* button = new QPushButton(title, parent);
    applyStudioAccessibility(button, {identifier, title, std::move(hint)});
    return button;
}

// Enables the button and draws it in the shared look for that state.
void setButton(QPushButton* button, bool enabled, bool prominent) {
    button->setEnabled(enabled);
    tavrixButtonStyle(button, enabled, prominent, false);
}

// The tone hangs on wording inside the status text: one that contains "관찰 기록 있음" is informative,
// any other is neutral. Rewording that phrase where the status is produced would silently turn the
// chip grey.
Tone connectionTone(const std::string& status) {
    return status.find("관찰 기록 있음") != std::string::npos ? Tone::informative : Tone::neutral;
}

// Takes the raw status code, not the label shown to the person. "disabled", "missing",
// "unsupported_editing" and unknown codes all fall through to neutral. A new code needs a look
// here and in codexStatusLabel.
Tone codexTone(const std::string& status) {
    if (status == "enabled") return Tone::positive;
    if (status == "conflict" || status == "unreadable") return Tone::critical;
    return Tone::neutral;
}

QString observedAtText(WallTime time) {
    // Fractions of a millisecond are dropped, which doesn't matter because the text stops at
    // seconds.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds);
    const QLocale locale;
    // The date follows the locale's short form, but the time pattern is fixed, so an afternoon
    // reading shows as 15:04:05 in 24-hour form.
    return QStringLiteral("마지막으로 로컬 상태를 읽은 시각: ") + locale.toString(local.date(), QLocale::ShortFormat) +
           QLatin1Char(' ') + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

} // namespace

QString OpenAIConnectionSettingsView::codexStatusLabel(std::string_view status) {
    if (status == "enabled") return QStringLiteral("켜짐");
    if (status == "disabled") return QStringLiteral("꺼짐");
    if (status == "missing") return QStringLiteral("미등록");
    if (status == "conflict") return QStringLiteral("설정 검토 필요");
    if (status == "unsupported_editing") return QStringLiteral("자동 편집 미지원");
    if (status == "unreadable") return QStringLiteral("읽기 실패");
    // An empty or unknown code reads as not yet checked, so a code added elsewhere still shows a
    // label, though a misleading one until it gets its own line.
    return QStringLiteral("확인 전");
}

// Takes two 0xRRGGBB values and picks one by the theme in force at the time of the call; 0x166534
// becomes the opaque 0xFF166534. The result does not follow later theme changes, so callers must
// ask again when they redraw.
QColor OpenAIConnectionSettingsView::semanticTextColor(quint32 light, quint32 dark) {
    const bool isDark = TavrixThemeManager::shared().currentTheme() == TavrixTheme::dark;
    return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | (isDark ? dark : light)));
}

QColor OpenAIConnectionSettingsView::toneColor(StatusTone tone) {
    switch (tone) {
    case StatusTone::positive:
        return semanticTextColor(0x166534, 0x86EFAC);
    case StatusTone::informative:
        return semanticTextColor(0x1D4ED8, 0x93C5FD);
    case StatusTone::neutral:
        return Palette::textSecondary();
    case StatusTone::critical:
        return semanticTextColor(0xB91C1C, 0xFCA5A5);
    }
    // Reached only by a value outside the listed tones. The switch has no default, which lets a
    // compiler warn when a new tone is added without a case.
    return Palette::textSecondary();
}

QColor OpenAIConnectionSettingsView::attentionColor() { return semanticTextColor(0x92400E, 0xFDE68A); }

// Builds one status row: title and folded detail on the left, a coloured chip on the right.
// Everything is a child of the row, so deleting the row frees it all. Colours are fixed at build
// time, which is why showSnapshot replaces rows instead of restyling them.
QWidget* OpenAIConnectionSettingsView::connectionRow(const QString& title, const QString& status, const QString& detail,
                                                     const QString& rowIdentifier, StatusTone tone, QWidget* parent) {
    auto* row = new QWidget(parent);
    // Status and detail go into the accessibility record together, so the detail is present there
    // even while its label is folded away.
    applyStudioAccessibility(
        row, {rowIdentifier, title, std::nullopt, std::nullopt, status + QStringLiteral(", ") + detail});
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* heading = textLabel(title, row, 12, QFont::DemiBold);
    heading->setStyleSheet(colourStyle(Palette::textPrimary()));
    column->addWidget(heading);
    auto* disclosure = new QToolButton(row);
    disclosure->setObjectName(rowIdentifier + QStringLiteral(".details"));
    disclosure->setText(QStringLiteral("자세히"));
    disclosure->setCheckable(true);
    disclosure->setAutoRaise(true);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setFont(TavrixTypography::font(11));
    disclosure->setStyleSheet(colourStyle(Palette::textSecondary()));
    column->addWidget(disclosure, 0, Qt::AlignLeft);
    auto* detailLabel = textLabel(detail, row, 11, QFont::Normal);
    detailLabel->setObjectName(rowIdentifier + QStringLiteral(".detail"));
    detailLabel->setStyleSheet(colourStyle(Palette::textSecondary()));
    // Each new row starts folded. Since showSnapshot builds new rows, a detail that was open is
    // closed again after a redraw.
    detailLabel->setVisible(false);
    column->addWidget(detailLabel);
    // The label is the connection's context object and the button is the sender, so the captured
    // pointers are not used after either is destroyed with the row.
    QObject::connect(disclosure, &QToolButton::toggled, detailLabel, [disclosure, detailLabel](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        detailLabel->setVisible(open);
    });
    line->addLayout(column, 1);

    const QColor colour = toneColor(tone);
    QColor fill = colour;
    // The chip's background is its text colour at 12 percent opacity. For the light positive tone
    // that is #166534 text over rgba(22, 101, 52, about 0.12).
    fill.setAlphaF(0.12f);
    auto* chip = new QLabel(status, row);
    chip->setObjectName(rowIdentifier + QStringLiteral(".chip"));
    chip->setFont(TavrixTypography::font(10, QFont::Bold, Typography::monospaced));
    chip->setStyleSheet(
        QStringLiteral("color: %1; background: rgba(%2, %3, %4, %5); padding: 3px 8px; border-radius: 8px;")
            .arg(colour.name())
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    line->addWidget(chip, 0, Qt::AlignTop);
    return row;
}

OpenAIConnectionSettingsView::OpenAIConnectionSettingsView(TavrixSettingsHubManager& manager, QWidget* parent)
    : QFrame(parent), manager_(&manager) {
    // applyColours uses this name as its style sheet selector, so the frame's border and
    // background depend on it being set.
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QStringLiteral("OpenAI 연결"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 3);
    shadow->setColor(TavrixDesign::Shadow::color());
    // The widget takes ownership of the effect. applyColours gets it back through graphicsEffect()
    // to change its colour, so no separate member is kept.
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    const QString symbol = QStringLiteral("point.3.connected.trianglepath.dotted");
    auto* icon = new QLabel(this);
    // The symbol name is stored on the label because a pixmap can't be recoloured by style sheet;
    // applyColours reads it back and draws the icon again in the new text colour.
    icon->setProperty(TavrixIcons::symbolProperty, symbol);
    icon_ = icon;
    titleRow->addWidget(icon);
    auto* title = textLabel(QStringLiteral("OpenAI 연결"), this, 15, QFont::Bold);
    // primaryTexts_ and secondaryTexts_ hold plain pointers that applyColours walks on every
    // redraw. Add only labels that live as long as the panel, never one inside a status row,
    // because those are deleted and rebuilt.
    primaryTexts_ << title;
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    auto* subtitle = textLabel(QStringLiteral("설정과 실제 사용 기록을 따로 확인합니다."), this, 12, QFont::Normal);
    secondaryTexts_ << subtitle;
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* refresh =
        panelButton(QStringLiteral("상태 다시 읽기"), QStringLiteral("settings.openai.refresh"), this,
                    QStringLiteral("로컬 설정과 최근 호출 기록을 다시 읽습니다. 네트워크나 로그인은 시작하지 "
                                   "않습니다."));
    tavrixButtonStyle(refresh, true, false, false);
    header->addWidget(refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("settings.openai.divider"));
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider_ = divider;
    column->addWidget(divider);

    // This line and the snapshot part below take turns: showSnapshot shows one and hides the
    // other, depending on whether the manager has a snapshot.
    unavailable_ = textLabel(QStringLiteral("OpenAI MCP·bridge 상태를 읽지 못했습니다."), this, 12, QFont::Normal);
    unavailable_->setObjectName(QStringLiteral("settings.openai.status-unavailable"));
    column->addWidget(unavailable_);

    // The snapshot part.
    snapshotPart_ = new QWidget(this);
    snapshotPart_->setObjectName(QStringLiteral("settings.openai.snapshot"));
    auto* body = new QVBoxLayout(snapshotPart_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    observedAt_ = textLabel(QString(), snapshotPart_, 10, QFont::DemiBold, Typography::monospaced);
    observedAt_->setObjectName(QStringLiteral("settings.openai.observed-at"));
    secondaryTexts_ << observedAt_;
    body->addWidget(observedAt_);
    // The rows get a container of their own, so showSnapshot can empty its layout completely
    // without touching the widgets around it.
    rows_ = new QWidget(snapshotPart_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    body->addWidget(rows_);

    auto* profile = new QHBoxLayout;
    profile->setSpacing(12);
    prepare_ =
        panelButton(QStringLiteral("꺼진 상태로 등록"), QStringLiteral("settings.openai.codex-prepare"), snapshotPart_,
                    QStringLiteral("기존 Codex 설정을 보존하면서 Tavrix MCP 프로필을 비활성 상태로 등록합니다."));
    disable_ = panelButton(QStringLiteral("Codex MCP 끄기"), QStringLiteral("settings.openai.codex-disable"),
                           snapshotPart_, QStringLiteral("현재 Tavrix Codex MCP 프로필만 비활성 상태로 바꿉니다."));
    profile->addWidget(prepare_);
    profile->addWidget(disable_);
    // The record line takes the rest of the row, flush right, and wraps in a narrow window.
    callRecord_ = textLabel(QString(), snapshotPart_, 10, QFont::DemiBold, Typography::monospaced);
    callRecord_->setObjectName(QStringLiteral("settings.openai.call-record"));
    callRecord_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    profile->addWidget(callRecord_, 1);
    body->addLayout(profile);

    unsavedWarning_ =
        textLabel(QStringLiteral("주소를 편집 중입니다. 먼저 주소를 저장하거나 상태 다시 읽기로 되돌린 뒤 "
                                 "Codex 프로필을 바꿀 수 있습니다."),
                  snapshotPart_, 11, QFont::DemiBold);
    unsavedWarning_->setObjectName(QStringLiteral("settings.openai.unsaved-endpoint"));
    body->addWidget(unsavedWarning_);

    auto* address = new QVBoxLayout;
    address->setSpacing(7);
    auto* addressTitle = textLabel(QStringLiteral("ChatGPT MCP HTTPS 주소"), snapshotPart_, 12, QFont::DemiBold);
    primaryTexts_ << addressTitle;
    address->addWidget(addressTitle);
    // The field over its three buttons, so the panel fits the settings sheet's width.
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(8);
    auto* addressButtons = new QHBoxLayout;
    addressButtons->setSpacing(8);
    endpoint_ = new QLineEdit(snapshotPart_);
    endpoint_->setPlaceholderText(QStringLiteral("비워 두거나 https:// 주소를 입력"));
    applyStudioAccessibility(endpoint_,
                             {QStringLiteral("settings.openai.endpoint"), QStringLiteral("ChatGPT MCP HTTPS 주소"),
                              QStringLiteral("자격증명이 없는 HTTPS MCP 주소만 저장합니다.")});
    addressRow->addWidget(endpoint_, 1);
    save_ = panelButton(QStringLiteral("주소 저장"), QStringLiteral("settings.openai.endpoint-save"), snapshotPart_);
    clear_ =
        panelButton(QStringLiteral("주소 지우기"), QStringLiteral("settings.openai.endpoint-clear"), snapshotPart_);
    copy_ = panelButton(QStringLiteral("주소 복사"), QStringLiteral("settings.openai.endpoint-copy"), snapshotPart_);
    addressButtons->addWidget(save_);
    addressButtons->addWidget(clear_);
    addressButtons->addWidget(copy_);
    addressButtons->addStretch(1);
    address->addLayout(addressRow);
    address->addLayout(addressButtons);
    auto* next = textLabel(QStringLiteral("주소를 저장한 뒤 ChatGPT에 등록하고, 상태를 다시 읽으세요."), snapshotPart_,
                           11, QFont::DemiBold);
    primaryTexts_ << next;
    address->addWidget(next);
    auto* note =
        textLabel(QStringLiteral("주소 저장은 연결·로그인·터널 생성을 시작하지 않습니다. 실제 ChatGPT host 확인 "
                                 "전에는 연결 대기로 남습니다."),
                  snapshotPart_, 11, QFont::Normal);
    secondaryTexts_ << note;
    address->addWidget(note);
    body->addLayout(address);

    issues_ = textLabel(QString(), snapshotPart_, 11, QFont::DemiBold, Typography::monospaced);
    issues_->setObjectName(QStringLiteral("settings.openai.issues"));
    body->addWidget(issues_);
    column->addWidget(snapshotPart_);

    // A child of the panel, not of the snapshot part, so the result of an action stays visible
    // when no snapshot could be read.
    feedback_ = textLabel(QString(), this, 11, QFont::DemiBold, Typography::monospaced);
    applyStudioAccessibility(feedback_,
                             {QStringLiteral("settings.openai.feedback"), QStringLiteral("OpenAI 연결 설정 결과")});
    column->addWidget(feedback_);
    column->addStretch(1);

    // Actions. The shortcuts act only with the focus inside the panel.
    const auto now = [] { return QDateTime::currentDateTime(); };
    // The time is taken when the button is clicked, not when the panel is built.
    connect(refresh, &QPushButton::clicked, this, [this, now] {
        if (manager_) manager_->refreshOpenAIConnectionStatus(now());
    });
    auto* refreshKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    // Qt's default context would make the key act across the whole window, where it could clash
    // with another Ctrl+R. The save key below is limited in the same way.
    refreshKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refreshKey, &QShortcut::activated, refresh, &QPushButton::click);
    connect(prepare_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->prepareCodexMCP();
    });
    connect(disable_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->disableCodexMCP();
    });
    // textEdited fires for the person's edits only, not for setText(). showDraft can therefore put
    // the manager's draft into the field without that write coming back here as a new edit.
    connect(endpoint_, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (manager_) manager_->setOpenAIEndpointDraft(value);
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->saveOpenAIEndpoint();
    });
    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, save_, [this] {
        // The key does nothing unless the button could be used at that moment, so Ctrl+S can't
        // save an unchanged address or act while the snapshot part is hidden.
        if (save_->isEnabled() && snapshotPart_->isVisible()) save_->click();
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->clearOpenAIEndpoint();
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        // Copies the saved address from the snapshot, not the text in the field, which may be an
        // unsaved draft. This matches showDraft, which enables the button only when a saved
        // address exists. Without a snapshot the clipboard is left as it was.
        if (!manager_ || !manager_->openAIConnectionSnapshot()) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(StudioViewKit::text(manager_->openAIConnectionSnapshot()->endpoint));
    });

    connect(&manager, &TavrixSettingsHubManager::openAIConnectionSnapshotChanged, this,
            &OpenAIConnectionSettingsView::showSnapshot);
    connect(&manager, &TavrixSettingsHubManager::openAIEndpointDraftChanged, this,
            &OpenAIConnectionSettingsView::showDraft);
    connect(&manager, &TavrixSettingsHubManager::openAIConnectionFeedbackChanged, this,
            &OpenAIConnectionSettingsView::showFeedback);
    // The theme is stored just after it is announced.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            [this] { QTimer::singleShot(0, this, [this] { showSnapshot(); }); });
    // The signals report later changes only, so the first state has to be drawn by hand, after all
    // widgets exist.
    showSnapshot();
    showFeedback();
}

// Colours the widgets that outlive a redraw. Status rows, the call record and the feedback line
// are missing here because their colour depends on their content; showSnapshot and showFeedback
// set it. Calling this alone after a theme change would leave those in the old colours.
void OpenAIConnectionSettingsView::applyColours() {
    // A dot in a selector starts a class name, so dots in the object name are escaped: "a.b"
    // becomes "a\.b". Selecting by name also keeps the frame's border off the child widgets. The
    // single arg() call fills all six places in one pass.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }"
                                 "#%1 QLineEdit { border: 1px solid %4; border-radius: 6px; padding: 5px 8px;"
                                 " background: %5; color: %6; }")
                      .arg(QString::fromLatin1(identifier).replace(QLatin1Char('.'), QStringLiteral("\\.")),
                           Palette::panelBackground().name(), Palette::borderSubtle().name(),
                           Palette::borderStrong().name(), Palette::layerBackground().name(),
                           Palette::textPrimary().name()));
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) {
        shadow->setColor(TavrixDesign::Shadow::color());
    }
    icon_->setPixmap(
        TavrixIcons::tinted(icon_->property(TavrixIcons::symbolProperty).toString(), Palette::textPrimary(), 16));
    for (auto* label : primaryTexts_)
        label->setStyleSheet(colourStyle(Palette::textPrimary()));
    for (auto* label : secondaryTexts_)
        label->setStyleSheet(colourStyle(Palette::textSecondary()));
    divider_->setStyleSheet(QStringLiteral("background: %1;").arg(Palette::borderSubtle().name()));
    unavailable_->setStyleSheet(colourStyle(attentionColor()));
    unsavedWarning_->setStyleSheet(colourStyle(attentionColor()));
    issues_->setStyleSheet(colourStyle(attentionColor()));
}

// Full redraw, run at construction, on a new snapshot and on a theme change. Colours come first
// and need no manager. The draft and feedback come last, because the buttons depend on the
// snapshot and the feedback colour on the theme.
void OpenAIConnectionSettingsView::showSnapshot() {
    applyColours();
    if (!manager_) return;
    const auto& snapshot = manager_->openAIConnectionSnapshot();
    unavailable_->setVisible(!snapshot);
    snapshotPart_->setVisible(snapshot.has_value());
    // takeAt(0) returns null once the layout is empty, which ends the loop. A layout item doesn't
    // own its widget, so both are deleted. Immediate deletion works because a row's only control
    // just folds its own detail and never leads back here.
    while (auto* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (snapshot) {
        observedAt_->setText(observedAtText(snapshot->observedAt));
        // The label and the tone are both derived from the same raw code: "conflict" gives "설정 검토
        // 필요" on a critical chip.
        rowsLayout_->addWidget(connectionRow(QStringLiteral("Codex MCP"), codexStatusLabel(snapshot->codexStatus),
                                             StudioViewKit::text(snapshot->codexDetail),
                                             QStringLiteral("settings.openai.codex-status"),
                                             codexTone(snapshot->codexStatus), rows_));
        rowsLayout_->addWidget(connectionRow(
            QStringLiteral("ChatGPT 계정 흔적"), StudioViewKit::text(snapshot->accountStatus),
            QStringLiteral("계정 파일만 확인합니다. 현재 로그인과 연결은 별도로 확인합니다."),
            QStringLiteral("settings.openai.account-status"), connectionTone(snapshot->accountStatus), rows_));
        rowsLayout_->addWidget(connectionRow(
            QStringLiteral("ChatGPT 연결 도구"), StudioViewKit::text(snapshot->chatGPTStatus),
            snapshot->bridgeAssetsPresent
                ? QStringLiteral("읽기 도구 5개와 위젯 파일이 있습니다. 최근 관찰 기록이 있으면 표시합니다.")
                : QStringLiteral("ChatGPT bridge에 필요한 로컬 파일을 모두 확인하지 못했습니다."),
            QStringLiteral("settings.openai.chatgpt-status"), connectionTone(snapshot->chatGPTStatus), rows_));
        // Fixed to neutral, so no wording of the shared skills status changes this chip's colour.
        rowsLayout_->addWidget(
            connectionRow(QStringLiteral("공유 스킬"), StudioViewKit::text(snapshot->sharedSkillsStatus),
                          QStringLiteral("로컬 원본 일치와 ChatGPT 런타임 사용 기록을 구분합니다."),
                          QStringLiteral("settings.openai.shared-skills-status"), Tone::neutral, rows_));
        // The new rows show at once: a layout pass that saw them still hidden would shrink the
        // panel and move a scrolled view back towards the top.
        for (int i = 0; i < rowsLayout_->count(); ++i)
            rowsLayout_->itemAt(i)->widget()->show();
        callRecord_->setText(snapshot->codexCallRecorded ? QStringLiteral("현재 설정과 일치하는 호출 기록 있음")
                                                         : QStringLiteral("현재 설정과 일치하는 호출 기록 없음"));
        callRecord_->setStyleSheet(
            colourStyle(snapshot->codexCallRecorded ? toneColor(Tone::positive) : Palette::textSecondary()));
        // Issues "a" and "b" give "확인할 항목: a, b". With no issues the bare prefix would remain, so
        // the label is hidden.
        QStringList issues;
        for (const auto& issue : snapshot->issues)
            issues << StudioViewKit::text(issue);
        issues_->setText(QStringLiteral("확인할 항목: ") + issues.join(QStringLiteral(", ")));
        issues_->setVisible(!issues.isEmpty());
    }
    showDraft();
    showFeedback();
}

// Brings the address field and the five action buttons in line with the manager. Runs after each
// draft change and at the end of showSnapshot. Without a snapshot every one of these buttons is
// disabled, since each condition needs a snapshot or an address taken from it.
void OpenAIConnectionSettingsView::showDraft() {
    if (!manager_) return;
    const auto& snapshot = manager_->openAIConnectionSnapshot();
    const QString draft = manager_->openAIEndpointDraft();
    // While the person types, the field already equals the draft. Setting it again would move the
    // cursor to the end and clear the undo history, so it is written only when the two differ, as
    // after a reset.
    if (endpoint_->text() != draft) endpoint_->setText(draft);
    const bool dirty = manager_->isOpenAIEndpointDraftDirty();
    const bool canSave = snapshot && snapshot->canSaveEndpoint;
    const QString saved = snapshot ? StudioViewKit::text(snapshot->endpoint) : QString();
    // The prepare button is prominent only while it can be used.
    const bool canPrepare = snapshot && snapshot->canPrepareCodex && !dirty;
    setButton(prepare_, canPrepare, canPrepare);
    // An unsaved address blocks both Codex profile actions, even when the snapshot allows them.
    // The warning shown at the end of this method tells the person why.
    setButton(disable_, snapshot && snapshot->canDisableCodex && !dirty, false);
    // Offered for an address that differs from the one saved.
    setButton(save_, canSave && dirty, true);
    // Either text is enough: with nothing saved but a half-typed draft, clearing is still offered.
    // With both empty there is nothing to clear.
    setButton(clear_, canSave && (!saved.isEmpty() || !draft.isEmpty()), false);
    setButton(copy_, !saved.isEmpty(), false);
    unsavedWarning_->setVisible(dirty);
}

// Puts the manager's result message in the label and in its accessibility record, so the two must
// be updated together. An empty message leaves an empty line.
void OpenAIConnectionSettingsView::showFeedback() {
    if (!manager_) return;
    const QString value = manager_->openAIConnectionFeedback();
    feedback_->setText(value);
    applyStudioAccessibility(feedback_, {QStringLiteral("settings.openai.feedback"),
                                         QStringLiteral("OpenAI 연결 설정 결과"), std::nullopt, std::nullopt, value});
    // The leading ❌ is what marks a failure: a message that starts with it turns critical red, and
    // any other text stays secondary. A failure message without that mark would look like an
    // ordinary result.
    feedback_->setStyleSheet(
        colourStyle(value.startsWith(QStringLiteral("❌")) ? toneColor(Tone::critical) : Palette::textSecondary()));
}

} // namespace tavrix
