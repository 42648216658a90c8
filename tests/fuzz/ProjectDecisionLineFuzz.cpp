// Lines of the orient page's decision log as a load reads them:
//  - reading never throws; a line not understood is simply skipped;
//  - an accepted line, written again, reads back as the same record and writes the same text.
#include "FuzzSupport.hpp"
#include "runtime/orient/ProjectDecisionLog.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz = tavrix::fuzz;
using tavrix::ProjectDecisionLog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::optional<tavrix::ProjectDecisionRecord> record;
    try {
        record = ProjectDecisionLog::decodeLine(line);
    } catch (...) {
        fuzz::require(false, "reading a decision line threw");
    }
    if (!record) return 0;
    std::string written;
    try {
        written = ProjectDecisionLog::encodeLine(*record);
    } catch (...) {
        fuzz::require(false, "an accepted decision line cannot be written");
    }
    fuzz::require(!written.empty() && written.back() == '\n', "a written line lacks its line feed");
    const auto again = ProjectDecisionLog::decodeLine(std::string_view(written).substr(0, written.size() - 1));
    fuzz::require(again == record, "a written decision line reads back otherwise");
    fuzz::require(ProjectDecisionLog::encodeLine(*again) == written,
                  "a decision line does not write the same text twice");
    return 0;
}
