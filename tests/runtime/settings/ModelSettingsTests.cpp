#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/settings/ModelSettings.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

class ModelSettingsTest : public test::SandboxTest {
  protected:
    std::filesystem::path file() const { return sandbox.work() / "state" / "model-settings.json"; }
    std::filesystem::path standalone() const { return sandbox.dataRoot(); }
    ModelSettings make() const { return ModelSettings(file(), standalone(), sandbox.home()); }
};

// Each stored text loads with its feedback, result and host-observation verdict.
TEST_F(ModelSettingsTest, LoadTable) {
    struct Case {
        const char* label;
        const char* contents;
        bool result;
        std::string feedback;
        bool valid;
        std::set<std::string> providers;
    };
    const std::string loaded(ModelSettingsText::loaded);
    const Case cases[] = {
        {"empty object", "{}", true, loaded, true, {}},
        {"two providers", R"({"observed_host_providers":["codex","claude"]})", true, loaded, true, {"claude", "codex"}},
        {"empty array", R"({"observed_host_providers":[]})", true, loaded, true, {}},
        {"repeated", R"({"observed_host_providers":["codex","codex"]})", true, loaded, false, {}},
        {"unknown tool", R"({"observed_host_providers":["vim"]})", true, loaded, false, {}},
        {"single text", R"({"observed_host_providers":"codex"})", true, loaded, false, {}},
        {"top-level array",
         "[1]",
         false,
         std::string(ModelSettingsText::unreadablePrefix) + "설정의 최상위 값이 JSON object가 아닙니다.",
         false,
         {}},
        {"not json", "{", false, "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(file(), c.contents);
        auto settings = make();
        settings.observedHostProviders = {"claude"};
        settings.hostObservationConfigurationValid = true;
        EXPECT_EQ(settings.load(), c.result);
        if (!c.feedback.empty()) {
            EXPECT_EQ(settings.feedback, c.feedback);
        } else {
            EXPECT_TRUE(settings.feedback.starts_with(ModelSettingsText::unreadablePrefix)) << settings.feedback;
        }
        EXPECT_EQ(settings.hostObservationConfigurationValid, c.valid);
        EXPECT_EQ(settings.observedHostProviders, c.providers);
    }
}

// An empty object restores the switches, interval and rules paths and leaves sections alone.
TEST_F(ModelSettingsTest, EmptyObjectKeepsSections) {
    test::writeFile(file(),
                    R"({"sync_daemon_enabled":false,"monitor_interval_seconds":30,"github_sync":{"branch":"dev"}})");
    auto settings = make();
    ASSERT_TRUE(settings.load());
    EXPECT_FALSE(settings.values.syncDaemonEnabled);
    EXPECT_EQ(settings.values.monitorIntervalSeconds, 30);
    EXPECT_EQ(settings.values.githubBranch, "dev");
    settings.values.halvoRemoteFolder = "edited";
    test::writeFile(file(), "{}");
    ASSERT_TRUE(settings.load());
    EXPECT_TRUE(settings.values.syncDaemonEnabled);
    EXPECT_TRUE(settings.values.geminiSyncEnabled);
    EXPECT_EQ(settings.values.monitorIntervalSeconds, 15);
    EXPECT_EQ(settings.values.geminiRulesPath, "~/.gemini/config/rules");
    EXPECT_EQ(settings.values.claudeRulesPath, "~/.claude/rules");
    EXPECT_EQ(settings.values.githubBranch, "dev");
    EXPECT_EQ(settings.values.halvoRemoteFolder, "edited");
    EXPECT_EQ(settings.values.skillsDirPath, (standalone() / "skills").string());
}

// Values of another kind load as defaults; a section that is not an object is skipped.
TEST_F(ModelSettingsTest, LenientLoad) {
    test::writeFile(
        file(),
        R"({"sync_daemon_enabled":"yes","github_sync":[1],"halvo_storage":{"local_bridge":1,"remote_folder":"R"},"monitor_interval_seconds":1.5})");
    auto settings = make();
    settings.values.githubBranch = "kept";
    settings.values.halvoLocalBridge = "1";
    ASSERT_TRUE(settings.load());
    EXPECT_TRUE(settings.values.syncDaemonEnabled);
    EXPECT_EQ(settings.values.githubBranch, "kept");
    EXPECT_EQ(settings.values.halvoLocalBridge, "18780");
    EXPECT_EQ(settings.values.halvoRemoteFolder, "R");
    EXPECT_EQ(settings.values.monitorIntervalSeconds, 15);
}

// A missing file (a fresh install) reports that and clears the host observation; the first
// save creates the file, private, and reads it back.
TEST_F(ModelSettingsTest, MissingFile) {
    auto settings = make();
    settings.hostObservationConfigurationValid = true;
    EXPECT_FALSE(settings.load());
    EXPECT_EQ(settings.feedback, ModelSettingsText::notFound);
    EXPECT_FALSE(settings.hostObservationConfigurationValid);
    settings.values.githubBranch = "fresh";
    settings.save();
    EXPECT_EQ(settings.feedback, ModelSettingsText::saved);
    ASSERT_TRUE(std::filesystem::is_regular_file(file()));
    auto reread = make();
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.values.githubBranch, "fresh");
}

