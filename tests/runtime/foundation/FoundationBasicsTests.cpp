// The shared building blocks: typed errors, digests, UUIDs, the platform JSON writer,
// Unicode helpers, regular expressions, dates, locks and the fault hook.
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>

namespace tavrix {
namespace {

TAVRIX_ERROR_CASES(SampleError, first, secondCase, third)

// An error carries its case; what() is the fixed message when given, else the case name.
TEST(Error, CarriesCaseNameAndMessage) {
    EXPECT_EQ(tavrixCaseName(SampleError::secondCase), "secondCase");
    EXPECT_EQ(tavrixCaseName(SampleError::third), "third");
    Error<SampleError> plain(SampleError::first);
    EXPECT_STREQ(plain.what(), "first");
    EXPECT_TRUE(plain.message().empty());
    Error<SampleError> worded(SampleError::third, "고정 문구");
    EXPECT_EQ(worded.caseName(), "third");
    EXPECT_STREQ(worded.what(), "고정 문구");
    EXPECT_THROW_CASE(fail(SampleError::secondCase), SampleError::secondCase);
    EXPECT_THROW_MESSAGE(fail(SampleError::third, "x"), SampleError::third, "x");
}

TAVRIX_ERROR_CASES(OtherSampleError, only)

// Errors of any component are caught as one TypedError that keeps the component, the case name and
// the errno of the failed call (which what() never shows).
TEST(Error, CaughtAsTypedErrorKeepsComponentCaseAndErrno) {
    const auto caught = [](const auto& raise) -> std::tuple<std::string, std::string, int, std::string> {
        try {
            raise();
        } catch (const TypedError& error) {
            return {std::string(error.component()), std::string(error.caseName()), error.errorNumber(), error.what()};
        }
        return {};
    };
    EXPECT_EQ(caught([] { fail(SampleError::secondCase); }),
              std::make_tuple(std::string("SampleError"), std::string("secondCase"), 0, std::string("secondCase")));
    EXPECT_EQ(caught([] { throw Error<OtherSampleError>(OtherSampleError::only, "문구", EACCES); }),
              std::make_tuple(std::string("OtherSampleError"), std::string("only"), EACCES, std::string("문구")));
    // Still the component's own type for a catch that names it.
    EXPECT_THROW_CASE(throw Error<OtherSampleError>(OtherSampleError::only, "", ENOENT), OtherSampleError::only);
}

// A log line keeps the component and the case (and the errno where recorded) of a typed error, the
// text of any other exception; a dropped error noted outside or inside a catch never throws.
TEST(Error, LogLineKeepsComponentAndCase) {
    const auto captured = [](const auto& raise) {
        try {
            raise();
        } catch (...) {
            noteDroppedError("test");
            return errorForLog(std::current_exception());
        }
        return std::string("not thrown");
    };
    const struct {
        const char* label;
        std::function<void()> raise;
        std::string expected;
    } rows[] = {
        {"case only", [] { fail(SampleError::secondCase); }, "SampleError.secondCase"},
        {"errno and message", [] { throw Error<OtherSampleError>(OtherSampleError::only, "문구", EACCES); },
         "OtherSampleError.only (errno " + std::to_string(EACCES) + "): 문구"},
        {"plain exception", [] { throw std::runtime_error("plain"); }, "plain"},
        {"not an exception", [] { throw 7; }, "unknown exception"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(captured(row.raise), row.expected) << row.label;
    // A JSON parse error keeps its id and place; the bytes it read last stay out of the line.
    const auto parse = captured([] { (void)nlohmann::json::parse(R"({"token": sk-secret-value})"); });
    EXPECT_NE(parse.find("parse_error"), std::string::npos) << parse;
    EXPECT_EQ(parse.find("sk-"), std::string::npos) << parse;
    EXPECT_EQ(errorForLog(nullptr), "");
    noteDroppedError("outside a catch");
}

// Known SHA-256 vectors, and the digest pattern check.
TEST(Sha256, KnownVectorsAndPattern) {
    EXPECT_EQ(sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256Hasher hasher;
    hasher.update(asBytes("a"));
    hasher.update(asBytes("bc"));
    EXPECT_EQ(hexLower(hasher.finish()), sha256Hex(std::string_view("abc")));
    // A copy taken part way goes on from there, independently of the original, across block
    // boundaries too.
    const std::string shared(100, 's');
    Sha256Hasher original;
    original.update(asBytes(shared));
    Sha256Hasher copy(original);
    original.update(asBytes("first"));
    copy.update(asBytes(std::string(70, 'c')));
    EXPECT_EQ(hexLower(original.finish()), sha256Hex(shared + "first"));
    EXPECT_EQ(hexLower(copy.finish()), sha256Hex(shared + std::string(70, 'c')));
    for (auto [label, text, ok] : {std::tuple{"valid", std::string(64, 'a'), true},
                                   {"upper", std::string(64, 'A'), false},
                                   {"short", std::string(63, 'a'), false},
                                   {"non-hex", std::string(63, 'a') + "g", false}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(isSha256Hex(text), ok);
    }
}

// Random UUIDs are version 4, distinct, and round-trip through both text forms.
TEST(Uuid, RandomVersionFourRoundTrips) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid id = Uuid::random();
        const std::string upper = id.uppercaseString();
        ASSERT_EQ(upper.size(), 36u);
        EXPECT_EQ(upper[14], '4');
        EXPECT_TRUE(std::string("89AB").find(upper[19]) != std::string::npos);
        EXPECT_TRUE(Regex("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").matches(upper));
        EXPECT_EQ(Uuid::parse(upper), id);
        EXPECT_EQ(Uuid::parse(id.lowercaseString()), id);
        seen.insert(upper);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_FALSE(Uuid::parse("not-a-uuid"));
}

// The compact and pretty forms: sorted keys, escaping, numbers.
TEST(PlatformJSON, CompactAndPrettyForms) {
    const auto value = nlohmann::json::parse(R"({"b":[1,2.5,true,null],"a":"x/y\u0001\n","aa":{},"B":-3})");
    EXPECT_EQ(PlatformJSON::compactSorted(value), R"({"B":-3,"a":"x/y\u0001\n","aa":{},"b":[1,2.5,true,null]})");
    EXPECT_EQ(PlatformJSON::compactSorted(value, PlatformJSON::Slash::escaped),
              R"({"B":-3,"a":"x\/y\u0001\n","aa":{},"b":[1,2.5,true,null]})");
    EXPECT_EQ(PlatformJSON::prettySorted(nlohmann::json::parse(R"({"k":[1],"a/b":"c/d"})")),
              "{\n  \"a\\/b\" : \"c\\/d\",\n  \"k\" : [\n    1\n  ]\n}");
    for (auto [label, number, text] : {std::tuple{"whole", 2.0, "2"},
                                       {"fraction", 0.1, "0.1"},
                                       {"large", 1e16, "1e+16"},
                                       {"negative", -1.5, "-1.5"},
                                       {"negative zero", -0.0, "-0.0"}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(PlatformJSON::formatDouble(number), text);
    }
    EXPECT_THROW_CASE((void)PlatformJSON::formatDouble(std::nan("")), PlatformJSONError::invalidNumber);
    EXPECT_EQ(PlatformJSON::compactSorted(nlohmann::json::parse(R"({"é":1,"z":2})")), R"({"z":2,"é":1})");
}

// Strings are escaped alike wherever the special byte falls, also across the stretches the
// writer skips at once: the same text nlohmann-json's own writer gives for valid UTF-8.
TEST(PlatformJSON, StringsEscapedAtEveryPosition) {
    for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "/", "\x7f", "\xC3\xA9", "\xED\x95\x9C"}) {
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text(40, 'a');
            text.insert(at, special);
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(PlatformJSON::quoted(text), nlohmann::json(text).dump());
            std::string escaped = nlohmann::json(text).dump();
            for (std::size_t slash = escaped.find('/'); slash != std::string::npos;
                 slash = escaped.find('/', slash + 2)) {
                escaped.replace(slash, 1, "\\/");
            }
            EXPECT_EQ(PlatformJSON::quoted(text, PlatformJSON::Slash::escaped), escaped);
        }
    }
}

// UTF-8 is checked wherever a bad byte falls, also inside long ASCII stretches.
TEST(Unicode, ValidUtf8AtEveryPosition) {
    for (const std::string bad : {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
        for (std::size_t at = 0; at <= 24; ++at) {
            std::string text(24, 'a');
            EXPECT_TRUE(unicode::isValidUtf8(text.substr(0, at) + "\xEA\xB0\x80" + text.substr(at)));
            text.insert(at, bad);
            EXPECT_FALSE(unicode::isValidUtf8(text)) << at;
        }
    }
}

// NFC, categories, white space, graphemes and UTF-16 lengths.
TEST(Unicode, HelpersOverUtf8proc) {
    EXPECT_EQ(unicode::nfc("e\xCC\x81"), std::optional<std::string>("\xC3\xA9"));
    EXPECT_FALSE(unicode::isValidUtf8("\xC3"));
    EXPECT_FALSE(unicode::isValidUtf8("\xED\xA0\x80")); // a surrogate
    EXPECT_TRUE(unicode::isValidUtf8("한국어"));
    EXPECT_EQ(unicode::generalCategory(U'\t'), "Cc");
    EXPECT_EQ(unicode::generalCategory(0x200F), "Cf");
    EXPECT_TRUE(unicode::isControlOrFormat(0x200F));
    EXPECT_FALSE(unicode::isControlOrFormat(U'a'));
    EXPECT_EQ(unicode::trimWhiteSpaceAndNewlines(" \n\u3000a b\t"), "a b");
    EXPECT_TRUE(unicode::isBlank("   "));
    EXPECT_EQ(unicode::graphemeCount("e\xCC\x81"
                                     "a"),
              std::optional<std::size_t>(2));
    EXPECT_EQ(unicode::graphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), std::optional<std::size_t>(1));
    EXPECT_EQ(unicode::utf16Length("a\xF0\x9F\x98\x80"), std::optional<std::size_t>(3));
    EXPECT_EQ(unicode::lowercased("ABC Ä"), "abc ä");
}

// Trimming cuts white space and line breaks (Zs, Zl, Zp, U+0009-U+000D, U+0085) from both ends,
// keeps everything between them byte for byte and leaves invalid UTF-8 as it is; a text is blank
// when trimming leaves nothing.
TEST(Unicode, TrimAndBlank) {
    struct Row {
        const char* label;
        std::string_view text;
        std::string_view trimmed;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"empty", "", ""},
             {"spaces", "   ", ""},
             {"every kind", "\t\n\v\f\r \xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xE3\x80\x80", ""},
             {"plain", "abc", "abc"},
             {"both ends", " \n\u3000a b\t", "a b"},
             {"inner blanks kept",
              "\xE2\x80\x83"
              "a \xE2\x80\xA8 b\xE2\x80\x83",
              "a \xE2\x80\xA8 b"},
             {"zero-width space is content", "\xE2\x80\x8B", "\xE2\x80\x8B"},
             {"non-ASCII content", " \xED\x95\x9C\xEA\xB5\xAD ", "\xED\x95\x9C\xEA\xB5\xAD"},
             {"invalid after blanks", "  \xFF", "  \xFF"},
             {"invalid after content", " a\xC3 ", " a\xC3 "},
             {"lone continuation", "\x80", "\x80"},
         }) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(unicode::trimWhiteSpaceAndNewlines(row.text), row.trimmed);
        EXPECT_EQ(unicode::isBlank(row.text), row.trimmed.empty());
    }
}

