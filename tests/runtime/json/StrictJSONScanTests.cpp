// The one-pass strict scan agrees with the JSON reader on what is valid, and finds the first
// repeated key in text order.
#include "runtime/json/StrictJSONScan.hpp"
#include "support/TextMutation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>

namespace tavrix::StrictJSONScanTests {
namespace {

constexpr std::size_t depthLimit = 512;

// Random single-byte edits of valid documents are judged exactly as the reader judges them.
TEST(StrictJSONScan, AgreesWithTheReaderOnMutatedTexts) {
    const std::string seeds[] = {
        R"({"a":[1,-0.5e+3,true,false,null,{"b":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}],"c":{}})",
        "\xEF\xBB\xBF { \"k\" : [ 0 , 1E2 , \"\xED\x9F\xBF\xF4\x8F\xBF\xBF\" ] }\n",
        R"([{"a":1},{"a":2}])",
        R"({"n":123456789012345678901234567890,"f":1e308,"g":1e-400,"h":-1.0E-2})",
    };
    const std::string alphabet =
        std::string("{}[]\":,.-+eE0123456789tfnul\\ u\t\r\n\x01\x7f") + "\xC3\xA9\xED\xA0\x80\xEF\xBB\xBF\xFF";
    std::mt19937 random(7);
    for (const std::string& seed : seeds) {
        test::forEachMutation(seed, alphabet, 4000, random, [](const std::string& text) {
            const bool reader = nlohmann::json::accept(text);
            const bool scan = StrictJSONScan::scan(text, depthLimit).syntaxValid;
            ASSERT_EQ(scan, reader) << text;
        });
    }
    for (const char* text : {"{\"a\":1e309}", "{\"a\":-2e308}", "{\"a\":1.8e308}", "{\"a\":1e-99999}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StrictJSONScan::scan(text, depthLimit).syntaxValid, nlohmann::json::accept(text));
    }
    const std::string huge = "{\"a\":" + std::string(400, '9') + "}";
    EXPECT_FALSE(StrictJSONScan::scan(huge, depthLimit).syntaxValid);
    EXPECT_FALSE(nlohmann::json::accept(huge));
}

// The repeated key reported is the first one in text order, decoded, at any depth.
TEST(StrictJSONScan, FirstDuplicateInTextOrder) {
    std::string manyKeys = "{";
    for (int k = 0; k < 40; ++k)
        manyKeys += "\"k" + std::to_string(k) + "\":0,";
    manyKeys += "\"k39\":1,\"k3\":1}";
    const std::tuple<const char*, std::string, const char*> rows[] = {
        {"none", R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", nullptr},
        {"plain", R"({"a":1,"a":2})", "a"},
        {"escaped", R"({"a":1,"\u0061":2})", "a"},
        {"inner before outer", R"({"x":{"b":1,"b":2},"x":3})", "b"},
        {"in an array", R"({"l":[{"q":1,"q":2}]})", "q"},
        {"large object keeps text order", manyKeys, "k39"},
    };
    for (const auto& [label, text, key] : rows) {
        SCOPED_TRACE(label);
        const auto result = StrictJSONScan::scan(text, depthLimit);
        ASSERT_TRUE(result.syntaxValid);
        if (key == nullptr) {
            EXPECT_FALSE(result.firstDuplicate);
        } else {
            ASSERT_TRUE(result.firstDuplicate);
            EXPECT_EQ(result.firstDuplicate->key, key);
        }
    }
}

} // namespace
} // namespace tavrix::StrictJSONScanTests
