// The strict JSON settings reader and its splicing editor, and saving settings files.
#include "fuzz/NativeJSONSettingRoundTrip.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
namespace fs = std::filesystem;
namespace setting = NativeJSONSetting;
using Path = setting::KeyPath;
using namespace std::string_literals;

constexpr auto invalid = NativeJSONSettingError::invalid;

std::string edited(std::string_view text, const Path& path, const JSON& value) {
    return toString(setting::replacingJSONValue(asBytes(text), path, value));
}

std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text.append(depth, '}');
    return text;
}

// One labelled edit: the text, the path and value set, and the text expected back.
struct EditRow {
    const char* label;
    const char* text;
    Path path;
    JSON value;
    const char* expected;
};

void expectEdits(const std::vector<EditRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(edited(row.text, row.path, row.value), row.expected);
    }
}

// A missing key is spliced in just before the closing brace of the innermost existing
// object, in compact sorted form, creating missing objects and keeping every other byte.
TEST(NativeJSONSetting, InsertsMissingKeysBeforeTheClosingBrace) {
    const std::vector<EditRow> rows = {
        {"empty object", "{}", {"a"}, 1, R"({"a":1})"},
        {"after the blank before the brace", R"({ "a": 1 })", {"b"}, "x", R"({ "a": 1 ,"b":"x"})"},
        {"brace on its own line", "{\n  \"a\": 1\n}\n", {"b"}, "x", "{\n  \"a\": 1\n,\"b\":\"x\"}\n"},
        {"two missing keys", R"({"a":1})", {"b", "c"}, true, R"({"a":1,"b":{"c":true}})"},
        {"inside an existing object", R"({"a":{"b":1},"z":0})", {"a", "c"}, 2, R"({"a":{"b":1,"c":2},"z":0})"},
        {"empty inner object with blanks", R"({"a":{ }})", {"a", "b"}, nullptr, R"({"a":{ "b":null}})"},
        {"sorted keys, slash unescaped", "{}", {"a/b"}, JSON{{"z", 1}, {"b", "x/y"}}, R"({"a/b":{"b":"x/y","z":1}})"},
        {"escaped key text", "{}", {"q\"\n"}, JSON::array({"é", 2.5}), R"({"q\"\n":["é",2.5]})"},
    };
    expectEdits(rows);
}

// An existing value's bytes are replaced by the new value's compact form; objects are
// replaced whole; numbers are rewritten in the writer's form.
TEST(NativeJSONSetting, ReplacesTheRangeOfAnExistingValue) {
    const std::vector<EditRow> rows = {
        {"number by a fraction", R"({"a": 2})", {"a"}, 2.5, R"({"a": 2.5})"},
        {"equal number rewritten", R"({"a": 1.0})", {"a"}, 1, R"({"a": 1})"},
        {"boolean", R"({"a":true })", {"a"}, false, R"({"a":false })"},
        {"null by null", R"({"a" : null})", {"a"}, nullptr, R"({"a" : null})"},
        {"string keeps the layout",
         "{\n  \"a\" : \"old\",\n  \"b\": 1\n}",
         {"a"},
         "new/x",
         "{\n  \"a\" : \"new/x\",\n  \"b\": 1\n}"},
        {"object replaced whole", R"({"a": {"x": 1, "y": 2}})", {"a"}, JSON{{"z", 3}}, R"({"a": {"z":3}})"},
        {"nested string", R"({"m":{"n":{"c":"o"}},"k":[]})", {"m", "n", "c"}, "p", R"({"m":{"n":{"c":"p"}},"k":[]})"},
        {"array by another", R"({"a":["x"]})", {"a"}, JSON::array({"x", "y"}), R"({"a":["x","y"]})"},
    };
    expectEdits(rows);
}

