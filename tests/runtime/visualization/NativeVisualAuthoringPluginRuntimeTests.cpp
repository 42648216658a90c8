/*
 * Builds plug-in folders in a sandbox and checks the binding that inspect and inspectPhysical
 * report for them: a status, the given and the physical path, the manifest's texts and three file
 * digests. The refusal cases start from a complete valid folder and change one thing, so a refusal
 * can be put down to that change. Expected digests come from an outside tool rather than from the
 * project's own hashing. The statuses tell apart a verified folder, a broken one, one that is
 * unavailable and a check that was cancelled.
 */
#include "runtime/visualization/NativeVisualAuthoringPluginRuntime.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Plugin = NativeVisualAuthoringPluginRuntime;

// writePlugin may run again on the same folder: it overwrites its three files but removes nothing
// else. A test that adds files or links therefore needs a folder of its own.
class VisualAuthoringPluginTest : public test::SandboxTest {
  protected:
    // A valid plug-in folder: version "1.2.3", description "d".
    fs::path writePlugin(const fs::path& folder, const std::string& manifestVersion = "\"1.2.3\"") {
        test::makeDirectory(folder);
        test::writeFile(folder / "SKILL.md", "---\nname: visual-authoring\ndescription: drawings\n---\n");
        // The version goes in as raw JSON, so the caller brings the quotes: "1.2" with quotes is
        // text, 123 without them is a number.
        test::writeFile(folder / "plugin" / "plugin.json",
                        "{\"name\":\"visual-authoring\",\"$schema\":\"" + std::string(Plugin::schemaURL()) +
                            "\",\"version\":" + manifestVersion + ",\"description\":\"d\"}");
        test::writeFile(folder / "scripts" / "ffd_visual_engine.py", "class FixedVisualLinter:\n    pass\n");
        return folder;
    }
    // Gives the path alone; the folder exists once writePlugin has run on it.
    fs::path plugin() { return sandbox.work() / "plugin"; }
};

// The digest the sha256sum tool prints for a file.
std::string pluginSha256sum(const fs::path& file, const fs::path& scratch) {
    const fs::path output = scratch / "sha256sum.txt";
    EXPECT_EQ(test::runToCompletion({"sha256sum", file.string()}, output), 0);
    // sha256sum prints 64 hex digits before the file name, and the cut keeps those digits. A
    // failed run is recorded above without stopping the test, and the short text returned then
    // also fails the caller's comparison.
    return test::readFile(output).substr(0, 64);
}

// A valid folder verifies, with the manifest's version and description and the files' digests;
// the JSON form carries every key in field order.
TEST_F(VisualAuthoringPluginTest, ValidFolderVerifies) {
    const auto folder = writePlugin(plugin());
    const auto binding = Plugin::inspect(folder);
    EXPECT_EQ(binding.status, "local_source_verified");
    EXPECT_EQ(binding.entrypoint_path, folder.native());
    // The physical path equals the given one just because no part of the sandbox path is a link.
    EXPECT_EQ(binding.physical_source_path, folder.native());
    EXPECT_EQ(binding.version, "1.2.3");
    EXPECT_EQ(binding.description, "d");
    EXPECT_EQ(binding.skill_sha256, pluginSha256sum(folder / "SKILL.md", sandbox.work()));
    EXPECT_EQ(binding.manifest_sha256, pluginSha256sum(folder / "plugin" / "plugin.json", sandbox.work()));
    EXPECT_EQ(binding.linter_sha256, pluginSha256sum(folder / "scripts" / "ffd_visual_engine.py", sandbox.work()));
    EXPECT_TRUE(binding.source_verified);
    // Verifying reads the linter and hashes it but does not run it, so these two flags stay false
    // beside a true source_verified.
    EXPECT_FALSE(binding.linter_executed);
    EXPECT_FALSE(binding.host_invocation_proven);
    EXPECT_EQ(Plugin::inspectPhysical(folder), binding);

    // The path work/plugin/./../plugin names the same folder, and the binding must report it in
    // its shortened form, work/plugin.
    const auto dotted = Plugin::inspect(folder / "." / ".." / "plugin");
    EXPECT_EQ(dotted.entrypoint_path, folder.native());
    EXPECT_EQ(dotted.status, "local_source_verified");
}

