/*
 * Runs the responder service end to end against a shell script that stands in for the provider
 * program. The fixture lays out a project with an identity file, a profile and a source of truth,
 * then puts the script in the one folder given to the process driver. A question goes through the
 * service and the broker to the script, which records what it received and prints a JSON answer
 * that must repeat the binding digest from the prompt. Tests then look at the recorded files, the
 * returned result or the refusal code. A second group covers the short form of the call, which
 * finds the profile by itself.
 */
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"
#include "runtime/responder/NativeProjectResponderApplicationService.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using ResponderServiceFailure = NativeProjectResponderApplicationError;
using ResponderService = NativeProjectResponderApplicationService;

// Each test gets a new fixture, so the sandbox, the broker and its task list start fresh. Tests
// change the project or the script after SetUp and before they ask.
class NativeProjectResponderServiceTest : public test::SandboxTest {
  protected:
    // Resolved because tests compare these paths as strings with the ones the service reports. The
    // weak form also works while "proj" does not exist, which is needed before SetUp creates it
    // and after a test removes it.
    fs::path root() const { return fs::weakly_canonical(sandbox.work()) / "proj"; }
    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path profile() const { return root() / "agents" / "rep.toml"; }
    fs::path sot() const { return root() / "SOT.md"; }
    // Reads a file from the work folder, in practice "argv" or "stdin" as the script left them. It
    // is only meaningful after a run has reached the script.
    std::string recorded(const std::string& name) const { return test::readFile(sandbox.work() / name); }

    // The top-level keys come before the [outputs] header, because in TOML a key after a header
    // belongs to that table. The path is pasted in without escaping, so it must hold no quote or
    // backslash.
    static std::string profileText(const std::string& sotPath) {
        return "id = \"rep\"\nproject_id = \"proj\"\nruntime = \"codex\"\ncanonical_sot_path = \"" + sotPath +
               "\"\nskills = [\"answer\"]\nclient_facing = true\n[outputs]\nrequired = [\"reply\"]\n"
               "[boundaries]\nproject_surface_read_only = true\n";
    }

    // The identity file and the profile name the same representative and the same source path, so
    // an unchanged project gets an answer. Tests then break one thing at a time.
    void SetUp() override {
        test::makeDirectory(root() / "agents");
        test::writeFile(root() / "AGENTS.md",
                        "# Project\n- `project_root`: `" + root().string() +
                            "`\n- `representative_agent_or_skill`: `rep`\n- `canonical_sot_path`: `" + sot().string() +
                            "`\n");
        test::writeFile(profile(), profileText(sot().string()));
        test::writeFile(sot(), "The source of truth.\n");
        fakeCodex();
    }

    // The fake provider records its arguments and standard input, runs `extra`, and prints an
    // answer naming the binding digest it was shown (or `hash` when given).
    void fakeCodex(const std::string& answer = "Yes.", const std::string& extra = "",
                   const std::string& hash = "$hash") {
        // Writes the whole script anew, so a test can call this again to replace the one SetUp
        // installed.
        test::makeDirectory(bin());
        const std::string work = sandbox.work().string();
        // The order of the steps matters: standard input is saved first, sed then reads the digest
        // from that copy, and `extra` runs before the answer is printed. The default `$hash` sits
        // in double quotes and is expanded by the shell, while a literal digest passes unchanged.
        // The answer is in single quotes and printed through %s, so a backslash followed by n
        // reaches the JSON as an escape. Mode 0700 makes the file executable.
        test::writeFile(bin() / "codex",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + work + "/argv'\n/bin/cat > '" + work + "/stdin'\n" +
                            "hash=$(/bin/sed -n 's/^BINDING_SHA256: //p' '" + work + "/stdin')\n" + extra + "\n" +
                            "printf '{\"schema\":\"morlenn.project_responder_answer.v1\",\"project_id\":\"proj\","
                            "\"representative_id\":\"rep\",\"binding_sha256\":\"%s\",\"answer\":\"%s\"}' \"" +
                            hash + "\" '" + answer + "'\n",
                        0700);
    }

