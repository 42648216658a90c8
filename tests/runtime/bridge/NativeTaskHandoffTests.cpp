// Task handoff previews: binding checks before any file opens, the packet and evidence checks in
// a real repository, the digest, second readings and revalidation.
#include "runtime/bridge/NativeTaskExecutionSnapshot.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/bridge/NativeTaskHandoffPacket.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeTaskHandoffTests {
namespace {

namespace fs = std::filesystem;
namespace Handoff = NativeTaskHandoff;
namespace Observation = NativeSessionObservation;
using HandoffFailure = Handoff::Failure;
using Repo = test::SessionBridgeRepository;
using nlohmann::json;

constexpr double handoffNow = Repo::now + 30;
const std::string packetPath = "handoff/task-1.json";

class NativeTaskHandoffTest : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    Observation::Inspection source = repo.source();
    Observation::Inspection target = repo.target();
    std::map<std::string, std::string> evidence;
    std::vector<std::string> selected;

    NativeTaskHandoffTest() {
        evidence["evidence/log.txt"] = repo.writeEvidence("evidence/log.txt", "build passed\n");
        evidence["evidence/notes/plan.md"] = repo.writeEvidence("evidence/notes/plan.md", "# plan\n");
        for (const auto& [path, sha] : evidence) {
            selected.push_back(path);
        }
        repo.writePacket(packetPath, repo.packetV2(evidence));
    }

    Handoff::Preview prepare(const Handoff::AfterRead& afterRead = {},
                             const std::optional<fs::path>& contractRoot = std::nullopt) const {
        return Handoff::prepare(repo.root(), packetPath, selected, source, target, handoffNow, afterRead, contractRoot);
    }

    // Puts new bytes under a repository path through a fresh file (a new inode).
    void replace(const std::string& relativePath, const std::string& bytes) const {
        test::writeFile(repo.root() / "replacement", bytes);
        fs::rename(repo.root() / "replacement", repo.root() / relativePath);
    }
};

// A prepared preview carries the fixed flags, the packet's texts and the pinned files in order.
TEST_F(NativeTaskHandoffTest, PreparesPreview) {
    const Handoff::Preview preview = prepare();
    EXPECT_EQ(preview.status, "prepared_local");
    EXPECT_EQ(preview.authStatus, "unverified");
    EXPECT_TRUE(preview.sourceClaimUntrusted);
    for (const bool flag : {preview.hostReceived, preview.providerEffectProven, preview.instructionIsGrant,
                            preview.autoResumeAllowed, preview.published, preview.latestObservationProven}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_TRUE(NativeHandoffJSON::isHash(preview.digest));
    EXPECT_EQ(preview.handoffSHA256, sha256Hex(test::readFile(repo.root() / packetPath)));
    EXPECT_EQ(preview.contractSHA256, repo.contractSHA256());
    EXPECT_EQ(preview.taskID, "task-1");
    EXPECT_EQ(preview.sourceHost, "codex");
    EXPECT_EQ(preview.targetHost, "claude");
    EXPECT_EQ(preview.sourceSessionSHA256, repo.sourceSessionSHA256);
    EXPECT_EQ(preview.targetSessionSHA256, repo.targetSessionSHA256);
    EXPECT_EQ(preview.cwdSHA256, repo.cwdSHA256);
    EXPECT_EQ(preview.nextAction, "write the recovery tests");
    EXPECT_EQ(preview.taskStates, (std::map<std::string, std::string>{{"step-1", "pending"}}));
    EXPECT_EQ(toString(preview.packetBytes), test::readFile(repo.root() / packetPath));
    ASSERT_EQ(preview.evidence.size(), 2U);
    EXPECT_EQ(preview.evidence[0].path, "evidence/log.txt");
    EXPECT_EQ(preview.evidence[0].byteCount, 13);
    EXPECT_EQ(preview.evidence[1].sha256, evidence["evidence/notes/plan.md"]);
    EXPECT_EQ(preview.workContractBytes, NativeHandoffJSON::canonical(Repo::defaultWorkContract()));
    EXPECT_EQ(preview.hostIntegrationBytes, NativeHandoffJSON::canonical(Repo::defaultHostIntegration()));
    EXPECT_EQ(preview.repositoryRoot, repo.root());
    EXPECT_EQ(preview.contractRoot, repo.root());
    std::vector<std::string> paths;
    for (const Handoff::PinnedFile& file : preview.files) {
        paths.push_back(file.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"AGENTS.md", "SYSTEM_CONTRACT.md", packetPath, "evidence/log.txt",
                                               "evidence/notes/plan.md"}));
    EXPECT_EQ(preview.source.inspectedAt, handoffNow);

    // A v1 packet has no task states.
    repo.writePacket(packetPath, repo.packetV1(evidence));
    EXPECT_TRUE(prepare().taskStates.empty());
}

