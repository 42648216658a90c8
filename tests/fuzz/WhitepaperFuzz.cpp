// A research paper's Markdown file read by the knowledge archive: the title, date label, summary
// and category come out of any file name and text without throwing, the same on a second read,
// and a paper whose name and text are UTF-8 gives UTF-8 fields.
#include "FuzzSupport.hpp"
#include "runtime/archive/WhitepaperItem.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace Papers = tavrix::Whitepapers;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line names the file, the rest is its text.
    const auto split = input.find('\n');
    const std::string_view name = input.substr(0, split);
    const std::string_view content = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    Papers::Parsed parsed;
    try {
        parsed = Papers::parseWhitepaper(name, content);
        (void)Papers::categorize(name, content);
        (void)Papers::isPaperName(name);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("reading a paper threw: ") + error.what());
    }
    fuzz::require(Papers::parseWhitepaper(name, content) == parsed, "a paper reads otherwise the second time");
    if (tavrix::unicode::isValidUtf8(name) && tavrix::unicode::isValidUtf8(content)) {
        fuzz::require(tavrix::unicode::isValidUtf8(parsed.title) && tavrix::unicode::isValidUtf8(parsed.summary) &&
                          tavrix::unicode::isValidUtf8(parsed.dateString),
                      "a UTF-8 paper gives fields that are not UTF-8");
    }
    return 0;
}
