// The transfer bundle's manifest reader refuses only with the manual transfer cases it may
// raise, and what it accepts is its own canonical form: writing the manifest back gives the
// same bytes, which read back to the same manifest.
#include "FuzzSupport.hpp"
#include "runtime/transfer/NativeTransferBundleInspection.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Bundle = tavrix::NativeTransferBundle;
    using tavrix::NativeManualTransfer::Failure;
    const tavrix::ByteView bytes(data, size);
    Bundle::Manifest manifest;
    try {
        manifest = Bundle::readManifest(bytes);
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({Failure::invalidBundle, Failure::unsafePath, Failure::sizeLimit});
        return 0;
    }
    const tavrix::Bytes written = Bundle::manifestBytes(manifest);
    tavrix::fuzz::require(written == tavrix::Bytes(bytes.begin(), bytes.end()), "accepted bytes are not canonical");
    tavrix::fuzz::require(Bundle::readManifest(written) == manifest, "written manifest reads back otherwise");
    return 0;
}