// A plain identifier is 1 to 128 ASCII characters: a letter or digit, then letters, digits,
// ".", "_", ":" or "-"; a line feed never passes, not even at the end.
TEST(Identifier, PlainASCIIScan) {
    const std::string longest = "a" + std::string(127, '-');
    for (const std::string_view id :
         {std::string_view("a"), std::string_view("Z9"), std::string_view("0.a_b:c-d"), std::string_view(longest)}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(isIdentifier(id));
    }
    const std::string tooLong = longest + "x";
    for (auto [label, id] : {std::pair<const char*, std::string_view>{"empty", ""},
                             {"129 characters", tooLong},
                             {"leading dot", ".a"},
                             {"leading dash", "-a"},
                             {"space", "a b"},
                             {"slash", "a/b"},
                             {"trailing line feed", "abc\n"},
                             {"non-ASCII letter", "caf\xC3\xA9"},
                             {"NUL", std::string_view("a\0b", 3)}}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(isIdentifier(id));
    }
    static_assert(isIdentifier("card.one") && !isIdentifier("card one"));
}

// Letters and numbers of any script, by the Alphabetic property or a number category.
TEST(Unicode, LetterOrNumber) {
    for (const char32_t scalar : {U'a', U'Z', U'7', U'\u00E9', U'\uD55C', U'\u0430', U'\u0663', U'\u2167', U'\u00BD',
                                  U'\u0BBE', U'\u24D0', U'\u02B0', U'\u4E00'}) {
        EXPECT_TRUE(unicode::isLetterOrNumber(scalar)) << static_cast<unsigned>(scalar);
    }
    for (const char32_t scalar : {U' ', U'.', U'/', U'_', U'\n', U'\u0301', U'\u00A0', U'\u2014', U'\U0001F642',
                                  U'\u0378', char32_t{0x110000}}) {
        EXPECT_FALSE(unicode::isLetterOrNumber(scalar)) << static_cast<unsigned>(scalar);
    }
}

