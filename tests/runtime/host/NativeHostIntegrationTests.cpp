// Finding the hosts and the status row of each: detection, assets, the bounded link-aware read,
// the hook-structure check, shell words and command equivalence.
#include "support/host/HostIntegrationTestSupport.hpp"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

using namespace test::hostintegration;
using test::makeDirectory;
using test::writeFile;

// Installed rows are compared whole: the names of the components found, then this text. It starts
// with the same middle-dot separator that stands between two component names.
constexpr const char* installedSuffix = " · 로컬 연결 설정 감지; 인증·실행·호스트 수신 미확인";
// Detail of a hooks file that could be read but holds no recognised hook; it goes with
// "restart_required" and serves both the Codex and the Claude cases.
constexpr const char* hookMissing =
    "이 앱이 인식하는 Hook 연결을 찾지 못했습니다. 다른 Hook의 연결·실제 수신은 미확인입니다.";
// Detail that goes with "conflict". One text covers oversize, malformed and wrongly typed files;
// the specific reason shows only when settingsObject or boundedData is called directly.
constexpr const char* unreadable = "기존 설정 형식을 안전하게 읽지 못했습니다.";

// Sets an environment variable for one scope.
class ScopedVariable {
  public:
    // Only the pointer to the name is kept, so the name must outlive the object; a string literal
    // does.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable is changed.
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        ::setenv(name, value, 1);
    }
    // A variable that was set to an empty text is restored as empty, and one that was not set at
    // all is removed again; programs can tell the two apart.
    ~ScopedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    // Empty optional means the variable did not exist before, which is different from holding an
    // empty string.
    std::optional<std::string> saved_;
};

// Builds the smallest hooks file with one command under UserPromptSubmit. Going through the JSON
// library escapes quotes in the command, so any path can be passed in.
std::string codexHooks(const std::string& command) {
    // The lists are spelled json::array because a bare brace list whose items are all pairs
    // starting with a string would become a JSON object instead.
    return json{{"hooks",
                 {{"UserPromptSubmit",
                   json::array({{{"hooks", json::array({{{"type", "command"}, {"command", command}}})}}})}}}}
        .dump();
}

using HostIntegrationStatusTest = test::hostintegration::HostIntegrationTest;

// With nothing installed there are five rows in host order, each "not_installed".
TEST_F(HostIntegrationStatusTest, NothingFoundGivesFiveNotInstalledRows) {
    const auto rows = integration().inspect();
    const std::vector<std::pair<std::string, std::string>> expected{{"codex", "Codex"},
                                                                    {"claude", "Claude Code"},
                                                                    {"gemini", "Gemini CLI"},
                                                                    {"antigravity", "Antigravity"},
                                                                    {"perplexity", "Perplexity"}};
    // An ASSERT, since the loop below indexes the expected list by row number and must not run
    // past its five entries.
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(rows[i], (NativeHostIntegrationRow{expected[i].first, expected[i].second, false, "not_installed",
                                                     "앱 또는 CLI를 찾지 못했습니다."}));
    }
    // installDetected has nothing to ask approval for when no host is found, so it returns the
    // inspected rows unchanged.
    EXPECT_EQ(integration().installDetected(), rows);
}

