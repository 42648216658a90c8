// Replays a fuzz target over its seed corpus so ctest runs every parser's round-trip
// check on each build. Each argument is a file or a folder of files; each file is one input.
// The empty input always runs first, as it does under libFuzzer, which tries it before any
// seed: a target that stops there never fuzzes at all.
// Built with clang's -fsanitize=fuzzer instead (TAVRIX_LIBFUZZER=ON), the same target fuzzes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    static const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(&none, 0);
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    if (replay(entry.path()) != 0) return 1;
                    ++inputs;
                }
            }
        } else if (replay(path) != 0) {
            return 1;
        }
        else {
            ++inputs;
        }
    }
    std::printf("replayed the empty input and %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
