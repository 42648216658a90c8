// The owned interpreter lookup and the bounded script runs, with real Python scripts
// written by the tests into a root of their own.
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Python = NativeOwnedPythonRuntime;
using JSON = nlohmann::json;
using Python::Failure;
using Python::TranscriptHost;
using test::readFile;
using test::writeFile;

// The machine's Python 3 binary, links resolved: Debian's /usr/bin/python3 (the package list
// installs it), else what "python3" on PATH reports as its executable (PATH may hold shims).
fs::path systemPython() {
    std::error_code error;
    if (fs::is_regular_file("/usr/bin/python3", error)) {
        return fs::canonical("/usr/bin/python3");
    }
    std::string reported;
    if (FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)'", "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            reported += buffer;
        }
        ::pclose(pipe);
    }
    while (!reported.empty() && reported.back() == '\n') {
        reported.pop_back();
    }
    return fs::canonical(reported);
}

// Copies the real interpreter binary to `target` (it finds its standard library by its
// build prefix, so a copy runs with -I -B).
void installInterpreter(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(systemPython(), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
}

// A stand-in for the product's excerpt script. It records that it started, answers the
// packet the runtime expects and keeps a copy of the exact bytes it printed; a "mode"
// file beside it makes it misbehave in one way.
constexpr const char* excerptScriptText = R"PY(
import base64, hashlib, json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
open(os.path.join(here, "started"), "w").close()
mode = open(os.path.join(here, "mode")).read().strip() if os.path.exists(os.path.join(here, "mode")) else "ok"
assert sys.argv[1:] == ["--excerpt-stdin"]
request = json.loads(sys.stdin.buffer.read())
header = base64.b64decode(request["header_base64"])
excerpt = base64.b64decode(request["excerpt_base64"])
packet = {
    "schema": "tavrix.transcript_excerpt.v1",
    "host": request["host"],
    "session_id": request["session_id"],
    "header_sha256": hashlib.sha256(header).hexdigest(),
    "excerpt_sha256": hashlib.sha256(excerpt).hexdigest(),
    "byte_start": request["byte_start"],
    "byte_end": request["byte_start"] + len(excerpt),
    "project_hash": hashlib.sha256(request["cwd"].encode()).hexdigest(),
    "instruction_is_grant": False,
    "source_binding_verified": False,
    "lines": excerpt.count(b"\n"),
}
if mode == "grant":
    packet["instruction_is_grant"] = True
if mode == "no_end":
    del packet["byte_end"]
if mode == "stderr":
    sys.stderr.write("note\n")
if mode == "sleep":
    import time
    time.sleep(30)
text = json.dumps(packet, indent=1)
open(os.path.join(here, "printed"), "w").write(text)
sys.stdout.write(text)
sys.exit(1 if mode == "exit1" else 0)
)PY";

class OwnedPythonTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "root"; }
    fs::path scriptFolder() const { return root() / "semantic" / "observe"; }
    void makeRoot() {
        installInterpreter(root() / "python" / "bin" / "python3");
        writeFile(scriptFolder() / "transcript_excerpt.py", excerptScriptText);
    }
    void setMode(const std::string& mode) { writeFile(scriptFolder() / "mode", mode); }
    bool started() const { return fs::exists(scriptFolder() / "started"); }
    fs::path script(const std::string& name, const std::string& text) {
        writeFile(root() / name, text);
        return root() / name;
    }
    Bytes validator(const std::string& scriptText, double timeout = 10) {
        return Python::validatorPacket(root(), sandbox.home(), sandbox.dataRoot(),
                                       {script("validator.py", scriptText).native()}, timeout);
    }
};

NativeTranscriptSourcePair pairOf(std::string header, std::string excerpt, bool checked = true) {
    return NativeTranscriptSourcePair{
        .header = NativeScopedFileReadResult::make("session.jsonl", toBytes(header)),
        .excerpt = NativeScopedFileReadResult::make("session.jsonl", toBytes(excerpt)),
        .excerptByteStart = 120,
        .sessionID = "S-1",
        .projectID = "P-1",
        .sameSourceIdentityChecked = checked,
    };
}

// The first executable candidate wins, links resolved; nothing executable is unavailable.
TEST_F(OwnedPythonTest, InterpreterLookup) {
    EXPECT_THROW_CASE(std::ignore = Python::executable(root()), Failure::unavailable);
    installInterpreter(root() / ".venv" / "bin" / "python3");
    EXPECT_EQ(Python::executable(root()), fs::canonical(root() / ".venv" / "bin" / "python3"));
    // A candidate that cannot be executed is passed over.
    writeFile(root() / "python" / "bin" / "python3", "not a program", 0600);
    EXPECT_EQ(Python::executable(root()), fs::canonical(root() / ".venv" / "bin" / "python3"));
    installInterpreter(root() / "python" / "bin" / "python3");
    EXPECT_EQ(Python::executable(root() / "."), fs::canonical(root() / "python" / "bin" / "python3"));
    // A root reached through a link is resolved first.
    fs::create_directory_symlink(root(), sandbox.work() / "linked");
    EXPECT_EQ(Python::executable(sandbox.work() / "linked"), fs::canonical(root() / "python" / "bin" / "python3"));
}

