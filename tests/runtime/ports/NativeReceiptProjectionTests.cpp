// The receipt projection: the checking constructor and the five rows the bootstrap panel shows.
#include "runtime/ports/NativeReceiptProjection.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Without an observation health is not evaluated; with any observation it is unknown.
TEST(NativeReceiptProjection, BootstrapRows) {
    // A missing observation is a case of its own, different from an observation whose fields were
    // left at their defaults. The rows are compared as an ordered list of label and value.
    const auto none = NativeReceiptProjection::bootstrap(std::nullopt);
    EXPECT_EQ(none.rows(), (Rows{{"증거 층", "로컬 소스 관찰"},
                                 {"Hook 등록", "실행하지 않음"},
                                 {"호스트 로드·수신", "미확인"},
                                 {"실제 실행 효과", "미확인"},
                                 {"전체 건강도", "평가하지 않음"}}));
    EXPECT_EQ(none.health(), "not_evaluated");

    // Both fields are given favourable values to show that they do not reach the projection:
    // health and host reception still come out as "unknown".
    NativeBootstrapObservation observation;
    observation.host_received = "received";
    observation.overall_health = "healthy";
    const auto seen = NativeReceiptProjection::bootstrap(observation);
    EXPECT_EQ(seen.health(), "unknown");
    EXPECT_EQ(seen.hostReceived(), "unknown");
    // The health row has a longer text than the plain "미확인" used for the other unknown values.
    EXPECT_EQ(seen.rows().at(4).second, "미확인 · Gate 평가하지 않음");
    EXPECT_EQ(seen.rows().size(), 5U);
    // A filled and a default observation give equal projections, so only the presence of an
    // observation counts.
    EXPECT_EQ(seen, NativeReceiptProjection::bootstrap(NativeBootstrapObservation{}));
    EXPECT_NE(seen, none);

    // The arguments are layer, registration, two further states and health. "not_run" in the third
    // place is shown with the same words as an unrun registration.
    const NativeReceiptProjection unknownRegistration("source_local", "unknown", "not_run", "not_run", "unknown");
    EXPECT_EQ(unknownRegistration.rows().at(1).second, "미확인");
    EXPECT_EQ(unknownRegistration.rows().at(2).second, "실행하지 않음");
}

// Every field outside its allowed values is refused, exactly and case-sensitively.
TEST(NativeReceiptProjection, CheckingConstructorRefuses) {
    // The two states not listed stay at "unknown", which is valid, so the varied field causes the
    // refusal. Allowed words belong to a field: "not_run" is fine for registration but refused for
    // health.
    const struct {
        const char* label;
        const char* layer;
        const char* registration;
        const char* health;
    } rows[] = {{"trailing blank", "source_local ", "not_run", "unknown"},
                {"upper case", "Source_local", "not_run", "unknown"},
                {"empty layer", "", "not_run", "unknown"},
                {"registration not_evaluated", "source_local", "not_evaluated", "unknown"},
                {"health not_run", "source_local", "not_run", "not_run"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(NativeReceiptProjection(row.layer, row.registration, "unknown", "unknown", row.health),
                          NativeReceiptProjectionError::invalidState);
    }
}

} // namespace
} // namespace tavrix