    // This initializer runs before SetUp and needs only the sandbox from the base class, which is
    // already constructed. The driver therefore receives the folder's path before the script is
    // written there.
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker = std::make_shared<NativeTaskExecutionBrokerRuntime>(
        std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()}), nullptr,
        NativePrivacyPolicyStore(), NativeTaskExecutionApprovalPolicy::automaticForTests);

    // Builds a new service on the shared broker for each call. The poll interval is in
    // nanoseconds, so 5'000'000 means 5 milliseconds.
    ResponderService service(std::int64_t timeout = 30, std::optional<fs::path> shared = std::nullopt) const {
        return ResponderService(broker, NativeTaskExecutionLimits{timeout, 65536, 65536}, 5'000'000, std::move(shared));
    }

    // Uses the long form of the call, in which the profile and the source file are named outright
    // and no profile folder is searched.
    NativeProjectResponderApplicationResult ask(const std::string& question = "What is the SOT?",
                                                const std::string& provider = "codex", std::int64_t timeout = 30,
                                                const std::vector<fs::path>& contexts = {},
                                                const CancellationToken& token = {}) const {
        return service(timeout).call(root(), profile(), std::nullopt, sot(), contexts, question, provider, token);
    }

    // The number 10 is the length of "\nBINDING: " with its line feed, so parsing starts at the
    // opening brace. The JSON stands on one line and ends at the next line feed.
    nlohmann::json sentBinding() const {
        const std::string prompt = recorded("stdin");
        const auto start = prompt.find("\nBINDING: ") + 10;
        return nlohmann::json::parse(prompt.substr(start, prompt.find('\n', start) - start));
    }
};

// Gives the refusal code of a call, or nothing when it succeeds. The payload is written only on a
// refusal, and errors of other types, such as a cancellation, pass through.
std::optional<ResponderServiceFailure> responderServiceFailure(const std::function<void()>& call,
                                                               std::string* payload = nullptr) {
    try {
        call();
        return std::nullopt;
    } catch (const Error<ResponderServiceFailure>& error) {
        if (payload) *payload = error.message();
        return error.code();
    }
}

TEST_F(NativeProjectResponderServiceTest, AsksThroughTheBrokerAndBindsEveryInput) {
    // The white space around the question is there to be trimmed: the prompt's ending and the
    // question digest below are both checked against the bare text.
    const auto result = ask("  What is the SOT?\n");
    // The script prints one argument per line. The question is not among them, since the prompt
    // arrives on standard input.
    EXPECT_EQ(recorded("argv"),
              "exec\n--ignore-user-config\n--disable\nplugins\n--disable\nremote_plugin\n--disable\n"
              "apps\n--disable\nhooks\n--skip-git-repo-check\n--sandbox\nread-only\n--ephemeral\n-\n");
    const std::string prompt = recorded("stdin");
    EXPECT_TRUE(prompt.starts_with("You are the explicitly selected read-only project representative."));
    EXPECT_TRUE(prompt.ends_with("--- QUESTION ---\nWhat is the SOT?"));
    EXPECT_TRUE(std::regex_match(result.taskID, std::regex("^project-responder-[0-9a-f-]{36}$"))) << result.taskID;
    const auto binding = sentBinding();
    EXPECT_EQ(binding.size(), 17U);
    EXPECT_TRUE(binding.at("session_id").is_null());
    EXPECT_EQ(binding.at("missing_optional_refs"), nlohmann::json::array());
    // With no extra context files, the two references are the identity file, which comes first,
    // and the source of truth.
    EXPECT_EQ(binding.at("context_refs").size(), 2U);
    EXPECT_EQ(binding.at("context_refs")[0].at("path"), (root() / "AGENTS.md").string());
    EXPECT_EQ(binding.at("canonical_sot_sha256"), sha256Hex(std::string_view("The source of truth.\n")));
    EXPECT_EQ(result.answer, "Yes.");
    EXPECT_EQ(result.projectID, "proj");
    EXPECT_EQ(result.representativeID, "rep");
    EXPECT_EQ(result.questionSHA256, sha256Hex(std::string_view("What is the SOT?")));
    EXPECT_EQ(result.projectRootSHA256, sha256Hex(std::string_view(root().string())));
    // The number 16 is the length of the label "BINDING_SHA256: ", and 64 is the length of a
    // SHA-256 digest in hex.
    EXPECT_EQ(result.bindingSHA256, prompt.substr(prompt.find("BINDING_SHA256: ") + 16, 64));
    EXPECT_TRUE(result.sessionless && result.readOnly && !result.automaticConnectionEnabled);
}

