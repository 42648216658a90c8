/*
 * Writes JSON in one canonical form and reads small integer-only documents strictly. Text is
 * produced in two ways: renderInto walks a parsed tree recursively, while Writer appends from
 * typed calls and holds its nesting state between them. Both send strings and keys through
 * appendQuoted, which escapes long text in slices with escapeSliceLength and writeEscaped. Reading
 * goes through object, where each check relies on the one before it. Most refusals throw Invalid,
 * but appendQuoted and writeEscaped report bad UTF-8 by their result, so their callers choose the
 * error.
 */
#include "runtime/json/NativeHandoffJSON.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <charconv>
#include <cstring>
#include <limits>

namespace tavrix::NativeHandoffJSON {

namespace {

void appendInteger(std::string& out, std::int64_t value) {
    // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Recurses once per nesting level. A throw leaves in out whatever was appended so far, so out is
// usable only after a normal return.
void renderInto(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null:
        out += "null";
        return;
    case Type::string:
        if (!appendQuoted(out, value.get_ref<const std::string&>())) fail(Invalid::json);
        return;
    case Type::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float: {
        // A float is refused even when its value is whole: 1.0 does not become 1. An unsigned
        // value passes only up to INT64_MAX.
        const auto number = integer(&value);
        if (!number) fail(Invalid::unsupportedNumber);
        appendInteger(out, *number);
        return;
    }
    case Type::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            renderInto(out, element);
        }
        out.push_back(']');
        return;
    }
    case Type::object: {
        // nlohmann's object is a std::map ordered by std::string's operator<, which
        // compares as unsigned bytes: exactly the canonical key order.
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            if (!appendQuoted(out, key)) fail(Invalid::json);
            out.push_back(':');
            renderInto(out, member);
        }
        out.push_back('}');
        return;
    }
    case Type::binary:
    case Type::discarded:
        break;
    }
    fail(Invalid::json);
}

bool isNumberEnd(std::uint8_t byte) noexcept {
    return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ' || byte == ',' || byte == ']' || byte == '}';
}

// Refuses every number token that is not a plain int64 integer. Runs only over text the
// strict check accepted, so strings are well formed and numbers stand outside them.
void requireIntegerNumbers(const Bytes& document) {
    const std::size_t size = document.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t byte = document[i];
        if (byte == '"') {
            ++i;
            while (i < size && document[i] != '"') {
                // A backslash and the byte after it are skipped together, so an escaped quote does
                // not end the string and digits later in it are not taken for a number.
                i += document[i] == '\\' ? 2 : 1;
            }
            ++i;
        } else if (byte == '-' || (byte >= '0' && byte <= '9')) {
            const std::size_t start = i;
            while (i < size && !isNumberEnd(document[i])) {
                const std::uint8_t c = document[i];
                if (c == '.' || c == 'e' || c == 'E') fail(Invalid::unsupportedNumber);
                ++i;
            }
            std::int64_t parsed = 0;
            const char* first = reinterpret_cast<const char*>(document.data()) + start;
            const char* last = reinterpret_cast<const char*>(document.data()) + i;
            const auto result = std::from_chars(first, last, parsed);
            // The whole token must be consumed and fit: 9223372036854775807 passes,
            // 9223372036854775808 is out of range and refused.
            if (result.ec != std::errc() || result.ptr != last) fail(Invalid::unsupportedNumber);
        } else {
            ++i;
        }
    }
}

bool isRefusedCategory(char32_t scalar) {
    const std::string_view category = unicode::generalCategory(scalar);
    // U+0020 is the one space separator let through; U+00A0, for example, is also Zs and is
    // refused.
    if (category == "Zs") return scalar != U' ';
    return category == "Zl" || category == "Zp" || category == "Cc" || category == "Cf" || category == "Cs" ||
           category == "Co" || category == "Cn";
}

} // namespace

