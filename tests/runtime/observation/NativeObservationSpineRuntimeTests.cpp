/*
 * Checks the observation spine through small hand-built events: which lists pass correlation,
 * which health a list and its window give, and what the projection and bootstrap results contain.
 * Case tables drive the first two tests, and each row runs under its own trace name so that a
 * failure names it. Correlation failures are compared as optional error codes, with an empty
 * optional meaning the list was accepted. The remaining checks compare encoded JSON, round trips
 * and thrown codes directly.
 */
#include "runtime/observation/NativeObservationSpineRuntime.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Spine = NativeObservationSpineRuntime;
using Health = NativeObservationHealth;

// The suffix goes into all three ids, so "1" gives e1, i1 and r1. Events with different suffixes
// share no id, while reusing a suffix collides on all three at once.
NativeObservationEvent spineEvent(std::int64_t sequence, std::string id, bool success = true, bool terminal = true) {
    return {"e" + id, "i" + id, "r" + id, sequence, terminal, success};
}

// Only the spine's own error type becomes a value; any other exception escapes and fails the
// calling test.
std::optional<NativeObservationSpineError> spineFailure(const std::vector<NativeObservationEvent>& events) {
    try {
        Spine::verifyCorrelation(events);
        return std::nullopt;
    } catch (const Error<NativeObservationSpineError>& error) {
        return error.code();
    }
}

const NativeObservationWindow kSpineOpenWindow{"2026-01-01T00:00:00Z", "2026-01-01T01:00:00Z", false};

TEST(ObservationSpineTest, CorrelationCases) {
    using E = NativeObservationSpineError;
    // Carries e2 and i2 but r1, so beside event "1" the run id is the only collision.
    NativeObservationEvent sameRun = spineEvent(2, "2");
    sameRun.runID = "r1";
    // Breaks two rules at once, a repeated run and a missing terminal flag; its row expects
    // duplicate, which fixes which one is reported.
    NativeObservationEvent sameRunOpen = sameRun;
    sameRunOpen.terminal = false;
    // With maxID below, pins the length limit from both sides: 128 characters pass and 129 are
    // corrupt.
    NativeObservationEvent longID = spineEvent(1, "1");
    longID.eventID = std::string(129, 'a');
    NativeObservationEvent maxID = spineEvent(1, "1");
    maxID.eventID = std::string(128, 'a');
    // The bad first character is put in the invocation id here and in the run id next, so the
    // checks are not limited to the event id.
    NativeObservationEvent dashID = spineEvent(1, "1");
    dashID.invocationID = "-x";
    NativeObservationEvent dotID = spineEvent(1, "1");
    dotID.runID = ".x";
    NativeObservationEvent emptyID = spineEvent(1, "1");
    emptyID.eventID.clear();
    // Built by hand because spineEvent puts a letter before the suffix, giving two characters or
    // more for a non-empty suffix.
    NativeObservationEvent oneChar = {"e", "i", "r", 1, true, true};
    struct Case {
        const char* name;
        std::vector<NativeObservationEvent> events;
        std::optional<E> expected;
    };
    // Sequences start at 1 and may skip, as 1, 5 shows, but may not repeat. The duplicate rows use
    // rising sequences so that corrupt cannot hide the result.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"sequence 0", {spineEvent(0, "1")}, E::corrupt},
        {"sequence 1", {spineEvent(1, "1")}, std::nullopt},
        {"sequences 1, 1", {spineEvent(1, "1"), spineEvent(1, "2")}, E::corrupt},
        {"sequences 1, 5", {spineEvent(1, "1"), spineEvent(5, "2")}, std::nullopt},
        {"same run", {spineEvent(1, "1"), sameRun}, E::duplicate},
        {"same run, not terminal", {spineEvent(1, "1"), sameRunOpen}, E::duplicate},
        {"same event", {spineEvent(1, "1"), spineEvent(2, "1")}, E::duplicate},
        {"not terminal", {spineEvent(1, "1", true, false)}, E::orphan},
        {"129 characters", {longID}, E::corrupt},
        {"128 characters", {maxID}, std::nullopt},
        {"leading dash", {dashID}, E::corrupt},
        {"leading dot", {dotID}, E::corrupt},
        {"empty id", {emptyID}, E::corrupt},
        {"one-character ids", {oneChar}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spineFailure(c.events), c.expected);
    }
}

