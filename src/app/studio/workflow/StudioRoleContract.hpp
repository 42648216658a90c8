#pragma once
// A role's contract as the workflow controllers read it on every refresh: the run's answer, or
// none. A role the run no longer has (its plan changed) is a normal answer there and is only
// noted; any other failure is logged under the caller's name for the read.

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/workflow/NativeAgentWorkflowRole.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string_view>

namespace tavrix {

template <class Contract>
[[nodiscard]] std::optional<Contract> studioRoleContract(std::string_view where,
                                                         const std::function<std::optional<Contract>()>& read) {
    try {
        return read();
    } catch (const Error<NativeAgentWorkflowError>&) {
        noteDroppedError(where);
        return std::nullopt;
    } catch (...) {
        GuiWorker::logFailure(where, std::current_exception());
        return std::nullopt;
    }
}

} // namespace tavrix