char* writeEscaped(char* out, std::string_view text) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (true) {
        // Plain ASCII is copied as it is. A whole chunk is copied even when it stops early:
        // the room holds it, and the bytes past the stop are written over next.
        if (end - p >= 16) {
            const unsigned stops = JSONLexing::chunkStops(p);
            std::memcpy(out, p, 16);
            // The lowest set bit is the first byte that cannot be copied as it is: with bit 5
            // lowest, 5 bytes are kept. Zero is handled apart because __builtin_ctz is undefined
            // for it.
            const unsigned run = stops == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stops));
            out += run;
            p += run;
            if (stops == 0) continue;
        } else {
            // Fewer than 16 bytes remain, so a full chunk load would read past the end of the
            // text. Empty text also comes here, with a run of 0, and ends the loop.
            const std::size_t run = JSONLexing::plainRun(p, end);
            JSONLexing::copyShort(out, p, run);
            out += run;
            p += run;
            if (p == end) break;
        }
        if (!JSONLexing::writeEscape(out, p, end)) return nullptr;
    }
    return out;
}

std::size_t escapeSliceLength(std::string_view text) noexcept {
    if (text.size() <= escapeSlice) return text.size();
    // Cut before a lead or ASCII byte, so that no well-formed sequence is split.
    std::size_t cut = escapeSlice;
    // Three steps back are enough, as a UTF-8 sequence has at most three continuation bytes. If a
    // three-byte character starts at 65535, byte 65536 is a continuation byte, so the cut moves to
    // 65535 and the character opens the next slice.
    while (cut > escapeSlice - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// The text must not point into out, because growing out may move its buffer while the text is
// still being read.
bool appendQuoted(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    // Most text needs no escape: checked first, it is appended without the worst case's room.
    if (JSONLexing::plainRun(text.data(), text.data() + text.size()) == text.size()) {
        out.reserve(start + text.size() + 2);
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return true;
    }
    out.push_back('"');
    while (true) {
        const std::size_t slice = escapeSliceLength(text);
        const std::size_t at = out.size();
        // Makes the worst-case room first, since writeEscaped does no bounds check on out. For a
        // three-byte text with a quote in the middle this adds 18 bytes, of which 4 are used; the
        // resize after the call drops the rest.
        out.resize(at + escapedRoom(slice));
        char* const written = writeEscaped(out.data() + at, text.substr(0, slice));
        if (written == nullptr) {
            // Drops the opening quote and any slices already written, not just the failing one.
            out.resize(start);
            return false;
        }
        out.resize(static_cast<std::size_t>(written - out.data()));
        text.remove_prefix(slice);
        if (text.empty()) break;
    }
    out.push_back('"');
    return true;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    if (!appendQuoted(out, text)) fail(Invalid::json);
    return out;
}

std::string render(const nlohmann::json& value) {
    std::string out;
    renderInto(out, value);
    return out;
}

std::string renderWithMember(const nlohmann::json& value, std::string_view key, std::string_view memberText) {
    if (!value.is_object()) {
        return render(value);
    }
    std::string out;
    out.reserve(memberText.size() + 1024);
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendQuoted(out, name)) fail(Invalid::json);
        out.push_back(':');
        // The given text is inserted unchecked, so it must already be canonical. A key the object
        // lacks adds nothing: with {"a":1,"b":2}, key b and text [3] give {"a":1,"b":[3]}, while
        // key c leaves the object as render writes it.
        if (name == key) {
            out.append(memberText);
        } else {
            renderInto(out, member);
        }
    }
    out.push_back('}');
    return out;
}

// Runs before every value and decides the comma. After a key nothing is added, because key()
// already wrote the separator; in an array each element but the first gets a comma. At depth 0
// nothing is checked, so writing a single top-level value is up to the caller.
void Writer::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (depth_ == 0) return;
    Level& level = levels_[depth_ - 1];
    // A value inside an object comes after its key.
    if (level.object) fail(Invalid::json);
    if (!level.first) out_.push_back(',');
    level.first = false;
}

