/*
 * Runs the receipt check functions, and the JSON parser they read from, against real files in a
 * sandbox and against short JSON texts. A call that may fail goes through receiptCheckOutcome,
 * which turns success or a verification error into a short string, so a table row can name the
 * exact result it expects. The fixture gives two sibling roots that hold the same relative file
 * with different content, which shows which root a call used. Several tests build on links, files
 * or opened folders left by their earlier steps, so the order of statements within a test matters.
 */
#include "runtime/foundation/Sha256.hpp"
#include "runtime/responder/JSONParser.hpp"
#include "runtime/responder/NativeProjectResponderReceiptChecks.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"
#include "support/TestSandbox.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace checks = NativeProjectResponderReceiptChecks;
using ReceiptCheckFailure = NativeProjectResponderVerificationError;

// "ok", the case name, or "invalidContract:<code>".
std::string receiptCheckOutcome(const std::function<void()>& call) {
    // Only the verification error type is turned into text. An exception of another type leaves
    // this function and fails the test, so an unexpected kind of failure can't pass for an
    // expected outcome.
    try {
        call();
        return "ok";
    } catch (const Error<ReceiptCheckFailure>& error) {
        // Many different faults share the invalidContract code, so the message is added to tell
        // them apart: a missing member "z" gives "invalidContract:missing_z". The other codes are
        // told apart by their case name alone.
        if (error.code() == ReceiptCheckFailure::invalidContract) return "invalidContract:" + error.message();
        return std::string(error.caseName());
    }
}

// Replaces the content in place, under the same name. Tests that need a different file under that
// name write a second file and rename it over the first. Binary mode keeps each byte as given,
// which the size and digest checks depend on.
void receiptCheckWrite(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A fatal assertion needs a function that returns void. It leaves this helper only, and the
    // calling test goes on with the failure recorded.
    ASSERT_TRUE(out.good());
}

// Number literals stay off unless a test asks for them. The exact-type test turns them on, and
// there 5 reads as an integer while 1.0 does not.
JSONValue::Object receiptCheckMembers(const std::string& json, bool numberLiterals = false) {
    return JSONParser(json, numberLiterals).parse().object("test");
}

// Holds roots r1 and r2 side by side under one base, so a path can lie inside one root, inside the
// other, or next to both.
class NativeProjectResponderReceiptChecksTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // The sandbox directory may itself be reached through a link, as temporary folders are on
        // some systems. Resolving it first keeps such a link out of the tested paths, where it
        // would change the outcome, and lets results be compared with paths built from base.
        base = fs::canonical(sandbox.work());
        r1 = base / "r1";
        r2 = base / "r2";
        fs::create_directories(r1 / "notes");
        fs::create_directories(r2 / "notes");
        // Both files are three bytes long, so their content and digest tell them apart but their
        // size does not.
        receiptCheckWrite(r1 / "notes" / "a.json", "one");
        receiptCheckWrite(r2 / "notes" / "a.json", "two");
    }

    fs::path base, r1, r2;
};

