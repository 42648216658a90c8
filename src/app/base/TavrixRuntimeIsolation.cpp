/*
 * Resolves the process's data roots from its environment, keeping each answer in a function-local
 * static that is initialised once, even with several threads calling.
 */
#include "app/base/TavrixRuntimeIsolation.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"

namespace tavrix::TavrixRuntimeIsolation {

std::optional<std::filesystem::path> resolveTestDataRoot(const Environment& environment) {
    const auto raw = lookup(environment, std::string(NativeRuntimeDataRoot::testEnvironmentKey));
    // Absent and empty count alike as no test root; only other values are validated.
    if (!raw || raw->empty()) return std::nullopt;
    try {
        return NativeRuntimeDataRoot::validatedTestRoot(*raw, environment);
    } catch (const Error<NativeRuntimeDataRootError>& error) {
        NativeRuntimeDataRoot::stopForUnsafeTestRoot(error.code());
    }
}

const std::optional<std::filesystem::path>& testDataRoot() {
    // Changes to the environment after the first call have no effect here.
    static const std::optional<std::filesystem::path> root = resolveTestDataRoot(processEnvironment());
    return root;
}

const std::filesystem::path& applicationSupportRoot() {
    static const std::filesystem::path root = NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment());
    return root;
}

} // namespace tavrix::TavrixRuntimeIsolation
