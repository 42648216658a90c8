// Proving a transfer bundle folder byte by byte.
#include "TransferBundleBuilder.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "runtime/transfer/NativeTransferBundleInspection.hpp"
#include "support/ChildProcess.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Bundle = NativeTransferBundle;
using NativeManualTransfer::Failure;
using JSON = nlohmann::json;
using test::TransferBundleBuilder;

// Changes the first occurrence only. A pattern that is not found fails the test, since the edit
// would otherwise do nothing and the row would no longer test what its label says. EXPECT is used
// because a fatal assertion cannot return from a function that gives back a string.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // With npos as the position, replace would throw std::out_of_range, so the text is returned as
    // it came.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// No bundle is prepared in common, because each test shapes its own before writing it.
class TransferBundleInspectionTest : public test::SandboxTest {};

// A bundle the exporter wrote inspects as verified with its entries and payload bytes, every
// proof flag false, and its checksum file is one that sha256sum accepts.
TEST_F(TransferBundleInspectionTest, ReadsWhatTheExporterWrote) {
    const fs::path source = sandbox.work() / "project";
    const fs::path out = test::makeDirectory(sandbox.work() / "out");
    test::writeFile(source / "b.txt", "second");
    test::writeFile(source / "a.md", "first file");
    test::writeFile(source / "docs" / "c.md", "");
    // The files are asked for in an order that is neither the one they were written in nor the one
    // they are expected in. Finding a.md first and docs/c.md last shows that the exporter sorts
    // them.
    const NativeManualTransfer::Plan plan =
        NativeManualTransfer::prepare(source, {"docs/c.md", "b.txt", "a.md"}, out,
                                      NativeManualTransfer::Options{.mode = "full_workspace", .enabledCategories = {}});
    const NativeManualTransfer::Receipt written = NativeManualTransfer::execute(plan, plan.digest);

    // Only the inspection lies between the two counts, so a difference is a descriptor it left
    // open.
    const std::size_t descriptors = test::openDescriptorCount();
    const Bundle::Inspection inspection = Bundle::inspect(written.bundleURL, std::nullopt, false);
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
    EXPECT_EQ(inspection.status, "verified_bundle_bytes");
    EXPECT_EQ(inspection.bundleURL, written.bundleURL);
    EXPECT_EQ(inspection.originalPlanSHA256, plan.digest);
    EXPECT_EQ(inspection.manifestSHA256,
              NativeManualTransfer::hash(asBytes(test::readFile(written.bundleURL / "manifest.json"))));
    EXPECT_EQ(inspection.receiptSHA256,
              NativeManualTransfer::hash(asBytes(test::readFile(written.bundleURL / "receipt.json"))));
    ASSERT_EQ(inspection.entries.size(), 3u);
    // The text "first file" has 10 bytes. The entry is compared as a whole, so all five of its
    // values have to be right.
    EXPECT_EQ(inspection.entries[0], (Bundle::Entry{.relativePath = "a.md",
                                                    .category = "workspace",
                                                    .byteCount = 10,
                                                    .sha256 = NativeManualTransfer::hash(asBytes("first file")),
                                                    .payload = "payload-0000"}));
    EXPECT_EQ(inspection.entries[2].relativePath, "docs/c.md");
    // Payloads stand at the same index as their entries, and an empty file keeps its place as an
    // empty element.
    EXPECT_EQ(inspection.payloads, (std::vector<Bytes>{toBytes("first file"), toBytes("second"), Bytes{}}));
    // The sum is 10 + 6 + 0 = 16 bytes.
    EXPECT_EQ(inspection.totalBytes(), 16);
    // The three payloads are joined by manifest.json, receipt.json and SHA256SUMS, which makes six
    // files whose identities are recorded.
    EXPECT_EQ(inspection.fileIdentities.size(), 6u);
    EXPECT_FALSE(inspection.sourceAuthenticationProven);
    EXPECT_FALSE(inspection.originalTransactionCompletionProven);
    EXPECT_FALSE(inspection.providerEffectProven);
    EXPECT_FALSE(inspection.sessionContentApproved);
    // Giving the right manifest digest and a consent that no entry needs must not change what is
    // read.
    EXPECT_EQ(Bundle::inspect(written.bundleURL, inspection.manifestSHA256, true).payloads, inspection.payloads);

    // Skipping returns from the test at once, so this part stands last and the checks above run on
    // every machine.
    if (!test::isOnPath("sha256sum")) {
        GTEST_SKIP() << "sha256sum is not installed";
    }
    // The folder is passed as an argument and quoted in the script, so characters special to the
    // shell do no harm. The second "sh" fills $0, which makes the path $1. The cd is needed
    // because the names in SHA256SUMS are taken relative to the current folder.
    EXPECT_EQ(test::runToCompletion(
                  {"sh", "-c", "cd \"$1\" && sha256sum --quiet -c SHA256SUMS", "sh", written.bundleURL.string()},
                  sandbox.work() / "sha256sum.out"),
              0);
}

