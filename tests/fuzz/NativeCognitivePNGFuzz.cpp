// The cognitive adapter's PNG container check, fed any bytes as a picture declared with the
// size its header names (or 1x1): it always answers, and whatever it accepts starts with the
// signature and IHDR, ends with an empty IEND and holds at most 8 MiB.
#include "FuzzSupport.hpp"
#include "runtime/cognitive/NativeCognitiveWorkflowAdapter.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    using tavrix::NativeCognitiveWorkflowAdapter;
    const auto bigEndian32 = [&](std::size_t offset) -> std::int64_t {
        if (size < offset + 4) return 1;
        return (std::int64_t{data[offset]} << 24) | (std::int64_t{data[offset + 1]} << 16) |
               (std::int64_t{data[offset + 2]} << 8) | std::int64_t{data[offset + 3]};
    };
    tavrix::NativeCognitiveGeneratedImage image{tavrix::Bytes(data, data + size), "image/png", bigEndian32(16),
                                                bigEndian32(20)};
    if (NativeCognitiveWorkflowAdapter::validatePNG(image) != tavrix::NativeCognitivePNGValidation::validImage)
        return 0;
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::uint8_t end[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    fuzz::require(size > 44 && size <= NativeCognitiveWorkflowAdapter::maximumImageBytes,
                  "accepted a size out of range");
    fuzz::require(std::memcmp(data, signature, 8) == 0 && std::memcmp(data + 12, "IHDR", 4) == 0,
                  "accepted a file without the signature and header chunk");
    fuzz::require(std::memcmp(data + size - 12, end, 8) == 0, "accepted a file that does not end with an empty IEND");
    return 0;
}