// A relative path is joined to the first root only, while an absolute path may lie in whichever
// root holds it. The result is the normalised path.
TEST_F(NativeProjectResponderReceiptChecksTest, SelectsConfinedPathsAgainstTheFirstRoot) {
    EXPECT_EQ(checks::selected(std::string("notes/a.json"), {r1, r2}), r1 / "notes" / "a.json");
    // The file is in the second root and is still accepted, because the path is absolute. The "."
    // component is gone from the result.
    EXPECT_EQ(checks::selected((r2 / "notes/./a.json").string(), {r1, r2}), r2 / "notes" / "a.json");
    // The root itself can be selected, and the trailing slash is dropped.
    EXPECT_EQ(checks::selected(r1.string() + "/", {r1}), r1);

    // The name r1x begins with the text of r1 but is a sibling of it. A plain text prefix test
    // would accept r1x/a as lying inside r1; a comparison by path component does not.
    fs::create_directories(base / "r1x");
    receiptCheckWrite(base / "r1x" / "a", "x");
    // The link's target is also inside r1, so a refusal here is due to the link itself and not to
    // where it leads.
    fs::create_directory_symlink(r1 / "notes", r1 / "linked");
    // An absent path and an empty one count as the same fault. The path r1/../etc/x names nothing
    // that exists, yet it is reported as outside the roots and not as missing, so confinement is
    // judged before existence. An empty root list holds no path at all.
    const struct {
        std::optional<std::string> path;
        std::vector<fs::path> roots;
        std::string outcome;
    } cases[] = {
        {std::nullopt, {r1}, "missingPath"},
        {std::string(), {r1}, "missingPath"},
        {(r1 / "notes" / "missing.json").string(), {r1}, "missingPath"},
        {(r1 / ".." / "etc" / "x").string(), {r1}, "pathOutsideAllowedRoots"},
        {(base / "r1x" / "a").string(), {r1}, "pathOutsideAllowedRoots"},
        {(r1 / "notes" / "a.json").string(), {}, "pathOutsideAllowedRoots"},
        // Against the first root only, although r1/notes/a.json exists.
        {std::string("notes/a.json"), {r2 / "notes", r1}, "missingPath"},
        {(r1 / "linked" / "a.json").string(), {r1}, "unsafePath"},
        {(r1 / "linked").string(), {r1}, "unsafePath"},
    };
    // An absent optional can't be printed, so the label falls back to a fixed text for that row.
    for (const auto& c : cases) {
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::selected(c.path, c.roots); }), c.outcome)
            << c.path.value_or("(absent)");
    }
    // A root reached through a link is resolved; a link inside the path never is.
    fs::create_directory_symlink(r1, base / "r1link");
    // The order of the roots is kept. That matters because relative paths are joined to whichever
    // root comes first.
    EXPECT_EQ(checks::resolvedRoots({base / "r1link", r2}), (std::vector<fs::path>{r1, r2}));
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::resolvedRoots({base / "absent"}); }), "missingPath");
    // A plain file given as a root has the same outcome as a root that does not exist.
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::resolvedRoots({r1 / "notes" / "a.json"}); }), "missingPath");
    EXPECT_TRUE(checks::isDirectory(r1));
    // The link points at a real directory and the answer is still false: the check looks at the
    // entry itself and does not follow it.
    EXPECT_FALSE(checks::isDirectory(r1 / "linked"));
    EXPECT_FALSE(checks::isDirectory(r1 / "notes" / "a.json"));
}

TEST_F(NativeProjectResponderReceiptChecksTest, ReadsWithinTheLimitAndRefusesUnsafeFiles) {
    const fs::path file = r1 / "f";
    receiptCheckWrite(file, std::string(70000, 'x'));
    // The limit is inclusive: 70000 bytes pass with a limit of 70000 and fail with 69999.
    EXPECT_EQ(checks::read(file, 70000).size(), 70000U);
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::read(file, 69999); }), "unsafeOrOversizedFile");

    fs::create_hard_link(r1 / "notes" / "a.json", r1 / "second");
    fs::create_symlink(file, r1 / "link");
    // The limit of 100000 is above the size of the 70000-byte file and of the tiny one, so size
    // can't be the cause here. The rows are a second hard link, a symbolic link, a directory, a
    // missing file and a relative path, and they share a single outcome.
    for (const fs::path& path : {r1 / "second", r1 / "link", r1 / "notes", r1 / "absent", fs::path("relative")}) {
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::read(path, 100000); }), "unsafeOrOversizedFile") << path;
    }
    // A link anywhere above the file is refused by the open itself.
    fs::create_directory_symlink(r1 / "notes", r1 / "notesLink");
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::read(r1 / "notesLink" / "a.json", 100); }),
              "unsafeOrOversizedFile");
}

