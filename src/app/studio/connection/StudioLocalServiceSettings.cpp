/*
 * Builds the local model form and moves its values between the widgets and the service contract.
 * The constructor creates every widget, shows the defaults and then starts a load, whose answer
 * overwrites the fields if a contract exists. Edits that affect a label or the save button go
 * through sync(), which derives those from the current widget values, `temperature_`, `notice_`
 * and `saving_`. save() takes a snapshot of the form as a contract, locks the buttons until the
 * answer arrives, and on success updates the store before closing the sheet.
 */
#include "app/studio/connection/StudioLocalServiceSettings.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <variant>

namespace tavrix {

namespace {

QLabel* wrapped(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

// Used for display only; `temperature_` keeps its full value and that is what gets saved.
QString oneDecimal(double value) { return QString::asprintf("%.1f", value); }

} // namespace

StudioLocalServiceSettings::StudioLocalServiceSettings(TavrixStudioStore& store, std::function<void()> dismiss,
                                                       QWidget* parent)
    : QWidget(parent), store_(&store), dismiss_(std::move(dismiss)),
      controller_(new StudioLocalServiceController({}, this)) {
    auto* column = StudioViewKit::beginForm(this, identifier, QStringLiteral("로컬 모델 연결"), 500);
    column->addWidget(
        wrapped(QStringLiteral("서비스에서 모델을 설치하고 서버를 시작한 뒤 주소와 이름을 저장합니다. 작업을 보낼 때 "
                               "연결을 확인하고, 실제 응답을 받은 뒤 계약 검증 기록을 남깁니다."),
                TavrixTypography::font(13), this));

    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(new QLabel(QStringLiteral("LLM 서비스"), this));
    kind_ = new QComboBox(this);
    applyStudioAccessibility(kind_, {StudioViewKit::text(kindIdentifier), QStringLiteral("LLM 서비스")});
    // Items are added in the order of `kinds`, so a box index is also an array index. The handler
    // below and setServiceKind() both rely on this.
    for (const auto& entry : kinds)
        kind_->addItem(StudioViewKit::text(entry.text));
    // `activated` fires for a choice by the person but not for setCurrentIndex(). With
    // `currentIndexChanged`, loading a contract would run pickServiceKind() and put a preset
    // address into the form.
    connect(kind_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(std::size(kinds))) pickServiceKind(kinds[index].kind);
    });
    kindRow->addWidget(kind_, 1);
    column->addLayout(kindRow);

    endpoint_ = new QLineEdit(StudioViewKit::text(defaultEndpoint), this);
    applyStudioAccessibility(endpoint_, {StudioViewKit::text(endpointIdentifier), QStringLiteral("서비스 주소")});
    endpoint_->setPlaceholderText(QStringLiteral("서비스 주소 · http://127.0.0.1:포트"));
    column->addWidget(endpoint_);
    modelNote_ = wrapped(QString(), TavrixTypography::caption(), this);
    column->addWidget(modelNote_);
    model_ = new QLineEdit(StudioViewKit::text(defaultModel), this);
    applyStudioAccessibility(model_, {StudioViewKit::text(modelIdentifier), QStringLiteral("모델 이름")});
    model_->setPlaceholderText(QStringLiteral("서비스가 제공하는 모델 이름"));
    connect(model_, &QLineEdit::textChanged, this, &StudioLocalServiceSettings::sync);
    column->addWidget(model_);

