#pragma once
// A throw-away home for one test: a 0700 folder under the temporary directory with
//   root/   -> TAVRIX_TEST_DATA_ROOT (0700, so the data root is root/ApplicationSupport/Tavrix)
//   home/   -> HOME, with XDG_DATA_HOME=home/.local/share, XDG_CONFIG_HOME=home/.config
//   run/    -> XDG_RUNTIME_DIR (0700)
//   work/   -> scratch space for the test
// The outside programs' own homes (CODEX_HOME, CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME) are unset, so
// their files are below the sandbox's home unless a test sets them. The previous values of those
// variables come back, and the folder is removed, on destruction.
// Every test process also gets one at start-up (TestMain), so nothing ever reaches the real home.

#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace tavrix::test {

class TestSandbox {
  public:
    TestSandbox();
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    [[nodiscard]] const std::filesystem::path& base() const { return base_; }
    [[nodiscard]] std::filesystem::path root() const { return base_ / "root"; }
    [[nodiscard]] std::filesystem::path home() const { return base_ / "home"; }
    [[nodiscard]] std::filesystem::path runtimeDir() const { return base_ / "run"; }
    [[nodiscard]] std::filesystem::path work() const { return base_ / "work"; }
    // The data root the runtime derives from this sandbox.
    [[nodiscard]] std::filesystem::path dataRoot() const { return root() / "ApplicationSupport" / "Tavrix"; }

  private:
    void setVariable(const std::string& name, const std::string& value);
    void clearVariable(const std::string& name);
    void saveVariable(const std::string& name);

    std::filesystem::path base_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Base fixture for tests that touch files: a fresh sandbox per test.
class SandboxTest : public ::testing::Test {
  protected:
    TestSandbox sandbox;
};

// Removes a tree even where a test left folders without write or search permission.
void removeTree(const std::filesystem::path& path);
// Writes a file with the given mode (creating parents 0700); throws on failure.
void writeFile(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0600);
[[nodiscard]] std::string readFile(const std::filesystem::path& path);
// Sets modification and access times exactly (seconds, nanoseconds); the status-change
// time moves too. File clocks are coarse: tests that need distinct identities call this.
void setFileTimes(const std::filesystem::path& path, long long seconds, long nanoseconds = 0);
[[nodiscard]] unsigned fileMode(const std::filesystem::path& path); // permission bits, not following links
std::filesystem::path makeDirectory(const std::filesystem::path& path, unsigned mode = 0700);

} // namespace tavrix::test

namespace tavrix::test {

// Runs `body` and checks that it throws tavrix::Error<E> with case `expected` (and, when given,
// exactly `text` as what()); a failure names the case that was thrown or what else happened.
template <class E, class F>
void expectThrowCase(F&& body, E expected, const std::optional<std::string>& text) {
    try {
        body();
        ADD_FAILURE() << "expected " << tavrixCaseName(expected) << ", nothing was thrown";
    } catch (const ::tavrix::Error<E>& error) {
        EXPECT_EQ(error.caseName(), tavrixCaseName(expected));
        if (text) {
            EXPECT_EQ(std::string(error.what()), *text);
        }
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected " << tavrixCaseName(expected) << ", got: " << other.what();
    }
}

} // namespace tavrix::test

// Checks that `statement` throws tavrix::Error<E> with the case `expected`.
#define EXPECT_THROW_CASE(statement, expected)                                                                         \
    do {                                                                                                               \
        SCOPED_TRACE(#statement);                                                                                      \
        ::tavrix::test::expectThrowCase([&] { statement; }, (expected), std::nullopt);                                 \
    } while (false)

// Checks that `statement` throws tavrix::Error<E> with case `expected` and exactly `text` as message.
#define EXPECT_THROW_MESSAGE(statement, expected, text)                                                                \
    do {                                                                                                               \
        SCOPED_TRACE(#statement);                                                                                      \
        ::tavrix::test::expectThrowCase([&] { statement; }, (expected), std::optional<std::string>(text));             \
    } while (false)
