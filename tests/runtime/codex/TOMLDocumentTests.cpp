#include "runtime/codex/TOMLDocument.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace tavrix {
namespace {

using Kind = TOMLValue::Kind;

// Documents the rules accept, each with one value it must hold.
TEST(TOMLDocumentTest, ReadsWhatTheRulesAllow) {
    struct Case {
        const char* label;
        std::string text;
        std::initializer_list<std::string_view> path;
        Kind kind;
        std::string value;
    };
    const Case cases[] = {
        {"empty", "", {}, Kind::table, ""},
        {"comments and blank lines", "# c\n\n  \t\na = 1 # one\r\n", {"a"}, Kind::integer, "1"},
        {"bare, quoted and literal keys", "\"a b\" = 1\n'c.d' = 2\nx-y_1 = 3\n", {"c.d"}, Kind::integer, "2"},
        {"dotted key", "a . b.\"c\" = true\n", {"a", "b", "c"}, Kind::boolean, "true"},
        {"dotted keys share a table", "a.b = 1\na.c = 2\n", {"a", "c"}, Kind::integer, "2"},
        {"basic escapes",
         "s = \"\\t\\\"\\\\\\u00e9\\U0001F600\"\n",
         {"s"},
         Kind::string,
         "\t\"\\\xC3\xA9\xF0\x9F\x98\x80"},
        {"literal string", "s = 'C:\\x\\y'\n", {"s"}, Kind::string, "C:\\x\\y"},
        {"multi-line basic", "s = \"\"\"\nab\\\n   c\"\"\"\"\n", {"s"}, Kind::string, "abc\""},
        {"multi-line literal", "s = '''\r\nline\r\n'''\n", {"s"}, Kind::string, "line\n"},
        {"integers",
         "a = [+1, -0, 1_000, 0xdead_BEEF, 0o17, 0b101, 9223372036854775807, -9223372036854775808]\n",
         {"a"},
         Kind::array,
         ""},
        {"floats", "a = [1.5, -0.0, 1e10, 6.02E+23, 1_0.0_1, inf, -nan, 1e-0_1]\n", {"a"}, Kind::array, ""},
        {"date-times",
         "a = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00.99-07:00, 2024-02-29, 07:32:00, "
         "1979-05-27t07:32:00]\n",
         {"a"},
         Kind::array,
         ""},
        {"array over lines", "a = [\n  1, # one\n  \"two\",\n  [3],\n]\n", {"a"}, Kind::array, ""},
        {"inline table", "t = { a = 1, b.c = \"x\" }\n", {"t", "b", "c"}, Kind::string, "x"},
        {"empty inline table", "t = {}\n", {"t"}, Kind::table, ""},
        {"tables", "[a]\nx = 1\n[b.c]\ny = 2\n", {"b", "c", "y"}, Kind::integer, "2"},
        {"super-table after its sub-table", "[a.b]\nx = 1\n[a]\ny = 2\n", {"a", "y"}, Kind::integer, "2"},
        {"sub-table of a dotted table",
         "[f]\napple.color = 1\n[f.apple.texture]\nsmooth = true\n",
         {"f", "apple", "texture", "smooth"},
         Kind::boolean,
         "true"},
        {"dotted keys through an implicit table", "[a.b.c]\n[a]\nb.d = 1\n", {"a", "b", "d"}, Kind::integer, "1"},
        {"array of tables", "[[p]]\nn = 1\n[[p]]\nn = 2\n[p.sub]\nk = 3\n", {"p"}, Kind::array, ""},
        {"header after a dotted root key",
         "mcp_servers.other = { command = \"x\" }\n[mcp_servers.tavrix]\n",
         {"mcp_servers", "tavrix"},
         Kind::table,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TOMLValue root;
        ASSERT_NO_THROW(root = TOMLDocument::parse(c.text));
        const TOMLValue* found = TOMLDocument::find(root, c.path);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->kind, c.kind);
        if (!c.value.empty()) {
            EXPECT_EQ(found->text, c.value);
        }
    }
    const TOMLValue root = TOMLDocument::parse("[[p]]\nn = 1\n[[p]]\nn = 2\n[p.sub]\nk = 3\n");
    ASSERT_EQ(root.member("p")->items.size(), 2u);
    EXPECT_EQ(root.member("p")->items[1].member("sub")->member("k")->text, "3");
}

// A table of many keys keeps them in the order written and finds each, in any part of the tree.
TEST(TOMLDocumentTest, ACrowdedTableKeepsItsOrder) {
    std::string text;
    std::vector<std::string> written;
    for (int i = 0; i < 200; ++i) {
        written.push_back("k" + std::to_string((i * 37) % 200));
        text += written.back() + " = " + std::to_string(i) + "\n";
    }
    text += "[t]\n";
    for (int i = 0; i < 200; ++i)
        text += "inner.k" + std::to_string(i) + " = 'v" + std::to_string(i) + "'\n";
    const TOMLValue root = TOMLDocument::parse(text);
    ASSERT_EQ(root.keys.size(), 201u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), root.keys.begin()));
    EXPECT_EQ(root.keys.back(), "t");
    for (int i = 0; i < 200; ++i) {
        ASSERT_NE(root.member(written[static_cast<std::size_t>(i)]), nullptr);
        EXPECT_EQ(root.member(written[static_cast<std::size_t>(i)])->text, std::to_string(i));
        const TOMLValue* inner = TOMLDocument::find(root, {"t", "inner", "k" + std::to_string(i)});
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->text, "v" + std::to_string(i));
    }
}

