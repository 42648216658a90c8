#pragma once
// A stand-in for the local conversation mailbox: a project root (canonical, with the files that
// make it one) holding "scripts/local_endpoint_mailbox.py" and an owned interpreter
// "python/bin/python3" that is a shell script. The interpreter notes each run's arguments and
// environment in runs.log, then hands the run to the system's Python. The mailbox answers
// "dispatch-packet" with a good packet (input "input of <side>", owner "owner-<side>"), "sessions"
// with an object holding a "/", and "collaborate" by keeping the request in the ledger and
// answering "recorded_local" ("dispatching" for the bound side of a claim).

#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrix::test {

constexpr const char* fakeMailboxScript = R"PY(
import hashlib, json, os, sys
args = sys.argv[1:]
assert args[0] == "--ledger" and args[2] == "--project-id"
ledger, sub = args[1], args[4:]
try:
    with open(ledger) as f:
        state = json.load(f)
except FileNotFoundError:
    state = {"requests": []}
def out(value):
    sys.stdout.write(json.dumps(value))
if sub[0] == "dispatch-packet":
    side = sub[4]
    text = "input of " + side
    out({"schema": "tavrix.side_dispatch.v1", "main_id": sub[2], "side_id": side, "input": text,
         "input_sha256": hashlib.sha256(text.encode()).hexdigest(), "owner": "owner-" + side,
         "authority_granted": False})
elif sub[0] == "sessions":
    out({"main_id": sub[2], "path": "a/b", "count": len(state["requests"])})
elif sub[0] == "collaborate":
    request = json.loads(sub[2])
    state["requests"].append(request)
    with open(ledger, "w") as f:
        json.dump(state, f)
    result = {"op": request["op"]}
    if request["op"] == "claim_execution":
        result = {"state": "dispatching", "side_id": request["side_id"]}
    out({"status": "recorded_local", "authority_granted": False, "result": result})
else:
    sys.exit(2)
)PY";

class FakeLocalMailbox {
  public:
    // The mailbox under `folder`/project; the ledger goes to `folder`/ledger/mailbox.json.
    explicit FakeLocalMailbox(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        root_ = std::filesystem::canonical(folder) / "project";
        for (const auto* marker :
             {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
            writeFile(root_ / marker, "");
        writeFile(root_ / "scripts" / "local_endpoint_mailbox.py", fakeMailboxScript);
        writeInterpreter({});
        makeDirectory(ledger().parent_path());
    }

    // From now on each run, once noted in runs.log, waits until the file `gate` exists.
    void holdRunsUntil(const std::filesystem::path& gate) const { writeInterpreter(gate); }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path script() const { return root_ / "scripts" / "local_endpoint_mailbox.py"; }
    [[nodiscard]] std::filesystem::path ledger() const { return root_.parent_path() / "ledger" / "mailbox.json"; }
    [[nodiscard]] std::filesystem::path log() const { return root_.parent_path() / "runs.log"; }

    // Each run's "arg:" and "env:" lines, without their prefixes kept apart.
    struct Run {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    [[nodiscard]] std::vector<Run> runs() const {
        std::vector<Run> found;
        std::ifstream in(log());
        Run current;
        for (std::string line; std::getline(in, line);) {
            if (line == "end") {
                found.push_back(std::move(current));
                current = {};
            } else if (line.rfind("arg:", 0) == 0) {
                current.arguments.push_back(line.substr(4));
            } else if (line.rfind("env:", 0) == 0) {
                current.environment.push_back(line.substr(4));
            }
        }
        return found;
    }
    // The "op" of every request the mailbox kept, in order.
    [[nodiscard]] std::vector<std::string> ops() const {
        std::vector<std::string> found;
        std::ifstream in(ledger());
        std::stringstream text;
        text << in.rdbuf();
        // The ledger is the script's own JSON; reading the ops by their key is enough here.
        const std::string all = text.str();
        const std::string key = "\"op\": \"";
        for (auto at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
            const auto start = at + key.size();
            found.push_back(all.substr(start, all.find('"', start) - start));
        }
        return found;
    }

    static std::string systemPython() {
        if (std::filesystem::is_regular_file("/usr/bin/python3")) return std::filesystem::canonical("/usr/bin/python3");
        const char* path = std::getenv("PATH");
        std::stringstream folders(path != nullptr ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');) {
            const auto candidate = std::filesystem::path(folder) / "python3";
            if (std::filesystem::is_regular_file(candidate)) return std::filesystem::canonical(candidate);
        }
        return "/usr/bin/python3";
    }

  private:
    void writeInterpreter(const std::filesystem::path& gate) const {
        // The runner gives the interpreter a minimal environment: the wait names its sleep in full.
        const std::string wait =
            gate.empty() ? std::string() : "while [ ! -e '" + gate.native() + "' ]; do /bin/sleep 0.01; done\n";
        writeFile(root_ / "python" / "bin" / "python3",
                  "#!/bin/sh\n"
                  "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done; env | sed 's/^/env:/'; echo end; } >> '" +
                      log().native() + "'\n" + wait + "exec '" + systemPython() + "' \"$@\"\n",
                  0700);
    }

    std::filesystem::path root_;
};

} // namespace tavrix::test
