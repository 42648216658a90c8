/*
 * Builds the privacy settings page and keeps it level with a PrivacySettingsModel. Widget signals
 * call model methods, and the model's changed signal runs refresh, which copies model state back
 * into the widgets, so what is shown comes from the model. Login state takes a parallel path from
 * AuthManager through refreshAuth. The constructor builds the three sections before it connects
 * those signals and runs the first refresh, because refresh writes to widgets that the sections
 * create. Signal blockers, comparisons and signals that react to the user alone keep a refresh
 * from being taken for user input.
 */
#include "app/settings/PrivacySettingsView.hpp"

#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/settings/AuthManager.hpp"
#include "runtime/foundation/HttpURL.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef TAVRIX_ZENDRY_ISSUER
// A fallback for defaultModel: the guard lets a definition given by the build take precedence.
#define TAVRIX_ZENDRY_ISSUER "https://zendry.pelor.me"
#endif

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// For example, "mode" gives "settings.privacy.mode". The member is read as Latin-1, so callers
// append text that may hold other characters, such as a model id, as a QString afterwards.
QString privacySettingsViewName(const char* member) {
    return QStringLiteral("settings.privacy.") + QString::fromLatin1(member);
}

// Passing false for secondary leaves the label in its normal text colour, which the two feedback
// lines use to stand out from the explanatory notes.
QLabel* privacySettingsViewCaption(const QString& value, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    label->setFont(TavrixTypography::font(11));
    // In the theme's secondary text colour.
    if (secondary) StudioViewKit::tintText(label, Palette::textSecondary);
    return label;
}

// Buttons start in the usable style. Those that must follow the model's state go through setUsable
// later, which changes the enabled state and the style together.
QPushButton* privacySettingsViewButton(const QString& title, const QString& identifier, QWidget* parent) {
    auto* result = new QPushButton(title, parent);
    applyStudioAccessibility(result, {identifier, title});
    tavrixButtonStyle(result, true, true, false);
    return result;
}

// Enables or disables one of the page's buttons and shows it that way.
void setUsable(QPushButton* button, bool usable) {
    // Qt sets WA_ForceDisabled when this widget itself is disabled, while isEnabled is also false
    // when just a parent is. An enabled button has the attribute false: with usable true the two
    // differ and nothing is done, with usable false they match and the button is disabled. Leaving
    // early spares the restyling on refreshes that change nothing.
    if (button->testAttribute(Qt::WA_ForceDisabled) != usable) return; // shown that way already
    button->setEnabled(usable);
    tavrixButtonStyle(button, usable, true, false);
}

// The editor is not tied to the model yet; the caller does that with bindEditor.
QPlainTextEdit* editor(const QString& identifier, const QString& label, int minimumHeight, QWidget* parent) {
    auto* result = new QPlainTextEdit(parent);
    applyStudioAccessibility(result, {identifier, label});
    result->setMinimumHeight(minimumHeight);
    return result;
}

// Writes each edit into the model.
void bindEditor(QPlainTextEdit* edit, PrivacySettingsModel* model, void (PrivacySettingsModel::*set)(QString)) {
    // textChanged fires for changes made by code too, which is why showText blocks signals. The
    // edit is the context object, so the connection ends with it, and the QPointer turns null if
    // the model is destroyed first.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, model = QPointer(model), set] {
        if (model) ((*model).*set)(edit->toPlainText());
    });
}

// setPlainText resets the cursor and the undo history, so equal text is left alone. When a typed
// letter reaches the model and a refresh follows, the comparison matches and the cursor stays
// where it was.
void showText(QPlainTextEdit* edit, const QString& value) {
    if (edit->toPlainText() == value) return;
    // Without the blocker, textChanged would send this value back into the model through
    // bindEditor.
    const QSignalBlocker quiet(edit);
    edit->setPlainText(value);
}

