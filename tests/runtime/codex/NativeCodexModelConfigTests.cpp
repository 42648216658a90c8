/*
 * Tests reading and saving the top-level model name in Codex's config.toml. Reading works on a
 * string and reports an absent key as no value, but throws on syntax it will not interpret. Saving
 * works on a path: it checks the text, keeps the previous bytes in a backup and replaces the file,
 * so the file tests compare contents, modes and the backup afterwards. Errors about the
 * configuration text and errors about the file itself have different types, and the tests tell
 * them apart. The last tests cover another program writing during a save and the size bound.
 */
#include "runtime/codex/NativeCodexModelConfig.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "support/AnotherWriter.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

using CodexConfigError = NativeCodexModelConfigError;

// Turns the thrown code into a value that a table row can compare. No value means that reading
// succeeded, even if the key was absent; an exception of another type is not caught and fails the
// test.
std::optional<CodexConfigError> codexConfigValueFailure(const std::string& text, const char* key) {
    try {
        (void)NativeCodexModelConfig::value(text, key);
        return std::nullopt;
    } catch (const Error<CodexConfigError>& error) {
        return error.code();
    }
}

// Top-level lines only, comments skipped, both string forms decoded, the first table ends the
// search.
TEST(NativeCodexModelConfigTest, ValueReadsTopLevelStrings) {
    struct Case {
        const char* label;
        std::string text;
        // No value here means the key is absent at the top level, which is not an error.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"basic", "model = \"gpt-5\"\n", "gpt-5"},
        {"escapes decoded", "model = \"a\\\"b\\u00e9\"\n", "a\"b\xc3\xa9"},
        {"literal taken as is", "model = 'C:\\x'\n", "C:\\x"},
        {"trailing comment", "model=\"m\"   # note\n", "m"},
        {"CR LF", "# c\r\nmodel = \"m\"\r\nx = 1\r\n", "m"},
        {"quoted key", "\"model\" = \"q\"\n", "q"},
        {"commented out", "# model = \"no\"\n", std::nullopt},
        {"other key with same prefix", "model_reasoning_effort = \"high\"\n", std::nullopt},
        {"inside a table", "x = 1\n[profiles.a]\nmodel = \"t\"\n", std::nullopt},
        {"indented table header", "  [t]\nmodel = \"t\"\n", std::nullopt},
        {"no final newline", "model = \"z\"", "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NativeCodexModelConfig::value(c.text, "model"), c.expected);
    }
    // "model" is a prefix of the key asked for and comes first, so matching by prefix would
    // wrongly give "m".
    EXPECT_EQ(
        NativeCodexModelConfig::value("model = \"m\"\nmodel_reasoning_effort = 'high'\n", "model_reasoning_effort"),
        "high");
}

// Refusing matters because a guessed value could be shown or overwritten as if it were the real
// one.
TEST(NativeCodexModelConfigTest, ValueRefusesWhatItCannotReadSafely) {
    struct Case {
        const char* label;
        std::string text;
        CodexConfigError expected;
    };
    // In the "notes" row the model line is text inside another key's string, so a line-by-line
    // reader would find a setting that does not exist. In the last row the quoted and bare keys
    // are the same name in TOML, so it is a duplicate despite the different spelling.
    const Case cases[] = {
        {"number", "model = 5\n", CodexConfigError::unsupportedSyntax},
        {"array", "model = [\"a\"]\n", CodexConfigError::unsupportedSyntax},
        {"unterminated", "model = \"a\n", CodexConfigError::unsupportedSyntax},
        {"text after the string", "model = \"a\" \"b\"\n", CodexConfigError::unsupportedSyntax},
        {"multi-line basic string", "notes = \"\"\"\nmodel = \"x\"\n\"\"\"\n", CodexConfigError::unsupportedSyntax},
        {"multi-line literal string", "model = '''x'''\n", CodexConfigError::unsupportedSyntax},
        {"twice", "model = \"a\"\nmodel = \"b\"\n", CodexConfigError::duplicateKey},
        {"twice, once quoted", "model = \"a\"\n\"model\" = 'b'\n", CodexConfigError::duplicateKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(codexConfigValueFailure(c.text, "model"), c.expected);
    }
}

// Each test gets its own fixture object and with it its own sandbox.
class NativeCodexModelConfigFileTest : public ::testing::Test {
  protected:
    test::TestSandbox sandbox;
    // Makes the folder but not config.toml, so a test decides what the file holds, or that there
    // is none. The table test calls it once per row and gets the same path back.
    fs::path file() const { return test::makeDirectory(sandbox.work() / "codex") / "config.toml"; }
};

// The value bytes change and nothing else; the mode stays.
TEST_F(NativeCodexModelConfigFileTest, SaveReplacesOnlyTheValue) {
    const fs::path path = file();
    test::writeFile(
        path, "# mine\nmodel = 'old'  # keep\nmodel_reasoning_effort = \"high\"\n[profiles.x]\nmodel = \"p\"\n", 0640);
    // The name holds quotes, which must be escaped in the file. The old literal string becomes a
    // basic one, because the value is written again with its delimiters.
    NativeCodexModelConfig::saveModel("gpt-\"x\"", path);
    EXPECT_EQ(
        test::readFile(path),
        "# mine\nmodel = \"gpt-\\\"x\\\"\"  # keep\nmodel_reasoning_effort = \"high\"\n[profiles.x]\nmodel = \"p\"\n");
    EXPECT_EQ(test::fileMode(path), 0640u);
    // Reading it back gives the name as passed in, so writing and reading agree on the escapes.
    EXPECT_EQ(NativeCodexModelConfig::value(test::readFile(path), "model"), "gpt-\"x\"");
}

// Without a top-level model line one is added at the top with the file's own line ending.
TEST_F(NativeCodexModelConfigFileTest, SaveAddsAModelLineAtTheTop) {
    struct Case {
        const char* label;
        std::string before;
        std::string after;
    };
    // The CR LF row has a model line only inside [t]. It does not count as the top-level one, so a
    // new line goes above everything and the table keeps its own.
    const Case cases[] = {
        {"CR LF", "approval = \"x\"\r\n[t]\r\nmodel = \"p\"\r\n",
         "model = \"gpt-x\"\r\napproval = \"x\"\r\n[t]\r\nmodel = \"p\"\r\n"},
        {"LF", "approval = \"x\"\n", "model = \"gpt-x\"\napproval = \"x\"\n"},
        {"empty", "", "model = \"gpt-x\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = file();
        test::writeFile(path, c.before);
        NativeCodexModelConfig::saveModel("gpt-x", path);
        EXPECT_EQ(test::readFile(path), c.after);
    }
}

// Text that cannot be edited gives the configuration error; a link or a missing file gives the
// file error.
TEST_F(NativeCodexModelConfigFileTest, SaveRefusesAndLeavesTheFile) {
    const fs::path path = file();
    struct Case {
        const char* label;
        std::string before;
    };
    const Case cases[] = {
        {"two model lines", "model = \"a\"\nmodel = \"b\"\n"},
        {"not UTF-8", "x = \"\xff\"\n"},
        {"number", "model = 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(path, c.before);
        EXPECT_THROW(NativeCodexModelConfig::saveModel("m", path), Error<CodexConfigError>);
        // The bytes are compared after the throw, since a save that fails must not have written
        // part of its work.
        EXPECT_EQ(test::readFile(path), c.before);
    }
    // A link is never written through; a missing file is a read failure.
    const fs::path target = sandbox.work() / "target.toml";
    test::writeFile(target, "model = \"a\"\n");
    // The name must be free first: create_symlink fails where something already exists.
    fs::remove(path);
    fs::create_symlink(target, path);
    EXPECT_THROW(NativeCodexModelConfig::saveModel("m", path), Error<NativeJSONSettingError>);
    // Checked through the target itself, where a write that followed the link would show.
    EXPECT_EQ(test::readFile(target), "model = \"a\"\n");
    EXPECT_THROW(NativeCodexModelConfig::saveModel("m", sandbox.work() / "codex" / "missing.toml"),
                 Error<NativeJSONSettingError>);
}

// The name is written exactly as given, the previous bytes stay in the private backup beside the
// file ("<file>.tavrix-backup", 0600), and a text that would not read as TOML is not written.
TEST_F(NativeCodexModelConfigFileTest, SaveWritesTheExactNameAndKeepsABackup) {
    const fs::path path = file();
    const fs::path backup = path.string() + ".tavrix-backup";
    const std::string before = "# comment\r\nmodel = \"gpt-5.6-terra\"\r\n[profiles.\"a b\"]\r\nmodel = \"p\"\r\n";
    test::writeFile(path, before, 0644);
    NativeCodexModelConfig::saveModel("gpt-5", path);
    EXPECT_EQ(test::readFile(path), "# comment\r\nmodel = \"gpt-5\"\r\n[profiles.\"a b\"]\r\nmodel = \"p\"\r\n");
    EXPECT_EQ(test::fileMode(path), 0644u);
    // The backup holds the bytes from before the save, CR LF included. Its mode is 0600 although
    // the file beside it is 0644, so the copy is not readable by others.
    EXPECT_EQ(test::readFile(backup), before);
    EXPECT_EQ(test::fileMode(backup), 0600u);
    NativeCodexModelConfig::saveModel("gpt-5-codex", path);
    // The second save replaces the backup, which now holds "gpt-5" and no longer the first name.
    // It goes back one save only.
    EXPECT_EQ(test::readFile(backup), "# comment\r\nmodel = \"gpt-5\"\r\n[profiles.\"a b\"]\r\nmodel = \"p\"\r\n");

    struct Case {
        const char* label;
        std::string before;
    };
    // The first two rows have a model line that could be edited on its own, but the text as a
    // whole is not valid TOML. In the third, "model.x" makes model a table, so adding a model line
    // at the top would define the same key twice.
    const Case refused[] = {
        {"a later table is not TOML", "model = \"a\"\n[t]\nx = \n"},
        {"a table defined twice", "model = \"a\"\n[t]\n[t]\n"},
        {"model from a dotted key", "model.x = \"a\"\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        // A backup from the saves above would make the last check of the row fail, so it is
        // removed first.
        fs::remove(backup);
        test::writeFile(path, c.before);
        EXPECT_THROW(NativeCodexModelConfig::saveModel("m", path), Error<CodexConfigError>);
        EXPECT_EQ(test::readFile(path), c.before);
        // A refusal comes before any backup is made.
        EXPECT_FALSE(fs::exists(backup));
    }
}

// Another program writing config.toml at each step of a save: a write before the replace is
// changedDuringSave, one after it readbackMismatch, told by the writer's cases; the other
// program's bytes stay either way. The same for the file made new on a home without one.
TEST_F(NativeCodexModelConfigFileTest, AnotherWriterIsToldAsWhatItIs) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const fs::path path = file();
    // Valid TOML with a different model, so it can be told from both the starting text and the
    // saved one.
    const std::string other = "model = \"someone-else\"\n[profiles.x]\nmodel = \"p\"\n";
    {
        SCOPED_TRACE("saveModel over a file");
        // The helper takes the path, the starting bytes, the other program's bytes and the save to
        // run.
        const auto runs = test::forEachOtherWrite<CodexConfigError>(
            path, "# mine\nmodel = \"gpt-5\"\n", other, [&] { NativeCodexModelConfig::saveModel("gpt-5.5", path); });
        test::expectOtherWritesTold(runs, CodexConfigError::changedDuringSave, CodexConfigError::readbackMismatch,
                                    other);
    }
    {
        SCOPED_TRACE("createWithModel where there is none");
        // No starting text means the file is absent at first. Creating reports through the JSON
        // file writer's error type, so the same two situations carry other codes than in the block
        // above.
        const auto runs = test::forEachOtherWrite<NativePreservingJSONFileError>(
            path, std::nullopt, other, [&] { NativeCodexModelConfig::createWithModel("gpt-5.5", path); });
        test::expectOtherWritesTold(runs, NativePreservingJSONFileError::changedMeanwhile,
                                    NativePreservingJSONFileError::readbackMismatch, other);
    }
}

TEST_F(NativeCodexModelConfigFileTest, SaveRefusesAFileAboveTheBound) {
    const fs::path path = file();
    std::string big = "model = \"a\"\n";
    // The padding starts on a new line, so it forms one long comment and the text stays valid
    // TOML. Only its size, one byte past the bound, is left as a ground for refusal.
    big.resize(NativeJSONSetting::maximumFileBytes + 1, '#');
    test::writeFile(path, big);
    EXPECT_THROW(NativeCodexModelConfig::saveModel("m", path), Error<NativeJSONSettingError>);
    // An unchanged size shows that the file was neither cut short nor given the new name, which is
    // longer or shorter by no byte only if it matches "a" in length.
    EXPECT_EQ(fs::file_size(path), big.size());
}

} // namespace
} // namespace tavrix
