// Replacing one workspace file through a stand-in checkout's recovery scripts: the owned-file
// checks, the exact runs, the reply rules, one attempt per plan digest and the outcomes.
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/scopedfile/NativeScopedFileRecoveryRuntime.hpp"
#include "support/RecoveryCheckout.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using RecoveryFailure = NativeScopedFileRecoveryFailure;
using RecoveryRuntime = NativeScopedFileRecoveryRuntime;
using OutcomeStatus = NativeScopedFileRecoveryOutcome::Status;
using ObservationStatus = NativeScopedFileRecoveryObservation::Status;
using test::readFile;
using test::RecoveryCheckout;
using test::writeFile;

// A monotonic clock that moves only when the runtime pauses between polls.
class SteppingClock final : public Clock {
  public:
    // Wall time stays real; only the monotonic side is under the test's control.
    [[nodiscard]] WallTime now() const override { return std::chrono::system_clock::now(); }
    [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override { return now_; }
    // Called from the pause function that a test hands to the runtime, so a single poll can jump
    // past a deadline without a long wait.
    void advance(std::chrono::nanoseconds by) { now_ += by; }

  private:
    std::chrono::steady_clock::time_point now_{};
};

// The system driver, except that a run with "--apply" cannot be started.
class ApplyRefusingDriver final : public NativeTaskExecutionProcessDriver {
  public:
    // Search folders are given explicitly, and the environment is the one the runtime hands to its
    // driver factory.
    explicit ApplyRefusingDriver(const Environment& environment)
        : system_(std::vector<fs::path>{"/usr/bin", "/bin"}, environment) {}
    std::optional<fs::path> resolve(std::string_view name) override { return system_.resolve(name); }
    std::shared_ptr<NativeTaskExecutionProcess> start(const fs::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      const std::optional<fs::path>& workingDirectory,
                                                      const NativeTaskExecutionLimits& limits) override {
        // Compares whole arguments. Planning and observing runs carry no such argument and go on
        // to the real driver, so the failure strikes only once a commit has passed its planning
        // step.
        if (std::find(arguments.begin(), arguments.end(), "--apply") != arguments.end()) {
            throw std::runtime_error("start refused");
        }
        return system_.start(executable, arguments, workingDirectory, limits);
    }

  private:
    NativeSystemTaskExecutionProcessDriver system_;
};

// Sets an environment variable of the test process for one scope.
class RecoveryScopedVariable {
  public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // stop being valid once setenv runs.
    RecoveryScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value, 1);
    }
    // An unset variable and one set to an empty text are told apart by saved_, so each is put back
    // as it was.
    ~RecoveryScopedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// Works on its own copy of the list, so the recorded entries stay as they were.
std::vector<std::string> withoutShellPWD(std::vector<std::string> entries) {
    // The recording shell exports its own PWD; it is not part of what the runtime passed.
    std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("PWD="); });
    return entries;
}

// Keeps the checkout, the workspace and the replacement file side by side below one base folder.
// Runs are recorded by the checkout and numbered from 1, and tests read them back to see what was
// started. Several runtimes may share the checkout, and their runs then count together.
class ScopedFileRecoveryTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // The runtime refuses paths that pass through a link, and the tests compare paths as text.
        // A base with its links resolved keeps the sandbox's own location from disturbing either.
        base = fs::canonical(sandbox.work());
        checkout.emplace(base);
        workspace = base / "ws";
        target = workspace / "src" / "a.py";
        replacement = base / "replacement.py";
        writeFile(target, "old = 1\n");
        writeFile(replacement, "new = 2\n");
    }
    // Each call gives a separate instance with its own proposals and approvals. An empty factory
    // leaves the choice of the driver to the runtime.
    RecoveryRuntime makeRuntime(RecoveryRuntime::DriverFactory factory = {}) const {
        return RecoveryRuntime(checkout->root(), std::move(factory));
    }
    NativeScopedFileRecoveryProposal prepare(const RecoveryRuntime& runtime) const {
        return runtime.prepare(workspace, "src/a.py", replacement);
    }
    // Looks through every recorded run instead of the last one, since a commit may start others
    // before and after the apply run.
    bool anyApplyRun() const {
        for (int n = 1; n <= checkout->calls(); ++n) {
            const auto arguments = checkout->arguments(n);
            if (std::find(arguments.begin(), arguments.end(), "--apply") != arguments.end()) return true;
        }
        return false;
    }

    fs::path base;
    // Optional because the checkout needs the base folder, which is not known until SetUp runs.
    std::optional<RecoveryCheckout> checkout;
    fs::path workspace;
    fs::path target;
    fs::path replacement;
};

