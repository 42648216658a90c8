// Skill source bindings: the reading manifest, capture with its two readings, and the checks of a binding.
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace tavrix::NativeSkillSourceBindingTests {
namespace {

namespace fs = std::filesystem;
namespace Catalog = NativeSkillCatalog;
using Binding = NativeSkillSourceBinding;
using SourceE = NativeSkillSourceError;
using nlohmann::json;
using test::writeFile;

// Builds one document row with the five keys a row may have. The value complete_file is the
// accepted read policy; the refusal table swaps in "skim" to see it rejected. Required rows keep
// the default "always", while conditional rows pass their own condition.
json row(const std::string& id, const std::string& path, const std::string& when = "always") {
    return json{{"id", id}, {"path", path}, {"when", when}, {"purpose", "read it"}, {"read_policy", "complete_file"}};
}

// The version is the string "1.0": the refusal table shows that the number 1.0 is turned down.
// Both lists are taken by value and moved in, so a caller can pass the same rows again.
json manifestWith(json required, json conditional) {
    return json{{"schema_version", "1.0"},
                {"protocol", "complete_reading_v1"},
                {"partial_reading_forbidden", true},
                {"required_documents", std::move(required)},
                {"conditional_documents", std::move(conditional)}};
}

// Row b stands before row a on purpose. Manifest order (b, a) then differs from sorted order (a,
// b), so a test can tell which one a result follows. The refusal table also relies on index 0
// being b and index 1 being a.
json standardManifest() {
    return manifestWith(json::array({row("skill", "SKILL.md")}),
                        json::array({row("b", "references/b.md", "when b"), row("a", "references/a.md", "when a")}));
}

// Goes through real bytes, since parseManifest takes text. A json value cannot hold the same key
// twice, so the duplicate key case calls parseManifest with raw text instead.
Binding::Manifest parse(const json& manifest) { return Binding::parseManifest(asBytes(manifest.dump())); }

class SkillSourceBindingTest : public test::SandboxTest {
  protected:
    // These strings are written to disk byte for byte, so expected digests and instruction text
    // are computed from the members and not read back from the files.
    const std::string S = "---\nname: Alpha\ndescription: d\n---\nDo the thing.\n";
    const std::string A = "Document A\n";
    const std::string B = "Document B\n";
    // Not const, unlike the others: the budget test replaces and pads it. A new value reaches the
    // disk only when writeSkill() or an explicit writeFile runs afterwards.
    std::string M = PlatformJSON::prettySorted(standardManifest());

    fs::path owned() const { return sandbox.dataRoot() / "skills"; }
    fs::path folder() const { return owned() / "alpha"; }
    // Only the data root is given; the other two arguments stay empty. The folder from owned() has
    // to match the root the catalog derives from it, or select() finds no entry.
    std::vector<Catalog::Source> allowed() const {
        return Catalog::sources(std::nullopt, sandbox.dataRoot(), std::nullopt);
    }

    void writeSkill() {
        writeFile(folder() / "SKILL.md", S);
        writeFile(folder() / "references" / "reading-manifest.json", M);
        writeFile(folder() / "references" / "a.md", A);
        writeFile(folder() / "references" / "b.md", B);
    }

    // Call this after the files are written, because the selection carries the SHA-256 of SKILL.md
    // as scanned. EXPECT_EQ does not stop on a wrong count, but at(0) throws on an empty list, so
    // a missing skill ends the test instead of reading out of range.
    Catalog::Selection select() {
        const auto snapshot = Catalog::scan(allowed());
        EXPECT_EQ(snapshot.entries.size(), 1u);
        return Catalog::Selection(snapshot.entries.at(0));
    }

    // The default ids are in reverse order, which lets a caller see that capture sorts them. No
    // manifest digest is expected here, so any valid manifest is accepted.
    Binding::Snapshot captured(const std::vector<std::string>& ids = {"b", "a"}) {
        writeSkill();
        return Binding::capture(select(), ids, allowed(), std::nullopt);
    }
};

// Capture binds SKILL.md, the manifest and the chosen documents in read order, with sorted ids and
// the digest of the other four fields written by the platform's compact sorted writer.
TEST_F(SkillSourceBindingTest, CaptureBindsFilesTextAndDigest) {
    const Binding::Snapshot snapshot = captured();
    const Binding& binding = snapshot.binding;
    EXPECT_EQ(binding.schema, "tavrix.skill_source_binding.v1");
    EXPECT_EQ(binding.conditionalDocumentIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(binding.documentSHA256, (std::map<std::string, std::string>{
                                          {"SKILL.md", sha256Hex(S)},
                                          {"references/reading-manifest.json", sha256Hex(M)},
                                          {"references/a.md", sha256Hex(A)},
                                          {"references/b.md", sha256Hex(B)},
                                      }));
    // Each section is a bracketed path, a newline and the file's text, with two newlines between
    // sections and none after the last. S ends in its own newline, so three newlines precede the
    // next header. The manifest is included as a section although it is not one of its own rows.
    EXPECT_EQ(snapshot.instructions, "[SKILL.md]\n" + S + "\n\n[references/reading-manifest.json]\n" + M +
                                         "\n\n[references/a.md]\n" + A + "\n\n[references/b.md]\n" + B);
    // sourceSHA256 is left out because a digest cannot cover itself. With it the JSON form has the
    // five keys checked below.
    const json fields{{"schema", "tavrix.skill_source_binding.v1"},
                      {"selection", binding.selection.toJSON()},
                      {"conditionalDocumentIDs", binding.conditionalDocumentIDs},
                      {"documentSHA256", binding.documentSHA256}};
    EXPECT_EQ(binding.sourceSHA256, sha256Hex(PlatformJSON::compactSorted(fields)));

    EXPECT_NO_THROW(binding.validateStructure());
    EXPECT_NO_THROW(binding.validateCurrent(snapshot.instructions, allowed()));
    const json form = binding.toJSON();
    EXPECT_EQ(form.size(), 5u);
    EXPECT_NO_THROW(Binding::validateJSON(form));
    EXPECT_EQ(Binding::fromJSON(form), binding);
}

// Without chosen ids only the required documents are bound; the options list the conditional rows.
TEST_F(SkillSourceBindingTest, RequiredOnlyAndReadingOptions) {
    const Binding::Snapshot snapshot = captured({});
    // The two entries are SKILL.md, the only required row, and the manifest itself.
    EXPECT_EQ(snapshot.binding.documentSHA256.size(), 2u);
    EXPECT_EQ(snapshot.instructions, "[SKILL.md]\n" + S + "\n\n[references/reading-manifest.json]\n" + M);

    const auto options = Binding::readingOptions(snapshot.binding.selection, allowed());
    EXPECT_EQ(options.manifestSHA256, sha256Hex(M));
    // Options keep the manifest's order, b before a, unlike the sorted ids of a binding.
    EXPECT_EQ(options.conditionalDocuments,
              (std::vector<Binding::ConditionalDocument>{{"b", "references/b.md", "when b", "read it"},
                                                         {"a", "references/a.md", "when a", "read it"}}));
    // Passing the digest from the options ties the capture to the manifest those options came
    // from. The next call gives the digest of another text and is refused, although no file has
    // changed.
    EXPECT_NO_THROW((void)Binding::capture(snapshot.binding.selection, {"a"}, allowed(), options.manifestSHA256));
    EXPECT_THROW_CASE((void)Binding::capture(snapshot.binding.selection, {"a"}, allowed(), sha256Hex(A)),
                      SourceE::changedSource);
}

// The manifest's fixed shape: every departure is refused, each with its own error.
TEST(SkillReadingManifest, RefusalTable) {
    // 127 conditional rows and one required row make 128, the largest accepted total; one more
    // makes 129. Ids r0 to r126 and paths d0.md to d126.md are all distinct, so only the count can
    // cause the refusal.
    json rows128 = json::array();
    for (int i = 0; i < 127; ++i)
        rows128.push_back(row("r" + std::to_string(i), "d" + std::to_string(i) + ".md"));
    const json accepted128 = manifestWith(json::array({row("skill", "SKILL.md")}), rows128);
    json rows129 = rows128;
    rows129.push_back(row("extra", "extra.md"));
    const json refused129 = manifestWith(json::array({row("skill", "SKILL.md")}), rows129);
    EXPECT_EQ(parse(accepted128).conditional.size(), 127u);

    // Each case starts from a fresh standard manifest, so a change never carries over into the
    // next row of the table.
    const auto with = [](const std::function<void(json&)>& change) {
        json manifest = standardManifest();
        change(manifest);
        return manifest;
    };
    const std::pair<const char*, json> invalid[] = {
        {"a sixth top-level key", with([](json& m) { m["extra"] = 1; })},
        {"a missing key", with([](json& m) { m.erase("protocol"); })},
        {"a numeric schema_version", with([](json& m) { m["schema_version"] = 1.0; })},
        {"another protocol", with([](json& m) { m["protocol"] = "partial"; })},
        {"partial reading allowed", with([](json& m) { m["partial_reading_forbidden"] = false; })},
        {"129 rows", refused129},
        {"a row that is no object", with([](json& m) { m["conditional_documents"].push_back("x"); })},
        {"SKILL.md only conditional",
         manifestWith(json::array({row("main", "main.md")}), json::array({row("skill", "SKILL.md")}))},
        {"a .txt path", with([](json& m) { m["conditional_documents"][0]["path"] = "references/b.txt"; })},
        {"the manifest as a row",
         with([](json& m) { m["conditional_documents"][0]["path"] = "references/reading-manifest.json"; })},
        {"an id in both lists", with([](json& m) { m["conditional_documents"][0]["id"] = "skill"; })},
        {"a path in two rows", with([](json& m) { m["conditional_documents"][0]["path"] = "references/a.md"; })},
        {"a blank when", with([](json& m) { m["conditional_documents"][0]["when"] = " \n "; })},
        {"a row key too many", with([](json& m) { m["conditional_documents"][0]["x"] = "y"; })},
        {"an id of 97 characters",
         with([](json& m) { m["conditional_documents"][0]["id"] = "a" + std::string(96, 'b'); })},
        {"an id starting with a digit", with([](json& m) { m["conditional_documents"][0]["id"] = "1a"; })},
        {"another read policy", with([](json& m) { m["conditional_documents"][0]["read_policy"] = "skim"; })},
    };
    for (const auto& [label, manifest] : invalid) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)parse(manifest), SourceE::invalidManifest);
    }

    // These three are refused with errors of other types, not invalidManifest: an escaping path, a
    // flag of the wrong type and a repeated key. Compare the flag cases: the boolean false is an
    // invalid manifest, while the string "true" is a type mismatch.
    const json unsafe = with([](json& m) { m["conditional_documents"][0]["path"] = "../b.md"; });
    EXPECT_THROW_CASE((void)parse(unsafe), ChosenFolderError::unsafePath);
    const json stringFlag = with([](json& m) { m["partial_reading_forbidden"] = "true"; });
    EXPECT_THROW_CASE((void)parse(stringFlag), JSONDecodingError::typeMismatch);
    EXPECT_THROW_CASE((void)Binding::parseManifest(asBytes(R"({"protocol":"a","protocol":"b"})")),
                      NativeJSONSettingError::invalid);

    // Ids of one and of 96 characters pass; "when" is kept untrimmed.
    const json edges = with([](json& m) {
        m["conditional_documents"][0]["id"] = "x";
        // One letter plus 95 underscores gives 96 characters, one below the refused id of 97.
        m["conditional_documents"][1]["id"] = "y" + std::string(95, '_');
        m["conditional_documents"][1]["when"] = "  padded  ";
    });
    const auto parsed = parse(edges);
    EXPECT_EQ(parsed.conditional[0].id, "x");
    // The padding survives, so blankness is judged without changing the stored text: " \n " is
    // refused, yet "  padded  " comes back whole.
    EXPECT_EQ(parsed.conditional[1].when, "  padded  ");
}

