/*
 * Builds the JSON records of what the runtime reports, with recordOf overloaded for each result
 * type. Values are copied under fixed keys and not judged; hashes are computed here only for the
 * control-plane plan and for a target's bytes. An absent optional leaves its key out, so a reader
 * has to test for the key and must not expect null. Larger records grow from smaller ones: the
 * install plan extends the transaction plan, and the three recovery plans start from recoveryBase.
 * The JSON library sorts object keys, so the order of assignments does not show in the output.
 */
#include "hostctl/HostControlRecords.hpp"

#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

namespace tavrix::hostctl {
namespace {

namespace HCT = NativeHostConfigurationTransaction;
using nlohmann::json;

template <class T>
void optionalMember(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// The path goes in as its native string, byte for byte. The library checks UTF-8 only when the
// record is dumped, so a path that is not valid UTF-8 shows up there and not here.
void optionalPath(json& object, const char* key, const std::optional<std::filesystem::path>& value) {
    if (value) object[key] = value->native();
}

json observation(const HCT::ArtifactFileObservation& file) {
    json object = {{"status", file.status}};
    optionalMember(object, "byteCount", file.byteCount);
    optionalMember(object, "sha256", file.sha256);
    return object;
}

// The fields every recovery plan shares.
json recoveryBase(const HCT::Plan& transaction, const std::filesystem::path& artifactDirectory) {
    // transaction.afterSHA256 is not among the shared fields: restored adds the value the recovery
    // plan itself gives, and the record of an absence recovery has none.
    json object = {
        {"hostID", transaction.hostID},
        {"targetURL", transaction.targetURL.native()},
        {"scopeRoot", transaction.scopeRoot.native()},
        {"artifactDirectory", artifactDirectory.native()},
        {"digest", transaction.digest},
    };
    optionalMember(object, "beforeSHA256", transaction.beforeSHA256);
    return object;
}

// Works for a plan type that has these five methods; RecoveryPlan and SelectedRecoveryPlan use it.
// AbsenceRecoveryPlan reports preserved values under other keys and is written out in its own
// overload.
template <class Plan>
void restored(json& object, const Plan& plan) {
    object["afterSHA256"] = plan.afterSHA256();
    object["restoredMode"] = plan.restoredMode();
    object["restoredOwnerID"] = plan.restoredOwnerID();
    object["restoredGroupID"] = plan.restoredGroupID();
    object["restoredAttributeCount"] = plan.restoredAttributeCount();
}

} // namespace

json recordOf(const NativeControlPlaneInitialization::Inspection& inspection) {
    json object = {
        {"root", inspection.root.native()},
        {"status", NativeControlPlaneInitialization::rawValue(inspection.status)},
        {"presentPaths", inspection.presentPaths},
        {"intentMatchesCurrentFiles", inspection.intentMatchesCurrentFiles},
        {"hostReceipt", inspection.hostReceipt},
        {"providerOutcome", inspection.providerOutcome},
    };
    optionalMember(object, "mode", inspection.mode);
    optionalMember(object, "claimedPlanSHA256", inspection.claimedPlanSHA256);
    return object;
}

// Shows hashes in place of the contents to be written. Those of activation and intent are computed
// here from what the plan carries, while ownershipSHA256 comes ready from the plan. "digest" is
// the value a user hands back with --approve; the other plan records use the same key. "writes"
// becomes a JSON array, as its elements are plain strings and not key-value pairs.
json recordOf(const NativeControlPlaneInitialization::Plan& plan) {
    return {
        {"root", plan.root.native()},
        {"mode", plan.mode},
        {"digest", plan.digest},
        {"sourceActivationSHA256", plan.sourceActivationSHA256},
        {"activationSHA256", sha256Hex(plan.activation)},
        {"ownershipSHA256", plan.ownershipSHA256},
        {"intentSHA256", sha256Hex(plan.intent)},
        {"writes",
         {std::string(NativeControlPlaneInitialization::activationPath),
          std::string(NativeControlPlaneInitialization::ownershipPath),
          std::string(NativeControlPlaneInitialization::intentPath)}},
    };
}

json recordOf(const NativeControlPlaneInitialization::Receipt& receipt) {
    return {
        {"root", receipt.root.native()},
        {"planSHA256", receipt.planSHA256},
        {"mode", receipt.mode},
        {"readbackVerified", receipt.readbackVerified},
        {"hostChanged", receipt.hostChanged},
        {"providerDispatched", receipt.providerDispatched},
    };
}

json recordOf(const NativeControlPlaneInitialization::BrokerDirectoryPlan& plan) {
    return {
        {"root", plan.root.native()},
        {"missingDirectories", plan.missingDirectories},
        {"digest", plan.digest},
        {"policySHA256", plan.policySHA256},
    };
}

json recordOf(const std::vector<NativeHostIntegrationRow>& rows) {
    // Starting from an explicit array makes an empty list of rows come out as []; a default json
    // value would be null. The rows keep their order.
    json list = json::array();
    for (const auto& row : rows) {
        list.push_back({{"id", row.id},
                        {"title", row.title},
                        {"installed", row.installed},
                        {"status", row.status},
                        {"detail", row.detail}});
    }
    return list;
}

json recordOf(const NativeHostIntegration::InstallPlan& plan) {
    // The additions sit beside the transaction's keys, not under a key of their own, so a new key
    // in the plan record must not share their names or it could be overwritten here.
    json object = recordOf(plan.transaction);
    optionalMember(object, "replacedCommand", plan.replacedCommand);
    object["changeSummary"] = plan.changeSummary;
    return object;
}

json recordOf(const HCT::Plan& plan) {
    json object = {
        {"hostID", plan.hostID},
        {"targetURL", plan.targetURL.native()},
        {"scopeRoot", plan.scopeRoot.native()},
        {"afterSHA256", plan.afterSHA256},
        {"digest", plan.digest},
        {"createdDirectoryPaths", plan.createdDirectoryPaths},
        {"metadataPolicy", HCT::rawValue(plan.metadataPolicy)},
    };
    optionalMember(object, "beforeSHA256", plan.beforeSHA256);
    return object;
}

// Each flag is copied by itself and none is worked out from another: a true localVerified says
// nothing in this record about authenticationVerified or hostReceiptVerified.
json recordOf(const HCT::Result& result) {
    json object = {
        {"status", result.status},
        {"targetURL", result.targetURL.native()},
        {"artifactDirectory", result.artifactDirectory.native()},
        {"configurationChanged", result.configurationChanged},
        {"localVerified", result.localVerified},
        {"authenticationVerified", result.authenticationVerified},
        {"hostReceiptVerified", result.hostReceiptVerified},
        {"providerEffectVerified", result.providerEffectVerified},
    };
    optionalPath(object, "receiptURL", result.receiptURL);
    optionalPath(object, "backupURL", result.backupURL);
    return object;
}

json recordOf(const HCT::Inspection& inspection) {
    json object = {
        {"status", inspection.status},
        {"operation", inspection.operation},
        {"hostID", inspection.hostID},
        {"targetURL", inspection.targetURL.native()},
        {"artifactDirectory", inspection.artifactDirectory.native()},
        {"receiptSHA256", inspection.receiptSHA256},
        {"originalPlanSHA256", inspection.originalPlanSHA256},
        {"targetStatus", inspection.targetStatus},
        {"backupStatus", inspection.backupStatus},
        {"displacedStatus", inspection.displacedStatus},
        {"originalTransactionCompletionProven", inspection.originalTransactionCompletionProven},
        {"sourceAuthenticationProven", inspection.sourceAuthenticationProven},
        {"authenticationVerified", inspection.authenticationVerified},
        {"hostReceiptVerified", inspection.hostReceiptVerified},
        {"providerEffectVerified", inspection.providerEffectVerified},
        {"recoveryAuthorized", inspection.recoveryAuthorized},
    };
    optionalMember(object, "currentTargetSHA256", inspection.currentTargetSHA256);
    return object;
}

json recordOf(const HCT::ArtifactInspection& inspection) {
    json object = {
        {"status", inspection.status},
        {"hostID", inspection.hostID},
        {"targetURL", inspection.targetURL.native()},
        {"artifactDirectory", inspection.artifactDirectory.native()},
        {"receiptStatus", inspection.receiptStatus},
        {"receipt", observation(inspection.receipt)},
        {"target", observation(inspection.target)},
        {"backup", observation(inspection.backup)},
        {"staged", observation(inspection.staged)},
        {"executionPhase", inspection.executionPhase},
        {"originalTransactionCompletionProven", inspection.originalTransactionCompletionProven},
        {"sourceAuthenticationProven", inspection.sourceAuthenticationProven},
        {"authenticationVerified", inspection.authenticationVerified},
        {"hostReceiptVerified", inspection.hostReceiptVerified},
        {"providerEffectVerified", inspection.providerEffectVerified},
        {"recoveryAuthorized", inspection.recoveryAuthorized},
    };
    // receiptStatus is present either way; the nested record, with the same keys as an Inspection
    // recorded alone, is added only when there is one.
    if (inspection.receiptInspection) object["receiptInspection"] = recordOf(*inspection.receiptInspection);
    // Three answers each: true, false, or no key when the comparison has no result. A missing key
    // must not be read as false.
    optionalMember(object, "targetMatchesBackup", inspection.targetMatchesBackup);
    optionalMember(object, "targetMatchesStaged", inspection.targetMatchesStaged);
    optionalMember(object, "backupMatchesStaged", inspection.backupMatchesStaged);
    return object;
}

json recordOf(const HCT::RecoveryPlan& plan) {
    json object = recoveryBase(plan.transaction, plan.artifactDirectory);
    object["sourceReceiptSHA256"] = plan.sourceReceiptSHA256;
    restored(object, plan);
    return object;
}

json recordOf(const HCT::SelectedRecoveryPlan& plan) {
    json object = recoveryBase(plan.transaction, plan.artifactDirectory);
    object["sourceFileName"] = plan.sourceFileName;
    object["sourceReceiptStatus"] = plan.sourceReceiptStatus;
    optionalMember(object, "sourceReceiptSHA256", plan.sourceReceiptSHA256);
    object["sourceObservationSHA256"] = plan.sourceObservationSHA256;
    restored(object, plan);
    return object;
}

json recordOf(const HCT::AbsenceRecoveryPlan& plan) {
    json object = recoveryBase(plan.transaction, plan.artifactDirectory);
    // The receipt's hash is always present here, as in RecoveryPlan's record, while
    // SelectedRecoveryPlan's may lack it. Mode, owner, group and attribute count are keyed as
    // preserved and not as restored, so a reader has to know which recovery it asked for.
    object["sourceReceiptSHA256"] = plan.sourceReceiptSHA256;
    object["preservedMode"] = plan.preservedMode();
    object["preservedOwnerID"] = plan.preservedOwnerID();
    object["preservedGroupID"] = plan.preservedGroupID();
    object["preservedAttributeCount"] = plan.preservedAttributeCount();
    return object;
}

json recordOf(const HCT::StagingDiagnosis& diagnosis) {
    json object = {{"checkpoint", diagnosis.checkpoint}, {"passed", diagnosis.passed}};
    optionalMember(object, "failureCode", diagnosis.failureCode);
    optionalMember(object, "attributeDifferences", diagnosis.attributeDifferences);
    return object;
}

// No bytes and zero bytes are different answers: nullopt gives only {"exists": false}, while an
// empty file gives exists true with byteCount 0 and its hash.
json targetRecord(const std::optional<Bytes>& bytes) {
    if (!bytes) return {{"exists", false}};
    json object = {
        {"exists", true}, {"byteCount", static_cast<std::int64_t>(bytes->size())}, {"sha256", sha256Hex(*bytes)}};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // JSON strings must be UTF-8, and the library's dump throws by default on other bytes, so such
    // content goes out as Base64. Exactly one of the two keys is set, and its name tells the
    // reader whether to decode. byteCount and sha256 refer to the raw bytes in both cases, so
    // decoded content can be checked against them; the UTF-8 text "é" counts as 2.
    if (unicode::isValidUtf8(text)) {
        object["content"] = std::string(text);
    } else {
        object["contentBase64"] = Base64::encode(*bytes);
    }
    return object;
}

} // namespace tavrix::hostctl
