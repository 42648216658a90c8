// Propose, confirm and read of selected workspace files, with every identity pinned.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix::NativeScopedFileReadRuntimeTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeScopedFileReadError;
using Runtime = NativeScopedFileReadRuntime;
using test::makeDirectory;
using test::writeFile;

// Builds a draft that passes the scope check for the root id "project-1" and the files a.txt and
// docs/b.txt. The workspace's own b.txt is left out of both the read set and the allow list, and
// the rows for files outside those lists depend on that gap.
NativeScopeDraft taskDraft(std::string root = "project-1") {
    NativeScopeDraft draft;
    draft.projectRoot = std::move(root);
    draft.allow = {"docs", "a.txt"};
    draft.deny = {"docs/private"};
    draft.fileAccess = NativeScopeFileAccess{};
    draft.fileAccess->readSet = {"a.txt", "docs/b.txt"};
    return draft;
}

class ScopedFileReadTest : public test::SandboxTest {
  protected:
    // The byte counts matter as well as the names: "alpha" has 5 bytes and "bravo!" has 6, so a
    // limit of 5 separates a.txt from b.txt. The two files named b.txt hold different text, so a
    // read that lost the folder part would show up.
    void SetUp() override {
        root = makeDirectory(sandbox.work() / "project");
        writeFile(root / "a.txt", "alpha");
        writeFile(root / "b.txt", "bravo!");
        writeFile(root / "docs" / "b.txt", "docs bravo");
    }
    // Proposes without a task scope. Tests that need a draft or another root call runtime.prepare
    // directly.
    NativeScopedFileReadScope prepare(const std::vector<std::string>& files, std::vector<std::string> denied = {},
                                      std::int64_t limit = 65536) {
        return runtime.prepare(root, files, denied, limit);
    }

    // Scopes and approvals belong to the instance that made them, so a test has to prepare,
    // confirm and read through this same object.
    Runtime runtime;
    fs::path root;
};

