#pragma once
// The local health pressure assessment: observations the caller already made of the local
// working environment (root entry point, skill and registration statuses, running scan
// processes, ignore statuses) become one receipt, "observed" when nothing needs attention and
// "needs_update" otherwise. It runs no process, reads no file and measures nothing itself.
//
// Receipt, 15 keys: "schema" "tavrix.local_health_pressure.v1", "status", "root_entrypoint",
// "skill", "registration", "scan_available", "scan_findings" ({"pid", "reasons"} per scan with
// a reason: "long_running_scan" past the limit, "broad_file_discovery" for "rg --files" or
// "find "), "ignore_findings" (the ignore statuses unchanged),
// "tavrix_product_checks_included" false, "tavrix_product_checks_requested", "system_health"
// and "host_loaded" "unknown", "process_terminated" and "configuration_written" false, and a
// "claim_boundary" sentence.
// Pure; safe on any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeLocalHealthPressureRuntime {

// One observed scan process. `state` is carried for the caller and never read.
struct Scan {
    std::int64_t pid = 0;
    std::int64_t elapsedSeconds = 0;
    std::string command;
    std::string state;
};

// No scan list (nullopt) means scans were not observed, which itself needs an update.
[[nodiscard]] nlohmann::json assess(const std::string& rootEntrypoint, const std::string& skill,
                                    const std::string& registration, const std::optional<std::vector<Scan>>& scans,
                                    const std::vector<std::string>& ignoreStatuses, bool includeTavrix,
                                    std::int64_t maxElapsedSeconds);

} // namespace tavrix::NativeLocalHealthPressureRuntime
