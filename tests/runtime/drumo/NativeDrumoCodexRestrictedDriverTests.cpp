// The restricted driver starts only the pinned, re-hashed Codex executable with the restricted
// argument list, in the pinned folder, within tight limits and a whitelisted environment.
#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/drumo/NativeDrumoCodexRestrictedDriver.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using DriverFailure = NativeDrumoCodexRestrictedDriverError;

// Checks the execution policy as a plain value, then the driver that enforces it on real
// processes, and last a task broker running on top of that driver. The policy tests use made-up
// paths and a made-up digest. The process tests use a fixture that writes a small shell script as
// the pinned executable, hashes it into the policy and lets the script record the arguments and
// environment it receives. Order matters there: the script must exist before a start, and its
// output may be read once the process has stopped.
Environment restrictedEnvironment() {
    return {{"HOME", "/home/u"}, {"CODEX_HOME", "/home/u/.codex"}, {"TMPDIR", "/tmp/u"}, {"LANG", "x y"}};
}

// Builds a well-formed policy from values that match no real file. The tests using it expect
// construction to succeed, which checks the form of its inputs; comparing the digest with the file
// is left to the driver.
NativeDrumoCodexExecutionPolicy restrictedPolicy(Environment environment = restrictedEnvironment(),
                                                 std::filesystem::path executable = "/opt/tools/bin/codex") {
    return NativeDrumoCodexExecutionPolicy(std::move(executable), std::string(64, 'a'), "/work/site",
                                           std::move(environment));
}

