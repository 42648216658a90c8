// Host observation and identity ports: the hook fixture and each refusal in step order; file
// identities, their failure forms and comparisons.
#include "runtime/ports/NativeHostObservationPortRuntime.hpp"
#include "runtime/ports/NativeIdentityPortRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// Baseline request that the port accepts as it stands. It is returned by value, so a test can
// break one field in its own copy and know that a refusal comes from that field. The six UI
// effects and the three claim flags are all real booleans set to false.
JSON hostFixtureRequest() {
    return {{"host_id", "codex"},
            {"hook_event", "UserPromptSubmit"},
            {"metadata", {{"config_path_hint", ".codex/hooks.json"}, {"config_detected", true}}},
            {"ui_effects",
             {{"foreground_activated", false},
              {"focus_changed", false},
              {"browser_opened", false},
              {"clipboard_changed", false},
              {"input_generated", false},
              {"permission_prompted", false}}},
            {"host_received", false},
            {"provider_effect_verified", false},
            {"instruction_is_grant", false}};
}

TEST(NativeHostIdentityPorts, HostFixtureGivesMetadataOnlyReceipt) {
    const auto request = hostFixtureRequest();
    const auto receipt = NativeHostObservationPortRuntime::observeReceipt(request);
    // The count closes the set: the seven values checked one by one and the three flags in the
    // loop make ten, so a key added to the receipt fails here even if nothing else changes.
    EXPECT_EQ(receipt.size(), 10U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.host_observation_port.v1");
    EXPECT_EQ(receipt.at("status"), "host_metadata_observed");
    EXPECT_EQ(receipt.at("host_id"), "codex");
    EXPECT_EQ(receipt.at("hook_event"), "UserPromptSubmit");
    // The metadata object comes back unchanged, not summarised or normalised.
    EXPECT_EQ(receipt.at("metadata"), request.at("metadata"));
    EXPECT_EQ(receipt.at("authority"), "none");
    EXPECT_EQ(receipt.at("ui_noninterference_verified"), true);
    // The first two flags repeat what the request said, while execution_started has no counterpart
    // in the request and is put in by the port.
    for (const char* flag : {"host_received", "provider_effect_verified", "execution_started"})
        EXPECT_EQ(receipt.at(flag), false) << flag;
    // observe gives just the status text of the receipt for the same request, which keeps the
    // acceptance checks below short.
    EXPECT_EQ(NativeHostObservationPortRuntime::observe(request), "host_metadata_observed");

    // The host id is checked against more than one accepted value, and the same event name is
    // valid for this second host.
    auto cursor = request;
    cursor["host_id"] = "cursor";
    EXPECT_EQ(NativeHostObservationPortRuntime::observe(cursor), "host_metadata_observed");
}

TEST(NativeHostIdentityPorts, HostRefusalsNameTheFirstFailingStep) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; an edit that
        // captured a local variable would not convert to this type.
        void (*edit)(JSON&);
        const char* code;
    };
    // The cases follow the order of the steps: host and event, metadata, UI effects, then the
    // claim flags. Within the UI effects, a wrong shape (missing key, text instead of a boolean)
    // has another code than a well-formed effect that is true.
    const Case cases[] = {
        {"lower-case event", [](JSON& r) { r["hook_event"] = "stop"; }, "invalid_host_or_event"},
        {"unknown host", [](JSON& r) { r["host_id"] = "vim"; }, "invalid_host_or_event"},
        {"third metadata key", [](JSON& r) { r["metadata"]["extra"] = 1; }, "invalid_metadata"},
        {"empty hint", [](JSON& r) { r["metadata"]["config_path_hint"] = ""; }, "invalid_metadata"},
        {"detected as text", [](JSON& r) { r["metadata"]["config_detected"] = "yes"; }, "invalid_metadata"},
        {"missing effect", [](JSON& r) { r["ui_effects"].erase("permission_prompted"); }, "invalid_ui_effects"},
        {"effect as text", [](JSON& r) { r["ui_effects"]["browser_opened"] = "false"; }, "invalid_ui_effects"},
        {"focus changed", [](JSON& r) { r["ui_effects"]["focus_changed"] = true; }, "ui_interference"},
        {"host received", [](JSON& r) { r["host_received"] = true; }, "host_received_unproven"},
        {"provider and grant",
         [](JSON& r) {
             // Two faults at once show the precedence: with both flags true the expected code
             // names the provider effect, so that check has to run before the grant check.
             r["provider_effect_verified"] = true;
             r["instruction_is_grant"] = true;
         },
         "provider_effect_unproven"},
        {"grant", [](JSON& r) { r["instruction_is_grant"] = true; }, "instruction_is_grant"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A fresh request for each case keeps an earlier edit from causing a later refusal.
        auto request = hostFixtureRequest();
        item.edit(request);
        EXPECT_THROW_MESSAGE((void)NativeHostObservationPortRuntime::observeReceipt(request),
                             NativeHostObservationPortError::failure, item.code);
    }
    // The claim flags are looser than the UI effects: a missing host_received is accepted here,
    // whereas a missing permission_prompted is refused above. What gets refused is a flag that
    // holds the boolean true.
    auto absent = hostFixtureRequest();
    absent.erase("host_received");
    absent["provider_effect_verified"] = "true"; // not a boolean: passes
    EXPECT_EQ(NativeHostObservationPortRuntime::observe(absent), "host_metadata_observed");
}

