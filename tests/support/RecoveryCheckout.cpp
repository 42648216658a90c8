/*
 * Builds a small checkout on disk whose scripts really plan, apply and observe a file replacement,
 * and reads back what its interpreter recorded about each call. The constructor writes the shell
 * interpreter and two Python scripts, each script being the shared prelude followed by its own
 * step. Every run numbers itself in the record folder before Python starts, and the reading
 * methods take that number. The record folder is the only link between the test process and the
 * scripts: modes.json goes in, the count and the per-call files come out.
 */
#include "support/RecoveryCheckout.hpp"

#include "support/TestSandbox.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavrix::test {

namespace {

namespace fs = std::filesystem;

// The search goes on behind the inserted value, so a value that itself contains the marker is not
// replaced again.
std::string replaced(std::string text, const std::string& marker, const std::string& value) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
    return text;
}

// The count is raised before anything else is written, so the first call gets argv.1, env.1 and
// cwd.1. Arguments and environment entries end in NUL because either may contain newlines. exec
// lets Python take over the shell's process, so the caller sees Python's own exit status.
constexpr const char* interpreterText = R"SH(#!/bin/sh
rec='@RECORD@'
n=$(cat "$rec/count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$rec/count"
printf '%s\0' "$@" > "$rec/argv.$n"
env -0 > "$rec/env.$n"
pwd -P > "$rec/cwd.$n"
exec /usr/bin/python3 "$@"
)SH";

// emit() ends the process through sys.exit, and the steps rely on that: code after an emit() runs
// only when its branch was not taken. "reply_set" is applied before "reply_del", so a key named in
// both is gone. Records live under HOME, so plan, apply and observe need the same HOME to see each
// other's work.
constexpr const char* commonText = R"PY(
import hashlib, json, os, sys, time
REC = "@RECORD@"
def load_mode(step):
    try:
        with open(os.path.join(REC, "modes.json")) as f:
            return json.load(f).get(step, {})
    except FileNotFoundError:
        return {}
def canon(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
def sha(data):
    return hashlib.sha256(data).hexdigest()
args = sys.argv[1:]
def opt(name):
    return args[args.index(name) + 1]
def emit(mode, reply, code):
    reply.update(mode.get("reply_set", {}))
    for key in mode.get("reply_del", []):
        reply.pop(key, None)
    sys.stdout.write(mode["stdout"] if "stdout" in mode else json.dumps(reply))
    if "stderr" in mode:
        sys.stderr.write(mode["stderr"])
    sys.exit(mode.get("exit", code))
records = os.path.join(os.environ["HOME"], "recovery-records")
)PY";

// Applying computes the plan again from the files as they are now, so a target whose bytes, inode
// or mode changed since the proposal yields another digest and is refused. A "plan_set" given to
// "plan" alone has the same effect. The backup is written before the target is overwritten, and
// the receipt last. The target is rewritten in place, which keeps its inode and mode.
constexpr const char* recoverText = R"PY(
workspace = opt("--workspace-root")
target = opt("--target")
replacement = opt("--replacement-file")
applying = "--apply" in args
mode = load_mode("apply" if applying else "plan")
time.sleep(mode.get("sleep", 0))
path = os.path.join(workspace, target)
with open(path, "rb") as f:
    current = f.read()
with open(replacement, "rb") as f:
    new = f.read()
status = os.stat(path)
plan = {"workspace_root": workspace, "target": target, "current_sha256": sha(current),
        "replacement_sha256": sha(new), "target_device": status.st_dev, "target_inode": status.st_ino,
        "file_mode": status.st_mode & 0o777}
plan.update(mode.get("plan_set", {}))
plan["plan_sha256"] = sha(canon(plan))
plan.update(mode.get("plan_after", {}))
if not applying:
    emit(mode, {"status": "proposal", "approved": False, "executed": False, "effect_verified": False,
                "plan": plan, "confirmation_note": "local confirmation only; not human identity proof"}, 0)
digest = opt("--approve-plan-sha256")
if (digest != plan["plan_sha256"] or opt("--allow-target") != target
        or "--quiescent-writers-confirmed" not in args or mode.get("refuse")):
    emit(mode, {"status": "failed", "proposal": False, "approved": True, "executed": False,
                "effect_verified": False, "plan_sha256": digest, "backup_sha256": sha(current),
                "failure_class": "precondition_rejected", "replacement_started": False,
                "automatic_retry_allowed": False, "rollback": "not_needed", "error": "precondition"}, 1)
os.makedirs(records, exist_ok=True)
with open(os.path.join(records, digest + ".backup"), "wb") as f:
    f.write(current)
with open(path, "wb") as f:
    f.write(new)
