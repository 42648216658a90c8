/*
 * Exercises the steps that turn a project's files into a prompt and a provider's reply into an
 * answer. Text goes through small parsers for the profile, the identity lines and identifiers,
 * files are read under a list of allowed roots, and the prompt is put together from a binding, the
 * profile and excerpts within a size limit. The reply is parsed last and must match a fixed set of
 * members. A refusal arrives as an exception with a code, which one helper turns into a value that
 * the tests compare.
 */
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"
#include "runtime/responder/NativeProjectResponderInputs.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace inputs = NativeProjectResponderInputs;
using ResponderFailure = NativeProjectResponderApplicationError;

// The refusal of a call, or nothing when it succeeds.
std::optional<ResponderFailure> responderInputsFailure(const std::function<void()>& call) {
    // Only this error type is turned into a code. Another exception leaves the helper and fails
    // the test.
    try {
        call();
        return std::nullopt;
    } catch (const Error<ResponderFailure>& error) {
        return error.code();
    }
}

// One valid profile that holds many edge cases at once: a comment after a value, a # inside
// quotes, a trailing comma in an array, an escaped quote, a key that the tests read nowhere, and
// an array of numbers in an extra table. The tests for refusals change one piece of it at a time.
const std::string responderInputsProfileText = "id = \"rep\" # the representative\n"
                                               "project_id = \"proj#1\"\n"
                                               "runtime = \"codex\"\n"
                                               "canonical_sot_path = \"/p/a/SOT.md\"\n"
                                               "skills = [\"a\", \"b\",]\n"
                                               "client_facing = true\n"
                                               "note = \"a\\\"b\\n\"\n"
                                               "workflow_path = \"/w\"\n"
                                               "[outputs]\n"
                                               "required = [\"answer\"]\n"
                                               "[boundaries]\n"
                                               "project_surface_read_only = true\n"
                                               "[extra]\n"
                                               "tags = [1, 2]\n";

