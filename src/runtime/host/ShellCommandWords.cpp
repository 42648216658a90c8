#include "runtime/host/ShellCommandWords.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <cstdint>
#include <limits>

namespace tavrix::ShellCommandWords {

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one level of commands; nested levels by recursion, bounded by maximumDepth.
class Lexer {
  public:
    Lexer(std::string_view text, Reading& out) : text_(text), out_(out) {}

    // Reads commands from the current position up to `close` (consumed), or to the end when
    // `close` is 0. Without `own`, only the commands nested in this level are kept (the text of
    // a ${...}, whose words are no command). With `piped`, the level's first command reads the
    // pipe that ends before it (a subshell at the end of a pipeline).
    void commands(char close, std::size_t depth, bool own = true, bool piped = false) {
        if (depth > maximumDepth) {
            out_.complete = false;
            return; // what follows is read at the level above; the reading is incomplete anyway
        }
        Level level;
        level.keep = own;
        level.piped = piped;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (close != 0 && c == close) {
                ++pos_;
                endCommand(level);
                return;
            }
            switch (c) {
            case ' ':
            case '\t':
            case '\r':
            case '\v':
            case '\f':
                endWord(level);
                ++pos_;
                break;
            case '\n': {
                // A pipeline goes on past a line break right after its "|".
                const bool continuing = level.piped && level.current.empty() && !level.inWord;
                endCommand(level);
                ++pos_;
                level.piped = continuing;
                hereDocumentBodies(depth);
                break;
            }
            case ';':
                endCommand(level);
                ++pos_;
                break;
            case '|':
                endCommand(level);
                if (next(1) == '|') {
                    pos_ += 2; // "||" runs the next command after this one, not into it
                } else {
                    pos_ += next(1) == '&' ? 2 : 1;
                    level.piped = true;
                }
                break;
            case '&':
                if (next(1) == '>') {
                    redirection(level);
                } else {
                    endCommand(level);
                    ++pos_;
                }
                break;
            case '(': {
                const bool intoSubshell = level.piped && level.current.empty() && !level.inWord;
                endCommand(level);
                ++pos_;
                commands(')', depth + 1, true, intoSubshell);
                break;
            }
            case ')':
                endCommand(level);
                ++pos_;
                break;
            case '<':
            case '>':
                if (next(1) == '(') {
                    // A process substitution: its commands run, and it stands as a word of its own.
                    endWord(level);
                    pos_ += 2;
                    commands(')', depth + 1);
                    level.inWord = true;
                    level.word.expanded = true;
                } else {
                    redirection(level);
                }
                break;
            case '#':
                if (level.inWord) {
                    append(level, c);
                    ++pos_;
                } else {
                    while (pos_ < text_.size() && text_[pos_] != '\n')
                        ++pos_;
                }
                break;
            case '\'':
                level.inWord = true;
                level.quoted = true;
                singleQuoted(level);
                break;
            case '"':
                level.inWord = true;
                level.quoted = true;
                doubleQuoted(level, depth);
                break;
            case '\\':
                if (next(1) == '\n') {
                    pos_ += 2; // a continued line
                } else if (pos_ + 1 < text_.size()) {
                    append(level, text_[pos_ + 1]);
                    level.quoted = true;
                    pos_ += 2;
                } else {
                    ++pos_;
                }
                break;
            case '$':
                dollar(level, false, depth);
                break;
            case '`':
                level.inWord = true;
                level.word.expanded = true;
                ++pos_;
                commands('`', depth + 1);
                break;
            default:
                append(level, c);
                ++pos_;
                break;
            }
        }
        if (close != 0) out_.complete = false; // never closed
        endCommand(level);
    }

