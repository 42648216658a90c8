// The broker's check of an attached picture, fed the file's bytes: it refuses with
// invalidRequest and nothing else, and whatever it accepts is a PNG of 33 bytes or more whose
// header names 1 to 4096 pixels each way; the same file under another digest is refused.
#include "FuzzSupport.hpp"
#include "runtime/broker/NativeTaskExecutionImageInput.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <cstdint>
#include <cstring>

namespace {

using tavrix::NativeTaskExecutionBrokerError;
using tavrix::NativeTaskExecutionImageInput;
namespace fuzz = tavrix::fuzz;

bool accepted(const NativeTaskExecutionImageInput& input, const std::filesystem::path& workingDirectory) {
    try {
        tavrix::NativeTaskExecutionImageInputValidator::validate(input, workingDirectory);
        return true;
    } catch (...) {
        fuzz::expectRefusal({NativeTaskExecutionBrokerError::invalidRequest});
        return false;
    }
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    folder.write("work/picture.png", bytes);
    const auto workingDirectory = folder.path() / "work";
    NativeTaskExecutionImageInput input{workingDirectory / "picture.png", tavrix::sha256Hex(bytes)};
    if (!accepted(input, workingDirectory)) return 0;

    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fuzz::require(size >= 33 && std::memcmp(data, signature, 8) == 0 && std::memcmp(data + 12, "IHDR", 4) == 0,
                  "accepted a file without the PNG signature and header chunk");
    const auto width = bigEndian32(data + 16);
    const auto height = bigEndian32(data + 20);
    fuzz::require(width >= 1 && width <= 4096 && height >= 1 && height <= 4096, "accepted a picture of another size");

    input.sha256[0] = input.sha256[0] == '0' ? '1' : '0';
    fuzz::require(!accepted(input, workingDirectory), "accepted the file under another digest");
    return 0;
}
