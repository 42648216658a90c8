// Privacy sessions: tokens for protected values, e-mail addresses and Korean phone numbers,
// their restoration, and the budget, lifetime and closing rules.
#include "runtime/broker/NativePrivacySession.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <set>

namespace tavrix {
namespace {

using Session = NativePrivacySession;
using Failure = NativePrivacyPolicyError;

// A token is 76 characters: "[[TAVRIX_" takes 9, the first 32 hex digits fill offsets 9 to 40, an
// underscore sits at 41, the second 32 digits fill 42 to 73, and "]]" ends it. The offsets 41 and
// 50 used in the tests below rest on this layout. Only lower-case hex matches.
constexpr std::string_view tokenRegex = R"(\[\[TAVRIX_[0-9a-f]{32}_[0-9a-f]{32}\]\])";

// A clock the test moves by hand.
struct ManualClock {
    // The reading is held by shared pointer so that the copy inside the session's time source and
    // the one in the test are the same number. A plain double would be copied into the lambda, and
    // later changes would not reach the session.
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    Session::TimeSource source() const {
        return [now = now] { return *now; };
    }
};

// The lifetime is fixed at 300 for both branches. An empty clock selects the constructor without a
// time source, so the session then uses its default one.
Session makeSession(std::vector<std::string> values = {}, std::int64_t budget = 50'000,
                    Session::TimeSource clock = {}) {
    return clock ? Session(values, budget, 300, std::move(clock)) : Session(values, budget, 300);
}

std::vector<std::string> tokensIn(const std::string& text) {
    std::vector<std::string> found;
    // The match bounds are used as offsets into the same string with the end exclusive, so substr
    // gets end minus begin as its length. Tokens come back in text order, with repeats kept.
    for (const auto& match : Regex(tokenRegex).allMatches(text)) {
        found.push_back(text.substr(match.begin, match.end - match.begin));
    }
    return found;
}

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Equal pieces get one token across calls; the tokens have the fixed form and share the
// session's namespace; restore gives back the protected text.
TEST(PrivacySession, EqualPiecesGetEqualTokensAndRestore) {
    auto session = makeSession({"Project Falcon"});
    const std::string text = "Project Falcon ships; ask about Project Falcon.";
    const std::string first = session.protect(text);
    EXPECT_EQ(countOf(first, "Project Falcon"), 0u);
    const auto tokens = tokensIn(first);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], tokens[1]);
    // Comparing the whole string also proves that the text around the two tokens is unchanged.
    EXPECT_EQ(first, tokens[0] + " ships; ask about " + tokens[0] + ".");

    const std::string second = session.protect("again: Project Falcon and mina@example.com");
    const auto later = tokensIn(second);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0], tokens[0]);
    EXPECT_NE(later[1], tokens[0]);
    // The first 41 characters end just before the second underscore, so this compares the session
    // part and leaves out the digits that tell one piece from another.
    EXPECT_EQ(later[0].substr(0, 41), later[1].substr(0, 41)); // "[[TAVRIX_" + namespace

    EXPECT_EQ(session.restore(first), text);
    // The reply was never produced by protect and names the tokens in a new order, so restoring
    // must look up each token by itself and not depend on the earlier text.
    EXPECT_EQ(session.restore("Reply about " + later[1] + " and " + tokens[0]),
              "Reply about mina@example.com and Project Falcon");
}

// restore(protect(x)) is the NFC form of x, for decomposed input too.
TEST(PrivacySession, RoundTripGivesTheComposedText) {
    // "e" followed by CC 81 is an e with a combining acute accent. A hex escape runs on over every
    // hex digit, so the character after each \x81 must not be one; here it is a space, "@" or "o".
    const std::string decomposed = "Cafe\xCC\x81 owner: cafe\xCC\x81@example.com, 010-1234-5678, Se\xCC\x81oul";
    auto session = makeSession({"Se\xCC\x81oul"}); // the value's own spelling is decomposed too
    const std::string protectedText = session.protect(decomposed);
    // The three tokens stand for the address, the phone number and the protected value. The first
    // "Café" is plain text and stays.
    EXPECT_EQ(tokensIn(protectedText).size(), 3u);
    EXPECT_EQ(session.restore(protectedText), unicode::nfc(decomposed).value());
    // Composition applies even when there is nothing to restore: the two-character form becomes
    // the single é, bytes C3 A9.
    EXPECT_EQ(session.restore("no tokens: Cafe\xCC\x81"), "no tokens: Caf\xC3\xA9");
}