class NativeIdentityPortFiles : public test::SandboxTest {
  protected:
    // Puts a file with exactly these bytes under the sandbox work folder, creating parent folders
    // first. Binary mode prevents newline translation, which would change sizes and digests. The
    // stream is a temporary, so it is flushed and closed at the end of its statement, before the
    // path is handed back.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = sandbox.work() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Checks shared by the failure receipts: they keep all ten keys and set the unknown ones to null,
// so a reader can look up a key without testing for its presence. The realpath is a parameter
// because a folder resolves to a real path yet still gets no digest, device or inode.
void expectNullIdentity(const JSON& receipt, bool realpathNull) {
    EXPECT_EQ(receipt.at("realpath").is_null(), realpathNull);
    for (const char* key : {"sha256", "device", "inode"})
        EXPECT_TRUE(receipt.at(key).is_null()) << key;
    EXPECT_EQ(receipt.size(), 10U);
    EXPECT_EQ(receipt.at("read_only"), true);
    EXPECT_EQ(receipt.at("link_replaced"), false);
}

// While two files of one size swap names again and again, every observation pairs the bytes
// and the device and inode of one file: a name swapped between the status and the open is
// "unavailable", never an identity with another file's digest.
TEST_F(NativeIdentityPortFiles, SwappedNameNeverMixesTwoFiles) {
    // All three names lie in one folder, so the renames stay on one file system and move names
    // without copying data. The spare name is needed because two names cannot be exchanged with a
    // single plain rename.
    const std::filesystem::path first = sandbox.work() / "first.txt";
    const std::filesystem::path second = sandbox.work() / "second.txt";
    const std::filesystem::path spare = sandbox.work() / "spare.txt";
    test::writeFile(first, "AAAA");
    test::writeFile(second, "BBBB");
    // Expected digest for each inode, filled in before the swapping starts. A rename keeps the
    // inode, so the table stays valid however often the names change places.
    std::map<std::uint64_t, std::string> digestOfInode;
    for (const auto& [path, bytes] : {std::pair{first, std::string("AAAA")}, std::pair{second, std::string("BBBB")}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        digestOfInode[st.st_ino] = NativeIdentityPortRuntime::observe(path.string()).at("sha256");
    }
    // Atomic because one thread writes the flag while the other reads it; a plain bool would be a
    // data race.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // One pass moves the first file to spare, the second to first and spare to second. Between
        // the first two renames the name first does not exist at all, which is one way an
        // observation can fail. The flag is read between passes, so the loop ends with both names
        // in place.
        while (!stop) {
            std::filesystem::rename(first, spare);
            std::filesystem::rename(second, first);
            std::filesystem::rename(spare, second);
        }
    });
    int observed = 0;
    int unavailable = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto receipt = NativeIdentityPortRuntime::observe(first.string());
        const std::string status = receipt.at("status");
        // A failed observation is legitimate during a swap, so it is counted and not treated as an
        // error.
        if (status != "observed") {
            ++unavailable;
            continue;
        }
        ++observed;
        // The inode in the receipt selects the expected digest, so the test need not know which
        // file held the name at that moment. The inode of the AAAA file beside the digest of BBBB
        // would fail here.
        const auto inode = receipt.at("inode").get<std::uint64_t>();
        ASSERT_TRUE(digestOfInode.contains(inode));
        EXPECT_EQ(receipt.at("sha256"), digestOfInode.at(inode));
    }
    // The flag must be set before the join, because the swapper leaves its loop on nothing else.
    stop = true;
    swapper.join();
    // Without at least one successful observation the digest comparison would never have run, and
    // the test would pass without proving anything.
    EXPECT_GT(observed, 0);
    EXPECT_EQ(observed + unavailable, 3000);
}