TEST(NativeProjectResponderInputsTest, ReadsTheProfileSubset) {
    const auto profile = inputs::parseProfile(responderInputsProfileText);
    EXPECT_EQ(profile.id, "rep");
    // A # inside quotes belongs to the value, while the one after "rep" starts a comment.
    EXPECT_EQ(profile.projectID, "proj#1");
    EXPECT_EQ(profile.skills, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(profile.requiredOutputs, (std::vector<std::string>{"answer"}));
    EXPECT_TRUE(profile.readOnly);
    EXPECT_TRUE(profile.clientFacing);
    // The workflow path is kept together with its key, whereas the unrelated `note` does not
    // become a reference.
    ASSERT_EQ(profile.optionalReferencePaths.size(), 1U);
    EXPECT_EQ(profile.optionalReferencePaths[0], (std::pair<std::string, std::string>{"workflow_path", "/w"}));
    EXPECT_EQ(inputs::parseTOMLString("\"a\\\"b\""), "a\"b");
    // An escaped quote is decoded, but \n is not: the result holds a backslash and an n, four
    // characters in all.
    EXPECT_EQ(inputs::parseTOMLString("\"a\\nb\""), "a\\nb");
    // A table may appear a second time, and the false it brings replaces the earlier true.
    EXPECT_FALSE(inputs::parseProfile(std::string(responderInputsProfileText) +
                                      "[boundaries]\nproject_surface_read_only = false\n")
                     .readOnly);
}

TEST(NativeProjectResponderInputsTest, RefusesBrokenProfiles) {
    // Replaces the first match only. `from` must occur in the text, since replace throws
    // out_of_range when find returns npos.
    const auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = responderInputsProfileText;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The cases are a boolean in quotes, an array over two lines, an empty array element, an empty
    // skill list, an array of numbers at the top level, text after a closing quote, and two
    // missing required keys. The same array of numbers is accepted under [extra], so its place
    // decides.
    const std::string cases[] = {
        replaced("client_facing = true", "client_facing = \"true\""),
        replaced("skills = [\"a\", \"b\",]", "skills = [\"a\",\n \"b\"]"),
        replaced("skills = [\"a\", \"b\",]", "skills = [\"a\",,\"b\"]"),
        replaced("skills = [\"a\", \"b\",]", "skills = []"),
        replaced("note = ", "tags = [1, 2]\nnote = "),
        replaced("\"rep\"", "\"r\"\"p\""),
        replaced("project_surface_read_only = true", ""),
        replaced("runtime = \"codex\"", ""),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(responderInputsFailure([&] { (void)inputs::parseProfile(text); }), ResponderFailure::invalidProfile)
            << text;
    }
}

TEST(NativeProjectResponderInputsTest, ReadsIdentityLines) {
    // A carriage return or other text after the closing backtick is ignored, and a tab may follow
    // the colon. The line with = instead of a colon does not count, nor does the second project
    // root, whose backtick never closes, so the first values stand.
    const auto identity = inputs::parseIdentity(
        "# Project\n- `project_root`: `/p/a`\r\n- `representative_agent_or_skill`: `rep` trailing\n"
        "- `canonical_sot_path` = `/ignored`\n- `canonical_sot_path`:\t`/p/a/SOT.md`\n"
        "- `project_root`: `/unterminated\n");
    EXPECT_EQ(identity, (inputs::Identity{"/p/a", "rep", "/p/a/SOT.md"}));
    // Two of the three identity values are present, and the missing source path alone causes the
    // refusal.
    EXPECT_EQ(responderInputsFailure(
                  [] { (void)inputs::parseIdentity("`project_root`: `/p`\n`representative_agent_or_skill`: `r`\n"); }),
              ResponderFailure::invalidProfile);
}

TEST(NativeProjectResponderInputsTest, ChecksIdentifiers) {
    // The longest accepted identifier has 128 characters. Dots, underscores and hyphens are
    // allowed inside it.
    for (const std::string& good : {std::string("a"), std::string(128, 'x'), std::string("A.b_c-9")}) {
        EXPECT_EQ(inputs::validID(good), good);
    }
    // These break one rule each: the length, the first character, the space, the non-ASCII letter
    // and the empty text.
    for (const std::string& bad : {std::string(129, 'x'), std::string(".a"), std::string("-a"), std::string("a b"),
                                   std::string("\xc3\xa9"), std::string()}) {
        EXPECT_EQ(responderInputsFailure([&] { (void)inputs::validID(bad); }), ResponderFailure::invalidProfile) << bad;
    }
}

TEST(NativeProjectResponderInputsTest, CutsUTF8AtWholeCharacters) {
    // The letter é takes two bytes, so a limit of 2 would cut it in half. The prefix ends after
    // the a instead, and a limit of 3 lets the whole letter in.
    EXPECT_EQ(inputs::validUTF8Prefix("a\xc3\xa9", 2), "a");
    EXPECT_EQ(inputs::validUTF8Prefix("a\xc3\xa9", 3), "a\xc3\xa9");
    EXPECT_EQ(inputs::validUTF8Prefix("a\xc3\xa9", 0), "");
    // The limit covers all five bytes, yet the prefix stops at the invalid one. The literal is
    // split because c and d are hex digits and would otherwise be read as part of the \xff escape.
    EXPECT_EQ(inputs::validUTF8Prefix("ab\xff"
                                      "cd",
                                      5),
              "ab");
}

// Provides a root folder "a" and next to it a folder "ab", whose path starts with the same
// characters. A check that compared paths as plain text would take "ab" for a part of "a".
class NativeProjectResponderReadTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "p" / "a"; }
    void SetUp() override {
        test::makeDirectory(root());
        test::makeDirectory(sandbox.work() / "p" / "ab");
    }
    // Reads with the fixture's root as the only allowed folder and returns the refusal code, or
    // nothing when the read succeeds.
    std::optional<ResponderFailure> readFailure(const fs::path& file) const {
        return responderInputsFailure([&] { (void)inputs::readSelected(file, {root()}); });
    }
};