// The third argument of read is a callback that runs while the read is under way, which lets the
// test alter the file at that moment without a second thread.
TEST_F(NativeProjectResponderReceiptChecksTest, NoticesAFileChangedWhileItIsRead) {
    const fs::path file = r1 / "artifact";
    const std::string text(200000, 'a');
    // Each call writes the original text again and starts with a fresh flag, so one case does not
    // see the change made by the case before it.
    const auto readWith = [&](const std::function<void()>& change) {
        receiptCheckWrite(file, text);
        bool changed = false;
        return receiptCheckOutcome([&] {
            (void)checks::read(file, checks::fileLimit, [&] {
                // std::exchange returns the old value, false on the first callback, so the change
                // is made once however often read calls back.
                if (!std::exchange(changed, true)) change();
            });
        });
    };
    // The replacement holds the same 200000 bytes, so neither content nor size gives it away. What
    // differs is the file that the name now leads to.
    EXPECT_EQ(readWith([&] {
                  receiptCheckWrite(r1 / "replacement", text);
                  fs::rename(r1 / "replacement", file);
              }),
              "fileChangedDuringRead");
    // Here the name still leads to the same file, which grows from 200000 to 200004 bytes during
    // the read.
    EXPECT_EQ(readWith([&] {
                  std::ofstream out(file, std::ios::binary | std::ios::app);
                  out << "more";
              }),
              "fileChangedDuringRead");
    // A callback that does nothing leaves the read successful, which shows that the two failures
    // above come from the changes and not from the callback.
    EXPECT_EQ(readWith([] {}), "ok");
}

// A folder opened once serves the files after it: below it a link or a missing name is still
// refused, a file renamed over while read is still noticed, a folder reached through a link is
// never kept, and more folders than are kept all still read.
TEST_F(NativeProjectResponderReceiptChecksTest, KeepsOpenedFoldersForTheFilesInThem) {
    // Starts empty. find answers -1 for a folder that is not held and a non-negative value for one
    // that is.
    checks::OpenedFolders folders;
    const fs::path notes = r1 / "notes";
    EXPECT_EQ(folders.find(notes.native()), -1);
    // The same object is handed to both calls. Once they are done the folder is held, which the
    // check after them confirms.
    EXPECT_EQ(checks::selected((notes / "a.json").string(), {r1}, &folders), notes / "a.json");
    EXPECT_EQ(checks::read(notes / "a.json", 100, {}, &folders), toBytes("one"));
    EXPECT_GE(folders.find(notes.native()), 0);

    receiptCheckWrite(notes / "b.json", "bee");
    fs::create_symlink(notes / "a.json", notes / "link");
    fs::create_directory(notes / "folder");
    // Both functions work from the held folder but differ in what they accept: selected takes a
    // directory, read does not. For a link or an absent name both refuse, each with its own
    // outcome.
    const struct {
        const char* label;
        fs::path path;
        std::string selected;
        std::string read;
    } rows[] = {
        {"plain file", notes / "b.json", "ok", "ok"},
        {"link", notes / "link", "unsafePath", "unsafeOrOversizedFile"},
        {"absent", notes / "absent", "missingPath", "unsafeOrOversizedFile"},
        {"folder", notes / "folder", "ok", "unsafeOrOversizedFile"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::selected(row.path.string(), {r1}, &folders); }),
                  row.selected);
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::read(row.path, 100, {}, &folders); }), row.read);
    }

    // The folder stays open while one of its files is replaced by another with the same content,
    // "bee". Holding the folder must not hide that the name now leads to a different file.
    bool changed = false;
    EXPECT_EQ(receiptCheckOutcome([&] {
                  (void)checks::read(
                      notes / "b.json", 100,
                      [&] {
                          if (std::exchange(changed, true)) return;
                          receiptCheckWrite(notes / "replacement", "bee");
                          fs::rename(notes / "replacement", notes / "b.json");
                      },
                      &folders);
              }),
              "fileChangedDuringRead");

    fs::create_directory_symlink(notes, r1 / "notesLink");
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::read(r1 / "notesLink" / "a.json", 100, {}, &folders); }),
              "unsafeOrOversizedFile");
    // The refused read above must not leave the linked folder behind in the held set, or a later
    // call could reach files through it.
    EXPECT_EQ(folders.find((r1 / "notesLink").native()), -1);
    EXPECT_EQ(
        receiptCheckOutcome([&] { (void)checks::selected((r1 / "notesLink" / "a.json").string(), {r1}, &folders); }),
        "unsafePath");

    // Each folder's file holds its own number, so a mix-up between held folders would show up as
    // the wrong bytes and not only as an error.
    for (int i = 0; i < 40; ++i) {
        const fs::path folder = r2 / ("f" + std::to_string(i));
        fs::create_directory(folder);
        receiptCheckWrite(folder / "x", std::to_string(i));
        EXPECT_EQ(checks::read(folder / "x", 100, {}, &folders), toBytes(std::to_string(i))) << i;
    }
    // Whether the first folder is still held after forty others or has to be opened again, the
    // content read must be the same.
    EXPECT_EQ(checks::read(notes / "a.json", 100, {}, &folders), toBytes("one"));
}

