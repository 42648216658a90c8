#include "runtime/broker/NativeTaskExecutionImageInput.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>

namespace tavrix {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr off_t kMinimumFileBytes = 33;
constexpr off_t kMaximumFileBytes = 20971520;
constexpr std::uint32_t kMaximumSide = 4096;

[[noreturn]] void refuse() { fail(NativeTaskExecutionBrokerError::invalidRequest); }

std::string lowercased(std::string text) {
    for (auto& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// The path with every symbolic link resolved; refused when any part does not exist.
std::string resolvedPath(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        refuse();
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The width and height the decoder reports for the first image, or false when it refuses the bytes.
struct PngReadState {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (count > state->size - state->offset) {
        png_error(png, "read past end");
    }
    std::memcpy(out, state->data + state->offset, count);
    state->offset += count;
}

void silentWarning(png_structp, png_const_charp) {}

// Refusals are reported by the check, not printed by the decoder.
[[noreturn]] void silentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

std::uint32_t bigEndian32(const Bytes& bytes, std::size_t offset) {
    return (std::uint32_t(bytes[offset]) << 24) | (std::uint32_t(bytes[offset + 1]) << 16) |
           (std::uint32_t(bytes[offset + 2]) << 8) | std::uint32_t(bytes[offset + 3]);
}

// Every chunk the decoder reads before the image data fits in the bytes left after it. A chunk
// may declare up to 2 GiB, and the decoder would set that much memory aside before finding the
// bytes missing, so a length past the end is refused here first.
bool chunksFitUpToImageData(const Bytes& bytes) {
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t length = bigEndian32(bytes, at);
        if (length + 12 > bytes.size() - at) return false;
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) return true;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

bool decodedDimensions(const Bytes& bytes, std::uint32_t& width, std::uint32_t& height) {
    if (!chunksFitUpToImageData(bytes)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, silentError, silentWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngReadState state{bytes.data(), bytes.size(), 0};
    // Only trivially destructible locals live across the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, readFromMemory);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

void NativeTaskExecutionImageInputValidator::validate(const NativeTaskExecutionImageInput& input,
                                                      const std::optional<std::filesystem::path>& workingDirectory) {
    // 1-4: the cheap checks of form first.
    if (!workingDirectory || workingDirectory->native().empty() || workingDirectory->native().front() != '/') {
        refuse();
    }
    const std::string& filePath = input.fileURL.native();
    if (filePath.empty() || filePath.front() != '/') {
        refuse();
    }
    if (lowercased(input.fileURL.extension().string()) != ".png") {
        refuse();
    }
    if (!isSha256Hex(input.sha256)) {
        refuse();
    }

    // 5: strictly inside the working directory once links are resolved.
    const std::string directoryReal = resolvedPath(*workingDirectory);
    const std::string fileReal = resolvedPath(input.fileURL);
    const std::string prefix = directoryReal == "/" ? "/" : directoryReal + "/";
    if (fileReal.size() <= prefix.size() || fileReal.compare(0, prefix.size(), prefix) != 0) {
        refuse();
    }

    // 6: the named file itself is a regular file (not a link) of acceptable size.
    struct stat named {};
    if (sys::fstatat(AT_FDCWD, filePath.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_size < kMinimumFileBytes || named.st_size > kMaximumFileBytes) {
        refuse();
    }

    // 7: read it relative to the opened working directory without following links,
    // and only when it is still the same file.
    const UniqueFd directory = DescriptorWalk::openAbsolute(directoryReal);
    if (!directory) refuse();
    const UniqueFd file = DescriptorWalk::openBelow(directory.get(), std::string_view(fileReal).substr(prefix.size()),
                                                    O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) refuse();
    struct stat opened {};
    if (sys::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        refuse();
    }
    const Bytes bytes = SecureDirectory::readBounded(file.get(), static_cast<std::size_t>(named.st_size),
                                                     NativeTaskExecutionBrokerError::invalidRequest,
                                                     NativeTaskExecutionBrokerError::invalidRequest);
    if (bytes.size() != static_cast<std::size_t>(named.st_size)) {
        refuse();
    }

    // 8-9: signature, header chunk and its size fields.
    static constexpr std::uint8_t headerLength[4] = {0x00, 0x00, 0x00, 0x0D};
    if (std::memcmp(bytes.data(), kPngSignature, 8) != 0 || std::memcmp(bytes.data() + 8, headerLength, 4) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        refuse();
    }
    const std::uint32_t width = bigEndian32(bytes, 16);
    const std::uint32_t height = bigEndian32(bytes, 20);
    if (width < 1 || width > kMaximumSide || height < 1 || height > kMaximumSide) {
        refuse();
    }

    // 10: the digest of exactly the bytes read.
    if (sha256Hex(ByteView(bytes)) != input.sha256) {
        refuse();
    }

    // 11: the decoder must take the same bytes as a PNG of the same size.
    std::uint32_t decodedWidth = 0;
    std::uint32_t decodedHeight = 0;
    if (!decodedDimensions(bytes, decodedWidth, decodedHeight) || decodedWidth != width || decodedHeight != height) {
        refuse();
    }
}

} // namespace tavrix
