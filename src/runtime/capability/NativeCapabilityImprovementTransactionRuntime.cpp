/*
 * Checks the form of a request and builds its receipt in one pass, and turns comparisons and
 * receipts into JSON and back. A comparison can be made in two ways: the public constructor
 * enforces its rules, while decoding goes through a private constructor that enforces none.
 * execute copies the comparison it is given without checking it again, so a decoded one enters a
 * receipt with whatever numbers it holds. Decoding a receipt does not repeat the checks of execute
 * either.
 */
#include "runtime/capability/NativeCapabilityImprovementTransactionRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <utility>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;
using CapabilityImprovementTransactionErr = NativeCapabilityImprovementTransactionError;

// Three to 128 characters, the first a letter or digit: "7-d" matches, "7d" is too short.
// Observation windows and capability handles share this pattern, so a change here affects both.
constexpr std::string_view handlePattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";

} // namespace

NativeCapabilityImprovementComparison::NativeCapabilityImprovementComparison(std::int64_t numerator_,
                                                                             std::int64_t denominator_,
                                                                             std::string observationWindow_)
    : numerator(numerator_), denominator(denominator_), observationWindow(std::move(observationWindow_)) {
    // 0 of 1 and 5 of 5 pass, 6 of 5 does not. Requiring a denominator of at least 1 also keeps
    // ratio() from dividing by zero.
    if (numerator < 0 || denominator < 1 || numerator > denominator)
        fail(CapabilityImprovementTransactionErr::invalidRequest);
    // Tests the member, because the parameter was already moved from in the initialiser list.
    if (!matchesAnchored(handlePattern, observationWindow)) fail(CapabilityImprovementTransactionErr::invalidRequest);
}

// The tag selects this overload, which lets fromJSON keep numbers the public constructor would
// refuse.
NativeCapabilityImprovementComparison::NativeCapabilityImprovementComparison(Unchecked, std::int64_t numerator_,
                                                                             std::int64_t denominator_,
                                                                             std::string observationWindow_)
    : numerator(numerator_), denominator(denominator_), observationWindow(std::move(observationWindow_)) {}

double NativeCapabilityImprovementComparison::ratio() const {
    // Both operands are converted first: integer division would turn 3 of 4 into 0 instead of
    // 0.75. A finite result needs a nonzero denominator, which decoding does not ensure.
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

JSON NativeCapabilityImprovementComparison::toJSON() const {
    // fromJSON looks up these same spellings, so a key must change in both places.
    return JSON{{"numerator", numerator}, {"denominator", denominator}, {"observationWindow", observationWindow}};
}

NativeCapabilityImprovementComparison NativeCapabilityImprovementComparison::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // Braced arguments are evaluated left to right, so when several keys are bad the numerator is
    // reported first.
    return {Unchecked{}, D::requiredInt64(object, "numerator"), D::requiredInt64(object, "denominator"),
            D::requiredString(object, "observationWindow")};
}

JSON NativeCapabilityImprovementTransactionReceipt::toJSON() const {
    // Members are written as they stand, the effect flags included; nothing is derived or compared
    // here.
    return JSON{{"capabilityHandle", capabilityHandle},
                {"baselineDigest", baselineDigest},
                {"candidateDigest", candidateDigest},
                {"snapshotDigest", snapshotDigest},
                {"replayDigest", replayDigest},
                {"comparison", comparison.toJSON()},
                {"state", state},
                {"explicitApprovalRecorded", explicitApprovalRecorded},
                {"postflightPassed", postflightPassed},
                {"learningReceiptHandle", learningReceiptHandle},
                {"humanOutcome", humanOutcome},
                {"networkCalled", networkCalled},
                {"credentialAccessed", credentialAccessed},
                {"packageWritten", packageWritten},
                {"providerCalled", providerCalled},
                {"nativeHostSlotWritten", nativeHostSlotWritten},
                {"upstreamMutated", upstreamMutated},
                {"sidecarRemovable", sidecarRemovable}};
}