// Empties a holder so that refresh can fill it again; the holder must have a layout. findChildren
// returns a list of its own, so taking widgets out of the layout does not disturb the loop.
void clearButtons(QWidget* holder) {
    for (auto* widget : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        holder->layout()->removeWidget(widget);
        widget->hide();
        // A refresh may run inside the click handler of one of these buttons, so deletion waits
        // for the event loop. Until then the old button is still a child, and hiding it keeps it
        // from showing beside its replacements.
        widget->deleteLater();
    }
}

// The parent owns the new model, so a page created without one deletes it along with itself. The
// uptime clock is passed as a function and is not read here.
PrivacySettingsModel* defaultModel(QObject* parent) {
    auto& defaults = TavrixUserDefaults::standard();
    return new PrivacySettingsModel(NativePrivacyPolicyStore(NativePrivacyPolicyStore::defaultSettingsURL()), nullptr,
                                    PrivacyModelSelectionStore(defaults), TAVRIX_ZENDRY_ISSUER,
                                    NativePrivacySession::systemUptime, parent);
}

} // namespace

// A model or manager passed in keeps its own owner: the page holds a QPointer, and the handlers
// test it before use. The model must be alive throughout construction, because the server heading
// and the connections below use it without a test.
PrivacySettingsView::PrivacySettingsView(PrivacySettingsModel* model, AuthManager* auth, QWidget* parent)
    : QWidget(parent), model_(model != nullptr ? model : defaultModel(this)),
      auth_(auth != nullptr ? auth : &AuthManager::shared()) {
    // The stylesheet in applyColours selects the panel by this name, so the two have to change
    // together.
    setObjectName(QString::fromLatin1(identifier));
    // A QWidget subclass does not paint a stylesheet background by itself; this attribute turns
    // that on.
    setAttribute(Qt::WA_StyledBackground, true);
    applyColours();
    // The theme is stored just after it is announced.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &PrivacySettingsView::applyColours, Qt::QueuedConnection);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(TavrixIcons::icon(QStringLiteral("lock.shield")).pixmap(18, 18));
    auto* title = new QLabel(QStringLiteral("회사 데이터 보호"), this);
    title->setObjectName(privacySettingsViewName("title"));
    title->setFont(TavrixTypography::font(13, QFont::DemiBold));
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    auto* subtitle = new QLabel(QStringLiteral("LLM에 보낼 내용을 이 기기에서 처리하는 방식을 고릅니다."), this);
    subtitle->setFont(TavrixTypography::font(12));
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);

    auto* modeBox = new QWidget(this);
    applyStudioAccessibility(modeBox, {privacySettingsViewName("mode"), QStringLiteral("회사 데이터 보호 방식")});
    auto* modeColumn = new QVBoxLayout(modeBox);
    modeColumn->setContentsMargins(0, 0, 0, 0);
    modeColumn->addWidget(new QLabel(QStringLiteral("회사 데이터 보호 방식"), modeBox));
    modes_ = new QButtonGroup(this);
    // The enum value doubles as the button id, so a click can be cast back to a mode and refresh
    // can find the button for the model's mode. A mode without an entry here would have no button,
    // and refresh would leave the earlier choice checked.
    const std::array<std::pair<NativePrivacyMode, const char*>, 3> options{{
        {NativePrivacyMode::off, "기존 방식 · 치환 없이 연결"},
        {NativePrivacyMode::substitute, "치환 보호 · 이름과 문구를 바꿔 연결"},
        {NativePrivacyMode::blockExternal, "외부 전송 차단 · 로컬 경로만 허용"},
    }};
    for (const auto& [mode, label] : options) {
        auto* radio = new QRadioButton(QString::fromUtf8(label), modeBox);
        radio->setObjectName(privacySettingsViewName("mode.") + StudioViewKit::text(rawValue(mode)));
        modes_->addButton(radio, static_cast<int>(mode));
        modeColumn->addWidget(radio);
    }
    // A choice is a request to store it; the buttons then show what the model read back.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
        if (!model_) return;
        // The click has already moved the radio button, so this puts it back to the model's
        // current mode before asking for the new one. With off in force and substitute clicked,
        // off is checked again first; substitute is checked once the model reports it. If the
        // model keeps the old mode, the page does not claim otherwise.
        refresh();
        model_->select(static_cast<NativePrivacyMode>(id));
    });
    column->addWidget(modeBox);

    feedback_ = privacySettingsViewCaption({}, this, false);
    feedback_->setObjectName(privacySettingsViewName("feedback"));
    column->addWidget(feedback_);
    column->addWidget(privacySettingsViewCaption(
        QStringLiteral("치환 보호는 연결된 텍스트 요청에 적용합니다. 파일·도구 내용을 함께 읽는 CLI 작업은 "
                       "전송 전에 멈춥니다. 치환하지 않은 내용은 zendry와 LLM에 전달됩니다."),
        this));
    // The two service names on this page mean nothing to a newcomer until they are said once.
    auto* names = privacySettingsViewCaption(QString::fromUtf8(serviceNamesNote), this);
    names->setObjectName(privacySettingsViewName("service-names"));
    column->addWidget(names);

    makeDisclosure(column, QStringLiteral("models"), QStringLiteral("로컬 모델과 brevonn 서버 연결"),
                   makeModelsSection());
    makeDisclosure(column, QStringLiteral("values"), QStringLiteral("보호할 이름과 문구"), makeValuesSection());
    makeDisclosure(column, QStringLiteral("check"), QStringLiteral("전송 없이 치환·복원 확인"), makeCheckSection());

    auto* reload = new QPushButton(QStringLiteral("저장값 다시 읽기"), this);
    applyStudioAccessibility(reload, {privacySettingsViewName("reload"), reload->text()});
    reload->setFont(TavrixTypography::font(11));
    connect(reload, &QPushButton::clicked, this, [this] {
        if (model_) model_->reload();
    });
    column->addWidget(reload, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Connected after the sections exist, since refresh and refreshAuth write to their widgets
    // without null checks.
    connect(model_.data(), &PrivacySettingsModel::changed, this, &PrivacySettingsView::refresh);
    connect(auth_.data(), &AuthManager::stateChanged, this, &PrivacySettingsView::refreshAuth);
    // The signals report later changes, so the starting state has to be copied once directly.
    refresh();
    refreshAuth();
}

