// libFuzzer target for the settings reader and editor; not part of the default build.
// Build by hand, e.g. from the repository root after `cmake --build --preset dev`:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
//     -Isrc/runtime -Itests tests/fuzz/NativeJSONSettingFuzz.cpp \
//     src/runtime/foundation/{NativeJSONSetting,PlatformJSON,Unicode,Uuid,Sha256,Sys,UniqueFd,Error}.cpp \
//     -lutf8proc -lcrypto -o json-setting-fuzz
//   ./json-setting-fuzz tests/runtime/foundation/data/json-setting
#include "fuzz/NativeJSONSettingRoundTrip.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = tavrix::fuzz::checkSelfReplacement(tavrix::ByteView(data, size));
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