    // Reads the command substitutions in the body of a here-document whose delimiter is not
    // quoted (bash fills them in before the command reads the body): every other character is text.
    void substitutions(std::size_t depth) {
        Level scratch;
        scratch.keep = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\\') {
                pos_ += 2;
            } else if (c == '$') {
                dollar(scratch, true, depth);
            } else if (c == '`') {
                ++pos_;
                commands('`', depth + 1);
            } else {
                ++pos_;
            }
        }
    }

  private:
    // What the word after a redirection operator is to the command.
    enum class Target {
        other,        // an output file or a descriptor: nothing the command reads
        hereString,   // "<<<": the word is the command's standard input
        hereDocument, // "<<", "<<-": the word is the delimiter of a body that follows the line
        inputFile,    // "<", "<&", "<>": the command reads a file
    };

    struct Level {
        SimpleCommand current;
        Word word;
        bool inWord = false;
        bool quoted = false;   // the word holds quotes or a backslash (a here-document's body is then literal)
        bool dropNext = false; // the next word is a redirection's target
        Target target = Target::other;
        bool standardInput = false;             // the redirection is of descriptor 0
        bool stripTabs = false;                 // "<<-"
        bool keep = true;                       // its commands are kept
        bool piped = false;                     // the current command reads the pipe that ends before it
        Input input;                            // the current command's standard input, as its redirections say
        std::vector<std::size_t> hereDocuments; // the current command's, in pending_
    };

    // A here-document whose body starts after the line that asked for it.
    struct HereDocument {
        std::string delimiter;
        bool stripTabs = false;
        bool literal = false; // the delimiter was quoted: bash fills nothing in
        bool fills = true;    // it is the command's standard input (no later redirection replaced it)
        std::size_t command = std::numeric_limits<std::size_t>::max(); // in out_.commands, once kept
    };

    [[nodiscard]] char next(std::size_t ahead) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    static void append(Level& level, char c) {
        level.inWord = true;
        level.word.text.push_back(c);
    }

    void endWord(Level& level) {
        if (!level.inWord) return;
        if (level.dropNext) {
            level.dropNext = false;
            redirected(level);
        } else {
            level.word.text = unicode::asciiLowercased(level.word.text);
            level.current.push_back(std::move(level.word));
        }
        level.word = Word{};
        level.inWord = false;
        level.quoted = false;
    }

    // The target word of a redirection, as written: what it makes the command's standard input.
    void redirected(Level& level) {
        if (level.target == Target::other || !level.standardInput) {
            if (level.target == Target::hereDocument)
                pending_.push_back({level.word.text, level.stripTabs, level.quoted, false});
            return;
        }
        for (const std::size_t earlier : level.hereDocuments)
            pending_[earlier].fills = false; // a later redirection of standard input wins
        switch (level.target) {
        case Target::hereString:
            level.input = Input{Input::Source::text, level.word.text, level.word.expanded};
            break;
        case Target::hereDocument:
            level.hereDocuments.push_back(pending_.size());
            pending_.push_back({level.word.text, level.stripTabs, level.quoted, true});
            level.input = Input{Input::Source::text, {}, false}; // the body, once read
            break;
        case Target::inputFile:
            level.input = Input{Input::Source::file, {}, false};
            break;
        case Target::other:
            break;
        }
    }

    void endCommand(Level& level) {
        endWord(level);
        if (level.keep && !level.current.empty()) {
            Input input = std::move(level.input);
            if (input.source == Input::Source::inherited && level.piped) input.source = Input::Source::pipe;
            for (const std::size_t document : level.hereDocuments) {
                if (pending_[document].fills) pending_[document].command = out_.commands.size();
            }
            out_.commands.push_back(std::move(level.current));
            out_.inputs.push_back(std::move(input));
        }
        level.current.clear();
        level.input = Input{};
        level.hereDocuments.clear();
        level.piped = false;
        level.dropNext = false;
    }

    // The bodies of the here-documents the line just ended asked for, in order: each up to the
    // line that is its delimiter (leading tabs dropped for "<<-"), or to the end. A body becomes
    // its command's standard input; unless its delimiter was quoted, the command substitutions in
    // it are read as commands.
    void hereDocumentBodies(std::size_t depth) {
        std::vector<HereDocument> documents = std::move(pending_);
        pending_.clear();
        for (const HereDocument& document : documents) {
            std::string body;
            while (pos_ < text_.size()) {
                const auto end = text_.find('\n', pos_);
                std::string_view line =
                    text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
                if (document.stripTabs) {
                    while (!line.empty() && line.front() == '\t')
                        line.remove_prefix(1);
                }
                if (line == document.delimiter) break;
                body.append(line).push_back('\n');
            }
            bool expanded = false;
            if (!document.literal) {
                expanded = body.find_first_of("$`") != std::string::npos;
                if (depth + 1 > maximumDepth) {
                    out_.complete = false;
                } else {
                    Lexer inner(body, out_);
                    inner.substitutions(depth + 1);
                }
            }
            if (document.command < out_.inputs.size()) {
                out_.inputs[document.command] = Input{Input::Source::text, std::move(body), expanded};
            }
        }
    }

    // "<", ">", ">>", "<<", "<<<", "<<-", ">&", "<&", "<>", ">|", "&>", "&>>": no word, and the
    // word after it is its target. Digits just before it name a descriptor.
    void redirection(Level& level) {
        bool digits = level.inWord && !level.word.expanded && !level.word.text.empty();
        for (const char c : level.word.text)
            digits = digits && isDigit(c);
        std::string descriptor;
        if (digits) {
            descriptor = std::move(level.word.text);
            level.word = Word{};
            level.inWord = false;
            level.quoted = false;
        } else {
            endWord(level);
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (text_[pos_] == '<' || text_[pos_] == '>' || text_[pos_] == '&' ||
                                       text_[pos_] == '|' || text_[pos_] == '-')) {
            ++pos_;
        }
        const std::string_view operation = text_.substr(start, pos_ - start);
        level.target = Target::other;
        if (operation == "<<<") {
            level.target = Target::hereString;
        } else if (operation == "<<" || operation == "<<-") {
            level.target = Target::hereDocument;
            level.stripTabs = operation == "<<-";
        } else if (operation == "<" || operation == "<&" || operation == "<>") {
            level.target = Target::inputFile;
        }
        level.standardInput = descriptor.empty() || descriptor == "0";
        level.dropNext = true;
    }

    void singleQuoted(Level& level) {
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '\'')
            level.word.text.push_back(text_[pos_++]);
        if (pos_ >= text_.size()) {
            out_.complete = false;
            return;
        }
        ++pos_;
    }

    void doubleQuoted(Level& level, std::size_t depth) {
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return;
            }
            if (c == '\\') {
                const char escaped = next(1);
                if (escaped == '\n') {
                    pos_ += 2;
                } else if (escaped == '$' || escaped == '`' || escaped == '"' || escaped == '\\') {
                    level.word.text.push_back(escaped);
                    pos_ += 2;
                } else {
                    level.word.text.push_back(c);
                    ++pos_;
                }
            } else if (c == '$') {
                dollar(level, true, depth);
            } else if (c == '`') {
                level.word.expanded = true;
                ++pos_;
                commands('`', depth + 1);
            } else {
                level.word.text.push_back(c);
                ++pos_;
            }
        }
        out_.complete = false;
    }

    // IFS, expanded: a space inside quotes, a word break outside them.
    void fieldSeparator(Level& level, bool quoted) {
        if (quoted) {
            level.word.text.push_back(' ');
        } else {
            endWord(level);
        }
    }

    void dollar(Level& level, bool quoted, std::size_t depth) {
        const char n = next(1);
        if (n == '\'' && !quoted) {
            level.inWord = true;
            level.quoted = true;
            pos_ += 2;
            ansiC(level);
            return;
        }
        if (n == '"' && !quoted) {
            level.quoted = true;
            ++pos_; // a translated string: read as quoted text
            return;
        }
        if (n == '(') {
            level.inWord = true;
            level.word.expanded = true;
            pos_ += 2;
            commands(')', depth + 1);
            return;
        }
        if (n == '{') {
            std::size_t end = pos_ + 2;
            int open = 1;
            for (; end < text_.size(); ++end) {
                if (text_[end] == '{') ++open;
                if (text_[end] == '}' && --open == 0) break;
            }
            if (end >= text_.size()) {
                out_.complete = false;
                pos_ = text_.size();
                return;
            }
            const std::string_view content = text_.substr(pos_ + 2, end - pos_ - 2);
            pos_ = end + 1;
            if (content == "IFS") {
                fieldSeparator(level, quoted);
                return;
            }
            level.inWord = true;
            level.word.expanded = true;
            // A default or an alternative value may hold commands of its own.
            if (depth + 1 > maximumDepth) {
                out_.complete = false;
            } else {
                Lexer inner(content, out_);
                inner.commands(0, depth + 1, false);
            }
            return;
        }
        if (isNameStart(n)) {
            std::size_t end = pos_ + 1;
            while (end < text_.size() && isNameChar(text_[end]))
                ++end;
            const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end;
            if (name == "IFS") {
                fieldSeparator(level, quoted);
                return;
            }
            level.inWord = true;
            level.word.expanded = true;
            return;
        }
        if (isDigit(n) || n == '@' || n == '*' || n == '#' || n == '?' || n == '-' || n == '$' || n == '!') {
            level.inWord = true;
            level.word.expanded = true;
            pos_ += 2;
            return;
        }
        append(level, '$');
        ++pos_;
    }

    // $'...': the escapes bash decodes there.
    void ansiC(Level& level) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\'') {
                ++pos_;
                return;
            }
            if (c != '\\' || pos_ + 1 >= text_.size()) {
                level.word.text.push_back(c);
                ++pos_;
                continue;
            }
            const char e = text_[pos_ + 1];
            pos_ += 2;
            switch (e) {
            case 'a':
                level.word.text.push_back('\a');
                break;
            case 'b':
                level.word.text.push_back('\b');
                break;
            case 'e':
            case 'E':
                level.word.text.push_back('\x1b');
                break;
            case 'f':
                level.word.text.push_back('\f');
                break;
            case 'n':
                level.word.text.push_back('\n');
                break;
            case 'r':
                level.word.text.push_back('\r');
                break;
            case 't':
                level.word.text.push_back('\t');
                break;
            case 'v':
                level.word.text.push_back('\v');
                break;
            case 'c':
                if (pos_ < text_.size()) level.word.text.push_back(static_cast<char>(text_[pos_++] & 0x1f));
                break;
            case 'x':
                level.word.text.push_back(static_cast<char>(digits(16, 2)));
                break;
            case 'u':
                level.word.text += unicode::encode(static_cast<char32_t>(digits(16, 4)));
                break;
            case 'U':
                level.word.text += unicode::encode(static_cast<char32_t>(digits(16, 8)));
                break;
            default:
                if (e >= '0' && e <= '7') {
                    --pos_; // the first digit is part of the number
                    level.word.text.push_back(static_cast<char>(digits(8, 3)));
                } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
                    level.word.text.push_back(e);
                } else {
                    level.word.text.push_back('\\');
                    level.word.text.push_back(e);
                }
                break;
            }
        }
        out_.complete = false;
    }

    // Up to `count` digits of `base` from the current position, as a number.
    std::uint32_t digits(int base, int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count && pos_ < text_.size(); ++i) {
            const int digit = hexValue(text_[pos_]);
            if (digit < 0 || digit >= base) break;
            value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Reading& out_;
    std::vector<HereDocument> pending_; // asked for on the current line, bodies not yet read
};

} // namespace

Reading read(std::string_view commandLine) {
    Reading reading;
    Lexer lexer(commandLine, reading);
    lexer.commands(0, 0);
    return reading;
}

} // namespace tavrix::ShellCommandWords