Writer& Writer::beginObject() {
    beforeValue();
    out_.push_back('{');
    // depth_, not the vector's size, says how many levels are open. The reference is taken only
    // after emplace_back, which may move the levels.
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.object = true;
    level.first = true;
    // The level may be left from a closed object. Clearing the key keeps its buffer; beginArray
    // can skip this because arrays never read lastKey.
    level.lastKey.clear();
    return *this;
}

Writer& Writer::endObject() {
    // A pending afterKey_ means the last key has no value yet, so closing here would write broken
    // JSON. endArray needs no such test: afterKey_ is set only directly inside an object, and
    // opening an array clears it.
    if (depth_ == 0 || !levels_[depth_ - 1].object || afterKey_) fail(Invalid::json);
    --depth_;
    out_.push_back('}');
    return *this;
}

Writer& Writer::beginArray() {
    beforeValue();
    out_.push_back('[');
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.object = false;
    level.first = true;
    return *this;
}

Writer& Writer::endArray() {
    if (depth_ == 0 || levels_[depth_ - 1].object) fail(Invalid::json);
    --depth_;
    out_.push_back(']');
    return *this;
}

Writer& Writer::key(std::string_view name) {
    if (depth_ == 0 || afterKey_) fail(Invalid::json);
    Level& level = levels_[depth_ - 1];
    if (!level.object) fail(Invalid::json);
    // std::string's order compares unsigned bytes: the canonical key order.
    if (!level.first && !(std::string_view(level.lastKey) < name)) fail(Invalid::json);
    if (!level.first) out_.push_back(',');
    level.first = false;
    level.lastKey.assign(name);
    if (!appendQuoted(out_, name)) fail(Invalid::json);
    out_.push_back(':');
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    beforeValue();
    if (!appendQuoted(out_, text)) fail(Invalid::json);
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    beforeValue();
    appendInteger(out_, value);
    return *this;
}

Writer& Writer::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

// The text is neither parsed nor checked; anything that is not one complete canonical value
// corrupts the output.
Writer& Writer::rendered(std::string_view text) {
    beforeValue();
    out_.append(text);
    return *this;
}

Bytes canonical(const nlohmann::json& value) { return toBytes(render(value)); }

// The order matters. The number scan assumes well-formed text, and both checks must precede the
// parse, which would quietly store 1.5 or an oversized integer as a double and merge repeated
// keys. A failure of the first check throws NativeJSONSettingError, not Invalid.
nlohmann::json object(const Bytes& document) {
    NativeJSONSetting::validateObject(document);
    requireIntegerNumbers(document);
    auto parsed = nlohmann::json::parse(document.begin(), document.end());
    if (!parsed.is_object()) fail(Invalid::json);
    return parsed;
}

bool isHash(std::string_view text) noexcept { return isSha256Hex(text); }

std::optional<std::int64_t> integer(const nlohmann::json* value) noexcept {
    if (value == nullptr) return std::nullopt;
    // is_number_integer is also true for unsigned values, which is how the parser stores 5 (but
    // not -5). They are kept out here so that a value above INT64_MAX reaches the range test below
    // instead of turning negative.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    return std::nullopt; // absent kinds, booleans and floating-point numbers
}

bool isBool(const nlohmann::json* value, bool expected) noexcept {
    return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

bool text(const std::optional<std::string>& value, std::size_t limit) {
    if (!value || value->empty() || value->size() > limit) return false;
    // Text is refused, not normalised: e followed by U+0301 composes to U+00E9, differs from the
    // input and fails.
    const auto composed = unicode::nfc(*value);
    if (!composed || *composed != *value) return false;
    // Catches a space at either end, which the category check below would let through.
    if (unicode::trimWhiteSpaceAndNewlines(*value) != *value) return false;
    const auto scalars = unicode::decode(*value);
    if (!scalars) return false;
    for (const char32_t scalar : *scalars) {
        if (isRefusedCategory(scalar)) return false;
    }
    return true;
}

} // namespace tavrix::NativeHandoffJSON
