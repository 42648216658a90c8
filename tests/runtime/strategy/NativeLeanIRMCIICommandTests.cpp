// The strategy command line: what is a command, what is an ordinary prompt, what is refused.
#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tavrix {
namespace {

using E = NativeLeanIRMCIIError;

// Feeds whole command lines to the parser and sorts the results into three outcomes: a command
// with its four fields, nothing for an ordinary prompt, or an invalidCommand error. hangul() makes
// text whose byte count is three times its character count, which lets the table test the length
// limits in bytes. A second test compares parsed commands with each other.
std::string hangul(std::size_t count) {
    std::string out;
    // One syllable takes three bytes in UTF-8: 66 of them make 198 bytes and are accepted, 67 make
    // 201 and are refused, just like 201 plain letters.
    for (std::size_t i = 0; i < count; ++i)
        out += "가";
    return out;
}

// The expected parts after trimming; rows without a command leave them empty and they are not
// compared.
struct Fields {
    std::string mode, audience, purpose, material;
};

// One table: accepted commands with their fields, ordinary prompts (nothing), and malformed
// commands (invalidCommand, never anything more specific).
TEST(LeanIRMCIICommand, ParseTable) {
    struct Row {
        const char* label;
        std::string text;
        // Ordinary and refused differ in who handles the text: ordinary text is no command at all,
        // refused text was meant as one but is malformed.
        enum { command, ordinary, refused } outcome;
        Fields fields{};
    };
    // Kept in a variable because the same bytes appear in the input and in the expected field; one
    // byte more is refused further down.
    const std::string material4096(4'096, 'm');
    const std::vector<Row> rows{
        {"plain", "/lean-ir-mcii slide_spec|a|b|c", Row::command, {"slide_spec", "a", "b", "c"}},
        {"spaces around the mode",
         "  \n/lean-ir-mcii    analysis    | 투자자 |  설득 | 자료 \t\n",
         Row::command,
         {"analysis", "투자자", "설득", "자료"}},
        {"material keeps inner bars",
         "/lean-ir-mcii pitch_outline | a | b | c | d|e",
         Row::command,
         {"pitch_outline", "a", "b", "c | d|e"}},
        {"66 Hangul syllables",
         "/lean-ir-mcii analysis|" + hangul(66) + "|b|c",
         Row::command,
         {"analysis", hangul(66), "b", "c"}},
        {"material of 4,096 bytes",
         "/lean-ir-mcii analysis|a|b|" + material4096,
         Row::command,
         {"analysis", "a", "b", material4096}},
        {"tab after the prefix", "/lean-ir-mcii\tanalysis|a|b|c", Row::ordinary},
        {"line break after the prefix", "/lean-ir-mcii\nanalysis|a|b|c", Row::ordinary},
        {"letters glued to the prefix", "/lean-ir-mciix analysis|a|b|c", Row::ordinary},
        {"prefix after other words", "hi /lean-ir-mcii analysis|a|b|c", Row::ordinary},
        {"ordinary prompt", "hello", Row::ordinary},
        {"prefix alone", "  /lean-ir-mcii  ", Row::refused},
        {"mode without fields", "/lean-ir-mcii analysis", Row::refused},
        {"two bars", "/lean-ir-mcii analysis|a|b", Row::refused},
        {"capitalised mode", "/lean-ir-mcii Analysis|a|b|c", Row::refused},
        {"unknown mode", "/lean-ir-mcii review|a|b|c", Row::refused},
        {"bar right after the prefix", "/lean-ir-mcii |a|b|c", Row::refused},
        {"third head word", "/lean-ir-mcii analysis extra|a|b|c", Row::refused},
        {"blank audience", "/lean-ir-mcii analysis|  |b|c", Row::refused},
        {"empty purpose", "/lean-ir-mcii analysis|a||c", Row::refused},
        {"blank material", "/lean-ir-mcii analysis|a|b| \n ", Row::refused},
        {"67 Hangul syllables", "/lean-ir-mcii analysis|" + hangul(67) + "|b|c", Row::refused},
        {"purpose of 201 bytes", "/lean-ir-mcii analysis|a|" + std::string(201, 'p') + "|c", Row::refused},
        {"material of 4,097 bytes", "/lean-ir-mcii analysis|a|b|" + std::string(4'097, 'm'), Row::refused},
        {"not UTF-8", "/lean-ir-mcii analysis|a|b|\xff", Row::refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        switch (row.outcome) {
        case Row::command: {
            const auto parsed = NativeLeanIRMCIICommand::parse(row.text);
            // Stops the test here if nothing was parsed, since the lines below dereference the
            // result.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->mode(), row.fields.mode);
            EXPECT_EQ(parsed->audience(), row.fields.audience);
            EXPECT_EQ(parsed->purpose(), row.fields.purpose);
            EXPECT_EQ(parsed->material(), row.fields.material);
            break;
        }
        case Row::ordinary:
            // An empty result is not an error: a tab or line break after the prefix leaves the
            // text an ordinary prompt, while the prefix followed by blanks alone is refused.
            EXPECT_EQ(NativeLeanIRMCIICommand::parse(row.text), std::nullopt);
            break;
        case Row::refused:
            test::expectThrowCase([&] { (void)NativeLeanIRMCIICommand::parse(row.text); }, E::invalidCommand,
                                  std::nullopt);
            break;
        }
    }
    // The constant has no trailing space, although the separator after it must be one.
    EXPECT_EQ(NativeLeanIRMCIICommand::prefix, "/lean-ir-mcii");
}

// Two commands are equal exactly when all four fields are.
TEST(LeanIRMCIICommand, EqualityComparesAllFields) {
    const auto a = NativeLeanIRMCIICommand::parse("/lean-ir-mcii analysis|a|b|c");
    // Fields are trimmed before they are stored, so the extra spaces make no difference to
    // equality.
    EXPECT_EQ(a, NativeLeanIRMCIICommand::parse("/lean-ir-mcii  analysis | a | b | c"));
    EXPECT_NE(a, NativeLeanIRMCIICommand::parse("/lean-ir-mcii analysis|a|b|d"));
    EXPECT_NE(a, NativeLeanIRMCIICommand::parse("/lean-ir-mcii slide_spec|a|b|c"));
}

} // namespace
} // namespace tavrix