TEST_F(NativeProjectResponderServiceTest, ListsALinkedStandardFileAsMissing) {
    // The target is an ordinary readable file outside the project. The link to it must be listed
    // as missing, and the question is still answered.
    test::writeFile(sandbox.work() / "operations.md", "ops");
    fs::create_symlink(sandbox.work() / "operations.md", root() / "OPERATIONS.md");
    (void)ask();
    EXPECT_EQ(sentBinding().at("missing_optional_refs"), nlohmann::json::array({"OPERATIONS.md"}));
}

TEST_F(NativeProjectResponderServiceTest, ReadsEachContextFileOnce) {
    test::writeFile(root() / "notes.md", "Notes.\n");
    fs::create_symlink(root() / "notes.md", root() / "notes-link.md");
    (void)ask("Q", "codex", 30, {root() / "notes.md", sot(), root() / "notes.md", root() / "notes-link.md"});
    const auto refs = sentBinding().at("context_refs");
    ASSERT_EQ(refs.size(), 3U);
    EXPECT_EQ(refs[1].at("path"), sot().string());
    EXPECT_EQ(refs[2].at("path"), (root() / "notes.md").string());
    EXPECT_NE(recorded("stdin").find("Verified source: " + (root() / "notes.md").string()), std::string::npos);
}

TEST_F(NativeProjectResponderServiceTest, RefusesUnsafeContextFiles) {
    // The byte E9 opens a three-byte UTF-8 sequence, and here the text ends right after it.
    test::writeFile(root() / "latin1.md", "caf\xe9");
    test::writeFile(sandbox.work() / "outside.md", "outside");
    // The link itself lies inside the project, so it is refused as an unsafe file. The same target
    // named directly is refused as outside the project.
    fs::create_symlink(sandbox.work() / "outside.md", root() / "only-link.md");
    EXPECT_EQ(responderServiceFailure([&] { (void)ask("Q", "codex", 30, {root() / "latin1.md"}); }),
              ResponderServiceFailure::invalidSelection);
    EXPECT_EQ(responderServiceFailure([&] { (void)ask("Q", "codex", 30, {sandbox.work() / "outside.md"}); }),
              ResponderServiceFailure::pathOutsideProject);
    EXPECT_EQ(responderServiceFailure([&] { (void)ask("Q", "codex", 30, {root() / "only-link.md"}); }),
              ResponderServiceFailure::unsafeFile);
}

TEST_F(NativeProjectResponderServiceTest, PollsAtLeastEveryNanosecond) {
    // An interval of 0 is raised to 1.
    EXPECT_EQ(ResponderService(broker, NativeTaskExecutionLimits{30, 1, 1}, 0, std::nullopt).pollIntervalNanoseconds(),
              1U);
}

TEST_F(NativeProjectResponderServiceTest, RefusesUnsupportedProvidersBeforeReadingFiles) {
    // With the project gone, reading any of its files would fail in another way. Getting the
    // provider's code back shows that this check comes first.
    fs::remove_all(root());
    std::string payload;
    EXPECT_EQ(responderServiceFailure([&] { (void)ask("Q", "claude"); }, &payload),
              ResponderServiceFailure::unsupportedProvider);
    EXPECT_EQ(payload, "claude");
}

TEST_F(NativeProjectResponderServiceTest, RefusesAnswersOfAnotherBinding) {
    // The digest has the right length and characters but is not the one sent in the prompt.
    fakeCodex("Yes.", "", std::string(64, 'a'));
    EXPECT_EQ(responderServiceFailure([&] { (void)ask(); }), ResponderServiceFailure::identityMismatch);
    // The script prints two spaces and an escaped line feed, which decode to an answer of white
    // space alone. It is refused with the same code as a foreign binding.
    fakeCodex("  \\n");
    EXPECT_EQ(responderServiceFailure([&] { (void)ask(); }), ResponderServiceFailure::identityMismatch);
}