// A save writes the base keys and leaves unknown keys, the hub's sections and the providers
// byte for byte; the backup is private.
TEST_F(ModelSettingsTest, SaveKeepsOtherBytes) {
    const std::string original =
        "{\n  \"zeta\" : [1,  2],\n  \"observed_host_providers\" : [ \"codex\" ],\n"
        "  \"governance\" : {\"mode\":  \"strict\"},\n  \"knowledge_store\":{},\n  \"system\" : {\"x\" : 1},\n"
        "  \"sync_daemon_enabled\" : true\n}\n";
    test::writeFile(file(), original);
    auto settings = make();
    ASSERT_TRUE(settings.load());
    settings.values.syncDaemonEnabled = false;
    settings.values.githubBranch = "release";
    settings.save();
    EXPECT_EQ(settings.feedback, ModelSettingsText::saved);
    const std::string written = test::readFile(file());
    for (const char* kept : {"\"zeta\" : [1,  2],", "\"observed_host_providers\" : [ \"codex\" ],",
                             "\"governance\" : {\"mode\":  \"strict\"},", "\"knowledge_store\":{},",
                             "\"system\" : {\"x\" : 1},", "\"sync_daemon_enabled\" : false"}) {
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
    }
    EXPECT_EQ(settings.values.githubBranch, "release");
    EXPECT_FALSE(settings.values.syncDaemonEnabled);
    EXPECT_EQ(settings.observedHostProviders, std::set<std::string>{"codex"});
    const auto backup = file().parent_path() / "model-settings.json.tavrix-backup";
    EXPECT_EQ(test::readFile(backup), original);
    EXPECT_EQ(test::fileMode(backup), 0600u);

    ModelSettings other = make();
    EXPECT_TRUE(other.load());
    EXPECT_EQ(other.values.githubBranch, "release");
}

