#pragma once
// The `local` page of the AI connection sheet: the kind of model server on this computer, its
// loopback address, the exact model name and three answer limits, saved as the local model
// service contract. The contract is read when the form opens and written when it is saved, both
// through StudioLocalServiceController on the worker pool; the results come back in one queued
// call each. Saving selects the local
// route, leaves a notice in the store, refreshes route availability and closes the sheet. The
// form never calls the model server: the connection is checked when a task is sent.

#include "app/kit/StudioViewKit.hpp"
#include "app/studio/connection/StudioLocalServiceController.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceKind.hpp"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;
class QToolButton;

namespace tavrix {

class TavrixStudioStore;

class StudioLocalServiceSettings : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.local";
    static constexpr const char* kindIdentifier = "tavrix.studio.local.kind";
    static constexpr const char* endpointIdentifier = "tavrix.studio.local.endpoint";
    static constexpr const char* modelIdentifier = "tavrix.studio.local.model";
    static constexpr const char* saveIdentifier = "tavrix.studio.local.save";
    static constexpr const char* closeIdentifier = "tavrix.studio.local.close";
    static constexpr const char* noticeIdentifier = "tavrix.studio.local.notice";
    static constexpr const char* limitsIdentifier = "tavrix.studio.local.limits";
    static constexpr const char* timeoutIdentifier = "tavrix.studio.local.timeout";
    static constexpr const char* tokensIdentifier = "tavrix.studio.local.max-tokens";
    static constexpr const char* temperatureIdentifier = "tavrix.studio.local.temperature";
    static constexpr const char* defaultEndpoint = "http://127.0.0.1:8080";
    static constexpr const char* defaultModel = "tavrix-qwen3.5-2b";
    static constexpr const char* verifiedNotice =
        "이 설정으로 실제 응답을 받아 검증한 기록이 있습니다. 새 작업에서도 연결을 다시 확인합니다.";
    static constexpr const char* loadFailedNotice = StudioLocalServiceController::loadFailedNotice;
    static constexpr const char* saveFailedNotice = StudioLocalServiceController::saveFailedNotice;
    static constexpr const char* savedNotice = "로컬 설정을 저장했습니다. 작업을 보내면 연결과 모델을 확인합니다.";

    struct Kind {
        const char* text;
        NativeStudioLocalLLMServiceKind kind;
    };
    static constexpr Kind kinds[] = {
        {"llama.cpp", NativeStudioLocalLLMServiceKind::llamaCPP},
        {"Ollama", NativeStudioLocalLLMServiceKind::ollama},
        {"LM Studio", NativeStudioLocalLLMServiceKind::lmStudio},
        {"기타 로컬 호환 서비스", NativeStudioLocalLLMServiceKind::openAICompatible},
    };

    // `dismiss` closes the sheet.
    StudioLocalServiceSettings(TavrixStudioStore& store, std::function<void()> dismiss, QWidget* parent = nullptr);

    [[nodiscard]] NativeStudioLocalLLMServiceKind serviceKind() const { return serviceKind_; }
    [[nodiscard]] QString endpoint() const;
    [[nodiscard]] QString model() const;
    [[nodiscard]] int timeout() const;
    [[nodiscard]] int maxTokens() const;
    [[nodiscard]] double temperature() const { return temperature_; }
    [[nodiscard]] std::optional<QString> notice() const { return notice_; }
    [[nodiscard]] bool isSaving() const { return saving_; }
    [[nodiscard]] bool hasLoaded() const { return loaded_; }

    // As if the person picked the kind: its address and model effect applies.
    void pickServiceKind(NativeStudioLocalLLMServiceKind kind);
    void save();

  Q_SIGNALS:
    // The load or a save finished (with or without success).
    void loadFinished();
    void saveFinished(bool saved);

  private:
    void setServiceKind(NativeStudioLocalLLMServiceKind kind);
    void setNotice(std::optional<QString> notice);
    void setSaving(bool saving);
    void sync();
    void load();

    QPointer<TavrixStudioStore> store_;
    std::function<void()> dismiss_;
    StudioLocalServiceController* controller_;
    NativeStudioLocalLLMServiceKind serviceKind_ = NativeStudioLocalLLMServiceKind::llamaCPP;
    double temperature_ = 0.2;
    std::optional<QString> notice_;
    bool saving_ = false;
    bool loaded_ = false;

    QComboBox* kind_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QLabel* modelNote_ = nullptr;
    QLineEdit* model_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QSpinBox* maxTokens_ = nullptr;
    QLabel* timeoutText_ = nullptr;
    QLabel* tokensText_ = nullptr;
    QLabel* temperatureText_ = nullptr;
    QSlider* temperatureSlider_ = nullptr;
    StudioViewKit::FormFooter footer_;
};

} // namespace tavrix
