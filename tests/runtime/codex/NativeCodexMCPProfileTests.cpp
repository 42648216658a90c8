/*
 * Checks the text-only handling of the profile table: strings go in, and a status or an edited
 * string comes out, with no file touched. Classification decides what the two edits may do, so
 * their results are classified again and must read as disabled. Forms that are hard to edit line
 * by line are expected to be refused rather than guessed at. The edits are compared byte for byte,
 * line endings included.
 */
#include "runtime/codex/NativeCodexMCPProfile.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace Profile = NativeCodexMCPProfile;

TEST(NativeCodexMCPProfileTest, ClassifiesTheProfileTable) {
    struct Case {
        const char* label;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"empty file", "", "missing"},
        {"other servers only", "model = \"o3\"\n[mcp_servers.other]\ncommand = \"x\"\n", "missing"},
        {"name inside a comment", "# [mcp_servers.tavrix]\n", "missing"},
        {"enabled without a line", "[mcp_servers.tavrix]\ncommand = \"python3\"\n", "enabled"},
        {"enabled true", "[mcp_servers.tavrix]\nenabled = true # on\n", "enabled"},
        {"disabled", "[mcp_servers.tavrix]\ncommand = \"python3\"\nenabled=false\n", "disabled"},
        {"disabled with CR LF", "[mcp_servers.tavrix]\r\nenabled = false\r\n", "disabled"},
        {"enabled false in another table", "[mcp_servers.tavrix]\n[mcp_servers.other]\nenabled = false\n", "enabled"},
        {"canonical sub-table", "[mcp_servers.tavrix]\nenabled = false\n[mcp_servers.tavrix.env]\nA = \"1\"\n",
         "disabled"},
        {"two headers", "[mcp_servers.tavrix]\n[mcp_servers.tavrix]\n", "conflict"},
        {"multi-line string", "x = \"\"\"\n[mcp_servers.tavrix]\n\"\"\"\n", "unsupported_editing"},
        {"literal multi-line string", "x = '''\nq\n'''\n", "unsupported_editing"},
        {"quoted header", "[mcp_servers.\"tavrix\"]\n", "unsupported_editing"},
        {"spaced header", "[ mcp_servers.tavrix ]\n", "unsupported_editing"},
        {"array of tables", "[[mcp_servers.tavrix]]\n", "unsupported_editing"},
        {"dotted key at the top", "mcp_servers.tavrix.command = \"x\"\n", "unsupported_editing"},
        {"inline table under mcp_servers", "[mcp_servers]\ntavrix = { command = \"x\" }\n", "unsupported_editing"},
        {"inline mcp_servers with the profile", "mcp_servers = { tavrix = { command = \"x\" } }\n",
         "unsupported_editing"},
        {"inline mcp_servers without it", "model = \"o3\"\nmcp_servers = { other = { command = \"x\" } }\n",
         "unsupported_editing"},
        {"spaced inline mcp_servers", "\"mcp_servers\" = {}\n", "unsupported_editing"},
        {"dotted other server at the top", "mcp_servers.other = { command = \"x\" }\n", "missing"},
        {"enabled of another kind", "[mcp_servers.tavrix]\nenabled = \"no\"\n", "unsupported_editing"},
        {"enabled twice", "[mcp_servers.tavrix]\nenabled = true\nenabled = false\n", "unsupported_editing"},
        {"inline mcp_servers under an escaped key", "\"mcp\\u005Fservers\" = { other = { command = \"x\" } }\n",
         "unsupported_editing"},
        {"profile header under an escaped key", "[mcp_servers.\"tav\\u0072ix\"]\ncommand = \"x\"\n",
         "unsupported_editing"},
        {"an array of mcp_servers tables", "[[mcp_servers]]\nname = \"x\"\n", "unsupported_editing"},
        {"a byte-order mark", "\xEF\xBB\xBFmodel = \"o3\"\n", "unsupported_editing"},
        {"a byte-order mark before the profile", "\xEF\xBB\xBF[mcp_servers.tavrix]\nenabled = false\n",
         "unsupported_editing"},
        {"not TOML", "model = \n", "unsupported_editing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Profile::statusName(Profile::classify(c.text)), c.expected);
    }
}

// The appended table keeps every earlier byte, reads as switched off, and puts "enabled = false"
// before the argument list (a reader that ends the table at the next "[" still sees it).
TEST(NativeCodexMCPProfileTest, AppendingKeepsTheTextAndReadsDisabled) {
    // The text uses CR LF and stops without a final line ending, so the first "\r\n" of the
    // addition closes the last line and the second makes the blank line before the header.
    const std::string before = "model = \"o3\"\r\n[mcp_servers.other]\r\ncommand = \"x\"";
    // The quotes in the path must come out escaped, or they would end the TOML string early.
    const std::string after = Profile::appendingDisabledProfile(before, "python3", {"/p/mcp/a \"b\".py"});
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size()),
              "\r\n\r\n[mcp_servers.tavrix]\r\nenabled = false\r\ncommand = \"python3\"\r\n"
              "args = [\"/p/mcp/a \\\"b\\\".py\"]\r\n");
    EXPECT_EQ(Profile::classify(after), Profile::Status::disabled);
    // With nothing before it there is no blank line to add and no line ending to copy, so the
    // table starts at once and uses LF. An empty argument list is still written, as "args = []".
    EXPECT_EQ(Profile::appendingDisabledProfile("", "python3", {}),
              "[mcp_servers.tavrix]\nenabled = false\ncommand = \"python3\"\nargs = []\n");
}

// A result is returned only when there is something to switch off, so the caller can tell an edit
// from no edit.
TEST(NativeCodexMCPProfileTest, DisablingChangesOnlyTheEnabledValue) {
    struct Case {
        const char* label;
        const char* text;
        const char* expected;
    };
    // An existing value is replaced in place and its trailing comment stays. Without the line, one
    // is inserted directly below the header, using CR LF in a CR LF text; a header that ends the
    // text first gets a line ending of its own.
    const Case cases[] = {
        {"enabled line", "a = 1\n[mcp_servers.tavrix]\nenabled = true # keep\nargs = []\n",
         "a = 1\n[mcp_servers.tavrix]\nenabled = false # keep\nargs = []\n"},
        {"no enabled line", "[mcp_servers.tavrix]\r\ncommand = \"x\"\r\n",
         "[mcp_servers.tavrix]\r\nenabled = false\r\ncommand = \"x\"\r\n"},
        {"header as the last line", "[mcp_servers.tavrix]", "[mcp_servers.tavrix]\nenabled = false\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto edited = Profile::disabling(c.text);
        // Stops here when there is no edit, because the next lines dereference the result.
        ASSERT_TRUE(edited);
        EXPECT_EQ(*edited, c.expected);
        EXPECT_EQ(Profile::classify(*edited), Profile::Status::disabled);
    }
    // Already disabled, two headers and no profile each give no result.
    EXPECT_FALSE(Profile::disabling("[mcp_servers.tavrix]\nenabled = false\n"));
    EXPECT_FALSE(Profile::disabling("[mcp_servers.tavrix]\n[mcp_servers.tavrix]\n"));
    EXPECT_FALSE(Profile::disabling(""));
}

} // namespace
} // namespace tavrix
