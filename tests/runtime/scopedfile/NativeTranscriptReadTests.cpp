// Transcript range reads: a proposal per range, a single-use consent, and reads of one range or
// of a header and excerpt pair from one unchanged file.
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrix::NativeTranscriptReadTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeScopedFileReadError;
using Range = ChosenFolder::ByteRange;
using namespace std::chrono_literals;

// The tests pass every time in as an argument counted from this fixed instant, so no expiry check
// depends on the machine's clock.
const WallTime t0 = WallTime{} + 1'800'000'000s;

// The file is 200 bytes long, with 'h' in bytes 0 to 99 and 'e' in bytes 100 to 199. The returned
// content therefore shows which range was really read.
class TranscriptReadTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::SandboxTest::SetUp();
        root = sandbox.work() / "sessions";
        fs::create_directories(root);
        test::writeFile(root / "t.jsonl", std::string(100, 'h') + std::string(100, 'e'));
    }
    // The proposal expires 60 seconds after `now`. A later read has to repeat the same "s1", "p1"
    // and purpose that are fixed here.
    NativeTranscriptReadScope prepare(Range range, WallTime now = t0, std::string purpose = "quote") const {
        return runtime.prepareTranscript(root, "t.jsonl", range, "s1", "p1", purpose, now + 60s, now);
    }
    // Each call confirms the scope anew and yields a separate consent, so a test can spend one and
    // still get a fresh one for the same scope.
    std::shared_ptr<NativeTranscriptReadConsent> consent(const NativeTranscriptReadScope& scope) const {
        return runtime.confirmTranscript(scope, scope.digest(), true, t0);
    }
    // Appending takes the file from 200 to 204 bytes and leaves the old bytes alone. A refusal
    // after this comes from the file having changed, not from different bytes in the range.
    void grow() const { std::ofstream(root / "t.jsonl", std::ios::app) << "more"; }

    fs::path root;
    // One runtime must serve prepare, confirm and read, because another instance refuses a scope
    // it did not prepare.
    NativeScopedFileReadRuntime runtime;
};

// Refusals at prepare: fields, ranges, windows and the file's end.
TEST_F(TranscriptReadTest, PrepareRefusals) {
    // The end of a range is exclusive: {100, 200} stops exactly at the end of the 200-byte file,
    // while 201 is one byte too far.
    EXPECT_NO_THROW((void)prepare({100, 200}));
    EXPECT_EQ(prepare({0, 10}).retention(), "memory_only");
    EXPECT_THROW_CASE((void)prepare({100, 201}), Failure::invalidScope);
    EXPECT_THROW_CASE((void)prepare({-1, 10}), Failure::invalidScope);
    // Start and end are equal, so the range is empty, and an empty range is refused.
    EXPECT_THROW_CASE((void)prepare({10, 10}), Failure::invalidScope);
    EXPECT_THROW_CASE((void)prepare({0, 1'048'577}), Failure::invalidScope);
    // A purpose made only of white space counts as missing.
    EXPECT_THROW_CASE((void)prepare({0, 10}, t0, " \n"), Failure::invalidScope);
    EXPECT_THROW_CASE((void)prepare({0, 10}, t0, std::string(4097, 'p')), Failure::invalidScope);
    // An expiry equal to the preparation time leaves no moment in which to confirm.
    EXPECT_THROW_CASE((void)runtime.prepareTranscript(root, "t.jsonl", {0, 10}, "s1", "p1", "q", t0, t0),
                      Failure::invalidScope);
    EXPECT_THROW_CASE((void)runtime.prepareTranscript(root, "../t.jsonl", {0, 10}, "s1", "p1", "q", t0 + 1s, t0),
                      Failure::invalidScope);
}

// Confirming is allowed from the preparation up to, not at, the expiry; a consent is spent by
// its first read, even one that failed.
TEST_F(TranscriptReadTest, ConsentWindowAndSingleUse) {
    const auto scope = prepare({100, 200});
    // `prepare` set the expiry to t0 + 60s, so that very second is already too late.
    EXPECT_THROW_CASE((void)runtime.confirmTranscript(scope, scope.digest(), true, t0 + 60s), Failure::staleScope);
    EXPECT_THROW_CASE((void)runtime.confirmTranscript(scope, scope.digest(), false, t0), Failure::confirmationRequired);
    // The digest has the right length but is not the one of this scope, so the caller must hand
    // back exactly what was proposed.
    EXPECT_THROW_CASE((void)runtime.confirmTranscript(scope, std::string(64, '0'), true, t0), Failure::staleScope);
    EXPECT_THROW_CASE((void)NativeScopedFileReadRuntime().confirmTranscript(scope, scope.digest(), true, t0),
                      Failure::staleScope);
    // None of the refusals above used up the scope, so it can still be confirmed.
    const auto spent = runtime.confirmTranscript(scope, scope.digest(), true, t0);
    const auto result = runtime.readTranscript(scope, spent, "s1", "p1", "quote", t0 + 1s);
    EXPECT_EQ(result.content, toBytes(std::string(100, 'e')));
    EXPECT_EQ(result.contentSHA256, sha256Hex(result.content));
    EXPECT_THROW_CASE((void)runtime.readTranscript(scope, spent, "s1", "p1", "quote", t0 + 1s), Failure::staleScope);

    const auto refused = consent(scope);
    // Only the purpose differs from the proposal. The failed attempt still spends the consent,
    // which is why the correct call after it is stale too.
    EXPECT_THROW_CASE((void)runtime.readTranscript(scope, refused, "s1", "p1", "other", t0 + 1s), Failure::staleScope);
    EXPECT_THROW_CASE((void)runtime.readTranscript(scope, refused, "s1", "p1", "quote", t0 + 1s), Failure::staleScope);
    EXPECT_THROW_CASE((void)runtime.readTranscript(scope, nullptr, "s1", "p1", "quote", t0 + 1s),
                      Failure::confirmationRequired);
    const auto other = prepare({0, 100});
    // The consent is fresh but was given for bytes 0 to 100, and it does not carry over to another
    // scope.
    EXPECT_THROW_CASE((void)runtime.readTranscript(scope, consent(other), "s1", "p1", "quote", t0 + 1s),
                      Failure::confirmationRequired);

    const auto grown = consent(scope);
    grow();
    // The change is reported with the folder's own error type instead of `Failure`. The consent is
    // gone all the same, as the next call shows.
    EXPECT_THROW((void)runtime.readTranscript(scope, grown, "s1", "p1", "quote", t0 + 1s), Error<ChosenFolderError>);
    EXPECT_THROW_CASE((void)runtime.readTranscript(scope, grown, "s1", "p1", "quote", t0 + 1s), Failure::staleScope);
}