// With comments taken (the Gemini CLI's settings), the locating pass steps over "//" and "/* */"
// as over blanks: the value's bytes alone change, every comment stays, and comment markers inside
// strings are text. The strict reader refuses the same texts.
TEST(NativeJSONSetting, CommentsAreSteppedOverWhereTheyAreTaken) {
    const auto comments = setting::Syntax::withComments;
    struct Row {
        const char* label;
        const char* text;
        Path path;
        JSON value;
        const char* expected;
    };
    const Row rows[] = {
        {"line comment before the object", "// mine\n{\"a\": 1}", {"a"}, 2, "// mine\n{\"a\": 2}"},
        {"block comment before a value", "{\"a\": /* old */ \"x\"}", {"a"}, "y", "{\"a\": /* old */ \"y\"}"},
        {"comment right after a number", "{\"a\": 1// one\n}", {"a"}, 3, "{\"a\": 3// one\n}"},
        {"comment after a member, key inserted", "{\"a\": 1 // one\n}", {"b"}, true, "{\"a\": 1 // one\n,\"b\":true}"},
        {"only a comment inside", "{ /* nothing */ }", {"b"}, "x", "{ /* nothing */ \"b\":\"x\"}"},
        {"markers inside strings are text",
         "{\"u\": \"http://x/*y*/\", \"a\": 1} // c",
         {"a"},
         2,
         "{\"u\": \"http://x/*y*/\", \"a\": 2} // c"},
        {"nested, comments between keys",
         "{\"s\": {/* a */ \"auth\": {\"t\": \"o\" /* b */}}} // end",
         {"s", "auth", "t"},
         "k",
         "{\"s\": {/* a */ \"auth\": {\"t\": \"k\" /* b */}}} // end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(toString(setting::replacingJSONValue(asBytes(row.text), row.path, row.value, comments)),
                  row.expected);
        EXPECT_THROW_CASE(setting::validateObject(asBytes(row.text)), invalid);
        EXPECT_NO_THROW(setting::validateObject(asBytes(row.text), comments));
    }
    EXPECT_EQ(setting::string(asBytes("/* x */ {\"a\": {\"b\": \"c\" // d\n}}"), {"a", "b"}, comments), "c");
    EXPECT_EQ(setting::parsedObject(asBytes("{\"a\": [1, /* 2 */ 3]}"), comments), JSON({{"a", {1, 3}}}));
    // What is still refused with comments: an open comment, a key twice, a top level that is no
    // object, a byte-order mark, and the depth bound.
    for (const std::string& refused : {"{\"a\": 1} /* open"s, "{\"a\": 1, /* */ \"a\": 2}"s, "// x\n[1]"s,
                                       "\xEF\xBB\xBF// x\n{}"s, "// deep\n" + nested(setting::maximumDepth + 1)}) {
        SCOPED_TRACE(refused.substr(0, 40));
        EXPECT_THROW_CASE(setting::validateObject(asBytes(refused), comments), invalid);
    }
}

