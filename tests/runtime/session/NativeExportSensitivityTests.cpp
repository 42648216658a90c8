// The export scan: limits, text checks, the three marker rules and the person's summary.
#include "runtime/session/NativeExportSensitivity.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace Sensitivity = NativeExportSensitivity;
using Status = Sensitivity::Status;

Sensitivity::Assessment assessText(std::string_view text) { return Sensitivity::assess(asBytes(text)); }

// Each input with the status and sorted reason ids it must give.
TEST(NativeExportSensitivity, AssessesMarkersAndUninspectableInput) {
    struct Row {
        const char* label;
        std::string text;
        Status status;
        std::vector<std::string> reasons;
    };
    const std::string allThree =
        "-----BEGIN RSA PRIVATE KEY-----\npassword=hunter2\n{\"Authorization\": \"Bearer abc.def\"}";
    const Row rows[] = {
        {"empty", "", Status::noKnownMarker, {}},
        {"plain text with tabs and both line endings", "a\tb\r\nc\n", Status::noKnownMarker, {}},
        {"form feed", "a\fb", Status::uninspectable, {"binary_control_bytes"}},
        {"nul", std::string("a\0b", 3), Status::uninspectable, {"binary_control_bytes"}},
        {"invalid utf8", "\xC3(", Status::uninspectable, {"non_utf8"}},
        {"password assignment", "PassWord=secret", Status::detected, {"credential_assignment"}},
        {"json api key", "{\"api_key\": \"sk-123\"}", Status::detected, {"credential_assignment"}},
        {"client secret with hyphen", " client-secret : x", Status::detected, {"credential_assignment"}},
        {"value on the next line", "password=\nvalue", Status::detected, {"credential_assignment"}},
        {"nothing after the sign", "password=", Status::noKnownMarker, {}},
        {"quoted empty value", "password=\"\"", Status::noKnownMarker, {}},
        {"name inside a word", "mypassword=x", Status::noKnownMarker, {}},
        {"bearer in json", "{\"authorization\":\"Bearer tok\"}", Status::detected, {"bearer_authorization"}},
        {"bearer header line", "Authorization: bearer xyz", Status::detected, {"bearer_authorization"}},
        {"private key header", "x -----BEGIN OPENSSH PRIVATE KEY----- y", Status::detected, {"private_key_marker"}},
        {"bare private key header", "-----BEGIN PRIVATE KEY-----", Status::detected, {"private_key_marker"}},
        {"lower-case key header", "-----begin private key-----", Status::noKnownMarker, {}},
        {"all three sorted",
         allThree,
         Status::detected,
         {"bearer_authorization", "credential_assignment", "private_key_marker"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto result = assessText(row.text);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.reasonIDs, row.reasons);
        EXPECT_EQ(result.policyVersion, "tavrix.export_sensitivity.v2");
        EXPECT_EQ(result.canExport(), row.status == Status::noKnownMarker);
    }
}

// Exactly the limit is scanned; one byte more is refused without being decoded.
TEST(NativeExportSensitivity, ByteLimit) {
    std::string atLimit(Sensitivity::maximumBytes, 'a');
    EXPECT_EQ(assessText(atLimit).status, Status::noKnownMarker);
    std::string over(Sensitivity::maximumBytes + 1, '\xFF');
    const auto result = assessText(over);
    EXPECT_EQ(result.status, Status::uninspectable);
    EXPECT_EQ(result.reasonIDs, std::vector<std::string>{"byte_limit"});
}

// The summary line for each status, and a changed policy version never exports.
TEST(NativeExportSensitivity, SummaryAndPolicyVersion) {
    EXPECT_EQ(assessText("").reviewSummary(), "제한된 검사에서 표식 없음 — 안전 보장 아님");
    EXPECT_EQ(assessText("a\fb").reviewSummary(), "차단: 검사 불가 · binary_control_bytes");
    EXPECT_EQ(assessText("password=x\n-----BEGIN PRIVATE KEY-----").reviewSummary(),
              "차단: 민감 표식 발견 · credential_assignment, private_key_marker");

    const auto decoded =
        Sensitivity::Assessment::fromJSON(nlohmann::json{{"policyVersion", "tavrix.export_sensitivity.v1"},
                                                         {"status", "no_known_marker"},
                                                         {"reasonIDs", nlohmann::json::array()}});
    EXPECT_FALSE(decoded.canExport());
    EXPECT_EQ(decoded.reviewSummary(), "차단: 검사 정책이 변경됨");
}

// The encoded form round-trips; a missing key or an unknown status is refused.
TEST(NativeExportSensitivity, EncodedForm) {
    const auto original = assessText("password=x");
    EXPECT_EQ(Sensitivity::Assessment::fromJSON(original.json()), original);
    auto extra = original.json();
    extra["other"] = 1;
    EXPECT_EQ(Sensitivity::Assessment::fromJSON(extra), original);
    for (auto [label, mutate] : std::initializer_list<std::pair<const char*, void (*)(nlohmann::json&)>>{
             {"missing status", [](nlohmann::json& v) { v.erase("status"); }},
             {"unknown status", [](nlohmann::json& v) { v["status"] = "clean"; }},
             {"missing reasons", [](nlohmann::json& v) { v.erase("reasonIDs"); }},
         }) {
        SCOPED_TRACE(label);
        auto value = original.json();
        mutate(value);
        EXPECT_THROW_CASE((void)Sensitivity::Assessment::fromJSON(value),
                          NativeExportSensitivityError::invalidAssessment);
    }
}

} // namespace
} // namespace tavrix
