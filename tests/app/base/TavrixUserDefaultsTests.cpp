#include "app/base/TavrixUserDefaults.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace tavrix::TavrixUserDefaultsTests {
namespace {

class TavrixUserDefaultsTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "config" / "Tavrix"; }
    std::filesystem::path file() const { return folder() / "defaults.json"; }
    // The folder's names, sorted.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::vector<std::string> storeNames{".defaults.lock", "defaults.json"};
};

// The folder follows XDG_CONFIG_HOME, else ~/.config.
TEST_F(TavrixUserDefaultsTest, DefaultFolder) {
    EXPECT_EQ(TavrixUserDefaults::defaultFolder({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}), "/c/Tavrix");
    EXPECT_EQ(TavrixUserDefaults::defaultFolder({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}), "/h/.config/Tavrix");
    EXPECT_EQ(TavrixUserDefaults::defaultFolder({{"HOME", "/h"}}), "/h/.config/Tavrix");
}

// Values are written at once as a 0600 file in a 0700 folder, and read back by a new instance.
TEST_F(TavrixUserDefaultsTest, WritesAndReloads) {
    TavrixUserDefaults defaults(folder());
    EXPECT_EQ(defaults.string("tavrix_theme_mode"), std::nullopt);
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    defaults.setString("other", "a/b");
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_EQ(test::fileMode(file()), 0600u);
    EXPECT_EQ(test::readFile(file()), "{\n  \"other\" : \"a\\/b\",\n  \"tavrix_theme_mode\" : \"Modern Slate\"\n}\n");

    TavrixUserDefaults reloaded(folder());
    EXPECT_EQ(reloaded.string("tavrix_theme_mode"), "Modern Slate");
    reloaded.remove("tavrix_theme_mode");
    EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), std::nullopt);
    EXPECT_EQ(TavrixUserDefaults(folder()).string("other"), "a/b");
    EXPECT_EQ(folderEntries(), storeNames);
}

// A file that is not a JSON object is never overwritten: reads find nothing, writes are refused.
TEST_F(TavrixUserDefaultsTest, UnreadableFileIsKept) {
    for (const char* contents : {"not json", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(contents);
        test::writeFile(file(), contents);
        TavrixUserDefaults defaults(folder());
        EXPECT_FALSE(defaults.readable());
        EXPECT_EQ(defaults.string("tavrix_theme_mode"), std::nullopt);
        EXPECT_THROW_CASE(defaults.setString("tavrix_theme_mode", "IBM Carbon"),
                          TavrixUserDefaultsError::unreadableStore);
        EXPECT_EQ(test::readFile(file()), contents);
    }
}

// Only a regular file of the user's with one link is the store: a hard link to a file elsewhere
// or a file of another owner reads as nothing and every write is refused (unreadableStore); the
// outside file keeps its bytes, mode and modification time.
TEST_F(TavrixUserDefaultsTest, OnlyASoleOwnedFileIsTheStore) {
    const std::filesystem::path outside = sandbox.work() / "outside.json";
    struct Row {
        const char* label;
        std::function<std::filesystem::path()> plant; // returns the file that must stay as it was
    };
    const std::vector<Row> rows{
        {"a hard link to a file elsewhere",
         [&] {
             test::writeFile(outside, "{\"tavrix_theme_mode\":\"Outside\"}", 0644);
             std::filesystem::create_hard_link(outside, file());
             return outside;
         }},
        {"another owner's file",
         [&] {
             test::writeFile(file(), "{\"tavrix_theme_mode\":\"Theirs\"}", 0644);
             EXPECT_EQ(::chown(file().c_str(), 65534, 65534), 0);
             return file();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "config");
        test::makeDirectory(folder(), 0700);
        std::filesystem::remove(outside);
        const std::filesystem::path kept = row.plant();
        const auto before = test::snapshotOf(kept);
        TavrixUserDefaults defaults(folder());
        EXPECT_FALSE(defaults.readable());
        EXPECT_EQ(defaults.string("tavrix_theme_mode"), std::nullopt);
        EXPECT_THROW_CASE(defaults.setString("tavrix_theme_mode", "IBM Carbon"),
                          TavrixUserDefaultsError::unreadableStore);
        EXPECT_EQ(test::snapshotOf(kept), before);
    }
}

// The temporaries a killed writer left (".defaults.json.<UUID>.tmp") go with the next write,
// taken under the folder's lock; another name stays.
TEST_F(TavrixUserDefaultsTest, LeftoverTemporariesGoWithTheNextWrite) {
    TavrixUserDefaults defaults(folder());
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    const std::string leftover = ".defaults.json." + Uuid::random().uppercaseString() + ".tmp";
    test::writeFile(folder() / leftover, "{\"half", 0600);
    test::writeFile(folder() / ".defaults.json.kept.tmp", "x", 0600);
    defaults.setString("tavrix_theme_mode", "IBM Carbon");
    EXPECT_FALSE(std::filesystem::exists(folder() / leftover));
    EXPECT_TRUE(std::filesystem::exists(folder() / ".defaults.json.kept.tmp"));
    EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), "IBM Carbon");
}