// A found Codex without its hook script is "assets_missing"; with the script and no hooks file it
// needs the hook ("restart_required"), which installDetected turns into "approval_required".
TEST_F(HostIntegrationStatusTest, CodexWithoutHooksFileNeedsApproval) {
    installTool("codex");
    // The program is found but the script its hook would run is not there yet, so the row stops at
    // the assets and does not get as far as the hooks file.
    EXPECT_EQ(integration().inspect(Host::codex).status, "assets_missing");
    EXPECT_EQ(integration().inspect(Host::codex).detail, "기존 연결 자산을 안전하게 찾지 못했습니다.");
    writeFile(repository() / "scripts/codex_session_init_hook.sh", "#!/bin/sh\n");
    EXPECT_EQ(integration().inspect(Host::codex), (NativeHostIntegrationRow{"codex", "Codex", true, "restart_required",
                                                                            "운영 맥락 연결이 아직 없습니다."}));
    // Only the row that needs a hook is rewritten; the hosts that were not found keep their
    // status, as the check on the second row shows.
    const auto rows = integration().installDetected();
    EXPECT_EQ(rows[0],
              (NativeHostIntegrationRow{"codex", "Codex", true, "approval_required",
                                        "대상별 변경 계획을 확인하고 승인해야 합니다. 설정은 바꾸지 않았습니다."}));
    EXPECT_EQ(rows[1].status, "not_installed");
    // The script path is wrapped in single quotes so that a folder name with spaces stays one
    // shell word.
    EXPECT_EQ(integration().command(Host::codex),
              "/bin/sh '" + (repository() / "scripts/codex_session_init_hook.sh").native() + "'");
}

// The hooks file decides the Codex row: the product command (also run through bash) is
// "installed" with the components found; other contents are "restart_required" or, when they
// cannot be read safely, "conflict" (and installDetected leaves those as they are).
TEST_F(HostIntegrationStatusTest, CodexHooksFileDecidesTheRow) {
    installTool("codex");
    writeFile(repository() / "scripts/codex_session_init_hook.sh", "#!/bin/sh\n");
    const NativeHostIntegration value = integration();
    const std::string command = value.command(Host::codex);
    // The variants below share this quoted script path and differ only in the words in front of
    // it, so those words alone decide whether the command is recognised.
    const std::string script = "'" + value.wrapper(Host::codex).native() + "'";
    // Exactly 1,048,576 bytes of valid JSON: an empty object followed by spaces. Replacing two
    // characters with two keeps the length. With one more space it is still valid JSON, so size
    // alone must cause the conflict.
    std::string exact(1048576, ' ');
    exact.replace(0, 2, "{}");
    struct Case {
        const char* label;
        std::string contents;
        std::string status;
        std::string detail;
    };
    // "Stop":5 is not a list and still gives no conflict, while a non-text command under
    // UserPromptSubmit does: the structure check leaves events it does not use alone.
    const std::vector<Case> cases{
        {"product command", codexHooks(command), "installed", std::string("Codex CLI") + installedSuffix},
        {"through bash", codexHooks("bash " + script), "installed", std::string("Codex CLI") + installedSuffix},
        {"through sh -c", codexHooks("sh -c " + script), "restart_required", hookMissing},
        {"other events only", R"({"hooks":{"Stop":5}})", "restart_required", hookMissing},
        {"exactly 1 MiB", exact, "restart_required", hookMissing},
        {"hooks a list", R"({"hooks":[]})", "conflict", unreadable},
        {"one byte over 1 MiB", exact + " ", "conflict", unreadable},
        {"not JSON", "{", "conflict", unreadable},
        {"top value a list", "[]", "conflict", unreadable},
        {"command not text", R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"command":1}]}]}})", "conflict", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The integration object was built before the loop, so each pass also shows that inspect
        // reads the file again and keeps nothing from the previous contents.
        writeFile(home() / ".codex/hooks.json", c.contents);
        const NativeHostIntegrationRow row = value.inspect(Host::codex);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.detail, c.detail);
        // This flag says that the program was found, not that its hook is connected, so it stays
        // true even for a file in conflict.
        EXPECT_TRUE(row.installed);
        if (c.status == "conflict") {
            EXPECT_EQ(value.installDetected()[0], row);
        }
    }
    // The file still holds the contents of the table's last case, the command that is a number.
    // Adding or moving cases at the end of the table changes which message is thrown here.
    EXPECT_THROW_MESSAGE((void)value.settingsObject(Host::codex), NativeHostIntegrationError::failure,
                         "기존 hook 항목 형식이 아닙니다.");
    writeFile(home() / ".codex/hooks.json", R"({"hooks":[]})");
    EXPECT_THROW_MESSAGE((void)value.settingsObject(Host::codex), NativeHostIntegrationError::failure,
                         "hooks가 객체가 아닙니다.");
    // The file belongs to Codex, yet BeforeAgent, the event Gemini uses, is checked for being a
    // list as well.
    writeFile(home() / ".codex/hooks.json", R"({"hooks":{"BeforeAgent":{}}})");
    EXPECT_THROW_MESSAGE((void)value.settingsObject(Host::codex), NativeHostIntegrationError::failure,
                         "BeforeAgent이 목록이 아닙니다.");
    // Called directly, boundedData reports the size limit by its own message; inspect shows the
    // general unreadable text for the same contents.
    writeFile(home() / ".codex/hooks.json", exact + " ");
    EXPECT_THROW_MESSAGE((void)value.boundedData(home() / ".codex/hooks.json"), NativeHostIntegrationError::failure,
                         "설정 파일이 허용 크기를 넘습니다.");
}