// Documents the rules refuse, with the case each is refused as.
TEST(TOMLDocumentTest, RefusesWhatTheRulesRefuse) {
    struct Case {
        const char* label;
        std::string text;
        TOMLDocumentError expected;
    };
    // A table of many keys (past the number from which a table indexes its keys), in `prefix`'s
    // table, with `line` after them.
    const auto crowded = [](const std::string& prefix, const std::string& line) {
        std::string text = prefix;
        for (int i = 0; i < 100; ++i)
            text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        return text + line;
    };
    const Case cases[] = {
        {"a key twice in a crowded table", crowded("", "key7 = 2\n"), TOMLDocumentError::duplicateKey},
        {"the last key twice in a crowded table", crowded("", "key99 = 2\n"), TOMLDocumentError::duplicateKey},
        {"a key twice, once quoted, in a crowded table", crowded("[t]\n", "'key42' = 2\n"),
         TOMLDocumentError::duplicateKey},
        {"a crowded table defined twice", crowded("[t]\n", "[t]\n"), TOMLDocumentError::duplicateKey},
        {"a crowded inline table extended", crowded("", "i = { a = 1 }\ni.b = 2\n"), TOMLDocumentError::duplicateKey},
        {"dotted keys over a value in a crowded table", crowded("", "key3.b = 1\n"), TOMLDocumentError::duplicateKey},
        {"a header over an inline mcp_servers",
         "mcp_servers = { tavrix = { command = \"x\" } }\n[mcp_servers.tavrix]\n", TOMLDocumentError::duplicateKey},
        {"a header after an inline table of others", "mcp_servers = { other = {} }\n[mcp_servers.tavrix]\n",
         TOMLDocumentError::duplicateKey},
        {"a key twice", "a = 1\na = 2\n", TOMLDocumentError::duplicateKey},
        {"a key twice, once quoted", "a = 1\n\"a\" = 2\n", TOMLDocumentError::duplicateKey},
        {"a table twice", "[a]\n[a]\n", TOMLDocumentError::duplicateKey},
        {"a header over a dotted table", "[f]\napple.color = 1\n[f.apple]\n", TOMLDocumentError::duplicateKey},
        {"dotted keys into a header table", "[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n", TOMLDocumentError::duplicateKey},
        {"dotted root key then its header", "mcp_servers.tavrix.command = \"x\"\n[mcp_servers.tavrix]\n",
         TOMLDocumentError::duplicateKey},
        {"a value then a table", "a = 1\n[a]\n", TOMLDocumentError::duplicateKey},
        {"an inline table extended", "a = {}\na.b = 1\n", TOMLDocumentError::duplicateKey},
        {"a static array appended", "a = []\n[[a]]\n", TOMLDocumentError::duplicateKey},
        {"a table then an array of tables", "[a]\n[[a]]\n", TOMLDocumentError::duplicateKey},
        {"an array of tables then a table", "[[a]]\n[a]\n", TOMLDocumentError::duplicateKey},
        {"no value", "a =\n", TOMLDocumentError::syntax},
        {"no key", "= 1\n", TOMLDocumentError::syntax},
        {"two pairs on a line", "a = 1 b = 2\n", TOMLDocumentError::syntax},
        {"unterminated string", "a = \"x\n", TOMLDocumentError::syntax},
        {"bad escape", "a = \"\\q\"\n", TOMLDocumentError::syntax},
        {"surrogate escape", "a = \"\\uD800\"\n", TOMLDocumentError::syntax},
        {"control character", "a = \"\x01\"\n", TOMLDocumentError::syntax},
        {"lone CR", "a = 1\rb = 2\n", TOMLDocumentError::syntax},
        {"leading zero", "a = 01\n", TOMLDocumentError::syntax},
        {"double underscore", "a = 1__0\n", TOMLDocumentError::syntax},
        {"integer overflow", "a = 9223372036854775808\n", TOMLDocumentError::syntax},
        {"float without digits after the dot", "a = 1.\n", TOMLDocumentError::syntax},
        {"float without a leading digit", "a = .5\n", TOMLDocumentError::syntax},
        {"signed hex", "a = +0x1\n", TOMLDocumentError::syntax},
        {"day out of range", "a = 2023-02-29\n", TOMLDocumentError::syntax},
        {"hour out of range", "a = 24:00:00\n", TOMLDocumentError::syntax},
        {"bare word", "a = yes\n", TOMLDocumentError::syntax},
        {"inline table over lines", "a = { b = 1,\n c = 2 }\n", TOMLDocumentError::syntax},
        {"trailing comma in an inline table", "a = { b = 1, }\n", TOMLDocumentError::syntax},
        {"array without a comma", "a = [1 2]\n", TOMLDocumentError::syntax},
        {"unclosed header", "[a\n", TOMLDocumentError::syntax},
        {"empty header", "[]\n", TOMLDocumentError::syntax},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a = 1\n",
         TOMLDocumentError::syntax},
        {"not UTF-8", "a = \"\xff\"\n", TOMLDocumentError::syntax},
        {"nesting too deep", "a = " + std::string(100, '[') + std::string(100, ']') + "\n", TOMLDocumentError::tooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::expectThrowCase<TOMLDocumentError>([&] { (void)TOMLDocument::parse(c.text); }, c.expected, std::nullopt);
    }
    std::string dotted = "k";
    for (int i = 0; i < 100; ++i)
        dotted += ".k";
    test::expectThrowCase<TOMLDocumentError>([&] { (void)TOMLDocument::parse(dotted + " = 1\n"); },
                                             TOMLDocumentError::tooDeep, std::nullopt);
}

