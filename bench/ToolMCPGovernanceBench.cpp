// One MCP tool governance `bind` request (a local MCP server on a healthy, registered state that
// already has 16 agents bound) processed by the runtime: every record check, the binding and
// confirmation digests, the projection and the canonical receipt. Beside it, Python reading the
// same bytes with json.loads and computing the same canonical digests (binding, authority,
// state before, confirmation, request and receipt: json.dumps with sorted keys and compact
// separators, then hashlib.sha256) and writing the same receipt, without any of the checks.
// Python times itself with timeit in a python3 child before our runs, so its process start is
// not counted; the line after the run gives how many times Python's time ours is (goal: at
// most 1) and whether both receipts are the same bytes. The scratch folder is removed when
// Python is done.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ToolMCPGovernance
//   build/release/bench/tavrix_bench_ToolMCPGovernance
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/tools/NativeToolMCPGovernanceRuntime.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Runtime = tavrix::NativeToolMCPGovernanceRuntime;
using JSON = nlohmann::json;

// Times one bind request against the same work done in Python. makeRequest builds the request text
// once, document() keeps it, and runPython hands it to this script before the library starts
// timing ours. The script's one printed number lands in pythonNanoseconds, which RatioReporter
// reads after each run, so Python has to go first. The script takes the request path and the
// receipt path as arguments, writes the receipt before it times itself, and loads the file outside
// work(), so file reading is not in its figure. It prints nanoseconds per call, from the fastest
// of five repeats.
constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit
def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
def digest(value):
    return hashlib.sha256(canonical(value).encode("utf-8")).hexdigest()
NO_EFFECT = ["network_called", "credential_accessed", "oauth_performed", "os_permission_requested",
             "provider_mutated", "upstream_mutated", "native_host_slot_written", "task_dispatched",
             "shared_registry_written", "sidecar_removable"]
with open(sys.argv[1], "rb") as f:
    text = f.read()
def work():
    request = json.loads(text)
    capability, state, binding = request["capability"], request["current_state"], request["binding"]
    digest({"agent_id": binding["agent_id"], "stable_ref": capability["stable_ref"],
            "subject_digest": capability["subject_digest"]})
    digest({"operation": request["operation"], "stable_ref": capability["stable_ref"],
            "subject_digest": capability["subject_digest"], "state_before_digest": digest(state),
            "binding_digest": binding["binding_digest"], "drift_digest": None, "impact_digest": None,
            "procedure_instruction_digest": None})
    digest(capability["authority"])
    after = dict(state)
    after["bound_agent_ids"] = sorted(state["bound_agent_ids"] + [binding["agent_id"]])
    receipt = {"schema": "tavrix.tool_mcp_governance.receipt.v1", "operation": request["operation"],
               "execution_class": request["execution_class"], "status": "bound",
               "event": "tool_mcp.binding_changed", "stable_ref": capability["stable_ref"],
               "subject_digest": capability["subject_digest"], "state_before": state, "state_after": after,
               "schema_summary": capability["schema_summary"], "transport": capability["transport"],
               "drift_summary": None, "procedure_receipt": None, "impact_summary": None,
               "confirmation_consumed": True, "requested_at": request["requested_at"],
               "correlation_id": request["correlation_id"], "idempotency_key": request["idempotency_key"],
               "request_digest": digest(request), "no_effect": {key: False for key in NO_EFFECT}}
    receipt["receipt_digest"] = digest(receipt)
    return canonical(receipt)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(work())
