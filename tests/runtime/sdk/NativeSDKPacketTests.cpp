// SDK packet verification: the exact tree, the manifest's fixed contract, per-file digests,
// JSON-object registry files and the collection digest.
#include "SDKPacketFixture.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using E = NativeSDKRuntimeInstallerError;
using JSON = nlohmann::json;

// Each TEST_F gets a fixture object of its own, so tests share packetRoot() as a path rule and not
// as a folder with leftovers.
class SDKPacketTest : public test::SandboxTest {
  protected:
    // Only joins a path and creates nothing. SoundPacketYieldsItsDescriptor has writePacket fill
    // it, while PacketRootMustBeAFolder relies on it being absent at first.
    fs::path packetRoot() const { return sandbox.work() / "packet"; }
};

// A sound packet yields its collection digest, the digest of the manifest bytes and the
// version path; the same packet at another root yields the same descriptor.
TEST_F(SDKPacketTest, SoundPacketYieldsItsDescriptor) {
    const auto built = test::writePacket(packetRoot());
    const auto packet = NativeSDKPacket::verify(packetRoot());
    EXPECT_EQ(packet.root, packetRoot());
    EXPECT_EQ(packet.descriptor.collectionSHA256, built.collection);
    // The expected value is hashed from the file as it lies on disk, not from parsed JSON, so
    // formatting counts towards it.
    EXPECT_EQ(packet.descriptor.manifestSHA256,
              sha256Hex(std::string_view(test::readFile(packetRoot() / NativeSDKPacket::manifestName))));
    EXPECT_EQ(packet.descriptor.versionRelpath, "versions/" + built.collection);

    (void)test::writePacket(sandbox.work() / "elsewhere");
    // Only the descriptors are compared, because packet.root differs between the two folders by
    // design. Nothing in a descriptor may therefore depend on where the packet lies.
    EXPECT_EQ(NativeSDKPacket::verify(sandbox.work() / "elsewhere").descriptor, packet.descriptor);
}

// The collection digest hashes "path NUL digest LF" lines sorted by path, so the order the
// pairs come in does not matter.
TEST(SDKPacketDigest, CollectionDigestSortsByPath) {
    // The two digests differ so that a pairing of the wrong digest with a path would change the
    // expected hash.
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // The explicit length 11 is the 10 characters of "sdk/a.json" plus the NUL. Without it the
    // string constructor would stop at the NUL and the separator would be lost from the expected
    // bytes.
    const std::string expected = sha256Hex(
        std::string_view(std::string("sdk/a.json\0", 11) + a + "\n" + std::string("sdk/b.json\0", 11) + b + "\n"));
    // This call passes the pairs in reverse order and the next one passes them sorted; both must
    // reach the same hash.
    EXPECT_EQ(NativeSDKPacket::collectionSHA256({{"sdk/b.json", b}, {"sdk/a.json", a}}), expected);
    EXPECT_EQ(NativeSDKPacket::collectionSHA256({{"sdk/a.json", a}, {"sdk/b.json", b}}), expected);
    EXPECT_TRUE(NativeSDKPacket::isSHA256(a));
    // The three refusals each break one rule: upper case, a length of 63 instead of 64, and 'g',
    // the first letter past the hexadecimal digits.
    EXPECT_FALSE(NativeSDKPacket::isSHA256(std::string(64, 'A')));
    EXPECT_FALSE(NativeSDKPacket::isSHA256(std::string(63, 'a')));
    EXPECT_FALSE(NativeSDKPacket::isSHA256(std::string(64, 'g')));
}

// Whitespace in the manifest changes only the manifest digest; a changed registry byte
// without a matching manifest is artifactDigestMismatch naming the file.
TEST_F(SDKPacketTest, DigestsFollowTheBytes) {
    const auto built = test::writePacket(packetRoot());
    const auto before = NativeSDKPacket::verify(packetRoot()).descriptor;
    const fs::path manifest = packetRoot() / NativeSDKPacket::manifestName;
    // Line feeds after the closing brace are legal JSON, so the manifest still parses to the same
    // values and verification goes on to succeed.
    test::writeFile(manifest, test::readFile(manifest) + "\n\n");
    const auto after = NativeSDKPacket::verify(packetRoot()).descriptor;
    EXPECT_EQ(after.collectionSHA256, before.collectionSHA256);
    EXPECT_NE(after.manifestSHA256, before.manifestSHA256);

    // The replacement is itself a valid JSON object, so the refusal can come only from its digest
    // and not from the rule that registry files must be objects. The extra line feeds in the
    // manifest were already accepted above.
    test::writeFile(packetRoot() / "sdk/policies.json", "{\"changed\":true}");
    EXPECT_THROW_MESSAGE((void)NativeSDKPacket::verify(packetRoot()), E::artifactDigestMismatch,
                         "artifactDigestMismatch(\"sdk/policies.json\")");
}