// The digest is the canonical preview document; "contract_root" only for another contract folder.
TEST_F(NativeTaskHandoffTest, DigestAndContractRoot) {
    const Handoff::Preview preview = prepare();
    json files = json::array();
    for (const Handoff::PinnedFile& file : preview.files) {
        files.push_back({{"path", file.path}, {"sha256", sha256Hex(ByteView(file.data))}});
    }
    const json document = {{"schema", "tavrix.native_handoff_preview.v1"},
                           {"repository_root", repo.root().string()},
                           {"handoff_ref", packetPath},
                           {"handoff_sha256", preview.handoffSHA256},
                           {"contract_sha256", preview.contractSHA256},
                           {"source_host", "codex"},
                           {"source_session_sha256", repo.sourceSessionSHA256},
                           {"source_observation_sha256", source.receiptSHA256},
                           {"target_host", "claude"},
                           {"target_session_sha256", repo.targetSessionSHA256},
                           {"target_observation_sha256", target.receiptSHA256},
                           {"cwd_sha256", repo.cwdSHA256},
                           {"files", files}};
    EXPECT_EQ(preview.digest, sha256Hex(ByteView(NativeHandoffJSON::canonical(document))));

    EXPECT_EQ(prepare({}, repo.root()).digest, preview.digest);
    EXPECT_EQ(prepare({}, fs::path(repo.root().string() + "/")).digest, preview.digest);
    EXPECT_EQ(
        Handoff::prepare(fs::path(repo.root().string() + "/"), packetPath, selected, source, target, handoffNow).digest,
        preview.digest);

    // Contract files from another folder: the same contract, another digest naming that folder.
    const fs::path contracts = sandbox.work() / "runtime";
    test::makeDirectory(contracts);
    repo.writeContracts(Repo::defaultWorkContract(), Repo::defaultHostIntegration(), contracts);
    fs::remove(repo.root() / "AGENTS.md");
    fs::remove(repo.root() / "SYSTEM_CONTRACT.md");
    const Handoff::Preview elsewhere = prepare({}, contracts);
    EXPECT_EQ(elsewhere.contractRoot, contracts);
    EXPECT_EQ(elsewhere.files[0].root, contracts);
    json withRoot = document;
    withRoot["contract_root"] = contracts.string();
    EXPECT_EQ(elsewhere.digest, sha256Hex(ByteView(NativeHandoffJSON::canonical(withRoot))));
    EXPECT_EQ(Handoff::revalidate(elsewhere, handoffNow + 1).digest, elsewhere.digest);
}

