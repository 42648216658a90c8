/*
 * Turns an nlohmann::json tree into compact or pretty text, or into the SHA-256 hex digest of the
 * compact text. The entry points set up a Writer, whose write() walks the tree recursively and
 * appends to one string. With a digest set, handOn() empties that string into the hasher on the
 * way and the entry point hashes what is left. Strings and keys go through appendQuoted and floats
 * through formatDouble, which other encoders can call by themselves to get the same bytes. Nothing
 * here sorts: key order is the order in which the json object iterates.
 */
#include "runtime/json/PlatformJSON.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONLexing.hpp"

#include <charconv>
#include <cmath>

namespace tavrix::PlatformJSON {

namespace {

// The run a writer that escapes "/" copies as it is.
std::size_t slashedRun(const char* p, const char* end) noexcept {
    const char* q = p;
    while (q < end) {
        const auto c = static_cast<unsigned char>(*q);
        // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative, pass for controls below 0x20 and be escaped.
        if (c < 0x20 || c == '"' || c == '\\' || c == '/') break;
        ++q;
    }
    return static_cast<std::size_t>(q - p);
}

void appendNumber(std::string& out, const nlohmann::json& value) {
    // The unsigned test has to come first, because is_number_integer() is also true for unsigned
    // values. Read as int64, 18446744073709551615 would come out as -1.
    if (value.is_number_unsigned()) {
        out += std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        out += std::to_string(value.get<std::int64_t>());
    } else {
        out += formatDouble(value.get<double>());
    }
}

// The level of a container's members: refuses a container past the writer's depth.
std::size_t inner(std::size_t depth) {
    // `depth` counts the containers already open, so a container at depth 511 is the 512th and
    // passes, while one at 512 is refused. Scalars never come here and may sit inside the deepest
    // container.
    if (depth >= maximumDepth) fail(PlatformJSONError::tooDeep);
    return depth + 1;
}

// About the bytes the compact form of `value` takes (escapes and long numbers not counted),
// so a writer can size its buffer once. `depth` counts the containers around `value`.
std::size_t compactSize(const nlohmann::json& value, std::size_t depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::array: {
        const std::size_t level = inner(depth);
        // Two brackets and one comma between neighbours; the empty test keeps size() - 1 from
        // wrapping. For [1,2,3] this gives 2 + 2 + 3 * 4 = 16, where the text takes 7 bytes.
        std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& element : value) {
            size += compactSize(element, level);
        }
        return size;
    }
    case nlohmann::json::value_t::object: {
        const std::size_t level = inner(depth);
        std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& [key, member] : value.items()) {
            // The 3 stands for the key's two quotes and the colon, so {"a":1} counts 2 + 1 + 3 + 4
            // = 10.
            size += key.size() + 3 + compactSize(member, level);
        }
        return size;
    }
    default:
        // Exact for null and true, one short for false and a rough guess for numbers. A low total
        // costs only a later growth of the string, not a wrong result.
        return 4;
    }
}

// Output gathered before it goes to a digest instead of a string.
constexpr std::size_t digestPieceBytes = 65536;

// State of one walk. `out` is the sole destination, so whatever is appended must stay in document
// order, also across the pieces given to the digest.
struct Writer {
    std::string out;
    Slash slash;
    bool pretty;
    // When set, the output is handed on in pieces and `out` only holds the latest one.
    Sha256Hasher* digest = nullptr;

    void handOn() {
        // Without a digest this does nothing and `out` keeps the whole text. It runs between
        // members, so a piece can be larger than 65536 bytes when one member is a long string. A
        // last piece below the limit stays in `out` for the caller to hash.
        if (digest != nullptr && out.size() >= digestPieceBytes) {
            digest->update(asBytes(out));
            out.clear();
        }
    }

    void indent(std::size_t level) { out.append(level * 2, ' '); }

