// Planning and writing manual transfer bundles.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Transfer = NativeManualTransfer;
using JSON = nlohmann::json;
using test::readFile;
using test::writeFile;
using Transfer::Failure;
using Transfer::Options;

std::set<std::string> bundleFolderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

Options workspace() {
    return Options{.mode = "full_workspace", .enabledCategories = {}, .sessionContentApproved = false};
}

class TransferBundleTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        test::makeDirectory(source());
        test::makeDirectory(destination());
    }
    fs::path source() const { return sandbox.work() / "project"; }
    fs::path destination() const { return sandbox.work() / "out"; }
    // Three workspace files, selected out of order.
    Transfer::Plan threeFilePlan() {
        writeFile(source() / "b.txt", "second");
        writeFile(source() / "a.md", "first file");
        writeFile(source() / "docs" / "c.md", "third\n");
        return Transfer::prepare(source(), {"docs/c.md", "b.txt", "a.md"}, destination(), workspace());
    }
};

// Categories come from the path first, then from the source folder's own name; the folders above
// the source folder never count.
TEST(TransferCategory, PathThenSourceFolder) {
    const struct {
        const char* label;
        std::string path;
        std::optional<fs::path> root;
        std::string expected;
    } rows[] = {
        {"runs folder is sessions", "runs/x.jsonl", std::nullopt, "sessions"},
        {"sessions anywhere in the path", "a/Sessions/x", std::nullopt, "sessions"},
        {"first category part", "notes/skills/a.md", std::nullopt, "skills"},
        {"first of two categories", "ledgers/knowledge/a", std::nullopt, "ledgers"},
        {"upper case", "Knowledge/a.md", std::nullopt, "knowledge"},
        {"source folder named knowledge", "a.md", fs::path("/home/u/knowledge"), "knowledge"},
        {"path category wins over folder", "skills/a.md", fs::path("/home/u/knowledge"), "skills"},
        {"path sessions wins over folder", "runs/a", fs::path("/home/u/knowledge"), "sessions"},
        {"source folder named sessions", "a.md", fs::path("/home/u/sessions"), "sessions"},
        {"source folder named runs", "a.md", fs::path("/home/u/Runs"), "sessions"},
        {"a sessions folder above the source folder", "a.md", fs::path("/home/u/sessions/x"), "workspace"},
        {"category folders above the source folder", "a.md", fs::path("/skills/ledgers/x"), "workspace"},
        {"the source folder's own name, not those above", "a.md", fs::path("/knowledge/ledgers"), "ledgers"},
        {"ordinary file", "readme.md", fs::path("/home/u/work"), "workspace"},
        {"no folder", "readme.md", std::nullopt, "workspace"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Transfer::category(row.path, row.root), row.expected);
    }
}

// Requests that cannot be planned are refused before any file is read.
TEST_F(TransferBundleTest, RefusesBadRequests) {
    writeFile(source() / "A.md", "x");
    writeFile(source() / "a.md", "y");
    test::makeDirectory(source() / "inner");
    test::makeDirectory(sandbox.work() / "project2");
    std::vector<std::string> many;
    for (int i = 0; i < 129; ++i) {
        many.push_back("f" + std::to_string(i));
    }
    const struct {
        const char* label;
        std::vector<std::string> paths;
        fs::path destination;
        Options options;
        Failure expected;
    } rows[] = {
        {"unknown mode before anything else",
         {},
         destination(),
         Options{.mode = "everything", .enabledCategories = {}},
         Failure::unsupportedMode},
        {"no paths", {}, destination(), workspace(), Failure::invalidRequest},
        {"129 paths", many, destination(), workspace(), Failure::invalidRequest},
        {"unknown category",
         {"a.md"},
         destination(),
         Options{.mode = "custom", .enabledCategories = {"music"}},
         Failure::invalidRequest},
        {"paths equal but for case", {"A.md", "a.md"}, destination(), workspace(), Failure::invalidRequest},
        {"paths equal after NFC", {"caf\u00e9", "cafe\u0301"}, destination(), workspace(), Failure::invalidRequest},
        {"destination inside source", {"a.md"}, source() / "inner", workspace(), Failure::invalidRequest},
        {"destination is source", {"a.md"}, source(), workspace(), Failure::invalidRequest},
        {"source inside destination", {"a.md"}, sandbox.work(), workspace(), Failure::invalidRequest},
        {"destination inside source, found by its parents",
         {"a.md"},
         fs::path(sandbox.work().native() + "//project/inner"),
         workspace(),
         Failure::invalidRequest},
        {"relative root", {"a.md"}, fs::path("out"), workspace(), Failure::unsafePath},
        {"unsafe relative path", {"../a.md"}, destination(), workspace(), Failure::unsafePath},
        {"credentials file", {".env"}, destination(), workspace(), Failure::unsafePath},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = Transfer::prepare(source(), row.paths, row.destination, row.options),
                          row.expected);
    }
    // A sibling whose name merely extends the source folder's name is a different folder.
    EXPECT_NO_THROW(std::ignore = Transfer::prepare(source(), {"a.md"}, sandbox.work() / "project2", workspace()));
}