// An equal string (also when spelled with escapes or in another canonically equivalent form)
// or an equal string array leaves the input bytes untouched.
TEST(NativeJSONSetting, EqualStringsAndStringArraysLeaveTheTextUnchanged) {
    struct Row {
        const char* label;
        const char* text;
        JSON value;
    };
    const std::vector<Row> rows = {
        {"same string", R"({"a" :  "s" })", "s"},
        {"escaped spelling", R"({"a":"\u0073\/"})", "s/"},
        {"decomposed against composed", "{\"a\":\"cafe\xcc\x81\"}", "caf\xc3\xa9"},
        {"string array", R"({"a": [ "x", "y" ]})", JSON::array({"x", "y"})},
        {"empty array", R"({"a": [ ]})", JSON::array()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(edited(row.text, {"a"}, row.value), row.text);
    }
}

// An edit never changes the kind of an existing value.
TEST(NativeJSONSetting, RefusesAChangeOfKind) {
    struct Row {
        const char* label;
        const char* text;
        JSON value;
    };
    const std::vector<Row> rows = {
        {"string by number", R"({"a":"s"})", 1},
        {"boolean by number", R"({"a":true})", 1},
        {"number by boolean", R"({"a":0})", false},
        {"null by string", R"({"a":null})", "x"},
        {"null by number", R"({"a":null})", 0},
        {"null by object", R"({"a":null})", JSON::object()},
        {"array by object", R"({"a":[]})", JSON::object()},
        {"object by array", R"({"a":{}})", JSON::array()},
        {"string by null", R"({"a":"s"})", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_MESSAGE(edited(row.text, {"a"}, row.value), invalid,
                             "기존 설정값의 형식이 달라 저장하지 않았습니다.");
    }
}

// Paths and values that cannot be written, and non-objects on the path, are refused.
TEST(NativeJSONSetting, RefusesUnwritablePathsAndValues) {
    const std::string badValue = "설정 경로나 JSON 값이 올바르지 않습니다.";
    JSON deep = 1;
    for (int i = 0; i < 600; ++i)
        deep = JSON::array({std::move(deep)});
    struct Row {
        const char* label;
        Path path;
        JSON value;
    };
    const std::vector<Row> rows = {
        {"empty path", {}, 1},
        {"NaN", {"a"}, std::nan("")},
        {"infinity", {"a"}, std::numeric_limits<double>::infinity()},
        {"nested infinity", {"a"}, JSON{{"b", JSON::array({-std::numeric_limits<double>::infinity()})}}},
        {"invalid UTF-8 string", {"a"}, "\xff"},
        {"invalid UTF-8 object key", {"a"}, JSON{{"\xc3", 1}}},
        {"invalid UTF-8 path key", {"\xe2\x82"}, 1},
        {"deeper than the reader accepts", {"a"}, deep},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_MESSAGE(edited("{}", row.path, row.value), invalid, badValue);
    }
    EXPECT_THROW_MESSAGE(edited(R"({"a":1})", {"a", "b"}, 1), invalid, "설정의 상위 값이 object가 아닙니다.");
    EXPECT_THROW_MESSAGE(edited(R"({"a":[{"b":1}]})", {"a", "b"}, 1), invalid, "설정의 상위 값이 object가 아닙니다.");
}

// The same decoded key twice in any object, at any depth, is refused by every operation.
TEST(NativeJSONSetting, RefusesDuplicateKeys) {
    const std::string duplicateA = "중복 JSON 키가 있어 저장할 수 없습니다: a";
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"plain twice", R"({"a":1,"a":2})"},
        {"escaped spelling", R"({"a":1,"\u0061":2})"},
        {"inside a nested object", R"({"x":{"a":1,"b":0,"a":1}})"},
        {"inside an object in an array", R"({"x":[1,{"a":1,"a":1}]})"},
        {"after the edited key", R"({"b":"s","a":1,"a":2})"},
    };
    for (const auto& [label, text] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_MESSAGE(setting::validateObject(asBytes(text)), invalid, duplicateA);
        EXPECT_THROW_MESSAGE((void)setting::string(asBytes(text), {"b"}), invalid, duplicateA);
        EXPECT_THROW_MESSAGE(edited(text, {"b"}, "t"), invalid, duplicateA);
    }
    EXPECT_THROW_MESSAGE(setting::validateObject(asBytes(R"({"설정":1,"\uc124\uc815":2})")), invalid,
                         "중복 JSON 키가 있어 저장할 수 없습니다: 설정");
    // The same key in different objects is no duplicate.
    EXPECT_NO_THROW(setting::validateObject(asBytes(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})")));
}

// Strict reading: syntax first (in the reader's words), then a top-level object, then no
// byte-order mark and valid UTF-8.
TEST(NativeJSONSetting, StrictReadingRefusesInOrder) {
    const std::string notObject = "설정의 최상위 값이 JSON object가 아닙니다.";
    const std::string notPlainUtf8 = "BOM 없는 UTF-8 JSON 설정만 지원합니다.";
    const std::vector<std::pair<const char*, std::string>> fixed = {
        {"top-level array", notObject},
        {"top-level string", notObject},
        {"byte-order mark", notPlainUtf8},
        {"byte-order mark before an array", notObject},
    };
    const std::vector<std::string> fixedTexts = {"[1]", "\"s\"", "\xef\xbb\xbf{}", "\xef\xbb\xbf[]"};
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        SCOPED_TRACE(fixed[i].first);
        EXPECT_THROW_MESSAGE(setting::validateObject(asBytes(fixedTexts[i])), invalid, fixed[i].second);
    }
    const std::vector<std::pair<const char*, std::string>> syntax = {
        {"empty", ""},
        {"comment", "{} // c"},
        {"block comment", "{/* c */}"},
        {"trailing comma", R"({"a":1,})"},
        {"single quotes", "{'a':1}"},
        {"NaN", R"({"a":NaN})"},
        {"Infinity", R"({"a":Infinity})"},
        {"invalid escape", R"({"a":"\x"})"},
        {"lone surrogate", R"({"a":"\ud800"})"},
        {"text after the object", "{} x"},
        {"second object", "{}{}"},
        {"unclosed array before the kind check", "[1,"},
        {"invalid UTF-8 in a string", "{\"a\":\"\xff\"}"},
        {"raw control character", "{\"a\":\"\x01\"}"},
        {"vertical tab is no blank", "{\"a\":1\v}"},
        // The reader alone would stop at a NUL and take what came before it.
        {"NUL after the object", "{}\0"s},
        {"NUL and more after the object", "{\"a\":1} \0{\"a\":2} x\xff"s},
        {"NUL inside a string", "{\"a\":\"\0\"}"s},
    };
    for (const auto& [label, text] : syntax) {
        SCOPED_TRACE(label);
        try {
            setting::validateObject(asBytes(text));
            ADD_FAILURE() << "accepted";
        } catch (const Error<NativeJSONSettingError>& error) {
            EXPECT_EQ(error.code(), invalid);
            EXPECT_EQ(std::string(error.what()).rfind("JSON 문법 오류: ", 0), 0u) << error.what();
        }
    }
    EXPECT_NO_THROW(setting::validateObject(asBytes(" \t\r\n{ } \n")));
    // A number beyond the double range is the reader's refusal too.
    EXPECT_THROW_CASE(setting::validateObject(asBytes(R"({"a":1e400})")), invalid);
}

