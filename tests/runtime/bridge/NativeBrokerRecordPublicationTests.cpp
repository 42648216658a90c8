// The publisher's record forms: the offer named by its token, the claim and the replacement named
// by their keys, each checked before any system call.
#include "runtime/bridge/NativeBrokerRecordPublication.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeBrokerRecordPublicationTests {
namespace {

namespace fs = std::filesystem;
namespace P = ExclusivePublication;
using Repo = test::SessionBridgeRepository;

// Runs the publisher's three record forms against a real receipts folder in a sandbox. Each test
// first feeds a form bad names or bytes and expects unsafePath, then publishes good input through
// the same path and checks the returned file name. Calls go through one helper that binds the
// folder, takes its lock and only then publishes, so a refusal has to travel out through the lock.
class NativeBrokerRecordPublicationTest : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    const std::string token = "0123456789abcdef01234567";

    template <class Publish>
    std::string publishOnce(Publish&& publish) {
        // The binding is taken afresh on each call, before the lock, and the same value goes to
        // both the lock and the publish call.
        const P::Binding expected = P::inspectDirectory(repo.receipts());
        return P::withLock(repo.receipts(), expected, [&](int fd) { return publish(fd, expected); });
    }
};

// The offer form publishes "offer-<token>.json"; a token or size out of bounds is unsafePath
// and leaves the folder empty.
TEST_F(NativeBrokerRecordPublicationTest, OfferForm) {
    const Bytes offer = toBytes(Repo::offer().dump());
    // The first three rows pair a bad name with the good offer, the last two the good token with
    // bad bytes, so each row has one cause. For example, token.substr(1) cuts the 24 digits to 23.
    for (const auto& [label, name, bytes] :
         std::vector<std::tuple<const char*, std::string, Bytes>>{{"23 digits", token.substr(1), offer},
                                                                  {"upper case", "0123456789ABCDEF01234567", offer},
                                                                  {"path", "../456789abcdef0123456789", offer},
                                                                  {"empty", token, Bytes{}},
                                                                  {"16385 bytes", token, Bytes(16385, ' ')}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)publishOnce([&](int fd, const P::Binding& expected) {
                              return P::publish(bytes, name, fd, repo.receipts(), expected);
                          }),
                          P::Failure::unsafePath);
        // Empty means no pending or lock file stays behind either.
        EXPECT_TRUE(fs::is_empty(repo.receipts()));
    }
    EXPECT_EQ(publishOnce([&](int fd, const P::Binding& expected) {
                  return P::publish(offer, token, fd, repo.receipts(), expected);
              }),
              "offer-" + token + ".json");
    EXPECT_EQ(test::readFile(repo.receipts() / ("offer-" + token + ".json")), toString(offer));
}

// A claim or replacement is published under its key only when it is a valid record for that name.
TEST_F(NativeBrokerRecordPublicationTest, ClaimAndReplacementForms) {
    const nlohmann::json offer = Repo::offer(1000.0);
    const nlohmann::json claim = Repo::claim(offer, 1500);
    const std::string key = claim["idempotency_key"];
    // The times run in order: offer at 1000, claim at 1500, replacement offer at 1600.
    nlohmann::json later = Repo::offer(1600.0);
    later["target_session_sha256"] = std::string(64, '7');
    const Bytes claimBytes = toBytes(claim.dump());
    const Bytes replacementBytes = toBytes(Repo::replacement(offer, claim, later).dump());
    const auto claimAs = [&](const std::string& k, const Bytes& bytes) {
        return publishOnce([&](int fd, const P::Binding& expected) {
            return P::publishClaim(bytes, k, token, fd, repo.receipts(), expected);
        });
    };
    // These claim bytes are accepted below under their own key, so only the name can cause this
    // refusal.
    EXPECT_THROW_CASE((void)claimAs(claim["offer_sha256"], claimBytes), P::Failure::unsafePath);
    EXPECT_THROW_CASE((void)claimAs(key, replacementBytes), P::Failure::unsafePath);
    // Text that does not parse must surface as unsafePath too, not as a parser exception.
    EXPECT_THROW_CASE((void)claimAs(key, toBytes("{")), P::Failure::unsafePath);
    EXPECT_TRUE(fs::is_empty(repo.receipts()));
    EXPECT_EQ(claimAs(key, claimBytes), "claim-" + key + ".json");

    EXPECT_THROW_CASE((void)publishOnce([&](int fd, const P::Binding& expected) {
                          return P::publishReplacement(claimBytes, key, token, fd, repo.receipts(), expected);
                      }),
                      P::Failure::unsafePath);
    // The claim already published has the same key; the prefix keeps the two file names apart.
    EXPECT_EQ(publishOnce([&](int fd, const P::Binding& expected) {
                  return P::publishReplacement(replacementBytes, key, token, fd, repo.receipts(), expected);
              }),
              "replacement-" + key + ".json");
}

} // namespace
} // namespace tavrix::NativeBrokerRecordPublicationTests