// Modes, enabled categories and session consent decide which files may be selected.
TEST_F(TransferBundleTest, CategoriesAndConsent) {
    writeFile(source() / "readme.md", "r");
    writeFile(source() / "runs" / "x.jsonl", "{}");
    writeFile(source() / "skills" / "s.md", "s");
    const Options sessionsNoConsent{.mode = "custom", .enabledCategories = {"sessions"}};
    const Options sessionsWithConsent{
        .mode = "custom", .enabledCategories = {"sessions"}, .sessionContentApproved = true};
    const Options consentOnly{.mode = "custom", .enabledCategories = {}, .sessionContentApproved = true};
    const Options vaultSkills{.mode = "vault_only", .enabledCategories = {"skills"}};
    const struct {
        const char* label;
        std::string path;
        Options options;
        std::optional<Failure> expected;
    } rows[] = {
        {"vault_only refuses an ordinary file", "readme.md", vaultSkills, Failure::disabledCategory},
        {"full_workspace admits it with nothing enabled", "readme.md", workspace(), std::nullopt},
        {"vault_only admits an enabled category folder", "skills/s.md", vaultSkills, std::nullopt},
        {"a category that is not enabled", "skills/s.md", workspace(), Failure::disabledCategory},
        {"runs without the sessions category", "runs/x.jsonl", consentOnly, Failure::disabledCategory},
        {"runs without consent", "runs/x.jsonl", sessionsNoConsent, Failure::sessionConsentRequired},
        {"runs with both", "runs/x.jsonl", sessionsWithConsent, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.expected) {
            EXPECT_THROW_CASE(std::ignore = Transfer::prepare(source(), {row.path}, destination(), row.options),
                              *row.expected);
        } else {
            EXPECT_NO_THROW(std::ignore = Transfer::prepare(source(), {row.path}, destination(), row.options));
        }
    }
    // A source folder that is itself a category folder admits its plain files in vault_only mode.
    test::makeDirectory(sandbox.work() / "knowledge");
    writeFile(sandbox.work() / "knowledge" / "note.md", "n");
    EXPECT_EQ(Transfer::prepare(sandbox.work() / "knowledge", {"note.md"}, destination(),
                                Options{.mode = "vault_only", .enabledCategories = {"knowledge"}})
                  .entries.at(0)
                  .category,
              "knowledge");
}