// Every rule of the format, the values, the paths, the categories and the name set refuses the
// bundle with invalidBundle unless another case is named; bundles that keep them pass.
TEST_F(TransferBundleInspectionTest, FormatRules) {
    using Setup = std::function<void(TransferBundleBuilder&)>;
    using After = std::function<void(const fs::path&)>;
    // The helper returns a setup that changes one value of the first entry and leaves the actual
    // file alone. Key and value are captured by copy because the edit runs long after entryField
    // has returned. For the size rule, 4194305 is one byte above 4 MiB, which is 4194304.
    const auto entryField = [](const char* key, JSON value) {
        return [key, value](TransferBundleBuilder& b) {
            b.editManifest = [key, value](JSON& m) { m["entries"][0][key] = value; };
        };
    };
    // Assigning to a key that the document lacks adds it, so the same helper serves both for wrong
    // values and for the extra key.
    const auto manifestField = [](const char* key, JSON value) {
        return [key, value](TransferBundleBuilder& b) { b.editManifest = [key, value](JSON& m) { m[key] = value; }; };
    };
    // Only the receipt is edited here, so the manifest stays valid and the refusal comes from the
    // two disagreeing or from the receipt's own rules.
    const auto receiptField = [](const char* key, JSON value) {
        return [key, value](TransferBundleBuilder& b) { b.editReceipt = [key, value](JSON& r) { r[key] = value; }; };
    };
    // It has the length and letters of a digest, so the folder name built from it is well formed
    // and has to be refused for naming another plan.
    const std::string otherPlan(64, 'b');
    // Setup shapes the builder before the bundle is written, while after changes the files already
    // on disk. A row without an expected failure must pass the inspection. Rows that use a later
    // field pass an empty folderName just to reach it, since the values are given in the order of
    // the members.
    const struct {
        const char* label;
        Setup setup;
        std::optional<Failure> expected;
        std::string folderName = {};
        After after = {};
        std::optional<std::string> expectedDigest = std::nullopt;
    } rows[] = {
        {"as the exporter writes it", [](TransferBundleBuilder&) {}, std::nullopt},
        {"version 1 without SHA256SUMS", [](TransferBundleBuilder& b) { b.version = 1; }, std::nullopt},
        {"custom mode with no categories", [](TransferBundleBuilder& b) { b.mode = "custom"; }, std::nullopt},
        {"vault only with a category folder",
         [](TransferBundleBuilder& b) {
             // In this mode workspace files are not allowed, so both files lie in folders that
             // give them an enabled category.
             b.mode = "vault_only";
             b.enabledCategories = JSON::array({"knowledge", "skills"});
             b.files = {{"knowledge/a.md", "k"}, {"skills/s.md", "s"}};
         },
         std::nullopt},
        {"vault only below a category source folder",
         [](TransferBundleBuilder& b) {
             // The path a.md names no category folder. It gets its category from the last part of
             // the source root, skills.
             b.mode = "vault_only";
             b.sourceRoot = "/home/person/skills";
             b.enabledCategories = JSON::array({"skills"});
             b.files = {{"a.md", "a"}};
         },
         std::nullopt},
        {"below a category folder, its files workspace files",
         [](TransferBundleBuilder& b) {
             // The source folder itself is app, which names no category, and knowledge lies above
             // it. So a.md passes as a workspace file although knowledge is not enabled.
             b.sourceRoot = "/home/person/knowledge/app";
             b.files = {{"a.md", "a"}, {"skills/s.md", "s"}};
             b.enabledCategories = JSON::array({"skills"});
         },
         std::nullopt},
        // A bundle written while the folders above the source folder counted says so and is read.
        {"written when the folders above counted",
         [](TransferBundleBuilder& b) {
             // With the folder above counted, a.md belongs to knowledge, which the edit writes
             // into its entry. The file below runs is a sessions file, so that category has to be
             // enabled and the consent recorded for the bundle to pass.
             b.mode = "vault_only";
             b.sourceRoot = "/home/person/knowledge/app";
             b.files = {{"a.md", "a"}, {"runs/r.md", "r"}};
             b.enabledCategories = JSON::array({"knowledge", "sessions"});
             b.sessionContentApproved = true;
             b.editManifest = [](JSON& m) { m["entries"][0]["category"] = "knowledge"; };
         },
         std::nullopt},
        {"another category than either rule's",
         [](TransferBundleBuilder& b) {
             // For this source root a.md may be a workspace file or, with the folder above
             // counted, a knowledge file. The edit claims skills, which is enabled but follows
             // from neither reading.
             b.sourceRoot = "/home/person/knowledge/app";
             b.files = {{"a.md", "a"}};
             b.enabledCategories = JSON::array({"knowledge", "skills"});
             b.editManifest = [](JSON& m) { m["entries"][0]["category"] = "skills"; };
         },
         Failure::invalidBundle},
        {"pretty-printed manifest",
         [](TransferBundleBuilder& b) {
             // Parsing and printing again keeps every value, so nothing but the layout of the text
             // is wrong.
             b.editManifestText = [](std::string& t) { t = PlatformJSON::prettySorted(JSON::parse(t)); };
         },
         Failure::invalidBundle},
        {"manifest ending in a line feed",
         [](TransferBundleBuilder& b) { b.editManifestText = [](std::string& t) { t += "\n"; }; },
         Failure::invalidBundle},
        {"manifest with a slash escaped",
         [](TransferBundleBuilder& b) {
             // JSON allows a slash to be written with a backslash before it, and both forms parse
             // to the same path. The refusal shows that the bytes are compared with the canonical
             // form and not just the parsed values.
             b.editManifestText = [](std::string& t) { t = replaced(t, "docs/b", "docs\\/b"); };
         },
         Failure::invalidBundle},
        {"manifest with an extra key", manifestField("extra", 1), Failure::invalidBundle},
        {"another folder name", [](TransferBundleBuilder&) {}, Failure::invalidBundle, "tavrix-transfer-" + otherPlan},
        {"folder without its prefix", [](TransferBundleBuilder&) {}, Failure::invalidBundle, std::string(64, 'a')},
        {"version 1 with SHA256SUMS",
         [](TransferBundleBuilder& b) {
             // Version 1 bundles have no checksum file, so the builder has to be told to write
             // one. The file counts as a name that does not belong in the folder.
             b.version = 1;
             b.forceChecksums = true;
         },
         Failure::invalidBundle},
        {"version 2 without SHA256SUMS", [](TransferBundleBuilder& b) { b.writeChecksums = false; },
         Failure::invalidBundle},
        {"an extra dot-file", [](TransferBundleBuilder&) {}, Failure::invalidBundle, "",
         [](const fs::path& f) { test::writeFile(f / ".DS_Store", ""); }},
        {"a changed SHA256SUMS", [](TransferBundleBuilder&) {}, Failure::invalidBundle, "",
         [](const fs::path& f) { test::writeFile(f / "SHA256SUMS", test::readFile(f / "SHA256SUMS") + "\n"); }},
        {"a payload with other bytes", [](TransferBundleBuilder&) {}, Failure::invalidBundle, "",
         [](const fs::path& f) { test::writeFile(f / "payload-0000", "alphA"); }},
        {"a payload one byte longer", [](TransferBundleBuilder&) {}, Failure::invalidBundle, "",
         [](const fs::path& f) { test::writeFile(f / "payload-0000", "alpha!"); }},
        {"entries b.txt then a.txt",
         [](TransferBundleBuilder& b) {
             // The builder keeps the order it is given, so the entries reach the reader unsorted.
             b.files = {{"b.txt", "b"}, {"a.txt", "a"}};
         },
         Failure::invalidBundle},
        {"Notes.md with notes.md",
         [](TransferBundleBuilder& b) {
             // The two names would fall together on a file system that ignores case. Upper-case N
             // sorts before n, so the order rule is kept and cannot be what refuses them.
             b.files = {{"Notes.md", "N"}, {"notes.md", "n"}};
         },
         Failure::invalidBundle},
        {"notes with notes/today.md",
         [](TransferBundleBuilder& b) {
             // On import, notes would have to be a file and a folder at once. The shorter path
             // sorts first, so here too the order is not at fault.
             b.files = {{"notes", "n"}, {"notes/today.md", "t"}};
         },
         Failure::invalidBundle},
        {"the same path twice",
         [](TransferBundleBuilder& b) {
             // Even identical content does not excuse a repeated path.
             b.files = {{"a.md", "1"}, {"a.md", "1"}};
         },
         Failure::invalidBundle},
        {"byte count 4194305", entryField("byte_count", 4194305), Failure::invalidBundle},
        {"byte count 10.0",
         [](TransferBundleBuilder& b) {
             // The content has exactly 10 bytes, so the number is right and only its form as a
             // fraction is wrong. The comma in the pattern makes sure that the whole number is
             // matched.
             b.files = {{"a.md", "0123456789"}};
             b.editManifestText = [](std::string& t) { t = replaced(t, "\"byte_count\":10,", "\"byte_count\":10.0,"); };
         },
         Failure::invalidBundle},
        {"byte count negative", entryField("byte_count", -5), Failure::invalidBundle},
        {"byte count as text", entryField("byte_count", "5"), Failure::invalidBundle},
        {"a workspace entry in vault_only", [](TransferBundleBuilder& b) { b.mode = "vault_only"; },
         Failure::invalidBundle},
        {"vault only outside the category folders",
         [](TransferBundleBuilder& b) {
             // The knowledge folder must come first in the relative path. Below notes it does not
             // count, which leaves a workspace file in a mode that allows none.
             b.mode = "vault_only";
             b.enabledCategories = JSON::array({"knowledge"});
             b.files = {{"notes/knowledge/a.md", "k"}};
         },
         Failure::invalidBundle},
        {"a category that is not enabled",
         [](TransferBundleBuilder& b) {
             // The path puts the file in skills, but the builder's list of enabled categories is
             // left as it is, without that category.
             b.files = {{"skills/a.md", "s"}};
         },
         Failure::invalidBundle},
        {"a sessions entry the manifest has no consent for",
         [](TransferBundleBuilder& b) {
             // The category is enabled and the inspection below is called with consent, so what is
             // missing is the consent recorded in the manifest itself.
             b.enabledCategories = JSON::array({"sessions"});
             b.files = {{"runs/a.jsonl", "{}"}};
         },
         Failure::invalidBundle},
        {"another category than the classifier's", entryField("category", "knowledge"), Failure::invalidBundle},
        {"a payload name out of place", entryField("payload", "payload-0001"), Failure::invalidBundle},
        {"an upper-case entry digest", entryField("sha256", std::string(64, 'A')), Failure::invalidBundle},
        {"an entry with a sixth key", entryField("mode", "x"), Failure::invalidBundle},
        {"a path not in composed form", entryField("relative_path", "cafe\u0301.md"), Failure::invalidBundle},
        {"an unknown mode", manifestField("mode", "everything"), Failure::invalidBundle},
        {"an unknown manifest schema", manifestField("schema", "tavrix.native_manual_transfer_manifest.v3"),
         Failure::invalidBundle},
        {"categories out of order", manifestField("enabled_categories", JSON::array({"skills", "knowledge"})),
         Failure::invalidBundle},
        {"categories repeated", manifestField("enabled_categories", JSON::array({"skills", "skills"})),
         Failure::invalidBundle},
        {"consent as a number", manifestField("session_content_approved", 0), Failure::invalidBundle},
        {"network called", manifestField("network_called", true), Failure::invalidBundle},
        {"an empty claim boundary", manifestField("claim_boundary", ""), Failure::invalidBundle},
        {"no entries", manifestField("entries", JSON::array()), Failure::invalidBundle},
        {"a relative source root", manifestField("source_root", "home/person"), Failure::invalidBundle},
        {"a receipt flag set", receiptField("remote_sync_proven", true), Failure::invalidBundle},
        {"a receipt of another manifest", receiptField("manifest_sha256", std::string(64, 'c')),
         Failure::invalidBundle},
        {"a receipt of another plan", receiptField("plan_sha256", std::string(64, 'c')), Failure::invalidBundle},
        {"a receipt counting other bytes", receiptField("bytes", 11), Failure::invalidBundle},
        {"a receipt counting other files", receiptField("file_count", 3), Failure::invalidBundle},
        {"a receipt with another status", receiptField("status", "done"), Failure::invalidBundle},
        {"a well-formed other expected digest",
         [](TransferBundleBuilder&) {},
         Failure::invalidBundle,
         "",
         {},
         std::string(64, 'e')},
        {"an upper-case expected digest",
         [](TransferBundleBuilder&) {},
         Failure::invalidRequest,
         "",
         {},
         std::string(64, 'E')},
        {"a credentials path", entryField("relative_path", ".env"), Failure::unsafePath},
        {"a source root below .ssh", manifestField("source_root", "/home/person/.ssh"), Failure::unsafePath},
    };
    // The number gives each row a parent folder of its own, because a bundle's folder name follows
    // from its plan and cannot be varied to keep rows apart.
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TransferBundleBuilder builder;
        row.setup(builder);
        const fs::path folder =
            builder.write(test::makeDirectory(sandbox.work() / ("case" + std::to_string(index++))), row.folderName);
        // An empty std::function throws when called, so rows without a later change are skipped
        // here.
        if (row.after) {
            row.after(folder);
        }
        if (row.expected) {
            // Consent is given for every row. Otherwise a row with session files could stop at
            // sessionConsentRequired before the rule it is about is reached.
            EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, row.expectedDigest, true), *row.expected);
        } else {
            // Getting as far as the comparison already shows that nothing was thrown. The count
            // adds that every file has its payload.
            EXPECT_EQ(Bundle::inspect(folder, row.expectedDigest, true).payloads.size(), builder.files.size());
        }
    }
}

