/*
 * Builds MonitorJSONValue trees from JSON text or from an nlohmann document, and turns them back
 * into documents or scalar text. Both ways in are recursive and apply the same integer-or-double
 * split, but they bound depth differently: parse() gives the limit to its reader, while fromJSON()
 * counts levels itself in convert(). toJSON() and asString() switch on kind(), which is the index
 * of the active variant alternative, so the order of Kind and that of Storage must stay in step.
 */
#include "app/monitor/MonitorJSONValue.hpp"

#include "runtime/json/StrictJSONReader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrix {

namespace {

constexpr std::string_view notJSON = "The given data was not valid JSON.";
constexpr std::string_view tooDeep = "Nesting too deep";

// Reads one value and recurses for the contents of containers. It has no depth check of its own
// and relies on the limit parse() gives the reader.
MonitorJSONValue readValue(StrictJSONReader& reader) {
    switch (reader.peek()) {
    case StrictJSONReader::Kind::null:
        (void)reader.skipNull();
        return MonitorJSONValue{};
    case StrictJSONReader::Kind::boolean:
        return MonitorJSONValue(reader.boolean());
    case StrictJSONReader::Kind::number: {
        const auto number = reader.number();
        // The integer reading is tried first and double is the fallback: "7" becomes the integer
        // 7, while "7.0" becomes a double.
        if (const auto whole = StrictJSONReader::int64(number)) return MonitorJSONValue(*whole);
        return MonitorJSONValue(StrictJSONReader::toDouble(number));
    }
    case StrictJSONReader::Kind::string:
        return MonitorJSONValue(reader.string());
    case StrictJSONReader::Kind::array: {
        MonitorJSONValue::Array elements;
        reader.beginArray();
        while (reader.nextElement())
            elements.push_back(readValue(reader));
        return MonitorJSONValue(std::move(elements));
    }
    case StrictJSONReader::Kind::object: {
        MonitorJSONValue::Object members;
        reader.beginObject();
        while (const auto key = reader.nextKey()) {
            std::string name(*key);
            // Checked before the member is read, because emplace() would silently keep the first
            // of two equal keys. The text is the one parse() gives for the reader's own errors.
            if (members.contains(name)) JSONDecoding::corrupted("", notJSON);
            MonitorJSONValue member = readValue(reader);
            members.emplace(std::move(name), std::move(member));
        }
        return MonitorJSONValue(std::move(members));
    }
    }
    JSONDecoding::corrupted("", "Unsupported JSON value");
}

// `depth` is the number of containers already around `value`. With the limit at 512, the 512th
// nested container arrives with depth 511 and passes, and the 513th arrives with 512 and is
// refused. Scalars are not checked, as they add no level.
MonitorJSONValue convert(const nlohmann::json& value, std::size_t depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return MonitorJSONValue{};
    case nlohmann::json::value_t::boolean:
        return MonitorJSONValue(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return MonitorJSONValue(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto positive = value.get<std::uint64_t>();
        // nlohmann's parser stores non-negative integers as unsigned, so ordinary numbers such as
        // 5 come through here and must end up as int64. The range is tested before the cast, since
        // a larger value would not fit. Anything from 2^63 up becomes a double and may be rounded:
        // 2^64 - 1 turns into 2^64.
        if (positive <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return MonitorJSONValue(static_cast<std::int64_t>(positive));
        }
        return MonitorJSONValue(static_cast<double>(positive));
    }
    case nlohmann::json::value_t::number_float:
        return MonitorJSONValue(value.get<double>());
    case nlohmann::json::value_t::string:
        return MonitorJSONValue(value.get<std::string>());
    case nlohmann::json::value_t::array: {
        if (depth >= MonitorJSONValue::maximumDepth) JSONDecoding::corrupted("", tooDeep);
        MonitorJSONValue::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value)
            elements.push_back(convert(element, depth + 1));
        return MonitorJSONValue(std::move(elements));
    }
    case nlohmann::json::value_t::object: {
        if (depth >= MonitorJSONValue::maximumDepth) JSONDecoding::corrupted("", tooDeep);
        MonitorJSONValue::Object members;
        for (const auto& [key, member] : value.items())
            members.emplace(key, convert(member, depth + 1));
        return MonitorJSONValue(std::move(members));
    }
    // Reached for the nlohmann types that have no JSON counterpart, such as binary.
    default:
        JSONDecoding::corrupted("", "Unsupported JSON value");
    }
}

} // namespace

std::optional<std::string> MonitorJSONValue::asString() const {
    switch (kind()) {
    case Kind::boolean:
        return std::get<bool>(storage) ? "true" : "false";
    case Kind::integer:
        return std::to_string(std::get<std::int64_t>(storage));
    case Kind::real: {
        // The shortest text that reads back, in plain decimals where the platform writes them
        // (1e-4 up to 2^53: "100000.0", "0.0001"), with an exponent only outside that range.
        const double value = std::get<double>(storage);
        // The magnitude makes the range test work for negative numbers too. Zero falls below 1e-4
        // and takes the second branch, which prints "0" and ends as "0.0". Fixed notation has to
        // be forced inside the range: left to choose, to_chars would write 100000 as "1e+05"
        // because that is shorter.
        const double magnitude = std::fabs(value);
        char buffer[400];
        const auto result = magnitude >= 1e-4 && magnitude < 9007199254740992.0
                                ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                                : std::to_chars(buffer, buffer + sizeof buffer, value);
        std::string text(buffer, result.ptr);
        // A whole number prints without a point ("2"); its text form keeps one ("2.0").
        if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
        return text;
    }
    case Kind::string:
        return std::get<std::string>(storage);
    case Kind::array:
    case Kind::object:
    case Kind::null:
        break;
    }
    return std::nullopt;
}

// A null pointer means there is no such member or this is not an object; a member holding null
// still gives a valid pointer, to a null value. The pointer leads into this value's map and lasts
// only as long as that entry.
const MonitorJSONValue* MonitorJSONValue::operator[](std::string_view key) const noexcept {
    const auto* members = object();
    if (!members) return nullptr;
    const auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
}

MonitorJSONValue MonitorJSONValue::parse(std::string_view text) {
    try {
        StrictJSONReader reader(text, maximumDepth);
        MonitorJSONValue value = readValue(reader);
        reader.finish();
        return value;
    } catch (const Error<StrictJSONReaderError>&) {
        JSONDecoding::corrupted("", notJSON);
    }
}

// Depth starts at 0 for whatever is passed in, so a member handed over by DocumentReader is
// counted from itself and not from the top of its document.
MonitorJSONValue MonitorJSONValue::fromJSON(const nlohmann::json& document) { return convert(document, 0); }

nlohmann::json MonitorJSONValue::toJSON() const {
    switch (kind()) {
    case Kind::boolean:
        return std::get<bool>(storage);
    case Kind::integer:
        return std::get<std::int64_t>(storage);
    case Kind::real:
        return std::get<double>(storage);
    case Kind::string:
        return std::get<std::string>(storage);
    case Kind::array: {
        // Started as an explicit array, because a default nlohmann value is null and an empty
        // array would then be written as null. The object case below does the same.
        auto out = nlohmann::json::array();
        for (const auto& element : std::get<Array>(storage))
            out.push_back(element.toJSON());
        return out;
    }
    case Kind::object: {
        auto out = nlohmann::json::object();
        for (const auto& [key, member] : std::get<Object>(storage))
            out[key] = member.toJSON();
        return out;
    }
    case Kind::null:
        break;
    }
    return nullptr;
}

} // namespace tavrix