// A stored value or section of another kind refuses the save and leaves the file as it was.
TEST_F(ModelSettingsTest, SaveRefusesOtherKinds) {
    struct Case {
        const char* contents;
        std::string message;
    };
    const Case cases[] = {
        {R"({"sync_daemon_enabled":"yes"})", "기존 설정값의 형식이 달라 저장하지 않았습니다."},
        {R"({"github_sync":[1]})", "설정의 상위 값이 object가 아닙니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        test::writeFile(file(), c.contents);
        auto settings = make();
        ASSERT_TRUE(settings.load());
        settings.values.claudeSyncEnabled = false;
        settings.save();
        EXPECT_EQ(settings.feedback, std::string(ModelSettingsText::saveFailedPrefix) + c.message);
        EXPECT_EQ(test::readFile(file()), c.contents);
        EXPECT_FALSE(settings.values.claudeSyncEnabled);
    }
}

// Host observation creates a missing file holding only its key, keeps names sorted, and an
// unknown name does nothing at all.
TEST_F(ModelSettingsTest, HostObservation) {
    auto settings = make();
    EXPECT_TRUE(settings.setHostObservation("codex", true));
    EXPECT_EQ(settings.feedback, ModelSettingsText::observationSaved);
    EXPECT_EQ(test::readFile(file()), R"({"observed_host_providers":["codex"]})");
    EXPECT_EQ(test::fileMode(file()), 0600u);
    EXPECT_TRUE(settings.hostObservationConfigurationValid);

    settings.feedback = "untouched";
    EXPECT_FALSE(settings.setHostObservation("vim", true));
    EXPECT_EQ(settings.feedback, "untouched");
    EXPECT_EQ(test::readFile(file()), R"({"observed_host_providers":["codex"]})");

    EXPECT_TRUE(settings.setHostObservation("claude", true));
    EXPECT_EQ(test::readFile(file()), R"({"observed_host_providers":["claude","codex"]})");
    EXPECT_EQ(settings.observedHostProviders, (std::set<std::string>{"claude", "codex"}));

    EXPECT_TRUE(settings.setHostObservation("codex", false));
    EXPECT_EQ(settings.observedHostProviders, std::set<std::string>{"claude"});
    EXPECT_EQ(settings.feedback, ModelSettingsText::observationSaved);
}

// A file that cannot be written through (a link at its name) fails the change and clears
// the observation.
TEST_F(ModelSettingsTest, HostObservationWriteFailure) {
    test::writeFile(sandbox.work() / "elsewhere.json", "{}");
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::create_symlink(sandbox.work() / "elsewhere.json", file());
    auto settings = make();
    EXPECT_TRUE(settings.setHostObservation("codex", true));
    EXPECT_EQ(settings.feedback, ModelSettingsText::observationWriteFailed);
    EXPECT_FALSE(settings.hostObservationConfigurationValid);
    EXPECT_EQ(test::readFile(sandbox.work() / "elsewhere.json"), "{}");
}

// Resets restore one section and save; the GitHub reset keeps the scope and vault URL.
TEST_F(ModelSettingsTest, Resets) {
    test::writeFile(file(), "{}");
    auto settings = make();
    ASSERT_TRUE(settings.load());
    settings.values.syncMode = "custom";
    settings.values.vaultRepoURL = "https://v";
    settings.values.githubBranch = "b";
    settings.values.syncLedgers = false;
    settings.values.halvoRemoteFolder = "x";
    settings.values.skillsDirPath = "/s";
    settings.resetGitHubDefaults();
    EXPECT_EQ(settings.feedback, ModelSettingsText::saved);
    EXPECT_EQ(settings.values.syncMode, "custom");
    EXPECT_EQ(settings.values.vaultRepoURL, "https://v");
    EXPECT_EQ(settings.values.githubBranch, "main");
    EXPECT_TRUE(settings.values.syncLedgers);
    EXPECT_EQ(settings.values.halvoRemoteFolder, "x");
    settings.resetHalvoDefaults();
    EXPECT_EQ(settings.values.halvoRemoteFolder, "LLM-Projects");
    EXPECT_EQ(settings.values.skillsDirPath, "/s");
    settings.resetLocalDirectoriesDefaults();
    EXPECT_EQ(settings.values.skillsDirPath, (standalone() / "skills").string());
    EXPECT_EQ(settings.values.vosselRAGDirPath, (standalone() / "knowledge/vossel").string());
}

// Location: under a test data root, or under the application support root.
TEST(ModelSettingsLocation, DefaultFile) {
    const std::filesystem::path root = "/tmp/r";
    EXPECT_EQ(ModelSettings::defaultFile(&root, "/a"), "/tmp/r/workspace/projects/tavrix/state/model-settings.json");
    EXPECT_EQ(ModelSettings::defaultFile(nullptr, "/a"), "/a/Tavrix/state/model-settings.json");
}

// Path helpers: "~" expansion, files are not folders, folders are made with parents.
TEST_F(ModelSettingsTest, PathOperations) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case& c :
         {Case{"/a/b", "b"}, Case{"/a/b/", "b"}, Case{"/", "/"}, Case{"", ""}, Case{"skills", "skills"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ModelSettings::shortDirName(c.path), c.name);
    }
    test::writeFile(sandbox.home() / "file", "x");
    EXPECT_FALSE(ModelSettings::doesDirectoryExist("~/file", sandbox.home()));
    EXPECT_FALSE(ModelSettings::doesDirectoryExist("~/made/deep", sandbox.home()));
    EXPECT_TRUE(ModelSettings::createDirectory("~/made/deep", sandbox.home()));
    EXPECT_TRUE(ModelSettings::doesDirectoryExist("~/made/deep", sandbox.home()));
    EXPECT_FALSE(ModelSettings::createDirectory("~/file/below", sandbox.home()));
}