TEST_F(NativeProjectResponderReceiptChecksTest, ChecksFilesAndArtifactsAgainstTheirDigests) {
    const fs::path file = r1 / "notes" / "a.json";
    const std::string digest = sha256Hex(std::string_view("one"));
    EXPECT_EQ(receiptCheckOutcome([&] { checks::verifyFile(file, digest, "context_ref"); }), "ok");
    // The digest is well formed but belongs to other content. The code is built from the name
    // passed in, here "context_ref".
    EXPECT_EQ(receiptCheckOutcome([&] { checks::verifyFile(file, sha256Hex(std::string_view("two")), "context_ref"); }),
              "invalidContract:context_ref_hash_mismatch");
    // The file is absent and the digest is malformed, and the digest is what gets reported: its
    // form is checked before the file is opened.
    EXPECT_EQ(receiptCheckOutcome([&] { checks::verifyFile(r1 / "absent", "ABC", "context_ref"); }),
              "invalidContract:invalid_context_ref_sha256");

    // The ref is pasted in as raw JSON, so a case can pass a quoted string, null or a bare number.
    // The text "-" leaves the member out altogether, which must be told apart from null.
    const auto artifactOutcome = [&](const std::string& ref, long long bytes, const std::string& sha) {
        std::string json = "{\"answer_sha256\":\"" + sha + "\",\"answer_bytes\":" + std::to_string(bytes);
        if (ref != "-") json += ",\"answer_ref\":" + ref;
        json += "}";
        return receiptCheckOutcome([&] { (void)checks::artifact("answer", receiptCheckMembers(json), r1); });
    };
    const std::string ref = "\"" + file.string() + "\"";
    EXPECT_EQ(artifactOutcome(ref, 3, digest), "ok");
    // A relative ref is resolved against the root given to artifact, here r1.
    EXPECT_EQ(artifactOutcome("\"notes/a.json\"", 3, digest), "ok");
    EXPECT_EQ(artifactOutcome(ref, 4, digest), "artifactMismatch");
    EXPECT_EQ(artifactOutcome(ref, 3, sha256Hex(std::string_view("two"))), "artifactMismatch");
    // With a null ref there is no file to compare, so this passes although the digest is that of
    // "one" and the size is 0. The next two cases show that the size and the digest must still be
    // well formed.
    EXPECT_EQ(artifactOutcome("null", 0, digest), "ok");
    EXPECT_EQ(artifactOutcome("null", -1, digest), "invalidContract:invalid_answer_bytes");
    EXPECT_EQ(artifactOutcome("null", 0, "abc"), "invalidContract:invalid_answer_sha256");
    EXPECT_EQ(artifactOutcome("-", 3, digest), "invalidContract:missing_answer_ref");
    EXPECT_EQ(artifactOutcome("5", 3, digest), "invalidContract:invalid_answer_ref");
    EXPECT_EQ(artifactOutcome("\"/etc/hostname\"", 3, digest), "pathOutsideAllowedRoots");

    const auto verified = checks::artifact(
        "answer",
        receiptCheckMembers("{\"answer_sha256\":\"" + digest + "\",\"answer_bytes\":3,\"answer_ref\":" + ref + "}"),
        r1);
    EXPECT_TRUE(verified.verified);
    EXPECT_EQ(verified.raw, toBytes("one"));

    // Without its bytes kept, an artifact is checked the same way and comes back verified
    // with no bytes; a file of several chunks is hashed whole.
    const fs::path large = r1 / "notes" / "large.out";
    // Gives three full chunks and a rest of 17 bytes, so the last read is a short one.
    std::string largeText(3 * checks::readChunk + 17, 'x');
    // Breaks up the run of x, so that a chunk skipped, repeated or swapped would change the
    // digest. At i = 1000 the letter is 'a' + 12, an m, since 1000 % 26 is 12.
    for (std::size_t i = 0; i < largeText.size(); i += 1000)
        largeText[i] = static_cast<char>('a' + i % 26);
    receiptCheckWrite(large, largeText);
    const std::string largeDigest = sha256Hex(std::string_view(largeText));
    const auto members = [&](std::size_t size, const std::string& sha) {
        return receiptCheckMembers("{\"answer_sha256\":\"" + sha + "\",\"answer_bytes\":" + std::to_string(size) +
                                   ",\"answer_ref\":\"" + large.string() + "\"}");
    };
    // The last argument false means the bytes are not kept: the result is verified but carries
    // none.
    EXPECT_EQ(checks::artifact("answer", members(largeText.size(), largeDigest), r1, false),
              (checks::Artifact{true, std::nullopt}));
    EXPECT_EQ(checks::artifact("answer", members(largeText.size(), largeDigest), r1).raw, toBytes(largeText));
    // Dropping the bytes must not weaken the check, so a size one too small and a foreign digest
    // are refused in both modes.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        EXPECT_EQ(receiptCheckOutcome(
                      [&] { (void)checks::artifact("answer", members(largeText.size() - 1, largeDigest), r1, keep); }),
                  "artifactMismatch");
        EXPECT_EQ(
            receiptCheckOutcome([&] { (void)checks::artifact("answer", members(largeText.size(), digest), r1, keep); }),
            "artifactMismatch");
    }
    EXPECT_EQ(receiptCheckOutcome([&] { checks::verifyFile(large, largeDigest, "context_ref"); }), "ok");
    // A null ref is no error; it gives the same result as a default-built Artifact.
    EXPECT_EQ(checks::artifact(
                  "answer",
                  receiptCheckMembers("{\"answer_sha256\":\"" + digest + "\",\"answer_bytes\":0,\"answer_ref\":null}"),
                  r1),
              checks::Artifact{});
}