// Links to a host file are followed up to 16 hops; a 17th fails, and a link to a folder is not a
// settings file.
TEST_F(HostIntegrationStatusTest, LinkChainsAreBounded) {
    installTool("codex");
    writeFile(repository() / "scripts/codex_session_init_hook.sh", "#!/bin/sh\n");
    const NativeHostIntegration value = integration();
    const fs::path real = sandbox.work() / "real.json";
    writeFile(real, codexHooks(value.command(Host::codex)));
    const fs::path config = home() / ".codex/hooks.json";
    // Creating a symbolic link does not create its parent folder, so the folder must exist first.
    makeDirectory(config.parent_path());
    // link 1 -> real; link n -> link n-1 (relative); config -> link k.
    fs::path previous = real;
    for (int i = 1; i <= 16; ++i) {
        const fs::path link = sandbox.work() / ("link" + std::to_string(i));
        // The first link holds an absolute path and the later ones only a file name. A relative
        // target must be resolved against the folder of the link that holds it, not against the
        // working directory.
        fs::create_symlink(i == 1 ? previous : previous.filename(), link);
        previous = link;
    }
    // The settings file is itself a link and counts as a hop: config plus link15 down to link1
    // makes 16, the longest chain accepted.
    fs::create_symlink(sandbox.work() / "link15", config);
    EXPECT_EQ(value.resolvedTarget(config), real);
    EXPECT_EQ(value.inspect(Host::codex).status, "installed");
    // create_symlink fails if the name already exists, so the old link goes first. Removing it
    // leaves the target of the chain alone.
    fs::remove(config);
    // One link more, config plus link16 down to link1, makes 17 hops. The real file at the end is
    // still valid, so the depth alone is what fails.
    fs::create_symlink(sandbox.work() / "link16", config);
    EXPECT_THROW_MESSAGE((void)value.boundedData(config), NativeHostIntegrationError::failure,
                         "심볼릭 링크 깊이가 너무 깊습니다.");
    EXPECT_EQ(value.inspect(Host::codex).status, "conflict");
    fs::remove(config);
    fs::create_symlink(sandbox.work(), config);
    EXPECT_THROW_MESSAGE((void)value.boundedData(config), NativeHostIntegrationError::failure,
                         "설정 대상이 일반 파일이 아닙니다.");
}

// A file growing past 1 MiB while it is read is never returned with more than 1,048,576 bytes.
TEST_F(HostIntegrationStatusTest, GrowingFileIsNeverReadPastTheBound) {
    const NativeHostIntegration value = integration();
    const fs::path file = sandbox.work() / "growing.json";
    // Starts 4,096 bytes below the limit. The writer adds 64 chunks of 512 bytes, 32,768 in all,
    // so the limit is reached after 8 chunks and the file ends at 1,077,248 bytes.
    writeFile(file, std::string(1048576 - 4096, 'a'));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Append mode puts each chunk at the current end of the file, so the file only ever grows
        // while the other thread reads it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string chunk(512, 'b');
        for (int i = 0; i < 64; ++i) {
            (void)!::write(fd, chunk.data(), chunk.size());
        }
        ::close(fd);
        done = true;
    });
    // Reads race with the writer on purpose. Either outcome is accepted on each pass: data within
    // the limit, or the size error; what must not happen is a longer result.
    while (!done.load()) {
        try {
            EXPECT_LE(value.boundedData(file).size(), 1048576u);
        } catch (const Error<NativeHostIntegrationError>& error) {
            EXPECT_STREQ(error.what(), "설정 파일이 허용 크기를 넘습니다.");
        }
    }
    // After the join the file has its full size, so the last check does not depend on timing: the
    // read must now fail. The thread also uses local variables by reference and must end before
    // they do.
    writer.join();
    EXPECT_THROW_MESSAGE((void)value.boundedData(file), NativeHostIntegrationError::failure,
                         "설정 파일이 허용 크기를 넘습니다.");
}

