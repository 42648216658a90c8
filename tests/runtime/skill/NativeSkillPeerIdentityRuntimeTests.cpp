// Skill peer identity audits: relations of peers to the selected file and the fixed receipt fields.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/skill/NativeSkillPeerIdentityRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tavrix::NativeSkillPeerIdentityRuntimeTests {
namespace {

namespace fs = std::filesystem;
namespace Peer = NativeSkillPeerIdentityRuntime;
using nlohmann::json;
using test::writeFile;

// The audit reports every failure inside its receipt; nothing is thrown.
TAVRIX_ERROR_CASES(NothingThrown, never)

const std::string kSkill = "---\nname: Alpha\n---\nDo the thing.\n";

class SkillPeerIdentityTest : public test::SandboxTest {
  protected:
    fs::path skill = sandbox.work() / "vault" / "alpha" / "SKILL.md";

    void SetUp() override { writeFile(skill, kSkill); }

    static void expectFixedFields(const json& receipt) {
        EXPECT_EQ(receipt.at("schema"), "tavrix.skill_peer_identity.v1");
        EXPECT_EQ(receipt.at("host_loaded"), "unknown");
        EXPECT_EQ(receipt.at("host_skill_slot_written"), false);
        EXPECT_EQ(receipt.at("vault_scanned"), false);
        EXPECT_EQ(receipt.at("claim_boundary"), "Selected-file physical identity only; no host loading, routing, "
                                                "deployment, or product acceptance is proven.");
        EXPECT_EQ(receipt.size(), 9U);
    }
};

// A readable file without peers passes, and its observation names the file's identity and digest.
TEST_F(SkillPeerIdentityTest, NoPeersPassesWithTheFileObservation) {
    const json receipt = Peer::audit(skill, {});
    expectFixedFields(receipt);
    EXPECT_EQ(receipt.at("status"), "pass_path_preflight_only");
    EXPECT_EQ(receipt.at("peer_coverage"), "not_requested");
    EXPECT_EQ(receipt.at("peers"), json::array());
    struct stat status {};
    ASSERT_EQ(::lstat(skill.c_str(), &status), 0);
    const json expected{{"status", "present"},
                        {"path", skill.string()},
                        {"device", static_cast<std::uint64_t>(status.st_dev)},
                        {"inode", static_cast<std::uint64_t>(status.st_ino)},
                        {"bytes", kSkill.size()},
                        {"sha256", sha256Hex(std::string_view(kSkill))}};
    EXPECT_EQ(receipt.at("skill"), expected);
}

// Each kind of peer gets its relation, and only peers that are the file itself let the audit pass.
TEST_F(SkillPeerIdentityTest, PeerRelationsDecideTheStatus) {
    const fs::path hardLink = sandbox.work() / "codex" / "alpha" / "SKILL.md";
    fs::create_directories(hardLink.parent_path());
    fs::create_hard_link(skill, hardLink);
    const fs::path copy = sandbox.work() / "claude" / "alpha" / "SKILL.md";
    writeFile(copy, kSkill);
    const fs::path other = sandbox.work() / "gemini" / "alpha" / "SKILL.md";
    writeFile(other, kSkill + "more\n");
    const fs::path missing = sandbox.work() / "nowhere" / "SKILL.md";
    const fs::path folder = sandbox.work() / "vault" / "alpha";
    const fs::path link = sandbox.work() / "link.md";
    fs::create_symlink(skill, link);

    const json unreadable{
        {"status", "unavailable"}, {"reason", "unreadable_or_nonregular"}, {"relation", "unverified"}};
    struct Case {
        const char* label;
        fs::path peer;
        std::string relation;
        std::string status;
    } const cases[] = {
        {"itself", skill, "same_file", "pass_path_preflight_only"},
        {"hard link", hardLink, "same_file", "pass_path_preflight_only"},
        {"byte copy", copy, "same_bytes_separate_file", "blocked"},
        {"other bytes", other, "different_bytes", "blocked"},
        {"missing", missing, "unverified", "blocked"},
        {"folder", folder, "unverified", "blocked"},
        {"symbolic link", link, "unverified", "blocked"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const json receipt = Peer::audit(skill, {row.peer});
        expectFixedFields(receipt);
        EXPECT_EQ(receipt.at("status"), row.status);
        EXPECT_EQ(receipt.at("peer_coverage"), "explicit_arguments_only");
        ASSERT_EQ(receipt.at("peers").size(), 1U);
        const json& peer = receipt.at("peers").at(0);
        EXPECT_EQ(peer.at("relation"), row.relation);
        if (row.relation == "unverified") {
            EXPECT_EQ(peer, unreadable);
        } else {
            EXPECT_EQ(peer.at("path"), row.peer.string());
            EXPECT_EQ(peer.at("sha256") == receipt.at("skill").at("sha256"), row.relation != "different_bytes");
        }
    }

    // Peers keep the order of the argument; one blocking peer blocks the whole audit.
    const json mixed = Peer::audit(skill, {hardLink, missing, skill});
    EXPECT_EQ(mixed.at("status"), "blocked");
    ASSERT_EQ(mixed.at("peers").size(), 3U);
    EXPECT_EQ(mixed.at("peers").at(0).at("relation"), "same_file");
    EXPECT_EQ(mixed.at("peers").at(1).at("relation"), "unverified");
    EXPECT_EQ(mixed.at("peers").at(2).at("relation"), "same_file");
}

// A selected path that is a link or a folder is unavailable, and then no peer can be verified.
TEST_F(SkillPeerIdentityTest, UnavailableSelectionLeavesEveryPeerUnverified) {
    const fs::path link = sandbox.work() / "link.md";
    fs::create_symlink(skill, link);
    for (const fs::path& selected : {link, skill.parent_path(), sandbox.work() / "absent.md"}) {
        SCOPED_TRACE(selected.string());
        const json receipt = Peer::audit(selected, {skill, skill});
        expectFixedFields(receipt);
        EXPECT_EQ(receipt.at("status"), "blocked");
        EXPECT_EQ(receipt.at("skill"), (json{{"status", "unavailable"}, {"reason", "unreadable_or_nonregular"}}));
        for (const json& peer : receipt.at("peers")) {
            EXPECT_EQ(peer.at("status"), "present");
            EXPECT_EQ(peer.at("relation"), "unverified");
        }
    }
}

// A rewrite between the two reads is seen as a change; the callback runs once, never for peers.
TEST_F(SkillPeerIdentityTest, RewriteBetweenReadsIsAChange) {
    int calls = 0;
    const json receipt = Peer::audit(skill, {skill}, [&] {
        ++calls;
        writeFile(skill, kSkill + "changed\n");
    });
    EXPECT_EQ(calls, 1);
    expectFixedFields(receipt);
    EXPECT_EQ(receipt.at("status"), "blocked");
    EXPECT_EQ(receipt.at("skill"), (json{{"status", "unavailable"}, {"reason", "file_changed_during_observation"}}));
    EXPECT_EQ(receipt.at("peers").at(0).at("relation"), "unverified");

    // Same size, same bytes length: only the content differs, which the digests catch.
    const std::string sameLength(kSkill.size(), 'x');
    const json quiet = Peer::audit(skill, {}, [&] {
        const auto before = fs::last_write_time(skill);
        writeFile(skill, sameLength);
        fs::last_write_time(skill, before);
    });
    EXPECT_EQ(quiet.at("skill").at("reason"), "file_changed_during_observation");
}

// A failing system call anywhere makes the file it touched unavailable and blocks; it never throws
// and never reports a digest other than the file's.
TEST_F(SkillPeerIdentityTest, FailingSystemCallsBlock) {
    json receipt;
    test::forEachInjectedFault<NothingThrown>(
        {}, [&] { receipt = Peer::audit(skill, {skill}); },
        [&](bool) {
            EXPECT_EQ(receipt.at("status"), "blocked");
            for (const json* observation : {&receipt.at("skill"), &receipt.at("peers").at(0)}) {
                if (observation->at("status") == "present") {
                    EXPECT_EQ(observation->at("sha256"), sha256Hex(std::string_view(kSkill)));
                } else {
                    EXPECT_EQ(observation->at("reason"), "unreadable_or_nonregular");
                }
            }
        });
    EXPECT_EQ(receipt.at("status"), "pass_path_preflight_only");
}

// A file larger than one read piece is hashed whole.
TEST_F(SkillPeerIdentityTest, LargeFileIsHashedWhole) {
    std::string large(200 * 1024 + 17, 'a');
    large[100 * 1024] = 'b';
    writeFile(skill, large);
    const json receipt = Peer::audit(skill, {});
    EXPECT_EQ(receipt.at("skill").at("sha256"), sha256Hex(std::string_view(large)));
    EXPECT_EQ(receipt.at("skill").at("bytes"), large.size());
}

} // namespace
} // namespace tavrix::NativeSkillPeerIdentityRuntimeTests
