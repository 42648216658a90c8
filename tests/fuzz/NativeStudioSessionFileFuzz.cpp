// The session file's one-pass reader and the document path (strict settings check, parse,
// decode) decide every text alike and read the same snapshot; an accepted snapshot written
// again reads back as itself.
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"
#include "support/studio/StudioSessionDocuments.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

namespace file = tavrix::NativeStudioSessionFile;
using tavrix::NativeStudioSessionSnapshot;

std::optional<NativeStudioSessionSnapshot> throughDocument(const std::string& text) {
    try {
        tavrix::NativeJSONSetting::validateObject(tavrix::asBytes(text));
        return tavrix::test::document::decodedSnapshot(nlohmann::json::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<NativeStudioSessionSnapshot> inOnePass(std::string_view text) {
    try {
        return file::decodedSnapshot(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto read = inOnePass(text);
    if (read != throughDocument(text)) std::abort();
    if (!read) return 0;
    std::string again;
    try {
        again = file::encoded(*read);
    } catch (const std::exception&) {
        return 0; // read but not writable (a date beyond what a record may hold, say)
    }
    if (inOnePass(again) != read) std::abort();
    return 0;
}
