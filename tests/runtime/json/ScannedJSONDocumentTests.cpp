// The document built from a text the strict scan accepted is the JSON reader's document of that
// text, value for value and type for type, and the readers that use it answer as before.
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/ScannedJSONDocument.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/json/StrictJSONScan.hpp"
#include "support/TextMutation.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace tavrix::ScannedJSONDocumentTests {
namespace {

using JSON = nlohmann::json;

constexpr std::size_t depthLimit = 512;

// Where two documents first differ in a value or in a type (number_unsigned, number_integer and
// number_float apart), as a path; empty when they are the same.
std::string firstDifference(const JSON& a, const JSON& b, const std::string& path = "$") {
    if (a.type() != b.type()) return path + ": " + a.type_name() + " against " + b.type_name();
    if (a.is_object()) {
        if (a.size() != b.size()) return path + ": member counts";
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key()) return path + ": keys " + ia.key() + " and " + ib.key();
            if (auto found = firstDifference(*ia, *ib, path + "." + ia.key()); !found.empty()) return found;
        }
        return {};
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return path + ": element counts";
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto found = firstDifference(a[i], b[i], path + "[" + std::to_string(i) + "]"); !found.empty())
                return found;
        return {};
    }
    if (a.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // Bit for bit: -0.0 and 0.0 differ.
        return std::memcmp(&x, &y, sizeof x) == 0 ? std::string() : path + ": " + a.dump() + " against " + b.dump();
    }
    return a == b ? std::string() : path + ": " + a.dump() + " against " + b.dump();
}

// The scan accepts the text; the built document and the reader's are the same.
void expectSameAsTheReader(const std::string& text) {
    const auto scanned = StrictJSONScan::scan(text, depthLimit);
    ASSERT_TRUE(scanned.syntaxValid) << text;
    ASSERT_FALSE(scanned.firstDuplicate) << text;
    const auto built = ScannedJSONDocument::build(text);
    ASSERT_TRUE(built.has_value()) << text;
    const JSON read = JSON::parse(text);
    EXPECT_EQ(firstDifference(*built, read), "") << text;
}

// Every kind of token, each number class at its edges, escapes, a byte-order mark and blanks,
// keys in and out of order: the same document, the same types.
TEST(ScannedJSONDocument, TheReadersDocumentForEveryKindOfToken) {
    const struct {
        const char* label;
        std::string text;
    } rows[] = {
        {"scalars", R"([true,false,null,"",0,1,-1])"},
        {"unsigned edge", R"([18446744073709551615,9223372036854775807,9223372036854775808])"},
        {"past unsigned: a double", R"([18446744073709551616,123456789012345678901234567890])"},
        {"signed edge", R"([-9223372036854775808,-9223372036854775807])"},
        {"past signed: a double", R"([-9223372036854775809,-99999999999999999999])"},
        {"zeros", R"([0,-0,0.0,-0.0,0e0,-0E-0])"},
        {"reals", R"([1.5,-0.5e+3,1E2,1e308,-1.7976931348623157e308,4.9e-324,2.2250738585072014e-308,0.1])"},
        {"rounding",
         R"([0.30000000000000004,9007199254740993,1.00000000000000011102230246251565404236316680908203125])"},
        {"escapes", R"({"s":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000 end"})"},
        {"raw UTF-8", "{\"한국어\":\"\xED\x9F\xBF\xF4\x8F\xBF\xBF 설정\"}"},
        {"escaped key", R"({"\u0061b":1,"b":2})"},
        {"keys out of order", R"({"z":1,"a":{"y":[],"b":{}},"m":[[],[{}]]})"},
        {"byte-order mark and blanks", "\xEF\xBB\xBF \t\r\n{ \"k\" : [ 0 , 1 ] , \"e\" : { } }\n "},
        {"a bare string", R"("just text")"},
        {"a bare number", "  -12.5e-3  "},
        {"long strings", "[\"" + std::string(100, 'a') + "\",\"" + std::string(100, 'b') + "\\n\"]"},
        {"deep", std::string(500, '[') + "7" + std::string(500, ']')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        expectSameAsTheReader(row.text);
    }
}

// Every accepted text among random edits of valid documents builds the reader's document.
TEST(ScannedJSONDocument, TheReadersDocumentForMutatedTexts) {
    const std::string seeds[] = {
        R"({"a":[1,-0.5e+3,true,false,null,{"b":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}],"c":{},"d":18446744073709551615})",
        "\xEF\xBB\xBF { \"k\" : [ 0 , 1E2 , \"\xED\x9F\xBF\xF4\x8F\xBF\xBF\" ] }\n",
        R"([{"a":1},{"a":2},-9223372036854775808,0.1,12345678901234567890123])",
    };
    const std::string alphabet = std::string("{}[]\":,.-+eE0123456789tfnul\\ u\t\n") + "\xC3\xA9";
    std::mt19937 random(11);
    int accepted = 0;
    for (const std::string& seed : seeds) {
        test::forEachMutation(seed, alphabet, 3000, random, [&](const std::string& text) {
            const auto scanned = StrictJSONScan::scan(text, depthLimit);
            if (!scanned.syntaxValid || scanned.firstDuplicate) return;
            ++accepted;
            expectSameAsTheReader(text);
        });
    }
    EXPECT_GT(accepted, 500);
}

// A number that underflows the double range is left to the reader, which makes it the C
// library's nearest double; both readers that build documents still answer the reader's.
TEST(ScannedJSONDocument, AnUnderflowIsLeftToTheReader) {
    const std::string text = R"({"tiny":1e-400,"k":[1]})";
    ASSERT_TRUE(StrictJSONScan::scan(text, depthLimit).syntaxValid);
    EXPECT_FALSE(ScannedJSONDocument::build(text).has_value());
    EXPECT_EQ(firstDifference(OutsideJSON::parse(text, depthLimit), JSON::parse(text)), "");
    StrictJSONReader reader(text, 64);
    EXPECT_EQ(firstDifference(reader.value(), JSON::parse(text)), "");
}

// The outside reader keeps its answers for what the scan does not take: a repeated key has its
// last value, a text too deep or not JSON is discarded.
TEST(ScannedJSONDocument, TheOutsideReaderKeepsItsAnswersForTheRest) {
    EXPECT_EQ(OutsideJSON::parse(R"({"a":1,"a":2})", depthLimit), JSON::parse(R"({"a":1,"a":2})"));
    EXPECT_TRUE(OutsideJSON::parse("[[1]]", 1).is_discarded());
    EXPECT_FALSE(OutsideJSON::parse("[[1]]", 2).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("{\"a\":", depthLimit).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("{\"a\":1e400}", depthLimit).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("[1] x", depthLimit).is_discarded());
}

} // namespace
} // namespace tavrix::ScannedJSONDocumentTests
