/*
 * Builds the start-up readiness panel and keeps it in step with a DesktopSessionReadiness model.
 * The constructor creates the widgets once and keeps pointers to those whose content varies;
 * refreshFromModel then rewrites their text, colour and enabled state from the model's getters.
 * Control runs in a loop: a button calls a request on the model, the model emits changed(), and
 * the view redraws. The view holds no copy of the statuses. It starts no model refresh while being
 * built, so a new model shows its checking texts until something refreshes it.
 */
#include "app/onboarding/DesktopSessionReadinessView.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;

namespace {

using Readiness = DesktopSessionReadiness;

// Prefixes the item with the view's identifier and a dot, so "runtime.value" becomes the
// identifier followed by ".runtime.value". Lookups by object name depend on these strings.
QString name(const char* item) {
    return QString::fromLatin1(DesktopSessionReadinessView::identifier) + QLatin1Char('.') + QLatin1String(item);
}

// Style sheets take text, so the colour is spelled out with its alpha as a fraction of three
// decimals: white with alpha 128 gives rgba(255,255,255,0.502). QString::number ignores the locale
// and keeps the decimal point a point.
QString desktopSessionReadinessViewCss(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// QLabel draws its text with the WindowText role. Changing a copy of the label's palette leaves
// the other roles alone and needs no style sheet.
void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The label is created without a parent and gets one when the layout it joins is installed on a
// widget. Without an object name it stays anonymous, which suits fixed text.
QLabel* label(const QString& text, const QFont& font, const QColor& color, const QString& objectName = {}) {
    auto* result = new QLabel(text);
    if (!objectName.isEmpty()) result->setObjectName(objectName);
    result->setFont(font);
    setColor(result, color);
    return result;
}

QFont bold(QFont font) {
    font.setWeight(QFont::Bold);
    return font;
}

QFrame* desktopSessionReadinessViewDivider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    // A plain QWidget palette colour shows only if the background is filled. Here the
    // one-pixel-high frame filled with the Window role is the line itself.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Palette::borderSubtle());
    line->setPalette(palette);
    return line;
}

} // namespace

