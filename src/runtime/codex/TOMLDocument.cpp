/*
 * Reads TOML text into a TOMLValue tree and refuses bad text with a TOMLDocumentFailure that gives
 * line and column where it can. The text passes checkText first; then a recursive-descent Reader
 * moves one position through it and builds a tree of Nodes, whose flags enforce the rules on
 * defining a table or key twice. A last walk turns the Nodes into TOMLValues, moving the strings
 * out after a complete read and copying them when reading goes on. parsePrefixed relies on the
 * Reader keeping its position, open section and dotted-key list between two reads. Numbers and
 * date-times are validated but stay text.
 */
#include "runtime/codex/TOMLDocument.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tavrix {

// Keys and items of a table run in parallel, so the position of a key is the position of its
// value. The pointer leads into this value's own items and lasts only as long as they stay
// unchanged. Any other kind gives nullptr, which lets a path lookup stop without testing the kind
// first.
const TOMLValue* TOMLValue::member(std::string_view key) const {
    if (kind != Kind::table) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

TOMLDocumentFailure::TOMLDocumentFailure(TOMLDocumentError error, std::size_t line, std::size_t column,
                                         std::string reason)
    : Error<TOMLDocumentError>(error, line == 0 ? reason
                                                : "line " + std::to_string(line) + ", column " +
                                                      std::to_string(column) + ": " + reason),
      line_(line), column_(column), reason_(std::move(reason)) {}

namespace TOMLDocument {
namespace {

using Kind = TOMLValue::Kind;

// The tree while it is read: a value with the bookkeeping the definition rules need.
struct Node {
    Kind kind = Kind::table;
    // A string holds its decoded content here; a boolean, number or date-time holds its spelling
    // from the text, with sign, underscores and base prefix. Tables and arrays leave it empty.
    std::string text;
    std::vector<std::unique_ptr<Node>> items;
    // Filled for tables only, with keys[i] naming items[i]. An array has items and no keys.
    std::vector<std::string> keys;
    // The root stands at 0 and each step down adds one. An array of tables takes a level of its
    // own: for [[a]] at the top, the list is at 1, its element at 2 and the element's values at 3.
    std::size_t depth = 0;
    bool explicitlyDefined = false; // by a header, or by dotted keys in an earlier section
    bool frozen = false;            // an inline table or a static array, and everything inside
    bool arrayOfTables = false;

    // Past this many keys a table looks its keys up by an index instead of one by one.
    static constexpr std::size_t indexedFrom = 32;
    // The transparent hash and equal_to let find take a string_view without building a std::string
    // for each lookup.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    using Positions = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;
    // Key → position in `keys`, made once the table has indexedFrom keys.
    std::unique_ptr<Positions> positions;

    Node* member(std::string_view key) const {
        if (positions) {
            const auto found = positions->find(key);
            return found == positions->end() ? nullptr : items[found->second].get();
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return items[i].get();
        }
        return nullptr;
    }

    // Adds `item` under `key`, last in order; the caller has made sure the key is new.
    Node* add(const std::string& key, std::unique_ptr<Node> item) {
        // Keys are only ever appended, so a position stored in the index stays right. The 32nd key
        // builds the index from all keys so far, and later ones are entered singly. Nodes sit
        // behind unique_ptr, so the returned pointer survives growth of `items`, which current_
        // and dotted_ depend on.
        keys.push_back(key);
        items.push_back(std::move(item));
        if (positions) {
            positions->emplace(key, keys.size() - 1);
        } else if (keys.size() >= indexedFrom) {
            positions = std::make_unique<Positions>();
            positions->reserve(2 * keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i)
                positions->emplace(keys[i], i);
        }
        return items.back().get();
    }
};

bool isBareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A single-use reader over text it does not own: the viewed characters must outlive it. The
// parsing methods start at pos_ and leave it just after what they took, and a refusal throws from
// wherever pos_ stands. The tree belongs to the caller, while current_ and dotted_ point into it.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::unique_ptr<Node> document() {
        auto root = std::make_unique<Node>();
        root->explicitlyDefined = true;
        current_ = root.get();
        readOn(*root);
        return root;
    }

    // Goes on reading `root`, read from the start of `whole` up to where the text the reader had
    // ended (`whole` begins with it), as if it had been read whole.
    void readOn(Node& root, std::string_view whole) {
        // Only the view changes; pos_, line_, current_ and dotted_ carry on. If the first part
        // ended after "a.b = 1", its section is still open, so a following "a.c = 2" may extend
        // `a` just as in one read.
        text_ = whole;
        readOn(root);
    }

  private:
    void readOn(Node& root) {
        while (true) {
            skipBlanks();
            if (atEnd()) break;
            const char c = peek();
            if (c == '#' || c == '\n' || c == '\r') {
                endOfLine();
                continue;
            }
            if (c == '[') {
                // Must come before header(): the tables made by the ending section's dotted keys
                // have to be marked before the new header is checked against them. With [a] and
                // "b.c = 1", a later [a.b] is then refused.
                closeSection();
                current_ = header(root);
            } else {
                keyValue(*current_);
            }
            endOfLine();
        }
    }

    // The line and column (from 1, in characters) where the reader stands.
    [[noreturn]] void refuse(TOMLDocumentError error, std::string_view what) const {
        // escape() can step past the end before it refuses, so the position is cut back to the
        // text's size.
        const auto end = std::min(pos_, text_.size());
        std::size_t column = 1;
        for (std::size_t i = lineStart_; i < end; ++i) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a character
            // of several bytes advances the column by one.
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
        }
        throw TOMLDocumentFailure(error, line_, column, std::string(what));
    }
    [[noreturn]] void syntax(std::string_view what) const { refuse(TOMLDocumentError::syntax, what); }
    [[noreturn]] void defined(std::string_view what) const { refuse(TOMLDocumentError::duplicateKey, what); }
    // The limit also bounds the recursion of value(), freeze(), finished() and copied(), which go
    // one call deeper per level.
    void checkDepth(std::size_t depth) const {
        if (depth > maximumDepth) {
            refuse(TOMLDocumentError::tooDeep, "nested deeper than " + std::to_string(maximumDepth) + " levels");
        }
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // Gives '\0' past the end, so looking ahead needs no bounds check. A NUL byte in the text
    // looks the same, which is why loops that consume characters ask atEnd() as well.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool startsWith(std::string_view token) const { return text_.substr(pos_, token.size()) == token; }

    void skipBlanks() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t'))
            ++pos_;
    }
    // A comment up to the line's end; control characters other than tab are refused in it.
    void skipComment() {
        if (peek() != '#') return;
        while (!atEnd() && peek() != '\n') {
            const auto c = static_cast<unsigned char>(peek());
            // A carriage return passes only directly before a line feed. The loop then consumes it
            // as part of the comment and stops at the line feed, which newline() takes.
            if ((c < 0x20 && c != '\t' && !(c == '\r' && peek(1) == '\n')) || c == 0x7F) syntax("control character");
            ++pos_;
        }
    }
    // A line ending (LF or CR LF), or the end of the text.
    bool newline() {
        if (peek() == '\n') {
            ++pos_;
        } else if (peek() == '\r' && peek(1) == '\n') {
            pos_ += 2;
        } else {
            return false;
        }
        // Line endings have to be consumed through here, also inside arrays and multi-line
        // strings, or the positions in later failures would be wrong.
        ++line_;
        lineStart_ = pos_;
        return true;
    }
    // Blanks, a comment and the line ending after a header or a key/value pair.
    void endOfLine() {
        skipBlanks();
        skipComment();
        // The last line needs no line ending.
        if (atEnd()) return;
        if (!newline()) syntax("expected the end of the line");
    }
    // Blanks, comments and line endings inside an array.
    void skipArraySpace() {
        while (true) {
            skipBlanks();
            skipComment();
            if (!newline()) return;
        }
    }

    // --- keys ---------------------------------------------------------------------------------

    std::string simpleKey() {
        // Three quotes are tested first because basicString() and literalString() would read the
        // first two as an empty key. A quoted empty key is accepted, a bare one is not.
        const char c = peek();
        if (c == '"') {
            if (startsWith("\"\"\"")) syntax("a multi-line string is not a key");
            return basicString();
        }
        if (c == '\'') {
            if (startsWith("'''")) syntax("a multi-line string is not a key");
            return literalString();
        }
        const std::size_t start = pos_;
        while (!atEnd() && isBareKeyChar(peek()))
            ++pos_;
        if (pos_ == start) syntax("expected a key");
        return std::string(text_.substr(start, pos_ - start));
    }
    // Splits a dotted key and takes the blanks around each part, so `a . "b.c"` gives the two
    // parts a and b.c. The part count is checked as it grows, before any table is made for it.
    std::vector<std::string> key() {
        std::vector<std::string> parts;
        while (true) {
            skipBlanks();
            parts.push_back(simpleKey());
            checkDepth(parts.size());
            skipBlanks();
            if (peek() != '.') return parts;
            ++pos_;
        }
    }

    // --- tables -------------------------------------------------------------------------------

    // The tables the dotted keys of the section that ends went through are definitions now: a
    // later section can neither open them with a header nor extend them with dotted keys.
    void closeSection() {
        for (Node* node : dotted_)
            node->explicitlyDefined = true;
        dotted_.clear();
    }

    // The table for one header step below `parent`: made when missing; the last element of an
    // array of tables; refused over any other value.
    Node* descend(Node& parent, const std::string& name) {
        // A table that is already explicitly defined may still be passed through, so [a] followed
        // by [a.b] works; only header() refuses to open one again. For an array of tables the step
        // goes to the newest element, so [a.b] after two [[a]] headers lands in the second. That
        // list has an element whenever a later header reaches it, since header() adds one together
        // with it.
        Node* next = parent.member(name);
        if (next == nullptr) {
            auto made = std::make_unique<Node>();
            made->depth = parent.depth + 1;
            checkDepth(made->depth);
            return parent.add(name, std::move(made));
        }
        if (next->frozen) defined("cannot extend an inline table or a static array");
        if (next->kind == Kind::array && next->arrayOfTables) return next->items.back().get();
        if (next->kind != Kind::table) defined("a key is not a table");
        return next;
    }

    // Opens the section named by [path] or [[path]] and returns the table that takes its key/value
    // pairs. Every part but the last is only descended through; the last is defined here. Double
    // brackets must touch each other, because blanks are skipped only inside key().
    Node* header(Node& root) {
        ++pos_;
        const bool array = peek() == '[';
        if (array) ++pos_;
        const auto path = key();
        if (peek() != ']' || (array && peek(1) != ']')) syntax("expected the end of the header");
        pos_ += array ? 2 : 1;
        Node* parent = &root;
        for (std::size_t i = 0; i + 1 < path.size(); ++i)
            parent = descend(*parent, path[i]);
        const std::string& name = path.back();
        Node* existing = parent->member(name);
        if (array) {
            if (existing == nullptr) {
                auto list = std::make_unique<Node>();
                list->kind = Kind::array;
                list->arrayOfTables = true;
                list->depth = parent->depth + 1;
                checkDepth(list->depth);
                existing = parent->add(name, std::move(list));
            } else if (existing->kind != Kind::array || !existing->arrayOfTables) {
                defined("cannot add to a value that is not an array of tables");
            }
            // Each [[name]] appends a fresh table, so the same header may appear many times. The
            // element counts as explicitly defined from the start.
            auto element = std::make_unique<Node>();
            element->depth = existing->depth + 1;
            checkDepth(element->depth);
            element->explicitlyDefined = true;
            Node* table = element.get();
            existing->items.push_back(std::move(element));
            return table;
        }
        if (existing == nullptr) {
            // A table that exists only because a deeper header passed through it may still be
            // opened once: [a.b] and then [a] is fine, a second [a] is not.
            existing = descend(*parent, name);
        } else if (existing->kind != Kind::table || existing->explicitlyDefined || existing->frozen) {
            defined("table defined twice");
        }
        existing->explicitlyDefined = true;
        return existing;
    }

    // Reads one pair into `table`, for a section as well as for an inline table. With "a.b.c = 1",
    // tables a and b are made or reused and c is added to b.
    void keyValue(Node& table) {
        const auto path = key();
        if (peek() != '=') syntax("expected '='");
        ++pos_;
        skipBlanks();
        Node* parent = &table;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            Node* next = parent->member(path[i]);
            if (next == nullptr) {
                auto made = std::make_unique<Node>();
                made->depth = parent->depth + 1;
                checkDepth(made->depth);
                next = parent->add(path[i], std::move(made));
            } else if (next->kind != Kind::table || next->frozen || next->explicitlyDefined) {
                defined("dotted keys cannot extend this key");
            }
            // Within one section these tables stay open, so "a.b = 1" and "a.c = 2" can stand
            // together. They are noted here and closed when the next header begins. A table noted
            // twice does no harm.
            dotted_.push_back(next);
            parent = next;
        }
        // Checked before the value is read, so a duplicate is reported at the start of its value.
        if (parent->member(path.back()) != nullptr) defined("key defined twice");
        // The new local hides the method of the same name already in its own initialiser, hence
        // `this->`.
        auto value = this->value(parent->depth + 1);
        (void)parent->add(path.back(), std::move(value));
    }

    // --- values -------------------------------------------------------------------------------

    std::unique_ptr<Node> value(std::size_t depth) {
        // Runs before the recursion into array() or inlineTable(), so deep nesting is refused
        // before it can use up the stack.
        checkDepth(depth);
        auto node = std::make_unique<Node>();
        node->depth = depth;
        const char c = peek();
        if (c == '"') {
            node->kind = Kind::string;
            node->text = startsWith("\"\"\"") ? multilineString('"') : basicString();
        } else if (c == '\'') {
            node->kind = Kind::string;
            node->text = startsWith("'''") ? multilineString('\'') : literalString();
        } else if (c == '[') {
            array(*node);
        } else if (c == '{') {
            inlineTable(*node);
        } else if (startsWith("true") && !isBareKeyChar(peek(4))) {
            // A word that merely begins with true or false, such as "truely", fails the test for a
            // following key character. It falls to scalar(), which refuses it.
            node->kind = Kind::boolean;
            node->text = "true";
            pos_ += 4;
        } else if (startsWith("false") && !isBareKeyChar(peek(5))) {
            node->kind = Kind::boolean;
            node->text = "false";
            pos_ += 5;
        } else {
            scalar(*node);
        }
        return node;
    }

    void array(Node& node) {
        node.kind = Kind::array;
        node.frozen = true;
        ++pos_;
        while (true) {
            skipArraySpace();
            // Reached both at the start and after a comma, so [] and a trailing comma as in [1,
            // 2,] are accepted. In [,] the value reader finds an empty token and refuses it.
            if (peek() == ']') break;
            node.items.push_back(value(node.depth + 1));
            skipArraySpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ']') syntax("expected ',' or ']'");
            break;
        }
        ++pos_;
        freeze(node);
    }

    void inlineTable(Node& node) {
        // The table is not frozen while its own pairs are read, or keyValue() could not let dotted
        // keys share a table, as in {a.b = 1, a.c = 2}. Only blanks are skipped between the pairs,
        // so a line ending there is refused.
        node.kind = Kind::table;
        node.explicitlyDefined = true;
        ++pos_;
        skipBlanks();
        if (peek() == '}') {
            ++pos_;
            node.frozen = true;
            return;
        }
        while (true) {
            keyValue(node);
            skipBlanks();
            if (peek() == ',') {
                ++pos_;
                skipBlanks();
                // Without this test the next round would refuse the brace as a missing key, with a
                // less exact reason.
                if (peek() == '}') syntax("a trailing comma in an inline table");
                continue;
            }
            if (peek() != '}') syntax("expected ',' or '}'");
            ++pos_;
            break;
        }
        // The dotted keys inside stay inside: the whole table is frozen.
        freeze(node);
    }
    // A child already frozen was frozen with everything below it when its own reading ended, so
    // the walk does not enter it again.
    static void freeze(Node& node) {
        node.frozen = true;
        for (auto& item : node.items) {
            if (!item->frozen) freeze(*item);
        }
    }

    // A string character that the rules refuse: a control character other than tab.
    static bool isRefusedControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

    std::uint32_t hexEscape(std::size_t digits) {
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = peek();
            if (!isHexDigit(c)) syntax("bad unicode escape");
            // Setting bit 0x20 turns an upper-case letter into its lower-case form: 'C' becomes
            // 'c', and 'c' - 'a' + 10 is 12. Eight digits just fit in 32 bits, so the code cannot
            // overflow before the range check.
            code = code * 16 + static_cast<std::uint32_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++pos_;
        }
        // The surrogate range is refused even in pairs, so a character above 0xFFFF needs the
        // eight-digit form.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) syntax("escape is not a Unicode scalar value");
        return code;
    }
    void escape(std::string& out) {
        ++pos_; // the backslash
        const char c = peek();
        ++pos_;
        switch (c) {
        case 'b':
            out += '\b';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'f':
            out += '\f';
            break;
        case 'r':
            out += '\r';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'u':
            appendUtf8(out, hexEscape(4));
            break;
        case 'U':
            appendUtf8(out, hexEscape(8));
            break;
        default:
            syntax("unknown escape");
        }
    }

    std::string basicString() {
        ++pos_;
        std::string out;
        while (true) {
            // The end is tested before the character is used, because peek() gives '\0' there. A
            // line feed ends the search, so a forgotten quote is reported on its own line.
            if (atEnd() || peek() == '\n') syntax("unterminated string");
            const char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                escape(out);
                continue;
            }
            if (isRefusedControl(static_cast<unsigned char>(c))) syntax("control character in a string");
            out += c;
            ++pos_;
        }
    }

    // Takes the characters as written, backslashes included, so the result is a plain slice of the
    // text.
    std::string literalString() {
        ++pos_;
        const std::size_t start = pos_;
        while (true) {
            if (atEnd() || peek() == '\n') syntax("unterminated string");
            const char c = peek();
            if (c == '\'') break;
            if (isRefusedControl(static_cast<unsigned char>(c))) syntax("control character in a string");
            ++pos_;
        }
        std::string out(text_.substr(start, pos_ - start));
        ++pos_;
        return out;
    }

    // After the opening delimiter: a line ending right after it is not part of the string.
    void trimFirstNewline() { (void)newline(); }

    // Up to two quotes before the closing three belong to the string.
    bool closes(char quote, std::string& out) {
        // Takes the first three quotes as the delimiter and gives up to two more to the string;
        // being the same character, it does not matter which are which. After `a` and five quotes
        // the string is a"". A sixth stays unread and is refused by whatever expects the next
        // token.
        const std::string three(3, quote);
        if (!startsWith(three)) return false;
        pos_ += 3;
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) {
            out += quote;
            ++pos_;
        }
        return true;
    }

    // A multi-line string: basic (`quote` '"', with escapes and line-ending backslashes) or
    // literal ("'", taken as written); line endings inside read as LF.
    std::string multilineString(char quote) {
        // The closing delimiter is tried first, then escapes, then line endings, and only then the
        // control-character test. That order matters, since a line feed would otherwise be refused
        // as a control character. A lone carriage return still is.
        pos_ += 3;
        trimFirstNewline();
        std::string out;
        while (true) {
            if (atEnd()) syntax("unterminated string");
            if (closes(quote, out)) return out;
            if (quote == '"' && peek() == '\\') {
                // A backslash ending a line takes the line ending and the blanks after it.
                std::size_t look = pos_ + 1;
                while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t'))
                    ++look;
                if (look < text_.size() && (text_[look] == '\n' || (text_[look] == '\r' && look + 1 < text_.size() &&
                                                                    text_[look + 1] == '\n'))) {
                    // Goes on over blank lines and indentation up to the next other character, so
                    // "a\" at a line's end and "   b" on a later line read as "ab". Each line
                    // ending goes through newline() to keep the line count.
                    pos_ = look;
                    while (true) {
                        skipBlanks();
                        if (!newline()) break;
                    }
                    continue;
                }
                escape(out);
                continue;
            }
            if (newline()) {
                out += '\n';
                continue;
            }
            const char c = peek();
            if (isRefusedControl(static_cast<unsigned char>(c))) syntax("control character in a string");
            out += c;
            ++pos_;
        }
    }

    // --- numbers and date-times ---------------------------------------------------------------

    // Digits of `accept` with single underscores between them; false when there are none.
    static bool digitsWithUnderscores(std::string_view text, bool (*accept)(char)) {
        if (text.empty() || text.front() == '_' || text.back() == '_') return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '_') {
                // The next index exists because a trailing underscore was refused above. So 1_000
                // passes, while 1__000, _1 and 1_ do not.
                if (text[i + 1] == '_') return false;
            } else if (!accept(text[i])) {
                return false;
            }
        }
        return true;
    }
    static bool decimalInteger(std::string_view digits) {
        if (!digitsWithUnderscores(digits, isDigit)) return false;
        // Leading zeros are refused, but a single 0 is fine.
        return !(digits.size() > 1 && digits.front() == '0');
    }
    static std::string withoutUnderscores(std::string_view text) {
        std::string out;
        for (const char c : text) {
            if (c != '_') out += c;
        }
        return out;
    }
    static bool fitsInt64(std::string_view digits, int base, bool negative) {
        const std::string plain = withoutUnderscores(digits);
        std::uint64_t value = 0;
        const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value, base);
        if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) return false;
        // The digits come without their sign, and the negative side reaches one further:
        // 9223372036854775808 fits only after a minus. Values beyond 64 unsigned bits already
        // failed in from_chars.
        return negative ? value <= std::uint64_t{1} << 63 : value < std::uint64_t{1} << 63;
    }

    // Reads exactly `count` digits, or gives -1 when one is missing or is no digit. It checks its
    // own bounds, so callers may ask for positions past the end before they have looked at the
    // size.
    static int number(std::string_view text, std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (i >= text.size() || !isDigit(text[i])) return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    }
    // "HH:MM:SS" with an optional fraction from `at`; the index after it, or npos.
    static std::size_t timeOfDay(std::string_view text, std::size_t at) {
        const int hour = number(text, at, 2);
        const int minute = number(text, at + 3, 2);
        const int second = number(text, at + 6, 2);
        // The size is tested before the separators are indexed. Second 60 is allowed for a leap
        // second.
        if (text.size() < at + 8 || text[at + 2] != ':' || text[at + 5] != ':' || hour < 0 || hour > 23 || minute < 0 ||
            minute > 59 || second < 0 || second > 60) {
            return std::string_view::npos;
        }
        std::size_t end = at + 8;
        if (end < text.size() && text[end] == '.') {
            const std::size_t start = ++end;
            while (end < text.size() && isDigit(text[end]))
                ++end;
            if (end == start) return std::string_view::npos;
        }
        return end;
    }
    static bool dateTime(std::string_view text) {
        // Only a time of day has a colon at index 2, so this splits it from everything that starts
        // with a date. Such a time must fill the whole token and cannot have an offset.
        if (text.size() >= 8 && text[2] == ':') return timeOfDay(text, 0) == text.size();
        const int year = number(text, 0, 4);
        const int month = number(text, 5, 2);
        const int day = number(text, 8, 2);
        if (text.size() < 10 || text[4] != '-' || text[7] != '-' || year < 0 || month < 1 || month > 12 || day < 1) {
            return false;
        }
        static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The month was checked above, so the index is in range. For 2024-02-29 the year divides
        // by 4 and not by 100, and the limit is 28 + 1; for 1900-02-29 it stays 28.
        if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
        if (text.size() == 10) return true;
        if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
        std::size_t end = timeOfDay(text, 11);
        if (end == std::string_view::npos) return false;
        if (end == text.size()) return true;
        if ((text[end] == 'Z' || text[end] == 'z') && end + 1 == text.size()) return true;
        if (text[end] != '+' && text[end] != '-') return false;
        const int hours = number(text, end + 1, 2);
        const int minutes = number(text, end + 4, 2);
        // The size must match exactly before the colon is indexed. An offset such as +02:00 takes
        // six characters, and nothing may follow it.
        return text.size() == end + 6 && text[end + 3] == ':' && hours >= 0 && hours <= 23 && minutes >= 0 &&
               minutes <= 59;
    }
    // Takes decimal forms with a fraction, an exponent or both, and inf or nan with an optional
    // sign. Digits are needed on both sides of a dot, so "1." and ".5" fail. The whole part may
    // not have leading zeros, but the exponent may, as in 1e06. A plain integer gives false.
    static bool floatNumber(std::string_view text) {
        std::string_view body = text;
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
        if (body == "inf" || body == "nan") return true;
        const std::size_t exponent = body.find_first_of("eE");
        const std::string_view mantissa = body.substr(0, exponent);
        const std::size_t dot = mantissa.find('.');
        if (!decimalInteger(mantissa.substr(0, dot))) return false;
        if (dot != std::string_view::npos && !digitsWithUnderscores(mantissa.substr(dot + 1), isDigit)) return false;
        if (exponent != std::string_view::npos) {
            std::string_view power = body.substr(exponent + 1);
            if (!power.empty() && (power.front() == '+' || power.front() == '-')) power.remove_prefix(1);
            if (!digitsWithUnderscores(power, isDigit)) return false;
        }
        return dot != std::string_view::npos || exponent != std::string_view::npos;
    }

    // A number, a date-time or a time: the token runs to a blank followed by no date-time part,
    // a comma, a bracket, a brace, a comment or the line's end.
    void scalar(Node& node) {
        const std::size_t start = pos_;
        while (!atEnd()) {
            const char c = peek();
            if (c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r' || c == '\t') break;
            if (c == ' ') {
                // A date and a time may be parted by one space.
                const std::string_view sofar = text_.substr(start, pos_ - start);
                // For "1979-05-27 07:32:00" the first ten characters look like a date and two
                // digits and a colon follow, so the space joins the token. In "1979-05-27 # note"
                // they do not, and the token ends.
                if (sofar.size() == 10 && sofar[4] == '-' && isDigit(peek(1)) && isDigit(peek(2)) && peek(3) == ':') {
                    ++pos_;
                    continue;
                }
                break;
            }
            ++pos_;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        if (token.empty()) syntax("expected a value");
        node.text = std::string(token);
        // Here the token is matched whole against each form in turn, and one that fits none is
        // refused. Its spelling is kept as it is, so whoever needs the number has to deal with
        // signs, underscores and prefixes.
        if (dateTime(token)) {
            node.kind = Kind::dateTime;
            return;
        }
        std::string_view body = token;
        const bool negative = !body.empty() && body.front() == '-';
        const bool signed_ = !body.empty() && (body.front() == '+' || body.front() == '-');
        if (signed_) body.remove_prefix(1);
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            const char base = body[1];
            const std::string_view digits = body.substr(2);
            const auto accept = base == 'x'   ? +[](char c) { return isHexDigit(c); }
                                : base == 'o' ? +[](char c) { return c >= '0' && c <= '7'; }
                                              : +[](char c) { return c == '0' || c == '1'; };
            // Prefixed integers take no sign and must fit the positive 64-bit range, so
            // 0xFFFFFFFFFFFFFFFF is refused. Leading zeros after the prefix are allowed.
            if (signed_ || !digitsWithUnderscores(digits, accept) ||
                !fitsInt64(digits,
                           base == 'x'   ? 16
                           : base == 'o' ? 8
                                         : 2,
                           false)) {
                syntax("bad integer");
            }
            node.kind = Kind::integer;
            return;
        }
        if (decimalInteger(body)) {
            if (!fitsInt64(body, 10, negative)) syntax("integer out of range");
            node.kind = Kind::integer;
            return;
        }
        if (floatNumber(token)) {
            node.kind = Kind::floating;
            return;
        }
        syntax("expected a value");
    }

    std::string_view text_;
    Node* current_ = nullptr; // the table the current section's key/value pairs go into
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t lineStart_ = 0;
    std::vector<Node*> dotted_; // tables the current section's dotted keys went through (owned by the tree)
};

