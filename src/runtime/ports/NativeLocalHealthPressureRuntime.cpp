/*
 * Reduces supplied observations to a list of scan findings and one overall status. Each scan is
 * tested for running time and for its command text, and scans without a reason leave no trace in
 * the receipt. The findings are then weighed together with the entry point, skill, registration
 * and ignore statuses, where a single shortfall is enough for "needs_update".
 */
#include "runtime/ports/NativeLocalHealthPressureRuntime.hpp"

#include <algorithm>

namespace tavrix::NativeLocalHealthPressureRuntime {

nlohmann::json assess(const std::string& rootEntrypoint, const std::string& skill, const std::string& registration,
                      const std::optional<std::vector<Scan>>& scans, const std::vector<std::string>& ignoreStatuses,
                      bool includeTavrix, std::int64_t maxElapsedSeconds) {
    auto findings = nlohmann::json::array();
    if (scans) {
        for (const auto& scan : *scans) {
            auto reasons = nlohmann::json::array();
            // The limit itself is still allowed: with a limit of 60, a scan at 60 seconds is not
            // flagged and one at 61 is.
            if (scan.elapsedSeconds > maxElapsedSeconds) reasons.push_back("long_running_scan");
            // Plain substring tests on the whole command line. The space after "find" keeps
            // "finder" from matching. One scan can collect both reasons.
            if (scan.command.find("rg --files") != std::string::npos ||
                scan.command.find("find ") != std::string::npos) {
                reasons.push_back("broad_file_discovery");
            }
            if (!reasons.empty()) findings.push_back({{"pid", scan.pid}, {"reasons", std::move(reasons)}});
        }
    }
    const bool requiredPresent = rootEntrypoint == "present" && skill == "present" && registration == "present";
    // An empty ignore list passes, as there is no status to contradict it.
    const bool ignoresPresent = std::all_of(ignoreStatuses.begin(), ignoreStatuses.end(),
                                            [](const std::string& status) { return status == "present"; });
    // Must be computed before the receipt is built, because the findings are moved into it.
    const bool needsUpdate = !scans || !findings.empty() || !ignoresPresent || !requiredPresent;
    // "scan_available" separates scans that were not observed from scans observed without
    // findings, as "scan_findings" is an empty array in both cases.
    return {{"schema", "tavrix.local_health_pressure.v1"},
            {"status", needsUpdate ? "needs_update" : "observed"},
            {"root_entrypoint", rootEntrypoint},
            {"skill", skill},
            {"registration", registration},
            {"scan_available", scans.has_value()},
            {"scan_findings", std::move(findings)},
            {"ignore_findings", ignoreStatuses},
            {"tavrix_product_checks_included", false},
            {"tavrix_product_checks_requested", includeTavrix},
            {"system_health", "unknown"},
            {"process_terminated", false},
            {"configuration_written", false},
            {"host_loaded", "unknown"},
            {"claim_boundary", "Supplied source/local observations only; no service health, host load, process effect, "
                               "or product acceptance is proven."}};
}

} // namespace tavrix::NativeLocalHealthPressureRuntime
