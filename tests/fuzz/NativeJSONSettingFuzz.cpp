// Settings reader and editor: for any accepted text, replacing a value by itself keeps the
// text (strings, string arrays) or the document (everything else); refused texts never crash.
#include "NativeJSONSettingRoundTrip.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = tavrix::fuzz::checkSelfReplacement(tavrix::ByteView(data, size));
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
