#include "runtime/host/ShellCommandWords.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <cstdint>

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
    // a ${...}, whose words are no command).
    void commands(char close, std::size_t depth, bool own = true) {
        if (depth > maximumDepth) {
            out_.complete = false;
            return; // what follows is read at the level above; the reading is incomplete anyway
        }
        Level level;
        level.keep = own;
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
            case '\n':
            case ';':
            case '|':
                endCommand(level);
                ++pos_;
                break;
            case '&':
                if (next(1) == '>') {
                    redirection(level);
                } else {
                    endCommand(level);
                    ++pos_;
                }
                break;
            case '(':
                endCommand(level);
                ++pos_;
                commands(')', depth + 1);
                break;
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
                singleQuoted(level);
                break;
            case '"':
                level.inWord = true;
                doubleQuoted(level, depth);
                break;
            case '\\':
                if (next(1) == '\n') {
                    pos_ += 2; // a continued line
                } else if (pos_ + 1 < text_.size()) {
                    append(level, text_[pos_ + 1]);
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

  private:
    struct Level {
        SimpleCommand current;
        Word word;
        bool inWord = false;
        bool dropNext = false; // the next word is a redirection's target
        bool keep = true;      // its commands are kept
    };

    [[nodiscard]] char next(std::size_t ahead) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    static void append(Level& level, char c) {
        level.inWord = true;
        level.word.text.push_back(c);
    }

    static void endWord(Level& level) {
        if (!level.inWord) return;
        if (level.dropNext) {
            level.dropNext = false;
        } else {
            level.word.text = unicode::asciiLowercased(level.word.text);
            level.current.push_back(std::move(level.word));
        }
        level.word = Word{};
        level.inWord = false;
    }

    void endCommand(Level& level) {
        endWord(level);
        if (level.keep && !level.current.empty()) out_.commands.push_back(std::move(level.current));
        level.current.clear();
        level.dropNext = false;
    }

    // "<", ">", ">>", "<<", "<<<", "<<-", ">&", "<&", "<>", ">|", "&>", "&>>": no word, and the
    // word after it is its target. Digits just before it name a descriptor.
    void redirection(Level& level) {
        bool digits = level.inWord && !level.word.expanded && !level.word.text.empty();
        for (const char c : level.word.text)
            digits = digits && isDigit(c);
        if (digits) {
            level.word = Word{};
            level.inWord = false;
        } else {
            endWord(level);
        }
        while (pos_ < text_.size() && (text_[pos_] == '<' || text_[pos_] == '>' || text_[pos_] == '&' ||
                                       text_[pos_] == '|' || text_[pos_] == '-')) {
            ++pos_;
        }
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
    static void fieldSeparator(Level& level, bool quoted) {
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
            pos_ += 2;
            ansiC(level);
            return;
        }
        if (n == '"' && !quoted) {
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
};

} // namespace

Reading read(std::string_view commandLine) {
    Reading reading;
    Lexer lexer(commandLine, reading);
    lexer.commands(0, 0);
    return reading;
}

} // namespace tavrix::ShellCommandWords