// Korean phone numbers in their written forms are replaced; digits glued to other digits are not.
TEST(PrivacySession, KoreanPhoneNumbers) {
    const std::vector<std::pair<const char*, std::string>> replaced{
        {"dashes", "010-1234-5678"},
        {"dots", "010.1234.5678"},
        {"spaces", "010 1234 5678"},
        {"no separators", "01012345678"},
        {"country prefix, space, no leading 0", "+82 10-1234-5678"},
        {"country prefix with 0", "+82-010-1234-5678"},
        {"Seoul", "02-123-4567"},
        {"regional", "031-123-4567"},
        {"three-digit middle", "011-123-4567"},
    };
    // Each number gets a new session, so no row depends on tokens or budget used by another.
    for (const auto& [label, number] : replaced) {
        SCOPED_TRACE(label);
        auto session = makeSession();
        const std::string out = session.protect("전화 " + number + " 주세요");
        ASSERT_EQ(tokensIn(out).size(), 1u) << out;
        // The token must cover the number exactly, including any country prefix, and leave both
        // spaces outside.
        EXPECT_EQ(out, "전화 " + tokensIn(out)[0] + " 주세요");
    }
    // The first two rows hold a complete valid number inside a longer run: "1010-1234-5678"
    // contains "010-1234-5678" from its second character. They fail if the matcher stops looking
    // at the neighbouring digits.
    const std::vector<std::pair<const char*, std::string>> kept{
        {"digit before", "1010-1234-5678"},
        {"digit after", "010-1234-56789"},
        {"unknown area code", "071-123-4567"},
        {"too short", "010-12-5678"},
    };
    for (const auto& [label, text] : kept) {
        SCOPED_TRACE(label);
        auto session = makeSession();
        EXPECT_EQ(session.protect(text), text);
    }
}

// E-mail addresses are replaced whole, with Unicode word characters and in any letter case.
TEST(PrivacySession, EmailAddresses) {
    const std::vector<std::pair<const char*, std::string>> replaced{
        {"plain", "mina@example.com"},
        {"upper case domain", "Mina.Kim+tag@Example.CO.KR"},
        {"Korean local part", "김민아@example.kr"},
        {"special characters", "o'neil!#$%&*/=?^`{|}~-@mail.example.org"},
    };
    for (const auto& [label, address] : replaced) {
        SCOPED_TRACE(label);
        auto session = makeSession();
        // The comma directly after the address checks where the match ends, since it must stay
        // outside the token.
        const std::string out = session.protect("write to " + address + ", thanks");
        ASSERT_EQ(tokensIn(out).size(), 1u) << out;
        EXPECT_EQ(out, "write to " + tokensIn(out)[0] + ", thanks");
    }
    const std::vector<std::pair<const char*, std::string>> kept{
        {"no dot in domain", "mina@localhost"},
        {"domain ends with a hyphen", "mina@example.com-"},
        {"no local part", "@example.com"},
    };
    for (const auto& [label, text] : kept) {
        SCOPED_TRACE(label);
        auto session = makeSession();
        EXPECT_EQ(tokensIn(session.protect(text)).size(), 0u);
    }
}

// Overlapping pieces merge into one token; pieces that only touch stay two.
TEST(PrivacySession, SpansMergeWhenTheyOverlap) {
    struct Row {
        const char* label;
        std::vector<std::string> values;
        std::string text;
        std::size_t tokens;
        std::string rest; // the text with every token replaced by "#"
    };
    // In "xaaax" the value "aa" occurs at 1 to 3 and at 2 to 4, which merge into 1 to 4 and give
    // "x#x". "Alpha" ends at 5 where "Beta" starts, so they share no character and keep separate
    // tokens.
    const std::vector<Row> rows{
        {"address containing a protected name", {"mina"}, "to mina@example.com now", 1, "to # now"},
        {"value inside a longer value", {"Falcon", "Project Falcon"}, "the Project Falcon plan", 1, "the # plan"},
        {"two values side by side", {"Alpha", "Beta"}, "AlphaBeta", 2, "##"},
        {"overlapping occurrences", {"aa"}, "xaaax", 1, "x#x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto session = makeSession(row.values);
        std::string out = session.protect(row.text);
        const auto tokens = tokensIn(out);
        EXPECT_EQ(tokens.size(), row.tokens);
        // A set drops repeats, so equal sizes mean that the tokens of a row all differ.
        EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), row.tokens);
        // The list was taken from this same string, so each find succeeds, and each round removes
        // one occurrence.
        for (const auto& token : tokens)
            out.replace(out.find(token), token.size(), "#");
        EXPECT_EQ(out, row.rest);
        // The text is protected a second time because the first result was overwritten with "#"
        // marks.
        EXPECT_EQ(session.restore(session.protect(row.text)), row.text);
    }
}