// The contract files shipped with the runtime carry a handoff from Codex to Gemini, v1 and v2.
TEST_F(NativeTaskHandoffTest, ShippedContractsCodexToGemini) {
    const fs::path shipped = fs::path(TAVRIX_TEST_SOURCE_DIR) / "resources/tavrix-runtime";
    const fs::path contracts = sandbox.work() / "runtime";
    test::makeDirectory(contracts);
    for (const char* name : {"AGENTS.md", "SYSTEM_CONTRACT.md"}) {
        test::writeFile(contracts / name, test::readFile(shipped / name));
    }
    namespace Packet = NativeTaskHandoffPacket;
    const std::string contract = Packet::contractDigest(
        Packet::block(asBytes(test::readFile(contracts / "SYSTEM_CONTRACT.md")), Packet::workContractBlock),
        Packet::block(asBytes(test::readFile(contracts / "AGENTS.md")), Packet::hostIntegrationBlock));
    const Observation::Inspection gemini = repo.target("gemini");

    json v1 = repo.packetV1(evidence);
    v1["contract_sha256"] = contract;
    json v2 = repo.packetV2(evidence);
    v2["contract_sha256"] = contract;
    v2["execution_state"] = Repo::snapshot("task-1", "project-1", contract, {{"step-1", Repo::pendingTask()}});
    for (const json& packet : {v1, v2}) {
        SCOPED_TRACE(packet["schema"].get<std::string>());
        repo.writePacket(packetPath, packet);
        const Handoff::Preview preview =
            Handoff::prepare(repo.root(), packetPath, selected, source, gemini, handoffNow, {}, contracts);
        EXPECT_EQ(preview.contractSHA256, contract);
        EXPECT_EQ(preview.sourceHost, "codex");
        EXPECT_EQ(preview.targetHost, "gemini");
        EXPECT_EQ(Handoff::revalidate(preview, handoffNow + 1).digest, preview.digest);
    }
    // The repository's own contract files are another contract, which the packet does not name.
    EXPECT_THROW_CASE((void)Handoff::prepare(repo.root(), packetPath, selected, source, gemini, handoffNow),
                      HandoffFailure::invalidPacket);
}

// Selections and sessions that do not belong together are refused before any file is read.
TEST_F(NativeTaskHandoffTest, BindingMismatchBeforeFilesOpen) {
    fs::remove(repo.root() / "AGENTS.md"); // reading any file now would fail otherwise
    std::vector<std::string> seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen.push_back("evidence/" + std::to_string(i));
    }
    Observation::Inspection otherCwd = target;
    otherCwd.cwdSHA256 = std::string(64, 'd');
    Observation::Inspection otherFolder = target;
    otherFolder.receiptDirectory = repo.root() / "runs/host-receipts";
    const struct {
        const char* label;
        std::vector<std::string> selected;
        Observation::Inspection target;
    } rows[] = {
        {"no evidence", {}, target},
        {"seventeen", seventeen, target},
        {"repeated", {"evidence/log.txt", "evidence/log.txt"}, target},
        {"other working folder", selected, otherCwd},
        {"other receipt folder", selected, otherFolder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Handoff::prepare(repo.root(), packetPath, row.selected, source, row.target, handoffNow),
                          HandoffFailure::bindingMismatch);
    }
    // A trailing "/" on the receipt folder names the same folder.
    Observation::Inspection slashed = target;
    slashed.receiptDirectory = repo.receipts().string() + "/";
    EXPECT_THROW_CASE((void)Handoff::prepare(repo.root(), packetPath, selected, source, slashed, handoffNow),
                      ChosenFolderError::missing);
}

// The packet's evidence must name exactly the selection, with digests the files match.
TEST_F(NativeTaskHandoffTest, EvidenceAndPacketFaults) {
    const auto withPacket = [&](const std::function<void(json&)>& change) {
        json packet = repo.packetV2(evidence);
        change(packet);
        repo.writePacket(packetPath, packet);
    };
    withPacket([](json& p) { p["evidence"].erase(1); });
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::bindingMismatch);
    withPacket([](json& p) {
        p["evidence"].push_back({{"path", "evidence/other"}, {"sha256", std::string(64, '0')}});
    });
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::bindingMismatch);
    withPacket([](json& p) { p["evidence"][0]["sha256"] = std::string(64, '0'); });
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidPacket);
    withPacket([](json& p) { p["host_received"] = false; });
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidPacket);
    withPacket([](json& p) { p["goal"] = "  "; });
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidPacket);
    withPacket([](json& p) { p["contract_sha256"] = std::string(64, '0'); });
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidPacket);

    json v1 = repo.packetV1(evidence);
    v1["host_received"] = true;
    repo.writePacket(packetPath, v1);
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidPacket);
    v1.erase("host_received");
    v1["execution_state"] = repo.packetV2(evidence)["execution_state"];
    repo.writePacket(packetPath, v1);
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidPacket);

    v1.erase("execution_state");
    v1["goal"] = " goal ";
    repo.writePacket(packetPath, v1);
    EXPECT_EQ(prepare().goal, " goal ");

    // A packet above 16 KiB is refused by the reader before it is parsed.
    v1["note"] = std::string(16384, 'x');
    repo.writePacket(packetPath, v1);
    EXPECT_THROW_CASE((void)prepare(), ChosenFolderError::tooLarge);
}

