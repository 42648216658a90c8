/*
 * Gives each test a decision runtime rooted in its own sandbox folder, and folds the error types
 * of both runtimes into one. The two fixtures construct the runtime from a path member, name the
 * files expected below that path and build requests whose defaults a test overrides one at a time.
 * A fault loop can wrap a runtime call in reportingFaults, which translates file-related failures
 * and lets others through unchanged. The folder helpers then show what a failed call left on disk,
 * reading a missing folder or file as empty.
 */
#pragma once
// Decision runtimes over folders in the test's sandbox, request builders, and a view of the
// failures they report that fault loops can check as one typed error.

#include "runtime/decision/NativeDecisionPacketRuntime.hpp"
#include "runtime/decision/NativeDecisionResolutionRuntime.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <system_error>

namespace tavrix::test {

// What a failed call reported, as one case: the runtime's own cases that file faults can raise,
// or a failure the runtime passes on from the system (std::system_error, a failed replacement).
TAVRIX_ERROR_CASES(DecisionFault, unsafeFilesystem, durabilityFailure, corruptLedger, passedOn)

// Runs `operation`, turning what it throws into Error<DecisionFault>.
template <class Operation>
void reportingFaults(Operation&& operation) {
    try {
        operation();
    } catch (const Error<NativeDecisionPacketError>& error) {
        // The cases need no break because fail leaves by throwing. The Error<DecisionFault> thrown
        // here goes straight to the caller: the sibling handlers below do not see exceptions
        // raised inside a handler.
        switch (error.code()) {
        case NativeDecisionPacketError::unsafeFilesystem:
            fail(DecisionFault::unsafeFilesystem, error.what());
        case NativeDecisionPacketError::durabilityFailure:
            fail(DecisionFault::durabilityFailure, error.what());
        case NativeDecisionPacketError::corruptLedger:
            fail(DecisionFault::corruptLedger, error.what());
        default:
            // Other packet errors keep their own type, so a refused request is not mistaken for a
            // file fault.
            throw;
        }
    } catch (const Error<NativeDecisionResolutionError>& error) {
        // Corruption is the one resolution error translated; the rethrow below passes the others
        // on as the original object.
        if (error.code() == NativeDecisionResolutionError::corruptLedger) {
            fail(DecisionFault::corruptLedger, error.what());
        }
        throw;
    } catch (const Error<AtomicFileWriterError>& error) {
        fail(DecisionFault::passedOn, error.what());
    } catch (const std::system_error& error) {
        // std::filesystem::filesystem_error derives from std::system_error, so failures of the
        // filesystem library arrive here too.
        fail(DecisionFault::passedOn, error.what());
    }
}

// The names in a folder (nothing when it does not exist).
inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> found;
    std::error_code ignored;
    // The error_code overload does not throw, so a folder whose status cannot be read also comes
    // back as an empty set.
    if (!std::filesystem::exists(folder, ignored)) return found;
    // This iterator takes no error_code: a folder that exists but cannot be opened throws instead
    // of passing for an empty one. It lists one level and includes subfolders by name.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path().filename());
    return found;
}

// Every name under a folder that looks like a temporary file.
inline std::set<std::string> temporariesUnder(const std::filesystem::path& folder) {
    std::set<std::string> found;
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        // The suffix decides, so "state.json.tmp" counts and "state.tmp.json" does not. The set
        // holds bare names: two temporaries with the same name in different subfolders appear
        // once.
        if (name.ends_with(".tmp")) found.insert(name);
    }
    return found;
}

// A missing file and an empty one both give "", so a test that must tell them apart has to check
// existence itself.
inline std::string readIfPresent(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored) ? readFile(path) : std::string();
}

class DecisionPacketTest : public SandboxTest {
  protected:
    using Runtime = NativeDecisionPacketRuntime;
    using Request = NativeDecisionPacketRequest;
    using Value = NativeDecisionPacketValue;
    using Fields = NativeDecisionPacketFields;

    // Must stay declared before runtime, which is built from it; members are initialised in
    // declaration order, after the base class that supplies the sandbox.
    std::filesystem::path root = sandbox.work() / "data" / "native-decision-packet";
    Runtime runtime{root};

    [[nodiscard]] std::filesystem::path ledgerFolder() const { return root / "decision-packet-runtime"; }
    [[nodiscard]] std::filesystem::path exportFolder() const { return ledgerFolder() / "decision-packets"; }
    [[nodiscard]] std::filesystem::path receiptsPath() const { return ledgerFolder() / "receipts.jsonl"; }

    static Value text(std::string value) { return Value::string(std::move(value)); }

    // An automatic request ("automatic_read_only", confirmation absent).
    static Request automatic(std::string operation, Fields packet, std::string key = "idem-key-0001",
                             std::string correlation = "corr-1") {
        return Request(std::string(Runtime::schema), std::move(operation), "automatic_read_only", std::move(key),
                       std::move(correlation), std::nullopt, std::move(packet));
    }

    // An explicit request, confirmed.
    static Request confirmed(std::string operation, Fields packet, std::string key = "idem-key-0001",
                             std::string correlation = "corr-1") {
        // Mode and confirmation go in pairs: "explicit_user_decision" with true here,
        // "automatic_read_only" with nullopt in automatic. A test of a mismatched pair has to
        // build its Request directly.
        return Request(std::string(Runtime::schema), std::move(operation), "explicit_user_decision", std::move(key),
                       std::move(correlation), true, std::move(packet));
    }

    // The default key differs from the "idem-key-0001" of the other builders, so an export and
    // another request in the same test do not share an idempotency key unless the test asks for
    // it.
    static Request exportRequest(std::string key = "export-key-0001", std::string correlation = "corr-1",
                                 std::string name = "p1") {
        return confirmed("vector_language.packet_export", {{"packet_name", text(std::move(name))}}, std::move(key),
                         std::move(correlation));
    }
};

class DecisionResolutionTest : public SandboxTest {
  protected:
    using Runtime = NativeDecisionResolutionRuntime;
    using Request = NativeDecisionResolutionRequest;
    using Task = NativeDecisionTask;

    // Declared before runtime for the same reason as root in DecisionPacketTest: the runtime is
    // constructed from it.
    std::filesystem::path dataRoot = sandbox.work() / "data";
    Runtime runtime{dataRoot};
    const std::string zero = std::string(64, '0');

    [[nodiscard]] std::filesystem::path folder() const { return dataRoot / "native-decision-resolution-runtime"; }
    [[nodiscard]] std::filesystem::path statePath() const { return folder() / "state.json"; }
    [[nodiscard]] std::filesystem::path receiptsPath() const { return folder() / "receipts.jsonl"; }

    static Request decide(std::string decision, std::string digest, std::string key = "decide-key-0001",
                          std::string task = "task-abc", std::string correlation = "corr-1") {
        // The digest and the decision change places here: decide takes the decision first, while
        // the request takes the digest first. Both are strings, so a mix-up would still compile.
        // The decision's identifier is derived from the task: "task-abc" gives
        // "decision-task-abc".
        return Request("decision.resolve", "decision-" + task, task, std::move(digest), std::move(decision), true,
                       std::move(key), std::move(correlation));
    }
};

} // namespace tavrix::test