// The finished tree without the bookkeeping; its depth is bounded by maximumDepth.
TOMLValue finished(Node& node) {
    TOMLValue value;
    value.kind = node.kind;
    value.text = std::move(node.text);
    value.keys = std::move(node.keys);
    value.items.reserve(node.items.size());
    for (auto& item : node.items)
        value.items.push_back(finished(*item));
    return value;
}

// The tree as it stands, left as it is for reading on.
TOMLValue copied(const Node& node) {
    TOMLValue value;
    value.kind = node.kind;
    value.text = node.text;
    value.keys = node.keys;
    value.items.reserve(node.items.size());
    for (const auto& item : node.items)
        value.items.push_back(copied(*item));
    return value;
}

// What parse refuses before reading: a text too large, not UTF-8 or opening with a byte-order mark.
void checkText(std::string_view text) {
    if (text.size() > maximumBytes) throw TOMLDocumentFailure(TOMLDocumentError::tooLarge, 0, 0, "too large");
    if (!unicode::isValidUtf8(text)) {
        // Where the first byte that is not UTF-8 stands.
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (!unicode::isValidUtf8(text.substr(i, length))) break;
            if (lead == '\n') {
                ++line;
                // The shared increment below brings this to 1, the first column of the new line.
                column = 0;
            }
            ++column;
            i += length;
        }
        throw TOMLDocumentFailure(TOMLDocumentError::syntax, line, column, "not UTF-8 text");
    }
    // The mark is itself valid UTF-8, so the check above lets it through.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw TOMLDocumentFailure(TOMLDocumentError::syntax, 1, 1, "a byte-order mark");
    }
}

} // namespace

