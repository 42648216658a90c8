/*
 * Supplies the default contract store functions and passes each load or save to
 * StudioContractFileWork, with this controller as context and the notice to answer with on
 * failure.
 */
#include "app/studio/connection/StudioCLIServiceController.hpp"

#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"

#include <utility>

namespace tavrix {

StudioCLIServiceController::StudioCLIServiceController(Storage storage, QObject* parent)
    : QObject(parent), storage_(std::move(storage)) {
    // Each function is defaulted separately, so a caller may replace load alone and still save
    // through the contract store.
    if (!storage_.load)
        storage_.load = [](NativeTaskExecutionProvider provider) {
            return NativeStudioCLIServiceContractStore(provider).load();
        };
    if (!storage_.save)
        storage_.save = [](const NativeStudioCLIServiceContract& contract) {
            (void)NativeStudioCLIServiceContractStore(contract.provider).save(contract);
        };
}

void StudioCLIServiceController::load(NativeTaskExecutionProvider provider, std::function<void(Loaded)> done) {
    StudioContractFileWork::load<NativeStudioCLIServiceContractError>(
        this, [load = storage_.load, provider] { return load(provider); }, loadFailedNotice, std::move(done));
}

void StudioCLIServiceController::save(const NativeStudioCLIServiceContract& contract,
                                      std::function<void(std::optional<QString>)> done) {
    // The work owns copies of the function and the contract, so neither the caller's reference nor
    // storage_ has to outlive this call.
    StudioContractFileWork::save(
        this, [save = storage_.save, contract] { save(contract); }, saveFailedNotice, std::move(done));
}

} // namespace tavrix
