/*
 * Converts the restricted JSON value to and from nlohmann::json and compares two such values. The
 * factories each fill one case of the variant, toJSON and fromJSON walk nested arrays and objects
 * recursively, and a failure at any depth leaves fromJSON as an exception. Text keeps its bytes in
 * both directions; normalisation happens only inside the comparison, so equal values can still
 * serialise differently.
 */
#include "runtime/bridge/NativeCanonicalJSON.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tavrix {

namespace {

// Text for which nfc gives no result stands for itself, so it is compared byte for byte instead of
// failing the comparison.
std::string canonicalText(const std::string& text) { return unicode::nfc(text).value_or(text); }

[[noreturn]] void mismatch() {
    fail(JSONDecodingError::typeMismatch, "Expected to decode a canonical JSON value but found another value");
}

} // namespace

NativeCanonicalJSON NativeCanonicalJSON::string(std::string text) {
    NativeCanonicalJSON value;
    value.value_ = std::move(text);
    return value;
}

// The parameter's exact type picks the variant alternative, and kind() is read back from that
// alternative's index, so the order of the variant must match the order of Kind.
NativeCanonicalJSON NativeCanonicalJSON::number(std::int64_t number) {
    NativeCanonicalJSON value;
    value.value_ = number;
    return value;
}

NativeCanonicalJSON NativeCanonicalJSON::boolean(bool flag) {
    NativeCanonicalJSON value;
    value.value_ = flag;
    return value;
}

NativeCanonicalJSON NativeCanonicalJSON::array(Array elements) {
    NativeCanonicalJSON value;
    value.value_ = std::move(elements);
    return value;
}

NativeCanonicalJSON NativeCanonicalJSON::object(Object members) {
    NativeCanonicalJSON value;
    value.value_ = std::move(members);
    return value;
}

nlohmann::json NativeCanonicalJSON::toJSON() const {
    switch (kind()) {
    case Kind::string:
        return text();
    case Kind::number:
        return integer();
    case Kind::boolean:
        return flag();
    case Kind::array: {
        // Starting from array() keeps an empty list as []; a default-constructed nlohmann value
        // would be null.
        auto out = nlohmann::json::array();
        for (const auto& element : elements())
            out.push_back(element.toJSON());
        return out;
    }
    case Kind::object: {
        auto out = nlohmann::json::object();
        for (const auto& [key, member] : members())
            out[key] = member.toJSON();
        return out;
    }
    case Kind::null:
        break;
    }
    return nullptr;
}

NativeCanonicalJSON NativeCanonicalJSON::fromJSON(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::null:
        return null();
    case Type::boolean:
        return boolean(json.get<bool>());
    case Type::number_integer:
        return number(json.get<std::int64_t>());
    // The nlohmann parser stores non-negative integers as unsigned, so a plain 5 arrives here.
    // 9223372036854775807 still fits, while 9223372036854775808 is refused before the cast could
    // turn it negative.
    case Type::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) mismatch();
        return number(static_cast<std::int64_t>(value));
    }
    case Type::string:
        return string(json.get<std::string>());
    case Type::array: {
        Array out;
        out.reserve(json.size());
        for (const auto& element : json)
            out.push_back(fromJSON(element));
        return array(std::move(out));
    }
    case Type::object: {
        Object out;
        for (const auto& [key, member] : json.items())
            out.emplace(key, fromJSON(member));
        return object(std::move(out));
    }
    // Floating-point values end here, even whole ones such as 1.0, and so do nlohmann's binary and
    // discarded values.
    default:
        break;
    }
    mismatch();
}

bool NativeCanonicalJSON::operator==(const NativeCanonicalJSON& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::string:
        // Identical bytes settle the common case without normalising. "e" followed by U+0301
        // equals U+00E9 only through the second test.
        return text() == other.text() || canonicalText(text()) == canonicalText(other.text());
    case Kind::number:
        return integer() == other.integer();
    case Kind::boolean:
        return flag() == other.flag();
    case Kind::array:
        return elements() == other.elements();
    case Kind::object: {
        // Keys compare as canonically equivalent text: pair members by their NFC key. Keys that
        // fold together keep the first member in byte order on both sides, so a value holding
        // one key in two forms still equals itself.
        const auto byCanonicalKey = [](const Object& members) {
            // The map points into the operand's own members, so it must not outlive this
            // comparison.
            std::map<std::string, const NativeCanonicalJSON*> out;
            for (const auto& [key, member] : members)
                out.emplace(canonicalText(key), &member);
            return out;
        };
        const auto mine = byCanonicalKey(members());
        const auto theirs = byCanonicalKey(other.members());
        // Sizes are compared after folding and before std::equal, which would otherwise read past
        // the end of a shorter right side. With "e" + U+0301 holding 1 and U+00E9 holding 2, the
        // first form sorts lower, so the object folds to one member with value 1.
        if (mine.size() != theirs.size()) return false;
        return std::equal(mine.begin(), mine.end(), theirs.begin(), [](const auto& left, const auto& right) {
            return left.first == right.first && *left.second == *right.second;
        });
    }
    case Kind::null:
        return true;
    }
    return false;
}

} // namespace tavrix
