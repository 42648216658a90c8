// Clearing a killed writer's temporaries: exactly the names of the store's pattern, regular
// files of ours only, and the two name patterns stores give their temporaries.
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/TestSandbox.hpp"

#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Leftovers = NativeLeftoverTemporaries;

constexpr const char* uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Which names pass each pattern; a store's prefix takes its UUID in upper case, or, asked for
// the names earlier writers gave, in lower case, never in mixed case.
TEST(LeftoverTemporaryNames, Patterns) {
    const std::string upper(uuid);
    std::string lower = upper;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string mixed = lower.substr(0, 9) + upper.substr(9);
    const struct {
        std::string name;
        bool prefixed;
        bool dotted;
        bool lowercase;
    } rows[] = {
        {".store-" + upper + ".tmp", true, false, false},
        {".store." + upper + ".tmp", false, true, false},
        {".store-" + lower + ".tmp", false, false, true},
        {".store-" + mixed + ".tmp", false, false, false},
        {".store-" + lower + ".tmp.x", false, false, false},
        {".store-" + upper + ".tmp.x", false, false, false},
        {"store-" + upper + ".tmp", false, false, false},
        {"store-" + lower + ".tmp", false, false, false},
        {".record.json." + upper + ".tmp", false, true, false},
        {"." + std::string(".") + upper + ".tmp", false, false, false},
        {".." + std::string("x.") + upper + ".tmp", false, false, false},
        {"." + upper + ".tmp", false, false, false},
        {".record.json." + upper.substr(1) + ".tmp", false, false, false},
        {".lock", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Leftovers::isUppercaseUuidName(row.name, ".store-", ".tmp"), row.prefixed);
        EXPECT_EQ(TemporaryPrefix{".store-"}.matches(row.name), row.prefixed);
        EXPECT_EQ(TemporaryPrefix{".store-"}.matchesLowercase(row.name), row.lowercase);
        EXPECT_EQ(Leftovers::isDottedTargetUuidName(row.name, ".tmp"), row.dotted);
    }
}

class LeftoverTemporaries : public test::SandboxTest {};

// Only regular files under a matching name go; a folder or a link under such a name stays, and
// so does every other name.
TEST_F(LeftoverTemporaries, OnlyRegularFilesOfThePatternAreRemoved) {
    const fs::path folder = test::makeDirectory(sandbox.work() / "store");
    const std::string leftover = ".record.json." + std::string(uuid) + ".tmp";
    const std::string linked = ".other.json." + std::string(uuid) + ".tmp";
    const std::string nested = ".folder.json." + std::string(uuid) + ".tmp";
    test::writeFile(folder / leftover, "partial");
    test::writeFile(folder / "record.json", "kept");
    test::writeFile(sandbox.work() / "outside", "outside");
    fs::create_symlink(sandbox.work() / "outside", folder / linked);
    fs::create_directory(folder / nested);
    const UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(descriptor.valid());
    EXPECT_TRUE(Leftovers::removeLeftovers(
        descriptor.get(), [](std::string_view name) { return Leftovers::isDottedTargetUuidName(name, ".tmp"); }));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"record.json", linked, nested}));
    EXPECT_EQ(test::readFile(sandbox.work() / "outside"), "outside");
}

// The sweep over the prefix-and-suffix pattern removes that pattern's regular files and nothing else.
TEST_F(LeftoverTemporaries, TheUuidPatternSweepRemovesOnlyItsNames) {
    const fs::path folder = test::makeDirectory(sandbox.work() / "store");
    const std::string leftover = ".store-" + std::string(uuid) + ".tmp";
    const std::string otherPrefix = ".other-" + std::string(uuid) + ".tmp";
    const std::string dotted = ".store.json." + std::string(uuid) + ".tmp";
    const std::string noUuid = ".store-partial.tmp";
    for (const auto& name : {leftover, otherPrefix, dotted, noUuid, std::string("store.json")})
        test::writeFile(folder / name, "bytes");
    const UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(descriptor.valid());
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    };
    EXPECT_TRUE(Leftovers::removeUppercaseUuidLeftovers(descriptor.get(), ".store-", ".tmp"));
    EXPECT_EQ(names(), (std::set<std::string>{otherPrefix, dotted, noUuid, "store.json"}));
    // The same sweep over the store's TemporaryPrefix.
    test::writeFile(folder / leftover, "bytes");
    EXPECT_TRUE(Leftovers::removeUppercaseUuidLeftovers(descriptor.get(), TemporaryPrefix{".store-"}));
    EXPECT_EQ(names(), (std::set<std::string>{otherPrefix, dotted, noUuid, "store.json"}));
}

} // namespace
} // namespace tavrix