// Adds a header button and its content to the column and ties their visibility together. Closed
// content is hidden and not destroyed, so refresh can go on updating it and opening it shows
// current values.
QWidget* PrivacySettingsView::makeDisclosure(QVBoxLayout* column, const QString& member, const QString& title,
                                             QWidget* content) {
    auto* toggle = new QToolButton(this);
    applyStudioAccessibility(toggle,
                             {QStringLiteral("settings.privacy.") + member + QStringLiteral(".disclosure"), title});
    toggle->setText(title);
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    content->setObjectName(QStringLiteral("settings.privacy.") + member);
    content->setVisible(false);
    // toggled follows the checked state, so the arrow and the content stay in step whether a click
    // or code changes it.
    connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    column->addWidget(toggle);
    column->addWidget(content);
    return content;
}

// Fills the member pointers that refresh and refreshAuth rely on. The two model lists start as
// empty holders, because their buttons depend on what the model has discovered.
QWidget* PrivacySettingsView::makeModelsSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);

    discoverLocal_ = privacySettingsViewButton(QStringLiteral("이 기기에서 모델 찾기"),
                                               privacySettingsViewName("discover-local"), section);
    connect(discoverLocal_, &QPushButton::clicked, this, [this] {
        if (model_) model_->discoverLocal();
    });
    column->addWidget(discoverLocal_, 0, Qt::AlignLeft);
    column->addWidget(privacySettingsViewCaption(
        QStringLiteral("127.0.0.1의 Ollama(11434), llamafile(8080), LM Studio(1234)를 확인합니다."), section));
    localModels_ = new QWidget(section);
    localModels_->setObjectName(privacySettingsViewName("local-models"));
    // The layout installs itself on the widget, which then owns it, so the pointer is not kept;
    // clearButtons and refresh reach it through layout().
    new QVBoxLayout(localModels_);
    localModels_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(localModels_);

    auto* divider = new QFrame(section);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    // The issuer is read once here and refresh does not touch the heading, so a model whose issuer
    // changed later would keep the old text.
    auto* heading = new QLabel(serverHeading(model_->issuer()), section);
    heading->setObjectName(privacySettingsViewName("server-heading"));
    heading->setFont(TavrixTypography::font(12, QFont::Bold));
    column->addWidget(heading);

    auto* row = new QHBoxLayout;
    login_ = privacySettingsViewButton(QStringLiteral("zendry 로그인"), privacySettingsViewName("login"), section);
    connect(login_, &QPushButton::clicked, this, [this] {
        if (auth_) auth_->startLogin();
    });
    discoverServer_ = privacySettingsViewButton(QStringLiteral("서버 연결 불러오기"),
                                                privacySettingsViewName("discover-server"), section);
    connect(discoverServer_, &QPushButton::clicked, this, [this] {
        // The token may arrive after the page is gone, so the callback holds the model's QPointer
        // and not this. Without a login it receives nullopt, which is passed on so that the model
        // decides what to do.
        tokenProvider()([model = model_](std::optional<std::string> token) {
            if (model) model->discoverServer(std::move(token));
        });
    });
    row->addWidget(login_, 0, Qt::AlignVCenter);
    row->addWidget(discoverServer_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    loginCaption_ = privacySettingsViewCaption({}, section);
    loginCaption_->setObjectName(privacySettingsViewName("login-caption"));
    column->addWidget(loginCaption_);
    brevonnModels_ = new QWidget(section);
    brevonnModels_->setObjectName(privacySettingsViewName("brevonn-models"));
    new QVBoxLayout(brevonnModels_);
    brevonnModels_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(brevonnModels_);

    serverControls_ = new QWidget(section);
    serverControls_->setObjectName(privacySettingsViewName("server-controls"));
    auto* server = new QVBoxLayout(serverControls_);
    server->setContentsMargins(0, 0, 0, 0);
    server->addWidget(new QLabel(QStringLiteral("모델 계정 연결"), serverControls_));
    serverConnection_ = new QComboBox(serverControls_);
    applyStudioAccessibility(serverConnection_,
                             {privacySettingsViewName("server-connection"), QStringLiteral("모델 계정 연결")});
    // activated reports a pick by the user and not a setCurrentIndex call, so refresh does not
    // trigger this handler. The id is taken from the item data because the visible text also
    // contains the provider.
    connect(serverConnection_, &QComboBox::activated, this, [this](int index) {
        if (model_ && index >= 0) model_->setServerConnectionID(serverConnection_->itemData(index).toString());
    });
    server->addWidget(serverConnection_);
    serverModel_ = new QLineEdit(serverControls_);
    applyStudioAccessibility(serverModel_,
                             {privacySettingsViewName("server-model"), QStringLiteral("연결에서 사용할 모델 ID")});
    serverModel_->setPlaceholderText(QStringLiteral("연결에서 사용할 모델 ID"));
    // textEdited skips changes made through setText, so refresh can fill this field without a
    // blocker, unlike the plain text editors.
    connect(serverModel_, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (model_) model_->setServerModelID(value);
    });
    server->addWidget(serverModel_);
    auto* selectServer = privacySettingsViewButton(QStringLiteral("이 서버 모델 선택"),
                                                   privacySettingsViewName("select-server-model"), serverControls_);
    // The connection and the model ID have already reached the model through the two handlers
    // above, so the click carries no values.
    connect(selectServer, &QPushButton::clicked, this, [this] {
        if (model_) model_->selectServerModel();
    });
    server->addWidget(selectServer, 0, Qt::AlignLeft);
    column->addWidget(serverControls_);

    column->addWidget(privacySettingsViewCaption(
        QStringLiteral("서버 모델은 zendry 인증 경로로 연결합니다. 회사 데이터는 선택한 보호 방식대로 처리합니다."),
        section));
    // Kept apart from the feedback line at the top of the page, so a connection message and a
    // protection message do not overwrite each other.
    connectionFeedback_ = privacySettingsViewCaption({}, section, false);
    connectionFeedback_->setObjectName(privacySettingsViewName("connection-feedback"));
    column->addWidget(connectionFeedback_);
    selected_ = new QLabel(section);
    selected_->setObjectName(privacySettingsViewName("selected-model"));
    selected_->setFont(TavrixTypography::font(12));
    column->addWidget(selected_);
    prompt_ = editor(privacySettingsViewName("prompt"), QStringLiteral("선택한 모델에 보낼 내용"), 90, section);
    // The prompt reaches the model as it is typed, so the send handler passes no text, and refresh
    // decides from the model's copy whether sending is possible.
    bindEditor(prompt_, model_.data(), &PrivacySettingsModel::setModelPrompt);
    column->addWidget(prompt_);
    send_ = privacySettingsViewButton(QStringLiteral("선택한 모델에 보내기"), privacySettingsViewName("send"), section);
    // The model receives the provider and not a token, so the login is checked when the provider
    // is called.
    connect(send_, &QPushButton::clicked, this, [this] {
        if (model_) model_->send(tokenProvider());
    });
    column->addWidget(send_, 0, Qt::AlignLeft);
    reply_ = new QLabel(section);
    reply_->setObjectName(privacySettingsViewName("reply"));
    reply_->setWordWrap(true);
    reply_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(reply_);
    return section;
}