// The byte counts of the manifest may add up to 32 MiB; one byte more is sizeLimit before any
// payload is read.
TEST_F(TransferBundleInspectionTest, TotalSizeLimit) {
    // Eight entries of 4194304 bytes make 33554432, exactly 32 MiB. The ninth entry adds 0 or 1
    // byte, which puts the total at the limit or just over it.
    for (const std::int64_t last : {std::int64_t{0}, std::int64_t{1}}) {
        SCOPED_TRACE(last);
        TransferBundleBuilder builder;
        builder.files.clear();
        for (int i = 0; i < 9; ++i) {
            // With a single digit in each name, f0 to f8 are already in ascending order, as the
            // format demands.
            builder.files.emplace_back("f" + std::to_string(i), "");
        }
        // Only the counts in the manifest are raised while the files stay empty. The limit can
        // thus be tested without writing 32 MiB, and the failure must come from the manifest
        // alone.
        builder.editManifest = [last](JSON& m) {
            for (int i = 0; i < 8; ++i) {
                // Each count sits right at the limit for one file, so that rule does not refuse
                // the entry before the total is looked at.
                m["entries"][i]["byte_count"] = 4194304;
            }
            m["entries"][8]["byte_count"] = last;
        };
        const fs::path folder = builder.write(test::makeDirectory(sandbox.work() / std::to_string(last)));
        // With a total of exactly 32 MiB the empty payloads fail their own check.
        EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, true),
                          last == 0 ? Failure::invalidBundle : Failure::sizeLimit);
    }
}

