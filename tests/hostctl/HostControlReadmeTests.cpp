// The README's examples of the command-line tool, taken from README.md as they are written, run in
// order against a fresh home folder: each exits 0 with the output its command promises.
#include "HostControlProcess.hpp"
#include "runtime/bridge/NativeCanonicalJSON.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"

#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>

namespace tavrix::test::hostctl {
namespace {

// One example: the words after the program name, and the file its standard input comes from.
struct Example {
    std::string text;
    std::vector<std::string> words;
    std::string inputFile;
};

// The indented lines of the README section on the tool that start with the program's name, with
// "\" continuations joined.
std::vector<Example> readmeExamples() {
    std::istringstream readme(readFile(fs::path(TAVRIX_TEST_SOURCE_DIR) / "README.md"));
    std::vector<Example> examples;
    std::string line;
    bool inSection = false;
    std::string pending;
    while (std::getline(readme, line)) {
        if (line.starts_with("## ")) {
            inSection = line == "## The command-line tool";
            continue;
        }
        if (!inSection || !line.starts_with("    ")) continue;
        const std::string code = line.substr(line.find_first_not_of(' '));
        if (pending.empty() && !code.starts_with("TavrixHostControl ")) continue;
        pending += code;
        if (!pending.empty() && pending.back() == '\\') {
            pending.pop_back();
            continue;
        }
        Example example{pending, {}, {}};
        std::istringstream words(pending);
        std::string word;
        words >> word; // the program
        while (words >> word) {
            if (word == "<") {
                words >> example.inputFile;
                continue;
            }
            example.words.push_back(word);
        }
        examples.push_back(example);
        pending.clear();
    }
    return examples;
}

// One row of the README's table of refusals: what was run, the exit status and the "error" printed.
struct Answer {
    std::string what;
    int exitStatus = 0;
    std::string error;
};

// The rows of the table in the README section on the tool (after its header and rule), each cell
// as written, the backticks taken off the error.
std::vector<Answer> readmeAnswers() {
    std::istringstream readme(readFile(fs::path(TAVRIX_TEST_SOURCE_DIR) / "README.md"));
    std::vector<Answer> answers;
    std::string line;
    bool inSection = false;
    while (std::getline(readme, line)) {
        if (line.starts_with("## ")) inSection = line == "## The command-line tool";
        if (!inSection || !line.starts_with("| ") || line.starts_with("| what was run ")) continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(2));
        std::string cell;
        while (std::getline(row, cell, '|')) {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            if (first != std::string::npos) cells.push_back(cell.substr(first, last - first + 1));
        }
        if (cells.size() != 3 || cells[2].size() < 2 || cells[2].front() != '`' || cells[2].back() != '`') {
            ADD_FAILURE() << "a row of the README's table that is not (what was run, exit status, `error`): " << line;
            continue;
        }
        answers.push_back({cells[0], std::stoi(cells[1]), cells[2].substr(1, cells[2].size() - 2)});
    }
    return answers;
}

std::string commandOf(const std::vector<std::string>& words) {
    std::string command;
    for (const auto& word : words) {
        if (word.starts_with("--")) break;
        command += (command.empty() ? "" : " ") + word;
    }
    return command;
}

class ReadmeTest : public HostControlTest {
  protected:
    fs::path home() const { return sandbox.home(); }
    fs::path work() const { return sandbox.work(); }
    const std::string originalConfig = "model = \"gpt-5\"\n";