// A root at or below the installed resource folder (<prefix>/share/tavrix) has one candidate,
// python/bin/python3, and its resolved path must stay inside the root's python folder.
TEST_F(OwnedPythonTest, InstalledResourceFolderUsesItsOwnInterpreterOnly) {
    const fs::path installed = sandbox.work() / "prefix" / "share" / "tavrix";
    const fs::path outside = sandbox.work() / "elsewhere" / "python3";
    writeFile(outside, "#!/bin/sh\n", 0700);
    const auto link = [](const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    };
    struct Row {
        const char* label;
        fs::path root;
        std::function<void(const fs::path&)> lay;
        std::optional<fs::path> expected; // relative to the root; nothing when refused
        Failure refusal;
    };
    const std::vector<Row> rows = {
        {"real interpreter",
         installed,
         [](const fs::path& r) { writeFile(r / "python/bin/python3", "#!/bin/sh\n", 0700); },
         fs::path("python/bin/python3"),
         {}},
        {"link inside python/",
         installed,
         [&](const fs::path& r) {
             writeFile(r / "python/bin/python3.11", "#!/bin/sh\n", 0700);
             link("python3.11", r / "python/bin/python3");
         },
         fs::path("python/bin/python3.11"),
         {}},
        {"root below the installed folder",
         installed / "scripts",
         [](const fs::path& r) { writeFile(r / "python/bin/python3", "#!/bin/sh\n", 0700); },
         fs::path("python/bin/python3"),
         {}},
        {"link to the system interpreter", installed,
         [&](const fs::path& r) { link(outside, r / "python/bin/python3"); }, std::nullopt,
         Failure::externalBundledInterpreter},
        {"link to the root but outside python/", installed,
         [&](const fs::path& r) {
             writeFile(r / "bin/python3", "#!/bin/sh\n", 0700);
             link(r / "bin/python3", r / "python/bin/python3");
         },
         std::nullopt, Failure::externalBundledInterpreter},
        {"only a venv", installed, [&](const fs::path& r) { writeFile(r / ".venv/bin/python3", "#!/bin/sh\n", 0700); },
         std::nullopt, Failure::unavailable},
        {"only the arm64 runtime", installed,
         [&](const fs::path& r) {
             writeFile(r / "native/runtime/python-arm64/python/bin/python3", "#!/bin/sh\n", 0700);
         },
         std::nullopt, Failure::unavailable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "prefix");
        row.lay(row.root);
        if (row.expected) {
            EXPECT_EQ(Python::executable(row.root), fs::canonical(row.root / *row.expected));
        } else {
            EXPECT_THROW_CASE(std::ignore = Python::executable(row.root), row.refusal);
        }
    }

    // Reached through a link, the installed folder is still recognised by its real path, and
    // a validator is never started with an interpreter from outside.
    test::removeTree(sandbox.work() / "prefix");
    link(outside, installed / "python/bin/python3");
    fs::create_directory_symlink(installed, sandbox.work() / "resources");
    EXPECT_THROW_CASE(std::ignore = Python::executable(sandbox.work() / "resources"),
                      Failure::externalBundledInterpreter);
    writeFile(installed / "validator.py", "print('{}')\n");
    EXPECT_THROW_CASE(std::ignore = Python::validatorPacket(installed, sandbox.home(), sandbox.dataRoot(),
                                                            {(installed / "validator.py").native()}, 5),
                      Failure::externalBundledInterpreter);
}

// A checkout whose venv interpreter links outside it (a default Debian venv) is found by the
// lookup, but the excerpt runner refuses to start it.
TEST_F(OwnedPythonTest, OutsideInterpreterIsRefusedForExcerpts) {
    writeFile(scriptFolder() / "transcript_excerpt.py", excerptScriptText);
    installInterpreter(sandbox.work() / "elsewhere" / "python3");
    fs::create_directories(root() / ".venv" / "bin");
    fs::create_symlink(sandbox.work() / "elsewhere" / "python3", root() / ".venv" / "bin" / "python3");
    EXPECT_EQ(Python::executable(root()), fs::canonical(sandbox.work() / "elsewhere" / "python3"));
    EXPECT_THROW_CASE(std::ignore = Python::codexExcerpt(root(), pairOf("h", "e"), "/w"),
                      Failure::externalBundledInterpreter);
    EXPECT_FALSE(started());
}