// Requested ids must be distinct conditional ids of the manifest.
TEST_F(SkillSourceBindingTest, RequestedIDsAreDistinctConditionalIDs) {
    writeSkill();
    const Catalog::Selection selection = select();
    // The three lists fail for different reasons: a repeated id, an id that exists but is required
    // and not conditional, and an id the manifest does not have.
    EXPECT_THROW_CASE((void)Binding::capture(selection, {"a", "a"}, allowed(), std::nullopt), SourceE::invalidManifest);
    EXPECT_THROW_CASE((void)Binding::capture(selection, {"skill"}, allowed(), std::nullopt), SourceE::invalidManifest);
    EXPECT_THROW_CASE((void)Binding::capture(selection, {"zz"}, allowed(), std::nullopt), SourceE::invalidManifest);
}

// A skill folder must be a direct child of an allowed root of its own kind.
TEST_F(SkillSourceBindingTest, FolderMustSitDirectlyUnderAnAllowedRoot) {
    writeSkill();
    const Catalog::Selection selection = select();
    // The directory is the right one and only the kind differs, so a matching path alone is not
    // enough.
    const std::vector<Catalog::Source> otherKind = {Catalog::Source::folder(Catalog::Kind::configured, owned())};
    EXPECT_THROW_CASE((void)Binding::capture(selection, {}, otherKind, std::nullopt), SourceE::sourceNotAllowed);
    // From this root the skill lies two levels down, at skills/alpha, so being somewhere below an
    // allowed root is not enough either.
    const std::vector<Catalog::Source> above = {Catalog::Source::folder(Catalog::Kind::owned, sandbox.dataRoot())};
    EXPECT_THROW_CASE((void)Binding::readingOptions(selection, above), SourceE::sourceNotAllowed);
    Catalog::Selection credentials = selection;
    // Only the URL changes. This folder is outside the allowed roots too, yet the error is
    // unsafePath, so the path itself is refused before the root comparison can answer.
    credentials.directoryURL = FileURL::encode(sandbox.work()) + "/.ssh/alpha/";
    EXPECT_THROW_CASE((void)Binding::capture(credentials, {}, allowed(), std::nullopt), ChosenFolderError::unsafePath);
}

