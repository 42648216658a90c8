// Reading a transaction receipt: what is accepted for a target and folder, and what is refused.
#include "HostConfigurationTestSupport.hpp"

#include <functional>

namespace tavrix {
namespace {

using namespace test::hostconfig;

// No test in this file creates these paths, so the receipts are judged against names alone. The
// target lies below the scope, and the artifact folder sits directly beside the target.
const fs::path scope = "/home/person";
const fs::path target = "/home/person/.codex/hooks.json";
const fs::path artifact = "/home/person/.codex/.tavrix-host-transaction-0f8c2a4e-1b7d-4c3a-9e5f-2d6b8a1c3e7f";
// A second folder beside the target, differing from artifact only in its UUID. Recovery receipts
// name it as their source, and the rows on bad sources each vary this one path.
const std::string sourceFolder = "/home/person/.codex/.tavrix-host-transaction-5a1b9c3d-7e2f-4a6b-8c0d-1e3f5a7b9c2d";

// The host, target, scope and folder passed here stay fixed, so a row that edits one of them in
// the JSON creates a mismatch between the receipt and the request.
T::ReceiptFields parse(const json& receipt) {
    const std::string bytes = encoded(receipt);
    return T::parseReceipt(asBytes(bytes), "codex", target, scope, artifact);
}

// An install over an existing file: digestA is the content before, digestB the content after. The
// other receipts in this file are mostly edits of this one.
json swapReceipt() { return installReceipt("codex", target, scope, artifact, digestA, digestB); }

// Builds on the swap receipt, so before_sha256 stays digestA and after_sha256 stays digestB unless
// changed below. Callers pass 2, 3 or 4; any other number would also get the operation
// restore_selected.
json recoveryReceipt(int version) {
    json receipt = swapReceipt();
    receipt["schema"] = "tavrix.host_configuration_receipt.v" + std::to_string(version);
    receipt["operation"] = version == 2 ? "restore_original" : version == 3 ? "restore_absence" : "restore_selected";
    receipt["recovery_source"] = sourceFolder;
    receipt["recovery_source_receipt_sha256"] = digestC;
    if (version == 3) {
        // The key stays and holds null, because restoring absence leaves no content to digest.
        // Erasing it would change the set of keys instead.
        receipt["after_sha256"] = nullptr;
    }
    if (version == 4) {
        // The status and the receipt digest go together: "invalid" needs a digest, which was set
        // above, while "missing" needs null.
        receipt["recovery_source_receipt_status"] = "invalid";
        receipt["recovery_source_file"] = "backup";
        // Must equal after_sha256, here digestB, since the chosen source file is what gets
        // published. A row below puts digestC here and is refused.
        receipt["recovery_source_sha256"] = digestB;
        receipt["recovery_source_observation_sha256"] = digestA;
    }
    return receipt;
}

// Well-formed receipts of each version give their operation and digests.
TEST(HostConfigurationReceipt, WellFormedReceiptsAreAccepted) {
    const T::ReceiptFields install = parse(swapReceipt());
    EXPECT_EQ(install.operation, "install");
    // swapReceipt does not pass digestC; installReceipt fills in the plan digest itself.
    EXPECT_EQ(install.originalPlan, digestC);
    EXPECT_EQ(install.beforeHash, digestA);
    EXPECT_EQ(install.afterHash, digestB);

    // No before digest stands for an install that created the file, and the reader hands this back
    // as an empty optional, not as an empty string.
    const T::ReceiptFields created = parse(installReceipt("codex", target, scope, artifact, std::nullopt, digestB));
    EXPECT_EQ(created.beforeHash, std::nullopt);

    // The three policy keys are added together to a version 1 receipt. This accepted form is the
    // baseline for the policy rows in the next test.
    json withPolicy = swapReceipt();
    withPolicy["metadata_policy"] = "retainOriginalProvenance";
    withPolicy["original_inode_metadata_preserved"] = true;
    withPolicy["replacement_provenance_sha256"] = nullptr;
    EXPECT_EQ(parse(withPolicy).operation, "install");

    EXPECT_EQ(parse(recoveryReceipt(2)).operation, "restore_original");
    const T::ReceiptFields absence = parse(recoveryReceipt(3));
    EXPECT_EQ(absence.operation, "restore_absence");
    EXPECT_EQ(absence.afterHash, std::nullopt);
    EXPECT_EQ(parse(recoveryReceipt(4)).operation, "restore_selected");
    // Both fields have to change: with the status alone set to "missing", the digestC left in
    // place gets the receipt refused, as a row below shows.
    json missing = recoveryReceipt(4);
    missing["recovery_source_receipt_status"] = "missing";
    missing["recovery_source_receipt_sha256"] = nullptr;
    EXPECT_EQ(parse(missing).operation, "restore_selected");
    // Equal before and after digests are a real restore in version 2.
    json same = recoveryReceipt(2);
    // before_sha256 is already digestA, so both digests now match. The same edit to a version 1
    // receipt is refused in the next test.
    same["after_sha256"] = digestA;
    EXPECT_EQ(parse(same).afterHash, digestA);
}

// Every deviation from the written form is refused with invalidRequest.
TEST(HostConfigurationReceipt, DeviationsAreRefused) {
    // Holds a function, so each receipt is built fresh inside the loop, after its label has been
    // put on the trace.
    struct Row {
        std::string label;
        std::function<json()> receipt;
    };
    // Takes the receipt by value and returns the edited copy. Assigning through the key overwrites
    // a present field and adds an absent one, which the "extra key" row relies on; it cannot
    // remove a field.
    const auto changed = [](json receipt, const std::string& key, const json& value) {
        receipt[key] = value;
        return receipt;
    };
    const std::vector<Row> rows{
        {"completion proven as 0", [&] { return changed(swapReceipt(), "transaction_completion_proven", 0); }},
        {"completion proven true", [&] { return changed(swapReceipt(), "transaction_completion_proven", true); }},
        {"extra key", [&] { return changed(swapReceipt(), "note", "x"); }},
        {"missing key",
         [&] {
             json r = swapReceipt();
             // Erased, not set to null, so that the key itself is absent.
             r.erase("host_received");
             return r;
         }},
        {"other host", [&] { return changed(swapReceipt(), "host_id", "claude"); }},
        {"other target", [&] { return changed(swapReceipt(), "target", "/home/person/.codex/other.json"); }},
        {"other scope", [&] { return changed(swapReceipt(), "scope", "/home"); }},
        {"unknown schema", [&] { return changed(swapReceipt(), "schema", "tavrix.host_configuration_receipt.v5"); }},
        {"upper-case plan digest", [&] { return changed(swapReceipt(), "plan_sha256", std::string(64, 'A')); }},
        {"auth status", [&] { return changed(swapReceipt(), "auth_status", "verified"); }},
        {"version 1 with equal digests", [&] { return changed(swapReceipt(), "after_sha256", digestA); }},
        {"backup elsewhere", [&] { return changed(swapReceipt(), "backup", "/home/person/backup"); }},
        {"backup without before", [&] { return changed(swapReceipt(), "before_sha256", nullptr); }},
        {"policy preserved as a number",
         [&] {
             json r = swapReceipt();
             r["metadata_policy"] = "retainOriginalProvenance";
             // The number 1 is not the boolean true. The other two policy keys keep their accepted
             // values, so only the type is wrong.
             r["original_inode_metadata_preserved"] = 1;
             r["replacement_provenance_sha256"] = nullptr;
             return r;
         }},
        {"policy preserved false with before bytes",
         [&] {
             json r = swapReceipt();
             r["metadata_policy"] = "retainOriginalProvenance";
             // The swap receipt has a before digest, and with one present the accepted form above
             // says true here.
             r["original_inode_metadata_preserved"] = false;
             r["replacement_provenance_sha256"] = nullptr;
             return r;
         }},
        {"version 2 with a metadata policy",
         [&] {
             // These same three keys are accepted on version 1, so the refusal comes from the
             // version they are combined with.
             json r = recoveryReceipt(2);
             r["metadata_policy"] = "retainOriginalProvenance";
             r["original_inode_metadata_preserved"] = true;
             r["replacement_provenance_sha256"] = nullptr;
             return r;
         }},
        {"version 4 with a metadata policy",
         [&] {
             json r = recoveryReceipt(4);
             r["metadata_policy"] = "retainOriginalProvenance";
             r["original_inode_metadata_preserved"] = true;
             r["replacement_provenance_sha256"] = nullptr;
             return r;
         }},
        {"recovery source ending in a slash",
         [&] { return changed(recoveryReceipt(2), "recovery_source", sourceFolder + "/"); }},
        {"recovery source is the receipt's own folder",
         [&] { return changed(recoveryReceipt(2), "recovery_source", artifact.native()); }},
        {"recovery source in another folder",
         [&] {
             // The folder name is the one in sourceFolder, but its parent is /home/person instead
             // of /home/person/.codex, so it is not beside the target.
             return changed(recoveryReceipt(2), "recovery_source",
                            "/home/person/.tavrix-host-transaction-5a1b9c3d-7e2f-4a6b-8c0d-1e3f5a7b9c2d");
         }},
        {"recovery source with an upper-case UUID",
         [&] {
             // The same path as sourceFolder with only the letters of the UUID raised, so the
             // spelling alone decides.
             return changed(recoveryReceipt(2), "recovery_source",
                            "/home/person/.codex/.tavrix-host-transaction-5A1B9C3D-7E2F-4A6B-8C0D-1E3F5A7B9C2D");
         }},
        {"version 2 without a receipt digest",
         [&] { return changed(recoveryReceipt(2), "recovery_source_receipt_sha256", nullptr); }},
        {"version 2 with the wrong operation",
         [&] { return changed(recoveryReceipt(2), "operation", "restore_selected"); }},
        {"version 3 with an after digest", [&] { return changed(recoveryReceipt(3), "after_sha256", digestB); }},
        {"version 3 without a before digest",
         [&] {
             json r = recoveryReceipt(3);
             r["before_sha256"] = nullptr;
             // The backup is cleared too, because a backup without a before digest is refused on
             // its own and would hide the rule meant here.
             r["backup"] = nullptr;
             return r;
         }},
        {"version 4 missing with a receipt digest",
         [&] { return changed(recoveryReceipt(4), "recovery_source_receipt_status", "missing"); }},
        {"version 4 invalid without a receipt digest",
         [&] { return changed(recoveryReceipt(4), "recovery_source_receipt_sha256", nullptr); }},
        {"version 4 source digest other than after",
         [&] { return changed(recoveryReceipt(4), "recovery_source_sha256", digestC); }},
        {"version 4 unknown source file",
         [&] { return changed(recoveryReceipt(4), "recovery_source_file", "receipt.json"); }},
        {"not an object", [] { return json::array({1}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)parse(row.receipt()), FailureCase::invalidRequest);
    }
}

// Bytes that are no strict JSON object, or more than 65536 of them, are refused before any rule.
TEST(HostConfigurationReceipt, NonStrictOrOversizedBytesAreRefused) {
    // The rows cut off the last character, the closing brace, insert something and close the
    // object again. With n bytes of text, the oversized row comes to n + 65536 bytes.
    const std::string text = encoded(swapReceipt());
    const std::vector<std::pair<std::string, std::string>> rows{
        {"duplicate key", text.substr(0, text.size() - 1) + ",\"status\":\"local_bytes_observed\"}"},
        {"trailing text", text + "x"},
        {"empty", ""},
        {"over 65536 bytes", text.substr(0, text.size() - 1) + std::string(65536, ' ') + "}"},
    };
    for (const auto& [label, bytes] : rows) {
        SCOPED_TRACE(label);
        // Calls the reader directly, because parse() encodes a JSON value and could not produce a
        // repeated key, trailing text or empty input.
        EXPECT_THROW_CASE((void)T::parseReceipt(asBytes(bytes), "codex", target, scope, artifact),
                          FailureCase::invalidRequest);
    }
    // Padding within the bound is still the same receipt.
    const std::string padded = text.substr(0, text.size() - 1) + std::string(65536 - text.size(), ' ') + "}";
    // For a text of 900 bytes: 899 kept, 64636 spaces and 1 brace make 65536. The check ensures
    // that the next line tests the exact limit, which is still accepted.
    ASSERT_EQ(padded.size(), 65536u);
    EXPECT_EQ(T::parseReceipt(asBytes(padded), "codex", target, scope, artifact).operation, "install");
}

} // namespace
} // namespace tavrix
