// Integers read through the typed decoder: every value outside 64 bits, with a fraction, or not a
// number at all is refused with a typed error before it is converted (the replay runs under
// UBSan, which reports a conversion out of range); whole numbers within range still decode.
#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// A document read as the stores read their files.
JSON parsed(const std::string& text) {
    StrictJSONReader reader(text, 64);
    JSON document = reader.value();
    reader.finish();
    return document;
}

struct Field {
    const char* label;
    std::string before; // the document's text up to the value
    std::string after;
    std::function<std::int64_t(const JSON&)> decode;
};

const Field fields[] = {
    {"intake span start", R"({"start":)", R"(,"end":1})",
     [](const JSON& d) { return NativeIntentSourceSpan::fromJSON(d).start; }},
    {"intake span end", R"({"start":1,"end":)", "}",
     [](const JSON& d) { return NativeIntentSourceSpan::fromJSON(d).end; }},
    {"task request timeout", R"({"timeoutSeconds":)", R"(,"stdoutLimitBytes":1,"stderrLimitBytes":1})",
     [](const JSON& d) { return NativeTaskExecutionLimits::fromJSON(d).timeoutSeconds; }},
    {"task request stderr limit", R"({"timeoutSeconds":1,"stdoutLimitBytes":1,"stderrLimitBytes":)", "}",
     [](const JSON& d) { return NativeTaskExecutionLimits::fromJSON(d).stderrLimitBytes; }},
    {"bare value", "", "", [](const JSON& d) { return JSONDecoding::int64(d, "value"); }},
};

TEST(JSONDecodingIntegerTest, ValuesPastSixtyFourBitsAreRefusedBeforeConversion) {
    const std::pair<const char*, const char*> refused[] = {
        {"2^63", "9223372036854775808"},
        {"-2^63-1", "-9223372036854775809"},
        {"2^63 as a fraction", "9223372036854775808.0"},
        {"-2^63 as an exponent", "-9.223372036854775808e18"},
        {"past 2^64", "92233720036854775807"},
        {"1e300", "1e300"},
        {"-1e300", "-1e300"},
        {"9.5", "9.5"},
        {"smallest fraction", "5e-324"},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.label);
        for (const auto& [label, value] : refused) {
            SCOPED_TRACE(label);
            EXPECT_THROW_CASE((void)field.decode(parsed(field.before + value + field.after)),
                              JSONDecodingError::dataCorrupted);
        }
        // Text that is no JSON number never reaches the decoder; as a string it is the wrong type.
        for (const char* value : {"NaN", "-Infinity", "1e400", "0x10"}) {
            SCOPED_TRACE(value);
            EXPECT_THROW_CASE((void)parsed(field.before + value + field.after), StrictJSONReaderError::malformed);
            EXPECT_THROW_CASE((void)field.decode(parsed(field.before + "\"" + value + "\"" + field.after)),
                              JSONDecodingError::typeMismatch);
        }
    }
}

TEST(JSONDecodingIntegerTest, WholeNumbersWithinRangeDecode) {
    const std::pair<const char*, std::int64_t> accepted[] = {
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"1e3", 1000},
        {"-2.0", -2},
        {"-0.0", 0},
        {"9.2233720368547748e18", 9223372036854774784},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.label);
        for (const auto& [value, expected] : accepted) {
            SCOPED_TRACE(value);
            EXPECT_EQ(field.decode(parsed(field.before + value + field.after)), expected);
        }
    }
}

// An optional integer member: missing or null is nothing, a whole number its value, and anything
// else is refused as the required member is.
TEST(JSONDecodingIntegerTest, OptionalMembersAreNothingOrDecoded) {
    EXPECT_EQ(JSONDecoding::optionalInt64(parsed(R"({})"), "limit"), std::nullopt);
    EXPECT_EQ(JSONDecoding::optionalInt64(parsed(R"({"limit":null})"), "limit"), std::nullopt);
    EXPECT_EQ(JSONDecoding::optionalInt64(parsed(R"({"limit":7})"), "limit"), std::optional<std::int64_t>(7));
    for (const char* text : {R"({"limit":"7"})", R"({"limit":1.5})", R"({"limit":1e19})", R"({"limit":true})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)JSONDecoding::optionalInt64(parsed(text), "limit"), Error<JSONDecodingError>);
    }
}

} // namespace
} // namespace tavrix