TEST_F(NativeProjectResponderReadTest, ReadsConfinedSingleLinkedFiles) {
    test::writeFile(root() / "x", "hello");
    const auto snapshot = inputs::readSelected(root() / "x", {root()});
    EXPECT_EQ(toString(snapshot.data), "hello");
    // The digest covers exactly the five bytes of "hello", with no line feed added.
    EXPECT_EQ(snapshot.sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // A file of 1048576 bytes, or 1 MiB, is still accepted. The next test refuses one with a
    // single byte more.
    test::writeFile(root() / "max", std::string(1048576, 'm'));
    EXPECT_EQ(inputs::readSelected(root() / "max", {root()}).data.size(), 1048576U);
    // A linked directory whose target is inside the root is fine.
    test::makeDirectory(root() / "real");
    test::writeFile(root() / "real" / "y", "y");
    fs::create_directory_symlink(root() / "real", root() / "alias");
    EXPECT_EQ(toString(inputs::readSelected(root() / "alias" / "y", {root()}).data), "y");
}

TEST_F(NativeProjectResponderReadTest, RefusesUnsafeFiles) {
    test::writeFile(root() / "x", "hello");
    fs::create_symlink(root() / "x", root() / "link");
    test::writeFile(root() / "pair", "p");
    // A hard link gives one file two names, and neither looks like a link. The first name, "pair",
    // is refused although it was created as an ordinary file.
    ASSERT_EQ(::link((root() / "pair").c_str(), (root() / "pair2").c_str()), 0);
    test::writeFile(root() / "big", std::string(1048577, 'b'));
    test::writeFile(sandbox.work() / "p" / "ab" / "x", "outside");
    // The path out/x lies inside the root as text, but the linked folder leads to the neighbour
    // "ab". It must be refused as outside the project, just like the direct path.
    fs::create_directory_symlink(sandbox.work() / "p" / "ab", root() / "out");
    EXPECT_EQ(readFailure(root() / "link"), ResponderFailure::unsafeFile);
    EXPECT_EQ(readFailure(root() / "pair"), ResponderFailure::unsafeFile);
    EXPECT_EQ(readFailure(root() / "big"), ResponderFailure::unsafeFile);
    EXPECT_EQ(readFailure(root() / "missing"), ResponderFailure::unsafeFile);
    // The root is an allowed path but a directory, not a file that can be read.
    EXPECT_EQ(readFailure(root()), ResponderFailure::unsafeFile);
    EXPECT_EQ(readFailure(sandbox.work() / "p" / "ab" / "x"), ResponderFailure::pathOutsideProject);
    EXPECT_EQ(readFailure(root() / "out" / "x"), ResponderFailure::pathOutsideProject);
    // With no allowed roots, even a good file counts as outside. An empty list does not mean that
    // everything is allowed.
    EXPECT_EQ(responderInputsFailure([&] { (void)inputs::readSelected(root() / "x", {}); }),
              ResponderFailure::pathOutsideProject);
    EXPECT_EQ(readFailure(fs::path()), ResponderFailure::unsafePath);
}

// nlohmann::json keeps its keys sorted, so "path" comes first in the BINDING line that the prompt
// tests expect.
const nlohmann::json responderInputsBinding = {{"project_id", "proj"}, {"representative_id", "rep"}, {"path", "/a/b"}};

TEST(NativeProjectResponderPromptTest, EndsWithTheQuestionWithoutContexts) {
    // Without sources, the excerpt heading runs straight into the question heading with no line
    // break between them.
    const auto prompt = inputs::makePrompt(responderInputsBinding, "h", "Why?", "id = \"rep\"", {});
    EXPECT_TRUE(prompt.ends_with("--- HASH-VERIFIED PROJECT SOURCE EXCERPTS ------ QUESTION ---\nWhy?")) << prompt;
    // The sample answer already holds the digest and the two identifiers from the binding. It
    // comes before the digest line, the binding and the profile, in that order.
    EXPECT_NE(prompt.find("\n{\"answer\":\"답: ...\\n근거: ...\\n다음 행동: ...\",\"binding_sha256\":\"h\","
                          "\"project_id\":\"proj\",\"representative_id\":\"rep\","
                          "\"schema\":\"morlenn.project_responder_answer.v1\"}\nBINDING_SHA256: h\n"
                          "BINDING: {\"path\":\"/a/b\",\"project_id\":\"proj\",\"representative_id\":\"rep\"}\n"
                          "--- REPRESENTATIVE PROFILE ---\nid = \"rep\"\n"),
              std::string::npos)
        << prompt;
    EXPECT_EQ(prompt.find("Additional source content"), std::string::npos);
}

TEST(NativeProjectResponderPromptTest, BudgetsTheExcerpts) {
    const std::string note =
        "Additional source content is omitted from prompt text; all full SHA-256 values remain in BINDING.\n";
    // A source that fits is marked complete, with its digest and its size in bytes, and the
    // omission note does not come between it and the question.
    const auto whole = inputs::makePrompt(responderInputsBinding, "h", "Q", "c", {{"/a", "short", ""}});
    EXPECT_NE(whole.find("EXCERPTS ---Verified source: /a (SHA-256: " + inputs::digest("short") +
                         "; complete; original_bytes: 5)\nshort\n--- QUESTION ---"),
              std::string::npos);
    // One source contributes at most 12288 bytes. With 12289, the last byte is dropped, the header
    // still states the original size, and the omission note follows.
    const auto partial =
        inputs::makePrompt(responderInputsBinding, "h", "Q", "c", {{"/big", std::string(12289, 'x'), ""}});
    EXPECT_NE(partial.find("; partial; original_bytes: 12289)\n" + std::string(12288, 'x') + "\n" + note),
              std::string::npos);
    // An empty source ends the list of excerpts: neither it nor the short one after it appears,
    // and the note takes their place.
    const auto stopped =
        inputs::makePrompt(responderInputsBinding, "h", "Q", "c", {{"/empty", "", ""}, {"/later", "later", ""}});
    EXPECT_TRUE(stopped.ends_with("EXCERPTS ---" + note + "--- QUESTION ---\nQ"));
    // A question this long is refused, not shortened.
    EXPECT_EQ(responderInputsFailure(
                  [] { (void)inputs::makePrompt(responderInputsBinding, "h", std::string(32768, 'q'), "c", {}); }),
              ResponderFailure::invalidSelection);
}

std::string responderAnswerDocument(const std::string& members) { return "{" + members + "}"; }

TEST(NativeProjectResponderAnswerTest, AcceptsOnlyTheFiveStringMembers) {
    // White space around the object is accepted, and the spaces inside the answer are kept. The
    // members may come in another order than the fields of Answer.
    const auto answer = inputs::parseAnswer(
        " {\"answer\":\" yes "
        "\",\"schema\":\"s\",\"binding_sha256\":\"b\",\"representative_id\":\"r\",\"project_id\":\"p\"}\n");
    EXPECT_EQ(answer, (inputs::Answer{"s", "p", "r", "b", " yes "}));
    // Every order of the five members reads the same answer.
    std::vector<std::string> members{"\"schema\":\"s\"", "\"project_id\":\"p\"", "\"representative_id\":\"r\"",
                                     "\"binding_sha256\":\"b\"", "\"answer\":\"a\""};
    // next_permutation visits every order only when it starts from the sorted one. Five different
    // members give 5! = 120 orders, which the count after the loop confirms.
    std::sort(members.begin(), members.end());
    int orders = 0;
    do {
        std::string text = "{";
        for (std::size_t i = 0; i < members.size(); ++i)
            text += (i ? "," : "") + members[i];
        EXPECT_EQ(inputs::parseAnswer(text + "}"), (inputs::Answer{"s", "p", "r", "b", "a"})) << text;
        ++orders;
    } while (std::next_permutation(members.begin(), members.end()));
    EXPECT_EQ(orders, 120);
    // Holds the four members other than the answer, so that each case below can add its own
    // ending.
    const std::string five =
        "\"schema\":\"s\",\"project_id\":\"p\",\"representative_id\":\"r\",\"binding_sha256\":\"b\"";
    // The object must be the whole reply: a byte order mark, a code fence, words in front or an
    // enclosing array each cause a refusal. So do a missing, extra, repeated or wrongly typed
    // member, a trailing comma, very deep nesting and empty text.
    const std::string refused[] = {
        responderAnswerDocument(five + ",\"answer\":\"a\",\"extra\":\"x\""),
        responderAnswerDocument(five),
        responderAnswerDocument(
            "\"schema\":\"s\",\"project_id\":1,\"representative_id\":\"r\",\"binding_sha256\":\"b\",\"answer\":\"a\""),
        responderAnswerDocument(five + ",\"answer\":{}"),
        responderAnswerDocument(five + ",\"answer\":\"a\",\"answer\":\"a\""),
        "\xEF\xBB\xBF" + responderAnswerDocument(five + ",\"answer\":\"a\""),
        "```json\n" + responderAnswerDocument(five + ",\"answer\":\"a\"") + "\n```",
        "Here: " + responderAnswerDocument(five + ",\"answer\":\"a\""),
        responderAnswerDocument(five + ",\"answer\":\"a\",}"),
        "[" + responderAnswerDocument(five + ",\"answer\":\"a\"") + "]",
        std::string(200000, '['),
        "",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(responderInputsFailure([&] { (void)inputs::parseAnswer(text); }),
                  ResponderFailure::invalidStructuredAnswer)
            << text.substr(0, 60);
    }
}

} // namespace
} // namespace tavrix