    // A fresh home as a new machine has it: a Codex configuration, a role's output folder (and
    // ~/.local/share when the test makes it); the files the examples name relative to the working
    // folder.
    void SetUp() override {
        writeFile(home() / ".codex" / "config.toml", originalConfig);
        writeFile(home() / "build" / "out" / "answer.json", "42\n");
        writeFile(work() / "new-config.toml", originalConfig + "approval_policy = \"never\"\n");
        const NativeAgentAcceptanceContract contract(
            "run-1", "builder",
            {{"c1", "answer", NativeCanonicalJSON::number(42), "exact_json", "file", "alice", "1"}});
        json criteria = json::array();
        for (const auto& criterion : contract.criteria())
            criteria.push_back(criterion.toJSON());
        const json request = {{"schema", "tavrix.native_artifact_verification_request.v1"},
                              {"run_id", contract.runID()},
                              {"role_id", contract.roleID()},
                              {"acceptance_sha256", contract.sha256()},
                              {"criteria", criteria},
                              {"selected_paths", {{"c1", "answer.json"}}}};
        writeFile(work() / "request.json", request.dump());
    }

    // "~" as the shell expands it; an elided value ("3f5c…e1") from the output before it.
    std::string expanded(const std::string& previous, const std::string& word, const std::string& digest,
                         const std::string& artifact) const {
        if (word.find("…") != std::string::npos) {
            if (previous == "--approve") return digest;
            if (previous == "--artifact") return artifact;
            ADD_FAILURE() << "no value to put for " << word << " after " << previous;
        }
        if (word == "~") return home().native();
        if (word.starts_with("~/")) return (home() / word.substr(2)).native();
        return word;
    }

    // Runs every example as written, in order; the words of the last one are kept for a rerun.
    void runEveryExample() {
        // What each command prints as its "status" and the key of its record.
        const std::map<std::string, std::pair<std::string, std::string>> promised = {
            {"control-plane plan", {"planned", "plan"}},
            {"control-plane apply", {"applied", "receipt"}},
            {"broker-directories plan", {"planned", "plan"}},
            {"broker-directories apply", {"applied", "plan"}},
            {"verify-artifacts", {"pass", "receipt"}},
            {"config plan", {"planned", "plan"}},
            {"config apply", {"verified_local_config", "result"}},
            {"config recover original plan", {"planned", "plan"}},
            {"config recover original apply", {"verified_local_recovery", "result"}},
        };
        const std::vector<Example> examples = readmeExamples();
        ASSERT_GE(examples.size(), promised.size());
        std::string digest, artifact;
        std::set<std::string> ran;
        for (const Example& example : examples) {
            SCOPED_TRACE(example.text);
            std::vector<std::string> words;
            for (std::size_t i = 0; i < example.words.size(); ++i) {
                words.push_back(expanded(i ? example.words[i - 1] : "", example.words[i], digest, artifact));
            }
            const std::string command = commandOf(words);
            const auto expected = promised.find(command);
            ASSERT_NE(expected, promised.end()) << "a README example this test does not know: " << command;
            const std::string input = example.inputFile.empty() ? "" : readFile(work() / example.inputFile);
            const HostControlRun run = runHostControl(words, sandbox.base() / "process", input, work());
            ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
            const json output = run.object();
            EXPECT_EQ(output["status"], expected->second.first) << output;
            ASSERT_TRUE(output.contains(expected->second.second)) << output;
            const json& record = output[expected->second.second];
            if (record.contains("digest")) digest = record["digest"];
            if (record.contains("artifactDirectory") && command == "config apply")
                artifact = record["artifactDirectory"];
            ran.insert(command);
            lastWords = words;
        }
        EXPECT_EQ(ran.size(), promised.size());
        const fs::path root = home() / ".local" / "share" / "Tavrix";
        EXPECT_TRUE(fs::is_regular_file(root / "contracts" / "control-plane-activation-v2.json"));
        EXPECT_TRUE(fs::is_directory(root / "runs" / "host-receipts" / "session-bridge"));
        EXPECT_EQ(readFile(home() / ".codex" / "config.toml"), originalConfig);
    }

