#include "app/shell/TavrixUserDefaults.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>

namespace tavrix::TavrixUserDefaultsTests {
namespace {

class TavrixUserDefaultsTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "config" / "Tavrix"; }
    std::filesystem::path file() const { return folder() / "defaults.json"; }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename());
        return names;
    }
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
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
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

// Any failing system call is reported. Before the rename it leaves the old file and the cached
// values as they were; a failed folder flush is reported with the new file in place and the
// cached values following it. No temp file is ever left.
TEST_F(TavrixUserDefaultsTest, FaultsAreReportedAndLeaveOldOrNew) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    TavrixUserDefaults defaults(folder());
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    const std::string before = test::readFile(file());
    int failures = 0;
    int flushFailures = 0;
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
        ASSERT_TRUE(reported.has_value()) << "a failed system call went unreported";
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
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(flushFailures, 1);
}

} // namespace
} // namespace tavrix::TavrixUserDefaultsTests