// Folders made for a setting are private (0700) at every level, whatever the umask allows;
// a folder that already exists keeps its mode.
TEST_F(ModelSettingsTest, CreatedDirectoriesArePrivate) {
    const mode_t previous = ::umask(022);
    std::filesystem::create_directories(sandbox.home() / "open");
    std::filesystem::permissions(sandbox.home() / "open", std::filesystem::perms(0755));
    EXPECT_TRUE(ModelSettings::createDirectory("~/open/made/deep", sandbox.home()));
    ::umask(previous);
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(sandbox.home() / "open"), 0755U);
    EXPECT_EQ(modeOf(sandbox.home() / "open/made"), 0700U);
    EXPECT_EQ(modeOf(sandbox.home() / "open/made/deep"), 0700U);

    EXPECT_TRUE(ModelSettings::createDirectory("~/open", sandbox.home()));
    EXPECT_EQ(modeOf(sandbox.home() / "open"), 0755U);
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A file above the size bound is refused from its status, before anything is read.
TEST_F(ModelSettingsTest, OversizedFileRefused) {
    test::writeFile(file(), "{}");
    std::filesystem::resize_file(file(), (std::uintmax_t{64} << 20) + 1);
    auto settings = make();
    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(settings.feedback.starts_with(ModelSettingsText::unreadablePrefix)) << settings.feedback;
    EXPECT_FALSE(settings.hostObservationConfigurationValid);
}

// What is planted at the settings file's name or at its "state" folder: a 3 GiB sparse file, a
// second hard link to an outside 0644 file, a link to an outside folder. Loading, saving and
// the host-observation change are each refused, and nothing outside is read, written or
// re-moded.
TEST_F(ModelSettingsTest, PlantedEntriesAreRefused) {
    namespace fs = std::filesystem;
    const fs::path outsideFile = sandbox.work() / "outside" / "settings.json";
    const fs::path outsideFolder = sandbox.work() / "outside" / "state";
    const std::string outsideBytes = R"({"sync_daemon_enabled":false})";
    enum class Plant { sparse, hardLink, folderLink };
    const std::pair<const char*, fs::path> targets[] = {{"file", file()}, {"state folder", file().parent_path()}};
    for (const auto& [label, target] : targets) {
        for (const Plant plant : {Plant::sparse, Plant::hardLink, Plant::folderLink}) {
            SCOPED_TRACE(std::string(label) + " " + std::to_string(static_cast<int>(plant)));
            test::removeTree(sandbox.work() / "state");
            test::removeTree(sandbox.work() / "outside");
            test::writeFile(outsideFile, outsideBytes, 0644);
            test::writeFile(outsideFolder / "model-settings.json", outsideBytes, 0644);
            fs::create_directories(target.parent_path());
            switch (plant) {
            case Plant::sparse:
                test::writeFile(target, "", 0600);
                fs::resize_file(target, std::uintmax_t{3} << 30);
                break;
            case Plant::hardLink:
                fs::create_hard_link(outsideFile, target);
                break;
            case Plant::folderLink:
                fs::create_directory_symlink(outsideFolder, target);
                break;
            }

            auto settings = make();
            EXPECT_FALSE(settings.load());
            EXPECT_TRUE(settings.feedback.starts_with(ModelSettingsText::unreadablePrefix)) << settings.feedback;
            EXPECT_TRUE(settings.values.syncDaemonEnabled);
            settings.values.claudeSyncEnabled = false;
            settings.save();
            EXPECT_TRUE(settings.feedback.starts_with(ModelSettingsText::saveFailedPrefix)) << settings.feedback;
            EXPECT_TRUE(settings.setHostObservation("codex", true));
            EXPECT_EQ(settings.feedback, ModelSettingsText::observationWriteFailed);

            struct stat outside {};
            ASSERT_EQ(::stat(outsideFile.c_str(), &outside), 0);
            EXPECT_EQ(test::readFile(outsideFile), outsideBytes);
            EXPECT_EQ(outside.st_mode & 07777, 0644u);
            EXPECT_EQ(outside.st_uid, ::geteuid());
            EXPECT_EQ(test::readFile(outsideFolder / "model-settings.json"), outsideBytes);
            EXPECT_EQ(folderNames(outsideFolder), std::vector<std::string>{"model-settings.json"});
        }
    }
}