// Nesting up to the limit is read; deeper texts are refused as syntax errors, without
// exhausting the stack however deep they go.
TEST(NativeJSONSetting, NestingLimit) {
    const std::string deepest = nested(setting::maximumDepth);
    EXPECT_NO_THROW(setting::validateObject(asBytes(deepest)));
    EXPECT_EQ(edited(deepest, {"b"}, 1), deepest.substr(0, deepest.size() - 1) + ",\"b\":1}");
    for (const std::size_t depth : {setting::maximumDepth + 1, std::size_t{200000}}) {
        SCOPED_TRACE(depth);
        EXPECT_THROW_CASE(setting::validateObject(asBytes(nested(depth))), invalid);
        const std::string arrays = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
        EXPECT_THROW_CASE(setting::validateObject(asBytes(arrays)), invalid);
    }
    // An edit may not produce a text deeper than the reader accepts.
    JSON deep = 1;
    for (std::size_t i = 1; i < setting::maximumDepth; ++i)
        deep = JSON::array({std::move(deep)});
    EXPECT_NO_THROW((void)edited("{}", {"a"}, deep));
    EXPECT_THROW_CASE((void)edited("{}", {"a", "b"}, deep), invalid);
}

// Reading a string: a missing key anywhere gives nothing; a non-object on the path or a
// non-string value is refused with the key or the joined path.
TEST(NativeJSONSetting, ReadsStringsAlongAPath) {
    const auto read = [](std::string_view text, const Path& path) { return setting::string(asBytes(text), path); };
    const char* stringA = R"({"a":"s"})";
    EXPECT_EQ(read(stringA, {"a"}), "s");
    EXPECT_EQ(read(stringA, {"b"}), std::nullopt);
    EXPECT_EQ(read(stringA, {"b", "c"}), std::nullopt);
    EXPECT_THROW_MESSAGE((void)read(stringA, {"a", "c"}), invalid, "설정 경로의 상위 값이 object가 아닙니다: c");
    EXPECT_THROW_MESSAGE((void)read(R"({"a":{"b":1}})", {"a", "b"}), invalid, "설정값이 문자열이 아닙니다: a.b");
    EXPECT_THROW_MESSAGE((void)read(R"({"a":null})", {"a"}), invalid, "설정값이 문자열이 아닙니다: a");
    EXPECT_THROW_MESSAGE((void)read(stringA, {}), invalid, "설정 경로가 비어 있습니다.");
    EXPECT_EQ(read(R"({"k":{"\u006b":"caf\u00e9\n\/"}})", {"k", "k"}), "caf\xc3\xa9\n/");
    EXPECT_EQ(read(R"({"a":{"b":[1]}})", {"a", "c", "d"}), std::nullopt);
}