// Session entries need the caller's consent before any payload is read (the callback never
// runs without it); with consent they are read.
TEST_F(TransferBundleInspectionTest, SessionConsent) {
    TransferBundleBuilder builder;
    builder.enabledCategories = JSON::array({"sessions"});
    builder.sessionContentApproved = true;
    // One ordinary file comes before the session file, so a reader that asked for consent only on
    // reaching the session entry would already have read a payload.
    builder.files = {{"a.md", "w"}, {"runs/r.jsonl", "{}\n"}};
    const fs::path folder = builder.write(sandbox.work());
    int calls = 0;
    EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, false, [&] { ++calls; }),
                      Failure::sessionConsentRequired);
    // Not even a.md, which needs no consent, has been read at this point. The consent is settled
    // for the bundle as a whole from its manifest.
    EXPECT_EQ(calls, 0);
    const Bundle::Inspection inspection = Bundle::inspect(folder, std::nullopt, true, [&] { ++calls; });
    // The callback runs once for each payload, so two entries give two calls.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(inspection.entries[1].category, "sessions");
    EXPECT_TRUE(inspection.sessionContentApproved);
}

// A payload replaced between the two reads, even by the same bytes, is stalePlan; a callback's
// failure ends the inspection unchanged.
TEST_F(TransferBundleInspectionTest, ChangesBetweenReads) {
    const fs::path folder = TransferBundleBuilder{}.write(sandbox.work());
    // The callback runs again for the later payload, and the flag keeps the swap to the first
    // call.
    bool replaced = false;
    // The first payload, already read once, becomes another file with the same bytes.
    const auto replaceFirst = [&] {
        if (!replaced) {
            replaced = true;
            // The copy is made outside the bundle folder, so no extra name appears there. The
            // rename then replaces the payload in one step with a file of another identity.
            test::writeFile(sandbox.work() / "copy", "alpha");
            fs::rename(sandbox.work() / "copy", folder / "payload-0000");
        }
    };
    EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, false, replaceFirst), Failure::stalePlan);
    // The error raised in the callback comes out with its own case and is not turned into a
    // failure of the bundle. The payload replaced before is no obstacle, as this inspection
    // records the identities afresh.
    EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, false,
                                                    [] { NativeManualTransfer::raise(Failure::ioFailure); }),
                      Failure::ioFailure);
}

