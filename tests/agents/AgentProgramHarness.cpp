#include "AgentProgramHarness.hpp"

#include "support/LeftOutRows.hpp"
#include "support/OrdinaryUserTests.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrix::test::agents {

fs::path programFolder() { return fs::path(TAVRIX_TEST_BINARY_DIR) / "agents" / "node_modules" / ".bin"; }

namespace {

// Gemini CLI's rule for one folder or file of the chain: root owns it and neither its group nor others may write it
// (a link on the way must be root's too). The reason it is refused, or nothing.
std::optional<std::string> geminiRefusesOne(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && status.st_uid != 0)
        return "the link '" + path.string() + "' is not owned by root";
    if (::stat(path.c_str(), &status) != 0) return "'" + path.string() + "' cannot be read";
    if (status.st_uid != 0) return "'" + path.string() + "' is not owned by root";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "'" + path.string() + "' is writable by group or others";
    return std::nullopt;
}

// The rule over a whole chain: `path` and every folder above it, as given and through its real path.
std::optional<std::string> geminiRefusesChain(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    for (const fs::path& start : {path, ec ? path : real}) {
        for (fs::path at = start;; at = at.parent_path()) {
            if (auto refused = geminiRefusesOne(at)) return refused;
            if (at == at.root_path() || at.empty()) break;
        }
    }
    return std::nullopt;
}

} // namespace