// Text holding the reserved "tavrix_" is refused whole and closes the session.
TEST(PrivacySession, ReservedTextClosesTheSession) {
    for (const auto* text : {"see TAVRIX_ notes", "lower tavrix_x", "mixed TaVrIx_", "[[TAVRIX_aa_bb]]"}) {
        SCOPED_TRACE(text);
        auto session = makeSession({"secret"});
        EXPECT_THROW_CASE((void)session.protect(text), Failure::reservedToken);
        // The text is harmless, so this failure can only come from the session having been closed
        // by the call before.
        EXPECT_THROW_CASE((void)session.protect("harmless"), Failure::sessionClosed);
        EXPECT_THROW_CASE((void)session.restore("harmless"), Failure::sessionClosed);
    }
}

// Replies whose tokens were damaged or invented are refused whole and close the session.
TEST(PrivacySession, DamagedOrForeignTokensCloseTheSession) {
    auto other = makeSession();
    // This token is well formed but belongs to another session, so it gets past a check of the
    // form and must fail on lookup.
    const std::string foreign = tokensIn(other.protect("x@example.com"))[0];
    struct Row {
        const char* label;
        // std::function lets lambdas with and without captures share one table; the last row
        // captures the foreign token by reference.
        std::function<std::string(const std::string&)> reply;
        Failure expected;
    };
    const std::vector<Row> rows{
        {"token lower-cased", [](const std::string& t) { return "ok " + unicode::asciiLowercased(t); },
         Failure::malformedToken},
        {"token cut short", [](const std::string& t) { return t.substr(0, t.size() - 3); }, Failure::malformedToken},
        {"reserved text outside a token", [](const std::string& t) { return t + " tavrix_"; }, Failure::malformedToken},
        {"hex digit changed",
         [](const std::string& t) {
             std::string changed = t;
             // Offset 50 lies in the second hex group, so the form and the session part stay
             // valid. Choosing "b" when the digit is already "a" guarantees a real change.
             changed[50] = changed[50] == 'a' ? 'b' : 'a';
             return changed;
         },
         Failure::unknownToken},
        {"token of another session", [&](const std::string& t) { return t + foreign; }, Failure::unknownToken},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto session = makeSession();
        const std::string token = tokensIn(session.protect("mina@example.com"))[0];
        EXPECT_THROW_CASE((void)session.restore(row.reply(token)), row.expected);
        // The genuine token was valid a moment ago; it is refused now because one bad reply ended
        // the session.
        EXPECT_THROW_CASE((void)session.restore(token), Failure::sessionClosed);
    }
}

// A session without protected values still replaces addresses and phone numbers.
TEST(PrivacySession, NoValuesStillReplacesAddressesAndNumbers) {
    auto session = makeSession();
    const std::string out = session.protect("mina@example.com / 010-1234-5678 / plain words");
    EXPECT_EQ(tokensIn(out).size(), 2u);
    EXPECT_NE(out.find(" / plain words"), std::string::npos);
}

// Input and output count against the budget; the input is charged even when the call fails.
TEST(PrivacySession, BudgetCountsInputAndOutput) {
    const std::string sixty(60, 'x');
    {
        auto session = makeSession({}, 100);
        // The 60 units of input fit into 100, but the equally long output brings the total to 120.
        EXPECT_THROW_CASE((void)session.protect(sixty), Failure::textLimitExceeded);
        EXPECT_THROW_CASE((void)session.protect("x"), Failure::sessionClosed);
    }
    {
        auto session = makeSession({}, 120);
        // 60 in and 60 out use up exactly 120, which is still allowed, so the limit is inclusive.
        // The next single character is then one too many.
        EXPECT_EQ(session.protect(sixty), sixty);
        EXPECT_THROW_CASE((void)session.protect("y"), Failure::textLimitExceeded);
    }
    {
        // UTF-16 units, not bytes: 20 Korean syllables are 20 units each way.
        auto session = makeSession({}, 40);
        std::string korean;
        for (int i = 0; i < 20; ++i)
            korean += "가";
        // Each syllable takes three bytes in UTF-8, so a count in bytes would reach 120 and exceed
        // the budget of 40; in UTF-16 units the total is exactly 40.
        EXPECT_EQ(session.protect(korean), korean);
    }
}

