#pragma once
// Keeps the local model service contract in <data root>/studio/local-llm-service.json.
// (the file handling is added with the secure directory helper; for now: validation)

#include "foundation/Error.hpp"
#include "localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "localmodel/NativeStudioLocalLLMServiceContract.hpp"

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioLocalLLMContractError, missing, invalid, unsafeFilesystem, staleRevision,
                   durabilityFailure)

class NativeStudioLocalLLMContractStore {
public:
    // Throws `invalid` at the first rule the contract breaks.
    static void validate(const NativeStudioLocalLLMServiceContract& contract);
};

} // namespace tavrix