// Typing changes the draft held by the model, and the button asks the model to save it. refresh
// shows that draft, so unsaved text is not lost when something else on the page changes.
QWidget* PrivacySettingsView::makeValuesSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(privacySettingsViewCaption(
        QStringLiteral("회사명·이름·계약번호 등을 한 줄에 하나씩 입력합니다. 목록 저장을 누르면 이 기기에만 "
                       "보관합니다. 이메일과 한국 전화번호도 패턴으로 찾습니다."),
        section));
    values_ = editor(privacySettingsViewName("values-editor"), QStringLiteral("보호할 이름과 문구 목록"), 80, section);
    bindEditor(values_, model_.data(), &PrivacySettingsModel::setProtectedValuesDraft);
    column->addWidget(values_);
    auto* save =
        privacySettingsViewButton(QStringLiteral("목록 저장"), privacySettingsViewName("save-values"), section);
    connect(save, &QPushButton::clicked, this, [this] {
        if (model_) model_->saveValues();
    });
    column->addWidget(save, 0, Qt::AlignLeft);
    return section;
}

// The steps run from source text to preview, then from a substituted reply to restoration. Each
// button is a bare request; the texts pass through the model's properties, which the bound editors
// fill.
QWidget* PrivacySettingsView::makeCheckSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    source_ = editor(privacySettingsViewName("source"), QStringLiteral("치환할 원문"), 70, section);
    bindEditor(source_, model_.data(), &PrivacySettingsModel::setSourceText);
    column->addWidget(source_);
    auto* preview =
        privacySettingsViewButton(QStringLiteral("치환 미리보기"), privacySettingsViewName("preview"), section);
    connect(preview, &QPushButton::clicked, this, [this] {
        if (model_) model_->preview();
    });
    column->addWidget(preview, 0, Qt::AlignLeft);

    // Groups everything that needs a preview first, so refresh can hide it with one call while
    // there is no protected text.
    result_ = new QWidget(section);
    result_->setObjectName(privacySettingsViewName("result"));
    auto* result = new QVBoxLayout(result_);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(8);
    protectedText_ = new QLabel(result_);
    protectedText_->setObjectName(privacySettingsViewName("protected-text"));
    protectedText_->setWordWrap(true);
    protectedText_->setFont(TavrixTypography::font(11, QFont::Normal, TavrixTypography::Design::monospaced));
    protectedText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result->addWidget(protectedText_);
    protectedReply_ =
        editor(privacySettingsViewName("protected-reply"), QStringLiteral("같은 요청의 치환된 답변"), 70, result_);
    bindEditor(protectedReply_, model_.data(), &PrivacySettingsModel::setProtectedReply);
    result->addWidget(protectedReply_);
    auto* restore =
        privacySettingsViewButton(QStringLiteral("이 기기에서 복원"), privacySettingsViewName("restore"), result_);
    connect(restore, &QPushButton::clicked, this, [this] {
        if (model_) model_->restore();
    });
    result->addWidget(restore, 0, Qt::AlignLeft);
    restoredText_ = new QLabel(result_);
    restoredText_->setObjectName(privacySettingsViewName("restored-text"));
    restoredText_->setWordWrap(true);
    restoredText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result->addWidget(restoredText_);
    column->addWidget(result_);
    return section;
}