// Each broken manifest rule and each tree departure is refused with its own error.
TEST_F(SDKPacketTest, VerificationTable) {
    // One row of the table. editManifest is handed to writePacket, while editTree damages the
    // finished packet on disk; an empty function means no change of that kind. An empty text means
    // that only the error case is checked, not its message.
    struct Case {
        const char* label;
        std::function<void(JSON&)> editManifest;
        std::function<void(const fs::path&)> editTree;
        E expected;
        std::string text;
    };
    // Passes the artifact array by reference, so a change made in the callback lands in the
    // manifest itself.
    auto setArtifacts = [](JSON& manifest, const std::function<void(JSON&)>& change) {
        change(manifest["registry"]["artifacts"]);
    };
    // The artifact rows start from eight entries: appending a copy of the first gives nine,
    // erasing the first gives seven. "path listed twice" keeps the count at eight, so the count
    // rule cannot be what refuses it.
    const std::vector<Case> cases{
        {"hidden file",
         {},
         [](const fs::path& root) { test::writeFile(root / "sdk/.DS_Store", ""); },
         E::unexpectedPacketEntry,
         ""},
        {"hidden file at the top",
         {},
         [](const fs::path& root) { test::writeFile(root / ".hidden", ""); },
         E::unexpectedPacketEntry,
         ""},
        {"empty folder",
         {},
         [](const fs::path& root) { test::makeDirectory(root / "sdk/extra"); },
         E::unexpectedPacketEntry,
         ""},
        {"missing registry file",
         {},
         [](const fs::path& root) { fs::remove(root / "sdk/playbooks.json"); },
         E::unexpectedPacketEntry,
         ""},
        {"registry file a link",
         {},
         [](const fs::path& root) {
             // The real file stays inside the packet under a name that does not belong there, so
             // this tree has two departures. The row expects the link to be the one reported.
             fs::rename(root / "sdk/agents.json", root / "agents-real.json");
             fs::create_symlink(root / "agents-real.json", root / "sdk/agents.json");
         },
         E::symlinkRejected,
         "symlinkRejected(\"sdk/agents.json\")"},
        {"manifest a link",
         {},
         [](const fs::path& root) {
             // The real manifest moves out of the packet, beside it, so the link is the tree's
             // only departure. The message names the manifest by its role, whereas a registry file
             // is named by its relative path.
             fs::rename(root / NativeSDKPacket::manifestName, root.parent_path() / "manifest-real.json");
             fs::create_symlink(root.parent_path() / "manifest-real.json", root / NativeSDKPacket::manifestName);
         },
         E::symlinkRejected,
         "symlinkRejected(\"SDK packet manifest\")"},
        {"manifest a folder",
         {},
         [](const fs::path& root) {
             // The file has to go first, since a folder cannot be created under a name that a file
             // still holds.
             fs::remove(root / NativeSDKPacket::manifestName);
             test::makeDirectory(root / NativeSDKPacket::manifestName);
         },
         E::invalidFilesystemEntry,
         "invalidFilesystemEntry(\"SDK packet manifest\")"},
        {"upper-case artifact digest",
         [&](JSON& m) {
             setArtifacts(m, [](JSON& a) {
                 // This is a copy of the JSON string, so the upper-case form has no effect until
                 // it is assigned back below.
                 std::string digest = a[0]["sha256"];
                 for (char& c : digest)
                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 a[0]["sha256"] = digest;
             });
         },
         {},
         E::invalidManifest,
         ""},
        {"nine artifacts",
         [&](JSON& m) { setArtifacts(m, [](JSON& a) { a.push_back(a[0]); }); },
         {},
         E::invalidManifest,
         ""},
        {"seven artifacts",
         [&](JSON& m) { setArtifacts(m, [](JSON& a) { a.erase(a.begin()); }); },
         {},
         E::invalidManifest,
         ""},
        {"path listed twice",
         [&](JSON& m) { setArtifacts(m, [](JSON& a) { a[1]["path"] = a[0]["path"]; }); },
         {},
         E::invalidManifest,
         ""},
        {"reordered required paths",
         [](JSON& m) { std::swap(m["registry"]["required_paths"][0], m["registry"]["required_paths"][1]); },
         {},
         E::invalidManifest,
         ""},
        {"independent update flag missing",
         [](JSON& m) { m["update_binding"].erase("independent_sdk_update_allowed"); },
         {},
         E::invalidManifest,
         ""},
        {"independent update allowed",
         [](JSON& m) { m["update_binding"]["independent_sdk_update_allowed"] = true; },
         {},
         E::invalidManifest,
         ""},
        {"other strategy", [](JSON& m) { m["update_binding"]["strategy"] = "anything"; }, {}, E::invalidManifest, ""},
        {"other schema", [](JSON& m) { m["schema"] = "tavrix.embedded_sdk_runtime.v2"; }, {}, E::invalidManifest, ""},
        {"contract allows mutation",
         [](JSON& m) { m["runtime_contract"]["registry_mutation_allowed"] = true; },
         {},
         E::invalidManifest,
         ""},
        {"contract not an object", [](JSON& m) { m["runtime_contract"] = JSON::array(); }, {}, E::invalidManifest, ""},
        {"license decision missing", [](JSON& m) { m.erase("license"); }, {}, E::invalidManifest, ""},
        {"empty manifest object", [](JSON& m) { m = JSON::object(); }, {}, E::invalidManifest, ""},
        {"manifest an array", [](JSON& m) { m = JSON::array(); }, {}, E::invalidManifest, ""},
        {"upper-case collection digest",
         [](JSON& m) {
             // Unlike an upper-case artifact digest, which is invalidManifest, a collection digest
             // in the wrong case is reported as a mismatch, just as a missing one is.
             std::string digest = m["registry"]["collection_sha256"];
             for (char& c : digest)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             m["registry"]["collection_sha256"] = digest;
         },
         {},
         E::collectionDigestMismatch,
         ""},
        {"collection digest missing",
         [](JSON& m) { m["registry"].erase("collection_sha256"); },
         {},
         E::collectionDigestMismatch,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the folder name, which keeps one row's damage away from the next.
        // Labels must therefore be unique and usable as a single path component.
        const fs::path root = sandbox.work() / "table" / c.label;
        (void)test::writePacket(root, "1", c.editManifest);
        // Runs after writePacket because it alters files that must already exist. The test for
        // emptiness is needed, as calling an empty std::function throws std::bad_function_call.
        if (c.editTree) c.editTree(root);
        if (c.text.empty()) {
            EXPECT_THROW_CASE((void)NativeSDKPacket::verify(root), c.expected);
        } else {
            EXPECT_THROW_MESSAGE((void)NativeSDKPacket::verify(root), c.expected, c.text);
        }
    }
}

// A registry file that is a JSON array is invalidArtifact naming it; one that is not JSON at
// all fails with the parser's own error.
TEST_F(SDKPacketTest, RegistryFilesMustBeJSONObjects) {
    // The flag tells whether the refusal is the installer's own error type or the JSON parser's
    // exception.
    for (const auto& [content, typed] : {std::pair<std::string, bool>{"[]", true}, {"not json", false}}) {
        SCOPED_TRACE(content);
        const fs::path root = sandbox.work() / (typed ? "array" : "garbage");
        (void)test::writePacket(root, "1", [&](JSON& manifest) {
            // The manifest is made to agree with the bad content, so that the digest checks pass
            // and the content itself is what gets refused. For "[]" the entry of sdk/agents.json
            // becomes the SHA-256 of those two bytes.
            for (auto& artifact : manifest["registry"]["artifacts"]) {
                if (artifact["path"] == "sdk/agents.json") artifact["sha256"] = sha256Hex(std::string_view(content));
            }
            // Built only after the loop above, because the collection digest has to cover the new
            // artifact digest; pairs gathered earlier would carry the old one.
            std::vector<std::pair<std::string, std::string>> pairs;
            for (const auto& artifact : manifest["registry"]["artifacts"])
                pairs.emplace_back(artifact["path"], artifact["sha256"]);
            manifest["registry"]["collection_sha256"] = NativeSDKPacket::collectionSHA256(pairs);
        });
        // Replaces the file that writePacket produced, bringing the disk into line with the
        // digests set in the callback.
        test::writeFile(root / "sdk/agents.json", content);
        if (typed) {
            EXPECT_THROW_MESSAGE((void)NativeSDKPacket::verify(root), E::invalidArtifact,
                                 "invalidArtifact(\"sdk/agents.json\")");
        } else {
            EXPECT_THROW((void)NativeSDKPacket::verify(root), nlohmann::json::parse_error);
        }
    }
}

// A missing packet folder fails with the system's error; a file in its place is refused by kind.
TEST_F(SDKPacketTest, PacketRootMustBeAFolder) {
    // EXPECT_THROW also accepts derived types, so a std::filesystem::filesystem_error would
    // satisfy this as well.
    EXPECT_THROW((void)NativeSDKPacket::verify(packetRoot()), std::system_error);
    // The same path now holds an empty file, which also relies on the failed call above not having
    // created a folder there.
    test::writeFile(packetRoot(), "");
    EXPECT_THROW_MESSAGE((void)NativeSDKPacket::verify(packetRoot()), E::invalidFilesystemEntry,
                         "invalidFilesystemEntry(\"SDK packet root\")");
}

} // namespace
} // namespace tavrix