TEST(NativeProjectResponderReceiptMemberChecksTest, ChecksDigestsIdentifiersAndDates) {
    const std::string lower(64, 'a');
    EXPECT_EQ(checks::digest(lower, "binding_sha256"), lower);
    // A digest is exactly 64 lower-case hexadecimal digits. Upper case, 63 or 65 characters, and
    // an absent value fail with the same code.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(std::string(64, 'A')), std::optional<std::string>(std::string(63, 'a')),
          std::optional<std::string>(std::string(65, 'a')), std::optional<std::string>()}) {
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::digest(bad, "binding_sha256"); }),
                  "invalidContract:invalid_binding_sha256");
    }
    // 128 characters is the longest identifier accepted, and 129 fails below. Dots, dashes and
    // underscores are allowed inside, but a dash or a dot may not come first.
    for (const std::string& good : std::vector<std::string>{"a", "A-1.b_c", std::string(128, 'x')}) {
        EXPECT_EQ(checks::safeID(good, "project_id"), good);
    }
    for (const std::string& bad :
         std::vector<std::string>{"", "-a", ".a", std::string(129, 'x'), "a b", "caf\xc3\xa9"}) {
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::safeID(bad, "project_id"); }),
                  "invalidContract:invalid_project_id")
            << bad;
    }
    // Fractions of a second must survive parsing, here down to the millisecond.
    EXPECT_EQ(checks::date(std::string("2025-01-02T03:04:05Z"), "started_at") + std::chrono::milliseconds(123),
              checks::date(std::string("2025-01-02T03:04:05.123Z"), "started_at"));
    // At an offset of +09:00, 03:04:05 is 18:04:05 UTC on the day before, so nine hours must be
    // added to reach 03:04:05Z.
    EXPECT_EQ(checks::date(std::string("2025-01-02T03:04:05+09:00"), "started_at") + std::chrono::hours(9),
              checks::date(std::string("2025-01-02T03:04:05Z"), "started_at"));
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>("yesterday")}) {
        EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::date(bad, "finished_at"); }),
                  "invalidContract:invalid_finished_at");
    }
}