// Contract files with a broken block refuse the handoff.
TEST_F(NativeTaskHandoffTest, ContractFaults) {
    json work = Repo::defaultWorkContract();
    work["instruction_is_grant"] = 0;
    repo.writeContracts(work, Repo::defaultHostIntegration());
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidContract);

    json hosts = Repo::defaultHostIntegration();
    hosts["hosts"].erase("claude");
    repo.writeContracts(Repo::defaultWorkContract(), hosts);
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidContract);

    test::writeFile(repo.root() / "AGENTS.md", "no block here\n");
    EXPECT_THROW_CASE((void)prepare(), HandoffFailure::invalidContract);
}

// Evidence files may hold 4 MiB exactly, not a byte more.
TEST_F(NativeTaskHandoffTest, EvidenceSizeLimit) {
    std::string bytes(4194304, 'x');
    evidence["evidence/log.txt"] = repo.writeEvidence("evidence/log.txt", bytes);
    repo.writePacket(packetPath, repo.packetV2(evidence));
    EXPECT_EQ(prepare().evidence[0].byteCount, 4194304);
    bytes.push_back('x');
    evidence["evidence/log.txt"] = repo.writeEvidence("evidence/log.txt", bytes);
    repo.writePacket(packetPath, repo.packetV2(evidence));
    EXPECT_THROW_CASE((void)prepare(), ChosenFolderError::tooLarge);
}

// Any change between the readings is `changed`: other bytes, or the same bytes in a new file.
TEST_F(NativeTaskHandoffTest, ChangesBetweenReadings) {
    const std::string log = test::readFile(repo.root() / "evidence/log.txt");
    EXPECT_THROW_CASE((void)prepare([&] { test::writeFile(repo.root() / "evidence/log.txt", "build failed\n"); }),
                      HandoffFailure::changed);
    test::writeFile(repo.root() / "evidence/log.txt", log);
    EXPECT_THROW_CASE((void)prepare([&] { replace("evidence/log.txt", log); }), HandoffFailure::changed);
    EXPECT_THROW_CASE((void)prepare([&] { replace("AGENTS.md", test::readFile(repo.root() / "AGENTS.md")); }),
                      HandoffFailure::changed);
    // A folder on the way replaced by another with the same contents.
    EXPECT_THROW_CASE((void)prepare([&] {
                          fs::rename(repo.root() / "evidence/notes", repo.root() / "evidence/notes-old");
                          test::writeFile(repo.root() / "evidence/notes/plan.md", "# plan\n");
                      }),
                      HandoffFailure::changed);
    // The hook's own error passes through.
    EXPECT_THROW_CASE((void)prepare([] { fail(HandoffFailure::bindingMismatch); }), HandoffFailure::bindingMismatch);
}

// A revalidated preview holds the very bytes of the files it found unchanged instead of a
// second copy, and copies of a preview share them too.
TEST_F(NativeTaskHandoffTest, RevalidateSharesUnchangedBytes) {
    const Handoff::Preview preview = prepare();
    const Handoff::Preview copy = preview; // NOLINT(performance-unnecessary-copy-initialization)
    const Handoff::Preview again = Handoff::revalidate(preview, handoffNow + 60);
    ASSERT_EQ(again.files.size(), preview.files.size());
    for (std::size_t i = 0; i < preview.files.size(); ++i) {
        SCOPED_TRACE(preview.files[i].path);
        EXPECT_EQ(copy.files[i].data.data(), preview.files[i].data.data());
        EXPECT_EQ(again.files[i].data.data(), preview.files[i].data.data());
    }
    EXPECT_EQ(toString(again.files.back().data), test::readFile(repo.root() / "evidence/notes/plan.md"));
}