// A link at the settings file's name is not read through.
TEST_F(ModelSettingsTest, LinkedFileNotRead) {
    test::writeFile(sandbox.work() / "elsewhere.json", "{}");
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::create_symlink(sandbox.work() / "elsewhere.json", file());
    auto settings = make();
    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(settings.feedback.starts_with(ModelSettingsText::unreadablePrefix)) << settings.feedback;
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

// With each system call of a save or a host-observation change failing in turn, with an
// input/output error or a full disk, the file holds the old text or the new one, no temporary is
// left, and the outcome is reported as a sentence: never a case name, never a refusal of an unsafe
// file; a full disk says so.
TEST_F(ModelSettingsTest, FailingSystemCalls) {
    if (test::leftOutWithoutFaultHook()) return;
    const std::string original = "{\n  \"keep\" : 1,\n  \"sync_daemon_enabled\" : true\n}\n";
    int errorNumber = EIO;
    bool saidFullDisk = false;
    const auto run = [&](const std::function<void(ModelSettings&)>& change) {
        test::writeFile(file(), original);
        std::filesystem::remove(file().parent_path() / "model-settings.json.tavrix-backup");
        auto clean = make();
        ASSERT_TRUE(clean.load());
        change(clean);
        const std::string updated = test::readFile(file());
        ASSERT_NE(updated, original);
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            test::writeFile(file(), original);
            std::filesystem::remove(file().parent_path() / "model-settings.json.tavrix-backup");
            auto settings = make();
            ASSERT_TRUE(settings.load());
            bool fired = false;
            {
                fault::Scope scope(nth, errorNumber);
                change(settings);
                fired = fault::fired();
            }
            const std::string now = test::readFile(file());
            EXPECT_TRUE(now == original || now == updated) << now;
            const std::string& said = settings.feedback;
            EXPECT_FALSE(std::regex_search(said, std::regex(": [A-Za-z]+$"))) << said;
            for (const char* unsafe : {"링크", "소유", "독립된"}) {
                EXPECT_EQ(said.find(unsafe), std::string::npos) << said;
            }
            saidFullDisk = saidFullDisk || said.find("디스크가 가득 차서") != std::string::npos;
            for (const auto& name : folderNames(file().parent_path())) {
                EXPECT_TRUE(name == "model-settings.json" || name == "model-settings.json.tavrix-backup" ||
                            name == ".model-settings.json.lock")
                    << name;
            }
            EXPECT_FALSE(settings.feedback.empty());
            if (!fired) {
                EXPECT_EQ(now, updated);
                return;
            }
        }
    };
    for (const int injected : {EIO, ENOSPC}) {
        SCOPED_TRACE("errno " + std::to_string(injected));
        errorNumber = injected;
        saidFullDisk = false;
        {
            SCOPED_TRACE("save");
            run([](ModelSettings& settings) {
                settings.values.syncDaemonEnabled = false;
                settings.save();
            });
        }
        EXPECT_EQ(saidFullDisk, injected == ENOSPC);
        {
            SCOPED_TRACE("host observation");
            run([](ModelSettings& settings) { (void)settings.setHostObservation("claude", true); });
        }
    }
}

// The temporaries in the settings folder (of the file and of its backup).
int temporariesIn(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& name : folderNames(folder)) {
        if (name.ends_with(".tmp")) ++count;
    }
    return count;
}

// A save or host-observation change killed at any system call leaves the old file or the new;
// the next save, under the writers' lock, removes every temporary the kill left (of the file and
// of its backup) and succeeds. A temporary of another name stays.
TEST_F(ModelSettingsTest, KilledWritersTemporariesGoWithTheNextSave) {
    const std::string original = "{\n  \"keep\" : 1,\n  \"sync_daemon_enabled\" : true\n}\n";
    const auto folder = file().parent_path();
    test::writeFile(file(), original);
    test::writeFile(folder / ".tavrix-kept.tmp", "x", 0600);
    int temporariesLeft = 0;
    for (const bool observation : {false, true}) {
        SCOPED_TRACE(observation ? "host observation" : "save");
        const int kills = test::forEachKilledCall(
            [&] {
                test::writeFile(file(), original);
                std::filesystem::remove(folder / "model-settings.json.tavrix-backup");
            },
            [&] {
                auto settings = make();
                (void)settings.load();
                if (observation) {
                    (void)settings.setHostObservation("claude", true);
                } else {
                    settings.values.syncDaemonEnabled = false;
                    settings.save();
                }
                if (settings.feedback != (observation ? ModelSettingsText::observationSaved : ModelSettingsText::saved))
                    ::_exit(3);
            },
            [&] {
                const std::string now = test::readFile(file());
                EXPECT_NE(now.find("\"keep\" : 1"), std::string::npos) << now;
                temporariesLeft += temporariesIn(folder) - 1;
                auto next = make();
                ASSERT_TRUE(next.load());
                next.values.monitorIntervalSeconds = 30;
                next.save();
                EXPECT_EQ(next.feedback, ModelSettingsText::saved);
                EXPECT_EQ(temporariesIn(folder), 1);
                EXPECT_TRUE(std::filesystem::exists(folder / ".tavrix-kept.tmp"));
            });
        if (!test::leftOutWithoutFaultHook()) {
            EXPECT_GT(kills, 0);
        }
    }
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(temporariesLeft, 0);
    }
}