// The string-only form refuses blank values and existing non-strings, and stores the value
// exactly as given.
TEST(NativeJSONSetting, ReplacingStringsOnly) {
    const auto replace = [](std::string_view text, const Path& path, std::string_view value) {
        return toString(setting::replacing(asBytes(text), path, value));
    };
    const std::string blank = "설정 경로나 값이 비어 있습니다.";
    for (const char* value : {"", "   ", "\n\t ", "\xe3\x80\x80"}) {
        SCOPED_TRACE(value);
        EXPECT_THROW_MESSAGE((void)replace("{}", {"a"}, value), invalid, blank);
    }
    EXPECT_THROW_MESSAGE((void)replace("{}", {}, "x"), invalid, blank);
    EXPECT_EQ(replace(R"({"a":"x"})", {"a"}, " y "), R"({"a":" y "})");
    EXPECT_EQ(replace("{}", {"a", "b"}, "v"), R"({"a":{"b":"v"}})");
    EXPECT_THROW_MESSAGE((void)replace(R"({"a":1})", {"a"}, "x"), invalid, "설정값이 문자열이 아닙니다: a");
    EXPECT_THROW_MESSAGE((void)replace(R"({"a":"s"})", {"a", "b"}, "x"), invalid,
                         "설정 경로의 상위 값이 object가 아닙니다: b");
}

// The adapter entry sets command and args under mcpServers.<name>, keeping everything else.
TEST(NativeJSONSetting, AdapterConfiguration) {
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"no servers yet", R"({"x":1})", R"({"x":1,"mcpServers":{"n":{"command":"c","args":["a"]}}})"},
        {"beside another adapter", R"({"mcpServers":{"o":{"command":"p"}}})",
         R"({"mcpServers":{"o":{"command":"p"},"n":{"command":"c","args":["a"]}}})"},
        {"existing entry keeps its other keys", R"({"mcpServers":{"n":{"command":"old","env":{},"args":["b","d"]}}})",
         R"({"mcpServers":{"n":{"command":"c","env":{},"args":["a"]}}})"},
        {"already configured", R"({"mcpServers": {"n": {"args": [ "a" ], "command": "c"}}})",
         R"({"mcpServers": {"n": {"args": [ "a" ], "command": "c"}}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(toString(setting::adapterConfiguration(asBytes(row.text), "n", "c", {"a"})), row.expected);
    }
    EXPECT_THROW_MESSAGE((void)setting::adapterConfiguration(asBytes(R"({"mcpServers":[]})"), "n", "c", {}), invalid,
                         "설정 경로의 상위 값이 object가 아닙니다: n");
}

// Replacing any reachable value by itself keeps strings and string arrays byte for byte and
// every document readable as itself, over the seed corpus and a few texts made here. Seeds
// named "refused-" are texts the reader must refuse.
TEST(NativeJSONSetting, SelfReplacementRoundTripsOverTheSeedCorpus) {
    const fs::path corpus = fs::path(TAVRIX_TEST_SOURCE_DIR) / "tests/fuzz/corpus/NativeJSONSetting";
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string text = test::readFile(entry.path());
        if (name.rfind("refused-", 0) == 0) {
            EXPECT_THROW_CASE(setting::validateObject(asBytes(text)), invalid);
        } else {
            EXPECT_NO_THROW(setting::validateObject(asBytes(text)));
        }
        EXPECT_EQ(fuzz::checkSelfReplacement(asBytes(text), 1000), "");
        ++seeds;
    }
    EXPECT_GE(seeds, 5u);
    for (const std::string text : {"{\"a\":[1,{\"a\":1,\"a\":2}]}", "[]", "{\"\xef\xbb\xbf\":1}", "{} ", "{\"a\":"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fuzz::checkSelfReplacement(asBytes(text)), "");
    }
}

class NativeJSONSettingFileTest : public test::SandboxTest {
  protected:
    fs::path file() const { return sandbox.work() / "settings.json"; }

    // Every name in the work folder: a save must leave no temporary file behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(sandbox.work()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Saving puts the edited file in place of the old one, keeping the permission bits the
// other program (or the person) gave it.
TEST_F(NativeJSONSettingFileTest, SavesEditedFiles) {
    test::writeFile(file(), R"({"x":1})", 0644);
    setting::saveAdapter("n", "c", {"a"}, file());
    EXPECT_EQ(test::readFile(file()), R"({"x":1,"mcpServers":{"n":{"command":"c","args":["a"]}}})");
    EXPECT_EQ(test::fileMode(file()), 0644u);
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);

