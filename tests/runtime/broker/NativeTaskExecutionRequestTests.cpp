// Broker records: raw values, JSON forms and equality.
#include "BrokerTestRequests.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Checks the broker's records from outside: each test starts from a known-good value, encodes it
// with toJSON, usually changes one member of that JSON, then decodes it with fromJSON and compares
// the result or the error case. Receipts start from the fixture built here, requests from
// test::brokerRequest() or a handwritten object, and scope drafts from a small local draft. Each
// fixture call returns a fresh value, so a row that spoils its copy cannot affect the next one.
NativeTaskExecutionReceipt fullReceipt() {
    NativeTaskExecutionReceipt receipt;
    receipt.taskID = "task-1";
    receipt.correlationID = "corr-1";
    receipt.idempotencyKey = "idem-1";
    receipt.provider = NativeTaskExecutionProvider::claude;
    // The blank in the folder name is deliberate: the encoded executable must show it as %20,
    // while the arguments are plain strings.
    receipt.command = {"/opt/bin dir/claude", {"--print", "a/b"}};
    receipt.state = NativeTaskExecutionState::timedOut;
    // The uneven microsecond digits make the round trip strict. Times travel as seconds in a
    // double, so losing even one microsecond on the way would make the decoded receipt unequal.
    receipt.startedAt = WallTime(std::chrono::microseconds(1'700'000'000'123'456));
    receipt.updatedAt = WallTime(std::chrono::microseconds(1'700'000'005'000'001));
    receipt.exitCode = 143;
    receipt.stdout_ = {"hello", 5, false};
    // Empty text beside 7 and true shows that the number cannot be recomputed from the text,
    // unlike the 5 for "hello" above; all three values have to be carried through JSON.
    receipt.stderr_ = {"", 7, true};
    receipt.inputSHA256 = std::string(64, 'a');
    receipt.workingDirectory = "/work/project";
    receipt.declaredModel = "gpt-6-astra";
    receipt.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    return receipt;
}

// A receipt survives encoding and decoding; absent optionals are missing from the object.
TEST(BrokerRecords, ReceiptRoundTrips) {
    const auto receipt = fullReceipt();
    const auto json = receipt.toJSON();
    EXPECT_EQ(json.at("state"), "timed_out");
    EXPECT_EQ(json.at("command").at("executable"), "file:///opt/bin%20dir/claude");
    // The fixture leaves these optionals unset, so their keys must be absent rather than null.
    EXPECT_FALSE(json.contains("observedModel"));
    EXPECT_FALSE(json.contains("preflightImageSHA256"));
    EXPECT_FALSE(json.contains("schema"));
    EXPECT_EQ(NativeTaskExecutionReceipt::fromJSON(json), receipt);

    auto minimal = receipt;
    minimal.exitCode.reset();
    minimal.inputSHA256.reset();
    minimal.workingDirectory.reset();
    minimal.declaredModel.reset();
    minimal.authorityMode.reset();
    const auto minimalJSON = minimal.toJSON();
    for (const char* key : {"exitCode", "inputSHA256", "workingDirectory", "declaredModel", "authorityMode"}) {
        EXPECT_FALSE(minimalJSON.contains(key)) << key;
    }
    EXPECT_EQ(NativeTaskExecutionReceipt::fromJSON(minimalJSON), minimal);
    // Guards the comparisons above: if equality ignored the optionals, both round trips would pass
    // even when decoding dropped them.
    EXPECT_NE(minimal, receipt);
}

// Receipt times decode up to the last date a WallTime holds; a number past either end is
// refused as corrupted data before it is converted.
TEST(BrokerRecords, ReceiptTimesWithinTheRepresentableRange) {
    // Both limits are inclusive, so the exact boundary values have to decode.
    const std::pair<const char*, double> accepted[] = {
        {"latest", kLatestReferenceDateSeconds},
        {"earliest", kEarliestReferenceDateSeconds},
        {"zero", 0.0},
    };
    for (const auto& [label, seconds] : accepted) {
        SCOPED_TRACE(label);
        auto json = fullReceipt().toJSON();
        json["startedAt"] = seconds;
        json["updatedAt"] = seconds;
        const auto decoded = NativeTaskExecutionReceipt::fromJSON(json);
        // Compared as exact doubles, so the limits must survive conversion to a WallTime and back
        // without rounding.
        EXPECT_EQ(decoded.toJSON().at("startedAt").get<double>(), seconds);
    }
    // std::nextafter returns the neighbouring double, the smallest possible step outside the
    // range; its second argument gives only the direction.
    const std::pair<const char*, double> refused[] = {
        {"just past the latest", std::nextafter(kLatestReferenceDateSeconds, 1e300)},
        {"just before the earliest", std::nextafter(kEarliestReferenceDateSeconds, -1e300)},
        {"8.3e9", 8.3e9},
        {"9e9", 9e9},
        {"-1.1e10", -1.1e10},
        {"1e300", 1e300},
    };
    for (const auto& [label, seconds] : refused) {
        SCOPED_TRACE(label);
        // One key is spoiled at a time while the other keeps its good value, so a check on just
        // one of the two times would be noticed.
        for (const char* key : {"startedAt", "updatedAt"}) {
            SCOPED_TRACE(key);
            auto json = fullReceipt().toJSON();
            json[key] = seconds;
            EXPECT_THROW_CASE((void)NativeTaskExecutionReceipt::fromJSON(json), JSONDecodingError::dataCorrupted);
        }
    }
}

// Raw values decode exactly as listed, case-sensitive.
TEST(BrokerRecords, RawValuesAreExact) {
    EXPECT_EQ(fromRawValue<NativeTaskExecutionProvider>("codex"), NativeTaskExecutionProvider::codex);
    EXPECT_EQ(fromRawValue<NativeTaskExecutionProvider>("Codex"), std::nullopt);
    EXPECT_EQ(fromRawValue<NativeTaskExecutionState>("timed_out"), NativeTaskExecutionState::timedOut);
    EXPECT_EQ(fromRawValue<NativeTaskExecutionState>("timedOut"), std::nullopt);
    EXPECT_EQ(rawValue(NativeTaskExecutionModel::gpt6Astra), "gpt-6-astra");
    EXPECT_EQ(rawValue(NativeTaskExecutionAuthorityMode::readOnly), "read_only");
    // This raw value keeps its camel case while read_only and timed_out use underscores, so raw
    // values cannot be derived from the case names by one rule.
    EXPECT_EQ(rawValue(NativeTaskExecutionCommandProfile::projectResponderStdin), "projectResponderStdin");
    // Array equality also fixes the order of the cases. The outer parentheses stop the macro from
    // splitting its arguments at the commas inside the braces.
    EXPECT_EQ(kNativeTaskExecutionProviderAllCases,
              (std::array{NativeTaskExecutionProvider::codex, NativeTaskExecutionProvider::claude,
                          NativeTaskExecutionProvider::gemini}));

    // The spellings that gave nullopt above must surface as corrupted data when they arrive inside
    // a record.
    auto json = test::brokerRequest().toJSON();
    json["provider"] = "Codex";
    EXPECT_THROW_CASE((void)NativeTaskExecutionRequest::fromJSON(json), JSONDecodingError::dataCorrupted);
    auto receipt = fullReceipt().toJSON();
    receipt["state"] = "timedOut";
    EXPECT_THROW_CASE((void)NativeTaskExecutionReceipt::fromJSON(receipt), JSONDecodingError::dataCorrupted);
}

// Only succeeded, failed, timed out and cancelled are terminal.
TEST(BrokerRecords, TerminalStates) {
    // Only the first row names std::pair; the list's element type is deduced from it and the
    // braced rows convert to that type.
    for (auto [state, terminal] : {std::pair{NativeTaskExecutionState::running, false},
                                   {NativeTaskExecutionState::held, false},
                                   {NativeTaskExecutionState::succeeded, true},
                                   {NativeTaskExecutionState::failed, true},
                                   {NativeTaskExecutionState::timedOut, true},
                                   {NativeTaskExecutionState::cancelled, true}}) {
        SCOPED_TRACE(std::string(rawValue(state)));
        EXPECT_EQ(isTerminal(state), terminal);
    }
}

// A request without its optional members decodes; one without limits does not; a full one round-trips.
TEST(BrokerRecords, RequestOptionalMembers) {
    const nlohmann::json minimal = {
        {"taskID", "t"},
        {"correlationID", "c"},
        {"idempotencyKey", "i"},
        {"provider", "gemini"},
        {"prompt", "p"},
        {"limits", {{"timeoutSeconds", 5}, {"stdoutLimitBytes", 10}, {"stderrLimitBytes", 10}}}};
    const auto decoded = NativeTaskExecutionRequest::fromJSON(minimal);
    EXPECT_EQ(decoded.provider, NativeTaskExecutionProvider::gemini);
    EXPECT_FALSE(decoded.fileScope || decoded.standardInput || decoded.imageInput || decoded.workingDirectory ||
                 decoded.model || decoded.commandProfile || decoded.declaredModel || decoded.authorityMode);
    // Equality with the six-key input proves that unset optionals are not written back, not even
    // as null.
    EXPECT_EQ(decoded.toJSON(), minimal);

    auto withoutLimits = minimal;
    withoutLimits.erase("limits");
    // An absent required key is reported as keyNotFound, distinct from dataCorrupted for a key
    // whose value is unacceptable.
    EXPECT_THROW_CASE((void)NativeTaskExecutionRequest::fromJSON(withoutLimits), JSONDecodingError::keyNotFound);

    auto full = test::brokerRequest();
    // The blank after \x01 ends the escape; without it the "b" of "bytes" would be read as another
    // hex digit. The 13 bytes encode to 20 base64 characters, ending in two padding signs.
    full.standardInput = toBytes("stdin \x01 bytes");
    full.imageInput = NativeTaskExecutionImageInput{"/work/a b/image.png", std::string(64, 'b')};
    full.workingDirectory = "/work/a b";
    full.model = NativeTaskExecutionModel::gpt6Astra;
    full.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
    // An empty string is still a present value and must not come back as an absent one.
    full.declaredModel = "";
    full.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    // The optional needs a value before the next line may reach through it with the arrow.
    full.fileScope = NativeScopeDraft{};
    full.fileScope->projectRoot = "root";
    const auto json = full.toJSON();
    EXPECT_EQ(json.at("standardInput"), "c3RkaW4gASBieXRlcw==");
    EXPECT_EQ(json.at("workingDirectory"), "file:///work/a%20b");
    EXPECT_EQ(NativeTaskExecutionRequest::fromJSON(json), full);
}

// Scope drafts: "fileAccess" only when present; file-access decoding checks schema and paths.
TEST(ScopeDraftRecords, JSONFormAndChecks) {
    NativeScopeDraft draft;
    draft.projectRoot = "workspace";
    draft.allow = {"src"};
    draft.deny = {"src/secret"};
    auto json = draft.toJSON();
    EXPECT_FALSE(json.contains("fileAccess"));
    EXPECT_EQ(NativeScopeDraft::fromJSON(json), draft);
    // An explicit null decodes like a missing key, although encoding never produced one here.
    json["fileAccess"] = nullptr;
    EXPECT_EQ(NativeScopeDraft::fromJSON(json), draft);

    draft.fileAccess = NativeScopeFileAccess{};
    draft.fileAccess->readSet = {"docs/a.md"};
    EXPECT_EQ(NativeScopeDraft::fromJSON(draft.toJSON()), draft);

    // Lists are kept as stored, unsorted or not.
    nlohmann::json unsorted = draft.toJSON();
    // "src/secret" is also in this draft's deny list, so decoding does not refuse a path named by
    // both lists.
    unsorted["allow"] = {"b", "a", "src/secret"};
    EXPECT_EQ(NativeScopeDraft::fromJSON(unsorted).allow, (std::vector<std::string>{"b", "a", "src/secret"}));

    // array() is spelled out because empty braces would create a JSON null instead of an empty
    // list.
    nlohmann::json access = {
        {"schema", "other"}, {"readSet", nlohmann::json::array()}, {"writeSet", nlohmann::json::array()}};
    EXPECT_THROW_MESSAGE((void)NativeScopeFileAccess::fromJSON(access), JSONDecodingError::dataCorrupted,
                         "schema: Unsupported file access schema");
    access["schema"] = "tavrix.native_scope_file_access.v1";
    // With the schema now accepted, the repeated path is the only thing left to refuse. The
    // expected message begins with readSet although the duplicate is in writeSet, so that prefix
    // does not tell which list failed.
    access["writeSet"] = {"a", "a"};
    EXPECT_THROW_MESSAGE((void)NativeScopeFileAccess::fromJSON(access), JSONDecodingError::dataCorrupted,
                         "readSet: Invalid file access paths");
    auto bad = draft.toJSON();
    // Decoding the whole draft must apply the nested path check too, not just a direct call on the
    // file access.
    bad["fileAccess"]["readSet"] = {"/absolute"};
    EXPECT_THROW_CASE((void)NativeScopeDraft::fromJSON(bad), JSONDecodingError::dataCorrupted);
    auto missing = draft.toJSON();
    // The test never sets this member, yet encoding writes it and decoding insists on it.
    missing.erase("authority");
    EXPECT_THROW_CASE((void)NativeScopeDraft::fromJSON(missing), JSONDecodingError::keyNotFound);
}

// The relative path rule of scope drafts.
TEST(ScopeDraftRecords, RelativePathRule) {
    // Neighbouring rows mark the edges of the rule: a colon is fine in "docs/a:b" but not in the
    // drive form "C:/x", and an inner blank is fine but a leading one is not. "tab\there" holds a
    // real tab followed by "here", and "a\\b" a single backslash.
    for (auto [path, valid] : {std::pair{"src/main.cpp", true},
                               {"docs/a:b", true},
                               {"~/notes", true},
                               {"with space/x", true},
                               {"", false},
                               {"/abs", false},
                               {"dir/", false},
                               {"a//b", false},
                               {"./a", false},
                               {"a/../b", false},
                               {"C:/x", false},
                               {"a\\b", false},
                               {"a*", false},
                               {"a?", false},
                               {" lead", false},
                               {"tab\there", false},
                               {"brace{", false},
                               {"bang!", false}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(NativeScopePath::valid(path), valid);
    }
}

} // namespace
} // namespace tavrix