// Order matters at the end: the widgets must exist before changed() is connected and before the
// first refreshFromModel, which writes through the stored pointers.
DesktopSessionReadinessView::DesktopSessionReadinessView(DesktopSessionReadiness& readiness,
                                                         std::function<void()> continueInLimitedMode,
                                                         bool showsLimitedContinue, QWidget* parent)
    : QWidget(parent), readiness_(&readiness) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QStringLiteral("시작 권한 준비 상태"));
    setMaximumWidth(520);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame;
    panel->setProperty("tavrixPanel", true);
    // The property selector confines the rule to marked frames. QLabel derives from QFrame, so a
    // bare QFrame rule would draw a border and background around each label in the panel as well.
    panel->setStyleSheet(QStringLiteral("QFrame[tavrixPanel=\"true\"] { background: %1; border: 1px solid %2; "
                                        "border-radius: 12px; }")
                             .arg(desktopSessionReadinessViewCss(Palette::panelBackground()),
                                  desktopSessionReadinessViewCss(Palette::borderSubtle())));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setColor(TavrixDesign::Shadow::color());
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    // The panel takes ownership of the effect, and a widget holds one effect at a time, so setting
    // another would delete this one.
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // Created empty; refreshFromModel supplies the icon or the fallback character.
    shield_ = new QLabel;
    shield_->setObjectName(name("shield"));
    header->addWidget(shield_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(QStringLiteral("시작 준비"), TavrixTypography::headline(), Palette::textPrimary()));
    titles->addWidget(label(QStringLiteral("실행 환경과 선택 권한의 상태를 확인합니다."), TavrixTypography::caption(),
                            Palette::textSecondary()));
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Value and detail labels are made by the caller, which can keep pointers to them or let them
    // go. The row sets the fonts and the detail's colour but leaves the value's colour to the
    // caller, since it carries meaning. The reference captures are fine because the lambda is used
    // only inside this constructor.
    const auto readinessRow = [&](const QString& title, QLabel* value, QLabel* detail) {
        auto* row = new QVBoxLayout;
        row->setSpacing(3);
        auto* line = new QHBoxLayout;
        line->addWidget(label(title, bold(TavrixTypography::body()), Palette::textPrimary()));
        line->addStretch(1);
        value->setFont(bold(TavrixTypography::caption()));
        line->addWidget(value);
        row->addLayout(line);
        detail->setFont(TavrixTypography::caption());
        detail->setWordWrap(true);
        setColor(detail, Palette::textSecondary());
        row->addWidget(detail);
        column->addLayout(row);
    };
    // This row never changes: the detail text says that signature and package were not checked, so
    // the value has the warning colour and no member points to it.
    auto* appValue = new QLabel(QStringLiteral("로컬 설치본"));
    appValue->setObjectName(name("app.value"));
    setColor(appValue, Palette::warn());
    readinessRow(QStringLiteral("현재 앱"), appValue,
                 new QLabel(QStringLiteral("배포 서명과 패키지 검증 상태는 이 화면에서 확인하지 않았습니다.")));
    runtimeValue_ = new QLabel;
    runtimeValue_->setObjectName(name("runtime.value"));
    runtimeDetail_ = new QLabel;
    runtimeDetail_->setObjectName(name("runtime.detail"));
    readinessRow(QStringLiteral("실행 환경"), runtimeValue_, runtimeDetail_);

    column->addWidget(desktopSessionReadinessViewDivider());
    column->addWidget(label(QStringLiteral("선택 권한"), bold(TavrixTypography::body()), Palette::textPrimary()));

    // The click handlers copy this guarded pointer. If the model is destroyed before the view, it
    // turns null and a click does nothing.
    QPointer<DesktopSessionReadiness> model(readiness_);
    // Builds one card and returns the two widgets that change later, the status label and the
    // button. The item string yields three names: for "loginItem" they end in ".loginItem",
    // ".loginItem.status" and ".loginItem.request".
    const auto permissionAction = [&](const char* item, const QString& title, const QString& detail,
                                      const QString& actionTitle, std::function<void()> action) {
        auto* card = new QFrame;
        card->setObjectName(name(item));
        card->setProperty("tavrixPanel", true);
        // The card has the same property as the outer panel, so the outer rule reaches it too. Its
        // own style sheet takes precedence, which gives it the field background and a radius of 8
        // instead of 12.
        card->setStyleSheet(QStringLiteral("QFrame[tavrixPanel=\"true\"] { background: %1; border: 1px solid %2; "
                                           "border-radius: 8px; }")
                                .arg(desktopSessionReadinessViewCss(Palette::fieldBackground()),
                                     desktopSessionReadinessViewCss(Palette::borderSubtle())));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        auto* line = new QHBoxLayout;
        line->addWidget(label(title, bold(TavrixTypography::body()), Palette::textPrimary()));
        line->addStretch(1);
        Card result;
        // Starts empty and gets its text from the model. The colour is fixed here, so a denied and
        // a granted status differ in wording only.
        result.status = label({}, bold(TavrixTypography::caption()), Palette::localSignal(),
                              name(item) + QStringLiteral(".status"));
        line->addWidget(result.status);
        layout->addLayout(line);
        auto* detailLabel = label(detail, TavrixTypography::caption(), Palette::textSecondary());
        detailLabel->setWordWrap(true);
        layout->addWidget(detailLabel);
        result.button = new AccessibleActionButton(actionTitle, name(item) + QStringLiteral(".request"), true, false,
                                                   std::move(action));
        layout->addWidget(result.button, 0, Qt::AlignLeft);
        column->addWidget(card);
        return result;
    };
    // The handler passes no `done`: the result comes back through changed(), which redraws the
    // whole view.
    notifications_ = permissionAction("notifications", QStringLiteral("알림"),
                                      QStringLiteral("확인만으로는 권한 창을 열지 않습니다."),
                                      QStringLiteral("알림 허용 요청"), [model] {
                                          if (model) model->requestNotifications();
                                      });
    loginItem_ = permissionAction("loginItem", QStringLiteral("자동 시작"),
                                  QStringLiteral("버튼을 누르면 로그인할 때 앱을 시작하도록 등록합니다."),
                                  QStringLiteral("자동 시작 등록"), [model] {
                                      if (model) model->registerLoginItem();
                                  });
    // With the live functions, pressing this opens no prompt. The model still reads the status
    // again and sets a message, so the press has a visible result.
    accessibility_ = permissionAction(
        "accessibility", QStringLiteral("손쉬운 사용"),
        QStringLiteral("Linux에는 이 권한이 없어 필요하지 않습니다. 버튼을 눌러도 시스템 승인 창을 열지 않습니다."),
        QStringLiteral("손쉬운 사용 요청"), [model] {
            if (model) model->requestAccessibility();
        });
    screenCapture_ = permissionAction(
        "screenCapture", QStringLiteral("화면 기록"),
        QStringLiteral("Linux에는 이 권한이 없어 필요하지 않습니다. 버튼을 눌러도 시스템 승인 창을 열지 않습니다."),
        QStringLiteral("화면 기록 요청"), [model] {
            if (model) model->requestScreenCapture();
        });

    column->addWidget(desktopSessionReadinessViewDivider());
    auto* disclosure = new QToolButton;
    disclosure->setObjectName(name("notRequested"));
    disclosure->setText(QStringLiteral("요청하지 않는 권한"));
    disclosure->setCheckable(true);
    disclosure->setChecked(false);
    // toggled fires only on a change, so the starting state is set by hand in three places that
    // must agree: unchecked, arrow to the right, content hidden.
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    auto* disclosed = new QWidget;
    auto* disclosedLayout = new QVBoxLayout(disclosed);
    disclosedLayout->setContentsMargins(18, 0, 0, 0);
    disclosedLayout->addWidget(
        label(QStringLiteral("전체 디스크 접근 · 앱 간 자동화"), TavrixTypography::caption(), Palette::textPrimary()));
    auto* disclosedDetail = label(
        QStringLiteral("현재 시작 과정에서는 이 권한을 확인하거나 요청하지 않습니다. 손쉬운 사용과 화면 기록은 위의 "
                       "선택 기능에서만 요청합니다."),
        TavrixTypography::caption(), Palette::textSecondary());
    disclosedDetail->setWordWrap(true);
    disclosedLayout->addWidget(disclosedDetail);
    // An explicit hide survives the parent being shown, so the section stays closed when the panel
    // first appears.
    disclosed->setVisible(false);
    // The open state lives in the button alone and is unknown to the model, so a redraw after
    // changed() does not fold the section. Using the content widget as context ends the connection
    // with it.
    connect(disclosure, &QToolButton::toggled, disclosed, [disclosure, disclosed](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        disclosed->setVisible(open);
    });
    column->addWidget(disclosure, 0, Qt::AlignLeft);
    column->addWidget(disclosed);

    // Message and error have separate labels because both can be set at once: with two overlapping
    // requests, one may end in a message and the other in an error.
    message_ = label({}, TavrixTypography::caption(), Palette::pass(), name("message"));
    message_->setWordWrap(true);
    column->addWidget(message_);
    error_ = label({}, TavrixTypography::caption(), Palette::fail(), name("error"));
    error_->setWordWrap(true);
    column->addWidget(error_);

    // Without the button, continueInLimitedMode is left unused, so a caller passing false can give
    // an empty function.
    if (showsLimitedContinue) {
        auto* limited = new AccessibleActionButton(QStringLiteral("제한 모드로 계속"), name("limited"), true, false,
                                                   std::move(continueInLimitedMode));
        limited->setAccessibleDescription(QStringLiteral("알림, 자동 시작, AI 연결 없이 계속합니다."));
        column->addWidget(limited, 0, Qt::AlignLeft);
    }

    // With the view as context object, this connection and the next end when the view is
    // destroyed.
    connect(readiness_, &DesktopSessionReadiness::changed, this, &DesktopSessionReadinessView::refreshFromModel);
    // A permission changed in the system shows up when the person comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [model](Qt::ApplicationState state) {
        // Reads the autostart entry and the notification service again on each activation, not
        // only the permissions. The last action message stays, since a refresh leaves it
        // untouched.
        if (state == Qt::ApplicationActive && model) model->refresh();
    });
    // Paints the model's present values at once; otherwise the status labels would stay empty
    // until the first changed().
    refreshFromModel();
}