// Canonical equivalence and the first scalar of each user-perceived character.
TEST(Unicode, CanonicalEquivalenceAndGraphemeLeads) {
    EXPECT_TRUE(unicode::canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_TRUE(unicode::canonicallyEqual("abc", "abc"));
    EXPECT_FALSE(unicode::canonicallyEqual("abc", "abd"));
    EXPECT_FALSE(unicode::canonicallyEqual("\xEF\xAC\x81", "fi")); // compatibility is not canonical
    EXPECT_FALSE(unicode::canonicallyEqual("\xC3", "\xC3\xA9"));
    EXPECT_EQ(unicode::graphemeLeadScalars("e\xCC\x81"
                                           "a\xED\x95\x9C"),
              std::optional<std::u32string>(U"ea\uD55C"));
    EXPECT_EQ(unicode::graphemeLeadScalars(""), std::optional<std::u32string>(U""));
    EXPECT_EQ(unicode::graphemeLeadScalars("\xC3"), std::nullopt);
}

// "$" matches only at the very end, so a trailing line feed does not pass.
TEST(Regex, DollarMatchesOnlyAtTheEnd) {
    const Regex id("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$");
    EXPECT_TRUE(id.matches("task-001"));
    EXPECT_FALSE(id.matches("task-001\n"));
    EXPECT_TRUE(matchesAnchored("^abc$", "abc"));
    EXPECT_FALSE(matchesAnchored("^abc$", "abc\n"));
    EXPECT_TRUE(Regex("(?<=a)b").matches("ab"));
    EXPECT_TRUE(Regex("b+").matchesWhole("bbb"));
    EXPECT_FALSE(Regex("b+").matchesWhole("bbba"));
    const Regex lines("^x$", Regex::multiline);
    EXPECT_EQ(lines.allMatches("x\r\ny\u2028x").size(), 2u);
    EXPECT_THROW(Regex("("), std::invalid_argument);
}

// Dates: the 2001 reference epoch and a strict ISO 8601 parser.
TEST(Clock, ReferenceDateAndIso8601) {
    const WallTime t = fromSecondsSinceReferenceDate(0);
    EXPECT_EQ(iso8601::format(t), "2001-01-01T00:00:00Z");
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(t), 0.0);
    EXPECT_EQ(iso8601::parse("2001-01-01T00:00:00Z"), t);
    EXPECT_EQ(iso8601::parse("2001-01-01T09:00:00+09:00"), t);
    EXPECT_EQ(iso8601::format(*iso8601::parse("2026-12-17T07:54:35.250Z"), true), "2026-12-17T07:54:35.250Z");
    for (const char* bad :
         {"2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:00:60Z",
          "2026-01-01T00:00:00", "2026-01-01 00:00:00Z", "2025-02-29T00:00:00Z", "2026-01-01T00:00:00Zx",
          // Well formed, but outside the dates a WallTime holds.
          "2263-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z", "1600-01-01T00:00:00Z", "0000-01-01T00:00:00+23:59"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(iso8601::parse(bad));
    }
    EXPECT_TRUE(iso8601::parse("2024-02-29T00:00:00Z"));
    EXPECT_TRUE(iso8601::parse("2262-01-01T00:00:00Z"));
    EXPECT_TRUE(iso8601::parse("1678-01-01T00:00:00Z"));
}

// A held flock makes a second open file description wait or give up; closing frees it.
TEST(FileLock, ExclusiveAcrossDescriptions) {
    test::TestSandbox sandbox;
    const auto path = sandbox.work() / "lockfile";
    test::writeFile(path, "");
    auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); };
    auto held = FileLock::tryLock(open());
    ASSERT_TRUE(held);
    EXPECT_FALSE(FileLock::tryLock(open()));
    EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::milliseconds(5)));
    if (fault::available()) {
        // A 100 ms wait polling every 25 ms tries about five times, not a hundred.
        const fault::Scope counting(0, 0);
        EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::milliseconds(100), FileLock::Mode::exclusive,
                                          std::chrono::milliseconds(25)));
        EXPECT_GE(fault::calls(), 2);
        EXPECT_LE(fault::calls(), 7);
    }
    held.reset();
    EXPECT_TRUE(FileLock::tryLock(open()));
}

