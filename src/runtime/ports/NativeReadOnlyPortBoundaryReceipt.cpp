/*
 * Runs five product ports on fixed sample requests and bundles their receipts once each has kept
 * its listed no-effect values. The samples and the rule table are constants built on first use,
 * and the boundary check is a separate function that can also judge receipts obtained elsewhere.
 * The names "route", "connection", "health", "session" and "archive" tie the rule table to the
 * receipts, so a renamed or added port has to change in both places.
 */
#include "runtime/ports/NativeReadOnlyPortBoundaryReceipt.hpp"

#include "runtime/ports/NativeArchiveTransferPortRuntime.hpp"
#include "runtime/ports/NativeConnectionStatePortRuntime.hpp"
#include "runtime/ports/NativeHealthPortRuntime.hpp"
#include "runtime/ports/NativeRoutePortRuntime.hpp"
#include "runtime/ports/NativeSessionObservationPortRuntime.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavrix::NativeReadOnlyPortBoundaryReceipt {

namespace {

using nlohmann::json;

struct Samples {
    json route;
    json connection;
    json health;
    json session;
    json archive;
};

// The function-local static is initialized once, even when several threads arrive together, and is
// only read afterwards.
const Samples& samples() {
    static const Samples built = [] {
        // One list holding one pair, [[0,60]], shared by the five provenance entries. The request
        // text below is 61 characters long, so both offsets fall inside it; shortening that text
        // means revisiting this pair.
        const json span = json::array({json::array({0, 60})});
        Samples s;
        // In these braces a list of key and value pairs becomes a JSON object, while a single
        // string in braces, as for "deliverables" and "read_set", becomes an array of one. Empty
        // lists are spelled `json::array()` because empty braces would not give an array.
        s.route = {{"request_id", "macos-evidence-route"},
                   {"project_id", "tavrix"},
                   {"request_text", "Create a local route proposal for the Tavrix source contract."},
                   {"candidate",
                    {{"goal", "Create local route"},
                     {"deliverables", {"route receipt"}},
                     {"target", ""},
                     {"prohibited_actions", json::array()},
                     {"success_signal", "receipt"}}},
                   {"provenance",
                    {{"goal", span},
                     {"deliverables", span},
                     {"target", span},
                     {"prohibited_actions", span},
                     {"success_signal", span}}},
                   {"ambiguities", json::array()},
                   {"project_root", "tavrix-root"},
                   {"owner", "owner.local"},
                   {"host", "macos"},
                   {"read_set", {"contracts"}},
                   {"created_at", "2026-10-10T00:00:00Z"}};
        s.connection = {{"provider", "codex"}, {"installation_detected", false}, {"marker_metadata_observed", false}};
        s.health = {{"diagnostic_id", "product-port-boundary"}, {"diagnostic_status", "observed"}};
        s.session = {{"selected_scope", "explicit_receipt"}, {"freshness", "fresh"}, {"raw_text_opt_in", false}};
        s.archive = {
            {"target_id", "archive.local"}, {"source_digest", std::string(64, 'a')}, {"target_approved", false}};
        return s;
    }();
    return built;
}

using Rule = std::pair<const char*, json>;

// Maps each receipt name to the keys it must carry and their exact values. Keys not listed here
// are left unchecked, so a port may report more without failing. "approval_required" is the one
// flag expected to be true. A rule group added here without a matching receipt in `inspect` makes
// every inspection throw.
const std::vector<std::pair<const char*, std::vector<Rule>>>& boundaryRules() {
    static const std::vector<std::pair<const char*, std::vector<Rule>>> rules = {
        {"route",
         {{"schema", "tavrix.route_port.v1"},
          {"status", "route_candidate"},
          {"authority", "none"},
          {"raw_request_persisted", false},
          {"execution_started", false}}},
        {"connection",
         {{"schema", "tavrix.connection_state_port.v1"},
          {"registration_state", "not_configured"},
          {"host_received", false},
          {"provider_effect_verified", false},
          {"authority", "none"},
          {"execution_started", false}}},
        {"health",
         {{"schema", "tavrix.health_port.v1"},
          {"network_called", false},
          {"credential_accessed", false},
          {"authority", "none"}}},
        {"session",
         {{"schema", "tavrix.session_observation_port.v1"},
          {"raw_text_collected", false},
          {"host_received", false},
          {"provider_effect_verified", false},
          {"authority", "none"}}},
        {"archive",
         {{"schema", "tavrix.archive_transfer_port.v1"},
          {"copy_performed", false},
          {"restore_proven", false},
          {"remote_sync_proven", false},
          {"provider_effect_verified", false},
          {"approval_required", true},
          {"authority", "none"}}},
    };
    return rules;
}

} // namespace

bool preservesNoEffectBoundary(const json& receipts) {
    if (!receipts.is_object()) return false;
    // Walks the rules rather than the receipts: an empty object fails at "route", while a receipt
    // under a name without rules is ignored.
    for (const auto& [name, rules] : boundaryRules()) {
        const auto receipt = receipts.find(name);
        if (receipt == receipts.end() || !receipt->is_object()) return false;
        for (const auto& [key, expected] : rules) {
            const auto value = receipt->find(key);
            // The end test must come first, since the other two dereference the iterator. The type
            // test keeps the match exact, because the JSON library treats an integer and a float
            // of equal value as equal.
            if (value == receipt->end() || value->type() != expected.type() || *value != expected) return false;
        }
    }
    return true;
}

json inspect() {
    const auto& s = samples();
    json receipts = json::object();
    receipts["route"] = NativeRoutePortRuntime::route(s.route);
    receipts["connection"] = NativeConnectionStatePortRuntime::observe(s.connection);
    receipts["health"] = NativeHealthPortRuntime::observe(s.health);
    receipts["session"] = NativeSessionObservationPortRuntime::observe(s.session);
    receipts["archive"] = NativeArchiveTransferPortRuntime::propose(s.archive);
    // Judges the five receipts together before anything is returned, so a caller never gets a
    // bundle with a broken boundary.
    if (!preservesNoEffectBoundary(receipts)) fail(Error::boundaryViolation);
    // The effect flags at this level are literals, not values gathered from the receipts; the
    // per-port evidence is under "receipts".
    return {{"schema", "tavrix.read_only_port_boundary_receipt.v1"},
            {"status", "read_only_port_boundary_checked"},
            {"receipt_scope", "fixed_non_sensitive_samples_only"},
            {"authority", "none"},
            {"execution_started", false},
            {"network_called", false},
            {"credential_accessed", false},
            {"receipts", std::move(receipts)}};
}

} // namespace tavrix::NativeReadOnlyPortBoundaryReceipt
