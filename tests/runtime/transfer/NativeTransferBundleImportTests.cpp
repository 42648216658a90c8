// Importing a verified transfer bundle into a new local folder.
#include "TransferBundleBuilder.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeTransferBundleImport.hpp"
#include "support/FaultLoop.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Bundle = NativeTransferBundle;
using NativeManualTransfer::Failure;
using JSON = nlohmann::json;
using test::TransferBundleBuilder;

// Lists one level of the folder, without descending. A folder that does not exist gives the same
// empty set as an empty one, so a check for emptiness accepts both.
std::set<std::string> importFolderNames(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Gives the distinct keys of an object. The parser folds a repeated key into one, so a repeat
// would not show in this count, but it would show where the text is compared with its canonical
// form.
std::set<std::string> keysOf(const JSON& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

// Each test starts with one valid bundle and an empty destination beside it. Tests that alter the
// bundle ask plan() again, because a plan holds the identities of the files as they were when it
// was made.
class TransferBundleImportTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        TransferBundleBuilder builder;
        // The paths are listed in ascending order, as the bundle format demands, so a.md becomes
        // payload-0000. The sizes are 5, 3, 4 and 0 bytes, which gives the 12 bytes expected in
        // the receipts. Two files share the name a.md in different folders, and one is empty.
        builder.files = {{"a.md", "alpha"}, {"docs/a.md", "one"}, {"docs/b.md", "two\n"}, {"empty", ""}};
        bundle = builder.write(test::makeDirectory(sandbox.work() / "bundles"));
        test::makeDirectory(destination());
    }
    // The folder lies next to bundles, so neither holds the other and prepareImport has no overlap
    // to refuse.
    fs::path destination() const { return sandbox.work() / "imports"; }
    // Inspects the bundle afresh at every call, with no expected digest and without session
    // consent, which the fixture's files do not need.
    Bundle::ImportPlan plan() {
        return Bundle::prepareImport(Bundle::inspect(bundle, std::nullopt, false), destination());
    }
    fs::path bundle;
};

