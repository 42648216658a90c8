// Staging one package from an in-memory origin: the published file and folder, the leftovers
// cleared, every refusal and every failed system call leaving no temporary and the older
// package as it was.
#include "app/update/SignedUpdateOrigin.hpp"
#include "app/update/UpdatePackageStager.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/FaultLoop.hpp"
#include "support/TestSandbox.hpp"
#include "support/update/UpdateTestKeys.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrix::UpdatePackageStagerTests {
namespace {

namespace fs = std::filesystem;

// Answers every GET with `body` in 4 KiB chunks, as from `url`.
struct MemoryTransport final : UpdateHTTPTransport {
    // StagerFixture fixes the expectation from this body first; a later edit to the body alone
    // makes the two disagree, which is how the transfer refusals are staged.
    std::string body;
    long status = 200;
    // Counted on entry, before anything is delivered, so zero means a refusal came before the
    // network was touched.
    int requests = 0;
    void get(const std::string& url, const std::string&, const Sink& sink) override {
        ++requests;
        // The announced length is taken from the body as it is at the request, so an edited body
        // stays consistent with its own head. With one byte added the head says 300001 while the
        // expectation still holds 300000.
        sink.head(UpdateHTTPResponseHead{status, url, body.size()});
        // The 300000 bytes go out as 73 full chunks and a last one of 992, since substr shortens
        // the count at the end. An empty body sends the head alone.
        for (std::size_t at = 0; at < body.size(); at += 4096)
            sink.body(std::string_view(body).substr(at, 4096));
    }
};

// One origin, one key and one stager, set up so that an untouched fixture stages successfully.
// Each test changes just what it wants refused.
struct StagerFixture {
    test::TestSandbox sandbox;
    test::Ed25519TestKey key;
    MemoryTransport transport;
    // Built from the sandbox's data root, so the sandbox must stay declared above it: members are
    // initialized in declaration order.
    UpdatePackageStager stager{sandbox.dataRoot()};
    UpdatePackageStager::Expectation expectation;
    const std::string url = "https://updates.example.test/v1/artifacts/tavrix_1.3.0.deb";

    StagerFixture() {
        // Large enough to arrive in many chunks, so the writing and hashing see more than one
        // piece.
        transport.body.resize(300000);
        for (std::size_t i = 0; i < transport.body.size(); ++i)
            transport.body[i] = static_cast<char>(i * 7);
        // Everything below describes the body just filled in. Length, digest and signature must be
        // computed after the fill, or even the plain case would be refused.
        expectation.version = "1.3.0";
        expectation.build = "3";
        expectation.architecture = "x86_64";
        expectation.length = transport.body.size();
        expectation.sha256 = sha256Hex(asBytes(transport.body));
        expectation.signature = key.sign(asBytes(transport.body));
        expectation.publicKey = key.publicKey();
    }
    [[nodiscard]] fs::path folder() const { return stager.stagingFolder(); }
    // Read from disk on each call, so a test sees the folder as the last staging left it.
    [[nodiscard]] std::vector<std::string> names() const { return test::sortedNames(folder()); }
};

// A verified package is published 0600 in a 0700 folder; older packages and a killed
// download's temporary are gone afterwards.
TEST(UpdatePackageStagerTest, PublishesVerifiedPackage) {
    StagerFixture f;
    // An ofstream does not create missing folders and would fail silently, leaving the test with
    // no leftovers to clear.
    fs::create_directories(f.folder());
    std::ofstream(f.folder() / "tavrix_1.2.0_2_x86_64.deb") << "old";
    std::ofstream(f.folder() / ".tavrix-download-0E3A2F4C-1111-4222-8333-944455556666.tmp") << "partial";
    // A file that follows neither the package nor the temporary naming. It must survive, so the
    // clearing has to go by name rather than empty the folder.
    std::ofstream(f.folder() / "notes.txt") << "kept";
    const fs::path package = f.stager.stage(f.url, f.transport, f.expectation);
    EXPECT_EQ(package, f.folder() / "tavrix_1.3.0_3_x86_64.deb");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"notes.txt", "tavrix_1.3.0_3_x86_64.deb"}));
    EXPECT_EQ(test::readFile(package), f.transport.body);
    struct stat file {
    }, folder{};
    // lstat reports a symbolic link itself instead of its target, so the modes below are those of
    // the published entry.
    ASSERT_EQ(::lstat(package.c_str(), &file), 0);
    ASSERT_EQ(::lstat(f.folder().c_str(), &folder), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a stray special bit fails the comparison too.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // Staged again, the same release replaces its earlier file.
    EXPECT_EQ(f.stager.stage(f.url, f.transport, f.expectation), package);
    EXPECT_EQ(test::readFile(package), f.transport.body);
}