// A wait that only a token ends: it takes the lock once the holder lets go, ends with ECANCELED
// soon after the token is cancelled (and at once when it already was), and a token that can
// never be cancelled waits as an unbounded lock does.
TEST(FileLock, WaitEndsWhenCancelled) {
    test::TestSandbox sandbox;
    const auto path = sandbox.work() / "lockfile";
    test::writeFile(path, "");
    auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); };
    auto held = FileLock::tryLock(open());
    ASSERT_TRUE(held);

    CancellationSource cancelled;
    cancelled.request_stop();
    errno = 0;
    EXPECT_FALSE(FileLock::lockUnlessCancelled(open(), cancelled.get_token()));
    EXPECT_EQ(errno, ECANCELED);

    CancellationSource later;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        later.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_FALSE(FileLock::lockUnlessCancelled(open(), later.get_token()));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    canceller.join();

    CancellationSource waiting;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.reset();
    });
    EXPECT_TRUE(FileLock::lockUnlessCancelled(open(), waiting.get_token()));
    releaser.join();
    EXPECT_TRUE(FileLock::lockUnlessCancelled(open(), CancellationToken{}));
    EXPECT_FALSE(FileLock::lockUnlessCancelled(UniqueFd(), waiting.get_token()));
}

// A bounded wait tells a lock held elsewhere until the deadline (timedOut) from a lock call
// that fails outright (failed), and runs on the clock and pause it is given.
TEST(FileLock, BoundedWaitTellsTimeoutFromFailure) {
    test::TestSandbox sandbox;
    const auto path = sandbox.work() / "lockfile";
    test::writeFile(path, "");
    auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); };
    auto held = FileLock::tryLock(open());
    ASSERT_TRUE(held);

    // A five-second wait on a clock that each pause moves forward takes no real time.
    auto fakeNow = std::chrono::steady_clock::time_point{};
    int pauses = 0;
    FileLock::Pacing pacing{[&] { return fakeNow; },
                            [&](std::chrono::milliseconds step) {
                                ++pauses;
                                fakeNow += step;
                            }};
    auto outcome = FileLock::WaitOutcome::acquired;
    EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                      std::chrono::milliseconds(10), &outcome, pacing));
    EXPECT_EQ(outcome, FileLock::WaitOutcome::timedOut);
    EXPECT_EQ(pauses, 500);

    outcome = FileLock::WaitOutcome::acquired;
    EXPECT_FALSE(FileLock::lockWithin(UniqueFd(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                      std::chrono::milliseconds(10), &outcome, pacing));
    EXPECT_EQ(outcome, FileLock::WaitOutcome::failed);
    if (fault::available()) {
        const fault::Scope failing(1, EIO);
        outcome = FileLock::WaitOutcome::acquired;
        EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                          std::chrono::milliseconds(10), &outcome, pacing));
        EXPECT_EQ(outcome, FileLock::WaitOutcome::failed);
        EXPECT_EQ(errno, EIO);
    }
    held.reset();
    EXPECT_TRUE(FileLock::lockWithin(open(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                     std::chrono::milliseconds(10), &outcome, pacing));
    EXPECT_EQ(outcome, FileLock::WaitOutcome::acquired);
}