// The plan is named by the SHA-256 of its canonical 11-key document; executing it writes every
// entry below files/ (folders 0700, files 0600) with an 8-key import manifest and a 10-key
// receipt, all flags false, and returns the new folder.
TEST_F(TransferBundleImportTest, ImportsIntoANewFolder) {
    const Bundle::ImportPlan importPlan = plan();
    const Bundle::Inspection& inspection = importPlan.inspection;
    // The array keeps the inspection's order. Unlike object keys, array elements are not sorted
    // when written, so another order would give another digest.
    JSON identities = JSON::array();
    for (const auto& identity : inspection.fileIdentities) {
        identities.push_back(identity.dictionary());
    }
    // The order of the keys in this literal has no effect, since they are sorted when written.
    // Device and inode tie the plan to the destination folder itself and not just to its path.
    const JSON document{
        {"schema", "tavrix.native_transfer_import_plan.v1"},
        {"bundle_path", bundle.string()},
        {"manifest_sha256", inspection.manifestSHA256},
        {"receipt_sha256", inspection.receiptSHA256},
        {"bundle_identity", inspection.bundleIdentity.dictionary()},
        {"file_identities", identities},
        {"destination_root", destination().string()},
        {"destination_device", importPlan.destinationIdentity.device},
        {"destination_inode", importPlan.destinationIdentity.inode},
        {"session_content_approved", false},
        {"operational_state_activated", false},
    };
    // The digest is worked out here independently of the plan, so a key added, dropped or renamed
    // in the plan's document shows up as a mismatch.
    EXPECT_EQ(importPlan.digest, NativeManualTransfer::hash(asBytes(PlatformJSON::compactSorted(document))));
    EXPECT_EQ(importPlan.bundleName(), "tavrix-import-" + importPlan.digest);

    // The count is taken just before the import and compared just after it, so a descriptor left
    // open by executeImport fails the test.
    const std::size_t descriptors = test::openDescriptorCount();
    const Bundle::ImportReceipt receipt = Bundle::executeImport(importPlan, importPlan.digest);
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
    const fs::path folder = destination() / ("tavrix-import-" + importPlan.digest);
    // The status returned to the caller differs from the one stored in receipt.json, which is
    // checked further down as import_bytes_observed. The two are not interchangeable.
    EXPECT_EQ(receipt, (Bundle::ImportReceipt{.status = "verified_local_import",
                                              .bundleURL = folder,
                                              .planSHA256 = importPlan.digest,
                                              .fileCount = 4,
                                              .bytes = 12,
                                              .networkCalled = false,
                                              .operationalStateActivated = false}));
    // The sets must be equal, so a temporary file left behind would fail here as well as a missing
    // one.
    EXPECT_EQ(importFolderNames(folder), (std::set<std::string>{"files", "import-manifest.json", "receipt.json"}));
    EXPECT_EQ(test::readFile(folder / "files" / "a.md"), "alpha");
    EXPECT_EQ(test::readFile(folder / "files" / "docs" / "a.md"), "one");
    EXPECT_EQ(test::readFile(folder / "files" / "docs" / "b.md"), "two\n");
    EXPECT_EQ(test::readFile(folder / "files" / "empty"), "");
    // The docs folder exists only because entries lie below it, and it has to get the same private
    // mode as the folders above it.
    for (const fs::path& path : {folder, folder / "files", folder / "files" / "docs"}) {
        EXPECT_EQ(test::fileMode(path), 0700u) << path;
    }
    for (const fs::path& path : {folder / "files" / "a.md", folder / "files" / "docs" / "b.md",
                                 folder / "import-manifest.json", folder / "receipt.json"}) {
        EXPECT_EQ(test::fileMode(path), 0600u) << path;
    }

    const std::string manifestText = test::readFile(folder / "import-manifest.json");
    const JSON manifest = JSON::parse(manifestText);
    // Writing the parsed document again must give the very same text, so the file is in canonical
    // form with no spare space or final line feed. Its digest depends on that exact text.
    EXPECT_EQ(PlatformJSON::compactSorted(manifest), manifestText);
    EXPECT_EQ(keysOf(manifest).size(), 8u);
    EXPECT_EQ(manifest["schema"], "tavrix.native_transfer_import_manifest.v1");
    EXPECT_EQ(manifest["import_plan_sha256"], importPlan.digest);
    EXPECT_EQ(manifest["source_manifest_sha256"], inspection.manifestSHA256);
    EXPECT_EQ(manifest["source_receipt_sha256"], inspection.receiptSHA256);
    // Index 1 is the second path in ascending order. The whole object is compared, so an import
    // entry may carry no further key, such as the category or payload name that the source
    // bundle's entries have.
    EXPECT_EQ(manifest["entries"][1], (JSON{{"relative_path", "docs/a.md"},
                                            {"byte_count", 3},
                                            {"sha256", NativeManualTransfer::hash(asBytes("one"))}}));
    for (const char* flag : {"network_called", "operational_state_activated", "source_authentication_proven"}) {
        EXPECT_EQ(manifest[flag], false) << flag;
    }

    const std::string receiptText = test::readFile(folder / "receipt.json");
    const JSON written = JSON::parse(receiptText);
    EXPECT_EQ(PlatformJSON::compactSorted(written), receiptText);
    EXPECT_EQ(keysOf(written).size(), 10u);
    EXPECT_EQ(written["schema"], "tavrix.native_transfer_import_receipt.v1");
    EXPECT_EQ(written["status"], "import_bytes_observed");
    EXPECT_EQ(written["import_plan_sha256"], importPlan.digest);
    // The receipt is bound to the manifest by the hash of the bytes on disk, so the text read from
    // the file is hashed here and not a document rebuilt by the test.
    EXPECT_EQ(written["import_manifest_sha256"], NativeManualTransfer::hash(asBytes(manifestText)));
    EXPECT_EQ(written["file_count"], 4);
    EXPECT_EQ(written["bytes"], 12);
    for (const char* flag :
         {"transaction_completion_proven", "network_called", "operational_state_activated", "provider_effect_proven"}) {
        EXPECT_EQ(written[flag], false) << flag;
    }
}