// A project kept below folders named like the categories (~/knowledge/app, ~/work/sessions/app):
// every file's category is that of its path below the source folder, so an ordinary file is a
// workspace file whatever the folders above are called, and the plan records each file so.
TEST_F(TransferBundleTest, FoldersAboveTheSourceNameNoCategory) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"readme.md", "workspace"},          {"src/main.cpp", "workspace"}, {"runs/r.jsonl", "sessions"},
        {"notes/sessions/s.md", "sessions"}, {"skills/a.md", "skills"},     {"docs/knowledge/k.md", "knowledge"},
        {"ledgers/l.json", "ledgers"},
    };
    const Options everything{.mode = "custom",
                             .enabledCategories = {"skills", "sessions", "knowledge", "ledgers"},
                             .sessionContentApproved = true};
    for (const std::string above : {"runs", "sessions", "skills", "knowledge", "ledgers", "Knowledge"}) {
        SCOPED_TRACE("below a folder named " + above);
        const fs::path root = sandbox.work() / above / "work" / "app";
        std::vector<std::string> paths;
        for (const auto& [path, category] : files) {
            writeFile(root / path, "bytes of " + path);
            paths.push_back(path);
            EXPECT_EQ(Transfer::category(path, root), category) << path;
        }
        const Transfer::Plan plan = Transfer::prepare(root, paths, destination(), everything);
        ASSERT_EQ(plan.entries.size(), files.size());
        for (const auto& entry : plan.entries) {
            const auto expected = std::find_if(files.begin(), files.end(),
                                               [&](const auto& file) { return file.first == entry.relativePath; });
            ASSERT_NE(expected, files.end());
            EXPECT_EQ(entry.category, expected->second) << entry.relativePath;
        }
        // With nothing enabled the workspace files go as they are, and the bundle reads back.
        const Transfer::Plan workspaceOnly =
            Transfer::prepare(root, {"readme.md", "src/main.cpp"}, destination(), workspace());
        EXPECT_EQ(Transfer::execute(workspaceOnly, workspaceOnly.digest).fileCount, 2);
    }
}

// 4 MiB per file and 32 MiB in total are accepted; one byte more is not.
TEST_F(TransferBundleTest, SizeLimits) {
    // Bytes that are not UTF-8 keep the sensitivity scan short; the limits do not look at content.
    const std::string full(static_cast<std::size_t>(Transfer::maximumFileBytes), '\xff');
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) {
        writeFile(source() / ("f" + std::to_string(i)), full);
        eight.push_back("f" + std::to_string(i));
    }
    writeFile(source() / "big", full + "\xff");
    writeFile(source() / "one", "a");
    const Transfer::Plan plan = Transfer::prepare(source(), eight, destination(), workspace());
    EXPECT_EQ(plan.totalBytes(), Transfer::maximumTotalBytes);
    EXPECT_THROW_CASE(std::ignore = Transfer::prepare(source(), {"big"}, destination(), workspace()),
                      Failure::sizeLimit);
    eight.push_back("one");
    EXPECT_THROW_CASE(std::ignore = Transfer::prepare(source(), eight, destination(), workspace()), Failure::sizeLimit);
}

// The plan lists entries sorted, and its digest is the SHA-256 of the plan document.
TEST_F(TransferBundleTest, PlanDocumentAndDigest) {
    writeFile(source() / "b.txt", "second");
    writeFile(source() / "a.md", "password = hunter2\n");
    const Transfer::Plan plan = Transfer::prepare(source(), {"b.txt", "a.md"}, destination(), workspace());
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].relativePath, "a.md");
    EXPECT_EQ(plan.entries[1].relativePath, "b.txt");
    EXPECT_EQ(plan.entries[1].sha256, sha256Hex(asBytes("second")));
    EXPECT_EQ(plan.entries[1].byteCount, 6);
    EXPECT_EQ(plan.entries[0].sensitivity.status, NativeExportSensitivity::Status::detected);
    EXPECT_EQ(plan.totalBytes(), 25);
    EXPECT_EQ(plan.bundleName(), "tavrix-transfer-" + plan.digest);

    auto entry = [](const Transfer::Entry& e) {
        return "{\"byte_count\":" + std::to_string(e.byteCount) + ",\"category\":\"" + e.category +
               "\",\"identity\":" + PlatformJSON::compactSorted(e.identity.dictionary()) + ",\"relative_path\":\"" +
               e.relativePath + "\",\"sensitivity\":{\"policy_version\":\"" + e.sensitivity.policyVersion +
               "\",\"reason_ids\":" + JSON(e.sensitivity.reasonIDs).dump() + ",\"status\":\"" +
               std::string(NativeExportSensitivity::rawValue(e.sensitivity.status)) + "\"},\"sha256\":\"" + e.sha256 +
               "\"}";
    };
    const std::string document = "{\"destination_device\":" + std::to_string(plan.destinationIdentity.device) +
                                 ",\"destination_inode\":" + std::to_string(plan.destinationIdentity.inode) +
                                 ",\"destination_root\":\"" + destination().native() +
                                 "\",\"enabled_categories\":[],\"entries\":[" + entry(plan.entries[0]) + "," +
                                 entry(plan.entries[1]) +
                                 "],\"mode\":\"full_workspace\",\"schema\":\"tavrix.native_manual_transfer_plan.v3\","
                                 "\"session_content_approved\":false,\"source_identity\":" +
                                 PlatformJSON::compactSorted(plan.sourceIdentity.dictionary()) + ",\"source_root\":\"" +
                                 source().native() + "\"}";
    EXPECT_EQ(plan.digest, sha256Hex(asBytes(document)));

    // The same selection gives the same digest; other options give another.
    EXPECT_EQ(Transfer::prepare(source(), {"a.md", "b.txt"}, destination(), workspace()).digest, plan.digest);
    EXPECT_NE(Transfer::prepare(source(), {"a.md", "b.txt"}, destination(),
                                Options{.mode = "custom", .enabledCategories = {"skills"}})
                  .digest,
              plan.digest);
}

