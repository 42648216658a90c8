// The host integration's session-bridge operations: bound to its own root (compared as paths,
// never normalised), refusing foreign arguments with the forwarded step's own case before
// anything runs, and taking the contract root from the embedded application.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/SessionBridgeSteps.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeHostIntegrationSessionBridgeTests {
namespace {

namespace fs = std::filesystem;
using Repo = test::SessionBridgeRepository;

constexpr double at = Repo::now + 30;

class NativeHostIntegrationSessionBridgeTest : public test::SandboxTest {
  protected:
    NativeHostIntegration integration(const fs::path& root, std::optional<fs::path> application = std::nullopt) const {
        return NativeHostIntegration(sandbox.home(), root, sandbox.work() / "data", std::vector<fs::path>{},
                                     std::vector<fs::path>{}, std::move(application));
    }
};

// A preview or plan of another root, even one naming the same folder with a trailing slash, is
// refused with the forwarded operation's own case; an execute with a foreign plan is refused
// before its digest is looked at, and the write callback never runs.
TEST_F(NativeHostIntegrationSessionBridgeTest, ForeignArgumentsAreRefused) {
    const NativeHostIntegration host = integration("/x/repo");
    NativeTaskHandoff::Preview preview;
    preview.repositoryRoot = "/x/repo/";
    EXPECT_THROW_CASE((void)host.prepareHandoffPublication(preview, at),
                      NativeHandoffPublication::Failure::foreignRepository);
    EXPECT_THROW_CASE((void)host.prepareBrokerHandoff(preview, at),
                      NativeSessionBrokerSnapshot::Failure::foreignRepository);
    EXPECT_THROW_CASE((void)host.revalidateTaskHandoff(preview, at), NativeTaskHandoff::Failure::bindingMismatch);
    EXPECT_THROW_CASE((void)host.prepareHandoffReservation(preview, std::string(64, 'a'), at),
                      NativeHandoffReservation::Failure::foreignRepository);
    EXPECT_THROW_CASE(
        (void)host.prepareHandoffOutput(preview, std::string(64, 'a'), NativeHandoffOutput::Format::hook, at),
        NativeHandoffOutput::Failure::foreignRepository);
    EXPECT_THROW_CASE((void)host.prepareDeliveryReplacement(preview, std::string(64, 'a'), at),
                      NativeDeliveryReplacement::Failure::foreignRepository);
    preview.repositoryRoot = "/x/./repo";
    EXPECT_THROW_CASE((void)host.prepareHandoffPublication(preview, at),
                      NativeHandoffPublication::Failure::foreignRepository);

    NativeHandoffPublication::Plan publication;
    publication.repositoryRoot = "/x/other";
    EXPECT_THROW_CASE((void)host.executeHandoffPublication(publication, "wrong", at),
                      NativeHandoffPublication::Failure::foreignRepository);
    NativeHandoffReservation::Plan reservation;
    reservation.repositoryRoot = "/x/repo/";
    EXPECT_THROW_CASE((void)host.executeHandoffReservation(reservation, "wrong", at),
                      NativeHandoffReservation::Failure::foreignRepository);
    NativeHandoffOutput::Plan output;
    output.repositoryRoot = "/x/repo/";
    bool called = false;
    EXPECT_THROW_CASE((void)host.executeHandoffOutput(output, "wrong", at, [&](ByteView) { called = true; }),
                      NativeHandoffOutput::Failure::foreignRepository);
    EXPECT_FALSE(called);
    NativeDeliveryReplacement::Plan replacement;
    replacement.repositoryRoot = "/y/repo";
    EXPECT_THROW_CASE((void)host.executeDeliveryReplacement(replacement, "wrong", "", "", "", true, true, at),
                      NativeDeliveryReplacement::Failure::foreignRepository);

    // The same root passes the check and reaches the step, which refuses the wrong digest.
    output.repositoryRoot = "/x/repo";
    EXPECT_THROW_CASE((void)host.executeHandoffOutput(output, "wrong", at, [&](ByteView) { called = true; }),
                      NativeHandoffOutput::Failure::approvalRequired);
    EXPECT_FALSE(called);
}

// An inspection taken in another folder is refused before anything is read (that folder does
// not even exist).
TEST_F(NativeHostIntegrationSessionBridgeTest, ObservationOfAnotherFolder) {
    Repo repo{sandbox.work() / "repo"};
    const NativeHostIntegration host = integration(repo.root());
    NativeSessionObservation::Inspection inspection = repo.target();
    EXPECT_EQ(host.revalidateSessionObservation(inspection, Repo::now).receiptSHA256, inspection.receiptSHA256);
    inspection.receiptDirectory = sandbox.work() / "elsewhere/runs/host-receipts/session-bridge";
    EXPECT_THROW_CASE((void)host.revalidateSessionObservation(inspection, Repo::now),
                      NativeSessionObservation::Failure::invalidSelection);
    inspection.receiptDirectory = repo.receipts().string() + "/";
    EXPECT_THROW_CASE((void)host.revalidateSessionObservation(inspection, Repo::now),
                      NativeSessionObservation::Failure::invalidSelection);
}

// With an embedded application the contract files come from its "Contents/Resources/
// tavrix-runtime"; without one, from the repository.
TEST_F(NativeHostIntegrationSessionBridgeTest, ContractRoot) {
    Repo repo{sandbox.work() / "repo"};
    repo.writeHandoff();
    const fs::path application = sandbox.work() / "Tavrix.app";
    const fs::path contracts = application / "Contents/Resources/tavrix-runtime";
    test::makeDirectory(contracts);
    repo.writeContracts(Repo::defaultWorkContract(), Repo::defaultHostIntegration(), contracts);
    const std::vector<std::string> evidence{"evidence/log.txt", "evidence/notes/plan.md"};

    const NativeHostIntegration embedded = integration(repo.root(), application);
    EXPECT_EQ(embedded.contractRoot(), contracts);
    const NativeTaskHandoff::Preview fromApplication =
        embedded.prepareTaskHandoff(std::string(Repo::packetPath), evidence, repo.source(), repo.target(), Repo::now);
    EXPECT_EQ(fromApplication.contractRoot, contracts);
    EXPECT_EQ(fromApplication.repositoryRoot, repo.root());

    const NativeHostIntegration plain = integration(repo.root());
    EXPECT_EQ(plain.contractRoot(), std::nullopt);
    const NativeTaskHandoff::Preview fromRepository =
        plain.prepareTaskHandoff(std::string(Repo::packetPath), evidence, repo.source(), repo.target(), Repo::now);
    EXPECT_EQ(fromRepository.contractRoot, repo.root());
}

// The block `name` of a shipped contract file, as JSON.
nlohmann::json shippedBlock(const fs::path& file, const std::string& name) {
    const std::string text = test::readFile(file);
    const std::string open = "```" + name + "\n";
    const auto start = text.find(open);
    const auto end = text.find("\n```", start + open.size());
    EXPECT_NE(start, std::string::npos) << file;
    return nlohmann::json::parse(text.substr(start + open.size(), end - start - open.size()));
}

// The application's own integration takes the contract files it ships (<resources>/tavrix-runtime,
// found beside the runtime bundle), never the blocks of the repository's AGENTS.md: a packet bound
// to the shipped contract hands off through it and is refused through the repository's.
TEST_F(NativeHostIntegrationSessionBridgeTest, ApplicationContractIsTheShippedOne) {
    Repo repo{sandbox.work() / "repo"};
    const auto bundle = NativeCanonicalBundle::directory();
    ASSERT_TRUE(bundle);
    const fs::path shipped = bundle->parent_path() / "tavrix-runtime";
    const fs::path copy = test::makeDirectory(sandbox.work() / "copy");
    repo.writeContracts(shippedBlock(shipped / "SYSTEM_CONTRACT.md", "tavrix-work-contract"),
                        shippedBlock(shipped / "AGENTS.md", "tavrix-host-integration"), copy);
    repo.writeHandoff(); // bound to the shipped blocks; the repository keeps its own contract
    const NativeHostIntegration application =
        NativeHostIntegration::forApplication(sandbox.home(), repo.root(), sandbox.dataRoot());
    EXPECT_EQ(application.resourceRoot, bundle->parent_path());
    EXPECT_EQ(application.contractRoot(), shipped);
    const std::vector<std::string> evidence{"evidence/log.txt", "evidence/notes/plan.md"};
    const NativeTaskHandoff::Preview preview = application.prepareTaskHandoff(std::string(Repo::packetPath), evidence,
                                                                              repo.source(), repo.target(), Repo::now);
    EXPECT_EQ(preview.contractRoot, shipped);
    EXPECT_EQ(preview.repositoryRoot, repo.root());
    EXPECT_EQ(preview.contractSHA256, repo.contractSHA256());
    EXPECT_EQ(preview.contractSHA256.substr(0, 8), "ed64e5fa");
    EXPECT_THROW_CASE(
        (void)integration(repo.root())
            .prepareTaskHandoff(std::string(Repo::packetPath), evidence, repo.source(), repo.target(), Repo::now),
        NativeTaskHandoff::Failure::invalidPacket);
}

// Every step through the integration: observe, offer, claim and render, replace.
TEST_F(NativeHostIntegrationSessionBridgeTest, StepsThroughTheIntegration) {
    Repo repo{sandbox.work() / "repo"};
    const NativeHostIntegration host = integration(repo.root());
    repo.writeHandoff();
    const NativeSessionObservation::Inspection source = repo.source();
    const NativeSessionObservation::Inspection target = host.inspectSessionObservation(
        repo.target().fileName, "claude", repo.targetSessionSHA256, repo.cwdSHA256, Repo::now);
    EXPECT_EQ(target.receiptDirectory, host.sessionBridgeDirectory());
    const NativeTaskHandoff::Preview preview = host.prepareTaskHandoff(
        std::string(Repo::packetPath), {"evidence/log.txt", "evidence/notes/plan.md"}, source, target, Repo::now);
    EXPECT_EQ(host.revalidateTaskHandoff(preview, at).digest, preview.digest);
    EXPECT_EQ(host.inspectSessionBroker(at).status, "observed_local");

    const NativeHandoffPublication::Plan publication = host.prepareHandoffPublication(preview, at);
    const std::string offer = host.executeHandoffPublication(publication, publication.digest, at).offerSHA256;
    ASSERT_EQ(host.prepareBrokerHandoff(preview, at).offers.size(), 1U);

    const NativeHandoffOutput::Plan output =
        host.prepareHandoffOutput(preview, offer, NativeHandoffOutput::Format::hook, at + 1);
    Bytes delivered;
    const NativeHandoffOutput::Receipt rendered = host.executeHandoffOutput(
        output, output.digest, at + 1, [&](ByteView bytes) { delivered.assign(bytes.begin(), bytes.end()); });
    EXPECT_EQ(delivered, output.outputBytes);
    EXPECT_EQ(host.prepareBrokerHandoff(preview, at + 1).offers.at(0).status, "delivery_unconfirmed");
    EXPECT_THROW_CASE((void)host.prepareHandoffReservation(preview, offer, at + 1),
                      NativeHandoffReservation::Failure::offerUnavailable);

    const NativeDeliveryReplacement::Plan replacement = host.prepareDeliveryReplacement(preview, offer, at + 2);
    const NativeDeliveryReplacement::Receipt replaced = host.executeDeliveryReplacement(
        replacement, replacement.digest, offer, preview.targetHost, preview.targetSessionSHA256, true, true, at + 2);
    EXPECT_EQ(replaced.fileName, "replacement-" + output.reservation.idempotencyKey + ".json");
    EXPECT_TRUE(fs::exists(repo.receipts() / rendered.claimFileName));

    // The replacement offer can be claimed as the current offer.
    const NativeHandoffReservation::Plan claim =
        host.prepareHandoffReservation(preview, replacement.replacementOfferSHA256, at + 3);
    EXPECT_EQ(host.executeHandoffReservation(claim, claim.digest, at + 3).offerSHA256,
              replacement.replacementOfferSHA256);
}

} // namespace
} // namespace tavrix::NativeHostIntegrationSessionBridgeTests
