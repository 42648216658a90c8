// Replays fuzz targets over their seed corpora so ctest runs every parser's round-trip check on
// each build: `tavrix_fuzz <Name> <file or folder>...`, where <Name> is a target's name (its
// source is tests/fuzz/<Name>Fuzz.cpp). Each file is one input. The empty input always runs
// first, as it does under libFuzzer, which tries it before any seed: a target that stops there
// never fuzzes at all.
// Built with clang's -fsanitize=fuzzer instead (TAVRIX_LIBFUZZER=ON), each target is a program
// of its own that fuzzes.

#include "FuzzReplayTargets.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

int replay(Entry entry, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

Entry entryNamed(const char* name) {
    for (const auto& target : tavrix::fuzz::replayTargets()) {
        if (std::strcmp(target.name, name) == 0) return target.entry;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argc > 0 ? argv[0] : "tavrix_fuzz");
        return 2;
    }
    const Entry entry = entryNamed(argv[1]);
    if (entry == nullptr) {
        std::fprintf(stderr, "no fuzz target %s; the targets are:\n", argv[1]);
        for (const auto& target : tavrix::fuzz::replayTargets())
            std::fprintf(stderr, "  %s\n", target.name);
        return 2;
    }
    static const std::uint8_t none = 0;
    entry(&none, 0);
    int inputs = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& item : std::filesystem::directory_iterator(path)) {
                if (item.is_regular_file()) {
                    if (replay(entry, item.path()) != 0) return 1;
                    ++inputs;
                }
            }
        } else if (replay(entry, path) != 0) {
            return 1;
        } else {
            ++inputs;
        }
    }
    std::printf("replayed the empty input and %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