TOMLValue parse(std::string_view text) {
    checkText(text);
    Reader reader(text);
    const auto root = reader.document();
    return finished(*root);
}

// Reads the first `prefix` bytes and then the whole text in one pass. A failure in the prefix is
// thrown; a failure further on is stored in `whole`, and the prefix tree is still returned. The
// end of the prefix counts as the end of a line, so the cut should fall between lines: after "a =
// 1", a remaining "2" would be read as a new key.
Prefixed parsePrefixed(std::string_view whole, std::size_t prefix) {
    const std::string_view text = whole.substr(0, prefix);
    checkText(text);
    Reader reader(text);
    const auto root = reader.document();
    // Copied before reading on, because readOn() adds to the same tree and may leave it half
    // changed when it throws.
    Prefixed read{copied(*root), TOMLValue{}};
    try {
        checkText(whole);
        reader.readOn(*root, whole);
    } catch (const TOMLDocumentFailure& failure) {
        read.whole = failure;
        return read;
    }
    read.whole = finished(*root);
    return read;
}

// An empty path gives `root` itself. The result points into `root`, and a step through a missing
// key or a value that is not a table gives nullptr.
const TOMLValue* find(const TOMLValue& root, std::initializer_list<std::string_view> path) {
    const TOMLValue* at = &root;
    for (const auto key : path) {
        at = at->member(key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

} // namespace TOMLDocument
} // namespace tavrix