TEST(ObservationSpineTest, HealthOfWindows) {
    const NativeObservationWindow stale{"a", "b", true};
    const NativeObservationWindow halfOpen{"a", std::nullopt, false};
    struct Case {
        const char* name;
        std::vector<NativeObservationEvent> events;
        NativeObservationWindow window;
        Health expected;
    };
    // Some rows meet two conditions to fix precedence: no events outranks a stale window, and
    // corruption outranks a missing end. Among mixed results, 1 of 2 and 2 of 4 are degraded while
    // 1 of 3 is failing, so exactly half still counts as degraded.
    const Case cases[] = {
        {"empty, stale", {}, stale, Health::unobserved_insufficient},
        {"one at sequence 0", {spineEvent(0, "1")}, kSpineOpenWindow, Health::blocked_corrupt},
        {"one succeeded", {spineEvent(1, "1")}, kSpineOpenWindow, Health::healthy},
        {"stale", {spineEvent(1, "1")}, stale, Health::unobserved_stale},
        {"no end", {spineEvent(1, "1")}, halfOpen, Health::unobserved_insufficient},
        {"no end, corrupt", {spineEvent(1, "1"), spineEvent(1, "2")}, halfOpen, Health::blocked_corrupt},
        {"1 of 2", {spineEvent(1, "1"), spineEvent(2, "2", false)}, kSpineOpenWindow, Health::degraded},
        {"1 of 3",
         {spineEvent(1, "1"), spineEvent(2, "2", false), spineEvent(3, "3", false)},
         kSpineOpenWindow,
         Health::failing},
        {"2 of 4",
         {spineEvent(1, "1"), spineEvent(2, "2"), spineEvent(3, "3", false), spineEvent(4, "4", false)},
         kSpineOpenWindow,
         Health::degraded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Spine::health(c.events, c.window), c.expected);
    }
    EXPECT_EQ(toString(Health::unobserved_insufficient), "unobserved_insufficient");
    EXPECT_EQ(observationHealthFromString("blocked_corrupt"), Health::blocked_corrupt);
}

TEST(ObservationSpineTest, ProjectionCarriesHandlesOnly) {
    const std::vector<NativeObservationSafeProjection> projected = Spine::safeProjection({spineEvent(1, "1", false)});
    // Stops the test here on a wrong size, since the next check indexes the first element.
    ASSERT_EQ(projected.size(), 1u);
    // Compares the whole object, so an extra key such as the sequence would fail too. The status
    // comes from the event's false success flag.
    EXPECT_EQ(projected[0].encode(), (nlohmann::json{{"eventHandle", "event:e1"},
                                                     {"invocationHandle", "invocation:i1"},
                                                     {"runHandle", "run:r1"},
                                                     {"status", "failure"}}));
    EXPECT_TRUE(Spine::safeProjection({}).empty());
    EXPECT_THROW((void)Spine::safeProjection({spineEvent(1, "1", true, false)}), Error<NativeObservationSpineError>);

    const NativeObservationEvent event = spineEvent(7, "x");
    EXPECT_EQ(NativeObservationEvent::decode(event.encode()), event);
    // An unset start is left out of the object, not written as null.
    EXPECT_FALSE(NativeObservationWindow{}.encode().contains("startedAt"));
    EXPECT_EQ(NativeObservationWindow::decode(kSpineOpenWindow.encode()), kSpineOpenWindow);
}

TEST(ObservationSpineTest, BootstrapVocabulary) {
    const NativeObservationBootstrap bootstrap = Spine::observeBootstrap("ready", "deferred", "not_configured");
    EXPECT_TRUE(bootstrap.cachedShellUsable);
    EXPECT_EQ(bootstrap.updateCheck, "not_configured");
    EXPECT_FALSE(bootstrap.providerCalled || bootstrap.updateApplied || bootstrap.credentialAccessed);
    EXPECT_EQ(NativeObservationBootstrap::decode(bootstrap.encode()), bootstrap);
    // The first triple shows that matching is case-sensitive, since "Ready" is refused where
    // "ready" passed above; the second shows that an empty word is refused.
    for (const auto& values :
         {std::array<const char*, 3>{"Ready", "ready", "ready"}, std::array<const char*, 3>{"ready", "", "ready"},
          std::array<const char*, 3>{"ready", "blocked", "ok"}}) {
        try {
            (void)Spine::observeBootstrap(values[0], values[1], values[2]);
            // Reached only when nothing was thrown; without it an accepted triple would pass
            // silently.
            ADD_FAILURE() << "accepted";
        } catch (const Error<NativeObservationSpineError>& error) {
            EXPECT_EQ(error.code(), NativeObservationSpineError::invalid);
        }
    }
}

} // namespace
} // namespace tavrix