    std::vector<std::string> lastWords;
};

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Every example runs as written, in order, and ends where the README says: the contract and the
// broker folders exist, the verification passes, the configuration file is changed and then has
// its original bytes again. On a home that has ~/.local/share the folder keeps its mode; on one
// without it (a fresh server account) the first command makes ~/.local and ~/.local/share with
// mode 0700, as the XDG base-directory rules ask.
TEST_F(ReadmeTest, EveryExampleRunsAsWritten) {
    const struct {
        const char* name;
        bool dataHomeExists;
    } rows[] = {{"home with ~/.local/share", true}, {"home without ~/.local", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(home() / ".local");
        if (row.dataHomeExists) {
            makeDirectory(home() / ".local" / "share");
            fs::permissions(home() / ".local" / "share", fs::perms(0755));
        }
        writeFile(home() / ".codex" / "config.toml", originalConfig);
        runEveryExample();
        EXPECT_EQ(modeOf(home() / ".local" / "share"), row.dataHomeExists ? 0755U : 0700U);
        if (!row.dataHomeExists) {
            EXPECT_EQ(modeOf(home() / ".local"), 0700U);
        }
    }
}

// A root whose folder is missing and is not the user's data home is refused with a sentence that
// names the folder, and nothing is made.
TEST_F(ReadmeTest, ARootInAMissingFolderIsRefusedByName) {
    const fs::path folder = home() / "elsewhere" / "data";
    for (const char* command : {"control-plane plan", "broker-directories plan"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> words = {command == std::string("control-plane plan") ? "control-plane"
                                                                                       : "broker-directories",
                                          "plan", "--root", (folder / "Tavrix").native()};
        if (words[0] == "control-plane") {
            words.insert(words.end(), {"--mode", "keep_detached"});
        }
        const HostControlRun run = runHostControl(words, sandbox.base() / "process", {}, work());
        EXPECT_EQ(run.exitStatus, 3) << run.out << run.err;
        const json output = run.object();
        EXPECT_EQ(output["error"], "missingFolder") << output;
        EXPECT_NE(output["message"].get<std::string>().find(folder.native()), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(home() / "elsewhere"));
    }
}

// The README's table of refusals, each row run as it says on a fresh home: the exit status and the
// "error" are those the row prints, and the file keeps the bytes it had. A row the test does not
// know, or a refusal the test knows that the table lost, fails.
TEST_F(ReadmeTest, EveryRefusalOfTheTableAnswersAsPrinted) {
    makeDirectory(home() / ".local" / "share");
    const fs::path config = home() / ".codex" / "config.toml";
    const auto configCommand = [&](std::vector<std::string> words, std::vector<std::string> more = {}) {
        words.insert(words.end(), {"--host", "codex", "--target", config.native(), "--scope-root", home().native(),
                                   "--content", "new-config.toml"});
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    const auto runHere = [&](const std::vector<std::string>& words) {
        return runHostControl(words, sandbox.base() / "process", {}, work());
    };
    const auto digestOf = [&](const std::vector<std::string>& words, const char* record = "plan") {
        const HostControlRun plan = runHere(words);
        EXPECT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
        return plan.object()[record].value("digest", std::string());
    };
    const fs::path dependency = work() / "dependency.txt";
    const std::map<std::string, std::function<HostControlRun()>> scenarios = {
        {"an apply whose `--approve` is not the digest its plan printed",
         [&] {
             std::string digest = digestOf(configCommand({"config", "plan"}));
             digest.back() = digest.back() == '0' ? '1' : '0';
             return runHere(configCommand({"config", "apply"}, {"--approve", digest}));
         }},
        {"`config apply` after the file changed since `config plan` (the plan made now has another digest)",
         [&] {
             const std::string digest = digestOf(configCommand({"config", "plan"}));
             writeFile(config, originalConfig + "# changed by hand\n");
             return runHere(configCommand({"config", "apply"}, {"--approve", digest}));
         }},
        {"`config plan` with a `--dependency` that does not exist",
         [&] {
             return runHere(configCommand({"config", "plan"}, {"--dependency", dependency.native()}));
         }},
        {"`config apply` with a `--dependency` gone since `config plan`",
         [&] {
             writeFile(dependency, "needed\n");
             const std::string digest =
                 digestOf(configCommand({"config", "plan"}, {"--dependency", dependency.native()}));
             fs::remove(dependency);
             return runHere(
                 configCommand({"config", "apply"}, {"--dependency", dependency.native(), "--approve", digest}));
         }},
        {"`config apply` while another transaction holds the file",
         [&] {
             const std::string digest = digestOf(configCommand({"config", "plan"}));
             const UniqueFd held(::open(config.c_str(), O_RDONLY | O_CLOEXEC));
             EXPECT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
             return runHere(configCommand({"config", "apply"}, {"--approve", digest}));
         }},
        {"`config recover original` on the folder of an apply that created the file (the message names `config "
         "recover absence`, which undoes it)",
         [&] {
             fs::remove(config);
             const std::string digest = digestOf(configCommand({"config", "plan"}));
             const HostControlRun apply = runHere(configCommand({"config", "apply"}, {"--approve", digest}));
             EXPECT_EQ(apply.exitStatus, 0) << apply.out << apply.err;
             const std::string artifact = apply.object()["result"].value("artifactDirectory", std::string());
             const HostControlRun original =
                 runHere({"config", "recover", "original", "plan", "--host", "codex", "--artifact", artifact});
             const std::string message = original.object().value("message", std::string());
             EXPECT_NE(message.find("\"config recover absence\""), std::string::npos) << message;
             EXPECT_EQ(message.find("recover selected"), std::string::npos) << message;
             // The recovery it names is the one that applies.
             const std::string absence =
                 digestOf({"config", "recover", "absence", "plan", "--host", "codex", "--artifact", artifact});
             const HostControlRun undone = runHere({"config", "recover", "absence", "apply", "--host", "codex",
                                                    "--artifact", artifact, "--approve", absence});
             EXPECT_EQ(undone.exitStatus, 0) << undone.out << undone.err;
             EXPECT_FALSE(fs::exists(config));
             return original;
         }},
    };
    std::set<std::string> ran;
    for (const Answer& answer : readmeAnswers()) {
        SCOPED_TRACE(answer.what);
        const auto scenario = scenarios.find(answer.what);
        ASSERT_NE(scenario, scenarios.end()) << "a row of the README's table this test does not know";
        writeFile(config, originalConfig);
        const HostControlRun run = scenario->second();
        EXPECT_EQ(run.exitStatus, answer.exitStatus) << run.out << run.err;
        EXPECT_EQ(run.object().value("error", std::string()), answer.error) << run.out;
        if (answer.what.find("created the file") == std::string::npos) {
            EXPECT_NE(readFile(config).find(originalConfig), std::string::npos);
        }
        ran.insert(answer.what);
    }
    for (const auto& [what, scenario] : scenarios) {
        EXPECT_TRUE(ran.contains(what)) << "the README's table lost the row: " << what;
    }
}

// The README's recovery run a second time says that the recovery was already done, and leaves the
// configuration file as the first recovery left it.
TEST_F(ReadmeTest, ASecondRecoveryNamesTheRecoveryDone) {
    makeDirectory(home() / ".local" / "share");
    runEveryExample();
    ASSERT_FALSE(lastWords.empty());
    ASSERT_EQ(commandOf(lastWords), "config recover original apply");
    const HostControlRun again = runHostControl(lastWords, sandbox.base() / "process", {}, work());
    EXPECT_EQ(again.exitStatus, 3) << again.out << again.err;
    const json output = again.object();
    const std::string message = output["message"];
    EXPECT_NE(message.find("already"), std::string::npos) << message;
    EXPECT_EQ(message.find("--target and --scope-root are needed"), std::string::npos) << message;
    EXPECT_EQ(readFile(home() / ".codex" / "config.toml"), originalConfig);
}

} // namespace
} // namespace tavrix::test::hostctl
