// Task execution snapshots: time forms, sub-task states and bounds, the expected run, project and
// contract, the proof flags and the seal.
#include "runtime/bridge/NativeTaskExecutionSnapshot.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeTaskExecutionSnapshotTests {
namespace {

namespace Snapshot = NativeTaskExecutionSnapshot;
using Repo = test::SessionBridgeRepository;
using nlohmann::json;
// Each EXPECT_THROW_CASE below expects this one case, so a refusal does not tell which rule was
// broken. That is why the table rows start from a valid snapshot and change a single thing.
constexpr auto invalid = NativeTaskExecutionSnapshotError::invalidState;

// Hashes are written as 64 lower-case hex digits. The three differ from one another, so a mix-up
// between contract and attempts cannot go unnoticed.
const std::string contract(64, '9');
const std::string attemptA(64, 'a');
const std::string attemptB(64, 'b');

// The attempt is known here but nothing was reported back. The three remaining fields are present
// as null, not left out; the row "unknown with a status" shows that filling one is refused.
json outcomeUnknown(const std::string& attempt) {
    return {{"state", "outcome_unknown"},
            {"attempt_sha256", attempt},
            {"receipt_sha256", nullptr},
            {"reported_status", nullptr},
            {"reported_exit_code", nullptr}};
}

// State and resolution hash have to change together: a finished entry with the hash and a resolved
// entry without it are both refused in TaskEntryRules.
json resolvedTask(const std::string& attempt) {
    json task = Repo::finishedTask(attempt);
    task["state"] = "reported_resolved";
    task["resolution_sha256"] = std::string(64, 'f');
    return task;
}

// One sub-task in each of the four states, with a different attempt wherever there is one. Later
// tests pick entries by these keys, and Seal sets the exit code of "c" to 0 as its edit, so "c"
// must start with another value.
json base() {
    return Repo::snapshot("run-1", nullptr, contract,
                          {{"a", Repo::pendingTask()},
                           {"b", outcomeUnknown(attemptA)},
                           {"c", Repo::finishedTask(attemptB, -1)},
                           {"d", resolvedTask(std::string(64, 'c'))}});
}

// The snapshot after `change`, sealed again so only the change is judged.
json changed(const std::function<void(json&)>& change) {
    // The order matters: the change comes first and the seal last. With the old seal left in
    // place, each changed snapshot would be refused for that alone, and the rows would prove
    // nothing about their own rule.
    json snapshot = base();
    change(snapshot);
    return Repo::seal(snapshot);
}

// The default argument becomes a JSON null, meaning that no project is expected. Run and contract
// are fixed to the values base() uses, so tests of other values for them call Snapshot::validate
// directly.
std::map<std::string, std::string> validate(const json& snapshot, const json& projectID = nullptr) {
    return Snapshot::validate(snapshot, "run-1", projectID, contract);
}

// A valid snapshot gives each sub-task's state.
TEST(NativeTaskExecutionSnapshot, ReturnsTaskStates) {
    EXPECT_EQ(validate(base()),
              (std::map<std::string, std::string>{
                  {"a", "pending"}, {"b", "outcome_unknown"}, {"c", "reported_finished"}, {"d", "reported_resolved"}}));
}

// Only the two fixed UTC forms of real dates pass.
TEST(NativeTaskExecutionSnapshot, TimestampForms) {
    // The leap-day rows cover the whole Gregorian rule: 2024 divides by 4 and 2000 by 400, so both
    // have a 29 February; 2025 does not divide by 4, and 1900 divides by 100 but not by 400. A
    // fraction has six digits and is left out when zero, so ".000001" passes while ".000000" and
    // ".00001" do not. "Z" names the same offset as "+00:00" but is still refused.
    const struct {
        const char* text;
        bool passes;
    } rows[] = {
        {"2024-02-29T00:00:00+00:00", true},         {"2024-01-01T00:00:00.000001+00:00", true},
        {"2000-02-29T23:59:59+00:00", true},         {"0001-01-01T00:00:00+00:00", true},
        {"2025-02-29T00:00:00+00:00", false},        {"1900-02-29T00:00:00+00:00", false},
        {"2024-01-01T00:00:00.000000+00:00", false}, {"2024-01-01T00:00:00Z", false},
        {"2024-01-01T00:00:00+01:00", false},        {"2024-01-01 00:00:00+00:00", false},
        {"2024-13-01T00:00:00+00:00", false},        {"2024-04-31T00:00:00+00:00", false},
        {"2024-01-01T24:00:00+00:00", false},        {"2024-01-01T00:60:00+00:00", false},
        {"2024-01-01T00:00:60+00:00", false},        {"0000-01-01T00:00:00+00:00", false},
        {"2024-01-01T00:00:00.00001+00:00", false},  {"2024-01-0aT00:00:00+00:00", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const json snapshot = changed([&](json& s) { s["observed_at"] = row.text; });
        if (row.passes) {
            EXPECT_NO_THROW((void)validate(snapshot));
        } else {
            EXPECT_THROW_CASE((void)validate(snapshot), invalid);
        }
    }
}

// 1 to 256 sub-tasks; the canonical form is bounded on its own.
TEST(NativeTaskExecutionSnapshot, TaskCountAndSize) {
    const auto withTasks = [](int count, const std::function<json(int)>& task) {
        // Starting from an object keeps a count of 0 an empty object. A default json would stay
        // null, and the refusal would then be about the type and not the count.
        json tasks = json::object();
        for (int i = 0; i < count; ++i) {
            char name[16];
            // The fixed width gives every name eight characters, such as "t0000005" for 5, so the
            // size of the document grows evenly with the count.
            std::snprintf(name, sizeof name, "t%07d", i);
            tasks[name] = task(i);
        }
        return Repo::snapshot("run-1", nullptr, contract, tasks);
    };
    const auto pending = [](int) { return Repo::pendingTask(); };
    // Pending entries are small enough that 256 of them stay under the size bound, which leaves
    // the count as the only difference between this call and the one with 257. The returned size
    // shows that no entry was dropped.
    EXPECT_EQ(validate(withTasks(256, pending)).size(), 256U);
    EXPECT_THROW_CASE((void)validate(withTasks(257, pending)), invalid);
    EXPECT_THROW_CASE((void)validate(withTasks(0, pending)), invalid);
    // 256 finished sub-tasks with eight-character names are valid one by one but too large together.
    const auto finished = [](int i) {
        // Room for 64 hex digits and the terminating zero. Each index gives its own attempt, 255
        // for example ending in "ff", because a repeated attempt would be refused before size came
        // into question.
        char attempt[65];
        std::snprintf(attempt, sizeof attempt, "%064x", i);
        return Repo::finishedTask(attempt);
    };
    // 100 entries passing shows that the entries themselves are valid, and 256 is an allowed
    // count, so the refusal on the next line is left to the size bound.
    EXPECT_NO_THROW((void)validate(withTasks(100, finished)));
    EXPECT_THROW_CASE((void)validate(withTasks(256, finished)), invalid);
}

// Sub-task entries follow the row of their state.
TEST(NativeTaskExecutionSnapshot, TaskEntryRules) {
    // Changes one entry of base() and seals the result. The key must be one of "a" to "d", since
    // operator[] would otherwise insert a null entry.
    const auto task = [](const std::string& key, const std::function<void(json&)>& change) {
        return changed([&](json& s) { change(s["tasks"][key]); });
    };
    // Exit codes span a signed 32-bit integer: 2147483647 passes and 2147483648, one more, does
    // not. Attempts are unique across states, so neither a second unknown nor a finished entry may
    // reuse the one "b" holds; pending entries carry no attempt and can repeat freely.
    const struct {
        const char* label;
        json snapshot;
        bool passes;
    } rows[] = {
        {"exit code 2147483648", task("c", [](json& t) { t["reported_exit_code"] = 2147483648LL; }), false},
        {"exit code -2147483648", task("c", [](json& t) { t["reported_exit_code"] = -2147483648LL; }), true},
        {"exit code 2147483647", task("c", [](json& t) { t["reported_exit_code"] = 2147483647LL; }), true},
        // Has no canonical form, so it is left unsealed; the entry check refuses it first.
        {"exit code 0.0",
         [] {
             json s = base();
             s["tasks"]["c"]["reported_exit_code"] = 0.0;
             return s;
         }(),
         false},
        {"exit code text", task("c", [](json& t) { t["reported_exit_code"] = "0"; }), false},
        {"pending with an attempt", task("a", [](json& t) { t["attempt_sha256"] = std::string(64, 'd'); }), false},
        {"unknown with a status", task("b", [](json& t) { t["reported_status"] = "pass"; }), false},
        {"unknown status word", task("c", [](json& t) { t["reported_status"] = "done"; }), false},
        {"each status word", task("c", [](json& t) { t["reported_status"] = "interrupted"; }), true},
        {"finished with a resolution", task("c", [](json& t) { t["resolution_sha256"] = std::string(64, 'f'); }),
         false},
        {"resolved without one", task("d", [](json& t) { t.erase("resolution_sha256"); }), false},
        {"resolution not a hash", task("d", [](json& t) { t["resolution_sha256"] = "x"; }), false},
        {"upper-case attempt", task("b", [](json& t) { t["attempt_sha256"] = std::string(64, 'A'); }), false},
        {"unknown state", task("a", [](json& t) { t["state"] = "running"; }), false},
        {"entry not an object", changed([](json& s) { s["tasks"]["a"] = "pending"; }), false},
        {"identifier with a tab", changed([](json& s) { s["tasks"]["x\ty"] = Repo::pendingTask(); }), false},
        {"identifier of 129 bytes", changed([](json& s) { s["tasks"][std::string(129, 'x')] = Repo::pendingTask(); }),
         false},
        {"two unknowns, one attempt", changed([](json& s) { s["tasks"]["e"] = outcomeUnknown(attemptA); }), false},
        {"finished reusing an attempt", task("c", [](json& t) { t["attempt_sha256"] = attemptA; }), false},
        {"a second pending beside them", changed([](json& s) { s["tasks"]["e"] = Repo::pendingTask(); }), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.passes) {
            EXPECT_NO_THROW((void)validate(row.snapshot));
        } else {
            EXPECT_THROW_CASE((void)validate(row.snapshot), invalid);
        }
    }
}

// The document must name the expected run, project and contract and keep its flags.
TEST(NativeTaskExecutionSnapshot, DocumentRules) {
    // There is no passes column because every row is refused. The projectID is the caller's
    // expectation, apart from the project_id inside the snapshot. In the last two rows both agree,
    // so only the form of the identifier is left to refuse it.
    const struct {
        const char* label;
        json snapshot;
        json projectID;
    } rows[] = {
        {"host_received 0", changed([](json& s) { s["host_received"] = 0; }), nullptr},
        {"host_received true", changed([](json& s) { s["host_received"] = true; }), nullptr},
        {"untrusted false", changed([](json& s) { s["source_claim_untrusted"] = false; }), nullptr},
        {"auto resume missing", changed([](json& s) { s.erase("auto_resume_allowed"); }), nullptr},
        {"a seventeenth key", changed([](json& s) { s["note"] = "x"; }), nullptr},
        {"project text where null is expected", changed([](json& s) { s["project_id"] = ""; }), nullptr},
        {"project null where a text is expected", base(), "project-1"},
        {"other project", changed([](json& s) { s["project_id"] = "project-2"; }), "project-1"},
        {"other run", changed([](json& s) { s["run_id"] = "run-2"; }), nullptr},
        {"other contract", changed([](json& s) { s["contract_sha256"] = std::string(64, '8'); }), nullptr},
        {"other schema", changed([](json& s) { s["schema"] = "tavrix.task_execution_snapshot.v2"; }), nullptr},
        {"other freshness", changed([](json& s) { s["freshness"] = "live"; }), nullptr},
        {"plan not a hash", changed([](json& s) { s["plan_sha256"] = "x"; }), nullptr},
        {"tasks a list", changed([](json& s) { s["tasks"] = json::array(); }), nullptr},
        {"not an object", json::array(), nullptr},
        {"project argument \"..\"", changed([](json& s) { s["project_id"] = ".."; }), ".."},
        {"project argument with a slash", changed([](json& s) { s["project_id"] = "a/b"; }), "a/b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)validate(row.snapshot, row.projectID), invalid);
    }
    // A matching project passes.
    EXPECT_NO_THROW((void)validate(changed([](json& s) { s["project_id"] = "project-1"; }), "project-1"));
    // Bad arguments are refused too.
    EXPECT_THROW_CASE((void)Snapshot::validate(base(), " run-1", nullptr, contract), invalid);
    // The contract argument must itself be a lower-case hash.
    EXPECT_THROW_CASE((void)Snapshot::validate(base(), "run-1", nullptr, std::string(64, 'A')), invalid);
    // The project argument is a JSON value, so the compiler cannot rule out a number; only null or
    // a text is accepted.
    EXPECT_THROW_CASE((void)Snapshot::validate(base(), "run-1", 7, contract), invalid);
}

// The seal covers every value; key order and blanks between tokens of the sent text do not matter.
TEST(NativeTaskExecutionSnapshot, Seal) {
    json edited = base();
    // An exit code of 0 lies within the accepted range, and the snapshot is not sealed again, so
    // the stale seal is what gives the edit away.
    edited["tasks"]["c"]["reported_exit_code"] = 0;
    EXPECT_THROW_CASE((void)validate(edited), invalid);
    json spaced = base();
    // A blank inside a string is part of the value, unlike the blanks between tokens tried at the
    // end of this test.
    spaced["run_id"] = "run-1 ";
    EXPECT_THROW_CASE((void)validate(spaced), invalid);
    json wrongSeal = base();
    wrongSeal["snapshot_sha256"] = std::string(64, '0');
    EXPECT_THROW_CASE((void)validate(wrongSeal), invalid);

    // Re-read from a text with other key order and spacing: the same seal holds.
    std::string text = base().dump(4);
    // Parsing drops the indentation and line breaks that dump(4) added, so the seal has to be
    // computed from the parsed value and not from the bytes received.
    EXPECT_NO_THROW((void)validate(json::parse(text)));
}

} // namespace
} // namespace tavrix::NativeTaskExecutionSnapshotTests