with open(os.path.join(records, digest + ".json"), "w") as f:
    json.dump({"target": path, "replacement_sha256": sha(new), "file_mode": status.st_mode & 0o777,
               "recorded_outcome": "effect_verified"}, f)
emit(mode, {"status": "effect_verified", "proposal": False, "approved": True, "executed": True,
            "effect_verified": True, "plan_sha256": digest, "backup_sha256": sha(current),
            "replacement_sha256": sha(new)}, 0)
)PY";

// The receipt is found by plan digest; without one the status is "not_found" and no match fields
// appear. The verified flag is computed before "doc_set", so a status changed there leaves the
// flag alone but does change the default exit code, which is 0 only for a matching postcondition.
constexpr const char* inspectText = R"PY(
workspace = opt("--workspace-root")
digest = opt("--plan-sha256")
mode = load_mode("observe")
time.sleep(mode.get("sleep", 0))
doc = {"schema": "tavrix.recovery_observation.v1", "plan_sha256": digest,
       "workspace_root_sha256": sha(workspace.encode()),
       "verification_scope": "local_source_content_and_mode_at_observation"}
for key in ("effect_verified", "causal_execution_verified", "provider_effect_verified", "human_identity_verified",
            "instruction_is_grant", "history_authenticated", "atomic_snapshot", "inspection_wrote_records"):
    doc[key] = False
try:
    with open(os.path.join(records, digest + ".json")) as f:
        record = json.load(f)
except FileNotFoundError:
    record = None
if record is None:
    doc["status"] = "not_found"
else:
    doc["recorded_outcome"] = record["recorded_outcome"]
    try:
        with open(record["target"], "rb") as f:
            current = sha(f.read())
        file_mode = os.stat(record["target"]).st_mode & 0o777
        doc["current_sha256"] = current
        doc["content_matches"] = current == record["replacement_sha256"]
        doc["mode_matches"] = file_mode == record["file_mode"]
        matches = doc["content_matches"] and doc["mode_matches"]
        doc["status"] = "current_postcondition_matches" if matches else "current_postcondition_differs"
    except FileNotFoundError:
        doc["status"] = "target_unavailable"
doc["current_postcondition_verified"] = doc["status"] == "current_postcondition_matches"
doc.update(mode.get("doc_set", {}))
doc["observation_sha256"] = sha(canon(doc))
doc.update(mode.get("doc_after", {}))
emit(mode, doc, 0 if doc["status"] == "current_postcondition_matches" else 1)
)PY";

// A file that cannot be opened reads as empty, which calls() turns into 0 and splitNul() into an
// empty list.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// NUL ends an entry rather than separating two: "a\0\0" gives "a" and an empty string, and text
// after the last NUL is dropped.
std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

// The base must exist, or canonical() throws. Resolving its links first makes these paths
// comparable with the working folder, which the interpreter records with links resolved too.
RecoveryCheckout::RecoveryCheckout(const fs::path& base) {
    const fs::path resolvedBase = fs::canonical(base);
    root_ = resolvedBase / "checkout";
    record_ = resolvedBase / "record";
    makeDirectory(record_);
    const std::string common = replaced(commonText, "@RECORD@", record_.native());
    writeFile(root_ / "scripts" / "recover_tavrix_file.py", common + recoverText);
    writeFile(root_ / "scripts" / "inspect_recovery_effect.py", common + inspectText);
    writeFile(root_ / "semantic" / "govern" / "file_recovery.py", "");
    writeFile(root_ / "semantic" / "govern" / "recovery_observation.py", "");
    writeFile(interpreter(), replaced(interpreterText, "@RECORD@", record_.native()), 0700);
}

// Each script run reads the file afresh, so new modes count from the next call; a step that is not
// named behaves normally.
void RecoveryCheckout::setModes(const nlohmann::json& modes) const { writeFile(record_ / "modes.json", modes.dump()); }

// No count file means no call yet. stoi stops at the newline echo adds, so "3\n" gives 3. Runs
// whose script failed count too.
int RecoveryCheckout::calls() const {
    const std::string text = readAll(record_ / "count");
    return text.empty() ? 0 : std::stoi(text);
}

std::vector<std::string> RecoveryCheckout::arguments(int n) const {
    return splitNul(readAll(record_ / ("argv." + std::to_string(n))));
}

// Sorted because the environment's own order carries no meaning, so tests can compare or search
// the list directly.
std::vector<std::string> RecoveryCheckout::environment(int n) const {
    std::vector<std::string> entries = splitNul(readAll(record_ / ("env." + std::to_string(n))));
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string RecoveryCheckout::workingFolder(int n) const {
    std::string text = readAll(record_ / ("cwd." + std::to_string(n)));
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

} // namespace tavrix::test