// A linked folder is followed by inspect (the target is the physical path) and refused by
// inspectPhysical; a folder under a linked parent passes only inspect.
TEST_F(VisualAuthoringPluginTest, LinksResolvedOnlyByInspect) {
    const auto folder = writePlugin(plugin());
    const auto link = sandbox.work() / "linked";
    fs::create_directory_symlink(folder, link);
    const auto followed = Plugin::inspect(link);
    EXPECT_EQ(followed.status, "local_source_verified");
    EXPECT_EQ(followed.entrypoint_path, link.native());
    EXPECT_EQ(followed.physical_source_path, folder.native());

    // The link is the last part of the path here, which counts as unavailable with no physical
    // path; a link higher up, as below, gives invalid_source instead.
    const auto physical = Plugin::inspectPhysical(link);
    EXPECT_EQ(physical.status, "source_unavailable");
    EXPECT_FALSE(physical.physical_source_path);
    EXPECT_FALSE(physical.version);

    const auto parentLink = sandbox.work() / "parent";
    // The link points at the folder that holds it, so work/parent/plugin reaches the same files as
    // work/plugin and differs in the route alone.
    fs::create_directory_symlink(sandbox.work(), parentLink);
    EXPECT_EQ(Plugin::inspectPhysical(parentLink / "plugin").status, "invalid_source");
    EXPECT_EQ(Plugin::inspect(parentLink / "plugin").status, "local_source_verified");
    EXPECT_EQ(Plugin::inspect(sandbox.work() / "missing").status, "source_unavailable");
}

// A token cancelled before the check gives "source_cancelled" and nothing else.
TEST_F(VisualAuthoringPluginTest, CancelledBeforeTheCheck) {
    const auto folder = writePlugin(plugin());
    std::stop_source source;
    // The stop comes before the call and the folder is valid, so the status can come from nothing
    // but the token.
    source.request_stop();
    const auto binding = Plugin::inspect(folder, source.get_token());
    EXPECT_EQ(binding.status, "source_cancelled");
    EXPECT_EQ(binding.entrypoint_path, folder.native());
    EXPECT_FALSE(binding.physical_source_path);
    // The text is compared byte for byte, which fixes the key order and shows that absent values
    // are left out, not written as null. The path is pasted in unescaped, so the sandbox path must
    // hold no quote or backslash.
    EXPECT_EQ(binding.encodedText(), "{\"status\":\"source_cancelled\",\"entrypoint_path\":\"" + folder.native() +
                                         "\",\"source_verified\":false,\"linter_executed\":false,"
                                         "\"host_invocation_proven\":false}");
}