// Payloads of many sizes, from empty to the 4 MiB limit, in one bundle.
std::vector<std::pair<std::string, std::string>> payloadsOfManySizes() {
    // The sizes include an empty file, a single byte, the limit of 4194304 for one file, and 65536
    // beside 65537. Together they make 7129481 bytes, well below the limit for a bundle. Only the
    // first is empty, which matters to the tests that alter the last byte of a payload.
    const std::size_t sizes[] = {0, 1, 4096, 300000, 4194304, 2500000, 7, 65536, 65537};
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t j = 0; j < bytes.size(); ++j) {
            // The pattern runs through all 26 letters, since 7 and 26 share no factor, and each
            // file starts at another letter. File 0 starts at a, and file 1 at f because 31 % 26
            // is 5. Payloads in the wrong place or shifted by a byte therefore show up.
            bytes[j] = static_cast<char>('a' + (i * 31 + j * 7) % 26);
        }
        files.emplace_back("f" + std::to_string(i) + ".md", std::move(bytes));
    }
    return files;
}

// The payload's file becomes another file with the same bytes.
void replaceBySameBytes(const fs::path& payload) {
    const std::string bytes = test::readFile(payload);
    // Two levels up from the payload is the folder that holds the bundle. Writing the copy there
    // keeps the bundle's set of names as it was.
    test::writeFile(payload.parent_path().parent_path() / "copy", bytes);
    fs::rename(payload.parent_path().parent_path() / "copy", payload);
}

