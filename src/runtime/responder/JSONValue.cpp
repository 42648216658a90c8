/*
 * Compares JSON value trees and writes a tree as canonical text. Both walk the tree by recursion
 * and pick the treatment of a node from the alternative its variant holds. The writing calls
 * append to one string owned by the outermost call, and a single quoting routine serves string
 * values, member names and the public quote call, so a text is escaped alike wherever it appears.
 * The byte form is converted from that same text.
 */
#include "runtime/responder/JSONValue.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"

#include <algorithm>
#include <cstdio>

namespace tavrix {

// Texts and member names compare under canonical equivalence, objects without regard to member
// order (names are unique within an object), everything else by value.
bool JSONValue::operator==(const JSONValue& other) const {
    // Different alternatives are unequal at once, so the integer 1 does not equal the literal 1.0.
    // The std::get calls below rely on this, since they throw when the other side holds another
    // alternative.
    if (value.index() != other.value.index()) return false;
    if (const auto* text = std::get_if<std::string>(&value)) {
        return unicode::canonicallyEqual(*text, std::get<std::string>(other.value));
    }
    if (const auto* elements = std::get_if<Array>(&value)) {
        const auto& others = std::get<Array>(other.value);
        // The four-iterator form also compares lengths, so [1] and [1,2] differ without a read
        // past the shorter array.
        return std::equal(elements->begin(), elements->end(), others.begin(), others.end());
    }
    if (const auto* members = std::get_if<Object>(&value)) {
        const auto& others = std::get<Object>(other.value);
        // The search below goes one way, from the left members to the right ones. Equal sizes
        // together with unique names make that enough; without this test {"a":1} would equal
        // {"a":1,"b":2}.
        if (members->size() != others.size()) return false;
        return std::all_of(members->begin(), members->end(), [&](const Member& member) {
            return std::any_of(others.begin(), others.end(), [&](const Member& candidate) {
                return unicode::canonicallyEqual(member.first, candidate.first) && member.second == candidate.second;
            });
        });
    }
    // Null, booleans, integers and number literals end here. Literals compare as text, so 1.0 and
    // 1.00 are different.
    return value == other.value;
}

namespace {

void appendCanonical(std::string& out, const JSONValue& node);

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendCanonical(std::string& out, const JSONValue& node) {
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, JSONValue::Null>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(value);
            } else if constexpr (std::is_same_v<T, JSONValue::NumberLiteral>) {
                out += value.text;
            } else if constexpr (std::is_same_v<T, std::string>) {
                appendQuoted(out, value);
            } else if constexpr (std::is_same_v<T, JSONValue::Array>) {
                out += '[';
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (i > 0) out += ',';
                    appendCanonical(out, value[i]);
                }
                out += ']';
            } else {
                // UTF-8 byte order is code point order, and a proper prefix sorts first.
                std::vector<const JSONValue::Member*> members;
                members.reserve(value.size());
                for (const auto& member : value)
                    members.push_back(&member);
                // Pointers are sorted instead of members, so the const node keeps its document
                // order.
                std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
                    return std::string_view(a->first) < std::string_view(b->first);
                });
                out += '{';
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (i > 0) out += ',';
                    appendQuoted(out, members[i]->first);
                    out += ':';
                    appendCanonical(out, members[i]->second);
                }
                out += '}';
            }
        },
        node.value);
}

} // namespace

// The reference points into this node and holds only while the node lives and its value is not
// replaced.
const JSONValue::Object& JSONValue::object(std::string_view name) const {
    if (const auto* members = std::get_if<Object>(&value)) return *members;
    fail(NativeProjectResponderVerificationError::invalidContract, std::string(name) + "_object_required");
}

std::string JSONValue::canonical() const {
    std::string out;
    appendCanonical(out, *this);
    return out;
}

Bytes JSONValue::canonicalData() const { return toBytes(canonical()); }

std::string JSONValue::quote(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

} // namespace tavrix