// A matching packet comes back exactly as the script printed it, for every form.
TEST_F(OwnedPythonTest, MatchingPacketComesBackByteForByte) {
    makeRoot();
    const Bytes codex =
        Python::codexExcerpt(root(), pairOf("{\"type\":\"session_meta\"}\n", "line 1\nline 2\n"), "/home/u/project");
    EXPECT_EQ(toString(codex), readFile(scriptFolder() / "printed"));
    const JSON packet = JSON::parse(toString(codex));
    EXPECT_EQ(packet["host"], "codex");
    EXPECT_EQ(packet["byte_end"], 134);

    const Bytes gemini = Python::pairedExcerpt(root(), pairOf("h", "e"), TranscriptHost::gemini, "/w");
    EXPECT_EQ(JSON::parse(toString(gemini))["host"], "gemini");

    const Bytes claude =
        Python::claudeExcerpt(root(), NativeScopedFileReadResult::make("c.jsonl", toBytes("{}\n")), "S-2", 0, "/w");
    EXPECT_EQ(toString(claude), readFile(scriptFolder() / "printed"));
    EXPECT_EQ(JSON::parse(toString(claude))["header_sha256"], sha256Hex(Bytes{}));
}

// Requests that are not acceptable are refused before the script starts.
TEST_F(OwnedPythonTest, RefusesExcerptRequestsBeforeStarting) {
    makeRoot();
    const auto byteStartNear = [&](std::int64_t start) {
        return Python::claudeExcerpt(root(), NativeScopedFileReadResult::make("c", toBytes("ab")), "S", start, "/w");
    };
    const struct {
        const char* label;
        std::function<void()> call;
        Failure expected;
    } rows[] = {
        {"claude in the paired form",
         [&] { std::ignore = Python::pairedExcerpt(root(), pairOf("h", "e"), TranscriptHost::claude, "/w"); },
         Failure::invalidPacket},
        {"unchecked pair", [&] { std::ignore = Python::codexExcerpt(root(), pairOf("h", "e", false), "/w"); },
         Failure::invalidPacket},
        {"unchecked pair, gemini",
         [&] { std::ignore = Python::pairedExcerpt(root(), pairOf("h", "e", false), TranscriptHost::gemini, "/w"); },
         Failure::invalidPacket},
        {"131073-byte excerpt",
         [&] { std::ignore = Python::codexExcerpt(root(), pairOf("h", std::string(131073, 'x')), "/w"); },
         Failure::invalidPacket},
        {"65537-byte header",
         [&] { std::ignore = Python::codexExcerpt(root(), pairOf(std::string(65537, 'x'), "e"), "/w"); },
         Failure::invalidPacket},
        {"negative byte start", [&] { std::ignore = byteStartNear(-1); }, Failure::invalidPacket},
        {"byte end past int64", [&] { std::ignore = byteStartNear(std::numeric_limits<std::int64_t>::max() - 1); },
         Failure::invalidPacket},
        {"root through a link",
         [&] {
             fs::create_directory_symlink(root(), sandbox.work() / "alias");
             std::ignore = Python::codexExcerpt(sandbox.work() / "alias", pairOf("h", "e"), "/w");
         },
         Failure::invalidPacket},
        {"request over 512 KiB",
         [&] { std::ignore = Python::codexExcerpt(root(), pairOf("h", "e"), std::string(600000, 'c')); },
         Failure::outputLimit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(row.call(), row.expected);
        EXPECT_FALSE(started());
    }
    fs::remove(scriptFolder() / "transcript_excerpt.py");
    EXPECT_THROW_CASE(std::ignore = Python::codexExcerpt(root(), pairOf("h", "e"), "/w"), Failure::invalidPacket);
}

// An excerpt of exactly 131072 bytes passes the size check and reaches the process
// lifecycle, whose input bound refuses the request.
TEST_F(OwnedPythonTest, LargestExcerptReachesTheLifecycle) {
    makeRoot();
    EXPECT_THROW_CASE(std::ignore = Python::codexExcerpt(root(), pairOf("h", std::string(131072, 'x')), "/w"),
                      NativeTaskExecutionBrokerError::invalidRequest);
    EXPECT_FALSE(started());
}

// Answers that are not the expected packet, or scripts that fail or talk on standard error, are refused.
TEST_F(OwnedPythonTest, RefusesBadAnswers) {
    makeRoot();
    const std::pair<const char*, Failure> rows[] = {
        {"stderr", Failure::validatorExit},
        {"exit1", Failure::validatorExit},
        {"grant", Failure::invalidPacket},
        {"no_end", Failure::invalidPacket},
    };
    for (const auto& [mode, expected] : rows) {
        SCOPED_TRACE(mode);
        setMode(mode);
        EXPECT_THROW_CASE(std::ignore = Python::codexExcerpt(root(), pairOf("h", "e"), "/w"), expected);
        EXPECT_TRUE(started());
    }
}

// An excerpt script still running after 10 s is stopped and its output counts as incomplete.
TEST_F(OwnedPythonTest, SlowExcerptScriptIsIncomplete) {
    makeRoot();
    setMode("sleep");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW_CASE(std::ignore = Python::codexExcerpt(root(), pairOf("h", "e"), "/w"), Failure::incompleteOutput);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A time limit must be finite, above 0 and at most 10 s; that is checked before anything else.
TEST_F(OwnedPythonTest, ValidatorDeadlines) {
    for (const double limit :
         {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 10.5}) {
        SCOPED_TRACE(limit);
        EXPECT_THROW_CASE(std::ignore =
                              Python::validatorPacket(root(), sandbox.home(), sandbox.dataRoot(), {"x.py"}, limit),
                          Failure::invalidDeadline);
    }
    EXPECT_THROW_CASE(std::ignore = Python::validatorPacket(root(), sandbox.home(), sandbox.dataRoot(), {"x.py"}, 10),
                      Failure::unavailable);
    makeRoot();
    EXPECT_EQ(toString(validator("print('{\"ok\": 1}')", 10)), "{\"ok\": 1}\n");
}

// The child sees exactly the six fixed variables, and its arguments begin "-I", "-B".
TEST_F(OwnedPythonTest, ValidatorEnvironmentAndArguments) {
    makeRoot();
    const Bytes output = validator(R"PY(
import json
environ = [e for e in open("/proc/self/environ", "rb").read().decode().split("\0") if e]
cmdline = [a for a in open("/proc/self/cmdline", "rb").read().decode().split("\0")]
print(json.dumps({"environ": sorted(environ), "cmdline": cmdline[:-1] if cmdline[-1] == "" else cmdline}))
)PY");
    const JSON result = JSON::parse(toString(output));
    EXPECT_EQ(result["environ"], (JSON{"CI=true", "GEMINI_CLI_TRUST_WORKSPACE=true", "HOME=" + sandbox.home().native(),
                                       "LANG=C", "PATH=/usr/bin:/bin", "TMPDIR=" + sandbox.dataRoot().native()}));
    EXPECT_EQ(result["cmdline"],
              (JSON{Python::executable(root()).native(), "-I", "-B", (root() / "validator.py").native()}));
}

// A factory is handed the three variables and its driver starts the script.
TEST_F(OwnedPythonTest, ValidatorDriverFactory) {
    makeRoot();
    std::optional<Environment> seen;
    const Bytes output =
        Python::validatorPacket(root(), sandbox.home(), sandbox.dataRoot(), {script("v.py", "print('{}')").native()}, 5,
                                [&](const Environment& environment) {
                                    seen = environment;
                                    return std::make_shared<NativeSystemTaskExecutionProcessDriver>(
                                        std::vector<fs::path>{"/usr/bin"}, environment);
                                });
    EXPECT_EQ(toString(output), "{}\n");
    EXPECT_EQ(seen,
              (Environment{{"HOME", sandbox.home().native()}, {"TMPDIR", sandbox.dataRoot().native()}, {"LANG", "C"}}));
}

// Output over its bound, a non-object answer, a failing exit and a late answer are refused;
// standard error is not examined.
TEST_F(OwnedPythonTest, ValidatorRefusals) {
    makeRoot();
    const struct {
        const char* label;
        std::string script;
        double timeout;
        Failure expected;
    } rows[] = {
        {"65537 bytes of output", "import sys; sys.stdout.write('x' * 65537)", 10, Failure::outputLimit},
        {"8193 bytes of errors", "import sys; sys.stderr.write('x' * 8193); print('{}')", 10, Failure::outputLimit},
        {"an array", "print('[]')", 10, Failure::invalidPacket},
        {"not JSON", "print('hello')", 10, Failure::invalidPacket},
        {"exit status 3", "print('{}'); raise SystemExit(3)", 10, Failure::validatorExit},
        {"sleeping past the deadline", "import time; time.sleep(5); print('{}')", 0.3, Failure::validatorTimeout},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW_CASE(std::ignore = validator(row.script, row.timeout), row.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    EXPECT_EQ(toString(validator("import sys; sys.stderr.write('warning'); print('{\"a\": []}')")), "{\"a\": []}\n");
}

} // namespace
} // namespace tavrix
