// The image input check: a real PNG with exactly the approved digest, strictly inside the working directory.
#include "runtime/broker/NativeTaskExecutionImageInput.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Bitwise CRC-32 with the reflected polynomial, as PNG chunks need. Subtracting the low bit from
// zero gives a mask of all ones or all zeros, so the polynomial is applied only when that bit is
// set.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Bytes are taken as unsigned; a negative char would be sign-extended and disturb the upper 24
    // bits of the CRC.
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length field counts the data alone, while the CRC covers type and data. An empty IEND
// therefore takes 12 bytes with length 0.
std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A 1-bit greyscale PNG of the given size, its pixel data stored uncompressed.
std::string png(std::uint32_t width, std::uint32_t height) {
    // The explicit length 5 keeps the zero bytes, at which a plain literal would be cut off.
    const std::string ihdr = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
    // Eight pixels share a byte, rounded up, and each row starts with a filter byte: width 4096
    // gives 513, width 4097 gives 514.
    const std::size_t rowBytes = (width + 7) / 8 + 1;
    const std::string raw(rowBytes * height, '\0');
    std::string zlib = "\x78\x01";
    // A stored block holds at most 65535 bytes because its length field has 16 bits. The 4096
    // square has 2101248 raw bytes, so it needs 33 blocks, the last with 4128 bytes.
    for (std::size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length >= raw.size();
        zlib.push_back(last ? '\x01' : '\x00');
        // Length and its one's complement go low byte first, unlike the big-endian PNG fields: 8
        // bytes of data give 08 00 F7 FF.
        zlib.push_back(static_cast<char>(length & 0xFF));
        zlib.push_back(static_cast<char>(length >> 8));
        zlib.push_back(static_cast<char>(~length & 0xFF));
        zlib.push_back(static_cast<char>((~length >> 8) & 0xFF));
        zlib += raw.substr(offset, length);
        if (last) break;
    }
    // Adler-32 over the uncompressed bytes, which ends the zlib stream. For the 8 zero bytes of a
    // 4x4 image, a stays 1 and b reaches 8, giving 00 08 00 01.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    zlib += be32((b << 16) | a);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib) + chunk("IEND", "");
}

class ImageInputTest : public test::SandboxTest {
  protected:
    std::filesystem::path directory() const { return sandbox.work() / "project"; }

    // The digest is taken from the bytes just written, so even a malformed file matches it and a
    // refusal must have another cause.
    NativeTaskExecutionImageInput image(const std::string& name, const std::string& bytes) {
        const auto path = directory() / name;
        test::writeFile(path, bytes);
        return {path, sha256Hex(std::string_view(bytes))};
    }

    // Leaving out the directory means the fixture's own one, so the case with no working directory
    // has to call the validator directly.
    void expectRefused(const NativeTaskExecutionImageInput& input,
                       std::optional<std::filesystem::path> workingDirectory = std::nullopt) {
        EXPECT_THROW_CASE(
            NativeTaskExecutionImageInputValidator::validate(input, workingDirectory.value_or(directory())),
            NativeTaskExecutionBrokerError::invalidRequest);
    }
};

// Valid PNGs inside the working directory pass, at the smallest and largest sizes and with an upper-case extension.
TEST_F(ImageInputTest, ValidImagesPass) {
    for (auto [label, name, width, height] : {std::tuple{"1x1", "one.png", 1u, 1u},
                                              {"upper-case extension", "UPPER.PNG", 3u, 2u},
                                              {"4096 square", "big.png", 4096u, 4096u}}) {
        SCOPED_TRACE(label);
        EXPECT_NO_THROW(NativeTaskExecutionImageInputValidator::validate(image(name, png(width, height)), directory()));
    }
    EXPECT_NO_THROW(
        NativeTaskExecutionImageInputValidator::validate(image("nested/dir/x.png", png(2, 2)), directory() / "." / ""));
}

