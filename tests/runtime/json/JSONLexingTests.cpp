// The plain-run scan finds the first byte a JSON string cannot hold as it is, at every
// length and position, and reads nothing outside its range; the string writer's literal
// matches a byte-at-a-time reference at every length.
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

namespace tavrix::JSONLexingTests {
namespace {

std::size_t referencePlainRun(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && JSONLexing::isPlainStringByte(static_cast<unsigned char>(text[k])))
        ++k;
    return k;
}

// The literal byte by byte; nothing for text that is not UTF-8.
std::optional<std::string> referenceQuoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c >= 0x80) {
            const std::size_t length = JSONLexing::utf8Length(text.data() + k, text.data() + text.size());
            if (length == 0) return std::nullopt;
            out.append(text.substr(k, length));
            k += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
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
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++k;
    }
    return out + "\"";
}

// The text copied to the very end of a heap block of its own size, so that AddressSanitizer
// sees any read past it.
std::unique_ptr<char[]> exactCopy(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    return copy;
}

// Every stop byte at every position of every length up to 40, over plain filler.
TEST(JSONLexing, PlainRunStopsAtTheFirstStopByteAtEveryLengthAndPosition) {
    const unsigned char stops[] = {0x00, 0x1F, '"', '\\', 0x80, 0xC3, 0xFF};
    const unsigned char plains[] = {0x20, '!', '#', '[', ']', 0x7F, '~'};
    for (std::size_t length = 0; length <= 40; ++length) {
        for (const unsigned char plain : plains) {
            const std::string filler(length, static_cast<char>(plain));
            const auto copy = exactCopy(filler);
            ASSERT_EQ(JSONLexing::plainRun(copy.get(), copy.get() + length), length) << "length " << length;
        }
        for (std::size_t at = 0; at < length; ++at) {
            for (const unsigned char stop : stops) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(stop);
                if (at + 1 < length) text[length - 1] = '"'; // a later stop never hides the first
                const auto copy = exactCopy(text);
                ASSERT_EQ(JSONLexing::plainRun(copy.get(), copy.get() + length), at)
                    << "length " << length << " stop " << int(stop) << " at " << at;
            }
        }
    }
}

// Every byte value, alone and inside longer runs, is classed as the byte rule says.
TEST(JSONLexing, PlainRunAgreesWithTheByteRuleForEveryByte) {
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u}) {
            std::string text(length, 'x');
            text[length / 2] = static_cast<char>(byte);
            const auto copy = exactCopy(text);
            ASSERT_EQ(JSONLexing::plainRun(copy.get(), copy.get() + length), referencePlainRun(text))
                << "byte " << byte << " length " << length;
        }
    }
}

// Random mixes of plain ASCII, escapes, controls and UTF-8 (valid and broken) are written as
// the reference writes them, and broken UTF-8 is refused.
TEST(JSONLexing, QuotedLiteralMatchesTheByteReference) {
    const char* pieces[] = {"a",
                            "plain text ",
                            "\"",
                            "\\",
                            "\n",
                            "\x01",
                            "\x1f",
                            "\x7f",
                            "é",
                            "한글",
                            "🙂",
                            "\xC3",
                            "\xED\xA0\x80",
                            "\xF4\x90\x80\x80",
                            "\xC0\xAF",
                            "/",
                            "0123456789abcdef"};
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % (sizeof pieces / sizeof *pieces)];
        const auto expected = referenceQuoted(text);
        std::string appended = "<";
        const bool ok = NativeHandoffJSON::appendQuoted(appended, text);
        ASSERT_EQ(ok, expected.has_value()) << text;
        if (ok) {
            ASSERT_EQ(appended, "<" + *expected) << text;
        } else {
            ASSERT_EQ(appended, "<") << "a refused text leaves the output as it was";
        }
    }
}

