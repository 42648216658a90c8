/*
 * Shows the service contract of one CLI agent at a time and moves it between the fields and the
 * controller. Opening the form or picking a service starts a load that fills the fields; saving
 * checks them, stores a read-only contract, makes that agent the active model and dismisses the
 * form. busy_ and notice_ are shared by both paths, and sync() carries them to the widgets, so
 * code that changes them calls it afterwards.
 */
#include "app/studio/connection/StudioCLIServiceSettings.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

QLabel* cliServiceSettingsCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavrixTypography::caption());
    label->setWordWrap(true);
    return label;
}

StudioModelRoute routeOf(NativeTaskExecutionProvider provider) {
    switch (provider) {
    case NativeTaskExecutionProvider::codex:
        return StudioModelRoute::codex;
    case NativeTaskExecutionProvider::claude:
        return StudioModelRoute::claude;
    case NativeTaskExecutionProvider::gemini:
        return StudioModelRoute::gemini;
    }
    return StudioModelRoute::codex;
}

} // namespace

StudioCLIServiceSettings::StudioCLIServiceSettings(TavrixStudioStore& store, std::function<void()> dismiss,
                                                   QWidget* parent, Storage storage)
    : QWidget(parent), store_(&store), dismiss_(std::move(dismiss)),
      controller_(new StudioCLIServiceController(std::move(storage), this)) {

    auto* column = StudioViewKit::beginForm(this, identifier, QStringLiteral("CLI 서비스별 설정"), 510);

    auto* providerRow = new QHBoxLayout;
    providerRow->addWidget(new QLabel(QStringLiteral("서비스"), this));
    providerBox_ = new QComboBox(this);
    applyStudioAccessibility(providerBox_, {StudioViewKit::text(providerIdentifier), QStringLiteral("서비스")});
    // Items are added in the order of the case list, because the handler below and sync() both use
    // a position in that list as the box index.
    for (const auto provider : kNativeTaskExecutionProviderAllCases)
        providerBox_->addItem(QString::fromUtf8(rawValue(provider)));
    // activated comes from the user's choice, not from setCurrentIndex(), so sync() can move the
    // box without starting another load.
    connect(providerBox_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kNativeTaskExecutionProviderAllCases.size()))
            pickProvider(kNativeTaskExecutionProviderAllCases[static_cast<std::size_t>(index)]);
    });
    providerRow->addWidget(providerBox_, 1);
    column->addLayout(providerRow);

    model_ = new QLineEdit(this);
    applyStudioAccessibility(model_, {StudioViewKit::text(modelIdentifier), QStringLiteral("모델 이름")});
    model_->setPlaceholderText(QStringLiteral("모델 이름 · 비우면 CLI 설정을 따름"));
    column->addWidget(model_);
    directory_ = new QLineEdit(this);
    applyStudioAccessibility(directory_, {StudioViewKit::text(directoryIdentifier), QStringLiteral("작업 폴더")});
    directory_->setPlaceholderText(QStringLiteral("작업 폴더 절대 경로 · 비우면 Tavrix 전용 작업 폴더에서 실행"));
    column->addWidget(directory_);

    const auto timeout = StudioViewKit::addFormStepper(
        *column, {timeoutIdentifier, QStringLiteral("최대 대기"), 1, 300, 1, defaultTimeout}, this, [this] { sync(); });
    timeoutText_ = timeout.text;
    timeout_ = timeout.box;

    column->addWidget(cliServiceSettingsCaption(
        QStringLiteral("이 화면의 실행은 읽기·검토 범위로 제한합니다. Codex는 읽기 전용 sandbox, "
                       "Claude와 Gemini는 plan 모드를 사용합니다. 파일 쓰기 권한은 이 설정으로 "
                       "부여하지 않습니다."),
        this));
    column->addWidget(cliServiceSettingsCaption(
        QStringLiteral("선택한 모델 이름과 CLI에 전달한 설정을 기록합니다. 서비스가 실제 사용한 "
                       "모델을 응답에서 확인하지 못하면 미확인으로 남깁니다."),
        this));
    footer_ = StudioViewKit::addFormFooter(*column, {noticeIdentifier, closeIdentifier, saveIdentifier}, this, dismiss_,
                                           [this] { save(); });

    // sync() touches the provider box, the timeout and the footer, so it has to wait until all of
    // them exist.
    sync();
    load();
}

QString StudioCLIServiceSettings::model() const { return model_->text(); }
QString StudioCLIServiceSettings::directory() const { return directory_->text(); }
int StudioCLIServiceSettings::timeout() const { return timeout_->value(); }
QString StudioCLIServiceSettings::timeoutText() const { return timeoutText_->text(); }

void StudioCLIServiceSettings::pickProvider(NativeTaskExecutionProvider provider) {
    // Set before load(), which reads it to decide whose contract to fetch and, through sync(),
    // moves the box to it.
    provider_ = provider;
    load();
}