// The byte test behind every lower-case hexadecimal digest check.
TEST(ContainsNonLowerHexByte, Bytes) {
    // An empty text has no offending byte and gives false, so this test alone does not prove a
    // digest; the length has to be checked as well. The accented letter stands for bytes outside
    // ASCII.
    const struct {
        const char* text;
        bool expected;
    } rows[] = {
        {"", false},  {"0123456789abcdef", false}, {"A", true}, {"g", true}, {"-", true}, {"é", true}, {"abcdeF", true},
        {" 0", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(containsNonLowerHexByte(row.text), row.expected);
    }
    EXPECT_TRUE(isSha256Hex(std::string(64, 'a')));
    // The length is right at 63 + 1 = 64, so the capital letter is what makes it fail.
    EXPECT_FALSE(isSha256Hex(std::string(63, 'a') + "A"));
}

// Planning, applying and observing run the owned interpreter with exactly the arguments, the
// checkout as working folder and the three variables plus the driver's own, whatever the
// application's environment holds; a verified replacement comes back as effectVerified.
TEST_F(ScopedFileRecoveryTest, RunsAreExactAndVerifiedReplacementSucceeds) {
    // Both variables would redirect git or Python if they reached a child process. They are set
    // before the runtime is made, so they are present whenever it might read the environment.
    const RecoveryScopedVariable gitDir("GIT_DIR", "/elsewhere/.git");
    const RecoveryScopedVariable pythonPath("PYTHONPATH", "/elsewhere");
    RecoveryRuntime runtime = makeRuntime();
    const auto proposal = prepare(runtime);
    const std::string root = checkout->root().native();
    // "-I" makes Python ignore its environment variables and the user's own packages, and "-B"
    // keeps it from writing bytecode files into the checkout. Both must come before the script, or
    // they would be passed to it as arguments.
    const std::vector<std::string> planning{"-I",
                                            "-B",
                                            root + "/scripts/recover_tavrix_file.py",
                                            "--workspace-root",
                                            workspace.native(),
                                            "--target",
                                            "src/a.py",
                                            "--replacement-file",
                                            replacement.native()};
    EXPECT_EQ(checkout->arguments(1), planning);
    EXPECT_EQ(checkout->workingFolder(1), root);
    // The whole list is compared, so one inherited variable would fail the test. Home and
    // temporary folder both point at the checkout instead of the user's own.
    EXPECT_EQ(withoutShellPWD(checkout->environment(1)),
              (std::vector<std::string>{"CI=true", "GEMINI_CLI_TRUST_WORKSPACE=true", "HOME=" + root, "LANG=C",
                                        "PATH=/usr/bin:/bin", "TMPDIR=" + root}));
    EXPECT_EQ(proposal.workspaceRoot, workspace);
    EXPECT_EQ(proposal.currentSHA256, sha256Hex(std::string_view("old = 1\n")));
    EXPECT_EQ(proposal.replacementSHA256, sha256Hex(std::string_view("new = 2\n")));
    EXPECT_EQ(proposal.runtimeID, runtime.runtimeID());
    // Planning only describes the change; the target still has its old text at this point.
    EXPECT_EQ(readFile(target), "old = 1\n");

    // The caller has to repeat the digest and set both flags. The approval that comes back is then
    // handed to commit with the same proposal.
    const auto approval = runtime.confirm(proposal, proposal.planDigest, true, true);
    const auto outcome = runtime.commit(proposal, approval);
    EXPECT_EQ(outcome.status, OutcomeStatus::effectVerified);
    EXPECT_EQ(outcome.planDigest, proposal.planDigest);
    EXPECT_EQ(outcome.failureClass, std::nullopt);
    ASSERT_TRUE(outcome.observation);
    EXPECT_EQ(outcome.observation->status, ObservationStatus::currentPostconditionMatches);
    EXPECT_EQ(outcome.observation->recordedOutcome, "effect_verified");
    EXPECT_EQ(outcome.observation->currentSHA256, proposal.replacementSHA256);
    EXPECT_TRUE(outcome.observation->currentPostconditionVerified);
    EXPECT_EQ(readFile(target), "new = 2\n");

    // The four runs are the plan from prepare, a second plan made by commit, the apply run and the
    // observation.
    ASSERT_EQ(checkout->calls(), 4);
    // Commit plans again with the same arguments before it applies, which is how it notices a
    // target that changed since the proposal.
    EXPECT_EQ(checkout->arguments(2), planning);
    // The apply run repeats the planning arguments and adds the approved digest and the one
    // permitted target, so the script gets both to check against.
    std::vector<std::string> applying = planning;
    applying.insert(applying.end(), {"--apply", "--approve-plan-sha256", proposal.planDigest, "--allow-target",
                                     "src/a.py", "--quiescent-writers-confirmed"});
    EXPECT_EQ(checkout->arguments(3), applying);
    // The observation names the workspace and the plan digest but no target or replacement; the
    // script finds the attempt by its digest.
    EXPECT_EQ(checkout->arguments(4),
              (std::vector<std::string>{"-I", "-B", root + "/scripts/inspect_recovery_effect.py", "--workspace-root",
                                        workspace.native(), "--plan-sha256", proposal.planDigest}));
    // The later runs must match the first in folder and environment, so no step is started under
    // looser conditions.
    for (int n = 2; n <= 4; ++n) {
        EXPECT_EQ(checkout->workingFolder(n), root);
        EXPECT_EQ(withoutShellPWD(checkout->environment(n)), withoutShellPWD(checkout->environment(1)));
    }

    // Observing later reads the same recorded attempt and changes nothing.
    const auto again = runtime.inspect(workspace, proposal.planDigest);
    // Whole observations are compared, including their own hash, so a second look that altered the
    // record would be seen.
    EXPECT_EQ(again, *outcome.observation);
}

// A checkout whose module, script or interpreter is not its own single-link file, or whose
// folder was replaced, runs nothing; an interpreter linked to a single-link file in "python/"
// is accepted.
TEST_F(ScopedFileRecoveryTest, FilesThatAreNotTheCheckoutsOwnAreRefused) {
    const struct {
        const char* label;
        // Alters a checkout that was complete when the runtime was built on it.
        std::function<void(const RecoveryCheckout&)> change;
        bool accepted;
    } rows[] = {
        {"module missing", [](const RecoveryCheckout& c) { fs::remove(c.root() / "semantic/govern/file_recovery.py"); },
         false},
        {"script is a link",
         [](const RecoveryCheckout& c) {
             const fs::path script = c.root() / "scripts/recover_tavrix_file.py";
             // The link points to a file in the same folder of the same checkout and is still
             // refused. A script has to be a plain file under its own name.
             fs::rename(script, c.root() / "scripts/real.py");
             fs::create_symlink("real.py", script);
         },
         false},
        {"script with two links",
         [](const RecoveryCheckout& c) {
             // The script's bytes are untouched, but a second name means it could be rewritten
             // from elsewhere, so a link count of 2 is enough to refuse it.
             fs::create_hard_link(c.root() / "scripts/recover_tavrix_file.py", c.root() / "scripts/second.py");
         },
         false},
        {"interpreter resolving outside python/",
         [](const RecoveryCheckout& c) {
             // The real file stays within the checkout but outside "python/", which shows that the
             // narrower folder is the boundary.
             fs::rename(c.interpreter(), c.root() / "python3-real");
             fs::create_symlink(c.root() / "python3-real", c.interpreter());
         },
         false},
        {"interpreter with two links",
         [](const RecoveryCheckout& c) { fs::create_hard_link(c.interpreter(), c.root() / "python/bin/second"); },
         false},
        {"interpreter not executable",
         [](const RecoveryCheckout& c) {
             // Replaces the mode with read and write for the owner, so no execute bit is left for
             // anyone.
             fs::permissions(c.interpreter(), fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
         },
         false},
        {"interpreter linked inside python/",
         [](const RecoveryCheckout& c) {
             // The interpreter is the one file that may be reached by a link, as bundled Pythons
             // commonly link python3 to a versioned name. The file at the end still has to be a
             // single-link file below "python/".
             fs::rename(c.interpreter(), c.root() / "python/bin/python3.11");
             fs::create_symlink("python3.11", c.interpreter());
         },
         true},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A checkout of its own for each row, so damage from one row does not carry over and the
        // run count starts at 0.
        const RecoveryCheckout own(test::makeDirectory(base / ("row" + std::to_string(index++))));
        const RecoveryRuntime runtime(own.root());
        // The change comes after the runtime was built, so the files have to be checked when
        // prepare is called and not just at construction.
        row.change(own);
        if (row.accepted) {
            EXPECT_EQ(runtime.prepare(workspace, "src/a.py", replacement).relativeTarget, "src/a.py");
        } else {
            EXPECT_THROW_CASE(std::ignore = runtime.prepare(workspace, "src/a.py", replacement),
                              RecoveryFailure::missingOwnedRuntime);
            // The refusal must come before any start; a count of 1 would mean a doubtful file had
            // already been run.
            EXPECT_EQ(own.calls(), 0);
        }
    }

    // The observation module is needed for observing only.
    RecoveryRuntime runtime = makeRuntime();
    fs::remove(checkout->root() / "semantic/govern/recovery_observation.py");
    // Planning still works without the observation module, so the refusal that follows comes from
    // inspect's own list of needed files.
    std::ignore = prepare(runtime);
    EXPECT_THROW_CASE(std::ignore = runtime.inspect(workspace, std::string(64, 'a')),
                      RecoveryFailure::missingOwnedRuntime);

    // The checkout's folder replaced by another one at the same path.
    fs::rename(checkout->root(), base / "moved");
    // Builds a complete and valid checkout at the path the runtime remembers. Only the identity of
    // the folder differs, so a check by path would accept it.
    const RecoveryCheckout replacementCheckout(base);
    EXPECT_THROW_CASE(std::ignore = prepare(runtime), RecoveryFailure::missingOwnedRuntime);
    // The one run counted is the successful planning from before the move. A second would mean the
    // new folder's files had been run.
    EXPECT_EQ(replacementCheckout.calls(), 1);
}

// The checkout must be an existing folder other than "/", reached without a link.
TEST_F(ScopedFileRecoveryTest, UnsafeProductRoots) {
    fs::create_symlink(checkout->root(), base / "link");
    writeFile(base / "file", "x");
    // Covers the bare root, a link as the last part, a link further up the path, a missing folder,
    // a plain file and a relative path. All of them must fail in the constructor, before an
    // instance exists.
    for (const fs::path& root : {fs::path("/"), base / "link", base / "link" / "scripts", base / "absent",
                                 base / "file", fs::path("relative/checkout")}) {
        SCOPED_TRACE(root);
        EXPECT_THROW_CASE(RecoveryRuntime{root}, RecoveryFailure::unsafeProductRoot);
    }
    // A trailing slash is accepted and dropped, so later path comparisons see a single spelling.
    EXPECT_EQ(RecoveryRuntime(checkout->root().native() + "/").productRoot(), checkout->root());
}

// Output past its bound, and a run first seen ended only after its deadline, are refused whole.
TEST_F(ScopedFileRecoveryTest, IncompleteRuns) {
    const RecoveryRuntime runtime = makeRuntime();
    // 65,537 bytes is one more than 64 KiB. The reply is refused for its size without being judged
    // as a plan, hence processIncomplete and not planRejected.
    checkout->setModes({{"plan", {{"stdout", std::string(65'537, 'x')}}}});
    EXPECT_THROW_CASE(std::ignore = prepare(runtime), RecoveryFailure::processIncomplete);
    checkout->setModes({{"plan", {{"stderr", std::string(8'193, 'x')}}}});
    EXPECT_THROW_CASE(std::ignore = prepare(runtime), RecoveryFailure::processIncomplete);
    // With 8,192 bytes the error output fits its bound, so the run counts as complete. It is then
    // turned down by another rule, since a planning run may write nothing to stderr. The one byte
    // fewer than above changes the kind of failure, not the result.
    checkout->setModes({{"plan", {{"stderr", std::string(8'192, 'x')}}}});
    EXPECT_THROW_CASE(std::ignore = prepare(runtime), RecoveryFailure::planRejected);

    // Puts the normal replies back, so the next failure can come only from the clock.
    checkout->setModes(JSON::object());
    const auto clock = std::make_shared<SteppingClock>();
    // The real sleep gives the process time to end by itself, and the clock then jumps 11 seconds.
    // At the next poll the run has ended with a good reply, yet it is refused because the deadline
    // has passed.
    const RecoveryRuntime late(checkout->root(), {}, clock, [&](std::chrono::milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        clock->advance(std::chrono::seconds(11));
    });
    EXPECT_THROW_CASE(std::ignore = late.prepare(workspace, "src/a.py", replacement),
                      RecoveryFailure::processIncomplete);
}

// The path rules of the workspace folder, the relative target and the replacement file.
TEST_F(ScopedFileRecoveryTest, SelectionRules) {
    const RecoveryRuntime runtime = makeRuntime();
    fs::create_symlink(workspace, base / "ws-link");
    // Several of these would lead to the right file if they were resolved, such as "src/./a.py"
    // and "src/../src/a.py". They are refused instead of tidied up, so one file has one spelling.
    // The last has 4 + 1,021 = 1,025 bytes.
    for (const std::string& bad :
         {std::string("a.py"), std::string("src//a.py"), std::string("src/./a.py"), std::string("/src/a.py"),
          std::string("src\\a.py"), std::string("src:a.py"), std::string("src/"), std::string("src/../src/a.py"),
          std::string(" src/a.py"), std::string("src/a\tb.py"), "src/" + std::string(1'021, 'x')}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW_CASE(std::ignore = runtime.prepare(workspace, bad, replacement),
                          RecoveryFailure::invalidSelection);
    }
    // The first three lead to the real workspace by a detour through a dot, a parent step or a
    // link. The target at the end is an existing file used where a folder is needed.
    for (const fs::path& folder : {workspace / ".", workspace / "src" / "..", base / "ws-link", fs::path("/"),
                                   fs::path("ws"), base / "absent", target}) {
        SCOPED_TRACE(folder);
        EXPECT_THROW_CASE(std::ignore = runtime.prepare(folder, "src/a.py", replacement),
                          RecoveryFailure::invalidSelection);
    }
    // The replacement must be an absolute path without dot parts or links. The last one exists and
    // can be read, but it passes through the workspace link.
    for (const fs::path& file :
         {fs::path("replacement.py"), base / "." / "replacement.py", base / "ws-link" / "src" / "a.py"}) {
        SCOPED_TRACE(file);
        EXPECT_THROW_CASE(std::ignore = runtime.prepare(workspace, "src/a.py", file),
                          RecoveryFailure::invalidSelection);
    }
    // One digit short here and one capital letter below, so length and letter case are tested
    // apart.
    EXPECT_THROW_CASE(std::ignore = runtime.inspect(workspace, std::string(63, 'a')),
                      RecoveryFailure::invalidSelection);
    EXPECT_THROW_CASE(std::ignore = runtime.inspect(workspace, std::string(63, 'a') + "A"),
                      RecoveryFailure::invalidSelection);
    // All the refusals above are decided from the paths and the text alone, without starting a
    // process.
    EXPECT_EQ(checkout->calls(), 0);

    // Shows that the fixture's own selection is good, so the refusals above were not caused by
    // something they all share.
    EXPECT_EQ(prepare(runtime).relativeTarget, "src/a.py");
    EXPECT_EQ(runtime.prepare(workspace.native() + "/", "src/a.py", replacement).workspaceRoot, workspace);
}

// The planning reply and its plan are checked field by field.
TEST_F(ScopedFileRecoveryTest, PlanReplies) {
    const RecoveryRuntime runtime = makeRuntime();
    const struct {
        const char* label;
        JSON mode;
        // Empty means the reply is accepted. Otherwise planRejected stands for faults of the run
        // or the outer reply, and malformedPacket for faults inside the plan itself. Types are
        // strict, so 0 does not pass for false. The mode must fit the permission bits: 511 is
        // octal 777, so 512 and -1 fall outside.
        std::optional<RecoveryFailure> expected;
    } rows[] = {
        {"a key more", {{"reply_set", {{"extra", 1}}}}, RecoveryFailure::planRejected},
        {"a key less", {{"reply_del", {"executed"}}}, RecoveryFailure::planRejected},
        {"approved as 0", {{"reply_set", {{"approved", 0}}}}, RecoveryFailure::planRejected},
        {"another note", {{"reply_set", {{"confirmation_note", "approved"}}}}, RecoveryFailure::planRejected},
        {"one byte of stderr", {{"stderr", "x"}}, RecoveryFailure::planRejected},
        {"exit 1", {{"exit", 1}}, RecoveryFailure::planRejected},
        {"not JSON", {{"stdout", "plan"}}, RecoveryFailure::planRejected},
        {"status other", {{"reply_set", {{"status", "plan"}}}}, RecoveryFailure::planRejected},
        {"plan not an object", {{"reply_set", {{"plan", "x"}}}}, RecoveryFailure::planRejected},
        {"target_device 0", {{"plan_set", {{"target_device", 0}}}}, std::nullopt},
        {"target_inode 0", {{"plan_set", {{"target_inode", 0}}}}, RecoveryFailure::malformedPacket},
        {"file_mode 512", {{"plan_set", {{"file_mode", 512}}}}, RecoveryFailure::malformedPacket},
        {"file_mode -1", {{"plan_set", {{"file_mode", -1}}}}, RecoveryFailure::malformedPacket},
        {"upper-case digit",
         {{"plan_set", {{"current_sha256", std::string(63, 'a') + "A"}}}},
         RecoveryFailure::malformedPacket},
        {"wrong plan_sha256",
         {{"plan_after", {{"plan_sha256", std::string(64, 'b')}}}},
         RecoveryFailure::malformedPacket},
        {"other workspace", {{"plan_set", {{"workspace_root", "/tmp"}}}}, RecoveryFailure::malformedPacket},
        {"other target", {{"plan_set", {{"target", "src/b.py"}}}}, RecoveryFailure::malformedPacket},
        {"device as text", {{"plan_set", {{"target_device", "1"}}}}, RecoveryFailure::malformedPacket},
        {"a plan key more", {{"plan_set", {{"owner", "me"}}}}, RecoveryFailure::malformedPacket},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Replaces all modes at once, so nothing from the row before stays in force.
        checkout->setModes({{"plan", row.mode}});
        if (row.expected) {
            EXPECT_THROW_CASE(std::ignore = prepare(runtime), *row.expected);
        } else {
            // The accepted row is the one with device number 0, which is a valid value. An inode
            // of 0 is refused, so the two numbers must not share one check.
            EXPECT_EQ(prepare(runtime).targetDevice, 0);
        }
    }
}

// One confirmation per plan digest on an instance, for the instance's proposals and the digest shown.
TEST_F(ScopedFileRecoveryTest, Confirmation) {
    RecoveryRuntime runtime = makeRuntime();
    RecoveryRuntime other = makeRuntime();
    const auto proposal = prepare(runtime);
    // Each flag is switched off in turn, so neither can stand in for the other.
    EXPECT_THROW_CASE(std::ignore = runtime.confirm(proposal, proposal.planDigest, false, true),
                      RecoveryFailure::approvalRequired);
    EXPECT_THROW_CASE(std::ignore = runtime.confirm(proposal, proposal.planDigest, true, false),
                      RecoveryFailure::approvalRequired);
    // The digest is well formed but belongs to no plan shown, so the comparison and not the format
    // refuses it.
    EXPECT_THROW_CASE(std::ignore = runtime.confirm(proposal, std::string(64, 'c'), true, true),
                      RecoveryFailure::approvalRequired);
    // Both instances use the same checkout, and the proposal is still unknown to the second.
    EXPECT_THROW_CASE(std::ignore = other.confirm(proposal, proposal.planDigest, true, true),
                      RecoveryFailure::approvalRequired);
    // Succeeds after four refusals, which shows that a refused confirmation does not use up the
    // digest.
    const auto approval = runtime.confirm(proposal, proposal.planDigest, true, true);
    EXPECT_EQ(approval.planDigest, proposal.planDigest);
    EXPECT_EQ(approval.proposalID, proposal.proposalID);
    // Even uncommitted, and for a fresh plan of the same unchanged recovery.
    EXPECT_THROW_CASE(std::ignore = runtime.confirm(proposal, proposal.planDigest, true, true),
                      RecoveryFailure::alreadyAttempted);
    const auto replanned = prepare(runtime);
    // Nothing changed on disk, so planning again gives the same digest. Attempts are remembered by
    // digest, and a new proposal is therefore no way round the limit.
    EXPECT_EQ(replanned.planDigest, proposal.planDigest);
    EXPECT_THROW_CASE(std::ignore = runtime.confirm(replanned, replanned.planDigest, true, true),
                      RecoveryFailure::alreadyAttempted);
    EXPECT_FALSE(anyApplyRun());
}

// An approval is used once, for its own proposal on its own instance; a target changed after
// the plan gives staleProposal without an apply run.
TEST_F(ScopedFileRecoveryTest, CommitRefusals) {
    RecoveryRuntime runtime = makeRuntime();
    RecoveryRuntime other = makeRuntime();
    const auto proposal = prepare(runtime);
    const auto approval = runtime.confirm(proposal, proposal.planDigest, true, true);
    auto foreign = proposal;
    // Everything else is copied from the real proposal, so the id alone has to give it away.
    foreign.proposalID = Uuid::random();
    EXPECT_THROW_CASE(std::ignore = runtime.commit(foreign, approval), RecoveryFailure::approvalRequired);
    EXPECT_THROW_CASE(std::ignore = other.commit(proposal, approval), RecoveryFailure::approvalRequired);

    writeFile(target, "edited = 3\n");
    // Reports staleProposal and not approvalRequired, which shows that the two refusals above left
    // the approval unused.
    EXPECT_THROW_CASE(std::ignore = runtime.commit(proposal, approval), RecoveryFailure::staleProposal);
    EXPECT_FALSE(anyApplyRun());
    EXPECT_EQ(readFile(target), "edited = 3\n");
    // The approval was used up by the stale attempt.
    writeFile(target, "old = 1\n");
    // The target has its planned text again, so the content is no longer an obstacle. What is
    // missing now is an unused approval.
    EXPECT_THROW_CASE(std::ignore = runtime.commit(proposal, approval), RecoveryFailure::approvalRequired);

    // The other instance plans and confirms for itself, so the attempt spent on the first one does
    // not stand in its way.
    const auto fresh = prepare(other);
    const auto freshApproval = other.confirm(fresh, fresh.planDigest, true, true);
    EXPECT_EQ(other.commit(fresh, freshApproval).status, OutcomeStatus::effectVerified);
    // A successful commit uses up the approval just as a stale one does.
    EXPECT_THROW_CASE(std::ignore = other.commit(fresh, freshApproval), RecoveryFailure::approvalRequired);
}

// Every apply reply becomes an outcome; only a verified success with a matching observation of a
// recorded "effect_verified" is effectVerified.
TEST_F(ScopedFileRecoveryTest, ApplyOutcomes) {
    // An observation that differs comes with exit code 1. Text and exit code have to agree, or the
    // observation would be refused instead of being reported as different.
    const JSON differs = {
        {"doc_set", {{"status", "current_postcondition_differs"}, {"current_postcondition_verified", false}}},
        {"exit", 1}};
    // A consistent refusal after the replacement began: started and executed are both true and the
    // class says the outcome is unknown. Rows that set just one of the two flags contradict the
    // default class and end as invalid_apply_reply.
    const JSON startedUnknown = {
        {"refuse", true},
        {"reply_set", {{"replacement_started", true}, {"executed", true}, {"failure_class", "outcome_unknown"}}}};
    const struct {
        const char* label;
        JSON modes;
        OutcomeStatus status;
        // Empty only for the verified row. Where the apply reply itself is sound, the class comes
        // from that reply; the other texts are the runtime's own.
        std::optional<std::string> failureClass;
        // Empty when the outcome carries no observation. A row may have a matching observation and
        // still be unknown, as when the recorded outcome is not "effect_verified".
        std::optional<ObservationStatus> observation;
    } rows[] = {
        {"verified", JSON::object(), OutcomeStatus::effectVerified, std::nullopt,
         ObservationStatus::currentPostconditionMatches},
        {"observation differs",
         {{"observe", differs}},
         OutcomeStatus::outcomeUnknown,
         "readback_unavailable_or_changed",
         ObservationStatus::currentPostconditionDiffers},
        {"other recorded outcome",
         {{"observe", {{"doc_set", {{"recorded_outcome", "outcome_unknown"}}}}}},
         OutcomeStatus::outcomeUnknown,
         "readback_unavailable_or_changed",
         ObservationStatus::currentPostconditionMatches},
        {"observation fails",
         {{"observe", {{"stdout", "nothing"}}}},
         OutcomeStatus::outcomeUnknown,
         "readback_unavailable_or_changed",
         std::nullopt},
        {"exit 0 with automatic_retry_allowed",
         {{"apply", {{"reply_set", {{"automatic_retry_allowed", false}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"refusal allowing a retry",
         {{"apply", {{"refuse", true}, {"reply_set", {{"automatic_retry_allowed", true}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"started but precondition_rejected",
         {{"apply", {{"refuse", true}, {"reply_set", {{"replacement_started", true}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"executed without a start",
         {{"apply", {{"refuse", true}, {"reply_set", {{"executed", true}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"refusal without status",
         {{"apply", {{"refuse", true}, {"reply_del", {"status"}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"refusal without rollback text",
         {{"apply", {{"refuse", true}, {"reply_set", {{"rollback", false}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"precondition rejected",
         {{"apply", {{"refuse", true}}}},
         OutcomeStatus::preconditionRejected,
         "precondition_rejected",
         std::nullopt},
        {"receipt write failed",
         {{"apply", {{"refuse", true}, {"reply_set", {{"status", "receipt_write_failed"}}}}}},
         OutcomeStatus::preconditionRejected,
         "precondition_rejected",
         std::nullopt},
        {"started, outcome unknown",
         {{"apply", startedUnknown}},
         OutcomeStatus::outcomeUnknown,
         "outcome_unknown",
         std::nullopt},
        {"stderr byte",
         {{"apply", {{"stderr", "x"}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"exit 2", {{"apply", {{"exit", 2}}}}, OutcomeStatus::outcomeUnknown, "invalid_apply_reply", std::nullopt},
        {"approved as 1",
         {{"apply", {{"reply_set", {{"approved", 1}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"other backup",
         {{"apply", {{"reply_set", {{"backup_sha256", std::string(64, 'd')}}}}}},
         OutcomeStatus::outcomeUnknown,
         "invalid_apply_reply",
         std::nullopt},
        {"too much output",
         {{"apply", {{"stdout", std::string(65'537, 'x')}}}},
         OutcomeStatus::outcomeUnknown,
         "process_reply_unavailable",
         std::nullopt},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Rows that applied left "new = 2" in the target, so it is written afresh. The running
        // number makes the old text differ from row to row, and with it the plan and its digest.
        writeFile(target, "old = " + std::to_string(++index) + "\n");
        checkout->setModes(row.modes);
        // A new instance for each row keeps used approvals and digests of earlier rows out of the
        // way.
        RecoveryRuntime runtime = makeRuntime();
        const auto proposal = prepare(runtime);
        // Commit is expected to return in every row. Once an apply run may have begun, trouble is
        // reported as an outcome and not thrown.
        const auto outcome = runtime.commit(proposal, runtime.confirm(proposal, proposal.planDigest, true, true));
        EXPECT_EQ(outcome.status, row.status) << NativeScopedFileRecoveryOutcome::text(outcome.status);
        EXPECT_EQ(outcome.planDigest, proposal.planDigest);
        EXPECT_EQ(outcome.failureClass, row.failureClass);
        // Presence is compared first; the statuses are looked at only when both sides hold one, so
        // a mismatch fails here without reading an empty optional.
        EXPECT_EQ(outcome.observation.has_value(), row.observation.has_value());
        if (outcome.observation && row.observation) {
            EXPECT_EQ(outcome.observation->status, *row.observation);
        }
    }

    // The last row left the oversized apply output in force, and it would hide the effect of the
    // refusing driver.
    checkout->setModes(JSON::object());
    RecoveryRuntime refusing =
        makeRuntime([](const Environment& environment) { return std::make_shared<ApplyRefusingDriver>(environment); });
    const auto proposal = prepare(refusing);
    const auto outcome = refusing.commit(proposal, refusing.confirm(proposal, proposal.planDigest, true, true));
    // The driver throws before the process exists, and the runtime still answers outcomeUnknown.
    // It gives the same failure class as a reply that was too long and makes no claim that nothing
    // happened.
    EXPECT_EQ(outcome.status, OutcomeStatus::outcomeUnknown);
    EXPECT_EQ(outcome.failureClass, "process_reply_unavailable");
    EXPECT_EQ(outcome.observation, std::nullopt);
}

// An observation reply is accepted only whole and consistent.
TEST_F(ScopedFileRecoveryTest, ObservationReplies) {
    const RecoveryRuntime runtime = makeRuntime();
    // A well-formed digest that no attempt in this workspace was recorded under.
    const std::string digest(64, 'e');
    const auto notFound = runtime.inspect(workspace, digest);
    // A missing record is a normal answer with its own status and hash, not an error, so callers
    // can tell it from an observation that failed.
    EXPECT_EQ(notFound.status, ObservationStatus::notFound);
    EXPECT_FALSE(notFound.currentPostconditionVerified);
    EXPECT_EQ(notFound.recordedOutcome, std::nullopt);
    EXPECT_TRUE(isSha256Hex(notFound.observationSHA256));

    // Without modes the answer is the not-found one, so all six values have to be set together to
    // make a consistent match.
    const JSON matching = {{"status", "current_postcondition_matches"},
                           {"current_postcondition_verified", true},
                           {"content_matches", true},
                           {"mode_matches", true},
                           {"current_sha256", std::string(64, 'f')},
                           {"recorded_outcome", "effect_verified"}};
    checkout->setModes({{"observe", {{"doc_set", matching}, {"exit", 0}}}});
    EXPECT_EQ(runtime.inspect(workspace, digest).status, ObservationStatus::currentPostconditionMatches);

    // Each row breaks one rule in a reply that is otherwise acceptable. The row "matches without
    // content_matches" repeats the accepted values except for that one flag, so it can fail for no
    // other reason.
    const struct {
        const char* label;
        JSON mode;
    } rows[] = {
        {"exit 0 with differs", {{"doc_set", {{"status", "current_postcondition_differs"}}}, {"exit", 0}}},
        {"exit 1 with matches", {{"doc_set", matching}, {"exit", 1}}},
        {"a flag true", {{"doc_set", {{"atomic_snapshot", true}}}}},
        {"a flag missing", {{"reply_del", {"history_authenticated"}}}},
        {"wrong observation_sha256", {{"doc_after", {{"observation_sha256", std::string(64, '0')}}}}},
        {"other schema", {{"doc_set", {{"schema", "tavrix.recovery_observation.v2"}}}}},
        {"other workspace hash", {{"doc_set", {{"workspace_root_sha256", std::string(64, '1')}}}}},
        {"unknown status", {{"doc_set", {{"status", "gone"}}}}},
        {"verified without matching", {{"doc_set", {{"current_postcondition_verified", true}}}}},
        {"matches without content_matches",
         {{"doc_set",
           {{"status", "current_postcondition_matches"},
            {"current_postcondition_verified", true},
            {"mode_matches", true},
            {"current_sha256", std::string(64, 'f')},
            {"recorded_outcome", "effect_verified"}}},
          {"exit", 0}}},
        {"exit 2", {{"exit", 2}}},
        {"stderr byte", {{"stderr", " "}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        checkout->setModes({{"observe", row.mode}});
        // All rows give the same failure. An inconsistent reply is not narrowed down to the part
        // that could be believed.
        EXPECT_THROW_CASE(std::ignore = runtime.inspect(workspace, digest), RecoveryFailure::observationUnavailable);
    }
}

TEST(ScopedFileRecoveryStatusTexts, RoundTrip) {
    for (const auto status :
         {OutcomeStatus::effectVerified, OutcomeStatus::preconditionRejected, OutcomeStatus::outcomeUnknown}) {
        // Goes from status to text and back, so a text shared by two statuses or missing from the
        // parser would be noticed.
        EXPECT_EQ(NativeScopedFileRecoveryOutcome::parseStatus(NativeScopedFileRecoveryOutcome::text(status)), status);
    }
    for (const auto status :
         {ObservationStatus::notFound, ObservationStatus::targetUnavailable,
          ObservationStatus::currentPostconditionMatches, ObservationStatus::currentPostconditionDiffers}) {
        EXPECT_EQ(NativeScopedFileRecoveryObservation::parseStatus(NativeScopedFileRecoveryObservation::text(status)),
                  status);
    }
    // The round trip would pass with any spelling, so these two lines pin what is refused.
    // "effect_verified" is the recorded form seen in an observation and not the text of an outcome
    // status, and "notFound" is not the text of an observation status.
    EXPECT_EQ(NativeScopedFileRecoveryOutcome::parseStatus("effect_verified"), std::nullopt);
    EXPECT_EQ(NativeScopedFileRecoveryObservation::parseStatus("notFound"), std::nullopt);
}

} // namespace
} // namespace tavrix