TEST(NativeProjectResponderReceiptMemberChecksTest, ReadsMembersByExactType) {
    // Number literals are on here, so that 5 and 1.0 can be told apart by how they are written.
    const auto members = receiptCheckMembers("{\"s\":\"x\",\"n\":null,\"i\":5,\"f\":1.0,\"b\":true}", true);
    EXPECT_EQ(checks::nullableString(members, "s"), "x");
    EXPECT_EQ(checks::nullableString(members, "n"), std::nullopt);
    // nullableString accepts a string or null. Another type gives "invalid_" and the key, while an
    // absent key gives "missing_" and the key.
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::nullableString(members, "i"); }), "invalidContract:invalid_i");
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::nullableString(members, "z"); }), "invalidContract:missing_z");
    EXPECT_EQ(checks::intValue(members, "i"), 5);
    // 1.0 equals a whole number but is not written as one, so it gives no integer. Likewise 5 is
    // not taken as a boolean below.
    EXPECT_EQ(checks::intValue(members, "f"), std::nullopt);
    EXPECT_EQ(checks::boolValue(members, "b"), true);
    EXPECT_EQ(checks::boolValue(members, "i"), std::nullopt);
    EXPECT_EQ(checks::string(members, "i"), std::nullopt);
    EXPECT_EQ(checks::stringValue(members, "s"), "x");
    // A member whose value is null is present, so a pointer comes back; only an absent member
    // gives nullptr. The assertion is fatal, as the lines after it rely on that distinction.
    ASSERT_NE(checks::valueIfPresent(members, "n"), nullptr);
    EXPECT_EQ(checks::valueIfPresent(members, "z"), nullptr);
    EXPECT_EQ(receiptCheckOutcome([&] { (void)checks::value(members, "z"); }), "invalidContract:missing_z");

    // Both required names must be there, the optional one may be, and no other name may. The last
    // argument of exactFields becomes part of the code, as in invalid_request_fields.
    const std::array<std::string_view, 2> required{"a", "b"};
    const std::array<std::string_view, 1> optional{"c"};
    const struct {
        std::string json;
        std::string outcome;
    } cases[] = {
        {"{\"a\":1,\"b\":2}", "ok"},
        {"{\"a\":1,\"b\":2,\"c\":3}", "ok"},
        {"{\"a\":1}", "invalidContract:invalid_request_fields"},
        {"{\"a\":1,\"b\":2,\"note\":3}", "invalidContract:invalid_request_fields"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(receiptCheckOutcome(
                      [&] { checks::exactFields(receiptCheckMembers(c.json), required, optional, "request"); }),
                  c.outcome)
            << c.json;
    }
}

TEST(NativeProjectResponderReceiptMemberChecksTest, AcceptsOnlyALoopbackLocalModelEndpoint) {
    const auto request = receiptCheckMembers("{\"model\":\"qwen3\"}");
    const auto outcome = [&](const std::string& command) {
        // The parsed value is held in a local because std::get returns a reference into it, which
        // must stay valid during the call below.
        const JSONValue value = JSONParser(command).parse();
        return receiptCheckOutcome([&] {
            EXPECT_EQ(checks::verifyLocalQwenCommand(request, std::get<JSONValue::Array>(value.value)), "qwen3");
        });
    };
    const auto endpoint = [](const std::string& url) { return "[\"local-qwen-http\",\"" + url + "\",\"qwen3\"]"; };
    // The scheme may be in either case, the port may be left out, and one closing slash is
    // allowed. Both the IPv4 and the bracketed IPv6 loopback address count.
    for (const std::string good :
         {"HTTP://127.0.0.1", "http://127.0.0.1:11434/", "http://127.0.0.1/", "http://[::1]", "http://[::1]:8080"}) {
        EXPECT_EQ(outcome(endpoint(good)), "ok") << good;
    }
    const std::string refused = "invalidContract:local_qwen_endpoint_invalid";
    // Even localhost is refused, because it is a name that has to be resolved and not an address.
    // Also refused are another scheme, a path, port 0, a query, a fragment, user details, another
    // address and a missing scheme.
    for (const std::string bad :
         {"https://127.0.0.1", "http://localhost", "http://127.0.0.1/v1", "http://127.0.0.1:0", "http://127.0.0.1?q",
          "http://127.0.0.1#f", "http://u@127.0.0.1", "http://u:p@127.0.0.1", "http://10.0.0.1", "127.0.0.1:80"}) {
        EXPECT_EQ(outcome(endpoint(bad)), refused) << bad;
    }
    // The command must have exactly three elements: the fixed first word, the endpoint as a
    // string, and the same model as the request names.
    for (const std::string& bad :
         {std::string("[\"local-qwen-http\",\"http://127.0.0.1\"]"),
          std::string("[\"local-qwen-http\",\"http://127.0.0.1\",\"qwen3\",\"x\"]"),
          std::string("[\"local-qwen-http\",\"http://127.0.0.1\",\"other\"]"),
          std::string("[\"curl\",\"http://127.0.0.1\",\"qwen3\"]"), std::string("[\"local-qwen-http\",1,\"qwen3\"]")}) {
        EXPECT_EQ(outcome(bad), refused) << bad;
    }
    EXPECT_EQ(receiptCheckOutcome([&] {
                  (void)checks::verifyLocalQwenCommand(
                      receiptCheckMembers("{\"model\":7}"),
                      std::get<JSONValue::Array>(JSONParser(endpoint("http://127.0.0.1")).parse().value));
              }),
              refused);
}