void StudioCLIServiceSettings::setNotice(std::optional<QString> notice) {
    notice_ = std::move(notice);
    sync();
}

void StudioCLIServiceSettings::sync() {
    const auto index =
        std::find(kNativeTaskExecutionProviderAllCases.begin(), kNativeTaskExecutionProviderAllCases.end(), provider_) -
        kNativeTaskExecutionProviderAllCases.begin();
    providerBox_->setCurrentIndex(static_cast<int>(index));
    timeoutText_->setText(QStringLiteral("최대 대기 %1초").arg(timeout_->value()));
    footer_.showNotice(notice_);
    providerBox_->setEnabled(!busy_);
    footer_.close->setEnabled(!busy_);
    footer_.save->setEnabled(!busy_);
}

void StudioCLIServiceSettings::load() {
    const auto provider = provider_;
    // Numbers the loads so that only the latest one ends the busy state. If load 1 is for codex
    // and load 2 for claude, a contract from load 1 finds another provider shown and leaves the
    // fields alone, and 1 differs from 2, so the form stays busy until load 2 answers.
    const auto generation = ++loadGeneration_;
    busy_ = true;
    sync();
    // The controller is a child of this form and its answers are dropped once it is gone, so the
    // callback can hold a plain this.
    controller_->load(provider, [this, provider, generation](StudioCLIServiceController::Loaded loaded) {
        if (loaded.failure) {
            notice_ = std::move(loaded.failure);
        } else if (provider == provider_) {
            // Fields only for the provider still shown; a contract or, when none is saved,
            // the defaults.
            const auto contract = loaded.contract.value_or(NativeStudioCLIServiceContract::defaultFor(provider));
            model_->setText(QString::fromStdString(contract.declaredModel.value_or(std::string())));
            // The contract keeps the folder as an encoded file URL. One that does not decode
            // leaves the field empty, just like no folder at all.
            const auto folder = contract.workingDirectory ? FileURL::decode(*contract.workingDirectory) : std::nullopt;
            directory_->setText(folder ? QString::fromStdString(folder->string()) : QString());
            // Clamped as a 64-bit value before it is narrowed to int. A saved 45 keeps the range 1
            // to 300, 600 widens it to 1 to 600, and 100000 becomes 86400. The range is set before
            // the value because a spin box cuts a value to its current range: 600 would otherwise
            // end up as 300.
            const int seconds = static_cast<int>(std::clamp<std::int64_t>(contract.timeoutSeconds, 1, 86400));
            timeout_->setRange(1, std::max(300, seconds));
            timeout_->setValue(seconds);
            notice_.reset();
        }
        if (generation == loadGeneration_) busy_ = false;
        sync();
        // Sent for failed and outdated loads too, with the provider that load was started for.
        Q_EMIT loadFinished(provider);
    });
}

void StudioCLIServiceSettings::save() {
    if (busy_) return;
    // Input of nothing but white space trims to empty and is saved as no value, which load() shows
    // as an empty field again.
    const auto model = unicode::trimWhiteSpaceAndNewlines(model_->text().toStdString());
    const auto folder = unicode::trimWhiteSpaceAndNewlines(directory_->text().toStdString());
    // Checked after trimming, so " /work" passes while "work" and "~/work" are refused. The return
    // comes before busy_ is set, leaving the form usable.
    if (!folder.empty() && folder.front() != '/') {
        setNotice(StudioViewKit::text(relativeFolderNotice));
        return;
    }
    const auto provider = provider_;
    // The authority is read-only whichever provider is chosen; no field of the form changes it.
    const auto contract =
        NativeStudioCLIServiceContract::make(provider, model.empty() ? std::nullopt : std::optional(model),
                                             folder.empty() ? std::nullopt : std::optional(FileURL::encode(folder)),
                                             timeout_->value(), NativeTaskExecutionAuthorityMode::readOnly);
    busy_ = true;
    sync();
    controller_->save(contract, [this, provider](std::optional<QString> failure) {
        if (failure) {
            // A failed save keeps the form open with its input, ready for another try.
            notice_ = std::move(failure);
            busy_ = false;
            sync();
            Q_EMIT saveFinished(false);
            return;
        }
        // The store calls and dismiss_ run code outside this form that may delete it, so the guard
        // is tested before dismiss_ and again before any member is touched afterwards.
        QPointer<StudioCLIServiceSettings> self(this);
        if (store_) {
            // Uses the provider captured when the save began, so the active model matches the
            // contract just written.
            store_->conversations().setActiveModel(routeOf(provider));
            store_->setExecutionNotice(std::string(savedNotice));
            store_->refreshExecutionAvailability();
        }
        if (self && dismiss_) dismiss_();
        if (self) {
            busy_ = false;
            sync();
            Q_EMIT saveFinished(true);
        }
    });
}

} // namespace tavrix
