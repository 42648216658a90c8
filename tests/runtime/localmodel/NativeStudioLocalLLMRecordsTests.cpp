// The records of the local model route: server kinds, the service contract's JSON form and
// rules, the receipt's JSON form and the failure rule.
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMFailure.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceKind.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace tavrix {
namespace {

using Contract = NativeStudioLocalLLMServiceContract;
using Kind = NativeStudioLocalLLMServiceKind;
using Protocol = NativeStudioLocalLLMProtocol;
using Status = NativeStudioLocalLLMContractStatus;

// A contract that passes every rule, used as the common starting point so that a test can change
// one field and know what caused the result. Its status is configured, which is why the last two
// arguments, the verification date and receipt id, stay empty.
Contract sampleContract() {
    return Contract::make("http://127.0.0.1:11434", Kind::ollama, std::nullopt, "qwen2.5:7b", 60, 1024, 0.2,
                          Status::configured, std::nullopt, std::nullopt);
}

// Raw values read back exactly; other spellings are refused; each enumeration reads its own field.
TEST(NativeStudioLocalLLMServiceKind, RawValuesAreExact) {
    // A kind added to the enumeration is covered only once it is listed here. The parser returns
    // an optional, and an empty one never equals a kind, so a raw value that fails to parse also
    // fails the comparison.
    for (const auto kind : {Kind::llamaCPP, Kind::lmStudio, Kind::ollama, Kind::openAICompatible}) {
        EXPECT_EQ(NativeStudioLocalLLMServiceKinds::serviceKind(rawValue(kind)), kind);
    }
    EXPECT_EQ(NativeStudioLocalLLMServiceKinds::serviceKind("llama_cpp"), Kind::llamaCPP);
    // Case and the underscore both count, and an empty string gives an empty result instead of a
    // default kind.
    for (const auto* refused : {"LLAMA_CPP", "llamacpp", "", "Ollama"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(NativeStudioLocalLLMServiceKinds::serviceKind(refused));
    }
    // "ollama" is a raw value in both enumerations, while "lm_studio" names a server kind only.
    // The last check would fail if protocols were looked up among the kinds.
    EXPECT_EQ(NativeStudioLocalLLMServiceKinds::protocolKind("ollama"), Protocol::ollama);
    EXPECT_EQ(NativeStudioLocalLLMServiceKinds::protocolKind("openai_compatible"), Protocol::openAICompatible);
    EXPECT_FALSE(NativeStudioLocalLLMServiceKinds::protocolKind("lm_studio"));
}

// The initializer fixes schema and route and derives the protocol from the server kind.
TEST(NativeStudioLocalLLMServiceContract, InitializerDerivesProtocol) {
    const auto ollama = sampleContract();
    // Neither schema nor route is an argument of make, so these two values can only come from make
    // itself.
    EXPECT_EQ(ollama.schema, "tavrix.studio_local_llm_service.v1");
    EXPECT_EQ(ollama.route, "local-qwen");
    EXPECT_EQ(ollama.protocolKind, Protocol::ollama);
    auto lmStudio = ollama;
    // The copied value is replaced as a whole, and only the endpoint carries over. The arguments
    // are also the lowest accepted numbers: 1 second, 1 token, temperature 0. With the rows for 0
    // in the next test, this pins the lower edge of the whole-number ranges.
    lmStudio = Contract::make(ollama.endpoint, Kind::lmStudio, std::nullopt, "m", 1, 1, 0, Status::configured,
                              std::nullopt, std::nullopt);
    EXPECT_EQ(lmStudio.protocolKind, Protocol::openAICompatible);
    EXPECT_NO_THROW(NativeStudioLocalLLMContractStore::validate(lmStudio));
}

// validate: one row per rule, each change from a passing contract.
TEST(NativeStudioLocalLLMContractStore, ValidateRules) {
    // A row holds one change to a fresh sample contract and tells whether the result must still
    // validate.
    struct Row {
        const char* label;
        std::function<void(Contract&)> change;
        bool passes;
    };
    // The inner lambda keeps only the pointer, which stays valid because the rows pass string
    // literals.
    const auto endpoint = [](const char* text) { return [text](Contract& c) { c.endpoint = text; }; };
    // Sets status, date and receipt id together, since a verified contract needs all three.
    // Changing the status alone would break two rules at once and hide which one refused the
    // contract.
    const auto verified = [](std::optional<std::string> receiptID) {
        return [receiptID](Contract& c) {
            c.status = Status::verified;
            c.verifiedAt = fromSecondsSinceReferenceDate(800000000.5);
            c.verificationReceiptID = receiptID;
        };
    };
    // Limits are tested in pairs on both sides: 300 and 301 seconds, 8192 and 8193 tokens, 256 and
    // 257 characters, 2.0 and 2.0000001. Minus zero passes because it compares equal to zero. NaN
    // needs its own row because every ordered comparison with it is false, so a check that only
    // refuses values below 0 or above 2 would let it through. The two protocol rows break the
    // pairing from either side, one changing the protocol and the other the kind.
    const std::vector<Row> rows = {
        {"loopback endpoint", endpoint("http://127.0.0.1:11434"), true},
        {"trailing slash", endpoint("http://127.0.0.1:11434/"), true},
        {"localhost", endpoint("http://localhost:11434"), false},
        {"https", endpoint("https://127.0.0.1:11434"), false},
        {"upper-case scheme", endpoint("HTTP://127.0.0.1:11434"), false},
        {"missing port", endpoint("http://127.0.0.1"), false},
        {"empty port", endpoint("http://127.0.0.1:/"), false},
        {"port 0", endpoint("http://127.0.0.1:0"), false},
        {"port 65536", endpoint("http://127.0.0.1:65536"), false},
        {"path", endpoint("http://127.0.0.1:11434/v1"), false},
        {"empty query", endpoint("http://127.0.0.1:11434?"), false},
        {"query", endpoint("http://127.0.0.1:11434/?a=1"), false},
        {"empty fragment", endpoint("http://127.0.0.1:11434#"), false},
        {"user", endpoint("http://user@127.0.0.1:11434"), false},
        {"user and password", endpoint("http://u:p@127.0.0.1:11434"), false},
        {"not a url", endpoint("127.0.0.1:11434"), false},
        {"schema", [](Contract& c) { c.schema = "tavrix.studio_local_llm_service.v2"; }, false},
        {"route", [](Contract& c) { c.route = "codex"; }, false},
        {"timeout 300", [](Contract& c) { c.timeoutSeconds = 300; }, true},
        {"timeout 301", [](Contract& c) { c.timeoutSeconds = 301; }, false},
        {"timeout 0", [](Contract& c) { c.timeoutSeconds = 0; }, false},
        {"max tokens 8192", [](Contract& c) { c.maxOutputTokens = 8192; }, true},
        {"max tokens 8193", [](Contract& c) { c.maxOutputTokens = 8193; }, false},
        {"max tokens 0", [](Contract& c) { c.maxOutputTokens = 0; }, false},
        {"temperature 2.0", [](Contract& c) { c.temperature = 2.0; }, true},
        {"temperature 0.0", [](Contract& c) { c.temperature = 0.0; }, true},
        {"temperature -0.0", [](Contract& c) { c.temperature = -0.0; }, true},
        {"temperature 2.0000001", [](Contract& c) { c.temperature = 2.0000001; }, false},
        {"temperature -0.1", [](Contract& c) { c.temperature = -0.1; }, false},
        {"temperature NaN", [](Contract& c) { c.temperature = std::nan(""); }, false},
        {"temperature infinity", [](Contract& c) { c.temperature = std::numeric_limits<double>::infinity(); }, false},
        {"ollama with openai protocol", [](Contract& c) { c.protocolKind = Protocol::openAICompatible; }, false},
        {"llama.cpp with ollama protocol", [](Contract& c) { c.serviceKind = Kind::llamaCPP; }, false},
        {"model 256 characters", [](Contract& c) { c.model = std::string(256, 'm'); }, true},
        {"model 257 characters", [](Contract& c) { c.model = std::string(257, 'm'); }, false},
        {"model empty", [](Contract& c) { c.model = ""; }, false},
        {"model leading dot", [](Contract& c) { c.model = ".qwen"; }, false},
        {"model leading slash", [](Contract& c) { c.model = "/qwen"; }, false},
        {"model inner punctuation", [](Contract& c) { c.model = "lib/qwen-2.5:7b"; }, true},
        {"model trailing newline", [](Contract& c) { c.model = "qwen\n"; }, false},
        {"configured with verifiedAt", [](Contract& c) { c.verifiedAt = WallTime{}; }, false},
        {"configured with receipt id", [](Contract& c) { c.verificationReceiptID = "abc"; }, false},
        {"verified", verified("local-llm-receipt-1"), true},
        {"verified without receipt id", verified(std::nullopt), false},
        {"verified with two-character receipt id", verified("ab"), false},
        {"verified without date",
         [&](Contract& c) {
             // Starts from a complete verified state and then removes the date, so the missing
             // date is the only thing left to refuse.
             verified("abc")(c);
             c.verifiedAt.reset();
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A new sample for each row keeps one row's change from leaking into the next.
        auto contract = sampleContract();
        row.change(contract);
        if (row.passes) {
            EXPECT_NO_THROW(NativeStudioLocalLLMContractStore::validate(contract));
        } else {
            // The error code is checked too, because a contract that breaks a rule is invalid,
            // which the failure rule reports differently from a missing one.
            EXPECT_THROW_CASE(NativeStudioLocalLLMContractStore::validate(contract),
                              NativeStudioLocalLLMContractError::invalid);
        }
    }
}

// The encoded contract is compact, key-sorted, with "/" unescaped and no verification keys
// while configured; it decodes back to an equal contract.
TEST(NativeStudioLocalLLMServiceContract, EncodesCompactSortedAndRoundTrips) {
    const auto configured = sampleContract();
    // The adjacent literals join into one string, so this compares the exact bytes, including key
    // order and the short form 0.2 for the temperature. The two verification keys must be absent,
    // not null.
    EXPECT_EQ(configured.encoded(),
              R"({"endpoint":"http://127.0.0.1:11434","maxOutputTokens":1024,"model":"qwen2.5:7b",)"
              R"("protocolKind":"ollama","route":"local-qwen","schema":"tavrix.studio_local_llm_service.v1",)"
              R"("serviceKind":"ollama","status":"configured","temperature":0.2,"timeoutSeconds":60})");
    // The decoder returns an optional, so a refused document shows up as an inequality here and
    // not as an exception.
    EXPECT_EQ(Contract::fromJSON(nlohmann::json::parse(configured.encoded())), configured);

    auto verified = configured;
    verified.status = Status::verified;
    // The fraction .25 is exact in binary, so the equality below does not depend on how a decimal
    // is rounded. It also shows that parts of a second survive.
    verified.verifiedAt = fromSecondsSinceReferenceDate(800000000.25);
    verified.verificationReceiptID = "local-llm-receipt-x";
    const auto text = verified.encoded();
    SCOPED_TRACE(text);
    // The closing brace in the search text proves that verifiedAt is the last key. It sorts after
    // verificationReceiptID because the two names first differ at their seventh letter, "c" before
    // "e".
    EXPECT_NE(text.find(R"("verificationReceiptID":"local-llm-receipt-x","verifiedAt":800000000.25})"),
              std::string::npos);
    EXPECT_EQ(Contract::fromJSON(nlohmann::json::parse(text)), verified);
}

// Missing optional keys take their defaults; unknown keys are ignored; a wrong type, an
// unknown raw value or a missing required key makes the document undecodable.
TEST(NativeStudioLocalLLMServiceContract, DecodingDefaultsAndRefusals) {
    // Leaves out serviceKind, maxOutputTokens, temperature and both verification keys, and adds
    // one key the contract does not know.
    const auto minimal = nlohmann::json::parse(
        R"({"schema":"tavrix.studio_local_llm_service.v1","route":"local-qwen","endpoint":"http://127.0.0.1:8080",)"
        R"("protocolKind":"openai_compatible","model":"m","timeoutSeconds":30,"status":"configured","extra":[1]})");
    const auto decoded = Contract::fromJSON(minimal);
    // Stops the test on a refused document, since the lines below read through the optional.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->serviceKind, Kind::llamaCPP);
    EXPECT_EQ(decoded->maxOutputTokens, 1024);
    EXPECT_EQ(decoded->temperature, 0.2);

    // A null value in a row means "erase this key"; it is never stored in the document. The first
    // tuple fixes the element type for the braced rows after it. The value 1e300 is a valid JSON
    // number, so that row is refused for its range and not for its type.
    for (const auto& [label, key, value] : {std::tuple{"missing schema", "schema", nlohmann::json()},
                                            {"missing model", "model", nlohmann::json()},
                                            {"timeout as text", "timeoutSeconds", nlohmann::json("30")},
                                            {"timeout with fraction", "timeoutSeconds", nlohmann::json(30.5)},
                                            {"unknown status", "status", nlohmann::json("Verified")},
                                            {"unknown protocol", "protocolKind", nlohmann::json("lm_studio")},
                                            {"unknown kind", "serviceKind", nlohmann::json("LLAMA_CPP")},
                                            {"temperature as text", "temperature", nlohmann::json("0.2")},
                                            {"date as text", "verifiedAt", nlohmann::json("2024-01-01")},
                                            {"date out of range", "verifiedAt", nlohmann::json(1e300)}}) {
        SCOPED_TRACE(label);
        // Each row damages its own copy, so exactly one thing is wrong with the document.
        auto document = minimal;
        // The assignment also inserts: serviceKind, temperature and verifiedAt are not in the
        // minimal document. Their rows show that an optional key that is present but wrong is
        // refused and does not fall back to its default.
        if (value.is_null())
            document.erase(key);
        else
            document[key] = value;
        EXPECT_FALSE(Contract::fromJSON(document));
    }
}

// A failed receipt whose optional fields stay unset. Each call draws a new receipt id, so two
// samples are never equal; a test that compares must copy one sample.
NativeStudioLocalLLMReceipt sampleReceipt() {
    NativeStudioLocalLLMReceipt receipt;
    receipt.receiptID = NativeStudioLocalLLMReceipt::newReceiptID();
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = "task-1";
    receipt.endpoint = "http://127.0.0.1:11434";
    receipt.serviceKind = Kind::ollama;
    receipt.protocolKind = Protocol::ollama;
    receipt.model = "qwen";
    receipt.state = "failed";
    // Both times have fractions that a double holds exactly, so they can be compared for equality
    // after a round trip.
    receipt.startedAt = fromSecondsSinceReferenceDate(800000000.5);
    receipt.updatedAt = fromSecondsSinceReferenceDate(800000001.75);
    // A SHA-256 digest in hex has 64 characters, so this has the shape of a real one.
    receipt.requestSHA256 = std::string(64, 'a');
    return receipt;
}

// Receipt ids are "local-llm-receipt-" + a lower-case UUID, new for every call.
TEST(NativeStudioLocalLLMReceipt, ReceiptIDsAreFreshLowerCaseUUIDs) {
    const auto first = NativeStudioLocalLLMReceipt::newReceiptID();
    // 18 characters of prefix and 36 of UUID make 54; the same 18 is the offset used to cut the
    // UUID out below.
    EXPECT_EQ(first.size(), 54u);
    EXPECT_TRUE(first.starts_with("local-llm-receipt-"));
    EXPECT_TRUE(Uuid::parse(first.substr(18)));
    // Lower case is checked on its own, so the test does not depend on which cases Uuid::parse
    // accepts.
    EXPECT_EQ(first, unicode::asciiLowercased(first));
    EXPECT_NE(first, NativeStudioLocalLLMReceipt::newReceiptID());
}

// A failure receipt without status, digest or termination leaves those keys out and decodes
// back equal; a stored receipt is read as written, flags included; a missing key fails.
TEST(NativeStudioLocalLLMReceipt, JSONRoundTrip) {
    const auto receipt = sampleReceipt();
    const auto object = receipt.toJSON();
    for (const auto* absent : {"httpStatus", "responseSHA256", "serverTerminationConfirmed"}) {
        EXPECT_FALSE(object.contains(absent)) << absent;
    }
    EXPECT_EQ(object["startedAt"], 800000000.5);
    // Goes through real text and not only the JSON object, so number formatting and parsing are
    // part of the round trip.
    EXPECT_EQ(NativeStudioLocalLLMReceipt::fromJSON(nlohmann::json::parse(PlatformJSON::compactSorted(object))),
              receipt);

    auto full = receipt;
    full.httpStatus = 200;
    full.responseSHA256 = std::string(64, 'b');
    full.serverTerminationConfirmed = true;
    full.proxyInherited = true;
    // The state is plain text to the decoder: a value that no rule produces is still read back
    // unchanged.
    full.state = "something new";
    EXPECT_EQ(NativeStudioLocalLLMReceipt::fromJSON(full.toJSON()), full);

    auto missing = object;
    // A flag has no default when decoding; its absence makes the whole receipt unreadable and is
    // not taken as false.
    missing.erase("redirectFollowed");
    EXPECT_FALSE(NativeStudioLocalLLMReceipt::fromJSON(missing));
    auto wrongType = object;
    // httpStatus may be absent, but when present it must be a number. The text "200" is neither
    // converted nor dropped.
    wrongType["httpStatus"] = "200";
    EXPECT_FALSE(NativeStudioLocalLLMReceipt::fromJSON(wrongType));
}

// Packs an error code in the exception type the runtime throws, without a throw at the call site.
// The enumeration is deduced, so the same helper serves the model, contract and URL errors.
template <class E>
std::exception_ptr errorOf(E code) {
    return std::make_exception_ptr(Error<E>(code));
}

// Every failure maps to one state, text and cancellation record; cancellation wins over a
// timeout, and an unknown error is an ordinary failure.
TEST(NativeStudioLocalLLMFailure, FailureRule) {
    const std::string generic = "로컬 모델 서비스의 응답을 확인하지 못했습니다.";
    const std::string cancelledText = "로컬 요청을 취소했지만 모델 서버의 작업 종료는 확인하지 못했습니다.";
    const std::string timeoutText = "로컬 요청 시간이 초과되었고 모델 서버의 작업 종료는 확인하지 못했습니다.";
    // The stop is requested before the table is built, so its token already reports cancellation.
    // The default-made token belongs to no source and never does.
    CancellationSource cancelledSource;
    cancelledSource.request_stop();
    const CancellationToken running;
    const CancellationToken cancelled = cancelledSource.get_token();
    // The token is held by pointer to one of the two locals above, which outlive the rows. In the
    // expected outcome the third value is false for an ordinary failure and empty after a timeout
    // or cancellation, when the server's state is unknown. The fourth is true only for a
    // cancellation.
    struct Row {
        const char* label;
        std::exception_ptr error;
        const CancellationToken* token;
        NativeStudioLocalLLMFailureOutcome expected;
    };
    // Two similar names lead to different states: a missing contract gives "unavailable", while
    // the model error called unavailable gives "failed". Cancellation is recognised in two ways:
    // by the error itself while the token still runs, and by the token whatever the error is. The
    // last row shows that it even replaces "blocked".
    const std::vector<Row> rows = {
        {"privacy",
         errorOf(NativeStudioLocalLLMError::privacyRejected),
         &running,
         {"blocked", "개인정보 보호 설정을 안전하게 적용하지 못해 로컬 요청을 막았습니다.", false, false}},
        {"model",
         errorOf(NativeStudioLocalLLMError::modelUnavailable),
         &running,
         {"model_unavailable", "설정한 로컬 모델을 서비스에서 찾지 못했습니다.", false, false}},
        {"too large",
         errorOf(NativeStudioLocalLLMError::responseTooLarge),
         &running,
         {"failed", "로컬 모델 응답이 허용 크기를 초과했습니다.", false, false}},
        {"client unavailable",
         errorOf(NativeStudioLocalLLMError::unavailable),
         &running,
         {"failed", generic, false, false}},
        {"contract missing",
         errorOf(NativeStudioLocalLLMContractError::missing),
         &running,
         {"unavailable", generic, false, false}},
        {"contract invalid",
         errorOf(NativeStudioLocalLLMContractError::invalid),
         &running,
         {"failed", generic, false, false}},
        {"connection refused",
         errorOf(NativeStudioLocalLLMURLError::cannotConnectToHost),
         &running,
         {"failed", generic, false, false}},
        {"other exception",
         std::make_exception_ptr(std::runtime_error("x")),
         &running,
         {"failed", generic, false, false}},
        {"timed out",
         errorOf(NativeStudioLocalLLMURLError::timedOut),
         &running,
         {"client_timeout_server_unconfirmed", timeoutText, std::nullopt, false}},
        {"cancelled load",
         errorOf(NativeStudioLocalLLMURLError::cancelled),
         &running,
         {"client_cancelled_server_unconfirmed", cancelledText, std::nullopt, true}},
        {"timed out after cancel",
         errorOf(NativeStudioLocalLLMURLError::timedOut),
         &cancelled,
         {"client_cancelled_server_unconfirmed", cancelledText, std::nullopt, true}},
        {"privacy after cancel",
         errorOf(NativeStudioLocalLLMError::privacyRejected),
         &cancelled,
         {"client_cancelled_server_unconfirmed", cancelledText, std::nullopt, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(NativeStudioLocalLLMFailure::outcome(row.error, *row.token), row.expected);
    }
}

} // namespace
} // namespace tavrix