// Each policy is refused with invalidPolicy, or made, as its row says.
TEST(NativeDrumoCodexExecutionPolicyTest, Validation) {
    using Change = std::function<void(Environment&, std::filesystem::path&, std::string&, std::filesystem::path&)>;
    // A change edits the four constructor inputs in place: environment, executable, digest and
    // folder, in that order.
    struct Row {
        const char* label;
        Change change;
        bool valid;
    };
    // Each refused row changes a single input, so the refusal can be traced to it. TMPDIR is
    // required, LC_ALL is optional, and PATH may not be supplied even though the policy later
    // produces one. The row with a NUL passes the length 3 explicitly, because a plain literal
    // would end at the NUL and leave a valid "a".
    const std::vector<Row> rows{
        {"as built", [](auto&, auto&, auto&, auto&) {}, true},
        {"LANG with a space", [](auto& e, auto&, auto&, auto&) { e["LANG"] = "x y"; }, true},
        {"LC_ALL", [](auto& e, auto&, auto&, auto&) { e["LC_ALL"] = "C"; }, true},
        {"no TMPDIR", [](auto& e, auto&, auto&, auto&) { e.erase("TMPDIR"); }, false},
        {"a PATH key", [](auto& e, auto&, auto&, auto&) { e["PATH"] = "/bin"; }, false},
        {"another key", [](auto& e, auto&, auto&, auto&) { e["FOO"] = "bar"; }, false},
        {"HOME with a trailing slash", [](auto& e, auto&, auto&, auto&) { e["HOME"] = "/home/u/"; }, false},
        {"HOME with ..", [](auto& e, auto&, auto&, auto&) { e["HOME"] = "/home/../u"; }, false},
        {"relative CODEX_HOME", [](auto& e, auto&, auto&, auto&) { e["CODEX_HOME"] = "codex"; }, false},
        {"empty HOME", [](auto& e, auto&, auto&, auto&) { e["HOME"] = ""; }, false},
        {"NUL in LANG", [](auto& e, auto&, auto&, auto&) { e["LANG"] = std::string("a\0b", 3); }, false},
        {"executable with .", [](auto&, auto& x, auto&, auto&) { x = "/opt/./codex"; }, false},
        {"relative executable", [](auto&, auto& x, auto&, auto&) { x = "codex"; }, false},
        {"folder with ..", [](auto&, auto&, auto&, auto& w) { w = "/work/../site"; }, false},
        {"upper-case digest", [](auto&, auto&, auto& d, auto&) { d = std::string(64, 'A'); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Fresh inputs for each row, so one row's change cannot leak into the next.
        auto environment = restrictedEnvironment();
        std::filesystem::path executable = "/opt/tools/bin/codex";
        std::string digest(64, 'a');
        std::filesystem::path folder = "/work/site";
        row.change(environment, executable, digest, folder);
        if (row.valid) {
            EXPECT_NO_THROW(NativeDrumoCodexExecutionPolicy(executable, digest, folder, environment));
        } else {
            EXPECT_THROW_CASE(NativeDrumoCodexExecutionPolicy(executable, digest, folder, environment),
                              DriverFailure::invalidPolicy);
        }
    }
}

// PATH comes from the executable's folder; the JSON form reads back, and decoding validates.
TEST(NativeDrumoCodexExecutionPolicyTest, EnvironmentJSONAndDigest) {
    const auto policy = restrictedPolicy();
    EXPECT_EQ(policy.explicitEnvironment().at("PATH"), "/opt/tools/bin:/usr/bin:/bin");
    // The four variables given plus the derived PATH.
    EXPECT_EQ(policy.explicitEnvironment().size(), 5u);
    const auto json = policy.toJSON();
    EXPECT_EQ(json.at("executable"), "file:///opt/tools/bin/codex");
    EXPECT_EQ(json.at("environment").at("LANG"), "x y");
    // The round trip also shows that the JSON form holds the given variables and not the derived
    // PATH, since decoding refuses a PATH key, as checked next.
    EXPECT_EQ(NativeDrumoCodexExecutionPolicy::fromJSON(json), policy);
    auto invalid = json;
    invalid["environment"]["PATH"] = "/bin";
    EXPECT_THROW_CASE(static_cast<void>(NativeDrumoCodexExecutionPolicy::fromJSON(invalid)),
                      DriverFailure::invalidPolicy);
    // A missing key is reported as a decoding error, apart from the invalidPolicy used for a value
    // that is present but not allowed.
    auto missing = json;
    missing.erase("executableSHA256");
    EXPECT_THROW_CASE(static_cast<void>(NativeDrumoCodexExecutionPolicy::fromJSON(missing)),
                      JSONDecodingError::keyNotFound);

    // The digest is the envelope's, and LANG alone changes it.
    const nlohmann::json envelope{{"policy", json},
                                  {"arguments", NativeDrumoCodexCommand::arguments("")},
                                  {"profileVersion", "drumo-codex-json-v1"}};
    // The envelope takes the argument list for an empty prompt, so the digest identifies the
    // policy and the fixed arguments, whatever prompt is sent later.
    EXPECT_EQ(policy.executionProfileSHA256(), NativeDrumoModelBytes::digest(envelope));
    auto otherLanguage = restrictedEnvironment();
    // Replaces "x y" and leaves the other variables alone.
    otherLanguage["LANG"] = "C";
    EXPECT_NE(restrictedPolicy(otherLanguage).executionProfileSHA256(), policy.executionProfileSHA256());
}

// Gives each test a pinned script of its own, with its working folder and output folder inside the
// sandbox. FOO is set in the test process to show whether the child inherits variables that the
// policy does not list.
class RestrictedDriverTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        ::setenv("FOO", "bar", 1);
        folder = test::makeDirectory(sandbox.work() / "site");
        output = sandbox.work() / "out";
        test::makeDirectory(output);
        executable = sandbox.work() / "bin" / "codex";
        // Writes its argument list and the environment it was given (as execve passed it).
        script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (output / "argv").string() +
                 "\n/bin/cat /proc/$$/environ > " + (output / "environ").string() + "\n";
        // The owner's execute bit is needed, as the same bytes with mode 0600 are refused below.
        test::writeFile(executable, script, 0700);
    }
    // The variable belongs to the whole test process, so leaving it set would affect later tests.
    void TearDown() override { ::unsetenv("FOO"); }

    // Hashes the script text held in memory, not the file. It must therefore equal the bytes SetUp
    // wrote, and a test that alters the file without touching the member gets a mismatch.
    NativeDrumoCodexExecutionPolicy policy() const {
        return NativeDrumoCodexExecutionPolicy(executable, NativeDrumoModelBytes::sha256(std::string_view(script)),
                                               folder,
                                               {{"HOME", sandbox.home().string()},
                                                {"CODEX_HOME", (sandbox.home() / "codex").string()},
                                                {"TMPDIR", sandbox.work().string()},
                                                {"LANG", "C.UTF-8"}});
    }

    // Polls every 20 ms and gives up after 30 seconds without failing by itself; the checks that
    // follow then see whatever was written. The steady clock keeps the deadline independent of
    // changes to the system time.
    static void untilStopped(NativeTaskExecutionProcess& process) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (process.snapshot().isRunning && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
    }

    std::filesystem::path folder;
    std::filesystem::path output;
    std::filesystem::path executable;
    // Kept so that the policy can hash it and tests can write the identical file again.
    std::string script;
    // The timeout and the first output limit are the highest the driver accepts: 241 and 65,537
    // are refused below.
    const NativeTaskExecutionLimits limits{240, 65536, 65536};
};

