// Typed errors: their case names and messages, the one type every component's errors are caught
// as, and their log lines.
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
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
    const auto parse = captured([] {
        const auto parsed = nlohmann::json::parse(R"({"token": sk-secret-value})");
        (void)parsed;
    });
    EXPECT_NE(parse.find("parse_error"), std::string::npos) << parse;
    EXPECT_EQ(parse.find("sk-"), std::string::npos) << parse;
    EXPECT_EQ(errorForLog(nullptr), "");
    noteDroppedError("outside a catch");
}

} // namespace
} // namespace tavrix