    // `level` counts the containers around `value`.
    void write(const nlohmann::json& value, std::size_t level) {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::string:
            appendQuoted(out, value.get_ref<const std::string&>(), slash);
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            appendNumber(out, value);
            break;
        case nlohmann::json::value_t::array: {
            (void)inner(level);
            out.push_back('[');
            // An empty array gets this line feed too, and a second one before its closing bracket:
            // at level 0 the pretty form of [] is "[", two line feeds, "]".
            if (pretty) out.push_back('\n');
            bool first = true;
            for (const auto& element : value) {
                // The separator goes before each element but the first, so no comma can trail the
                // last one.
                if (!first) out += pretty ? ",\n" : ",";
                first = false;
                if (pretty) indent(level + 1);
                write(element, level + 1);
                handOn();
            }
            if (pretty) {
                out.push_back('\n');
                // The closing bracket lines up with the line that opened the container, one step
                // left of the elements: at level 1 they are indented by 4 blanks and the bracket
                // by 2.
                indent(level);
            }
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::object: {
            // nlohmann's default object is a std::map: keys already in byte order.
            (void)inner(level);
            out.push_back('{');
            if (pretty) out.push_back('\n');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += pretty ? ",\n" : ",";
                first = false;
                if (pretty) indent(level + 1);
                // Keys take the same escaping as string values, including the choice for "/".
                appendQuoted(out, key, slash);
                out += pretty ? " : " : ":";
                write(member, level + 1);
                handOn();
            }
            if (pretty) {
                out.push_back('\n');
                indent(level);
            }
            out.push_back('}');
            break;
        }
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            // These two kinds have no JSON text. They are refused with the same error as a NaN, so
            // invalidNumber does not always mean a number.
            fail(PlatformJSONError::invalidNumber);
        }
    }
};

} // namespace

// Alternates between copying a run that needs no escape and escaping the one byte that ended it.
// Bytes from 0x80 up are not checked to be valid UTF-8 here when slashedRun picks the runs.
void appendQuoted(std::string& out, std::string_view text, Slash slash) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // Copy the run that needs no escape in one piece.
        const std::size_t run = slash == Slash::unescaped ? JSONLexing::verbatimRun(p, end) : slashedRun(p, end);
        out.append(p, run);
        p += run;
        // The run may reach the end of the text, and then there is no byte left to read.
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        // Meant for Slash::escaped only. For the other setting this relies on verbatimRun passing
        // over "/", since the switch itself does not look at `slash`.
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    out.push_back('"');
}

std::string formatDouble(double value) {
    if (!std::isfinite(value)) {
        fail(PlatformJSONError::invalidNumber);
    }
    // The bound keeps the cast to long long in range. 2.0 becomes "2", while 1e15 itself goes on
    // to to_chars and becomes "1e+15".
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        // -0.0 compares equal to 0 and would lose its sign in the integer cast below, so zero is
        // settled first.
        if (value == 0) {
            // Negative zero keeps its sign and stays a float when read back.
            return std::signbit(value) ? "-0.0" : "0";
        }
        return std::to_string(static_cast<long long>(value));
    }
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so the buffer cannot run out and result.ec needs no test.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string quoted(std::string_view text, Slash slash) {
    std::string out;
    appendQuoted(out, text, slash);
    return out;
}

std::string compactSorted(const nlohmann::json& value, Slash slash) {
    Writer writer{{}, slash, false};
    // The size pass makes the same depth check as the writer, so a value nested too deep is
    // refused before any text is written.
    writer.out.reserve(compactSize(value, 0));
    writer.write(value, 0);
    // A member of a local is not moved by a plain return; without std::move the whole text would
    // be copied.
    return std::move(writer.out);
}

std::string compactSortedSHA256(const nlohmann::json& value, Slash slash) {
    Sha256Hasher hasher;
    Writer writer{{}, slash, false, &hasher};
    writer.out.reserve(digestPieceBytes);
    writer.write(value, 0);
    // Hashes what handOn() left behind, at least the closing bracket. For a scalar at the top, or
    // a small document, this is the entire text.
    hasher.update(asBytes(writer.out));
    const Sha256Digest digest = hasher.finish();
    return hexLower(digest);
}

std::string prettySorted(const nlohmann::json& value, Slash slash) {
    Writer writer{{}, slash, true};
    writer.write(value, 0);
    return std::move(writer.out);
}

void appendPrettySorted(std::string& out, const nlohmann::json& value, std::size_t level, Slash slash) {
    // The Writer takes over the caller's buffer, so the text already in it is not copied, and
    // gives it back below.
    Writer writer{std::move(out), slash, true};
    // Starting at `level` sets the indentation and also uses up depth: at level 510 the value may
    // add only two nested containers.
    writer.write(value, level);
    out = std::move(writer.out);
}

} // namespace tavrix::PlatformJSON