// Only the plan's exact digest approves it; anything else creates nothing.
TEST_F(TransferBundleImportTest, ApprovalIsTheExactDigest) {
    const Bundle::ImportPlan importPlan = plan();
    std::string upper = importPlan.digest;
    for (char& c : upper) {
        // toupper needs a value that fits an unsigned char, hence the cast before the call. Only
        // the letters of the hexadecimal digest change.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The rows are the right digest in the wrong letter case, no approval at all, and a text with
    // the length of a digest that does not match the plan. The comparison must not ignore case.
    for (const std::string& approval : {upper, std::string(), std::string(64, '0')}) {
        SCOPED_TRACE(approval);
        EXPECT_THROW_CASE(std::ignore = Bundle::executeImport(importPlan, approval), Failure::approvalRequired);
    }
    // This runs after all the refused approvals, so it shows that approval is checked before the
    // import folder is created.
    EXPECT_TRUE(importFolderNames(destination()).empty());
}

// A plan runs once: the second run finds its folder and leaves the first import as it was.
TEST_F(TransferBundleImportTest, SecondRunFindsTheFolder) {
    const Bundle::ImportPlan importPlan = plan();
    const Bundle::ImportReceipt first = Bundle::executeImport(importPlan, importPlan.digest);
    // The receipt is read before the second run so that its bytes can be compared afterwards.
    const std::string receiptBefore = test::readFile(first.bundleURL / "receipt.json");
    EXPECT_THROW_CASE(std::ignore = Bundle::executeImport(importPlan, importPlan.digest), Failure::destinationExists);
    EXPECT_EQ(test::readFile(first.bundleURL / "receipt.json"), receiptBefore);
    EXPECT_EQ(importFolderNames(first.bundleURL / "files"), (std::set<std::string>{"a.md", "docs", "empty"}));
    // The count shows that the second run did not get round the taken name by making another
    // folder.
    EXPECT_EQ(importFolderNames(destination()).size(), 1u);
}

// The destination may not be the bundle, lie in it or hold it.
TEST_F(TransferBundleImportTest, DestinationApartFromTheBundle) {
    test::makeDirectory(sandbox.work() / "inner-holder");
    // One inspection serves every row, because the destination enters only at prepareImport.
    const Bundle::Inspection inspection = Bundle::inspect(bundle, std::nullopt, false);
    const struct {
        const char* label;
        fs::path destination;
    } rows[] = {
        {"the bundle itself", bundle},
        {"the folder holding the bundle", bundle.parent_path()},
        {"a folder above that", sandbox.work()},
    };
    // The rows go from the bundle itself to its parent and then two levels up, so an overlap has
    // to be found at any of these distances, not just between direct neighbours.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = Bundle::prepareImport(inspection, row.destination), Failure::invalidRequest);
    }
    // A folder inside the bundle makes the bundle fail its own name check first, so it is
    // checked on a bundle whose extra folder appears only after inspection.
    test::makeDirectory(bundle / "inside");
    // Getting invalidBundle here, and not invalidRequest, shows that prepareImport looks at the
    // bundle's names again instead of relying on the inspection it was handed.
    EXPECT_THROW_CASE(std::ignore = Bundle::prepareImport(inspection, bundle / "inside"), Failure::invalidBundle);
}