// Every refusal: a typed error, no request where none is needed, nothing left but the older
// package.
TEST(UpdatePackageStagerTest, Refusals) {
    using Edit = std::function<void(StagerFixture&)>;
    // Each row breaks one thing in an otherwise good fixture, so the error can come from that
    // alone. The first row edits nothing, because its address is swapped in the loop.
    const std::vector<std::tuple<const char*, Edit, UpdatePackageStagerError>> rows = {
        {"http address", [](StagerFixture&) {}, UpdatePackageStagerError::insecureAddress},
        {"version with a slash", [](StagerFixture& f) { f.expectation.version = "../1"; },
         UpdatePackageStagerError::badName},
        {"status 404", [](StagerFixture& f) { f.transport.status = 404; }, UpdatePackageStagerError::transferFailed},
        {"past the length", [](StagerFixture& f) { f.transport.body += "x"; }, UpdatePackageStagerError::tooLarge},
        {"past 2 GiB", [](StagerFixture& f) { f.expectation.length = UpdatePackageStager::maximumBytes + 1; },
         UpdatePackageStagerError::tooLarge},
        {"short", [](StagerFixture& f) { f.transport.body.pop_back(); }, UpdatePackageStagerError::lengthMismatch},
        {"flipped byte", [](StagerFixture& f) { f.transport.body[5] ^= 1; }, UpdatePackageStagerError::digestMismatch},
        {"other key", [](StagerFixture& f) { f.expectation.publicKey = test::Ed25519TestKey().publicKey(); },
         UpdatePackageStagerError::signatureInvalid},
    };
    for (const auto& [label, edit, expected] : rows) {
        SCOPED_TRACE(label);
        // A new fixture for each row keeps edits from adding up and starts the request count at
        // zero.
        StagerFixture f;
        fs::create_directories(f.folder());
        std::ofstream(f.folder() / "tavrix_1.2.0_2_x86_64.deb") << "old";
        edit(f);
        // The fixture's address is const and out of an edit's reach, so this row is picked by its
        // label. Wrapping the label in a string compares the text, not the pointers.
        const std::string url = std::string(label) == "http address" ? "http://127.0.0.1:1/x" : f.url;
        EXPECT_THROW_CASE((void)f.stager.stage(url, f.transport, f.expectation), expected);
        EXPECT_EQ(f.names(), std::vector<std::string>{"tavrix_1.2.0_2_x86_64.deb"});
        EXPECT_EQ(test::readFile(f.folder() / "tavrix_1.2.0_2_x86_64.deb"), "old");
        if (expected == UpdatePackageStagerError::insecureAddress || expected == UpdatePackageStagerError::badName) {
            EXPECT_EQ(f.transport.requests, 0);
        }
    }
}

// A failed system call anywhere: a typed error, no temporary left and the older package intact;
// a run whose fault hit only the tidying still publishes the verified package.
TEST(UpdatePackageStagerTest, FaultLoop) {
    StagerFixture f;
    fs::create_directories(f.folder());
    const auto reset = [&] {
        // names() returns a finished list, so removing files here does not disturb a directory
        // walk in progress.
        for (const auto& name : f.names())
            fs::remove(f.folder() / name);
        std::ofstream(f.folder() / "tavrix_1.2.0_2_x86_64.deb") << "old";
    };
    // The first run needs the older package in place; later runs get it from the reset at the end
    // of the check.
    reset();
    test::forEachInjectedFault<UpdatePackageStagerError>(
        {UpdatePackageStagerError::unsafeFolder, UpdatePackageStagerError::writeFailed},
        [&] { (void)f.stager.stage(f.url, f.transport, f.expectation); },
        [&](bool threw) {
            const auto names = f.names();
            for (const auto& name : names)
                EXPECT_FALSE(name.starts_with(".tavrix-download-")) << name;
            // Whether the older package is still there is asserted for a throwing run alone: a run
            // that published may or may not have got round to removing it.
            if (threw) {
                EXPECT_EQ(names, std::vector<std::string>{"tavrix_1.2.0_2_x86_64.deb"});
                EXPECT_EQ(test::readFile(f.folder() / "tavrix_1.2.0_2_x86_64.deb"), "old");
            } else {
                EXPECT_EQ(test::readFile(f.folder() / "tavrix_1.3.0_3_x86_64.deb"), f.transport.body);
            }
            // Without this a package published by one run would still lie there in the next and be
            // mistaken for its result.
            reset();
        });
}

} // namespace
} // namespace tavrix::UpdatePackageStagerTests
