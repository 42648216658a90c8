#pragma once
// The simple commands of a shell command line, each as the words bash would hand its program:
// quotes taken out (they only group), a backslash keeping its next character, $'...' decoded
// (\n, \xHH, \NNN, \uHHHH, ...), and an unquoted $IFS or ${IFS} splitting words as a space would.
// A word that holds an expansion bash fills in only when it runs ($x, ${...}, $(...), `...`) is
// marked as such; the commands inside a command substitution, a process substitution, backquotes
// or a subshell are simple commands of their own. Commands end at ";", "&", "|", "&&", "||", a
// line break and a parenthesis; a redirection and its target are no words; a comment ends at its
// line. Words are ASCII lower-cased (bytes that are not UTF-8 stay as they are).
//
// Each command also says where its standard input comes from when the line itself says so: the
// command before it in a pipeline, a here-string's word, a here-document's body, or a file. A
// here-document's body is text, not commands; only the command substitutions bash fills in
// there (the delimiter unquoted) are commands of their own.
//
// A reading aid for judging a command, not a shell: it runs nothing and expands nothing. Nesting
// deeper than maximumDepth, or quotes left open, make the result incomplete. Pure and stateless.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::ShellCommandWords {

inline constexpr std::size_t maximumDepth = 32;

struct Word {
    std::string text;      // as handed to the program, lower-cased, expansions left out
    bool expanded = false; // bash fills part of it in when it runs

    friend bool operator==(const Word&, const Word&) = default;
};

using SimpleCommand = std::vector<Word>;

// Where a command's standard input comes from.
struct Input {
    enum class Source {
        inherited, // the line does not say: the caller's
        pipe,      // the output of the command before it in a pipeline
        text,      // a here-string's word or a here-document's body
        file,      // a file ("<", "<&", "<>")
    };
    Source source = Source::inherited;
    std::string text;      // for text: as written, case kept, the here-string's quotes taken out
    bool expanded = false; // for text: bash fills part of it in when it runs

    friend bool operator==(const Input&, const Input&) = default;
};

struct Reading {
    std::vector<SimpleCommand> commands; // in the order they end; nested ones before their parent
    std::vector<Input> inputs;           // the standard input of each command, in the same order
    bool complete = true;                // false: quotes left open, or nesting past maximumDepth
};

[[nodiscard]] Reading read(std::string_view commandLine);

} // namespace tavrix::ShellCommandWords
