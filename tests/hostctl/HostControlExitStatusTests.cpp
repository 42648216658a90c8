// The exit status of a write that fails part-way, with the runtime's system calls failing one by
// one in-process: refused (3) while nothing was written, written but not verified or uncertain (4)
// once it was, and the output says which.
#include "hostctl/HostControlRunner.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <set>

namespace tavrix::test::hostctl {
namespace {

namespace fs = std::filesystem;
namespace CP = NativeControlPlaneInitialization;
using tavrix::hostctl::Invocation;
using tavrix::hostctl::Operation;
using tavrix::hostctl::Outcome;

Bytes noInput(std::size_t) { return {}; }

// Runs the invocation once per wrapped system call, that call failing; `check` sees each outcome.
// Returns the exit statuses met.
template <class Reset, class Check>
std::set<int> forEachFault(const Reset& reset, const Invocation& invocation, const Check& check) {
    std::set<int> statuses;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        const Invocation armed = reset(invocation);
        Outcome outcome;
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            outcome = tavrix::hostctl::run(armed, noInput);
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_EQ(outcome.exitStatus, 0) << (outcome.output ? outcome.output->dump() : outcome.diagnostic);
            return statuses;
        }
        EXPECT_TRUE(outcome.output.has_value());
        statuses.insert(outcome.exitStatus);
        check(outcome);
        EXPECT_LT(nth, 2000);
        if (nth >= 2000) return statuses;
    }
}

class ExitStatusTest : public SandboxTest {};

// A configuration apply: before publication a failure is refused and the file keeps its bytes;
// after it the apply still reports its result, "mutation_unverified", with exit 4.
TEST_F(ExitStatusTest, ConfigApply) {
    if (test::leftOutWithoutFaultHook()) return;
    const fs::path scope = sandbox.work() / "scope";
    const fs::path target = scope / "hooks.json";
    const fs::path content = sandbox.work() / "new.json";
    writeFile(content, "{\"new\":1}");
    const Invocation base{Operation::configApply,
                          {{"host", {"codex"}},
                           {"target", {target.native()}},
                           {"scope-root", {scope.native()}},
                           {"content", {content.native()}}}};
    const auto reset = [&](Invocation invocation) {
        removeTree(scope);
        makeDirectory(scope);
        writeFile(target, "{\"old\":1}");
        Invocation plan = invocation;
        plan.operation = Operation::configPlan;
        const Outcome planned = tavrix::hostctl::run(plan, noInput);
        invocation.options["approve"] = {planned.output->at("plan").at("digest").get<std::string>()};
        return invocation;
    };
    const auto statuses = forEachFault(reset, base, [&](const Outcome& outcome) {
        const auto& output = *outcome.output;
        if (outcome.exitStatus == 0) { // a failed call the apply could do without
            EXPECT_EQ(output.value("status", ""), "verified_local_config");
            EXPECT_EQ(readFile(target), "{\"new\":1}");
        } else if (outcome.exitStatus == 3) {
            EXPECT_EQ(output.value("status", ""), "failed");
            EXPECT_EQ(readFile(target), "{\"old\":1}");
        } else {
            EXPECT_EQ(outcome.exitStatus, 4) << output;
            EXPECT_EQ(output.value("status", ""), "mutation_unverified");
            EXPECT_EQ(output.value("/result/localVerified"_json_pointer, true), false);
            EXPECT_EQ(readFile(target), "{\"new\":1}");
        }
    });
    EXPECT_TRUE(statuses.contains(3));
    EXPECT_TRUE(statuses.contains(4));
}

// A broker-folder apply: a failure before the first folder is made is refused (3); from then on
// it is "outcomeUncertain" (4), and the folders made stay.
TEST_F(ExitStatusTest, BrokerApply) {
    if (test::leftOutWithoutFaultHook()) return;
    const fs::path root = sandbox.work() / "share" / "Tavrix";
    makeDirectory(root.parent_path());
    const CP::Plan contract = CP::prepareBundled(root, "connected");
    (void)CP::apply(contract, contract.digest);
    const Invocation base{Operation::brokerApply, {{"root", {root.native()}}}};
    const auto reset = [&](Invocation invocation) {
        removeTree(root / "runs");
        invocation.options["approve"] = {CP::prepareBrokerDirectories(root).digest};
        return invocation;
    };
    const auto statuses = forEachFault(reset, base, [&](const Outcome& outcome) {
        const auto& output = *outcome.output;
        if (outcome.exitStatus == 0) { // a failed call the apply could do without
            EXPECT_EQ(output.value("status", ""), "applied");
            EXPECT_TRUE(fs::is_directory(root / "runs/host-receipts/session-bridge"));
        } else if (outcome.exitStatus == 3) {
            EXPECT_EQ(output.value("status", ""), "failed");
            EXPECT_FALSE(fs::exists(root / "runs"));
        } else {
            EXPECT_EQ(outcome.exitStatus, 4);
            EXPECT_EQ(output.value("error", ""), "outcomeUncertain");
        }
    });
    EXPECT_TRUE(statuses.contains(3));
    EXPECT_TRUE(statuses.contains(4));
}

} // namespace
} // namespace tavrix::test::hostctl