// Every broken rule gives "invalid_source" with the physical path and no digests.
TEST_F(VisualAuthoringPluginTest, BrokenFoldersAreInvalid) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> breakIt;
    };
    const auto rewrite = [](const char* relative, std::string content) {
        // The returned function outlives this call, so it keeps its own copy of the content; the
        // relative path is a pointer and must come from a string literal.
        return [relative, content](const fs::path& folder) { test::writeFile(folder / relative, content); };
    };
    // The oversized SKILL.md is a 23-byte name line and 2,097,152 - 23 + 1 filler bytes, 2,097,153
    // in all, so its name is right and its size alone fails. The deep manifest closes all its
    // brackets, so it is refused for its depth or its missing fields, not for being cut short.
    const std::vector<Case> cases{
        {"empty SKILL.md", rewrite("SKILL.md", "")},
        {"SKILL.md one byte too large",
         rewrite("SKILL.md", "name: visual-authoring\n" + std::string(2097152 - 23 + 1, 'x'))},
        {"capital Name", rewrite("SKILL.md", "Name: visual-authoring\n")},
        {"suffixed name", rewrite("SKILL.md", "name: visual-authoring-x\n")},
        {"pre-release version", [&](const fs::path& folder) { writePlugin(folder, "\"1.2.3-beta\""); }},
        {"numeric version", [&](const fs::path& folder) { writePlugin(folder, "123"); }},
        {"two-part version", [&](const fs::path& folder) { writePlugin(folder, "\"1.2\""); }},
        {"other schema",
         rewrite("plugin/plugin.json", "{\"name\":\"visual-authoring\",\"$schema\":\"https://other/schemas/1.0.0/"
                                       "plugin.schema.json\",\"version\":\"1.2.3\"}")},
        {"manifest not an object", rewrite("plugin/plugin.json", "[1]")},
        {"manifest nested 100,000 deep",
         rewrite("plugin/plugin.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}")},
        {"linter without the class", rewrite("scripts/ffd_visual_engine.py", "print()\n")},
        {"linter with two links",
         [](const fs::path& folder) {
             // The linter's bytes stay the same; its link count of two is what breaks the rule.
             fs::create_hard_link(folder / "scripts" / "ffd_visual_engine.py", folder / "second.py");
         }},
        {"linked SKILL.md",
         [](const fs::path& folder) {
             // The rename must come first to free the name. The content can still be read through
             // the link, so the refusal is about the link itself.
             fs::rename(folder / "SKILL.md", folder / "real.md");
             fs::create_symlink(folder / "real.md", folder / "SKILL.md");
         }},
        {"missing manifest", [](const fs::path& folder) { fs::remove(folder / "plugin" / "plugin.json"); }},
    };
    int index = 0;
    for (const auto& [label, breakIt] : cases) {
        SCOPED_TRACE(label);
        // A new folder for each case keeps leftovers such as second.py or real.md out of the next
        // one.
        const auto folder = writePlugin(sandbox.work() / ("case" + std::to_string(index++)));
        breakIt(folder);
        const auto binding = Plugin::inspect(folder);
        EXPECT_EQ(binding.status, "invalid_source");
        EXPECT_EQ(binding.physical_source_path, folder.native());
        // One value that is present makes the whole expression true, so this demands that all five
        // are absent.
        EXPECT_FALSE(binding.version || binding.description || binding.skill_sha256 || binding.manifest_sha256 ||
                     binding.linter_sha256);
        EXPECT_FALSE(binding.source_verified);
        const auto json = nlohmann::json::parse(binding.encodedText());
        std::vector<std::string> keys;
        // This parser sorts its keys, so the expected list is alphabetical and checks which keys
        // exist, not the order they were written in.
        for (const auto& [key, value] : json.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"entrypoint_path", "host_invocation_proven", "linter_executed",
                                                  "physical_source_path", "source_verified", "status"}));
    }
}

// Line and size edges that still verify: tabs and trailing blanks around the name, a SKILL.md of
// exactly 2 MiB, a leading-zero version and a description that is not text (left out).
TEST_F(VisualAuthoringPluginTest, AcceptedEdges) {
    auto folder = writePlugin(plugin(), "\"01.20.300\"");
    std::string skill = "name:\tvisual-authoring  \n";
    // Filling up to 2,097,152 bytes lands one byte below the refused size. The name line also
    // stands without the dashed lines that writePlugin puts around it.
    skill.resize(2097152, 'x');
    test::writeFile(folder / "SKILL.md", skill);
    auto binding = Plugin::inspect(folder);
    EXPECT_EQ(binding.status, "local_source_verified");
    EXPECT_EQ(binding.version, "01.20.300");

    // No blank is needed after the colon.
    test::writeFile(folder / "SKILL.md", "name:visual-authoring\n");
    test::writeFile(folder / "plugin" / "plugin.json", "{\"name\":\"visual-authoring\",\"$schema\":\"" +
                                                           std::string(Plugin::schemaURL()) +
                                                           "\",\"version\":\"1.2.3\",\"description\":5}");
    binding = Plugin::inspect(folder);
    EXPECT_EQ(binding.status, "local_source_verified");
    EXPECT_FALSE(binding.description);
}

} // namespace
} // namespace tavrix