TEST_F(NativeIdentityPortFiles, FailureFormsCarryNoIdentity) {
    // A relative path is answered with a status, not an exception, and is not resolved against the
    // current directory.
    auto receipt = NativeIdentityPortRuntime::observe("work/a.txt");
    EXPECT_EQ(receipt.at("status"), "absolute_path_required");
    expectNullIdentity(receipt, true);

    receipt = NativeIdentityPortRuntime::observe((sandbox.work() / "missing").string());
    EXPECT_EQ(receipt.at("status"), "unavailable");
    EXPECT_EQ(receipt.at("symlink_observed"), false);
    expectNullIdentity(receipt, true);

    // The link below needs its parent folder; create_directories does nothing if the folder is
    // already there.
    std::filesystem::create_directories(sandbox.work());
    const auto dangling = sandbox.work() / "dangling";
    // The target is never created, so the link exists but leads nowhere. That separates
    // broken_link from the plain missing name above, where symlink_observed is false.
    std::filesystem::create_symlink(sandbox.work() / "nowhere", dangling);
    receipt = NativeIdentityPortRuntime::observe(dangling.string());
    EXPECT_EQ(receipt.at("status"), "broken_link");
    EXPECT_EQ(receipt.at("symlink_observed"), true);
    expectNullIdentity(receipt, true);

    std::filesystem::create_directories(sandbox.work() / "folder");
    // The text ends in folder/./../folder, which collapses to folder. selected_path must hold the
    // collapsed form, while realpath is compared with canonical, which also resolves any links
    // among the parent folders.
    receipt = NativeIdentityPortRuntime::observe((sandbox.work() / "folder" / "." / "..").string() + "/folder");
    EXPECT_EQ(receipt.at("status"), "not_regular_file");
    EXPECT_EQ(receipt.at("selected_path"), (sandbox.work() / "folder").string());
    EXPECT_EQ(receipt.at("realpath"), std::filesystem::canonical(sandbox.work() / "folder").string());
    expectNullIdentity(receipt, false);
}

TEST_F(NativeIdentityPortFiles, SizeLimitIsCheckedBeforeReading) {
    const auto limit = NativeIdentityPortRuntime::maximumReadBytes;
    // One byte over the limit is the smallest size that has to be refused.
    const auto over = write("over.bin", std::string(limit + 1, 'x'));
    auto receipt = NativeIdentityPortRuntime::observe(over.string());
    EXPECT_EQ(receipt.at("status"), "size_limit_exceeded");
    EXPECT_TRUE(receipt.at("sha256").is_null());
    // Unlike the other failures, this receipt still identifies the file: the digest is null, but
    // device and inode must match an independent stat call.
    struct stat status {};
    ASSERT_EQ(::stat(over.c_str(), &status), 0);
    EXPECT_EQ(receipt.at("device"), static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(receipt.at("inode"), static_cast<std::uint64_t>(status.st_ino));

    // A file of exactly the limit is still read, so the bound is inclusive. Its digest is 64
    // hexadecimal characters, that is 32 bytes.
    const auto at = write("at.bin", std::string(limit, 'x'));
    receipt = NativeIdentityPortRuntime::observe(at.string());
    EXPECT_EQ(receipt.at("status"), "observed");
    EXPECT_EQ(receipt.at("sha256").get<std::string>().size(), 64U);
}

TEST_F(NativeIdentityPortFiles, EmptyFileDigestAndComparisons) {
    // An empty file is a normal observation with a digest, not a failure with null fields.
    const auto empty = write("empty", "");
    const auto receipt = NativeIdentityPortRuntime::observe(empty.string());
    EXPECT_EQ(receipt.at("status"), "observed");
    EXPECT_EQ(receipt.at("sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(receipt.at("symlink_observed"), false);
    // The numeric kind is checked on its own because JSON equality treats signed and unsigned
    // numbers of the same value as equal.
    EXPECT_TRUE(receipt.at("device").is_number_unsigned());

    const auto file = write("file.txt", "same bytes");
    const auto copy = write("copy.txt", "same bytes");
    const auto other = write("other.txt", "other bytes");
    const auto link = sandbox.work() / "link.txt";
    std::filesystem::create_symlink(file, link);

    // The second argument becomes the peer. The link is followed to its target, so the relation is
    // same_file, and the peer still records that a link was passed.
    const auto linked = NativeIdentityPortRuntime::compare(file.string(), link.string());
    EXPECT_EQ(linked.size(), 7U);
    EXPECT_EQ(linked.at("schema"), "tavrix.identity_peer_comparison.v1");
    EXPECT_EQ(linked.at("relation"), "same_file");
    EXPECT_EQ(linked.at("peer").at("symlink_observed"), true);
    EXPECT_EQ(linked.at("runtime_execution"), "not_run");
    EXPECT_EQ(NativeIdentityPortRuntime::compare(file.string(), file.string()).at("relation"), "same_file");
    // Equal digests are not enough for same_file: the copy has its own inode, so it is reported as
    // a separate file.
    EXPECT_EQ(NativeIdentityPortRuntime::compare(file.string(), copy.string()).at("relation"),
              "same_bytes_separate_file");
    EXPECT_EQ(NativeIdentityPortRuntime::compare(file.string(), other.string()).at("relation"), "different_bytes");
    // When one side cannot be observed the relation stays open; a missing file must not be
    // reported as different bytes.
    EXPECT_EQ(NativeIdentityPortRuntime::compare(file.string(), (sandbox.work() / "gone").string()).at("relation"),
              "unverified");
}

} // namespace
} // namespace tavrix