// One read budget covers all first readings: a 16,384-byte manifest leaves none for SKILL.md; text that
// fits the budget can still exceed the instruction cap through its section headers.
TEST_F(SkillSourceBindingTest, ReadBudgetAndInstructionCap) {
    M = PlatformJSON::prettySorted(standardManifest());
    // Trailing spaces are legal JSON whitespace, so the manifest still parses while its size
    // becomes exactly 16,384 bytes. It is read first and uses up the budget.
    M += std::string(16'384 - M.size(), ' ');
    writeSkill();
    EXPECT_THROW_CASE((void)Binding::capture(select(), {}, allowed(), std::nullopt), ChosenFolderError::tooLarge);

    M = PlatformJSON::prettySorted(standardManifest());
    writeFile(folder() / "references" / "reading-manifest.json", M);
    // Both files now add up to exactly 16,384 bytes, so the reads fit. The headers add 11 and 35
    // bytes and the separator 2, giving 16,432 bytes of instructions. select() runs after this
    // write, so its digest matches the new SKILL.md.
    writeFile(folder() / "SKILL.md", std::string(16'384 - M.size(), 's'));
    EXPECT_THROW_CASE((void)Binding::capture(select(), {}, allowed(), std::nullopt), SourceE::resourceLimit);
}

// A file whose change time moves between its two readings (a mode change) is a changed source.
TEST_F(SkillSourceBindingTest, ChmodBetweenTheReadingsIsAChange) {
    writeSkill();
    const Catalog::Selection selection = select();
    // Runs as the callback between the two readings of a file and acts for one document only.
    // Content, size and modification time stay the same, so the change time is the only sign. A
    // failed ASSERT leaves just this lambda, not the test.
    const auto chmodUntilTheChangeTimeMoves = [&](std::string_view path) {
        if (path != "references/a.md") return;
        const fs::path file = folder() / path;
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        // File systems may stamp change times from a coarse clock, so a chmod soon after the write
        // can leave the same value. Alternating 0640 and 0600 makes each round a real mode change,
        // and the short sleep lets the clock move on.
        for (int round = 0;; ++round) {
            ASSERT_EQ(::chmod(file.c_str(), round % 2 == 0 ? 0640 : 0600), 0);
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    EXPECT_THROW_CASE((void)Binding::capture(selection, {"a"}, allowed(), std::nullopt, chmodUntilTheChangeTimeMoves),
                      SourceE::changedSource);
    // The same selection can be captured again after the mode change, since only a move between
    // two readings counts.
    std::vector<std::string> seen;
    (void)Binding::capture(selection, {"b", "a"}, allowed(), std::nullopt,
                           [&](std::string_view path) { seen.emplace_back(path); });
    // The manifest comes first because it names the other files, although its section stands
    // second in the instructions. Documents a and b follow in sorted order, while both the request
    // and the manifest have b first.
    EXPECT_EQ(seen, (std::vector<std::string>{"references/reading-manifest.json", "SKILL.md", "references/a.md",
                                              "references/b.md"}));
}

// validateCurrent holds for the captured text only, and notices an edited document.
TEST_F(SkillSourceBindingTest, ValidateCurrentComparesBindingAndText) {
    const Binding::Snapshot snapshot = captured();
    std::string oneOff = snapshot.instructions;
    // Replaces the final newline of document B, so the length stays equal and only a comparison of
    // content can notice it. The files are still untouched here.
    oneOff.back() = 'x';
    EXPECT_THROW_CASE(snapshot.binding.validateCurrent(oneOff, allowed()), SourceE::changedSource);
    writeFile(folder() / "references" / "b.md", "Document B, edited\n");
    EXPECT_THROW_CASE(snapshot.binding.validateCurrent(snapshot.instructions, allowed()), SourceE::changedSource);

    CancellationSource source;
    // The stop is requested before the call, so capture has to notice a token that is already
    // stopped. The empty argument before the token is the callback.
    source.request_stop();
    EXPECT_THROW_CASE(
        (void)Binding::capture(snapshot.binding.selection, {}, allowed(), std::nullopt, {}, source.get_token()),
        CancellationError::cancelled);
}

// validateStructure refuses a binding that is not whole by itself, without reading the disk.
TEST_F(SkillSourceBindingTest, StructureTable) {
    const Binding good = captured().binding;
    // Recomputes the digest after the change, so a refusal is due to the altered field and not to
    // a digest that no longer fits. The stale digest case passes false to keep the old one.
    const auto with = [&](const std::function<void(Binding&)>& change, bool redigest = true) {
        Binding binding = good;
        change(binding);
        if (redigest) {
            binding.sourceSHA256 =
                Binding::digest(binding.selection, binding.conditionalDocumentIDs, binding.documentSHA256);
        }
        return binding;
    };
    const std::pair<const char*, Binding> invalid[] = {
        {"another schema", with([](Binding& b) { b.schema = "tavrix.skill_source_binding.v2"; })},
        {"one hash entry", with([](Binding& b) {
             // The remaining entry is correct, as the selection's digest is that of SKILL.md; what
             // is lacking is the manifest's entry.
             b.documentSHA256 = {{"SKILL.md", b.selection.sha256}};
         })},
        {"SKILL.md hash differs", with([](Binding& b) { b.documentSHA256["SKILL.md"] = std::string(64, 'a'); })},
        {"unsorted ids", with([](Binding& b) { std::swap(b.conditionalDocumentIDs[0], b.conditionalDocumentIDs[1]); })},
        {"a repeated id", with([](Binding& b) { b.conditionalDocumentIDs[1] = "a"; })},
        {"an upper-case hash", with([](Binding& b) { b.documentSHA256["references/a.md"] = std::string(64, 'A'); })},
        {"an empty name", with([](Binding& b) { b.selection.name = ""; })},
        {"a stale digest", with([](Binding& b) { b.conditionalDocumentIDs = {"a"}; }, false)},
    };
    for (const auto& [label, binding] : invalid) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(binding.validateStructure(), SourceE::invalidBinding);
    }
    // Document paths in a binding follow the .md rule of manifest rows, and breaking it gives the
    // manifest's error instead of invalidBinding.
    const Binding text = with([](Binding& b) { b.documentSHA256["references/c.txt"] = std::string(64, 'c'); });
    EXPECT_THROW_CASE(text.validateStructure(), SourceE::invalidManifest);

    // The digest covers known fields only, so it still fits after a key is added. The set of keys
    // has to be checked separately, both at the top level and inside the selection.
    json extra = good.toJSON();
    extra["more"] = true;
    EXPECT_THROW_CASE(Binding::validateJSON(extra), SourceE::invalidBinding);
    json selectionExtra = good.toJSON();
    selectionExtra["selection"]["more"] = true;
    EXPECT_THROW_CASE(Binding::validateJSON(selectionExtra), SourceE::invalidBinding);
    json badKind = good.toJSON();
    // An unknown kind fails while the value is decoded, so the error is dataCorrupted even though
    // the digest no longer fits either.
    badKind["selection"]["sourceKind"] = "remote";
    EXPECT_THROW_CASE(Binding::validateJSON(badKind), JSONDecodingError::dataCorrupted);
    json oneHash = good.toJSON();
    oneHash["documentSHA256"] = json{{"SKILL.md", good.selection.sha256}};
    EXPECT_THROW_CASE(Binding::validateJSON(oneHash), SourceE::invalidBinding);
}

} // namespace
} // namespace tavrix::NativeSkillSourceBindingTests