// Malformed selections are refused before anything is opened.
TEST_F(ScopedFileReadTest, RefusesMalformedSelectionsBeforeOpeningAnything) {
    std::vector<std::string> tooMany;
    // Fills f0 to f128, which makes 129 well-formed and distinct names, so that row can fail on
    // the count alone.
    for (int i = 0; i < 129; ++i)
        tooMany.push_back("f" + std::to_string(i));
    struct Row {
        const char* label;
        std::vector<std::string> files;
        std::int64_t limit;
        // When true, the row passes a valid draft but no root id, so the draft has nothing to be
        // matched against.
        bool taskScopeOnly;
    };
    // Most of these names describe files that do not exist. The refusal must come from the text of
    // the selection, since a lookup would give another error. The upper limit row is 1,048,576 +
    // 1.
    const Row rows[] = {
        {"dot-dot", {"a/../b"}, 10, false},
        {"leading dot", {"./a"}, 10, false},
        {"double slash", {"a//b"}, 10, false},
        {"absolute", {"/a"}, 10, false},
        {"colon", {"a:b"}, 10, false},
        {"star", {"a*"}, 10, false},
        {"backslash", {"a\\b"}, 10, false},
        {"twice", {"a.txt", "a.txt"}, 10, false},
        {"no files", {}, 10, false},
        {"129 files", tooMany, 10, false},
        {"limit 0", {"a.txt"}, 0, false},
        {"limit over 1 MiB", {"a.txt"}, 1'048'577, false},
        {"task scope without root id", {"a.txt"}, 10, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The fault waits on the first call that can be made to fail. If prepare reached the file
        // system before finishing its checks, the fault would fire and the last expectation of the
        // loop would fail.
        fault::Scope firstCall(1, EIO);
        if (row.taskScopeOnly) {
            EXPECT_THROW_CASE((void)runtime.prepare(root, row.files, {}, row.limit, taskDraft(), std::nullopt),
                              Failure::invalidScope);
        } else {
            EXPECT_THROW_CASE((void)prepare(row.files, {}, row.limit), Failure::invalidScope);
        }
        EXPECT_FALSE(fault::fired());
    }
}

// Links anywhere, folders and hard-linked files are refused; the limit is inclusive.
TEST_F(ScopedFileReadTest, RefusesUnsafeObjectsAndFilesOverTheLimit) {
    // The link leads to the valid project root and a.txt exists behind it, so the link itself is
    // the sole reason for the refusal.
    fs::create_directory_symlink(root, sandbox.work() / "link");
    EXPECT_THROW_CASE((void)runtime.prepare(sandbox.work() / "link", {"a.txt"}, {}, 10), Failure::unsafeFilesystem);
    const fs::path twice = makeDirectory(sandbox.work() / "twice");
    fs::create_directory_symlink(root, twice / "inner");
    EXPECT_THROW_CASE((void)runtime.prepare(twice / "inner", {"a.txt"}, {}, 10), Failure::unsafeFilesystem);

    fs::create_symlink(root / "a.txt", root / "link.txt");
    makeDirectory(root / "folder");
    writeFile(root / "shared.txt", "x");
    // The second name raises the link count of shared.txt to 2. It is still a plain file of one
    // byte, but its content can be changed through a name outside the selection.
    fs::create_hard_link(root / "shared.txt", root / "shared-2.txt");
    for (const char* name : {"link.txt", "folder", "shared.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_CASE((void)prepare({name}), Failure::unsafeFilesystem);
    }
    // a.txt has exactly 5 bytes and passes a limit of 5, while b.txt with 6 bytes is one over.
    EXPECT_NO_THROW((void)prepare({"a.txt"}, {}, 5));
    EXPECT_THROW_CASE((void)prepare({"b.txt"}, {}, 5), Failure::fileTooLarge);
}

// A denied folder covers what lies below it, not names that merely start alike.
TEST_F(ScopedFileReadTest, DeniedPathsCoverTheirFolderOnly) {
    writeFile(root / "secret" / "a.txt", "s");
    // "secretary.txt" begins with the text "secret" but is not below that folder. A plain prefix
    // comparison would refuse it, so the match has to end at a path separator.
    writeFile(root / "secretary.txt", "t");
    EXPECT_THROW_CASE((void)prepare({"secret/a.txt"}, {"secret"}), Failure::denied);
    const auto scope = prepare({"secretary.txt"}, {"secret"});
    EXPECT_EQ(scope.deniedPaths(), std::vector<std::string>{"secret"});
}

// The task scope must be an authority-free candidate whose read set, allow and deny lists cover the file.
TEST_F(ScopedFileReadTest, ChecksTheTaskScope) {
    struct Row {
        const char* label;
        // A plain function pointer is enough here because none of the lambdas captures anything.
        void (*edit)(NativeScopeDraft&);
        std::vector<std::string> files;
        Failure expected;
    };
    // Each row spoils one thing in an otherwise valid draft. A draft that is itself unacceptable
    // gives invalidScope, while a sound draft that does not cover the file gives denied. The
    // "outside allow" row first adds b.txt to the read set, so that the allow list is what refuses
    // it.
    const Row rows[] = {
        {"other status", [](NativeScopeDraft& d) { d.status = "approved"; }, {"a.txt"}, Failure::invalidScope},
        {"authority", [](NativeScopeDraft& d) { d.authority = "read"; }, {"a.txt"}, Failure::invalidScope},
        {"file IO started", [](NativeScopeDraft& d) { d.fileIOStarted = true; }, {"a.txt"}, Failure::invalidScope},
        {"no file access", [](NativeScopeDraft& d) { d.fileAccess.reset(); }, {"a.txt"}, Failure::invalidScope},
        {"129 entries",
         [](NativeScopeDraft& d) {
             // The surplus is put in the write set although the request is a read, which shows
             // that lists unrelated to the request are bounded too.
             for (int i = 0; i < 129; ++i)
                 d.fileAccess->writeSet.push_back("w" + std::to_string(i));
         },
         {"a.txt"},
         Failure::invalidScope},
        {"repeat", [](NativeScopeDraft& d) { d.allow.push_back("docs"); }, {"a.txt"}, Failure::invalidScope},
        {"outside read set", [](NativeScopeDraft&) {}, {"b.txt"}, Failure::denied},
        {"outside allow",
         [](NativeScopeDraft& d) { d.fileAccess->readSet.push_back("b.txt"); },
         {"b.txt"},
         Failure::denied},
        {"equal to deny", [](NativeScopeDraft& d) { d.deny = {"a.txt"}; }, {"a.txt"}, Failure::denied},
        {"below deny", [](NativeScopeDraft& d) { d.deny = {"docs"}; }, {"docs/b.txt"}, Failure::denied},
        {"above deny", [](NativeScopeDraft& d) { d.deny = {"docs/b.txt/x"}; }, {"docs/b.txt"}, Failure::denied},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A new draft for each row keeps one row's edit from reaching the next.
        NativeScopeDraft draft = taskDraft();
        row.edit(draft);
        EXPECT_THROW_CASE((void)runtime.prepare(root, row.files, {}, 100, draft, std::string("project-1")),
                          row.expected);
    }
    // The draft is the unedited one here, so the mismatch between "project-1" and "project-2" is
    // the single cause.
    EXPECT_THROW_CASE((void)runtime.prepare(root, {"a.txt"}, {}, 100, taskDraft(), std::string("project-2")),
                      Failure::invalidScope);

    const NativeScopeDraft draft = taskDraft();
    // docs/b.txt is allowed through its folder "docs", and a.txt by its own entry.
    const auto scope = runtime.prepare(root, {"docs/b.txt", "a.txt"}, {}, 100, draft, std::string("project-1"));
    const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
    EXPECT_EQ(toString(runtime.read(scope, approval, "docs/b.txt", draft).content), "docs bravo");
    NativeScopeDraft changed = draft;
    // Widening the allow list would still cover a.txt, yet the read is refused: the draft given to
    // read must be the one the scope was prepared with. Leaving the draft out counts as a change
    // too.
    changed.allow.push_back("more");
    EXPECT_THROW_CASE((void)runtime.read(scope, approval, "a.txt", changed), Failure::staleScope);
    EXPECT_THROW_CASE((void)runtime.read(scope, approval, "a.txt", std::nullopt), Failure::staleScope);
}

// The digest is the SHA-256 of the sorted compact payload, independent of the selection's order.
TEST_F(ScopedFileReadTest, DigestIsTheHashOfTheCanonicalPayload) {
    // Both lists are given out of order on purpose, and the expectations below see them sorted.
    const auto scope = prepare({"b.txt", "a.txt"}, {"z", "secret"}, 4096);
    ASSERT_EQ(scope.selectedFiles().size(), 2U);
    EXPECT_EQ(scope.selectedFiles()[0].relativePath, "a.txt");
    EXPECT_EQ(scope.deniedPaths(), (std::vector<std::string>{"secret", "z"}));

    struct stat rootStatus {};
    ASSERT_EQ(::stat(root.c_str(), &rootStatus), 0);
    std::string files;
    // The names are walked in sorted order because the expected payload lists the files that way,
    // whatever order was selected.
    for (const char* name : {"a.txt", "b.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((root / name).c_str(), &st), 0);
        if (!files.empty()) files += ",";
        // The keys stand in alphabetical order without any spaces. The hash covers the exact
        // bytes, so a moved key or an added space would give another digest.
        files += "{\"byteCount\":" + std::to_string(st.st_size) +
                 ",\"changedNanoseconds\":" + std::to_string(st.st_ctim.tv_nsec) +
                 ",\"changedSeconds\":" + std::to_string(st.st_ctim.tv_sec) +
                 ",\"device\":" + std::to_string(static_cast<std::uint64_t>(st.st_dev)) +
                 ",\"inode\":" + std::to_string(st.st_ino) +
                 ",\"modifiedNanoseconds\":" + std::to_string(st.st_mtim.tv_nsec) +
                 ",\"modifiedSeconds\":" + std::to_string(st.st_mtim.tv_sec) + ",\"relativePath\":\"" + name + "\"}";
    }
    // Built by hand instead of with a JSON library, so the format is pinned independently. The
    // root path goes in unescaped, which works as long as the sandbox path holds no character that
    // JSON must escape. No task scope was given, and the payload has no key for one.
    const std::string payload =
        "{\"deniedPaths\":[\"secret\",\"z\"],\"maxBytesPerFile\":4096,\"rootDevice\":" +
        std::to_string(static_cast<std::uint64_t>(rootStatus.st_dev)) +
        ",\"rootInode\":" + std::to_string(rootStatus.st_ino) + ",\"rootPath\":\"" + root.string() +
        "\",\"schema\":\"tavrix.native_scoped_file_read.v1\",\"selectedFiles\":[" + files + "]}";
    EXPECT_EQ(scope.scopeDigest(), sha256Hex(payload));
    EXPECT_EQ(prepare({"a.txt", "b.txt"}, {"secret", "z"}, 4096).scopeDigest(), scope.scopeDigest());
    // The static function must reach the same digest from the scope's own values, so a digest can
    // be recomputed without an instance.
    EXPECT_EQ(Runtime::scopeDigest(scope.rootPath(), scope.rootDevice(), scope.rootInode(), scope.selectedFiles(),
                                   scope.deniedPaths(), 4096, std::nullopt),
              scope.scopeDigest());
}

// Approvals need an explicit confirmation of the exact digest and belong to one instance.
TEST_F(ScopedFileReadTest, ConfirmationIsExplicitExactAndBoundToItsInstance) {
    Runtime other;
    const auto scope = prepare({"a.txt"});
    const auto otherScope = other.prepare(root, {"a.txt"}, {}, 65536);
    EXPECT_THROW_CASE((void)runtime.confirm(scope, scope.scopeDigest(), false), Failure::confirmationRequired);
    // A foreign scope with the flag off reports the missing confirmation, while a foreign scope
    // with the flag on reports invalidScope further down. The flag is therefore checked before
    // ownership.
    EXPECT_THROW_CASE((void)runtime.confirm(otherScope, otherScope.scopeDigest(), false),
                      Failure::confirmationRequired);
    std::string offByOne = scope.scopeDigest();
    // Swaps the last digit for a different one, so the text keeps its length and stays valid
    // hexadecimal. A check of the form alone would let it through.
    offByOne.back() = offByOne.back() == '0' ? '1' : '0';
    EXPECT_THROW_CASE((void)runtime.confirm(scope, offByOne, true), Failure::staleScope);
    EXPECT_THROW_CASE((void)other.confirm(scope, scope.scopeDigest(), true), Failure::invalidScope);

    const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
    // Reading with another instance's scope fails on the scope. With its own scope but a foreign
    // approval, the same instance fails on the approval instead.
    EXPECT_THROW_CASE((void)other.read(scope, approval, "a.txt", std::nullopt), Failure::invalidScope);
    EXPECT_THROW_CASE((void)other.read(otherScope, approval, "a.txt", std::nullopt), Failure::confirmationRequired);
    EXPECT_THROW_CASE((void)runtime.read(scope, std::nullopt, "a.txt", std::nullopt), Failure::confirmationRequired);
    const auto secondScope = prepare({"a.txt", "b.txt"});
    // a.txt is part of both selections, but the approval covers the scope it was given for, not
    // the file.
    EXPECT_THROW_CASE((void)runtime.read(secondScope, approval, "a.txt", std::nullopt), Failure::confirmationRequired);
}

// A read returns the whole file and its SHA-256, and may be repeated under one approval.
TEST_F(ScopedFileReadTest, ReadsTheWholeSelectedFile) {
    const auto scope = prepare({"a.txt", "docs/b.txt"});
    const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
    // Taken after prepare and confirm, so the comparison below covers just the two reads and would
    // reveal a descriptor left open by either.
    const std::size_t before = test::openDescriptorCount();
    const auto result = runtime.read(scope, approval, "docs/b.txt", std::nullopt);
    EXPECT_EQ(result.relativePath, "docs/b.txt");
    EXPECT_EQ(toString(result.content), "docs bravo");
    // A fixed value is used so that the expectation does not pass through the project's own
    // SHA-256 code.
    EXPECT_EQ(result.contentSHA256, "f3b83984d78ca17e636c1289e66cfbb38868c991995ec33ef758598aa6bcc073");
    EXPECT_EQ(runtime.read(scope, approval, "docs/b.txt", std::nullopt), result);
    EXPECT_EQ(test::openDescriptorCount(), before);
    // b.txt exists and is a proper name but was not selected, hence denied. "a:b" is refused for
    // its form before the selection matters.
    EXPECT_THROW_CASE((void)runtime.read(scope, approval, "b.txt", std::nullopt), Failure::denied);
    EXPECT_THROW_CASE((void)runtime.read(scope, approval, "a:b", std::nullopt), Failure::invalidScope);
}

// Any change of the file's times or of the root folder since the proposal is stale.
TEST_F(ScopedFileReadTest, RefusesFilesAndRootsChangedSinceTheProposal) {
    {
        const auto scope = prepare({"a.txt"});
        const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
        // UTIME_OMIT leaves the access time alone and only the modification time is set. Content
        // and size stay as they were, so a check of those two would miss the change.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0), 0);
        EXPECT_THROW_CASE((void)runtime.read(scope, approval, "a.txt", std::nullopt), Failure::staleScope);
    }
    {
        // A new proposal is needed because the file's times were changed above, and the earlier
        // scope would be stale for that reason already.
        const auto scope = prepare({"a.txt"});
        const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
        // The old folder is kept under another name, so the new one at the same path must have a
        // different inode. The path and the text of a.txt are the same as before.
        fs::rename(root, sandbox.work() / "old-project");
        makeDirectory(root);
        fs::copy_file(sandbox.work() / "old-project" / "a.txt", root / "a.txt");
        EXPECT_THROW_CASE((void)runtime.read(scope, approval, "a.txt", std::nullopt), Failure::staleScope);
    }
}

// Secret-bearing names can be proposed and confirmed but never read.
TEST_F(ScopedFileReadTest, SecretNamesCannotBeRead) {
    for (const char* name : {"id_rsa", ".env"}) {
        SCOPED_TRACE(name);
        writeFile(root / name, "secret");
        // Neither prepare nor confirm objects to the name, so the refusal has to be made by read
        // even with a valid approval in hand.
        const auto scope = prepare({name});
        const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
        EXPECT_THROW_CASE((void)runtime.read(scope, approval, name, std::nullopt), Failure::unsafeFilesystem);
    }
}

// Only exactly {"relative_path": "<text>"} under the read tool's name is a proposal.
TEST(ScopedFileReadProposal, DecodesOnlyTheExactProposal) {
    const auto call = [](std::string name, std::string arguments) {
        return NativeStudioToolCall{"call-1", std::move(name), std::move(arguments)};
    };
    EXPECT_EQ(Runtime::proposedRelativePath(call("tavrix_read_selected_file", R"({"relative_path":"a.txt"})")),
              "a.txt");
    // Supplies the filler for the "4,097 bytes" row. The text around the path takes 18 bytes
    // before and 2 after, so 4097 - 20 = 4,077 letters bring the arguments to 4,097.
    const std::string longPath(4100, 'a');
    struct Row {
        const char* label;
        NativeStudioToolCall call;
    };
    const Row rows[] = {
        {"other name", call("tavrix_read_file", R"({"relative_path":"a.txt"})")},
        {"4,097 bytes",
         call("tavrix_read_selected_file", R"({"relative_path":")" + longPath.substr(0, 4097 - 20) + "\"}")},
        {"second key", call("tavrix_read_selected_file", R"({"relative_path":"a.txt","x":1})")},
        {"number", call("tavrix_read_selected_file", R"({"relative_path":7})")},
        {"no key", call("tavrix_read_selected_file", R"({})")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Runtime::proposedRelativePath(row.call), Failure::denied);
    }
    // Guards the arithmetic of that row: if the fixed text changed, the row might be testing
    // another length without anyone noticing.
    EXPECT_EQ(rows[1].call.argumentsJSON.size(), 4097U);
    // Returns the dynamic type name and the message of what the body throws, or two empty strings
    // when it returns normally.
    const auto thrown = [](auto&& body) -> std::pair<std::string, std::string> {
        try {
            body();
        } catch (const std::exception& error) {
            return {typeid(error).name(), error.what()};
        }
        return {};
    };
    const auto fromReader = thrown([] { (void)NativeHandoffJSON::object(toBytes("not json")); });
    // Without this check, two bodies that both failed to throw would compare equal below.
    EXPECT_FALSE(fromReader.first.empty());
    // Text that is not JSON is not turned into denied. The JSON reader's own exception comes
    // through with its type and message unchanged.
    EXPECT_EQ(thrown([&] { (void)Runtime::proposedRelativePath(call("tavrix_read_selected_file", "not json")); }),
              fromReader);
}

// A failing system call anywhere in prepare, confirm or read is reported as a typed refusal.
TEST_F(ScopedFileReadTest, FailingSystemCallsAreTypedRefusals) {
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::staleScope},
        [&] {
            // The scope is prepared inside the body, so every run of it starts from a new proposal
            // and the fault can strike in any of the three steps.
            const auto scope = prepare({"a.txt", "docs/b.txt"});
            const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
            // Holds for a run that gets this far, so a fault that was swallowed could not pass off
            // wrong content as a success.
            EXPECT_EQ(toString(runtime.read(scope, approval, "docs/b.txt", std::nullopt).content), "docs bravo");
        },
        [](bool threw) { EXPECT_TRUE(threw); });
}

} // namespace
} // namespace tavrix::NativeScopedFileReadRuntimeTests