// A pair reads both ranges of one unchanged file; its scopes, consents and clock are checked.
TEST_F(TranscriptReadTest, Pairs) {
    const auto header = prepare({0, 100});
    const auto excerpt = prepare({100, 200});
    // A pair read takes a clock to call and not a fixed time, because it looks at the time more
    // than once.
    const auto clock = [] { return t0 + 1s; };
    const auto pair = runtime.readTranscriptPair(header, consent(header), excerpt, consent(excerpt), clock);
    EXPECT_EQ(pair.header.content, toBytes(std::string(100, 'h')));
    EXPECT_EQ(pair.excerpt.content, toBytes(std::string(100, 'e')));
    EXPECT_EQ(pair.excerptByteStart, 100);
    EXPECT_EQ(pair.sessionID, "s1");
    EXPECT_TRUE(pair.sameSourceIdentityChecked);

    const auto shared = consent(header);
    // The shared consent fits the header only, so the excerpt has none of its own.
    EXPECT_THROW_CASE((void)runtime.readTranscriptPair(header, shared, excerpt, shared, clock),
                      Failure::confirmationRequired);
    // Consents are checked before any is spent: the refused pair left this one usable. This read
    // spends it, which sets up the next refusal.
    EXPECT_NO_THROW((void)runtime.readTranscript(header, shared, "s1", "p1", "quote", t0 + 1s)); // still fresh
    EXPECT_THROW_CASE((void)runtime.readTranscriptPair(header, shared, excerpt, consent(excerpt), clock),
                      Failure::confirmationRequired);

    // The header must start at byte 0, and the excerpt may not start before the header's end: 50
    // lies inside 0 to 100.
    for (const auto& [label, h, e] : {std::tuple{"header from byte 1", Range{1, 100}, Range{100, 200}},
                                      std::tuple{"excerpt inside the header", Range{0, 100}, Range{50, 150}}}) {
        SCOPED_TRACE(label);
        const auto a = prepare(h);
        const auto b = prepare(e);
        EXPECT_THROW_CASE((void)runtime.readTranscriptPair(a, consent(a), b, consent(b), clock), Failure::invalidScope);
    }

    int calls = 0;
    // The first two calls give t0 + 2s and the third gives t0. That is still inside the window, so
    // the refusal is due to time running backwards.
    const auto backwards = [&] { return ++calls == 3 ? t0 : t0 + 2s; };
    EXPECT_THROW_CASE((void)runtime.readTranscriptPair(header, consent(header), excerpt, consent(excerpt), backwards),
                      Failure::staleScope);

    grow();
    // Each range fits the file as it was when prepared, but the header was prepared at 200 bytes
    // and this one at 204. Both scopes must describe the same state of the file.
    const auto later = prepare({100, 204});
    EXPECT_THROW_CASE((void)runtime.readTranscriptPair(header, consent(header), later, consent(later), clock),
                      Failure::invalidScope);
}

// A header may not pass byte 65,536.
TEST_F(TranscriptReadTest, HeaderBound) {
    // At 70,000 bytes the file holds all the ranges below, so its end plays no part in the
    // refusal.
    test::writeFile(root / "t.jsonl", std::string(70'000, 'x'));
    const auto header = prepare({0, 65'537});
    const auto excerpt = prepare({65'537, 66'000});
    EXPECT_THROW_CASE(
        (void)runtime.readTranscriptPair(header, consent(header), excerpt, consent(excerpt), [] { return t0 + 1s; }),
        Failure::invalidScope);
    // A header ending exactly at 65,536 is accepted, and the excerpt may begin right where the
    // header ends.
    const auto fits = prepare({0, 65'536});
    const auto after = prepare({65'536, 70'000});
    EXPECT_NO_THROW(
        (void)runtime.readTranscriptPair(fits, consent(fits), after, consent(after), [] { return t0 + 1s; }));
}

// A transcript of another user is refused at prepare (needs root to make one).
TEST_F(TranscriptReadTest, AnotherUsersFile) {
    if (test::leftOutUnlessRoot("a transcript of another user")) return;
    // The test runs as root here, which could read the file anyway, so the refusal comes from the
    // owner and not from the file's permissions.
    ASSERT_EQ(::chown((root / "t.jsonl").c_str(), 4242, 4242), 0);
    EXPECT_THROW_CASE((void)prepare({0, 10}), Failure::invalidScope);
}

} // namespace
} // namespace tavrix::NativeTranscriptReadTests