// A payload swapped after planning for a copy with the same bytes is stalePlan, one with other
// bytes invalidBundle; either way nothing is written.
TEST_F(TransferBundleImportTest, BundleChangedAfterPlanning) {
    // Both texts are 5 bytes long, so the second cannot be told from the original by its size. Its
    // digest has to be compared.
    for (const std::string& bytes : {std::string("alpha"), std::string("alphA")}) {
        SCOPED_TRACE(bytes);
        // The plan is made anew in each pass. The file put back at the end of the pass before is
        // another file, so an earlier plan would already be stale.
        const Bundle::ImportPlan importPlan = plan();
        test::writeFile(sandbox.work() / "copy", bytes);
        // The rename puts a different file under the old name. With the bytes unchanged, what
        // differs from the plan is the recorded identity of the file.
        fs::rename(sandbox.work() / "copy", bundle / "payload-0000");
        EXPECT_THROW_CASE(std::ignore = Bundle::executeImport(importPlan, importPlan.digest),
                          bytes == "alpha" ? Failure::stalePlan : Failure::invalidBundle);
        EXPECT_TRUE(importFolderNames(destination()).empty());
        // The original content goes back in place so that the next plan() finds a bundle that
        // passes inspection.
        test::writeFile(sandbox.work() / "copy", "alpha");
        fs::rename(sandbox.work() / "copy", bundle / "payload-0000");
    }
}

// A written file altered before it is read back fails verificationFailed and the partial
// import stays for inspection; so does a receipt altered before its read-back.
TEST_F(TransferBundleImportTest, ReadBackCatchesAlteredFiles) {
    {
        // The first half alters an imported file, the second its receipt. Each uses a plan of its
        // own, and the path to alter can be worked out beforehand because the folder's name
        // follows from the plan's digest.
        const Bundle::ImportPlan importPlan = plan();
        const fs::path written = destination() / importPlan.bundleName() / "files" / "a.md";
        EXPECT_THROW_CASE(std::ignore = Bundle::executeImport(importPlan, importPlan.digest,
                                                              [&] {
                                                                  // The callback can be called before a.md is there.
                                                                  // Without this check it would create the file itself
                                                                  // and disturb the writing instead of the reading
                                                                  // back.
                                                                  if (fs::exists(written)) {
                                                                      test::writeFile(written, "alphA");
                                                                  }
                                                              }),
                          Failure::verificationFailed);
        EXPECT_EQ(test::readFile(written), "alphA");
        // The receipt is written after the files have been read back, so a failed check leaves a
        // folder without one. That absence marks the import as incomplete.
        EXPECT_FALSE(fs::exists(destination() / importPlan.bundleName() / "receipt.json"));
    }
    // The failed import is cleared away with the destination. The new folder may have another
    // inode, which is part of a plan, so the next plan is made after this step.
    test::removeTree(destination());
    test::makeDirectory(destination());
    const Bundle::ImportPlan importPlan = plan();
    const fs::path receipt = destination() / importPlan.bundleName() / "receipt.json";
    // The first callback is left empty so that the files pass. The second runs once the receipt is
    // written but not yet read back, and replaces its content.
    EXPECT_THROW_CASE(
        std::ignore = Bundle::executeImport(importPlan, importPlan.digest, {}, [&] { test::writeFile(receipt, "{}"); }),
        Failure::verificationFailed);
}

// With any one system call failing, execution reports one of its cases and never leaves a
// receipt beside an incomplete import.
TEST_F(TransferBundleImportTest, InjectedFaults) {
    // One plan serves all the runs, so every attempt aims at the same folder name.
    const Bundle::ImportPlan importPlan = plan();
    const fs::path folder = destination() / importPlan.bundleName();
    // The failures allowed do not include destinationExists. A folder left by one run would make
    // the next stop with that case, so the cleanup below is part of the test and not mere tidying.
    test::forEachInjectedFault<Failure>(
        {Failure::ioFailure, Failure::verificationFailed, Failure::unsafePath, Failure::stalePlan},
        [&] { std::ignore = Bundle::executeImport(importPlan, importPlan.digest); },
        [&](bool threw) {
            // A run in which a fault was injected must end in an error. Returning normally would
            // mean that a failed system call went unnoticed.
            EXPECT_TRUE(threw);
            test::removeTree(folder);
        });
    // The cleanup above would have removed this file, so it can be read only if a run completed
    // after the last cleanup.
    EXPECT_EQ(test::readFile(folder / "files" / "docs" / "b.md"), "two\n");
}

} // namespace
} // namespace tavrix
