// Reading a command line into the simple commands bash would run, word by word.
#include "runtime/host/ShellCommandWords.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Words = ShellCommandWords;

// Each command as its words, an expanded word marked with a leading "~".
std::vector<std::vector<std::string>> commandsOf(std::string_view line) {
    std::vector<std::vector<std::string>> commands;
    for (const auto& command : Words::read(line).commands) {
        std::vector<std::string> words;
        for (const auto& word : command)
            words.push_back((word.expanded ? "~" : "") + word.text);
        commands.push_back(std::move(words));
    }
    return commands;
}

using Commands = std::vector<std::vector<std::string>>;

// Quotes group, backslashes keep, $'...' decodes, IFS splits, expansions are marked, nested
// commands are commands of their own, and separators, redirections and comments are no words.
TEST(ShellCommandWords, WordsAsBashHandsThemOn) {
    const struct {
        const char* label;
        std::string line;
        Commands expected;
    } rows[] = {
        {"plain words, lower-cased", "GIT  Reset\t--HARD", {{"git", "reset", "--hard"}}},
        {"quotes group", "grep -r \"rm -rf\" 'a b'", {{"grep", "-r", "rm -rf", "a b"}}},
        {"empty quotes join", "r\"\"m -fr /", {{"rm", "-fr", "/"}}},
        {"a backslash keeps its character", "\\rm a\\ b", {{"rm", "a b"}}},
        {"a continued line", "git reset \\\n--hard", {{"git", "reset", "--hard"}}},
        {"ANSI-C hexadecimal and octal", "$'\\x72m' $'\\162m' $'a\\tb'", {{"rm", "rm", "a\tb"}}},
        {"ANSI-C unicode", "$'\\u00e9'", {{"\xc3\xa9"}}},
        {"IFS splits outside quotes", "rm${IFS}-rf$IFS/", {{"rm", "-rf", "/"}}},
        {"IFS is a space inside quotes", "echo \"a${IFS}b\"", {{"echo", "a b"}}},
        {"a variable is expanded", "$x -rf \"${X:-rm}\" a$HOME", {{"~", "-rf", "~", "~a"}}},
        {"other names are no IFS", "$IFSX ${IFS2}", {{"~", "~"}}},
        {"separators", "a; b && c || d | e & f\ng", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}}},
        {"redirections and their targets", "ls > out 2>&1 <in >>log", {{"ls"}}},
        {"a descriptor before a redirection", "cmd 2>/dev/null arg", {{"cmd", "arg"}}},
        {"a comment", "ls -la # rm -rf /\npwd", {{"ls", "-la"}, {"pwd"}}},
        {"a hash inside a word", "echo a#b", {{"echo", "a#b"}}},
        {"command substitution", "echo $(rm -rf x) done", {{"rm", "-rf", "x"}, {"echo", "~", "done"}}},
        {"backquotes", "echo `id -u`", {{"id", "-u"}, {"echo", "~"}}},
        {"substitution inside quotes", "echo \"$(rm -rf x)\"", {{"rm", "-rf", "x"}, {"echo", "~"}}},
        {"a subshell", "(cd a && git reset)", {{"cd", "a"}, {"git", "reset"}}},
        {"process substitution", "diff <(ls a) b", {{"ls", "a"}, {"diff", "~", "b"}}},
        {"a default value's command", "echo ${X:-$(rm -rf y)}", {{"rm", "-rf", "y"}, {"echo", "~"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(commandsOf(row.line), row.expected);
        EXPECT_TRUE(Words::read(row.line).complete);
    }
}

// Each command says where its standard input comes from when the line says so: the command before
// it in a pipeline (also past a line break after "|", or into a subshell), a here-string's word or
// a here-document's body (case kept, tabs dropped for "<<-", up to its delimiter line), a file;
// a later redirection of standard input wins, "||" is no pipe, and a redirection of another
// descriptor is none. A here-document's body is no command; only its substitutions are, unless
// its delimiter is quoted.
TEST(ShellCommandWords, StandardInputAsTheLineGivesIt) {
    using Source = Words::Input::Source;
    struct Expected {
        std::vector<std::string> words;
        Source source;
        std::string text = {};
        bool expanded = false;
    };
    const struct {
        const char* label;
        std::string line;
        std::vector<Expected> expected;
    } rows[] = {
        {"a pipeline",
         "echo A | bash |& tee log",
         {{{"echo", "a"}, Source::inherited}, {{"bash"}, Source::pipe}, {{"tee", "log"}, Source::pipe}}},
        {"an or", "a || b", {{{"a"}, Source::inherited}, {{"b"}, Source::inherited}}},
        {"a pipe past a line break",
         "a |\n b\nc",
         {{{"a"}, Source::inherited}, {{"b"}, Source::pipe}, {{"c"}, Source::inherited}}},
        {"a pipe into a subshell",
         "a | (b; c)",
         {{{"a"}, Source::inherited}, {{"b"}, Source::pipe}, {{"c"}, Source::inherited}}},
        {"a here-string", "bash <<< 'Rm -rf X' -x", {{{"bash", "-x"}, Source::text, "Rm -rf X"}}},
        {"an expanded here-string", "sh <<<\"$X\"", {{{"sh"}, Source::text, "", true}}},
        {"a here-document",
         "cat <<EOF > out\nLine $HOME\nEOF\nls",
         {{{"cat"}, Source::text, "Line $HOME\n", true}, {{"ls"}, Source::inherited}}},
        {"a quoted delimiter", "cat <<'EOF'\n$(rm -rf x)\nEOF", {{{"cat"}, Source::text, "$(rm -rf x)\n"}}},
        {"tabs dropped",
         "cat <<-END\n\tone\n\tEND\nls",
         {{{"cat"}, Source::text, "one\n"}, {{"ls"}, Source::inherited}}},
        {"a substitution in a body",
         "cat <<EOF\n$(id -u)\nEOF",
         {{{"cat"}, Source::text, "$(id -u)\n", true}, {{"id", "-u"}, Source::inherited}}},
        {"two bodies in turn",
         "a <<X; b <<Y\none\nX\ntwo\nY",
         {{{"a"}, Source::text, "one\n"}, {{"b"}, Source::text, "two\n"}}},
        {"a body with no delimiter line", "cat <<EOF\nrest", {{{"cat"}, Source::text, "rest\n"}}},
        {"a file", "bash < steps.sh", {{{"bash"}, Source::file}}},
        {"the later redirection wins", "bash <<< 'x' < f", {{{"bash"}, Source::file}}},
        {"a pipe loses to a redirection",
         "a | bash <<< ls",
         {{{"a"}, Source::inherited}, {{"bash"}, Source::text, "ls"}}},
        {"another descriptor's here-string", "cmd 3<<< 'x'", {{{"cmd"}, Source::inherited}}},
        {"another descriptor's here-document",
         "cmd 3<<EOF\nbody\nEOF\nls",
         {{{"cmd"}, Source::inherited}, {{"ls"}, Source::inherited}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto reading = Words::read(row.line);
        EXPECT_TRUE(reading.complete);
        ASSERT_EQ(reading.commands.size(), reading.inputs.size());
        std::vector<std::vector<std::string>> words;
        for (const auto& command : reading.commands) {
            words.emplace_back();
            for (const auto& word : command)
                words.back().push_back(word.text);
        }
        ASSERT_EQ(words.size(), row.expected.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(words[i], row.expected[i].words);
            EXPECT_EQ(reading.inputs[i].source, row.expected[i].source);
            EXPECT_EQ(reading.inputs[i].text, row.expected[i].text);
            EXPECT_EQ(reading.inputs[i].expanded, row.expected[i].expanded);
        }
    }
}

// Quotes left open, or nesting past the bound, leave the reading incomplete; the nesting is never
// followed further than the bound, however deep it goes.
TEST(ShellCommandWords, UnfinishedOrTooDeepIsIncomplete) {
    for (const char* open : {"echo 'a", "echo \"a", "echo $(ls", "echo `ls", "echo ${x", "echo $'a"}) {
        SCOPED_TRACE(open);
        EXPECT_FALSE(Words::read(open).complete);
    }
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "$(";
    EXPECT_FALSE(Words::read(deep).complete);
    std::string within;
    for (std::size_t i = 0; i < Words::maximumDepth; ++i)
        within += "$(";
    within += "ls";
    for (std::size_t i = 0; i < Words::maximumDepth; ++i)
        within += ")";
    EXPECT_TRUE(Words::read(within).complete);
}

} // namespace
} // namespace tavrix