// A cancelled token wakes a sleep at once.
TEST(Cancellation, SleepEndsWhenCancelled) {
    CancellationSource source;
    EXPECT_TRUE(cancellableSleep(std::chrono::milliseconds(1), source.get_token()));
    source.request_stop();
    EXPECT_FALSE(cancellableSleep(std::chrono::hours(1), source.get_token()));
}

// The shared cancellation error is thrown only once the token was cancelled; an empty token never is.
TEST(Cancellation, ThrowsTheSharedErrorOnceCancelled) {
    CancellationSource source;
    EXPECT_NO_THROW(throwIfCancelled(source.get_token()));
    EXPECT_NO_THROW(throwIfCancelled(CancellationToken{}));
    source.request_stop();
    EXPECT_THROW_CASE(throwIfCancelled(source.get_token()), CancellationError::cancelled);
}

// The fault hook fails exactly the Nth wrapped call on this thread with the given errno.
TEST(FaultInjection, FailsTheNthWrappedCall) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    test::TestSandbox sandbox;
    fault::Scope scope(2, ENOSPC);
    UniqueFd dir(sys::openat(AT_FDCWD, sandbox.work().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir);
    struct stat st {};
    EXPECT_EQ(sys::fstat(dir.get(), &st), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fault::fired());
    EXPECT_EQ(sys::fstat(dir.get(), &st), 0);
}

// An armed action runs once, at the Nth call and before it fails with the armed errno.
TEST(FaultInjection, ActionRunsAtTheNthCall) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    static int actionRuns = 0;
    static int callsWhenRun = 0;
    actionRuns = 0;
    test::TestSandbox sandbox;
    UniqueFd dir(sys::openat(AT_FDCWD, sandbox.work().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir);
    fault::Scope scope(2, ENOSPC, [] {
        ++actionRuns;
        callsWhenRun = fault::calls();
        errno = EPERM;
    });
    struct stat st {};
    EXPECT_EQ(sys::fstat(dir.get(), &st), 0);
    EXPECT_EQ(actionRuns, 0);
    EXPECT_EQ(sys::fstat(dir.get(), &st), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(actionRuns, 1);
    EXPECT_EQ(callsWhenRun, 2);
    EXPECT_EQ(sys::fstat(dir.get(), &st), 0);
    EXPECT_EQ(actionRuns, 1);
}

} // namespace
} // namespace tavrix