// Shell words: quotes group and vanish, no escapes, an open quote gives nothing.
TEST(HostIntegrationWords, ShellWordsTable) {
    // Quoted and unquoted pieces that touch form one word, so 'b c'd gives "b cd". Empty quotes
    // give no word at all, unlike in a real shell. The other kind of quote is plain text inside
    // quotes, a backslash is kept as it is, and the wide space U+3000 separates words too.
    const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> cases{
        {"a 'b c'd", std::vector<std::string>{"a", "b cd"}},
        {"'abc", std::nullopt},
        {"", std::vector<std::string>{}},
        {"'' x", std::vector<std::string>{"x"}},
        {"a\"'b\"\n\tc", std::vector<std::string>{"a'b", "c"}},
        {"a\u3000b", std::vector<std::string>{"a", "b"}},
        {"'/tmp/it'\"'\"'s'", std::vector<std::string>{"/tmp/it's"}},
        {"a\\ b", std::vector<std::string>{"a\\", "b"}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(NativeHostIntegration::shellWords(input), expected);
    }
    // A shell word in front (one only) does not matter; "sh -c" does.
    EXPECT_TRUE(NativeHostIntegration::equivalentWrapperCommand("bash '/x/y.sh'", "/bin/sh '/x/y.sh'"));
    // A command with no shell word matches one with it, because the leading shell word is dropped
    // on either side before comparing.
    EXPECT_TRUE(NativeHostIntegration::equivalentWrapperCommand("/x/y.sh", "sh /x/y.sh"));
    // Dropping "sh" leaves "-c" and the script on one side and only the script on the other, so
    // the two differ.
    EXPECT_FALSE(NativeHostIntegration::equivalentWrapperCommand("sh -c '/x/y.sh'", "/bin/sh '/x/y.sh'"));
    EXPECT_FALSE(NativeHostIntegration::equivalentWrapperCommand(std::nullopt, "/bin/sh"));
    // The two texts are identical but have an open quote. Neither splits into words, and two
    // failed splits do not count as equal.
    EXPECT_FALSE(NativeHostIntegration::equivalentWrapperCommand("'open", "'open"));
    // The lookup takes the lower-case identifier, not the display name.
    EXPECT_EQ(NativeHostIntegration::host("Codex"), std::nullopt);
    EXPECT_EQ(NativeHostIntegration::host("perplexity"), Host::perplexity);
}

// A path with a single quote is quoted so that it splits back into itself.
TEST_F(HostIntegrationStatusTest, QuotedPathsSplitBack) {
    const fs::path odd = sandbox.work() / "it's";
    makeDirectory(odd);
    // The folder with the quote is passed as the repository, so both the script and the policy
    // path in the command contain it.
    const NativeHostIntegration value(home(), odd, sandbox.work(), std::vector<fs::path>{}, std::vector<fs::path>{});
    const auto words = NativeHostIntegration::shellWords(value.command(Host::gemini));
    ASSERT_TRUE(words);
    // The script is the third word and the policy path the last one. Had the quote in the folder
    // name ended the quoting early, these words would be split or joined differently.
    EXPECT_EQ(words->at(2), (odd / "scripts/tavrix_host_context.py").native());
    EXPECT_EQ(words->back(), (odd / "contracts/control-plane-activation-v2.json").native());
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds the quote
    // in double quotes and opens again.
    EXPECT_NE(value.command(Host::gemini).find("it'\"'\"'s"), std::string::npos);
}

// The three programs' files follow `tools`; a program folder outside the home scopes its
// transactions to the folder that holds it. Antigravity and Perplexity stay below the home.
TEST_F(HostIntegrationStatusTest, ToolFoldersChooseTheFiles) {
    NativeHostIntegration value = integration();
    for (const Host host : {Host::codex, Host::claude, Host::gemini, Host::antigravity, Host::perplexity})
        EXPECT_EQ(value.scope(host), home());
    EXPECT_EQ(value.config(Host::codex), home() / ".codex/hooks.json");
    // The variables are passed as a map, so the real environment plays no part. Replacing the
    // member on an existing object is enough, because config and scope work out their paths from
    // it when called.
    value.tools = NativeOutsideToolHomes::found(
        home(), {{"CODEX_HOME", "/c/codex"}, {"CLAUDE_CONFIG_DIR", "/k/claude"}, {"GEMINI_CLI_HOME", "/g"}});
    EXPECT_EQ(value.config(Host::codex), fs::path("/c/codex/hooks.json"));
    EXPECT_EQ(value.scope(Host::codex), fs::path("/c"));
    EXPECT_EQ(value.config(Host::claude), fs::path("/k/claude/settings.json"));
    EXPECT_EQ(value.scope(Host::claude), fs::path("/k"));
    // GEMINI_CLI_HOME names the folder that holds .gemini, while the other two variables name the
    // program's own folder. So the scope here is /g itself, and for /c/codex it is the parent, /c.
    EXPECT_EQ(value.config(Host::gemini), fs::path("/g/.gemini/settings.json"));
    EXPECT_EQ(value.scope(Host::gemini), fs::path("/g"));
    // This file also sits in a folder called .gemini, but it stays below the home even though the
    // Gemini folder was moved to /g.
    EXPECT_EQ(value.config(Host::antigravity), home() / ".gemini/GEMINI.md");
    EXPECT_EQ(value.scope(Host::perplexity), home());
}

// Without given folders the five default executable folders of Linux (no Homebrew folder) come
// first, then the non-empty PATH entries; application roots default to "/Applications" and home
// "Applications".
TEST_F(HostIntegrationStatusTest, DefaultFolders) {
    const std::vector<fs::path> five{home() / ".local/bin", home() / ".antigravity/antigravity/bin",
                                     home() / ".antigravity-ide/antigravity-ide/bin", "/usr/local/bin", "/usr/bin"};
    {
        // Must be set before the object is built: the constructor without folder lists takes them
        // from PATH, and the entries of the machine running the test would otherwise join the
        // five.
        ScopedVariable path("PATH", "");
        const NativeHostIntegration value(home(), repository(), sandbox.work());
        EXPECT_EQ(value.bins, five);
        EXPECT_EQ(value.apps, (std::vector<fs::path>{"/Applications", home() / "Applications"}));
        EXPECT_EQ(value.maxBytes, 1048576);
        EXPECT_FALSE(value.embeddedApplication);
    }
    // The double colon makes an empty entry, which a shell would read as the current directory;
    // here it is skipped, giving seven folders and not eight.
    ScopedVariable path("PATH", "/first::/second");
    std::vector<fs::path> seven = five;
    seven.insert(seven.end(), {"/first", "/second"});
    EXPECT_EQ(NativeHostIntegration(home(), repository(), sandbox.work()).bins, seven);
}

// Detection: a bundle reached through a link in an application root does not count, an executable
// reached through a link does; the Codex application needs its executable and the Codex bundle
// identifier; Perplexity found only by its folder is an adapter.
TEST_F(HostIntegrationStatusTest, DetectionRulesAndComponents) {
    const NativeHostIntegration value = integration();
    makeDirectory(sandbox.work() / "elsewhere/Claude.app");
    // Claude.app exists in the application root only as a link to a real folder elsewhere, so the
    // name is found but must not count.
    fs::create_symlink(sandbox.work() / "elsewhere/Claude.app", appFolder() / "Claude.app");
    EXPECT_FALSE(value.installed(Host::claude));
    makeExecutable(sandbox.work() / "elsewhere/gemini-real");
    fs::create_symlink(sandbox.work() / "elsewhere/gemini-real", binFolder() / "gemini");
    EXPECT_TRUE(value.installed(Host::gemini));
    // The file has the right name but mode 0600, without an execute bit, so it is not a program.
    writeFile(binFolder() / "antigravity", "not executable", 0600);
    EXPECT_FALSE(value.installed(Host::antigravity));

    // Puts a nested array and dictionary before the identifier, so a reader has to step over whole
    // values, including a key inside one of them, to reach the right top-level key.
    const auto plist = [](const std::string& identifier) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleName</key>\n\t<string>Codex</string>\n"
               "\t<key>LSItems</key>\n\t<array><dict><key>a</key><true/></dict><integer>3</integer></array>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>" +
               identifier + "</string>\n</dict>\n</plist>\n";
    };
    for (const char* bundle : {"Codex.app", "ChatGPT.app"}) {
        SCOPED_TRACE(bundle);
        const fs::path app = appFolder() / bundle;
        makeExecutable(app / "Contents/Resources/codex");
        // The executable is already in place, so a wrong identifier is the only reason left for
        // the bundle to be refused.
        writeFile(app / "Contents/Info.plist", plist("com.openai.other"));
        EXPECT_FALSE(value.installed(Host::codex));
        writeFile(app / "Contents/Info.plist", plist("com.openai.codex"));
        EXPECT_TRUE(value.installed(Host::codex));
        // The bundle is removed so that the next name is judged alone; left in place, it would
        // keep the host detected.
        fs::remove_all(app);
    }
    // A top-level value that is not a dictionary and data in the binary property list format both
    // give no identifier, without an error.
    EXPECT_EQ(propertyListBundleIdentifier("<plist><array/></plist>"), std::nullopt);
    EXPECT_EQ(propertyListBundleIdentifier("bplist00"), std::nullopt);
    // Builds a list whose first value is the given number of nested arrays, with the identifier
    // after it, so the identifier is reached only if the nesting is read through.
    const auto nested = [](int depth) {
        std::string open;
        std::string close;
        for (int i = 0; i < depth; ++i) {
            open += "<array>";
            close += "</array>";
        }
        return "<plist><dict><key>k</key>" + open + close +
               "<key>CFBundleIdentifier</key><string>x</string></dict></plist>";
    };
    EXPECT_EQ(propertyListBundleIdentifier(nested(40)), "x");
    // Nesting is bounded: 40 levels are read and 100 are refused. The exact limit lies somewhere
    // between and is not fixed by these checks.
    EXPECT_EQ(propertyListBundleIdentifier(nested(100)), std::nullopt);
    EXPECT_EQ(propertyListBundleIdentifier("<plist><dict><key>CFBundleIdentifier</key><string>a&amp;b</string>"
                                           "</dict></plist>"),
              "a&b");

    // Components listed in an installed row.
    const fs::path codexApp = appFolder() / "Codex.app";
    makeExecutable(codexApp / "Contents/Resources/codex");
    writeFile(codexApp / "Contents/Info.plist", plist("com.openai.codex"));
    installTool("codex");
    makeRepositoryAssets();
    writeFile(home() / ".codex/hooks.json", codexHooks(value.command(Host::codex)));
    // Both the application and the command line program are present now, and the row lists the
    // application first.
    EXPECT_EQ(value.inspect(Host::codex).detail, std::string("Codex 앱 · Codex CLI") + installedSuffix);

    makeDirectory(home() / ".perplexity");
    writeFile(home() / ".config/perplexity/settings.json",
              json{{"tavrix_context", value.agentsPath().native()}}.dump());
    EXPECT_EQ(value.inspect(Host::perplexity),
              (NativeHostIntegrationRow{"perplexity", "Perplexity", true, "installed",
                                        std::string("Perplexity 어댑터") + installedSuffix}));
    // A number in place of the path only counts as a different path and asks for the connection
    // again; it is not a conflict, as a non-text hook command is.
    writeFile(home() / ".config/perplexity/settings.json", R"({"tavrix_context":5})");
    EXPECT_EQ(value.inspect(Host::perplexity).status, "restart_required");
    EXPECT_EQ(value.inspect(Host::perplexity).detail,
              "이 앱이 확인하는 연결 경로와 일치하지 않습니다. 다른 경로의 연결·실제 수신은 미확인입니다.");
}

