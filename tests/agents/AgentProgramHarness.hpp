#pragma once
// Meets the real Codex CLI, Claude Code and Gemini CLI (the versions tests/agents/package.json
// pins, installed by ./dev test into <build>/agents/node_modules) in a fresh home per test:
//   - the sandbox's HOME, XDG_* folders and test data root, with TMPDIR the sandbox itself, so
//     whatever a program leaves in its temporary folder goes with the sandbox;
//   - a stand-in model server on 127.0.0.1 that logs every request and answers 401, reached
//     through the programs' own settings (ANTHROPIC_BASE_URL, GOOGLE_GEMINI_BASE_URL, and the
//     `openai_base_url` a test writes into config.toml), with fake keys a test sets or leaves out;
//   - every proxy variable naming a second server on 127.0.0.1 that logs and refuses: a request
//     a program sends anywhere else than the stand-in lands there and never leaves the machine,
//     and expectNothingElsewhere() fails the test for it;
//   - the programs' telemetry, update checks and other side traffic switched off through their
//     own variables (Claude Code) and a system settings file (Gemini CLI, privacy and updates:
//     GeminiSystemSettings);
//     Codex reads its switches from config.toml (codexQuietSettings) or from the test's own
//     command line (codexQuietOverrides).
// The environment is the test process's own, so the runtime's process driver hands it to every
// child as the application does; it is put back when the fixture ends.

#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::test::agents {

namespace fs = std::filesystem;

// <build>/agents/node_modules/.bin, where ./dev test installs the three programs.
[[nodiscard]] fs::path programFolder();

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string host;
    std::string body;
    std::multimap<std::string, std::string> headers;

    // The body as JSON, or null when it is not.
    [[nodiscard]] nlohmann::json json() const;
};

// An HTTP server on 127.0.0.1 on a free port that logs each request and answers `status` with a
// provider-style JSON error, from start() until destruction.
class LoggingServer {
  public:
    explicit LoggingServer(int status);
    ~LoggingServer();
    LoggingServer(const LoggingServer&) = delete;
    LoggingServer& operator=(const LoggingServer&) = delete;

    void start();
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::vector<LoggedRequest> requests() const;
    // One line per request ("METHOD host path"), for failure messages.
    [[nodiscard]] std::string summary() const;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<LoggedRequest> requests_;
};

struct ProgramRun {
    std::optional<int> exitStatus; // nothing: ended by a signal, or stopped by the test or the guard
    bool stoppedByTest = false;    // the test's condition held before the program ended
    std::string out;
    std::string err;
    // For failure messages.
    [[nodiscard]] std::string described() const;
};

// The system settings file a test gives Gemini CLI (the contents of tests/agents/gemini-system-settings.json).
// Gemini reads one only when the file and every folder above it are root's and none of them is writable by its
// group or others, through the path as given and through its real path. Made in a folder of its own below the
// build folder or /run, the first whose chain passes that rule (root's run, wherever the tree is cloned), and
// removed with it; where none passes (anyone but root, or no such folder), in the sandbox, and refused() says
// why Gemini skips it.
class GeminiSystemSettings {
  public:
    explicit GeminiSystemSettings(const fs::path& sandbox);
    ~GeminiSystemSettings();
    GeminiSystemSettings(const GeminiSystemSettings&) = delete;
    GeminiSystemSettings& operator=(const GeminiSystemSettings&) = delete;

    [[nodiscard]] const fs::path& file() const { return file_; }
    // Why Gemini skips the file, by its own rule; nothing when it reads it.
    [[nodiscard]] const std::optional<std::string>& refused() const { return refused_; }

  private:
    fs::path folder_; // made for the test, removed with it; empty when the file lies in the sandbox
    fs::path file_;
    std::optional<std::string> refused_;
};

// Base fixture: the fresh home, the stand-in and the catcher.
class AgentProgramTest : public SandboxTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sets (or, with nothing, removes) a variable of the process for this test.
    void setVariable(const std::string& name, const std::optional<std::string>& value);
    // The fake keys the programs send to the stand-in; without them they are not logged in.
    void logInWithFakeKeys();

    // Runs a program to its end, or until `until` holds (then it is stopped), in
    // `workingDirectory` (the sandbox's work folder when empty), standard input from /dev/null.
    // A guard stops it after `limitSeconds` and fails the test.
    ProgramRun run(const std::vector<std::string>& arguments, const fs::path& workingDirectory = {},
                   const std::function<bool()>& until = {}, int limitSeconds = 120);
    // The program of that name in the installed folder.
    [[nodiscard]] static std::string program(const std::string& name);

    // Fails the test for any request that reached the catcher, but those whose "host:port"
    // target is in `tolerated` (a pinned program's known traffic that no setting turns off) and,
    // where Gemini skips its system settings file, Gemini CLI's usage statistics (a row left
    // out: see the source).
    void expectNothingElsewhere(const std::vector<std::string>& tolerated = {}) const;

    // The config.toml lines that point Codex at the stand-in (without a key Codex then sends its
    // requests unauthenticated) and switch off its update check, analytics and plugin and app
    // sync (which fetch from GitHub and chatgpt.com).
    [[nodiscard]] std::string codexQuietSettings(bool standInURL = true) const;
    // The same switches for a command line of the test's own ("-c" overrides).
    [[nodiscard]] static std::vector<std::string> codexQuietOverrides();

    LoggingServer standIn{401};
    LoggingServer elsewhere{403};

  private:
    std::map<std::string, std::optional<std::string>> saved_;
    std::optional<GeminiSystemSettings> geminiSettings_;
    // Whether the test ran Gemini CLI itself.
    bool metGemini_ = false;
    // Whether this test has said that it leaves out the row of Gemini's usage statistics.
    mutable bool geminiStatisticsLeftOut_ = false;
};

// Requests whose path starts with `prefix`.
[[nodiscard]] std::vector<LoggedRequest> requestsTo(const std::vector<LoggedRequest>& requests,
                                                    const std::string& prefix);

} // namespace tavrix::test::agents