bool sameValue(const TOMLValue& a, const TOMLValue& b) {
    if (a.kind != b.kind || a.text != b.text || a.keys != b.keys || a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!sameValue(a.items[i], b.items[i])) return false;
    }
    return true;
}

// A text read on from the end of its first part reads as both parts read from the start: the
// values, and each refusal with its case.
TEST(TOMLDocumentTest, ReadingOnFromAPrefixReadsAsTheWholeText) {
    struct Case {
        const char* label;
        std::string prefix;
        std::string rest;
    };
    const Case cases[] = {
        {"empty prefix", "", "[mcp_servers.tavrix]\nenabled = false\n"},
        {"no line end before the rest", "a = 1", "\n\n[t]\nb = 2\n"},
        {"CR LF and a comment at the end", "a = 1\r\n# last", "\r\n\r\n[t]\r\nb = 2\r\n"},
        {"the rest goes on in the prefix's section", "[s]\nx = 1\n", "y = 2\n"},
        {"an array of tables extended", "[[p]]\nn = 1\n", "\n[p.q]\nm = 2\n"},
        {"a table the prefix made by dotted keys", "a.b = 1\n", "\n[a]\nc = 2\n"},
        {"a key the prefix defined", "[t]\nk = 1\n", "\n[t]\nk = 2\n"},
        {"a section's dotted table named again", "[s]\nd.e = 1\n", "\n[s.d]\nf = 2\n"},
        {"an inline table extended", "m = { a = 1 }\n", "\n[m.b]\n"},
        {"rest that is not TOML", "a = 1\n", "\n= 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string whole = c.prefix + c.rest;
        const auto read = TOMLDocument::parsePrefixed(whole, c.prefix.size());
        EXPECT_TRUE(sameValue(read.prefix, TOMLDocument::parse(c.prefix)));
        try {
            const TOMLValue expected = TOMLDocument::parse(whole);
            const auto* value = std::get_if<TOMLValue>(&read.whole);
            ASSERT_NE(value, nullptr);
            EXPECT_TRUE(sameValue(*value, expected));
        } catch (const TOMLDocumentFailure& failure) {
            const auto* refused = std::get_if<TOMLDocumentFailure>(&read.whole);
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused->code(), failure.code());
        }
    }
    // A prefix that does not read is refused as parse refuses it.
    const std::string whole = "a = \"open\n[t]\n";
    EXPECT_THROW((void)TOMLDocument::parsePrefixed(whole, 5), TOMLDocumentFailure);
}

} // namespace
} // namespace tavrix