// An issuer that parses as a URL is cut down to its host, dropping scheme, port and path. Text
// that does not parse is shown whole, so the heading is not left without a name.
QString PrivacySettingsView::serverHeading(const std::string& issuer) {
    const auto url = HttpURL::parse(issuer);
    return QStringLiteral("brevonn · ") + StudioViewKit::text(url ? url->host : issuer);
}

// The returned function copies the QPointer and does not refer to the page, so it can be called
// after the page is destroyed.
PrivacySettingsModel::TokenProvider PrivacySettingsView::tokenProvider() const {
    return [auth = auth_](std::function<void(std::optional<std::string>)> done) {
        // Login is tested at the time of the call. A missing manager or login answers at once with
        // nullopt, so the caller is not left waiting; otherwise the callback is handed over to the
        // manager.
        if (!auth || !auth->isAuthenticated()) return done(std::nullopt);
        auth->requestAccessToken(std::move(done));
    };
}

void PrivacySettingsView::applyColours() {
    // The dot in the object name is escaped, since a bare one would make the selector read
    // "privacy" as a class. Selecting by name keeps the background and rounded corners off the
    // child widgets.
    setStyleSheet(QStringLiteral("#settings\\.privacy { background: %1; border-radius: 12px; color: %2; }")
                      .arg(Palette::panelBackground().name(), Palette::textPrimary().name()));
}