// Rewrites the changing widgets from scratch each time, so it can run any number of times and
// needs no knowledge of what changed. After the model is gone it returns and leaves the last
// picture.
void DesktopSessionReadinessView::refreshFromModel() {
    if (!readiness_) return;
    const auto& model = *readiness_;
    const bool blocked = model.runtime() == Readiness::RuntimeCompatibility::unsupported;
    const char* symbol = blocked ? "xmark.shield.fill" : "checkmark.shield.fill";
    const QColor tone = blocked ? Palette::fail() : Palette::pass();
    // The symbol name is stored on the label too, so it can still be read when no pixmap could be
    // made and the label shows a character.
    shield_->setProperty(TavrixIcons::symbolProperty, QString::fromLatin1(symbol));
    const QPixmap pixmap = TavrixIcons::tinted(QString::fromLatin1(symbol), tone, 22);
    if (!pixmap.isNull()) {
        shield_->setPixmap(pixmap);
    } else {
        // The character replaces any pixmap, as a QLabel holds one kind of content. Text does not
        // get the pixmap's tint, so it needs its own font and colour.
        shield_->setText(blocked ? QStringLiteral("✕") : QStringLiteral("✓"));
        shield_->setFont(TavrixTypography::font(20, QFont::Bold));
        setColor(shield_, tone);
    }
    runtimeValue_->setText(blocked ? QStringLiteral("이 컴퓨터에서는 사용할 수 없음") : QStringLiteral("사용 가능"));
    setColor(runtimeValue_, blocked ? Palette::fail() : Palette::pass());
    runtimeDetail_->setText(blocked ? QStringLiteral("내장 실행 환경이 이 프로세서 아키텍처를 지원하지 않습니다.")
                                    : QStringLiteral("x86_64·arm64 Linux용 내장 실행 환경을 사용할 수 있습니다."));

    // An unsupported runtime disables all four buttons, while a busy flag affects only its own
    // card. During registration the autostart button reads "등록 중…" and is disabled; the changed()
    // after completion restores title and state. The titles repeat those given in the constructor,
    // because the busy text overwrites them, so change both places together.
    const auto show = [blocked](Card& card, const QString& status, bool busy, const QString& title,
                                const QString& busyTitle) {
        card.status->setText(status);
        card.button->setText(busy ? busyTitle : title);
        card.button->setEnabled(!blocked && !busy);
    };
    show(notifications_, Readiness::text(model.notificationStatus()), model.requestingNotifications(),
         QStringLiteral("알림 허용 요청"), QStringLiteral("요청 중…"));
    show(loginItem_, Readiness::text(model.loginItemStatus()), model.registeringLoginItem(),
         QStringLiteral("자동 시작 등록"), QStringLiteral("등록 중…"));
    show(accessibility_, Readiness::text(model.accessibilityStatus()), model.requestingAccessibility(),
         QStringLiteral("손쉬운 사용 요청"), QStringLiteral("요청 중…"));
    show(screenCapture_, Readiness::text(model.screenCaptureStatus()), model.requestingScreenCapture(),
         QStringLiteral("화면 기록 요청"), QStringLiteral("요청 중…"));
    message_->setText(model.actionMessage().value_or(QString()));
    // Visibility follows whether a value exists, not whether it has text. A hidden label takes no
    // room in the column, so the panel shrinks when a new request clears the old result.
    message_->setVisible(model.actionMessage().has_value());
    error_->setText(model.actionError().value_or(QString()));
    error_->setVisible(model.actionError().has_value());
}

} // namespace tavrix