    setting::save("claude-opus", {"model"}, file());
    EXPECT_EQ(test::readFile(file()),
              R"({"x":1,"mcpServers":{"n":{"command":"c","args":["a"]}},"model":"claude-opus"})");
    EXPECT_EQ(test::fileMode(file()), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A refused edit writes nothing.
TEST_F(NativeJSONSettingFileTest, RefusedEditLeavesTheFile) {
    test::writeFile(file(), R"({"model": 3})");
    EXPECT_THROW_MESSAGE(setting::save("m", {"model"}, file()), invalid, "설정값이 문자열이 아닙니다: model");
    EXPECT_EQ(test::readFile(file()), R"({"model": 3})");
    EXPECT_THROW_CASE(setting::save("m", {"model"}, sandbox.work() / "missing.json"),
                      NativeJSONSettingError::readFailed);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A change by another program between the first read and the write refuses the save and
// keeps that program's content.
TEST_F(NativeJSONSettingFileTest, ConcurrentChangeRefusesTheSave) {
    test::writeFile(file(), R"({"model":"a"})");
    const auto edit = [this](ByteView bytes) {
        test::writeFile(file(), R"({"model":"other"})");
        return setting::replacing(bytes, {"model"}, "b");
    };
    EXPECT_THROW_MESSAGE(setting::detail::saveEdited(file(), edit), invalid, "설정 파일이 저장 중 변경되었습니다.");
    EXPECT_EQ(test::readFile(file()), R"({"model":"other"})");
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A settings file that is a symbolic link, or not a regular file, is never read or written
// through; the link and its target stay as they were.
TEST_F(NativeJSONSettingFileTest, RefusesLinksAndSpecialFiles) {
    const fs::path target = sandbox.work() / "target.json";
    test::writeFile(target, R"({"model":"a"})");
    fs::create_symlink(target, file());
    EXPECT_THROW_CASE(setting::save("b", {"model"}, file()), NativeJSONSettingError::readFailed);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(test::readFile(target), R"({"model":"a"})");

    const fs::path folder = test::makeDirectory(sandbox.work() / "folder.json");
    EXPECT_THROW_CASE(setting::save("b", {"model"}, folder), NativeJSONSettingError::readFailed);
    EXPECT_THROW_CASE(setting::save("b", {"model"}, sandbox.work() / ".."), NativeJSONSettingError::readFailed);

    // A relative path is refused the same way.
    EXPECT_THROW_CASE(setting::save("b", {"model"}, "target.json"), NativeJSONSettingError::readFailed);
    EXPECT_EQ(test::readFile(target), R"({"model":"a"})");
}

// Links in the folders leading to the file are followed (a tool's settings folder kept as a
// link into a dotfiles repository, or a linked folder above it); a link at the file itself is
// still refused, inside a linked folder too.
TEST_F(NativeJSONSettingFileTest, FollowsLinkedFoldersButNotALinkedFile) {
    const fs::path dotfiles = test::makeDirectory(sandbox.work() / "dotfiles" / "gemini", 0755);
    const fs::path home = test::makeDirectory(sandbox.work() / "home");
    fs::create_directory_symlink(dotfiles, home / ".gemini");
    fs::create_directory_symlink(sandbox.work() / "dotfiles", home / ".config");
    const std::tuple<const char*, fs::path> rows[] = {
        {"the settings folder is a link", home / ".gemini" / "settings.json"},
        {"the folder above it is a link", home / ".config" / "gemini" / "settings.json"},
    };
    for (const auto& [label, path] : rows) {
        SCOPED_TRACE(label);
        test::writeFile(dotfiles / "settings.json", R"({"model":"a"})", 0644);
        setting::save("b", {"model"}, path);
        EXPECT_EQ(test::readFile(dotfiles / "settings.json"), R"({"model":"b"})");
        EXPECT_EQ(test::fileMode(dotfiles / "settings.json"), 0644u);
        EXPECT_FALSE(fs::is_symlink(dotfiles / "settings.json"));
        EXPECT_EQ(setting::string(asBytes(test::readFile(path)), {"model"}), "b");
    }
    EXPECT_EQ(test::fileMode(dotfiles), 0755u); // the linked folder keeps its mode

    const fs::path target = sandbox.work() / "dotfiles" / "real.json";
    test::writeFile(target, R"({"model":"a"})");
    fs::remove(dotfiles / "settings.json");
    fs::create_symlink(target, dotfiles / "settings.json");
    EXPECT_THROW_MESSAGE(setting::save("b", {"model"}, home / ".gemini" / "settings.json"),
                         NativeJSONSettingError::readFailed, "설정 파일을 읽을 수 없습니다: settings.json");
    EXPECT_EQ(test::readFile(target), R"({"model":"a"})");
    EXPECT_TRUE(fs::is_symlink(dotfiles / "settings.json"));
}

// A file larger than the bound is refused from its size before anything is read or
// allocated (a sparse file stands in for a huge one); one of exactly the bound is read.
TEST_F(NativeJSONSettingFileTest, RefusesFilesAboveTheBoundBeforeReading) {
    const auto sparse = [this](off_t size) {
        test::writeFile(file(), "");
        ASSERT_EQ(::truncate(file().c_str(), size), 0);
    };
    const std::tuple<const char*, off_t> tooLarge[] = {
        {"one byte over", static_cast<off_t>(setting::maximumFileBytes) + 1},
        {"3 GiB", off_t{3} * 1024 * 1024 * 1024},
    };
    for (const auto& [label, size] : tooLarge) {
        SCOPED_TRACE(label);
        sparse(size);
        EXPECT_THROW_MESSAGE(setting::save("b", {"model"}, file()), NativeJSONSettingError::readFailed,
                             "설정 파일이 너무 커서 읽지 않았습니다 (최대 64 MiB): settings.json");
        EXPECT_THROW_CASE(setting::saveAdapter("n", "c", {}, file()), NativeJSONSettingError::readFailed);
        EXPECT_EQ(fs::file_size(file()), static_cast<std::uintmax_t>(size));
        EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    }
    // At the bound the file is read, and its bytes (all NUL) are refused as text.
    sparse(static_cast<off_t>(setting::maximumFileBytes));
    EXPECT_THROW_CASE(setting::save("b", {"model"}, file()), invalid);
}

// Failing each system call of a save in turn gives a typed error, the file whole (old bytes,
// or new ones once the rename has happened), and no temporary file.
TEST_F(NativeJSONSettingFileTest, EveryFailingCallLeavesTheFileWhole) {
    if (test::leftOutWithoutFaultHook()) return;
    const std::string before = R"({"model":"a","n":1})";
    const std::string after = R"({"model":"b","n":1})";
    test::writeFile(file(), before);
    int calls = 0;
    {
        fault::Scope counting(0, 0);
        setting::save("b", {"model"}, file());
        calls = fault::calls();
    }
    ASSERT_GT(calls, 5);
    std::size_t keptOld = 0;
    for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(nth);
        test::writeFile(file(), before);
        bool threw = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                setting::save("b", {"model"}, file());
            } catch (const Error<NativeJSONSettingError>& error) {
                threw = true;
                EXPECT_NE(error.code(), invalid) << error.what();
            }
        }
        EXPECT_TRUE(threw);
        const std::string now = test::readFile(file());
        EXPECT_TRUE(now == before || now == after) << now;
        keptOld += now == before ? 1 : 0;
        EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    }
    EXPECT_GT(keptOld, 5u);
}

// A save killed before any one of its system calls leaves the file with the old bytes or
// the new ones and its mode, never empty or partial; a leftover is only a temporary file, and
// the next save works.
TEST_F(NativeJSONSettingFileTest, KilledSaveLeavesOldOrNewFile) {
    if (test::leftOutWithoutFaultHook()) return;
    const std::string before = "{\n  \"model\": \"a\",\n  \"n\": 1\n}\n";
    const std::string after = "{\n  \"model\": \"b\",\n  \"n\": 1\n}\n";
    const fs::path folder = sandbox.work() / "tool";
    const fs::path settings = folder / "settings.json";
    std::size_t keptOld = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(folder);
            test::writeFile(settings, before, 0640);
        },
        [&] { setting::save("b", {"model"}, settings); },
        [&] {
            const std::string now = test::readFile(settings);
            EXPECT_TRUE(now == before || now == after) << now;
            keptOld += now == before ? 1 : 0;
            EXPECT_EQ(test::fileMode(settings), 0640u);
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name == "settings.json") continue;
                EXPECT_EQ(name.rfind(".tavrix-", 0), 0u) << name;
                EXPECT_TRUE(name.ends_with(".tmp")) << name;
            }
            setting::save("c", {"model"}, settings);
            EXPECT_EQ(setting::string(asBytes(test::readFile(settings)), {"model"}), "c");
        });
    EXPECT_GT(kills, 5);
    EXPECT_GT(keptOld, 5u);
    EXPECT_LT(keptOld, static_cast<std::size_t>(kills)); // some kills came after the rename
}

} // namespace
} // namespace tavrix
