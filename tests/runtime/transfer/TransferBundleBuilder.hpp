/*
 * Tests set the fields, then write() does the work: it calls manifest(), serialises the document
 * and takes the receipt's manifest hash and the checksum file from that final text. Payload bytes
 * and their checksum lines come from `files`, so a hook that edits an entry's digest leaves both
 * as they were. Both methods are const, so one builder can write several folders.
 */
#pragma once
// Writes transfer bundle folders for tests: the files the exporter would write for a set of
// payloads, with hooks to change the manifest or the receipt before they are written
// (their digests, the folder name and "SHA256SUMS" follow the changed manifest).

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeManualTransfer.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::test {

struct TransferBundleBuilder {
    std::string sourceRoot = "/home/person/project";
    std::string mode = "full_workspace";
    nlohmann::json enabledCategories = nlohmann::json::array();
    bool sessionContentApproved = false;
    // Any value but 2 gives the v1 schema string. The value also decides, with the two checksum
    // flags below, whether "SHA256SUMS" is written.
    int version = 2;
    std::string plan = std::string(64, 'a');
    // (relative path, bytes) in manifest order.
    std::vector<std::pair<std::string, std::string>> files{{"a.md", "alpha"}, {"docs/b.md", "beta\n"}};
    std::function<void(nlohmann::json&)> editManifest;
    // The manifest's bytes as written, after editManifest.
    std::function<void(std::string&)> editManifestText;
    // Runs after the hash, count and byte total are filled in, so it can overwrite them; nothing
    // is derived from the receipt afterwards.
    std::function<void(nlohmann::json&)> editReceipt;
    bool writeChecksums = true; // only for version 2 unless forced below
    // Outweighs both other conditions: version 1 with this flag gets the file, and so does version
    // 2 with writeChecksums off.
    bool forceChecksums = false;

    nlohmann::json manifest() const {
        nlohmann::json entries = nlohmann::json::array();
        // The position in `files` gives the payload its name, and write() names the files by the
        // same index, so entries and files on disk line up.
        for (std::size_t i = 0; i < files.size(); ++i) {
            entries.push_back({{"relative_path", files[i].first},
                               {"category", NativeManualTransfer::category(files[i].first, sourceRoot)},
                               {"payload", NativeManualTransfer::payloadName(i)},
                               {"sha256", NativeManualTransfer::hash(asBytes(files[i].second))},
                               {"byte_count", files[i].second.size()}});
        }
        nlohmann::json document{
            {"schema",
             version == 2 ? "tavrix.native_manual_transfer_manifest.v2" : "tavrix.native_manual_transfer_manifest.v1"},
            {"plan_sha256", plan},
            {"source_root", sourceRoot},
            {"destination_root", "/home/person/out"},
            {"mode", mode},
            {"enabled_categories", enabledCategories},
            {"session_content_approved", sessionContentApproved},
            {"entries", entries},
            {"network_called", false},
            {"source_mutated", false},
            {"claim_boundary", std::string(NativeManualTransfer::claimBoundary)},
        };
        if (editManifest) {
            editManifest(document);
        }
        return document;
    }

    // Writes <parent>/tavrix-transfer-<plan> (or `folderName`) and returns its path.
    std::filesystem::path write(const std::filesystem::path& parent, const std::string& folderName = {}) const {
        const nlohmann::json document = manifest();
        std::string manifestText = PlatformJSON::compactSorted(document);
        if (editManifestText) {
            editManifestText(manifestText);
        }
        // The default name uses the `plan` field, not the document, so a hook that edits
        // plan_sha256 does not rename the folder.
        const std::filesystem::path folder = parent / (folderName.empty() ? "tavrix-transfer-" + plan : folderName);
        makeDirectory(folder);
        std::int64_t total = 0;
        std::vector<std::string> hashes;
        // The hashes are gathered in payload order for the checksum file, and the sizes are summed
        // for the receipt: the default payloads give 5 + 5 = 10 bytes.
        for (std::size_t i = 0; i < files.size(); ++i) {
            writeFile(folder / NativeManualTransfer::payloadName(i), files[i].second);
            total += static_cast<std::int64_t>(files[i].second.size());
            hashes.push_back(NativeManualTransfer::hash(asBytes(files[i].second)));
        }
        writeFile(folder / "manifest.json", manifestText);
        nlohmann::json receipt{
            {"schema", "tavrix.native_manual_transfer_receipt.v1"},
            {"status", "local_bytes_observed"},
            {"plan_sha256", plan},
            {"manifest_sha256", NativeManualTransfer::hash(asBytes(manifestText))},
            {"file_count", files.size()},
            {"bytes", total},
            {"transaction_completion_proven", false},
            {"network_called", false},
            {"source_mutated", false},
            {"provider_effect_proven", false},
            {"remote_sync_proven", false},
        };
        if (editReceipt) {
            editReceipt(receipt);
        }
        writeFile(folder / "receipt.json", PlatformJSON::compactSorted(receipt));
        if ((version == 2 && writeChecksums) || forceChecksums) {
            const Bytes sums = NativeManualTransfer::checksumFile(asBytes(manifestText), hashes);
            writeFile(folder / "SHA256SUMS", std::string(sums.begin(), sums.end()));
        }
        return folder;
    }
};

} // namespace tavrix::test