// Gemini counts only a "command" hook under BeforeAgent; Antigravity counts the AGENTS.md path in
// its text.
TEST_F(HostIntegrationStatusTest, GeminiAndAntigravityContext) {
    makeRepositoryAssets();
    installTool("gemini");
    installTool("antigravity");
    const NativeHostIntegration value = integration();
    const std::string command = value.command(Host::gemini);
    // Both files carry the correct command and differ only in the hook type, so the type alone
    // decides the result.
    const auto gemini = [&](const std::string& type) {
        return json{
            {"hooks",
             {{"BeforeAgent", json::array({{{"hooks", json::array({{{"type", type}, {"command", command}}})}}})}}}}
            .dump();
    };
    writeFile(home() / ".gemini/settings.json", gemini("command"));
    EXPECT_EQ(value.inspect(Host::gemini).status, "installed");
    writeFile(home() / ".gemini/settings.json", gemini("prompt"));
    EXPECT_EQ(value.inspect(Host::gemini).status, "restart_required");

    writeFile(home() / ".gemini/GEMINI.md", "notes\n");
    EXPECT_EQ(value.inspect(Host::antigravity).detail,
              "이 앱이 확인하는 연결 표식을 찾지 못했습니다. 다른 경로의 연결·실제 수신은 미확인입니다.");
    // The path is looked for anywhere in the text, so words before and after it do not matter.
    writeFile(home() / ".gemini/GEMINI.md", "see " + value.agentsPath().native() + " first");
    EXPECT_EQ(value.inspect(Host::antigravity).detail, std::string("Antigravity CLI") + installedSuffix);
    // These two bytes are not valid UTF-8, so the text cannot be searched, and the row is a
    // conflict and not merely a missing marker.
    writeFile(home() / ".gemini/GEMINI.md", "\xff\xfe");
    EXPECT_EQ(value.inspect(Host::antigravity).status, "conflict");
}

