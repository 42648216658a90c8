// A control-plane activation document, prepared for a new data root as the initialization
// prepares the bundled one, with the bundled ownership contract, on a scratch folder:
//  - preparing refuses only with the initialization's own failures;
//  - the activation it would store (the input with its mode set), prepared again, is stored
//    byte for byte as it is (prepare -> store -> prepare -> store, byte-identical), with the same
//    ownership and for either mode.
#include "FuzzSupport.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The bundled ownership contract's bytes, which an activation names by digest.
const tavrix::Bytes& bundledOwnership() {
    static const tavrix::Bytes bytes = [] {
        const auto file = tavrix::NativeCanonicalBundle::file(tavrix::NativeControlPlaneInitialization::ownershipPath);
        if (!file) tavrix::fuzz::broken("no bundled ownership contract");
        std::ifstream in(*file, std::ios::binary);
        return tavrix::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace CP = tavrix::NativeControlPlaneInitialization;
    using Failure = CP::Failure;
    const auto& folder = fuzz::FuzzFolder::shared();
    const auto root = folder.path() / std::string(CP::rootName);
    const tavrix::Bytes& ownership = bundledOwnership();
    const tavrix::ByteView activation(data, size);
    for (const std::string_view mode : {"connected", "keep_detached"}) {
        CP::Plan plan;
        try {
            plan = CP::prepare(root, mode, activation, ownership);
        } catch (...) {
            fuzz::expectRefusal<Failure>({Failure::invalidTemplate});
            return 0;
        }
        fuzz::require(plan.mode == mode, "a plan for another mode");
        try {
            const auto again = CP::prepare(root, mode, plan.activation, ownership);
            fuzz::require(again.activation == plan.activation, "a stored activation is stored otherwise");
            fuzz::require(again.ownership == plan.ownership, "the ownership is stored otherwise");
        } catch (const std::exception& error) {
            fuzz::broken(std::string("a stored activation is refused: ") + error.what());
        }
    }
    return 0;
}
