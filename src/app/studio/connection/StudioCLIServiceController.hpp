#pragma once
// The contract file work behind the `cli` page of the AI connection sheet: loading and saving one
// command-line agent's service contract. Each call runs on the worker pool and its answer comes
// back in one queued call, dropped once the controller is gone. A load that finds no contract
// answers with none; any other read failure, and any failed save, answers with the page's Korean
// notice.

#include "app/studio/connection/StudioContractFileWork.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContract.hpp"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tavrix {

class StudioCLIServiceController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* loadFailedNotice = "기존 설정을 읽지 못했습니다. 원본 확인이 필요합니다.";
    static constexpr const char* saveFailedNotice =
        "설정을 저장하지 못했습니다. 모델 이름·작업 폴더·기존 설정을 확인하세요.";

    // The contract file work, run on the worker pool; each throws as the contract store does.
    // Left empty: the contract store of the provider at its default location.
    struct Storage {
        std::function<NativeStudioCLIServiceContract(NativeTaskExecutionProvider)> load;
        std::function<void(const NativeStudioCLIServiceContract&)> save;
    };

    // What a load found: a contract, or nothing saved yet; or the notice of a file that could not
    // be read.
    using Loaded = StudioContractFileWork::Loaded<NativeStudioCLIServiceContract>;

    explicit StudioCLIServiceController(Storage storage = {}, QObject* parent = nullptr);

    void load(NativeTaskExecutionProvider provider, std::function<void(Loaded)> done);
    // `done` receives the failure notice, or none once saved.
    void save(const NativeStudioCLIServiceContract& contract, std::function<void(std::optional<QString>)> done);

  private:
    Storage storage_;
};

} // namespace tavrix