    // "응답 설정", collapsed at first.
    auto* disclosure = new QToolButton(this);
    disclosure->setObjectName(StudioViewKit::text(limitsIdentifier));
    disclosure->setText(QStringLiteral("응답 설정"));
    disclosure->setCheckable(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setAutoRaise(true);
    column->addWidget(disclosure);
    auto* limits = new QWidget(this);
    auto* limitsLayout = new QVBoxLayout(limits);
    limitsLayout->setContentsMargins(16, 0, 0, 0);
    const auto timeout = StudioViewKit::addFormStepper(*limitsLayout, {timeoutIdentifier, std::nullopt, 1, 300, 1, 120},
                                                       limits, [this] { sync(); });
    timeoutText_ = timeout.text;
    timeout_ = timeout.box;
    const auto tokens = StudioViewKit::addFormStepper(
        *limitsLayout, {tokensIdentifier, std::nullopt, 1, 8192, 128, 1024}, limits, [this] { sync(); });
    tokensText_ = tokens.text;
    maxTokens_ = tokens.box;
    auto* temperatureRow = new QHBoxLayout;
    temperatureText_ = new QLabel(limits);
    temperatureRow->addWidget(temperatureText_);
    temperatureSlider_ = new QSlider(Qt::Horizontal, limits);
    applyStudioAccessibility(temperatureSlider_,
                             {StudioViewKit::text(temperatureIdentifier), QStringLiteral("응답 다양성")});
    temperatureSlider_->setRange(0, 20);
    temperatureSlider_->setValue(2);
    // The slider counts tenths, so position 2 means 0.2 and the range 0 to 20 covers 0.0 to 2.0.
    // The connection follows setValue(2) because the handler calls sync(), which uses footer
    // buttons that are created further down.
    connect(temperatureSlider_, &QSlider::valueChanged, this, [this](int tenths) {
        temperature_ = tenths / 10.0;
        sync();
    });
    temperatureRow->addWidget(temperatureSlider_, 1);
    limitsLayout->addLayout(temperatureRow);
    limits->setVisible(false);
    // Collapsing only hides the widgets. Their values are still filled by a load and written by a
    // save.
    connect(disclosure, &QToolButton::toggled, this, [disclosure, limits](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        limits->setVisible(open);
    });
    column->addWidget(limits);

    column->addWidget(
        wrapped(QStringLiteral("외부 전송과 자동 재시도는 하지 않습니다. 중단은 응답 수신을 취소하며 모델 서버의 "
                               "작업 종료를 보장하지 않습니다."),
                TavrixTypography::caption(), this));
    footer_ = StudioViewKit::addFormFooter(*column, {noticeIdentifier, closeIdentifier, saveIdentifier}, this, dismiss_,
                                           [this] { save(); });

    // This order matters: the kind fills the model note, sync() needs the footer made just above,
    // and the load comes last so its answer finds a complete form.
    setServiceKind(serviceKind_);
    sync();
    load();
}

QString StudioLocalServiceSettings::endpoint() const { return endpoint_->text(); }
QString StudioLocalServiceSettings::model() const { return model_->text(); }
int StudioLocalServiceSettings::timeout() const { return timeout_->value(); }
int StudioLocalServiceSettings::maxTokens() const { return maxTokens_->value(); }

// Shows a kind without touching the address or the model name, so load() can use it and then fill
// in the contract's own values. The preset effects belong to pickServiceKind().
void StudioLocalServiceSettings::setServiceKind(NativeStudioLocalLLMServiceKind kind) {
    serviceKind_ = kind;
    for (int index = 0; index < static_cast<int>(std::size(kinds)); ++index)
        if (kinds[index].kind == kind) kind_->setCurrentIndex(index);
    modelNote_->setText(kind == NativeStudioLocalLLMServiceKind::ollama
                            ? QStringLiteral("Ollama에 설치한 모델 이름을 사용합니다.")
                            : QStringLiteral("서비스의 모델 목록에 표시되는 정확한 이름을 사용합니다."));
}

// Applies the presets of a picked kind, replacing whatever address was typed. Picking Ollama sets
// port 11434 and empties the model name, which disables saving until a name is entered. Picking
// llama.cpp sets port 8080 but keeps the name, and the generic compatible kind keeps both fields.
void StudioLocalServiceSettings::pickServiceKind(NativeStudioLocalLLMServiceKind kind) {
    setServiceKind(kind);
    switch (kind) {
    case NativeStudioLocalLLMServiceKind::llamaCPP:
        endpoint_->setText(QStringLiteral("http://127.0.0.1:8080"));
        break;
    case NativeStudioLocalLLMServiceKind::ollama:
        endpoint_->setText(QStringLiteral("http://127.0.0.1:11434"));
        model_->clear();
        break;
    case NativeStudioLocalLLMServiceKind::lmStudio:
        endpoint_->setText(QStringLiteral("http://127.0.0.1:1234"));
        model_->clear();
        break;
    case NativeStudioLocalLLMServiceKind::openAICompatible:
        break;
    }
    sync();
}

void StudioLocalServiceSettings::setNotice(std::optional<QString> notice) {
    notice_ = std::move(notice);
    sync();
}

void StudioLocalServiceSettings::setSaving(bool saving) {
    saving_ = saving;
    sync();
}

// Changes only labels, a property and the footer, not the inputs whose signals lead here, so it
// cannot call itself again. Call it after changing any state it reads.
void StudioLocalServiceSettings::sync() {
    timeoutText_->setText(QStringLiteral("최대 대기 %1초").arg(timeout_->value()));
    tokensText_->setText(QStringLiteral("최대 응답 %1토큰").arg(maxTokens_->value()));
    temperatureText_->setText(QStringLiteral("응답 다양성 ") + oneDecimal(temperature_));
    // The slider's own number is in tenths, so the accessible value is given as text: position 2
    // is announced as 0.2.
    temperatureSlider_->setProperty(StudioAccessibilityKeys::value, oneDecimal(temperature_));
    footer_.showNotice(notice_);
    footer_.close->setEnabled(!saving_);
    footer_.save->setText(saving_ ? QStringLiteral("저장 중…") : QStringLiteral("저장하고 선택"));
    // A name of blanks alone counts as empty here, matching the trimming that save() applies.
    footer_.save->setEnabled(!saving_ && !unicode::trimWhiteSpaceAndNewlines(model_->text().toStdString()).empty());
}

void StudioLocalServiceSettings::load() {
    // Capturing `this` relies on the controller being a child of this form: once both are gone,
    // the answer is dropped.
    controller_->load([this](StudioLocalServiceController::Loaded loaded) {
        loaded_ = true;
        // When nothing is saved yet, neither branch runs and the fields keep what they hold.
        // `loaded_` is set in all three cases, including a failed read.
        if (loaded.failure) {
            setNotice(std::move(loaded.failure));
        } else if (const auto& contract = loaded.contract) {
            // A loaded kind changes nothing else.
            setServiceKind(contract->serviceKind);
            endpoint_->setText(QString::fromStdString(contract->endpoint));
            model_->setText(QString::fromStdString(contract->model));
            // QSpinBox clamps a value outside its range, so the form may show, and later save, a
            // different limit than the contract held.
            timeout_->setValue(static_cast<int>(contract->timeoutSeconds));
            maxTokens_->setValue(static_cast<int>(contract->maxOutputTokens));
            temperature_ = contract->temperature;
            // Signals are blocked so the slider cannot round the loaded temperature. For 0.25 the
            // slider moves to lround(2.5) = 3; its handler would then set `temperature_` to 0.3,
            // and saving an untouched form would change the contract.
            temperatureSlider_->blockSignals(true);
            temperatureSlider_->setValue(static_cast<int>(std::lround(contract->temperature * 10)));
            temperatureSlider_->blockSignals(false);
            setNotice(contract->status == NativeStudioLocalLLMContractStatus::verified
                          ? std::optional(StudioViewKit::text(verifiedNotice))
                          : std::nullopt);
        }
        sync();
        Q_EMIT loadFinished();
    });
}

void StudioLocalServiceSettings::save() {
    if (saving_) return;
    const QString typed = endpoint_->text();
    // An address that is not a URL at all stops here without a word.
    const QUrl url(typed, QUrl::StrictMode);
    // This return comes before setSaving(), so the buttons stay as they were and saveFinished is
    // not emitted. A text such as /models stops here because it has no scheme.
    if (typed.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return;
    // The status written is `configured` even if the loaded contract was `verified`, since the
    // earlier check does not cover the values now in the form.
    const auto contract = NativeStudioLocalLLMServiceContract::make(
        typed.toStdString(), serviceKind_, std::nullopt,
        unicode::trimWhiteSpaceAndNewlines(model_->text().toStdString()), timeout_->value(), maxTokens_->value(),
        temperature_, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
    // The contract is already built, so edits made while the worker runs are not part of this
    // save. `saving_` also turns away a second save() until the answer comes.
    setSaving(true);
    controller_->saveConfigured(contract, [this](std::optional<QString> failure) {
        // On failure the form stays open with its values, and the save button is released for
        // another try.
        if (failure) {
            setNotice(std::move(failure));
            setSaving(false);
            Q_EMIT saveFinished(false);
            return;
        }
        // Store calls and saveFinished listeners can run code that deletes this form, so `self` is
        // tested before the widgets are used and again before `dismiss_` is read. Closing comes
        // last because it may destroy the form too.
        QPointer<StudioLocalServiceSettings> self(this);
        if (store_) {
            store_->conversations().setActiveModel(StudioModelRoute::localQwen);
            store_->setExecutionNotice(std::string(savedNotice));
            store_->refreshExecutionAvailability();
        }
        if (self) {
            setSaving(false);
            Q_EMIT saveFinished(true);
        }
        if (self && dismiss_) dismiss_();
    });
}

} // namespace tavrix