// Hiding a parent also brings this event to the page, so leaving the page in either way drops the
// preview.
void PrivacySettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (model_) model_->clearPreview();
}

// Just the wording changes: the login button stays usable when logged in, so the user can log in
// again.
void PrivacySettingsView::refreshAuth() {
    if (!auth_) return;
    const bool in = auth_->isAuthenticated();
    login_->setText(in ? QStringLiteral("zendry 다시 로그인") : QStringLiteral("zendry 로그인"));
    loginCaption_->setText(in ? QStringLiteral("zendry에 로그인했습니다.")
                              : QStringLiteral("브라우저 로그인을 마친 뒤 서버 연결을 불러오세요."));
}

// Copies the whole model state into the widgets and is run after each announced change. It must
// not write to the model, or a change would answer itself with another one.
void PrivacySettingsView::refresh() {
    if (!model_) return;
    const PrivacySettingsModel& model = *model_;
    // setChecked does not emit idClicked, so this cannot ask for a mode change. The lookup gives
    // null for a mode that has no button.
    if (auto* checked = modes_->button(static_cast<int>(model.mode()))) checked->setChecked(true);
    feedback_->setText(model.feedback());

    const bool busy = model.busy();
    setUsable(discoverLocal_, !busy);
    setUsable(discoverServer_, !busy);

    // The buttons are rebuilt when the ids differ from those last shown, in content or order: a, b
    // becoming b, a counts as a change. Otherwise they stay, so unrelated refreshes do not take
    // away a button that has the focus or is being pressed.
    std::vector<std::string> localIDs;
    for (const auto& entry : model.localModels())
        localIDs.push_back(entry.id());
    if (localIDs != shownLocal_) {
        shownLocal_ = localIDs;
        clearButtons(localModels_);
        for (const auto& entry : model.localModels()) {
            const QString title = StudioViewKit::text(entry.source) + QStringLiteral(" · ") +
                                  StudioViewKit::text(entry.model) + QStringLiteral(" 선택");
            auto* choice = privacySettingsViewButton(
                title, privacySettingsViewName("local-model.") + StudioViewKit::text(entry.id()), localModels_);
            // The entry is captured by copy, so the button keeps a valid one after the model
            // replaces its list.
            connect(choice, &QPushButton::clicked, this, [this, entry] {
                if (model_) model_->selectModel(entry);
            });
            localModels_->layout()->addWidget(choice);
        }
    }
    std::vector<std::string> brevonnIDs;
    for (const auto& entry : model.brevonnModels())
        brevonnIDs.push_back(entry.id());
    // Uses its own holder and its own record of shown ids, so a change in one list leaves the
    // buttons of the other alone.
    if (brevonnIDs != shownBrevonn_) {
        shownBrevonn_ = brevonnIDs;
        clearButtons(brevonnModels_);
        for (const auto& entry : model.brevonnModels()) {
            const QString title =
                QStringLiteral("brevonn · ") + StudioViewKit::text(entry.model) + QStringLiteral(" 선택");
            auto* choice = privacySettingsViewButton(
                title, privacySettingsViewName("brevonn-model.") + StudioViewKit::text(entry.id()), brevonnModels_);
            connect(choice, &QPushButton::clicked, this, [this, entry] {
                if (model_) model_->selectModel(entry);
            });
            brevonnModels_->layout()->addWidget(choice);
        }
    }
    // While the section is closed this just records the wish; the controls appear once the section
    // is opened.
    serverControls_->setVisible(!model.serverConnections().empty());
    if (model.serverConnections() != shownConnections_) {
        shownConnections_ = model.serverConnections();
        // clear and the first addItem both move the current index, to -1 and then 0; the blocker
        // hides these passing states from listeners.
        const QSignalBlocker quiet(serverConnection_);
        serverConnection_->clear();
        for (const auto& connection : shownConnections_) {
            serverConnection_->addItem(StudioViewKit::text(connection.provider) + QStringLiteral(" · ") +
                                           StudioViewKit::text(connection.id),
                                       StudioViewKit::text(connection.id));
        }
    }
    {
        const QSignalBlocker quiet(serverConnection_);
        // Runs even when the list is unchanged, because the model's choice may have moved by
        // itself. An id that is not in the list gives -1, which leaves the box with no selection.
        serverConnection_->setCurrentIndex(serverConnection_->findData(model.serverConnectionID()));
    }
    // setText moves the cursor to the end, so it is skipped while the field already matches, as it
    // does when the user is typing in the middle.
    if (serverModel_->text() != model.serverModelID()) serverModel_->setText(model.serverModelID());

    connectionFeedback_->setText(model.connectionFeedback());
    selected_->setVisible(model.selectedModel().has_value());
    if (model.selectedModel()) {
        selected_->setText(QStringLiteral("선택: ") + StudioViewKit::text(model.selectedModel()->source) +
                           QStringLiteral(" · ") + StudioViewKit::text(model.selectedModel()->model));
    }
    showText(prompt_, model.modelPrompt());
    send_->setText(busy ? QStringLiteral("연결 중…") : QStringLiteral("선택한 모델에 보내기"));
    // Sending needs an idle model and a prompt: busy with text gives false, idle with an empty
    // prompt gives false, idle with text gives true.
    setUsable(send_, !busy && !model.modelPrompt().isEmpty());
    reply_->setVisible(!model.modelReply().isEmpty());
    reply_->setText(model.modelReply());

    showText(values_, model.protectedValuesDraft());
    showText(source_, model.sourceText());
    // Hides the reply editor and the restored text as well once the protected text is empty, while
    // their contents are still updated below.
    result_->setVisible(!model.protectedText().isEmpty());
    protectedText_->setText(model.protectedText());
    showText(protectedReply_, model.protectedReply());
    restoredText_->setText(model.restoredText());
}

} // namespace tavrix