// Claude: two product entries in plain groups are a duplicate; a group whose matcher names a tool
// is never consolidated; the enabled product plug-in supplying the hook counts as installed, and
// one more entry beside it is a duplicate.
TEST_F(HostIntegrationStatusTest, ClaudeDuplicatesAndPlugin) {
    makeRepositoryAssets();
    installTool("claude");
    const NativeHostIntegration value = integration();
    const json entry{{"type", "command"}, {"command", value.command(Host::claude)}};
    // The same context script started straight by python3, not by the product's own command. The
    // two texts differ, but both count as the product's entry.
    const json direct{{"type", "command"},
                      {"command", "python3 -B '" + value.asset("tavrix_host_context.py").native() + "' --host claude"}};
    // Starts from a copy of the extra object and then sets the hooks, so other settings such as
    // the enabled plug-ins stay beside them.
    const auto settings = [](const json& groups, const json& extra = json::object()) {
        json object = extra;
        object["hooks"] = {{"UserPromptSubmit", groups}};
        return object.dump();
    };
    const fs::path file = home() / ".claude/settings.json";
    // A group with no matcher and one with "*" both count as plain, so the two entries together
    // are a duplicate.
    writeFile(file, settings(json::array(
                        {{{"hooks", json::array({entry})}}, {{"matcher", "*"}, {"hooks", json::array({direct})}}})));
    EXPECT_EQ(value.inspect(Host::claude).detail,
              "같은 운영 맥락이 중복 등록되어 있습니다. 설치 버튼에서 정리할 수 있습니다.");
    writeFile(file, settings(json::array(
                        {{{"hooks", json::array({entry})}}, {{"matcher", "Bash"}, {"hooks", json::array({entry})}}})));
    EXPECT_EQ(value.inspect(Host::claude).status, "installed");
    // With one of the two groups tied to a tool there is nothing to merge: both groups come back
    // and the change flag stays false.
    const auto [groups, changed] = value.consolidatedClaudeEntries(json::parse(test::readFile(file)), std::nullopt);
    EXPECT_FALSE(changed);
    EXPECT_EQ(groups.size(), 2u);

    // The folder follows from the key in enabledPlugins: the part after the @ is the upper folder,
    // the part before it the next one, and the version comes last.
    const fs::path plugin = home() / ".claude/plugins/cache/local/morlenn/10.0";
    writeFile(plugin / ".claude-plugin/plugin.json", R"({"name":"morlenn"})");
    writeFile(plugin / "hooks.json", settings(json::array({{{"hooks", json::array({entry})}}})));
    const json enabled{{"enabledPlugins", {{"morlenn@local", true}}}};
    // The settings file now has no hooks of its own, so the installed status below can only come
    // from the plug-in's hook file.
    writeFile(file, enabled.dump());
    EXPECT_EQ(value.pluginHookFiles(enabled),
              (std::vector<fs::path>{plugin / ".claude-plugin/plugin.json", plugin / "hooks.json"}));
    EXPECT_EQ(value.inspect(Host::claude).status, "installed");
    // The plug-in already supplies the hook, so even a single entry in the settings is a second
    // one.
    writeFile(file, settings(json::array({{{"hooks", json::array({direct})}}}), enabled));
    EXPECT_EQ(value.inspect(Host::claude).status, "restart_required");
    // The plug-in's files are still on disk; switching it off in the settings is enough for its
    // hook to be ignored.
    writeFile(file, R"({"enabledPlugins":{"morlenn@local":false}})");
    EXPECT_EQ(value.inspect(Host::claude).detail, hookMissing);
}

