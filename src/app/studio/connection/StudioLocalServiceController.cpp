/*
 * Binds the shared load and save steps to the local model contract store. Storage functions given
 * by the caller take its place.
 */
#include "app/studio/connection/StudioLocalServiceController.hpp"

#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"

#include <utility>

namespace tavrix {

StudioLocalServiceController::StudioLocalServiceController(Storage storage, QObject* parent)
    : QObject(parent), storage_(std::move(storage)) {
    // The two functions are defaulted independently, so a caller may replace one alone. The store
    // object is constructed inside the call and therefore on the worker.
    if (!storage_.load) storage_.load = [] { return NativeStudioLocalLLMContractStore().load(); };
    if (!storage_.saveConfigured)
        storage_.saveConfigured = [](const NativeStudioLocalLLMServiceContract& contract) {
            (void)NativeStudioLocalLLMContractStore().saveConfigured(contract);
        };
}

void StudioLocalServiceController::load(std::function<void(Loaded)> done) {
    StudioContractFileWork::load<NativeStudioLocalLLMContractError>(this, storage_.load, loadFailedNotice,
                                                                    std::move(done));
}

void StudioLocalServiceController::saveConfigured(const NativeStudioLocalLLMServiceContract& contract,
                                                  std::function<void(std::optional<QString>)> done) {
    // The closure copies the contract and the function, because the caller's reference may be gone
    // when the worker runs.
    StudioContractFileWork::save(
        this, [save = storage_.saveConfigured, contract] { save(contract); }, saveFailedNotice, std::move(done));
}

} // namespace tavrix