TEST_F(NativeProjectResponderServiceTest, RefusesAnInputChangedDuringTheRun) {
    // The script rewrites the source file after it has received the prompt and before it answers.
    // The answer itself is valid, so only a later look at the file can reveal the change.
    fakeCodex("Yes.", "printf 'rewritten' > '" + sot().string() + "'");
    EXPECT_EQ(responderServiceFailure([&] { (void)ask(); }), ResponderServiceFailure::fileChanged);
}

TEST_F(NativeProjectResponderServiceTest, ReportsATimedOutTask) {
    // The script sleeps for 10 seconds against a limit of 1, so it never gets to print its answer.
    // The payload tells a timeout from other failed runs.
    fakeCodex("Yes.", "/bin/sleep 10");
    std::string payload;
    EXPECT_EQ(responderServiceFailure([&] { (void)ask("Q", "codex", 1); }, &payload),
              ResponderServiceFailure::executionFailed);
    EXPECT_EQ(payload, "timed_out");
}

TEST_F(NativeProjectResponderServiceTest, BoundsTheQuestion) {
    // The limit is 8000 characters: 8001 are refused, and exactly 8000 are answered at the end of
    // this test. A question of white space alone is empty after trimming and gets the same code.
    EXPECT_EQ(responderServiceFailure([&] { (void)ask(" " + std::string(8001, 'q') + " "); }),
              ResponderServiceFailure::invalidQuestion);
    EXPECT_EQ(responderServiceFailure([&] { (void)ask(" \n\t"); }), ResponderServiceFailure::invalidQuestion);
    EXPECT_EQ(ask(std::string(8000, 'q')).answer, "Yes.");
}