// Text longer than one escape slice, with a sequence or an escape across every cut, is written
// whole and exactly by both writers; a sequence broken at a cut is still refused.
TEST(JSONLexing, LongTextIsWrittenWholeAcrossSlices) {
    const std::size_t slice = NativeHandoffJSON::escapeSlice;
    const struct {
        const char* label;
        std::string piece;
    } rows[] = {{"two-byte", "é"}, {"three-byte", "한"}, {"four-byte", "🙂"}, {"escape", "\n"}, {"quote", "\""}};
    for (const auto& row : rows) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            SCOPED_TRACE(std::string(row.label) + " shift " + std::to_string(shift));
            // The piece starts 0..3 bytes before the first cut, and the text holds three slices.
            std::string text(slice - shift, 'a');
            text += row.piece;
            while (text.size() < 3 * slice)
                text += "x\"\n" + row.piece;
            const auto expected = referenceQuoted(text);
            ASSERT_TRUE(expected.has_value());
            EXPECT_TRUE(NativeHandoffJSON::quoted(text) == *expected);
            EXPECT_TRUE(NativeBrokerJSON::canonicalText(NativeBrokerJSON::Value(text)) == *expected);
            EXPECT_TRUE(NativeBrokerJSON::canonicalText(NativeBrokerJSON::Value::object({{text, 1}})) ==
                        "{" + *expected + ":1}");
        }
    }
    for (std::size_t at = slice - 3; at <= slice + 1; ++at) {
        SCOPED_TRACE("broken sequence at " + std::to_string(at));
        std::string text(2 * slice, 'a');
        text[at] = '\xE2'; // a three-byte lead followed by ASCII
        EXPECT_THROW((void)NativeHandoffJSON::quoted(text), Error<NativeHandoffJSONInvalid>);
        EXPECT_THROW((void)NativeBrokerJSON::canonicalText(NativeBrokerJSON::Value(text)),
                     Error<NativeBrokerJSONInvalid>);
    }
}

} // namespace
} // namespace tavrix::JSONLexingTests

namespace tavrix {
namespace {

// A refused text is told in Korean with the line and column (in characters) where the reader
// stopped and what was wrong; no English text of the library reaches a person.
TEST(JSONSyntaxErrorText, WordsTheRefusalWithItsPlace) {
    struct Row {
        const char* label;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"key expected", "{\n  \"a\": 1,\n}",
         "JSON 문법 오류: 3번째 줄 1번째 글자 — 키는 큰따옴표로 묶은 문자열이어야 합니다."},
        {"end of input", "{\"a\": [1, 2",
         "JSON 문법 오류: 1번째 줄 12번째 글자 — 내용이 닫히기 전에 끝났습니다. 괄호와 따옴표가 짝을 이루는지 "
         "확인하세요."},
        {"unknown literal", "{\"이름\": nope}",
         "JSON 문법 오류: 1번째 줄 9번째 글자 — 알 수 없는 값입니다. true, false, null, 숫자, 문자열, 배열, 객체만 쓸 "
         "수 있습니다."},
        {"trailing content", "{}\n{}", "JSON 문법 오류: 2번째 줄 1번째 글자 — 값이 끝난 뒤에 다른 내용이 있습니다."},
        {"missing comma", "{\"a\":1 \"b\":2}",
         "JSON 문법 오류: 1번째 줄 10번째 글자 — 예상하지 못한 문자가 있습니다. 쉼표와 괄호를 확인하세요."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            const auto accepted = nlohmann::json::parse(row.text);
            ADD_FAILURE() << "accepted: " << accepted.dump();
        } catch (const nlohmann::json::parse_error& error) {
            const std::string worded = JSONLexing::syntaxErrorText(row.text, error.byte, error.what());
            EXPECT_EQ(worded, row.expected) << error.what();
            EXPECT_EQ(worded.find("json.exception"), std::string::npos);
        }
    }
    // A position past the text (or none) stays inside it.
    EXPECT_EQ(
        JSONLexing::syntaxErrorText("{", 99, "unexpected end of input").rfind("JSON 문법 오류: 1번째 줄 2번째 글자", 0),
        0u);
    EXPECT_EQ(JSONLexing::syntaxErrorText("", 0, "x").rfind("JSON 문법 오류: 1번째 줄 1번째 글자", 0), 0u);
}

} // namespace
} // namespace tavrix
