#pragma once
// The contract file work behind the `local` page of the AI connection sheet: loading the local
// model service contract and saving it as configured. Each call runs on the worker pool and its
// answer comes back in one queued call, dropped once the controller is gone. A load that finds no
// contract answers with none; any other read failure, and any failed save, answers with the
// page's Korean notice. Nothing here calls the model server.

#include "app/studio/connection/StudioContractFileWork.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tavrix {

class StudioLocalServiceController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* loadFailedNotice = "기존 설정을 읽지 못했습니다. 원본을 보존하고 확인이 필요합니다.";
    static constexpr const char* saveFailedNotice =
        "설정을 저장하지 못했습니다. 모델 이름과 파일 접근 상태를 확인하세요.";

    // The contract file work, run on the worker pool; each throws as the contract store does.
    // Left empty: the contract store at its default location.
    struct Storage {
        std::function<NativeStudioLocalLLMServiceContract()> load;
        std::function<void(const NativeStudioLocalLLMServiceContract&)> saveConfigured;
    };

    // What a load found: a contract, or nothing saved yet; or the notice of a file that could not
    // be read.
    using Loaded = StudioContractFileWork::Loaded<NativeStudioLocalLLMServiceContract>;

    explicit StudioLocalServiceController(Storage storage = {}, QObject* parent = nullptr);

    void load(std::function<void(Loaded)> done);
    // `done` receives the failure notice, or none once saved.
    void saveConfigured(const NativeStudioLocalLLMServiceContract& contract,
                        std::function<void(std::optional<QString>)> done);

  private:
    Storage storage_;
};

} // namespace tavrix