// Every way the file, its name, its place or its digest can be wrong is refused.
TEST_F(ImageInputTest, RefusedInputs) {
    const std::string valid = png(4, 4);
    const auto good = image("good.png", valid);
    test::makeDirectory(sandbox.work() / "project-sibling");
    test::writeFile(sandbox.work() / "project-sibling" / "x.png", valid);
    std::filesystem::create_symlink(good.fileURL, directory() / "link.png");
    std::string jpeg = "\xff\xd8\xff\xe0" + std::string(60, 'j');
    std::string wrongHeader = valid;
    // Offset 19 is the low byte of the width: 8 signature, 4 length and 4 type bytes, then the
    // width at 16 to 19. The chunk's CRC is left as it was.
    wrongHeader[19] = 5; // header width 5, decoder sees CRC mismatch or another size
    std::string changed = valid;
    changed.back() ^= 1;
    // A text chunk before the image data that declares almost a gigabyte in a file of a few bytes.
    std::string hugeChunk = valid;
    // Offset 33 is the end of IHDR: 8 signature bytes plus a 25-byte chunk.
    hugeChunk.insert(33, be32(0x3A000011) + "tEXt" + std::string(16, 'x'));

    struct Row {
        const char* label;
        // Inputs are built lazily, so each row writes its files only when its turn comes.
        std::function<NativeTaskExecutionImageInput()> input;
    };
    const std::vector<Row> rows{
        {"upper-case digest",
         [&] {
             auto input = good;
             for (auto& c : input.sha256)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return input;
         }},
        {"sibling folder with the directory as prefix",
         [&] {
             // The file and digest are valid; a bare string prefix test would accept this path,
             // since "project" begins "project-sibling".
             return NativeTaskExecutionImageInput{sandbox.work() / "project-sibling" / "x.png", good.sha256};
         }},
        {"reached through ..",
         [&] {
             return NativeTaskExecutionImageInput{directory() / ".." / "project-sibling" / "x.png", good.sha256};
         }},
        {"symbolic link",
         [&] {
             // The link points to a valid image inside the directory with the right digest, so
             // only the link itself is left to refuse.
             return NativeTaskExecutionImageInput{directory() / "link.png", good.sha256};
         }},
        {"4097 pixels wide", [&] { return image("wide.png", png(4097, 1)); }},
        {"JPEG named .png", [&] { return image("photo.png", jpeg); }},
        {"header size differs from the decoded one", [&] { return image("liar.png", wrongHeader); }},
        {"byte changed after the digest",
         [&] {
             auto input = image("later.png", valid);
             test::writeFile(input.fileURL, changed);
             return input;
         }},
        {"not a png extension", [&] { return image("image.jpg", valid); }},
        {"32 bytes", [&] { return image("short.png", valid.substr(0, 32)); }},
        {"chunk longer than the file", [&] { return image("huge-chunk.png", hugeChunk); }},
        {"missing file",
         [&] {
             return NativeTaskExecutionImageInput{directory() / "none.png", good.sha256};
         }},
        {"relative path",
         [&] {
             return NativeTaskExecutionImageInput{"good.png", good.sha256};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        expectRefused(row.input());
    }
    // The working directory itself, and no working directory at all.
    expectRefused(NativeTaskExecutionImageInput{directory(), good.sha256});
    EXPECT_THROW_CASE(NativeTaskExecutionImageInputValidator::validate(good, std::nullopt),
                      NativeTaskExecutionBrokerError::invalidRequest);
}

// File size bounds: over 20 MiB is refused before reading.
TEST_F(ImageInputTest, OversizedFileIsRefused) {
    std::string bytes = png(1, 1);
    // One byte more than 20 * 1024 * 1024. The zero padding follows a complete PNG and is covered
    // by the digest.
    bytes.resize(20971521, '\0');
    expectRefused(image("huge.png", bytes));
}

} // namespace
} // namespace tavrix