TEST(NativeProjectResponderReceiptMemberChecksTest, LongStringsStopAtEveryQuoteEscapeAndControlByte) {
    // Strings are passed over eight bytes at a time; what matters may stand at any offset.
    for (std::size_t offset = 0; offset < 20; ++offset) {
        // Offsets 0 to 19 cover each position within an eight-byte step and go past two whole
        // steps. The 17 bytes after the special byte leave room for more full steps once scanning
        // resumes.
        const std::string before(offset, 'a');
        const std::string after(17, 'b');
        EXPECT_EQ(std::get<std::string>(JSONParser("\"" + before + "\\\"" + after + "\"").parse().value),
                  before + "\"" + after);
        EXPECT_EQ(std::get<std::string>(JSONParser("\"" + before + "\"").parse().value), before);
        // A raw tab is not allowed inside a JSON string; it would have to be written as an escape.
        EXPECT_EQ(receiptCheckOutcome([&] { (void)JSONParser("\"" + before + "\t" + after + "\"").parse(); }),
                  "invalidContract:invalid_json_control_character");
        // The bare quote ends the string early, so the b that follows stands where a comma or a
        // closing bracket is due. A scan that ran past the quote would not give this code.
        EXPECT_EQ(receiptCheckOutcome([&] { (void)JSONParser("[\"" + before + "\"" + after + "\"]").parse(); }),
                  "invalidContract:invalid_json_delimiter");
        EXPECT_EQ(receiptCheckOutcome([&] { (void)JSONParser("\"" + before + after).parse(); }),
                  "invalidContract:unterminated_json_string");
    }
}

TEST(NativeProjectResponderReceiptMemberChecksTest, ValuesCompareUnderCanonicalEquivalence) {
    // Number literals are on, so numbers are compared as written: the rows below expect 1 and 1.0,
    // and also 1.0 and 1.00, to be different.
    const auto parsed = [](const std::string& text) { return JSONParser(text, true).parse(); };
    // Member order does not count; composed and decomposed texts are the same text.
    EXPECT_EQ(parsed("{\"a\":[1,\"\\u00e9\"],\"b\":null}"), parsed("{\"b\":null,\"a\":[1,\"e\\u0301\"]}"));
    // The equivalence holds for member names as well as for values.
    EXPECT_EQ(parsed("{\"\\u00e9\":true}"), parsed("{\"e\\u0301\":true}"));
    for (const auto& [a, b] :
         std::vector<std::pair<std::string, std::string>>{{"1", "1.0"},
                                                          {"1.0", "1.00"},
                                                          {"false", "0"},
                                                          {"[1,2]", "[2,1]"},
                                                          {"{\"a\":1}", "{\"a\":1,\"b\":1}"},
                                                          {"{\"a\":1,\"c\":1}", "{\"a\":1,\"b\":1}"},
                                                          {"null", "\"\""}}) {
        EXPECT_FALSE(parsed(a) == parsed(b)) << a << " " << b;
    }
}

} // namespace
} // namespace tavrix
