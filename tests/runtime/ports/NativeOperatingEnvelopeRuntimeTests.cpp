// Operating envelope: required and forbidden keys per kind, the grant flag and the digest.
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeOperatingEnvelopeRuntime.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Envelope = NativeOperatingEnvelopeRuntime;
using Case = Envelope::ErrorCase;
using JSON = nlohmann::json;

// The error `body` throws, with its keys.
Envelope::Error refusal(const std::function<void()>& body) {
    // Returns the caught error by value, so that a test can compare the case and the key list in
    // one step. Errors of other types are not caught and fail the test by themselves.
    try {
        body();
    } catch (const Envelope::Error& error) {
        return error;
    }
    // ADD_FAILURE records the failure but does not leave the function, so some error must still be
    // returned. The test has failed by then, even if the caller happens to expect invalidJSON.
    ADD_FAILURE() << "nothing was thrown";
    return Envelope::Error(Case::invalidJSON);
}

// Complete for its kind: once "code" is erased below, that is the one key reported as missing.
const JSON portFailure = {
    {"code", "c"}, {"preserved_state", true}, {"retry_policy", "manual"}, {"review_required", true}};

// All missing keys at once, sorted; missing wins over forbidden.
TEST(NativeOperatingEnvelopeRuntime, MissingAndForbiddenKeys) {
    EXPECT_EQ(refusal([] { (void)Envelope::validate("DecisionProposal", JSON::object()); }),
              Envelope::Error(Case::missing, {"evidence_refs", "options", "required_approval", "risk"}));

    // The values are null and false, so it is the presence of a forbidden key that counts and not
    // what it holds.
    JSON forbidden = portFailure;
    forbidden["source_deletion"] = nullptr;
    forbidden["automatic_retry"] = false;
    EXPECT_EQ(refusal([&] { (void)Envelope::validate("PortFailure", forbidden); }),
              Envelope::Error(Case::forbidden, {"automatic_retry", "source_deletion"}));

    // Both forbidden keys are still in place, yet the error lists "code" alone; the two lists are
    // not merged.
    JSON both = forbidden;
    both.erase("code");
    EXPECT_EQ(refusal([&] { (void)Envelope::validate("PortFailure", both); }),
              Envelope::Error(Case::missing, {"code"}));
}

const JSON operatingRequest = {{"operation_id", "op1"},
                               {"subject", "s"},
                               {"scope", "x"},
                               {"idempotency_key", "k"},
                               {"declared_authority", "none"}};

// A complete message is named by the digest of all its keys; kinds are exact.
TEST(NativeOperatingEnvelopeRuntime, DigestOfValidMessages) {
    // A fixed digest pins the written form itself. Comparing two computed digests would not notice
    // a change in spacing, escaping or key order that affected both.
    EXPECT_EQ(Envelope::validate("OperatingRequest", operatingRequest),
              "96d4c3381ebd7459b12cc0f2063e0629935be8195e5b02a9ab557b04c877f523");
    EXPECT_EQ(refusal([] { (void)Envelope::validate("operatingrequest", operatingRequest); }),
              Envelope::Error(Case::unknownMessage));

    // A key that is neither required nor forbidden is accepted, but it goes into the digest, so
    // two messages that differ in it get different names.
    JSON extra = operatingRequest;
    extra["note"] = "/path";
    EXPECT_EQ(Envelope::validate("OperatingRequest", extra), PlatformJSON::compactSortedSHA256(extra));
    EXPECT_NE(Envelope::validate("OperatingRequest", extra), Envelope::validate("OperatingRequest", operatingRequest));

    const JSON effect = {{"operation_id", "o"},
                         {"correlation_id", "c"},
                         {"precondition", "p"},
                         {"postcondition", "q"},
                         {"outcome", "done"}};
    JSON grant = effect;
    grant["instruction_is_grant"] = true;
    EXPECT_EQ(refusal([&] { (void)Envelope::validate("EffectReceipt", grant); }),
              Envelope::Error(Case::instructionIsGrant));
    // The key is allowed as long as it is not the boolean true. A false passes and changes the
    // digest like the note above.
    grant["instruction_is_grant"] = false;
    EXPECT_NE(Envelope::validate("EffectReceipt", grant), Envelope::validate("EffectReceipt", effect));
    grant["instruction_is_grant"] = "true";
    EXPECT_NO_THROW((void)Envelope::validate("EffectReceipt", grant));

    // Insertion order does not matter.
    JSON reordered = JSON::object();
    // The source object is const, so operator[] cannot insert there; each name in this list must
    // exist in it.
    for (const char* key : {"declared_authority", "idempotency_key", "scope", "subject", "operation_id"}) {
        reordered[key] = operatingRequest[key];
    }
    EXPECT_EQ(Envelope::validate("OperatingRequest", reordered),
              Envelope::validate("OperatingRequest", operatingRequest));
}

// Only objects and arrays of writable leaves have a digest.
TEST(NativeOperatingEnvelopeRuntime, DigestRefusals) {
    // Text and numbers are valid JSON by themselves, but digest takes a container at the top.
    EXPECT_EQ(refusal([] { (void)Envelope::digest("x"); }), Envelope::Error(Case::invalidJSON));
    EXPECT_EQ(refusal([] { (void)Envelope::digest(3); }), Envelope::Error(Case::invalidJSON));
    JSON nan = operatingRequest;
    // The list starts with a number, so it becomes an array and puts NaN one level down, which
    // shows that nested values are checked too. JSON cannot write NaN, and nlohmann's dump puts
    // null in its place, which would let different messages look alike.
    nan["scope"] = {1, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(refusal([&] { (void)Envelope::validate("OperatingRequest", nan); }), Envelope::Error(Case::invalidJSON));
    // An empty container is still a container and has a digest.
    EXPECT_EQ(Envelope::digest(JSON::array()), PlatformJSON::compactSortedSHA256(JSON::array()));
}

} // namespace
} // namespace tavrix