// Revalidation keeps the digest while nothing changed and refuses after a rewrite.
TEST_F(NativeTaskHandoffTest, Revalidate) {
    const Handoff::Preview preview = prepare();
    const Handoff::Preview again = Handoff::revalidate(preview, handoffNow + 60);
    EXPECT_EQ(again.digest, preview.digest);
    EXPECT_EQ(again.source.inspectedAt, handoffNow + 60);
    EXPECT_EQ(again.files, preview.files);

    // The observations age out.
    EXPECT_THROW_CASE((void)Handoff::revalidate(preview, Repo::now + 901), Observation::Failure::staleObservation);

    replace("evidence/notes/plan.md", "# plan\n");
    EXPECT_THROW_CASE((void)Handoff::revalidate(preview, handoffNow + 60), HandoffFailure::changed);

    // A repository folder replaced at the same path.
    const Handoff::Preview fresh = prepare();
    fs::rename(repo.root(), sandbox.work() / "repo-old");
    fs::create_directory_symlink(sandbox.work() / "repo-old", repo.root());
    EXPECT_THROW_CASE((void)Handoff::revalidate(fresh, handoffNow + 60), ChosenFolderError::link);
    fs::remove(repo.root());
    fs::create_directory(repo.root());
    EXPECT_THROW_CASE((void)Handoff::revalidate(fresh, handoffNow + 60), HandoffFailure::changed);
}

// Revalidation reuses what it found unchanged, never a file rewritten with bytes of the same size
// one byte apart, whether in place or through a new file; an untouched preview still passes.
TEST_F(NativeTaskHandoffTest, RevalidateCatchesSameSizeRewrites) {
    struct Case {
        const char* path;
        bool inPlace;
    };
    for (const Case& c :
         {Case{"evidence/log.txt", true}, Case{"evidence/log.txt", false}, Case{"evidence/notes/plan.md", true},
          Case{"handoff/task-1.json", true}, Case{"AGENTS.md", false}}) {
        SCOPED_TRACE(std::string(c.path) + (c.inPlace ? " in place" : " through a new file"));
        const std::string original = test::readFile(repo.root() / c.path);
        const Handoff::Preview preview = prepare();
        EXPECT_EQ(Handoff::revalidate(preview, handoffNow + 60).digest, preview.digest);

        std::string edited = original;
        edited[edited.size() / 2] ^= 0x01;
        if (c.inPlace) {
            test::writeFile(repo.root() / c.path, edited);
        } else {
            replace(c.path, edited);
        }
        EXPECT_THROW_CASE((void)Handoff::revalidate(preview, handoffNow + 60), HandoffFailure::changed);
        test::writeFile(repo.root() / c.path, original);
    }
    const Handoff::Preview preview = prepare();
    const Handoff::Preview again = Handoff::revalidate(preview, handoffNow + 60);
    EXPECT_EQ(again.digest, preview.digest);
    EXPECT_EQ(again.evidence, preview.evidence);
    EXPECT_EQ(Handoff::revalidate(again, handoffNow + 90).digest, preview.digest);
}

// A digest computed once stands only for the very bytes it was computed over: a preview whose
// pinned bytes and identity were swapped for those of a rewritten file (so that every reading
// agrees with it) gets them hashed again and refused against the packet.
TEST_F(NativeTaskHandoffTest, RevalidateHashesBytesItDidNotHash) {
    Handoff::Preview forged = prepare();
    std::string edited = test::readFile(repo.root() / "evidence/log.txt");
    edited[0] ^= 0x20;
    replace("evidence/log.txt", edited);
    const int descriptor = ::open((repo.root() / "evidence/log.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const UniqueFd file(descriptor);
    bool swapped = false;
    for (Handoff::PinnedFile& pinned : forged.files) {
        if (pinned.path == "evidence/log.txt") {
            pinned.data = SharedBytes(toBytes(edited));
            pinned.identity = ChosenFolder::identity(file.get());
            swapped = true;
        }
    }
    ASSERT_TRUE(swapped);
    EXPECT_THROW_CASE((void)Handoff::revalidate(forged, handoffNow + 60), HandoffFailure::invalidPacket);
}

} // namespace
} // namespace tavrix::NativeTaskHandoffTests