GeminiSystemSettings::GeminiSystemSettings(const fs::path& sandbox) {
    const std::string contents = readFile(TAVRIX_TEST_SOURCE_DIR "/tests/agents/gemini-system-settings.json");
    for (const fs::path& base : {fs::path(TAVRIX_TEST_BINARY_DIR), fs::path("/run")}) {
        if (geminiRefusesChain(base)) continue;
        std::string pattern = (base / "tavrix-gemini-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) continue;
        const fs::path madeFolder = pattern;
        writeFile(madeFolder / "system-settings.json", contents, 0644);
        if (!geminiRefusesChain(madeFolder / "system-settings.json")) {
            folder_ = madeFolder;
            file_ = madeFolder / "system-settings.json";
            return;
        }
        removeTree(madeFolder);
    }
    file_ = sandbox / "gemini-system-settings.json";
    writeFile(file_, contents, 0644);
    refused_ = geminiRefusesChain(file_);
}

GeminiSystemSettings::~GeminiSystemSettings() {
    if (!folder_.empty()) removeTree(folder_);
}

nlohmann::json LoggedRequest::json() const {
    return nlohmann::json::parse(body, nullptr, false).is_discarded() ? nlohmann::json() : nlohmann::json::parse(body);
}

LoggingServer::LoggingServer(int status) {
    const auto answer = [this, status](const httplib::Request& request, httplib::Response& response) {
        LoggedRequest logged{request.method, request.path, request.get_header_value("Host"), request.body, {}};
        for (const auto& [name, value] : request.headers)
            logged.headers.emplace(name, value);
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(std::move(logged));
        }
        response.status = status;
        response.set_content(R"({"error":{"type":"authentication_error","message":"invalid x-api-key","code":)" +
                                 std::to_string(status) + "}}",
                             "application/json");
    };
    // A request with a body reaches its route, which has read the body; every other one (CONNECT
    // included, which has no route) is answered before routing.
    server_.set_pre_routing_handler([answer](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
            return httplib::Server::HandlerResponse::Unhandled;
        answer(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.Post(".*", answer);
    server_.Put(".*", answer);
    server_.Patch(".*", answer);
}

LoggingServer::~LoggingServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LoggingServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<LoggedRequest> LoggingServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::string LoggingServer::summary() const {
    std::ostringstream out;
    for (const auto& request : requests())
        out << "  " << request.method << " " << request.host << " " << request.path << "\n";

    return out.str();
}

std::string ProgramRun::described() const {
    return "exit " + (exitStatus ? std::to_string(*exitStatus) : std::string("none")) + "\nstandard output:\n" + out +
           "\nstandard error:\n" + err;
}

void AgentProgramTest::SetUp() {
    ASSERT_TRUE(fs::is_directory(programFolder()))
        << "the agent programs are not installed in " << programFolder().string()
        << ": ./dev test installs them (scripts/install-agent-programs <build folder>)";
    standIn.start();
    elsewhere.start();
    const fs::path home = sandbox.home();
    makeDirectory(home / ".cache");
    makeDirectory(home / ".local" / "state");
    setVariable("XDG_CACHE_HOME", (home / ".cache").string());
    setVariable("XDG_STATE_HOME", (home / ".local" / "state").string());
    // The programs' temporary files stay in the sandbox; the test data root lies below it.
    setVariable("TMPDIR", sandbox.base().string());
    setVariable("PATH", programFolder().string() + ":/usr/local/bin:/usr/bin:/bin");
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"})
        setVariable(name, elsewhere.base());
    for (const char* name : {"NO_PROXY", "no_proxy"})
        setVariable(name, "127.0.0.1,localhost");
    // Whatever the machine has, no test starts logged in or reads another home.
    for (const char* name : {"OPENAI_API_KEY", "CODEX_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_API_KEY",
                             "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                             "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_CLOUD_PROJECT", "GOOGLE_GENAI_USE_VERTEXAI",
                             "CODEX_HOME", "CLAUDE_CONFIG_DIR", "GEMINI_CLI_HOME", "CI"})
        setVariable(name, std::nullopt);
    setVariable("ANTHROPIC_BASE_URL", standIn.base());
    setVariable("GOOGLE_GEMINI_BASE_URL", standIn.base());
    // Claude Code: no telemetry, error reports, update checks or other side traffic.
    for (const char* name : {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_TELEMETRY", "DISABLE_ERROR_REPORTING",
                             "DISABLE_AUTOUPDATER", "DISABLE_BUG_COMMAND"})
        setVariable(name, "1");
    // Gemini CLI: its system settings (above the user's file, which the tests leave to Tavrix)
    // switch off usage statistics, telemetry and updates, from a file made for this test where
    // Gemini reads one (GeminiSystemSettings).
    geminiSettings_.emplace(sandbox.base());
    setVariable("GEMINI_CLI_SYSTEM_SETTINGS_PATH", geminiSettings_->file().string());
    setVariable("GEMINI_TELEMETRY_ENABLED", "false");
}

void AgentProgramTest::TearDown() {
    // Whether Gemini sent its usage statistics depends on who runs it (only root's file counts): a test that ran
    // Gemini runs as an ordinary user too.
    if (metGemini_ || !requestsTo(standIn.requests(), "/v1beta/").empty())
        noteDependsOnWhoRuns("Gemini CLI reads its system settings file only when root owns it");
    geminiSettings_.reset();
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void AgentProgramTest::setVariable(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void AgentProgramTest::logInWithFakeKeys() {
    setVariable("OPENAI_API_KEY", "sk-tavrix-test-not-a-key");
    setVariable("ANTHROPIC_API_KEY", "sk-ant-tavrix-test-not-a-key");
    setVariable("GEMINI_API_KEY", "tavrix-test-not-a-key");
}

std::string AgentProgramTest::program(const std::string& name) { return (programFolder() / name).string(); }

ProgramRun AgentProgramTest::run(const std::vector<std::string>& arguments, const fs::path& workingDirectory,
                                 const std::function<bool()>& until, int limitSeconds) {
    static int counter = 0;
    const fs::path scratch = sandbox.base() / "process";
    if (!fs::exists(scratch)) makeDirectory(scratch);
    const std::string stem = (scratch / std::to_string(++counter)).native();
    const std::string out = stem + ".out", err = stem + ".err";
    const fs::path folder = workingDirectory.empty() ? sandbox.work() : workingDirectory;

    std::vector<std::string> words = arguments;
    if (!words.empty() && fs::path(words.front()).filename() == "gemini") metGemini_ = true;
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, words.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ProgramRun result;
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << words.front();
        return result;
    }
    // A guard, not a verdict: a program that hangs fails the test instead of holding ctest.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            ended = true;
        } else if (waited < 0 && errno != EINTR) {
            break;
        } else if (until && until()) {
            result.stoppedByTest = true;
            ::killpg(pid, SIGKILL);
            (void)::waitpid(pid, &status, 0);
            break;
        } else if (std::chrono::steady_clock::now() > limit) {
            ::killpg(pid, SIGKILL);
            (void)::waitpid(pid, &status, 0);
            ADD_FAILURE() << words.front() << " did not end within " << limitSeconds << " s";
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Helpers the program left in its group go with it.
    ::killpg(pid, SIGKILL);
    if (ended && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

void AgentProgramTest::expectNothingElsewhere(const std::vector<std::string>& tolerated) const {
    // Where Gemini CLI skips its system settings file (GeminiSystemSettings), its usage statistics stay on and
    // Gemini posts them to its collector (here to the catcher, which refuses them): that the switch keeps them
    // home is a row left out there, by Gemini's own rule.
    constexpr std::string_view geminiStatistics = "play.googleapis.com:443";
    std::string unexpected;
    for (const auto& request : elsewhere.requests()) {
        const std::string target = request.method == "CONNECT" ? request.path : request.host;
        if (std::find(tolerated.begin(), tolerated.end(), target) != tolerated.end()) continue;
        if (target == geminiStatistics && geminiSettings_ && geminiSettings_->refused()) {
            if (!geminiStatisticsLeftOut_)
                leaveOut("Gemini CLI reads no system settings file here",
                         "Gemini CLI's usage statistics stay off (" + *geminiSettings_->refused() + ")");
            geminiStatisticsLeftOut_ = true;
            continue;
        }
        unexpected += "  " + request.method + " " + request.host + " " + request.path + "\n";
    }
    EXPECT_EQ(unexpected, "") << "requests went elsewhere than the stand-in (they reached only the catcher)";
}

std::string AgentProgramTest::codexQuietSettings(bool standInURL) const {
    return (standInURL ? "openai_base_url = \"" + standIn.base() + "/v1\"\n" : std::string()) +
           "check_for_update_on_startup = false\n"
           "\n[analytics]\nenabled = false\n"
           "\n[features]\nplugins = false\napps = false\n";
}

std::vector<std::string> AgentProgramTest::codexQuietOverrides() {
    return {"-c", "check_for_update_on_startup=false",
            "-c", "analytics.enabled=false",
            "-c", "features.plugins=false",
            "-c", "features.apps=false"};
}

std::vector<LoggedRequest> requestsTo(const std::vector<LoggedRequest>& requests, const std::string& prefix) {
    std::vector<LoggedRequest> found;
    for (const auto& request : requests)
        if (request.path.rfind(prefix, 0) == 0) found.push_back(request);
    return found;
}

} // namespace tavrix::test::agents