// With an embedded application every host's command runs the application's interpreter on the
// context script, and the assets come from the application's resource bundle.
TEST_F(HostIntegrationStatusTest, EmbeddedApplicationCommands) {
    const fs::path application = makeEmbeddedApplication();
    const NativeHostIntegration value = integration(application);
    const fs::path resources = application / "Contents/Resources/Tavrix_TavrixNativeRuntime.bundle/Contents/Resources";
    EXPECT_EQ(value.asset("anything"), resources / "anything");
    // The wrapper is the context script itself here, where a repository-based Codex uses a shell
    // script.
    EXPECT_EQ(value.wrapper(Host::codex), resources / "tavrix_host_context.py");
    EXPECT_EQ(value.agentsPath(), resources / "AGENTS.md");
    // The interpreter and the script come from the application, but the activation policy still
    // comes from the repository, so the command depends on both places.
    EXPECT_EQ(value.command(Host::claude),
              "'" + (application / "Contents/Resources/tavrix-runtime/python/bin/python3").native() + "' -B '" +
                  (resources / "tavrix_host_context.py").native() +
                  "' --host claude --format hook --activation-policy '" +
                  (repository() / "contracts/control-plane-activation-v2.json").native() + "'");
    // The interpreter may be a Python from another folder, with a version in its name, as long as
    // the script is the product's. A different interpreter such as node is refused even with the
    // same script.
    EXPECT_TRUE(value.directClaudeContextCommand("/usr/bin/python3.12 -B '" +
                                                 (resources / "tavrix_host_context.py").native() + "' --host claude"));
    EXPECT_FALSE(value.directClaudeContextCommand("node '" + (resources / "tavrix_host_context.py").native() +
                                                  "' --host claude"));
}

} // namespace
} // namespace tavrix
