// Token counters of OpenAI-compatible replies become a measured usage or the unavailable one.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/localmodel/NativeStudioResponseUsage.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Runs the usage parser over complete reply bodies and compares the record that comes back, first
// with good counters and then with one defect per row. Both tests pass this one fixed time, so
// whole records can be compared for equality. The half second is exact in binary floating point,
// so no rounding enters the comparison.
const WallTime kMeasuredAt = fromSecondsSinceReferenceDate(800000000.5);

// Prompt and completion counters give a measured usage whose evidence is the whole body's digest.
TEST(NativeStudioResponseUsage, CountersGiveMeasuredUsage) {
    const std::string body =
        R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":12,"completion_tokens":0,"total_tokens":12}})";
    const auto usage = NativeStudioResponseUsage::parse(asBytes(body), kMeasuredAt);
    EXPECT_EQ(usage.state, NativeStudioTokenUsageState::measured);
    EXPECT_EQ(usage.source, NativeStudioTokenUsageSource::localRuntimeResponse);
    // The digest is taken over the body exactly as passed to parse, including the choices, so
    // hashing only the usage object would not match.
    EXPECT_EQ(usage.evidenceSHA256, sha256Hex(body));
    EXPECT_EQ(usage.inputTokens, 12);
    // A counter of 0 is a real measurement: the usage stays measured and the count is present, not
    // absent.
    EXPECT_EQ(usage.outputTokens, 0);
    EXPECT_FALSE(usage.reasoningTokens);
    EXPECT_FALSE(usage.sourceSessionID);
    EXPECT_EQ(usage.measuredAt, kMeasuredAt);
    EXPECT_TRUE(usage.isWellFormed());

    // The bound is inclusive: 1,000,000,000 is accepted here, while 1,000,000,001 is refused in
    // the table below.
    const auto bound = NativeStudioResponseUsage::parse(
        asBytes(R"({"usage":{"prompt_tokens":1000000000,"completion_tokens":1000000000}})"), kMeasuredAt);
    EXPECT_EQ(bound.inputTokens, 1'000'000'000);
}

// Replies without usable counters give the unavailable usage: no counts, no evidence, time kept.
TEST(NativeStudioResponseUsage, DefectsGiveUnavailableUsage) {
    const auto unavailable = NativeStudioTokenUsage::unavailable(kMeasuredAt);
    // The counters are valid and stand before the padding, and the padding alone is 2,000,001
    // bytes, so only the size can cause the refusal.
    const std::string oversized =
        R"({"usage":{"prompt_tokens":1,"completion_tokens":1},"pad":")" + std::string(2'000'001, 'p') + "\"}";
    // The first row spells out its pair type because the element type of the list is deduced from
    // it; the bare braces after it could not supply one.
    for (const auto& [label, body] :
         {std::pair<const char*, std::string>{"usage null", R"({"usage":null})"},
          {"no usage", R"({"choices":[]})"},
          {"usage not an object", R"({"usage":[12,3]})"},
          {"no completion counter", R"({"usage":{"prompt_tokens":12}})"},
          {"negative counter", R"({"usage":{"prompt_tokens":-1,"completion_tokens":3}})"},
          {"counter over the bound", R"({"usage":{"prompt_tokens":1000000001,"completion_tokens":3}})"},
          {"huge counter", R"({"usage":{"prompt_tokens":1e300,"completion_tokens":3}})"},
          {"fractional counter", R"({"usage":{"prompt_tokens":1.5,"completion_tokens":3}})"},
          {"counter as text", R"({"usage":{"prompt_tokens":"12","completion_tokens":3}})"},
          {"not JSON", "usage: 12"},
          {"top-level array", R"([{"usage":{"prompt_tokens":1,"completion_tokens":1}}])"},
          {"empty", ""},
          {"over two million bytes", oversized}}) {
        SCOPED_TRACE(label);
        const auto usage = NativeStudioResponseUsage::parse(asBytes(body), kMeasuredAt);
        // Comparing whole records also catches a count, digest or changed time left over from a
        // partly read usage.
        EXPECT_EQ(usage, unavailable);
        EXPECT_TRUE(usage.isWellFormed());
    }
}

} // namespace
} // namespace tavrix