TEST_F(NativeProjectResponderServiceTest, CancelsTheBrokerTaskWhenCancelled) {
    fakeCodex("Yes.", "/bin/sleep 30");
    CancellationSource source;
    // The pause gives the task time to start before the stop is requested. The script's 30 seconds
    // and the limit of 60 are both far longer, so it is the cancellation that ends the run.
    std::thread canceller([&source] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    bool cancelled = false;
    try {
        (void)ask("Q", "codex", 60, {}, source.get_token());
    } catch (const Error<CancellationError>&) {
        cancelled = true;
    }
    // Joined before the ASSERT below, which returns from the test when it fails. Destroying a
    // thread that is still joinable would end the whole program.
    canceller.join();
    EXPECT_TRUE(cancelled);
    // The caller's exception is not enough: the broker must also have recorded its one task as
    // cancelled.
    ASSERT_EQ(broker->entries().size(), 1U);
    EXPECT_EQ(broker->entries().begin()->second.state, NativeTaskExecutionState::cancelled);
}

TEST_F(NativeProjectResponderServiceTest, ShortFormRefusesTwoDifferentProfiles) {
    const fs::path shared = sandbox.work() / "shared";
    test::makeDirectory(shared);
    // The added comment changes the bytes of the file but none of its settings, so even a copy
    // that reads the same counts as a different profile.
    test::writeFile(shared / "rep.toml", profileText(sot().string()) + "# another file\n");
    EXPECT_EQ(responderServiceFailure([&] { (void)service(30, shared).call(root(), "Q", "codex"); }),
              ResponderServiceFailure::invalidSelection);
    fs::remove(shared / "rep.toml");
    EXPECT_EQ(service(30, shared).call(root(), "Q", "codex").answer, "Yes.");
}

// Where the short form finds the profile: the project's folder, the shared one, or a refusal.
TEST_F(NativeProjectResponderServiceTest, ShortFormChoosesTheProfileFolder) {
    const fs::path shared = sandbox.work() / "shared";
    const fs::path sharedProfile = shared / "rep.toml";
    // A row changes the folders through `arrange`, after the loop has reset them. An empty
    // `expected` means that the question must be answered.
    struct Row {
        const char* label;
        std::function<void()> arrange;
        bool withShared;
        std::optional<ResponderServiceFailure> expected;
    };
    // Direction matters for links: a shared entry that points to the project's own profile is
    // accepted, while a project entry that points to the shared one is refused even though the
    // target is valid. When both profiles are missing, the code depends on whether the shared
    // folder exists: an empty one gives unsafeFile, an absent or unconfigured one gives
    // unsafePath.
    const std::vector<Row> rows{
        {"only in the shared folder",
         [&] {
             fs::remove(profile());
             test::writeFile(sharedProfile, profileText(sot().string()));
         },
         true, std::nullopt},
        {"shared entry links to the project's profile", [&] { fs::create_symlink(profile(), sharedProfile); }, true,
         std::nullopt},
        {"project entry links to the shared profile",
         [&] {
             fs::remove(profile());
             test::writeFile(sharedProfile, profileText(sot().string()));
             fs::create_symlink(sharedProfile, profile());
         },
         true, ResponderServiceFailure::unsafeFile},
        {"neither, shared folder empty", [&] { fs::remove(profile()); }, true, ResponderServiceFailure::unsafeFile},
        {"neither, shared folder absent",
         [&] {
             fs::remove(profile());
             fs::remove_all(shared);
         },
         true, ResponderServiceFailure::unsafePath},
        {"neither, no shared folder configured", [&] { fs::remove(profile()); }, false,
         ResponderServiceFailure::unsafePath},
        {"project only, no shared folder configured", [] {}, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts with an empty shared folder and a regular profile in the project. An
        // earlier row may have left a link at the profile's path, and fs::remove takes away the
        // link itself, so the profile is written as a new file.
        fs::remove_all(shared);
        test::makeDirectory(shared);
        fs::remove(profile());
        test::writeFile(profile(), profileText(sot().string()));
        row.arrange();
        const auto chosen = service(30, row.withShared ? std::optional<fs::path>(shared) : std::nullopt);
        // Filled inside the lambda, so the answer can be checked after the helper has reduced the
        // call to a code.
        std::optional<NativeProjectResponderApplicationResult> result;
        EXPECT_EQ(responderServiceFailure([&] { result = chosen.call(root(), "Q", "codex"); }), row.expected);
        if (!row.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->answer, "Yes.");
        }
    }
    // With neither candidate the provider is still checked before the missing folder, configured
    // or not.
    fs::remove(profile());
    // Both settings would give unsafePath for a supported provider, as the rows above show, so
    // unsupportedProvider proves the order of the checks.
    for (const bool withShared : {true, false}) {
        SCOPED_TRACE(withShared);
        fs::remove_all(shared);
        const auto chosen = service(30, withShared ? std::optional<fs::path>(shared) : std::nullopt);
        EXPECT_EQ(responderServiceFailure([&] { (void)chosen.call(root(), "Q", "claude"); }),
                  ResponderServiceFailure::unsupportedProvider);
    }
}

// Without a configured shared folder the short form looks in the folder named by
// "MORLENN_AGENT_CONFIG_DIR".
TEST_F(NativeProjectResponderServiceTest, ShortFormReadsTheSharedFolderFromTheEnvironment) {
    const fs::path shared = sandbox.work() / "from-environment";
    test::makeDirectory(shared);
    test::writeFile(shared / "rep.toml", profileText(sot().string()) + "# shared copy\n");
    // The destructor removes the variable even when an ASSERT returns early, so it does not leak
    // into later tests of the same process.
    struct Unset {
        ~Unset() { ::unsetenv("MORLENN_AGENT_CONFIG_DIR"); }
    } unset;
    ASSERT_EQ(::setenv("MORLENN_AGENT_CONFIG_DIR", shared.c_str(), 1), 0);
    // The project's profile is still there and differs from the shared copy. The refusal shows
    // that the folder from the environment was looked at.
    EXPECT_EQ(responderServiceFailure([&] { (void)service().call(root(), "Q", "codex"); }),
              ResponderServiceFailure::invalidSelection);
    fs::remove(profile());
    EXPECT_EQ(service().call(root(), "Q", "codex").answer, "Yes.");
    // The profile's text is part of the prompt, so the marker comment proves which file was used.
    EXPECT_NE(recorded("stdin").find("# shared copy"), std::string::npos);
}

} // namespace
} // namespace tavrix