// Only "codex" resolves, to the pinned path; the child gets exactly the policy's environment.
TEST_F(RestrictedDriverTest, StartsThePinnedExecutableWithTheWhitelistedEnvironment) {
    NativeDrumoCodexRestrictedDriver driver(policy());
    // The name is matched with its case, so "Codex" finds nothing.
    EXPECT_EQ(driver.resolve("codex"), executable);
    EXPECT_FALSE(driver.resolve("Codex").has_value());
    EXPECT_FALSE(driver.resolve("claude").has_value());
    EXPECT_EQ(driver.executionProfileSHA256(), policy().executionProfileSHA256());

    // The longest prompt accepted; one byte more is refused in the next test.
    const std::string prompt(32768, 'p');
    const auto arguments = NativeDrumoCodexCommand::arguments(prompt);
    const auto process = driver.start(executable, arguments, folder, limits);
    // The script writes both files while it runs, so reading them before it stops could give
    // partial text.
    untilStopped(*process);

    std::vector<std::string> seen;
    std::istringstream argv(test::readFile(output / "argv"));
    // The script prints one argument per line, so this split is right as long as no argument holds
    // a line break. The prompt of repeated letters meets that.
    for (std::string line; std::getline(argv, line);)
        seen.push_back(line);
    // The script loops over its arguments without its own name, so the list is compared with the
    // arguments alone.
    EXPECT_EQ(seen, arguments);

    std::set<std::string> environment;
    std::istringstream environ(test::readFile(output / "environ"));
    // Entries in the environ file end with a NUL, not a line break. They go into a set because
    // their order is not part of the check.
    for (std::string entry; std::getline(environ, entry, '\0');)
        environment.insert(entry);
    // Seven entries: the policy's five and two more, CI and GEMINI_CLI_TRUST_WORKSPACE, that are
    // added when the process starts. The comparison is for equality, so an inherited FOO or any
    // other extra variable fails the test.
    const std::set<std::string> expected{"HOME=" + sandbox.home().string(),
                                         "CODEX_HOME=" + (sandbox.home() / "codex").string(),
                                         "TMPDIR=" + sandbox.work().string(),
                                         "LANG=C.UTF-8",
                                         "PATH=" + executable.parent_path().string() + ":/usr/bin:/bin",
                                         "CI=true",
                                         "GEMINI_CLI_TRUST_WORKSPACE=true"};
    EXPECT_EQ(environment, expected);
}

