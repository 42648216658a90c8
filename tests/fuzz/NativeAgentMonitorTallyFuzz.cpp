// Bytes of an agent monitor file, tallied as the health reports read it:
//  - the tally never fails, however the bytes nest or break;
//  - the reports do not depend on how the bytes are cut into pieces (whole, one byte at a time,
//    or in pieces of the input's own first byte plus one);
//  - every count is non-negative and each agent is reported once.
#include "FuzzSupport.hpp"
#include "runtime/catalog/NativeAgentMonitorTally.hpp"

#include <cstdint>
#include <set>
#include <string_view>

namespace {
namespace fuzz = tavrix::fuzz;
using tavrix::NativeAgentMonitorTally;

std::vector<tavrix::NativeAgentHealthReport> tallied(std::string_view bytes, std::size_t piece) {
    NativeAgentMonitorTally tally;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        tally.feed(bytes.substr(at, piece));
    return tally.finish();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = tallied(bytes, bytes.size() + 1);
    fuzz::require(tallied(bytes, 1) == whole, "one byte at a time reads otherwise");
    const std::size_t piece = size == 0 ? 1 : static_cast<std::size_t>(data[0]) + 1;
    fuzz::require(tallied(bytes, piece) == whole, "pieces read otherwise");
    std::set<std::string> agents;
    for (const auto& report : whole) {
        fuzz::require(agents.insert(report.agent_id).second, "an agent reported twice");
        fuzz::require(report.total_dispatches >= 0 && report.success_count >= 0 && report.error_count >= 0 &&
                          report.timeout_count >= 0 && report.empty_output_count >= 0 && report.avg_duration_ms >= 0 &&
                          report.error_rate >= 0,
                      "a negative count");
    }
    return 0;
}
