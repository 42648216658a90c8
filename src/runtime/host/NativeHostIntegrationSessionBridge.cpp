// The session bridge's operations of the host integration, bound to its repository root.
#include "runtime/host/NativeHostIntegration.hpp"

namespace tavrix {

namespace {

// An argument made for another root is refused with the forwarded operation's own case.
template <class E>
void requireRoot(const std::filesystem::path& argument, const std::filesystem::path& own, E failure) {
    if (!(argument == own)) fail(failure);
}

} // namespace

NativeHostIntegration::Path NativeHostIntegration::sessionBridgeDirectory() const {
    return NativeSessionBrokerSnapshot::brokerDirectory(root);
}

std::optional<NativeHostIntegration::Path> NativeHostIntegration::contractRoot() const {
    if (embeddedApplication) return *embeddedApplication / "Contents/Resources/tavrix-runtime";
    if (resourceRoot) return *resourceRoot / "tavrix-runtime";
    return std::nullopt;
}

NativeSessionObservation::Inspection NativeHostIntegration::inspectSessionObservation(const std::string& fileName,
                                                                                      const std::string& hostID,
                                                                                      const std::string& sessionSHA256,
                                                                                      const std::string& cwdSHA256,
                                                                                      double now) const {
    return NativeSessionObservation::inspect(sessionBridgeDirectory(), fileName, hostID, sessionSHA256, cwdSHA256, now);
}

NativeSessionObservation::Inspection
NativeHostIntegration::revalidateSessionObservation(const NativeSessionObservation::Inspection& inspection,
                                                    double now) const {
    if (!(inspection.receiptDirectory == sessionBridgeDirectory())) {
        NativeSessionObservation::raise(NativeSessionObservation::Failure::invalidSelection);
    }
    return NativeSessionObservation::revalidate(inspection, now);
}

NativeSessionBrokerSnapshot::Snapshot NativeHostIntegration::inspectSessionBroker(double now) const {
    return NativeSessionBrokerSnapshot::inspect(root, now);
}

NativeSessionBrokerSnapshot::Preflight
NativeHostIntegration::prepareBrokerHandoff(const NativeTaskHandoff::Preview& preview, double now) const {
    requireRoot(preview.repositoryRoot, root, NativeSessionBrokerSnapshot::Failure::foreignRepository);
    return NativeSessionBrokerSnapshot::prepareHandoff(preview, now);
}

NativeTaskHandoff::Preview
NativeHostIntegration::prepareTaskHandoff(const std::string& handoffRelativePath,
                                          const std::vector<std::string>& selectedEvidencePaths,
                                          const NativeSessionObservation::Inspection& source,
                                          const NativeSessionObservation::Inspection& target, double now) const {
    return NativeTaskHandoff::prepare(root, handoffRelativePath, selectedEvidencePaths, source, target, now,
                                      NativeTaskHandoff::AfterRead{}, contractRoot());
}

NativeTaskHandoff::Preview NativeHostIntegration::revalidateTaskHandoff(const NativeTaskHandoff::Preview& preview,
                                                                        double now) const {
    requireRoot(preview.repositoryRoot, root, NativeTaskHandoff::Failure::bindingMismatch);
    return NativeTaskHandoff::revalidate(preview, now);
}

NativeHandoffPublication::Plan
NativeHostIntegration::prepareHandoffPublication(const NativeTaskHandoff::Preview& preview, double now) const {
    requireRoot(preview.repositoryRoot, root, NativeHandoffPublication::Failure::foreignRepository);
    return NativeHandoffPublication::prepare(preview, now);
}

NativeHandoffPublication::Receipt
NativeHostIntegration::executeHandoffPublication(const NativeHandoffPublication::Plan& plan,
                                                 const std::string& approvedDigest, double now) const {
    requireRoot(plan.repositoryRoot, root, NativeHandoffPublication::Failure::foreignRepository);
    return NativeHandoffPublication::execute(plan, approvedDigest, now);
}

NativeHandoffReservation::Plan
NativeHostIntegration::prepareHandoffReservation(const NativeTaskHandoff::Preview& preview,
                                                 const std::string& offerSHA256, double now) const {
    requireRoot(preview.repositoryRoot, root, NativeHandoffReservation::Failure::foreignRepository);
    return NativeHandoffReservation::prepare(preview, offerSHA256, now);
}

NativeHandoffReservation::Receipt
NativeHostIntegration::executeHandoffReservation(const NativeHandoffReservation::Plan& plan,
                                                 const std::string& approvedDigest, double now) const {
    requireRoot(plan.repositoryRoot, root, NativeHandoffReservation::Failure::foreignRepository);
    return NativeHandoffReservation::execute(plan, approvedDigest, now);
}

NativeHandoffOutput::Plan NativeHostIntegration::prepareHandoffOutput(const NativeTaskHandoff::Preview& preview,
                                                                      const std::string& offerSHA256,
                                                                      NativeHandoffOutput::Format format,
                                                                      double now) const {
    requireRoot(preview.repositoryRoot, root, NativeHandoffOutput::Failure::foreignRepository);
    return NativeHandoffOutput::prepare(preview, offerSHA256, format, now);
}

NativeHandoffOutput::Receipt
NativeHostIntegration::executeHandoffOutput(const NativeHandoffOutput::Plan& plan, const std::string& approvedDigest,
                                            double now, const NativeHandoffOutput::WriteOutput& writeOutput) const {
    requireRoot(plan.repositoryRoot, root, NativeHandoffOutput::Failure::foreignRepository);
    return NativeHandoffOutput::execute(plan, approvedDigest, now, writeOutput);
}

NativeDeliveryReplacement::Plan
NativeHostIntegration::prepareDeliveryReplacement(const NativeTaskHandoff::Preview& preview,
                                                  const std::string& originalOfferSHA256, double now) const {
    requireRoot(preview.repositoryRoot, root, NativeDeliveryReplacement::Failure::foreignRepository);
    return NativeDeliveryReplacement::prepare(preview, originalOfferSHA256, now);
}

NativeDeliveryReplacement::Receipt NativeHostIntegration::executeDeliveryReplacement(
    const NativeDeliveryReplacement::Plan& plan, const std::string& approvedDigest,
    const std::string& allowOriginalOfferSHA256, const std::string& allowTargetHost,
    const std::string& allowTargetSessionSHA256, bool acknowledgeDuplicateDeliveryRisk, bool quiescentDeliveryConfirmed,
    double now) const {
    requireRoot(plan.repositoryRoot, root, NativeDeliveryReplacement::Failure::foreignRepository);
    return NativeDeliveryReplacement::execute(plan, approvedDigest, allowOriginalOfferSHA256, allowTargetHost,
                                              allowTargetSessionSHA256, acknowledgeDuplicateDeliveryRisk,
                                              quiescentDeliveryConfirmed, now);
}

} // namespace tavrix