// The payload's file becomes a link to it.
void replaceByLink(const fs::path& payload) {
    // The name carries that of the payload, so moving several payloads does not make them
    // overwrite each other.
    const fs::path elsewhere = payload.parent_path().parent_path() / ("moved-" + payload.filename().string());
    fs::rename(payload, elsewhere);
    // The content can still be reached through the link, so a refusal is about the link and not
    // about missing or changed bytes.
    fs::create_symlink(elsewhere, payload);
}

// Every payload size reads back byte for byte, and an inspection with a callback gives the same
// result as one without.
TEST_F(TransferBundleInspectionTest, PayloadsOfManySizes) {
    TransferBundleBuilder builder;
    builder.files = payloadsOfManySizes();
    const fs::path folder = builder.write(sandbox.work());
    // This inspection without a callback is the reference for the one made with it below.
    const Bundle::Inspection plain = Bundle::inspect(folder, std::nullopt, false);
    ASSERT_EQ(plain.payloads.size(), builder.files.size());
    for (std::size_t i = 0; i < builder.files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toString(plain.payloads[i]), builder.files[i].second);
        EXPECT_EQ(plain.entries[i].byteCount, static_cast<std::int64_t>(builder.files[i].second.size()));
    }
    int calls = 0;
    // The comparison covers the whole inspection, not just the payloads. It can hold because the
    // folder is not touched between the two calls.
    EXPECT_EQ(Bundle::inspect(folder, std::nullopt, false, [&] { ++calls; }), plain);
    EXPECT_EQ(calls, static_cast<int>(builder.files.size()));
}