// Three files give a 0700 folder with exactly three payloads, the manifest, the checksums
// (manifest line first) and the receipt, each 0600, and a verified receipt value.
TEST_F(TransferBundleTest, ExecutesThreeFilePlan) {
    const Transfer::Plan plan = threeFilePlan();
    const std::size_t descriptors = test::openDescriptorCount();
    int payloadHooks = 0;
    int receiptHooks = 0;
    const Transfer::Receipt receipt = Transfer::execute(
        plan, plan.digest, [&] { ++payloadHooks; }, [&] { ++receiptHooks; });
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
    EXPECT_EQ(payloadHooks, 3);
    EXPECT_EQ(receiptHooks, 1);

    const fs::path bundle = destination() / plan.bundleName();
    EXPECT_EQ(receipt, (Transfer::Receipt{.status = "verified_local_copy",
                                          .bundleURL = bundle,
                                          .planSHA256 = plan.digest,
                                          .fileCount = 3,
                                          .bytes = 22}));
    EXPECT_EQ(test::fileMode(bundle), 0700u);
    const std::set<std::string> expectedNames{"payload-0000",  "payload-0001", "payload-0002",
                                              "manifest.json", "SHA256SUMS",   "receipt.json"};
    ASSERT_EQ(bundleFolderNames(bundle), expectedNames);
    for (const std::string& name : expectedNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::fileMode(bundle / name), 0600u);
    }
    EXPECT_EQ(readFile(bundle / "payload-0000"), "first file");
    EXPECT_EQ(readFile(bundle / "payload-0001"), "second");
    EXPECT_EQ(readFile(bundle / "payload-0002"), "third\n");

    const std::string manifestText = readFile(bundle / "manifest.json");
    const JSON manifest = JSON::parse(manifestText);
    EXPECT_EQ(PlatformJSON::compactSorted(manifest), manifestText);
    EXPECT_EQ(manifest["schema"], "tavrix.native_manual_transfer_manifest.v2");
    EXPECT_EQ(manifest["plan_sha256"], plan.digest);
    EXPECT_EQ(manifest["source_root"], source().native());
    EXPECT_EQ(manifest["claim_boundary"],
              "Selected bytes only; not remote sync, restoration, authentication or provider effect.");
    EXPECT_EQ(manifest["entries"][2], (JSON{{"payload", "payload-0002"},
                                            {"relative_path", "docs/c.md"},
                                            {"category", "workspace"},
                                            {"byte_count", 6},
                                            {"sha256", sha256Hex(asBytes("third\n"))}}));
    EXPECT_EQ(manifest.size(), 11u);

    std::istringstream sums(readFile(bundle / "SHA256SUMS"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(sums, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], sha256Hex(asBytes(manifestText)) + "  manifest.json");
    EXPECT_EQ(lines[1], sha256Hex(asBytes("first file")) + "  payload-0000");
    EXPECT_EQ(lines[3], sha256Hex(asBytes("third\n")) + "  payload-0002");
    EXPECT_EQ(Transfer::checksumFile(asBytes(manifestText),
                                     {plan.entries[0].sha256, plan.entries[1].sha256, plan.entries[2].sha256}),
              toBytes(readFile(bundle / "SHA256SUMS")));

    const std::string receiptText = readFile(bundle / "receipt.json");
    EXPECT_EQ(receiptText, PlatformJSON::compactSorted(JSON{{"schema", "tavrix.native_manual_transfer_receipt.v1"},
                                                            {"status", "local_bytes_observed"},
                                                            {"transaction_completion_proven", false},
                                                            {"plan_sha256", plan.digest},
                                                            {"manifest_sha256", sha256Hex(asBytes(manifestText))},
                                                            {"file_count", 3},
                                                            {"bytes", 22},
                                                            {"network_called", false},
                                                            {"source_mutated", false},
                                                            {"provider_effect_proven", false},
                                                            {"remote_sync_proven", false}}));
    // The source files are as they were.
    EXPECT_EQ(readFile(source() / "a.md"), "first file");
}

