#pragma once
// The `cli` page of the AI connection sheet: for one command-line agent at a time (codex,
// claude, gemini) the model name handed to it, the folder it starts in and the longest wait,
// saved as that provider's service contract. Every contract it writes is read-only; the form
// grants nothing. Loads and saves go through StudioCLIServiceController: on the worker pool, back
// in one queued call each.
//
// Picking another provider starts a new load. A load's fields (a contract, or the defaults when
// none is saved) are applied only while the provider it read is still the one shown, and only
// the newest load ends `busy`, so a late load of an earlier provider can never blank or replace
// what the person then saves. A read failure is reported whichever load it came from.
// A successful save selects the provider's route, leaves a notice in the store, refreshes route
// availability and closes the sheet.

#include "app/kit/StudioViewKit.hpp"
#include "app/studio/connection/StudioCLIServiceController.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContract.hpp"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tavrix {

class TavrixStudioStore;

class StudioCLIServiceSettings : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.cli";
    static constexpr const char* providerIdentifier = "tavrix.studio.cli.provider";
    static constexpr const char* modelIdentifier = "tavrix.studio.cli.model";
    static constexpr const char* directoryIdentifier = "tavrix.studio.cli.directory";
    static constexpr const char* timeoutIdentifier = "tavrix.studio.cli.timeout";
    static constexpr const char* noticeIdentifier = "tavrix.studio.cli.notice";
    static constexpr const char* closeIdentifier = "tavrix.studio.cli.close";
    static constexpr const char* saveIdentifier = "tavrix.studio.cli.save";
    static constexpr int defaultTimeout = 120;
    static constexpr const char* relativeFolderNotice = "작업 폴더는 절대 경로로 입력하세요.";
    static constexpr const char* loadFailedNotice = StudioCLIServiceController::loadFailedNotice;
    static constexpr const char* saveFailedNotice = StudioCLIServiceController::saveFailedNotice;
    static constexpr const char* savedNotice = "서비스 설정을 저장했습니다. 다음 작업에 적용합니다.";

    // The contract file work; left empty, the contract store of the provider.
    using Storage = StudioCLIServiceController::Storage;

    // `dismiss` closes the sheet.
    StudioCLIServiceSettings(TavrixStudioStore& store, std::function<void()> dismiss, QWidget* parent = nullptr,
                             Storage storage = {});

    [[nodiscard]] NativeTaskExecutionProvider provider() const { return provider_; }
    [[nodiscard]] QString model() const;
    [[nodiscard]] QString directory() const;
    [[nodiscard]] int timeout() const;
    [[nodiscard]] QString timeoutText() const;
    [[nodiscard]] std::optional<QString> notice() const { return notice_; }
    [[nodiscard]] bool isBusy() const { return busy_; }

    // As if the person picked the provider: its contract is loaded.
    void pickProvider(NativeTaskExecutionProvider provider);
    void save();

  Q_SIGNALS:
    // A load or a save finished (with or without success).
    void loadFinished(tavrix::NativeTaskExecutionProvider provider);
    void saveFinished(bool saved);

  private:
    void load();
    void setNotice(std::optional<QString> notice);
    void sync();

    QPointer<TavrixStudioStore> store_;
    std::function<void()> dismiss_;
    StudioCLIServiceController* controller_;
    NativeTaskExecutionProvider provider_ = NativeTaskExecutionProvider::codex;
    std::optional<QString> notice_;
    bool busy_ = false;
    std::uint64_t loadGeneration_ = 0;

    QComboBox* providerBox_ = nullptr;
    QLineEdit* model_ = nullptr;
    QLineEdit* directory_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QLabel* timeoutText_ = nullptr;
    StudioViewKit::FormFooter footer_;
};

} // namespace tavrix
