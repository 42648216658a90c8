// The token usage record: its JSON form and the well-formedness rules.
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioTokenUsage.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Checks the usage record in two ways: through its JSON form and back, and against its
// well-formedness rules. Both tests start from the valid measured record built here and change a
// copy, so a failure points to the one thing changed. Decoding and well-formedness are separate
// steps, and a caller that needs a consistent record has to ask for both. The fraction .125 is
// exact in binary, so the time is written without rounding digits.
NativeStudioTokenUsage measured() {
    NativeStudioTokenUsage usage;
    usage.state = NativeStudioTokenUsageState::measured;
    usage.source = NativeStudioTokenUsageSource::localRuntimeResponse;
    usage.evidenceSHA256 = std::string(64, 'c');
    usage.inputTokens = 10;
    usage.outputTokens = 5;
    usage.measuredAt = fromSecondsSinceReferenceDate(800000000.125);
    return usage;
}

// Absent optionals are left out; the object decodes back equal; required keys are required.
TEST(NativeStudioTokenUsage, JSONForm) {
    const auto usage = measured();
    // The keys are compared in sorted order, and the unset reasoningTokens and sourceSessionID
    // must not appear, not even as null.
    EXPECT_EQ(
        PlatformJSON::compactSorted(usage.toJSON()),
        R"({"evidenceSHA256":")" + std::string(64, 'c') +
            R"(","inputTokens":10,"measuredAt":800000000.125,"outputTokens":5,"source":"local_runtime_response","state":"measured"})");
    EXPECT_EQ(NativeStudioTokenUsage::fromJSON(usage.toJSON()), usage);

    const auto unavailable = NativeStudioTokenUsage::unavailable(usage.measuredAt);
    EXPECT_EQ(PlatformJSON::compactSorted(unavailable.toJSON()),
              R"({"measuredAt":800000000.125,"source":"unavailable","state":"usage_unavailable"})");
    EXPECT_EQ(NativeStudioTokenUsage::fromJSON(unavailable.toJSON()), unavailable);

    // Each pass erases one key from a fresh object, so the failures are independent. The counts
    // and the evidence are not in this list because the unavailable record above decodes without
    // them.
    for (const auto* key : {"state", "source", "measuredAt"}) {
        SCOPED_TRACE(key);
        auto object = usage.toJSON();
        object.erase(key);
        EXPECT_FALSE(NativeStudioTokenUsage::fromJSON(object));
    }
    auto unknownSource = usage.toJSON();
    unknownSource["source"] = "cloud";
    EXPECT_FALSE(NativeStudioTokenUsage::fromJSON(unknownSource));
    // The text "10" is not converted to a number; a count of the wrong JSON type fails the whole
    // decode.
    auto textCount = usage.toJSON();
    textCount["inputTokens"] = "10";
    EXPECT_FALSE(NativeStudioTokenUsage::fromJSON(textCount));
    // Decoding checks types only: a record that breaks the rules still decodes.
    auto broken = usage.toJSON();
    // The state stays measured while the source says unavailable, a pair that the rules forbid but
    // whose values are each known.
    broken["source"] = "unavailable";
    const auto decoded = NativeStudioTokenUsage::fromJSON(broken);
    // This has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->isWellFormed());
}

// The well-formedness rules, one changed field per row.
TEST(NativeStudioTokenUsage, WellFormedness) {
    using Change = std::function<void(NativeStudioTokenUsage&)>;
    // Turns a change into one that first replaces the measured record with an unavailable one of
    // the same time, then applies the change. The inner function is captured by value because the
    // returned one outlives this call.
    const auto unavailableWith = [](Change change) {
        return Change([change](NativeStudioTokenUsage& u) {
            u = NativeStudioTokenUsage::unavailable(u.measuredAt);
            change(u);
        });
    };
    for (const auto& [label, change, wellFormed] : std::vector<std::tuple<const char*, Change, bool>>{
             {"measured", [](auto&) {}, true},
             {"measured with reasoning", [](auto& u) { u.reasoningTokens = 0; }, true},
             {"negative reasoning", [](auto& u) { u.reasoningTokens = -1; }, false},
             {"measured without evidence", [](auto& u) { u.evidenceSHA256.reset(); }, false},
             {"upper-case evidence", [](auto& u) { u.evidenceSHA256 = std::string(64, 'C'); }, false},
             {"measured without output", [](auto& u) { u.outputTokens.reset(); }, false},
             {"negative input", [](auto& u) { u.inputTokens = -1; }, false},
             {"measured from unavailable source", [](auto& u) { u.source = NativeStudioTokenUsageSource::unavailable; },
              false},
             {"session id", [](auto& u) { u.sourceSessionID = "session-1"; }, true},
             {"session id 1024 bytes", [](auto& u) { u.sourceSessionID = std::string(1024, 's'); }, true},
             {"session id 1025 bytes", [](auto& u) { u.sourceSessionID = std::string(1025, 's'); }, false},
             {"empty session id", [](auto& u) { u.sourceSessionID = ""; }, false},
             {"session id with control", [](auto& u) { u.sourceSessionID = "a\nb"; }, false},
             {"session id with format character", [](auto& u) { u.sourceSessionID = "a\u200Bb"; }, false},
             {"unavailable", unavailableWith([](auto&) {}), true},
             {"unavailable from local runtime",
              unavailableWith([](auto& u) { u.source = NativeStudioTokenUsageSource::localRuntimeResponse; }), false},
             {"unavailable with a count", unavailableWith([](auto& u) { u.inputTokens = 1; }), false},
             {"unavailable with evidence", unavailableWith([](auto& u) { u.evidenceSHA256 = std::string(64, 'a'); }),
              false},
         }) {
        SCOPED_TRACE(label);
        // A new record for each row keeps one change from leaking into the next.
        auto usage = measured();
        change(usage);
        EXPECT_EQ(usage.isWellFormed(), wellFormed);
    }
}

} // namespace
} // namespace tavrix
