/*
 * Drives the bootstrap runtime with injected time and identifiers, so that tests can compare whole
 * results instead of patterns. The fixture owns the data root and the identifier counter, and the
 * runtime reads both. Static builders supply a passing readiness report and an earlier session's
 * snapshot for a test to vary.
 */
#pragma once
// A session continuity runtime over a fresh data root in the test's sandbox, with a counting
// identifier source ("1", "2", ...) and a fixed clock, so every result is reproducible.

#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

namespace tavrix::test {

inline constexpr const char* fixedNow = "2026-12-15T22:24:00Z";

class SessionContinuityTest : public SandboxTest {
  protected:
    std::filesystem::path root = sandbox.work() / "data" / "Tavrix";
    // Shared with the runtime's identifier source, which captures the pointer by copy: both see
    // one count, and a second runtime given the same pointer continues the numbering. The count is
    // raised before use, so the first identifier is "1". Root and counter must stay declared
    // before runtime, whose initialiser uses them.
    std::shared_ptr<int> counter = std::make_shared<int>(0);
    NativeSessionContinuityBootstrapRuntime runtime{root, [] { return std::string(fixedNow); },
                                                    [c = counter] { return std::to_string(++*c); }};

    [[nodiscard]] std::filesystem::path snapshotPath() const { return root / "session-continuity-snapshot.json"; }
    [[nodiscard]] std::filesystem::path indexPath() const { return root / "session-continuity-index.json"; }
    [[nodiscard]] std::filesystem::path ledgerPath() const { return root / "decision-provenance-ledger.jsonl"; }

    // Every name in the data root (nothing when it does not exist).
    [[nodiscard]] std::set<std::string> names() const {
        std::set<std::string> found;
        std::error_code ignored;
        if (!std::filesystem::exists(root, ignored)) return found;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            found.insert(entry.path().filename());
        return found;
    }

    // Each flag set here is true and the update check has passed, so a test turns off one member
    // to see its effect alone.
    static NativeBootstrapReadiness goodReadiness() {
        NativeBootstrapReadiness readiness;
        readiness.authority_available = true;
        readiness.local_data_writable = true;
        readiness.ledger_integrity_verified = true;
        readiness.sdk_authority_verified = true;
        readiness.provider_detected = true;
        readiness.update_check_status = "passed";
        readiness.platform = "linux";
        return readiness;
    }

    // The default session name cannot collide with a generated identifier, since the counting
    // source yields only decimal numbers. The snapshot's time is the same fixedNow that the
    // runtime's clock returns.
    static NativeSessionSnapshot snapshotWith(std::vector<std::string> tasks, std::string session = "session-old") {
        return NativeSessionSnapshot(1, std::move(session), std::nullopt, "studio", "scene-7", std::string("sel-1"),
                                     std::move(tasks), std::string("agent-1"), std::int64_t{12}, fixedNow, "", {});
    }
};

} // namespace tavrix::test