// The session lives in [createdAt, createdAt + lifetime) of its clock.
TEST(PrivacySession, LifetimeEndsTheSession) {
    // The session starts at 1000 and lasts 300, so 1300 is the first reading outside it and 999
    // lies before its start. NaN needs its own row because every ordering comparison with it is
    // false, so a plain range test could let it through.
    const std::vector<std::pair<const char*, double>> rows{
        {"clock went back", 999.0},
        {"lifetime reached", 1300.0},
        {"clock not finite", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& [label, later] : rows) {
        SCOPED_TRACE(label);
        ManualClock clock;
        auto session = makeSession({}, 50'000, clock.source());
        *clock.now = 1299.9;
        EXPECT_EQ(session.protect("still open"), "still open");
        *clock.now = later;
        EXPECT_THROW_CASE((void)session.protect("late"), Failure::sessionClosed);
        *clock.now = 1000.0;
        // The clock is back at a valid reading, yet the session stays closed: expiry is
        // remembered, not worked out anew for each call.
        EXPECT_THROW_CASE((void)session.restore("late"), Failure::sessionClosed);
    }
}

// Creation refuses bad budgets, lifetimes, clocks and protected values.
TEST(PrivacySession, CreationRefusesInvalidSettings) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::string> tooMany;
    // The values "v0" to "v1024" all differ, so the refusal comes from their number and not from
    // duplicates.
    for (int i = 0; i < 1025; ++i)
        tooMany.push_back("v" + std::to_string(i));
    const auto inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* label;
        std::vector<std::string> values;
        std::int64_t budget;
        double lifetime;
        double clock;
    };
    // Each row breaks one setting and keeps the others acceptable, so a failure points to one
    // rule. The first and second spellings in the composed row are different bytes for the same é.
    const std::vector<Row> rows{
        {"budget 0", {}, 0, 300, 1},
        {"budget 1,000,001", {}, 1'000'001, 300, 1},
        {"lifetime 0", {}, 100, 0, 1},
        {"negative lifetime", {}, 100, -1, 1},
        {"infinite lifetime", {}, 100, inf, 1},
        {"lifetime not a number", {}, 100, nan, 1},
        {"clock not finite", {}, 100, 300, inf},
        {"values equal when composed", {"\xC3\xA9", "e\xCC\x81"}, 100, 300, 1},
        {"empty value", {""}, 100, 300, 1},
        {"reserved text in a value", {"my Tavrix_name"}, 100, 300, 1},
        {"8,193-byte value", {std::string(8193, 'v')}, 100, 300, 1},
        {"1,025 values", tooMany, 100, 300, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const double reading = row.clock;
        EXPECT_THROW_CASE(Session(row.values, row.budget, row.lifetime, [reading] { return reading; }),
                          Failure::invalidSettings);
    }
    // These two calls hold the accepted side of the limits: a value of 8,192 bytes, budgets of 1
    // and 1,000,000, a very short lifetime and a clock reading of zero.
    EXPECT_NO_THROW(Session({std::string(8192, 'v')}, 1, 1e-3, [] { return 0.0; }));
    EXPECT_NO_THROW(Session({}, 1'000'000, 300));
}

// close() may be repeated; afterwards every call is sessionClosed.
TEST(PrivacySession, CloseIsFinal) {
    auto session = makeSession({"secret"});
    // The token is made before closing, so the last check shows that a genuine token can't be
    // restored once the session has ended.
    const std::string out = session.protect("secret");
    session.close();
    session.close();
    EXPECT_THROW_CASE((void)session.protect("secret"), Failure::sessionClosed);
    EXPECT_THROW_CASE((void)session.restore(out), Failure::sessionClosed);
}

} // namespace
} // namespace tavrix