number, _ = timeit.Timer(work).autorange()
print(min(timeit.Timer(work).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

JSON capability() {
    return {{"family", "mcp"},
            {"capability_id", "files.read"},
            {"version", "1.2.0"},
            {"revision", 7},
            {"stable_ref", "mcp:files.read@1.2.0"},
            {"subject_digest", std::string(64, 'a')},
            {"schema_summary",
             {{"schema_id", "files.schema"},
              {"schema_digest", std::string(64, 'b')},
              {"methods", {"list", "read", "stat", "watch"}},
              {"resources", {"file.text", "folder.listing"}}}},
            {"transport", {{"kind", "stdio"}, {"endpoint_handle", "stdio.main"}, {"external_network_required", false}}},
            {"authority",
             {{"scopes", {"files.list", "files.read", "files.stat"}},
              {"external_effects", JSON::array()},
              {"authority_ceiling", "read_only_local"},
              {"external_effect", "none"}}}};
}

// Built from the inside out, because later parts hold digests of earlier ones: the authority
// digest goes into the state, the state and binding digests into the confirmation payload, and
// that payload's digest into the request. Changing a field here is fine as long as the digests are
// still computed from the changed values.
std::string makeRequest() {
    const JSON cap = capability();
    JSON bound = JSON::array();
    // Counting from 10 gives agent.worker-10 to agent.worker-25. With two digits in each name,
    // text order and number order agree, so the list is already sorted.
    for (int i = 0; i < 16; ++i)
        bound.push_back("agent.worker-" + std::to_string(10 + i));
    // Both approved digests come from the same capability the request carries, so the state
    // matches it, and no drift is pending.
    const JSON state = {{"registration_state", "registered_disabled"},
                        {"health_state", "healthy"},
                        {"bound_agent_ids", bound},
                        {"approved_subject_digest", cap.at("subject_digest")},
                        {"approved_authority_digest", Runtime::canonicalDigest(cap.at("authority"))},
                        {"pending_drift_digest", nullptr},
                        {"procedure_status", "not_required"},
                        {"quarantined_from_state", nullptr}};
    // This name is not among the 16 workers, so the bind adds a seventeenth agent. It sorts before
    // "agent.worker-10", which means the new id goes to the front of the list in Python's receipt
    // rather than to its end.
    const std::string agent = "agent.reviewer";
    // The digest covers the agent, the stable_ref and the subject digest. The script hashes the
    // same three fields.
    const JSON binding = {{"agent_id", agent},
                          {"binding_digest", Runtime::canonicalDigest({{"agent_id", agent},
                                                                       {"stable_ref", cap.at("stable_ref")},
                                                                       {"subject_digest", cap.at("subject_digest")}})}};
    // What the user confirms. The payload itself is not sent; just its digest goes into the
    // request. The parts a bind has no use for are null rather than left out, because a null key
    // is still part of the hashed text and the script hashes the same eight keys.
    const JSON payload = {{"operation", "bind"},
                          {"stable_ref", cap.at("stable_ref")},
                          {"subject_digest", cap.at("subject_digest")},
                          {"state_before_digest", Runtime::canonicalDigest(state)},
                          {"binding_digest", binding.at("binding_digest")},
                          {"drift_digest", nullptr},
                          {"impact_digest", nullptr},
                          {"procedure_instruction_digest", nullptr}};
    // Sections that belong to other operations are present as null. The confirmation time is five
    // seconds after requested_at.
    const JSON request = {{"schema", std::string(Runtime::requestSchema)},
                          {"operation", "bind"},
                          {"execution_class", "explicit_user_decision"},
                          {"capability", cap},
                          {"current_state", state},
                          {"probe", nullptr},
                          {"binding", binding},
                          {"drift", nullptr},
                          {"procedure", nullptr},
                          {"impact", nullptr},
                          {"authorization",
                           {{"explicit_user_confirmed", true},
                            {"actor_handle", "user.local"},
                            {"confirmation_digest", Runtime::canonicalDigest(payload)},
                            {"confirmed_at", "2026-01-01T00:00:05Z"}}},
                          {"correlation_id", "corr-bench-001"},
                          {"idempotency_key", "idem-bench-001"},
                          {"requested_at", "2026-01-01T00:00:00Z"}};
    // Indented by two spaces, so both sides also parse the white space and the reported size
    // counts it. Python's request digest is taken over the compact form after parsing, so the
    // indentation does not change it.
    return request.dump(2);
}

// The text is made on the first call, which comes from runPython, so building it never falls
// inside the timed loop. Later calls return the same string.
const std::string& document() {
    static const std::string text = makeRequest();
    return text;
}

// Nanoseconds per Python call. Zero means there is no Python time, and the reporter then prints no
// ratio.
double pythonNanoseconds = 0;

// Each iteration starts from the request text, as work() does in the script, so parsing is counted
// on both sides.
void processBind(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Runtime::process(document()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // The usual table row is printed first and the ratio line follows under it.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregate rows such as mean or median, failed runs and runs without iterations have
            // no single time to compare, and without Python's time there is nothing to divide by.
            if (pythonNanoseconds <= 0 || run.run_type != Run::RT_Iteration || run.error_occurred ||
                run.iterations == 0) {
                continue;
            }
            // The adjusted time is per iteration in the run's own unit, so it is converted to
            // nanoseconds to match Python's. With microseconds the factor is 1e9 / 1e6 = 1000, and
            // 42 us becomes 42000 ns.
            const double ours = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Below 1 means we are faster: 30000 ns against Python's 60000 ns prints 0.50x.
            std::printf("    bind request %zu bytes: ours %.0f ns, python %.0f ns -> %.2fx Python's time (goal <= 1)\n",
                        document().size(), ours, pythonNanoseconds, ours / pythonNanoseconds);
            (void)tavrix::bench::judgeGoal(
                tavrix::bench::formatted("bind request %zu bytes ratio <= 1", document().size()),
                (ours / pythonNanoseconds) <= 1, tavrix::bench::figureOf(ours / pythonNanoseconds));
        }
    }
};

// The folder lives as long as this function, so the receipt has to be read back before it returns.
void runPython() {
    const tavrix::bench::ScratchFolder scratch("tavrix-mcp-governance-bench");
    const auto& folder = scratch.path();
    // The stream is a temporary that closes at the end of this statement, so the whole request is
    // on file before Python opens it.
    std::ofstream(folder / "request.json", std::ios::binary) << document();
    const auto nanoseconds = tavrix::bench::firstPositive(tavrix::bench::runPython(
        folder, pythonScript, {(folder / "request.json").string(), (folder / "receipt.json").string()}));
    // Without a time from Python the benchmark still runs; pythonNanoseconds stays at zero and
    // just the ratio is missing.
    if (!nanoseconds) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    pythonNanoseconds = *nanoseconds;
    // Binary mode keeps the bytes as Python wrote them. A receipt that cannot be opened reads as
    // an empty string.
    std::ifstream in(folder / "receipt.json", std::ios::binary);
    const std::string python{std::istreambuf_iterator<char>(in), {}};
    // A byte comparison, so a difference in key order, spacing or any digest shows up as NO. It is
    // printed and does not enter the judged ratio.
    std::printf("receipt identical to Python's: %s\n", python == Runtime::process(document()) ? "yes" : "NO");
}

} // namespace

// Initialize takes the library's own flags out of argv first. runPython comes before runSelected
// because the reporter needs its result as soon as the first run is reported.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("process/bind", processBind)->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    return tavrix::bench::finish();
}