// When several payloads fail, the failure is the one of the first failing payload in entry
// order, in the first pass (with the digest check of each payload right after its read) and
// in the second.
TEST_F(TransferBundleInspectionTest, PayloadFailuresKeepEntryOrder) {
    // Rows name payloads by their entry index, and payloadName turns that into the file name.
    const auto payload = [](const fs::path& folder, int i) { return folder / NativeManualTransfer::payloadName(i); };
    const auto otherBytes = [](const fs::path& file) {
        std::string bytes = test::readFile(file);
        // The last byte becomes z, or y if it was z already, so it differs in every case while the
        // size stays the same. The payload must not be empty, as back() needs a character, so
        // index 0 is not used.
        bytes.back() = bytes.back() == 'z' ? 'y' : 'z';
        test::writeFile(file, bytes);
    };
    const struct {
        const char* label;
        // False applies the change before the inspection starts, so the first pass meets it. True
        // applies it after the first pass has read everything, so only the second pass can find
        // it.
        bool betweenPasses;
        std::function<void(const fs::path&)> change;
        Failure expected;
    } rows[] = {
        {"other bytes in the last payload", false, [&](const fs::path& f) { otherBytes(payload(f, 8)); },
         Failure::invalidBundle},
        {"other bytes in an odd position", false, [&](const fs::path& f) { otherBytes(payload(f, 5)); },
         Failure::invalidBundle},
        {"other bytes before a link", false,
         [&](const fs::path& f) {
             // Payload 2 fails its digest check and payload 6 could not even be opened. The
             // expected invalidBundle shows that the earlier entry decides, even though the later
             // fault is found without reading any bytes.
             otherBytes(payload(f, 2));
             replaceByLink(payload(f, 6));
         },
         Failure::invalidBundle},
        {"a link before other bytes", false,
         [&](const fs::path& f) {
             // This is the same pair of faults the other way round, so the link now comes first
             // and its case is the one reported.
             replaceByLink(payload(f, 2));
             otherBytes(payload(f, 5));
         },
         Failure::unsafePath},
        {"a replaced payload before a link", true,
         [&](const fs::path& f) {
             // Both changes happen after the first pass. Payload 1 still has the right bytes but
             // is another file, which gives stalePlan ahead of the link at payload 7.
             replaceBySameBytes(payload(f, 1));
             replaceByLink(payload(f, 7));
         },
         Failure::stalePlan},
        {"a link before a replaced payload", true,
         [&](const fs::path& f) {
             // With the link at the lower index the result changes to unsafePath, so neither kind
             // of failure takes precedence over the other.
             replaceByLink(payload(f, 1));
             replaceBySameBytes(payload(f, 7));
         },
         Failure::unsafePath},
        {"only the last payload replaced", true, [&](const fs::path& f) { replaceBySameBytes(payload(f, 8)); },
         Failure::stalePlan},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TransferBundleBuilder builder;
        builder.files = payloadsOfManySizes();
        const fs::path folder = builder.write(test::makeDirectory(sandbox.work() / std::to_string(index++)));
        if (!row.betweenPasses) {
            row.change(folder);
            EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, false), row.expected);
            continue;
        }
        std::size_t calls = 0;
        const auto afterLastRead = [&] {
            // The count reaches the number of files after the last payload of the first pass. Any
            // earlier change could be met by a read of that pass and give a failure from the wrong
            // one.
            if (++calls == builder.files.size()) {
                row.change(folder);
            }
        };
        EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, false, afterLastRead), row.expected);
    }
}