// A save while another writer holds the writers' lock for the whole wait writes nothing and says
// that another task is saving, not that the file is broken; once it is free the save goes through.
TEST_F(ModelSettingsTest, SaveWhileAnotherWriterHoldsTheLock) {
    const std::string original = "{\"keep\":1}";
    test::writeFile(file(), original);
    const auto before = test::snapshotOf(file());
    {
        const UniqueFd lock(
            ::open((file().parent_path() / ".model-settings.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
        auto settings = make();
        ASSERT_TRUE(settings.load());
        settings.values.syncDaemonEnabled = false;
        settings.save();
        EXPECT_EQ(settings.feedback, std::string(ModelSettingsText::saveFailedPrefix) +
                                         NativePreservingJSONFile::busy("model-settings.json").what());
        EXPECT_EQ(test::snapshotOf(file()), before);
        EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "model-settings.json.tavrix-backup"));
    }
    auto settings = make();
    ASSERT_TRUE(settings.load());
    settings.values.syncDaemonEnabled = false;
    settings.save();
    EXPECT_EQ(settings.feedback, ModelSettingsText::saved);
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

// A save starts from the file as it is under the writers' lock, not from the values read before:
// another writer's change made since the load stays beside the save's own, and where the other
// writer changed the key the save changes too, nothing is written and the save says so with the
// values read again. A file gone since the load is not made again behind the other writer's back.
TEST_F(ModelSettingsTest, SaveStartsFromWhatTheFileHoldsNow) {
    const std::string loaded = "{\n  \"keep\" : 1,\n  \"github_sync\" : {\"branch\" : \"main\"}\n}\n";
    const std::string refusal =
        std::string(ModelSettingsText::saveFailedPrefix) + "다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.";
    struct Row {
        const char* label;
        std::function<void(ModelSettings&)> edit;        // the page's change
        std::function<void()> meanwhile;                 // another writer, after the load
        std::string feedback;                            // the save's answer
        std::function<void(const std::string&)> expect;  // the file afterwards
        std::function<void(const ModelSettings&)> shown; // the values afterwards
    };
    const auto outsideBranch = [this] {
        test::writeFile(file(), "{\n  \"keep\" : 1,\n  \"github_sync\" : {\"branch\" : \"release\"}\n}\n");
    };
    const Row rows[] = {
        {"another key changed there", [](ModelSettings& s) { s.values.syncDaemonEnabled = false; }, outsideBranch,
         std::string(ModelSettingsText::saved),
         [](const std::string& text) {
             EXPECT_NE(text.find("\"branch\" : \"release\""), std::string::npos) << text;
             EXPECT_NE(text.find("\"sync_daemon_enabled\":false"), std::string::npos) << text;
             EXPECT_NE(text.find("\"keep\" : 1"), std::string::npos) << text;
         },
         [](const ModelSettings& s) {
             EXPECT_EQ(s.values.githubBranch, "release");
             EXPECT_FALSE(s.values.syncDaemonEnabled);
         }},
        {"the same key changed there", [](ModelSettings& s) { s.values.githubBranch = "feature"; }, outsideBranch,
         refusal,
         [](const std::string& text) {
             EXPECT_EQ(text, "{\n  \"keep\" : 1,\n  \"github_sync\" : {\"branch\" : \"release\"}\n}\n");
         },
         [](const ModelSettings& s) { EXPECT_EQ(s.values.githubBranch, "release"); }},
        {"the file removed there", [](ModelSettings& s) { s.values.syncDaemonEnabled = false; },
         [this] { std::filesystem::remove(file()); }, refusal,
         [this](const std::string&) { EXPECT_FALSE(std::filesystem::exists(file())); }, [](const ModelSettings&) {}},
        {"nothing changed there", [](ModelSettings& s) { s.values.githubBranch = "feature"; }, [] {},
         std::string(ModelSettingsText::saved),
         [](const std::string& text) {
             // Every base key is written, as for a file saved from what it holds.
             EXPECT_NE(text.find("\"branch\" : \"feature\""), std::string::npos) << text;
             EXPECT_NE(text.find("\"sync_daemon_enabled\":true"), std::string::npos) << text;
         },
         [](const ModelSettings& s) { EXPECT_EQ(s.values.githubBranch, "feature"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeFile(file(), loaded);
        auto settings = make();
        ASSERT_TRUE(settings.load());
        row.edit(settings);
        row.meanwhile();
        settings.save();
        EXPECT_EQ(settings.feedback, row.feedback);
        row.expect(std::filesystem::exists(file()) ? test::readFile(file()) : std::string());
        row.shown(settings);
    }

    // Made by another writer after a load that found no file: the save adds its own change.
    std::filesystem::remove(file());
    auto fresh = make();
    EXPECT_FALSE(fresh.load());
    fresh.values.syncDaemonEnabled = false;
    test::writeFile(file(), "{\"github_sync\":{\"branch\":\"made\"}}");
    fresh.save();
    EXPECT_EQ(fresh.feedback, ModelSettingsText::saved);
    EXPECT_EQ(fresh.values.githubBranch, "made");
    EXPECT_FALSE(fresh.values.syncDaemonEnabled);
}

// Two processes each read, add one to a counter and save, over and over: every save answered as
// done is in the file (the counter ends at the number of them), and a save whose read was
// overtaken is refused and tried again from a new read.
// A load, which takes no lock, beside another process that saves over and over reads the old
// settings or the new ones, never a failure: a file replaced just after it was opened is read.
TEST_F(ModelSettingsTest, LoadsBesideAWriterNeverFail) {
    test::writeFile(file(), "{\"monitor_interval_seconds\":0}");
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(stop[1]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char byte = 0;
        for (int i = 1; ::read(stop[0], &byte, 1) < 0; ++i) {
            auto settings = make();
            if (!settings.load()) ::_exit(1);
            settings.values.monitorIntervalSeconds = i % 2;
            settings.save();
        }
        ::_exit(0);
    }
    ::close(stop[0]);
    int failures = 0;
    std::string said;
    for (int i = 0; i < 3000; ++i) {
        auto settings = make();
        if (!settings.load()) {
            ++failures;
            said = settings.feedback;
        }
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0) << said;
}

TEST_F(ModelSettingsTest, TwoProcessesKeepEverySaveAnsweredAsDone) {
    constexpr int rounds = 100;
    test::writeFile(file(), "{\"monitor_interval_seconds\":0}");
    const auto doneFile = [this](int child) { return sandbox.work() / ("done-" + std::to_string(child)); };
    test::runInChildProcesses(2, [&](int child) {
        int done = 0;
        for (int round = 0; round < rounds; ++round) {
            auto settings = make();
            if (!settings.load()) {
                test::writeFile(sandbox.work() / ("why-" + std::to_string(child)), "load: " + settings.feedback);
                return false;
            }
            ++settings.values.monitorIntervalSeconds;
            settings.save();
            if (settings.feedback == ModelSettingsText::saved) {
                ++done;
            } else if (settings.feedback.find("다른 작업이") == std::string::npos) {
                test::writeFile(sandbox.work() / ("why-" + std::to_string(child)), "save: " + settings.feedback);
                return false; // neither done, refused for the other's save, nor busy
            }
        }
        test::writeFile(doneFile(child), std::to_string(done));
        return true;
    });
    // A child that stopped says at which answer.
    for (int child = 0; child < 2; ++child) {
        const auto why = sandbox.work() / ("why-" + std::to_string(child));
        if (std::filesystem::exists(why)) ADD_FAILURE() << "child " << child << " stopped at " << test::readFile(why);
    }
    const int done = std::stoi(test::readFile(doneFile(0))) + std::stoi(test::readFile(doneFile(1)));
    auto settings = make();
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(settings.values.monitorIntervalSeconds, done);
    EXPECT_GT(done, rounds / 2);
}

} // namespace
} // namespace tavrix