// A linked or foreign-writable folder is refused.
TEST_F(TavrixUserDefaultsTest, UnsafeFolderRefused) {
    test::makeDirectory(sandbox.work() / "config" / "elsewhere");
    std::filesystem::create_directory_symlink(sandbox.work() / "config" / "elsewhere", folder());
    TavrixUserDefaults linked(folder());
    EXPECT_THROW_CASE(linked.setString("k", "v"), TavrixUserDefaultsError::unreadableStore);
    std::filesystem::remove(folder());
    test::makeDirectory(folder(), 0777);
    TavrixUserDefaults open(folder());
    EXPECT_THROW_CASE(open.setString("k", "v"), TavrixUserDefaultsError::unsafeFolder);
}

// Any failing system call is reported but the release of the folder's lock after a complete
// write. Before the rename it leaves the old file and the cached values as they were; a failed
// folder flush is reported with the new file in place and the cached values following it. No
// temp file is ever left.
TEST_F(TavrixUserDefaultsTest, FaultsAreReportedAndLeaveOldOrNew) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    TavrixUserDefaults defaults(folder());
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    const std::string before = test::readFile(file());
    int failures = 0;
    int flushFailures = 0;
    int releaseFailures = 0;
    for (int nth = 1; nth < 64; ++nth) {
        SCOPED_TRACE(nth);
        std::optional<TavrixUserDefaultsError> reported;
        {
            fault::Scope scope(nth, EIO);
            try {
                defaults.setString("tavrix_theme_mode", "IBM Carbon");
            } catch (const Error<TavrixUserDefaultsError>& error) {
                reported = error.code();
            }
            if (!fault::fired()) {
                EXPECT_FALSE(reported.has_value());
                break;
            }
        }
        if (!reported) {
            // Only the release of the folder's lock comes after the write is complete; its
            // failure changes nothing (closing the descriptor releases the lock).
            ++releaseFailures;
            EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), "IBM Carbon");
            defaults.setString("tavrix_theme_mode", "Modern Slate");
            EXPECT_EQ(folderEntries(), storeNames);
            continue;
        }
        ++failures;
        if (*reported == TavrixUserDefaultsError::folderFlushFailed) {
            ++flushFailures;
            EXPECT_NE(test::readFile(file()), before);
            EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), "IBM Carbon");
            EXPECT_EQ(defaults.string("tavrix_theme_mode"), "IBM Carbon");
            defaults.setString("tavrix_theme_mode", "Modern Slate");
        } else {
            EXPECT_EQ(test::readFile(file()), before);
            EXPECT_EQ(defaults.string("tavrix_theme_mode"), "Modern Slate");
        }
        EXPECT_EQ(folderEntries(), storeNames);
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(flushFailures, 1);
    EXPECT_LE(releaseFailures, 1);
}

} // namespace
} // namespace tavrix::TavrixUserDefaultsTests