// A payload that is a link, a folder or a file with a second link is refused by the reader.
TEST_F(TransferBundleInspectionTest, PayloadsThatAreNotPlainFiles) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> change;
    } rows[] = {
        {"symbolic link",
         [](const fs::path& f) {
             // The file moves out of the bundle and the link takes its name, so the set of names
             // still matches and the bytes behind it are still right.
             fs::rename(f / "payload-0000", f.parent_path() / "elsewhere");
             fs::create_symlink(f.parent_path() / "elsewhere", f / "payload-0000");
         }},
        {"hard link", [](const fs::path& f) { fs::create_hard_link(f / "payload-0000", f.parent_path() / "second"); }},
        {"folder",
         [](const fs::path& f) {
             // The file has to go first, because a folder cannot be made under a name that is
             // taken.
             fs::remove(f / "payload-0000");
             test::makeDirectory(f / "payload-0000");
         }},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path folder =
            TransferBundleBuilder{}.write(test::makeDirectory(sandbox.work() / std::to_string(index++)));
        // Each change leaves something called payload-0000 in the bundle, so the check of the
        // names passes and the refusal is left to the reading of the payload.
        row.change(folder);
        EXPECT_THROW_CASE(std::ignore = Bundle::inspect(folder, std::nullopt, false), Failure::unsafePath);
    }
}

// What the manifest reader accepts is its own canonical form.
TEST(TransferBundleManifest, ReadsBackItsOwnBytes) {
    const TransferBundleBuilder builder;
    // The text comes from the builder and not from manifestBytes, so the last comparison sets the
    // reader and writer against a form produced separately.
    const std::string text = PlatformJSON::compactSorted(builder.manifest());
    const Bundle::Manifest manifest = Bundle::readManifest(asBytes(text));
    EXPECT_EQ(manifest.version, 2);
    EXPECT_EQ(manifest.entries.size(), 2u);
    EXPECT_EQ(manifest.totalBytes(), 10);
    // Reading and writing again must give the same bytes. The reader relies on this to refuse text
    // that means the same but is laid out differently.
    EXPECT_EQ(Bundle::manifestBytes(manifest), toBytes(text));
}

} // namespace
} // namespace tavrix