// Requests outside the policy or the profile are refused before anything starts.
TEST_F(RestrictedDriverTest, RefusesRequestsOutsideThePolicy) {
    NativeDrumoCodexRestrictedDriver driver(policy());
    const auto arguments = NativeDrumoCodexCommand::arguments("review this");
    // Only the prompt may vary: another model, or a prompt that is not the last argument.
    auto otherModel = arguments;
    // Position 3 holds the model, so the length, the prompt and the other arguments stay as in the
    // accepted list.
    otherModel[3] = "gpt-other";
    auto trailing = arguments;
    // Repeats the same prompt, so the last argument still looks right; only the extra length gives
    // the list away.
    trailing.push_back("review this");
    struct Row {
        const char* label;
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> folder;
        NativeTaskExecutionLimits limits;
    };
    // Each row departs in one respect from a request that would be accepted. The limits are tried
    // just outside both ends of their range: 241 and 0 for the timeout, 65,537 for standard output
    // and 0 for standard error.
    const std::vector<Row> rows{
        {"other executable", "/bin/true", arguments, folder, limits},
        {"no working folder", executable, arguments, std::nullopt, limits},
        {"other working folder", executable, arguments, sandbox.work(), limits},
        {"no arguments", executable, {}, folder, limits},
        {"another model", executable, otherModel, folder, limits},
        {"an argument after the prompt", executable, trailing, folder, limits},
        {"blank prompt", executable, NativeDrumoCodexCommand::arguments(" \n\t"), folder, limits},
        {"32,769-byte prompt", executable, NativeDrumoCodexCommand::arguments(std::string(32769, 'p')), folder, limits},
        {"timeout 241", executable, arguments, folder, {241, 65536, 65536}},
        {"timeout 0", executable, arguments, folder, {0, 65536, 65536}},
        {"stdout limit 65,537", executable, arguments, folder, {240, 65537, 65536}},
        {"stderr limit 0", executable, arguments, folder, {240, 65536, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(static_cast<void>(driver.start(row.executable, row.arguments, row.folder, row.limits)),
                          DriverFailure::invalidRequest);
    }
    // Writing argv is the first thing the script does, so a request that got through would leave
    // the file behind.
    EXPECT_FALSE(std::filesystem::exists(output / "argv"));
}

// A changed, replaced or unusable executable is no longer the pinned one.
TEST_F(RestrictedDriverTest, RefusesAnExecutableThatIsNoLongerPinned) {
    // The driver is made once, while the file still matches. The refusals below therefore depend
    // on the file being checked again at each call and not just at construction.
    NativeDrumoCodexRestrictedDriver driver(policy());
    const auto arguments = NativeDrumoCodexCommand::arguments("review this");
    const auto copy = sandbox.work() / "copy";
    struct Row {
        const char* label;
        std::function<void()> change;
    };
    // The link row keeps the bytes and the mode, so a hash taken through the link would match; the
    // link itself is what is refused. The 0600 row keeps the bytes as well and changes the mode
    // alone. The other rows change the content, take the file away or put a folder in its place.
    const std::vector<Row> rows{
        {"a link to an identical copy",
         [&] {
             test::writeFile(copy, script, 0700);
             std::filesystem::remove(executable);
             std::filesystem::create_symlink(copy, executable);
         }},
        {"one byte appended", [&] { test::writeFile(executable, script + "\n", 0700); }},
        {"not executable", [&] { test::writeFile(executable, script, 0600); }},
        {"missing", [&] { std::filesystem::remove(executable); }},
        {"a folder", [&] { test::makeDirectory(executable); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Clears what the row before left, be it a file, a link or a folder. For a link it removes
        // the link and not its target, which is why the copy is removed separately.
        std::filesystem::remove_all(executable);
        std::filesystem::remove_all(copy);
        row.change();
        EXPECT_FALSE(driver.pinnedExecutableStillMatches());
        // The request itself is valid, so the error names the executable and not the request.
        EXPECT_THROW_CASE(static_cast<void>(driver.start(executable, arguments, folder, limits)),
                          DriverFailure::pinnedExecutableMismatch);
    }
    // An identical regular file put back in place passes again.
    std::filesystem::remove_all(executable);
    // The pin is the path together with the content, file type and mode, not one particular file
    // on disk, so writing the same script again restores it.
    test::writeFile(executable, script, 0700);
    EXPECT_TRUE(driver.pinnedExecutableStillMatches());
}

// A broker over the restricted driver runs the pinned executable with the restricted list, and
// finds no executable for any other provider.
TEST_F(RestrictedDriverTest, BrokerOverTheDriverRunsOnlyThePin) {
    // The broker gets the restricted driver as its way to find and start executables, so the pin
    // and the refusals tested above apply to its tasks too.
    NativeTaskExecutionBrokerRuntime broker(std::make_shared<NativeDrumoCodexRestrictedDriver>(policy()), nullptr,
                                            NativePrivacyPolicyStore(),
                                            NativeTaskExecutionApprovalPolicy::automaticForTests);
    auto request = NativeTaskExecutionRequest::make(
        "task-1", "corr-1", "idem-1", NativeTaskExecutionProvider::codex, "review this", std::nullopt, std::nullopt,
        folder, limits, NativeTaskExecutionModel::gpt6Astra, NativeTaskExecutionCommandProfile::drumoRestrictedJSON,
        std::nullopt, std::nullopt, std::nullopt);
    const auto receipt = broker.start(request);
    EXPECT_EQ(receipt.command.executable, executable);
    // The request carries just the prompt, the model and the command profile. The broker must
    // build from them the very list the driver accepts, or the start would be refused.
    EXPECT_EQ(receipt.command.arguments, NativeDrumoCodexCommand::arguments("review this"));
    const auto end = std::chrono::steady_clock::now() + 30s;
    // On timeout the loop ends with the task still running, and the state check below then fails
    // instead of the test hanging.
    while (broker.poll("task-1").state == NativeTaskExecutionState::running && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(broker.poll("task-1").state, NativeTaskExecutionState::succeeded);
    // The first five characters are the first argument, "exec", and its line break, which shows
    // that the script really ran with the list.
    EXPECT_EQ(test::readFile(output / "argv").substr(0, 5), "exec\n");

    // A copy with its own task id and idempotency key, so that it stands as a new task beside the
    // first. The model and the command profile were chosen for Codex and are cleared, which leaves
    // the provider as the reason for the refusal.
    auto claude = request;
    claude.taskID = "task-2";
    claude.idempotencyKey = "idem-2";
    claude.provider = NativeTaskExecutionProvider::claude;
    claude.model.reset();
    claude.commandProfile.reset();
    // The driver resolves no path for "claude", and the broker reports that as an unavailable
    // executable.
    EXPECT_THROW_CASE(static_cast<void>(broker.start(claude)), NativeTaskExecutionBrokerError::executableUnavailable);
}

} // namespace
} // namespace tavrix