NativeCapabilityImprovementTransactionReceipt
NativeCapabilityImprovementTransactionReceipt::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // Designated initialisers must follow the declaration order of the fields. Fields are not
    // checked against each other: a state of "reobserved" beside a false postflightPassed decodes,
    // and the effect flags take the document's values.
    return {.capabilityHandle = D::requiredString(object, "capabilityHandle"),
            .baselineDigest = D::requiredString(object, "baselineDigest"),
            .candidateDigest = D::requiredString(object, "candidateDigest"),
            .snapshotDigest = D::requiredString(object, "snapshotDigest"),
            .replayDigest = D::requiredString(object, "replayDigest"),
            .comparison = NativeCapabilityImprovementComparison::fromJSON(D::required(object, "comparison")),
            .state = D::requiredString(object, "state"),
            .explicitApprovalRecorded = D::requiredBoolean(object, "explicitApprovalRecorded"),
            .postflightPassed = D::requiredBoolean(object, "postflightPassed"),
            .learningReceiptHandle = D::requiredString(object, "learningReceiptHandle"),
            .humanOutcome = D::requiredString(object, "humanOutcome"),
            .networkCalled = D::requiredBoolean(object, "networkCalled"),
            .credentialAccessed = D::requiredBoolean(object, "credentialAccessed"),
            .packageWritten = D::requiredBoolean(object, "packageWritten"),
            .providerCalled = D::requiredBoolean(object, "providerCalled"),
            .nativeHostSlotWritten = D::requiredBoolean(object, "nativeHostSlotWritten"),
            .upstreamMutated = D::requiredBoolean(object, "upstreamMutated"),
            .sidecarRemovable = D::requiredBoolean(object, "sidecarRemovable")};
}

namespace NativeCapabilityImprovementTransactionRuntime {

NativeCapabilityImprovementTransactionReceipt execute(std::string_view capabilityHandle,
                                                      std::string_view baselineDigest, std::string_view candidateDigest,
                                                      std::string_view snapshotDigest, std::string_view replayDigest,
                                                      const NativeCapabilityImprovementComparison& comparison,
                                                      bool explicitApproval, bool postflightPassed) {
    if (!matchesAnchored(handlePattern, capabilityHandle)) fail(CapabilityImprovementTransactionErr::invalidRequest);
    // The pattern allows a colon without requiring one: "pdf.reader" gets past it and is refused
    // here, "tool:pdf" goes on.
    if (capabilityHandle.find(':') == std::string_view::npos) fail(CapabilityImprovementTransactionErr::invalidRequest);
    for (const std::string_view digest : {baselineDigest, candidateDigest, snapshotDigest, replayDigest}) {
        if (!isSha256Hex(digest)) fail(CapabilityImprovementTransactionErr::invalidRequest);
    }
    // Only this pair must differ; the snapshot digest may equal the baseline's.
    if (baselineDigest == candidateDigest) fail(CapabilityImprovementTransactionErr::invalidRequest);
    // Comes last, so a malformed request without approval reports invalidRequest.
    if (!explicitApproval) fail(CapabilityImprovementTransactionErr::approvalRequired);

    // A failed postflight is an outcome, not an error: the caller still gets a receipt.
    const std::string state = postflightPassed ? "reobserved" : "rolled_back";
    std::string handle(capabilityHandle);
    // Not reversible: "x:y.z" and "x.y:z" both become "x.y.z". The receipt's capabilityHandle
    // keeps the original spelling.
    std::replace(handle.begin(), handle.end(), ':', '.');
    // Fields not named here, humanOutcome and the effect flags, keep their declared defaults.
    // Approval can be a constant true because the check above has passed. For "tool:pdf" with a
    // passed postflight the learning handle is "learning.reobserved.tool.pdf".
    return {.capabilityHandle = std::string(capabilityHandle),
            .baselineDigest = std::string(baselineDigest),
            .candidateDigest = std::string(candidateDigest),
            .snapshotDigest = std::string(snapshotDigest),
            .replayDigest = std::string(replayDigest),
            .comparison = comparison,
            .state = state,
            .explicitApprovalRecorded = true,
            .postflightPassed = postflightPassed,
            .learningReceiptHandle = "learning." + state + "." + handle};
}

} // namespace NativeCapabilityImprovementTransactionRuntime

} // namespace tavrix