// The checksum text uses the payload hashes as given, one line each after the manifest's.
TEST(TransferChecksumFile, LinesInOrder) {
    const std::string h1(64, '1');
    const std::string h2(64, '2');
    EXPECT_EQ(toString(Transfer::checksumFile(asBytes("{}"), {h1, h2})),
              sha256Hex(asBytes("{}")) + "  manifest.json\n" + h1 + "  payload-0000\n" + h2 + "  payload-0001\n");
    EXPECT_EQ(toString(Transfer::checksumFile(asBytes(""), {})), sha256Hex(asBytes("")) + "  manifest.json\n");
    EXPECT_EQ(Transfer::payloadName(127), "payload-0127");
}

// Refusals before the bundle folder is created write nothing at all.
TEST_F(TransferBundleTest, RefusesBeforeWritingAnything) {
    Transfer::Plan plan = threeFilePlan();
    std::string wrong = plan.digest;
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    EXPECT_THROW_CASE(std::ignore = Transfer::execute(plan, wrong), Failure::approvalRequired);

    {
        Transfer::Plan detected = plan;
        detected.entries[1].sensitivity.status = NativeExportSensitivity::Status::detected;
        EXPECT_THROW_CASE(std::ignore = Transfer::execute(detected, detected.digest), Failure::sensitivityBlocked);
        Transfer::Plan oldPolicy = plan;
        oldPolicy.entries[0].sensitivity.policyVersion = "tavrix.export_sensitivity.v1";
        EXPECT_THROW_CASE(std::ignore = Transfer::execute(oldPolicy, oldPolicy.digest), Failure::sensitivityBlocked);
    }
    // A file with a secret marker is planned but cannot be executed.
    writeFile(source() / "key.txt", "-----BEGIN RSA PRIVATE KEY-----\nabc\n");
    const Transfer::Plan secret = Transfer::prepare(source(), {"a.md", "key.txt"}, destination(), workspace());
    EXPECT_THROW_CASE(std::ignore = Transfer::execute(secret, secret.digest), Failure::sensitivityBlocked);

    // Touching a source file, even without changing its bytes, makes the plan stale.
    test::setFileTimes(source() / "b.txt", 1'600'000'000, 5);
    EXPECT_THROW_CASE(std::ignore = Transfer::execute(plan, plan.digest), Failure::stalePlan);
    EXPECT_TRUE(bundleFolderNames(destination()).empty());
}

// A source replaced by another folder of the same name is stale too.
TEST_F(TransferBundleTest, ReplacedSourceFolderIsStale) {
    const Transfer::Plan plan = threeFilePlan();
    fs::rename(source(), sandbox.work() / "moved");
    fs::copy(sandbox.work() / "moved", source(), fs::copy_options::recursive);
    EXPECT_THROW_CASE(std::ignore = Transfer::execute(plan, plan.digest), Failure::stalePlan);
    EXPECT_TRUE(bundleFolderNames(destination()).empty());
}

// A second execution meets the first bundle, refuses and leaves it exactly as it was.
TEST_F(TransferBundleTest, SecondExecutionFindsTheBundle) {
    const Transfer::Plan plan = threeFilePlan();
    std::ignore = Transfer::execute(plan, plan.digest);
    const fs::path bundle = destination() / plan.bundleName();
    std::vector<std::string> before;
    for (const std::string& name : bundleFolderNames(bundle)) {
        before.push_back(name + "=" + readFile(bundle / name));
    }
    EXPECT_THROW_CASE(std::ignore = Transfer::execute(plan, plan.digest), Failure::destinationExists);
    std::vector<std::string> after;
    for (const std::string& name : bundleFolderNames(bundle)) {
        after.push_back(name + "=" + readFile(bundle / name));
    }
    EXPECT_EQ(after, before);
}

// A failing receipt hook passes its error through and leaves the complete files in place.
TEST_F(TransferBundleTest, FailingReceiptHookLeavesTheFiles) {
    const Transfer::Plan plan = threeFilePlan();
    EXPECT_THROW(std::ignore = Transfer::execute(plan, plan.digest, {}, [] { throw std::runtime_error("hook"); }),
                 std::runtime_error);
    EXPECT_EQ(bundleFolderNames(destination() / plan.bundleName()),
              (std::set<std::string>{"payload-0000", "payload-0001", "payload-0002", "manifest.json", "SHA256SUMS",
                                     "receipt.json"}));
}

// A payload changed inside the bundle during the run is caught by the read-back.
TEST_F(TransferBundleTest, TamperedPayloadFailsVerification) {
    const Transfer::Plan plan = threeFilePlan();
    const fs::path bundle = destination() / plan.bundleName();
    int writes = 0;
    EXPECT_THROW_CASE(std::ignore = Transfer::execute(plan, plan.digest,
                                                      [&] {
                                                          if (++writes == 3) {
                                                              fs::remove(bundle / "payload-0000");
                                                              writeFile(bundle / "payload-0000", "FIRST FILE");
                                                          }
                                                      }),
                      Failure::verificationFailed);
}

// Every failing system call during execution gives a typed error, leaves the source as it
// was, and leaves nothing in the destination but the bundle folder's own files.
TEST_F(TransferBundleTest, FaultInEveryCallIsReported) {
    if (!fault::available()) {
        GTEST_SKIP() << "fault hook not compiled in";
    }
    writeFile(source() / "a.md", "first file");
    writeFile(source() / "b.txt", "second");
    const std::set<std::string> bundleFiles{"payload-0000", "payload-0001", "manifest.json", "SHA256SUMS",
                                            "receipt.json"};
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        const fs::path destination = sandbox.work() / ("out-" + std::to_string(nth));
        test::makeDirectory(destination);
        const Transfer::Plan plan = Transfer::prepare(source(), {"a.md", "b.txt"}, destination, workspace());
        const std::size_t descriptors = test::openDescriptorCount();
        bool failed = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                std::ignore = Transfer::execute(plan, plan.digest);
            } catch (const Error<Failure>&) {
                failed = true;
            }
            if (!fault::fired()) {
                EXPECT_FALSE(failed);
                break;
            }
        }
        EXPECT_TRUE(failed) << "a failing call must never end in a receipt";
        EXPECT_EQ(test::openDescriptorCount(), descriptors);
        EXPECT_EQ(readFile(source() / "a.md"), "first file");
        EXPECT_EQ(readFile(source() / "b.txt"), "second");
        const std::set<std::string> left = bundleFolderNames(destination);
        EXPECT_LE(left.size(), 1u);
        if (!left.empty()) {
            EXPECT_EQ(*left.begin(), plan.bundleName());
            for (const std::string& name : bundleFolderNames(destination / plan.bundleName())) {
                EXPECT_TRUE(bundleFiles.contains(name)) << name;
            }
            // The partial folder is never reused.
            EXPECT_THROW_CASE(std::ignore = Transfer::execute(plan, plan.digest), Failure::destinationExists);
        }
    }
}

} // namespace
} // namespace tavrix
