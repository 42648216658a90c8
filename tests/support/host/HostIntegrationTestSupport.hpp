/*
 * Lays out a throwaway machine for host integration tests, with separate folders for the home, the
 * repository, the executables and the applications. SetUp creates these folders empty, and a test
 * then adds either the repository assets or an embedded application, plus the tools it wants
 * found. Calls to integration build a new object over the same paths, so a test can change files
 * between two of them and look again with fresh state.
 */
#pragma once
// Shared pieces of the host integration tests: a home folder, a repository root R holding the
// product files a hook relies on, fake executables in a folder of their own, and an embedded
// application fixture "X.app".

#include "runtime/host/NativeHostIntegration.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>

namespace tavrix::test::hostintegration {

namespace fs = std::filesystem;
using nlohmann::json;
using Host = NativeHostIntegration::Host;

// Both makeRepositoryAssets and makeEmbeddedApplication loop over this list, so a script added
// here appears in both layouts.
inline const std::vector<std::string> productScripts{"codex_session_init_hook.sh", "claude_code_session_init_hook.sh",
                                                     "claude_code_stop_hook.sh",   "tavrix_host_context.py",
                                                     "tavrix_bundle_runtime.py",   "control_plane_contract.py",
                                                     "tavrix_prompt_hook.py"};

inline void makeExecutable(const fs::path& path, std::string_view contents = "#!/bin/sh\n") {
    // The chmod that follows sets exactly 0755: unlike the mode given when a file is created, it
    // is not reduced by the process's umask.
    writeFile(path, contents, 0700);
    ::chmod(path.c_str(), 0755);
}

class HostIntegrationTest : public SandboxTest {
  protected:
    fs::path home() const { return sandbox.home(); }
    fs::path repository() const { return sandbox.work() / "R"; }
    fs::path binFolder() const { return sandbox.work() / "bin"; }
    fs::path appFolder() const { return sandbox.work() / "apps"; }

    void SetUp() override {
        makeDirectory(home());
        makeDirectory(repository());
        makeDirectory(binFolder());
        makeDirectory(appFolder());
    }

    // The paths come from the sandbox, so the machine's real home and tool folders are not passed
    // in. Leaving out embedded means that no application is embedded.
    NativeHostIntegration integration(std::optional<fs::path> embedded = std::nullopt) const {
        return NativeHostIntegration(home(), repository(), sandbox.work() / "data", std::vector<fs::path>{appFolder()},
                                     std::vector<fs::path>{binFolder()}, std::move(embedded));
    }

    void installTool(const std::string& name) const { makeExecutable(binFolder() / name); }

    // Every file an install depends on when no application is embedded.
    void makeRepositoryAssets() const {
        for (const std::string& script : productScripts) {
            // Each script's contents carry its own name, so a test can tell which one it is
            // reading.
            writeFile(repository() / "scripts" / script, "# " + script + "\n");
        }
        writeFile(repository() / "AGENTS.md", "# agents\n");
        writeFile(repository() / "contracts/control-plane-activation-v2.json", "{}");
        writeFile(repository() / "state/control-plane-ownership-v2.json", "{}");
    }

    // An application "X.app" with its interpreter, resource bundle and runtime files.
    fs::path makeEmbeddedApplication() const {
        const fs::path application = sandbox.work() / "X.app";
        const fs::path resources = application / "Contents/Resources";
        makeExecutable(resources / "tavrix-runtime/python/bin/python3");
        for (const std::string& script : productScripts) {
            // There is no trailing newline here, unlike in the repository copy: "#
            // tavrix_prompt_hook.py" against the same text plus "\n". The bytes therefore show
            // which layout a script came from.
            writeFile(resources / "Tavrix_TavrixNativeRuntime.bundle/Contents/Resources" / script, "# " + script);
        }
        writeFile(resources / "Tavrix_TavrixNativeRuntime.bundle/Contents/Resources/AGENTS.md", "# agents\n");
        for (const char* file :
             {"AGENTS.md", "SYSTEM_CONTRACT.md", "semantic/core/work_contract.py",
              "semantic/core/host_operating_context.py", "semantic/extra/tool.py", "semantic/extra/notes.txt"}) {
            // Each file holds its own relative path as its contents. The runtime's AGENTS.md thus
            // reads "AGENTS.md", while the one in the resource bundle reads "# agents\n".
            writeFile(resources / "tavrix-runtime" / file, file);
        }
        // These two state files go under the repository root even in the embedded layout, so the
        // application folder alone is not the whole setup.
        writeFile(repository() / "contracts/control-plane-activation-v2.json", "{}");
        writeFile(repository() / "state/control-plane-ownership-v2.json", "{}");
        return application;
    }
};

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace tavrix::test::hostintegration
