// The preserving settings writer: merges through the single-value editor, keeps a private
// backup, refuses links and files changed by someone else, and fails without half-writes.
#include "foundation/NativePreservingJSONFile.hpp"

#include "foundation/AtomicFileWriter.hpp"
#include "foundation/FaultInjection.hpp"
#include "foundation/NativeJSONSetting.hpp"
#include "foundation/NativeManualTransfer.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <tuple>

namespace tavrix {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace P = NativePreservingJSONFile;
using P::Updates;

constexpr auto invalid = NativePreservingJSONFileError::invalid;

std::string mergedText(std::string_view text, const json& updates) {
    return toString(P::merged(asBytes(text), updates.get<Updates>()));
}

// Names in the folder other than the settings file and its backup.
std::vector<std::string> strayNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "settings.json" && name != "settings.json.tavrix-backup") names.push_back(name);
    }
    return names;
}

struct stat linkStatus(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class PreservingJSONFileTest : public test::SandboxTest {
protected:
    fs::path folder = test::makeDirectory(sandbox.work() / "settings", 0700);
    fs::path file = folder / "settings.json";
    fs::path backup = folder / "settings.json.tavrix-backup";
    const std::string original = "{\n  \"model\": \"a\",\n  \"keep\": [1, 2.50],\n  \"nested\": {\"c\": \"x\"}\n}\n";
};

// Merging edits the text in place: untouched keys and formatting stay, new members come
// after the existing ones in ascending key order, and an empty map changes nothing.
TEST(NativePreservingJSONFile, MergedKeepsUntouchedText) {
    const std::tuple<const char*, const char*, json, const char*> rows[] = {
        {"nested keeps untouched keys", R"({"a": {"c": 1}, "z": 2.50})", json{{"a", {{"b", 1}}}},
         R"({"a": {"c": 1,"b":1}, "z": 2.50})"},
        {"new members in key order", "{}", json{{"z", 1}, {"m", 2}}, R"({"m":2,"z":1})"},
        {"replace and insert deep", R"({"a":{"b":"old"}})", json{{"a", {{"b", "new"}, {"c", {{"d", true}}}}}},
         R"({"a":{"b":"new","c":{"d":true}}})"},
        {"empty map changes nothing", R"({ "a" : 1 })", json{{"missing", json::object()}, {"a", json::object()}},
         R"({ "a" : 1 })"},
        {"array replaces as a whole", R"({"a":[1,2]})", json{{"a", json::array({"x"})}}, R"({"a":["x"]})"},
    };
    for (const auto& [label, text, updates, expected] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(mergedText(text, updates), expected);
    }
}

// A refused update stops the merge; the editor's message passes through unchanged.
TEST(NativePreservingJSONFile, MergedPassesEditorErrorsThrough) {
    EXPECT_THROW_MESSAGE((void)mergedText(R"({"a":"text"})", json{{"a", 1}}), NativeJSONSettingError::invalid,
                         "기존 설정값의 형식이 달라 저장하지 않았습니다.");
    EXPECT_THROW_MESSAGE((void)mergedText("[]", json::object()), NativeJSONSettingError::invalid,
                         "설정의 최상위 값이 JSON object가 아닙니다.");
}

// A save keeps the previous bytes in a 0600 single-link backup, keeps the file's own mode,
// and the next save replaces the backup with what the first one wrote.
TEST_F(PreservingJSONFileTest, SaveKeepsPreviousBytesInPrivateBackup) {
    test::writeFile(file, original, 0644);
    P::writeMerged(json{{"model", "b"}, {"nested", {{"d", 1}}}}.get<Updates>(), file);
    const std::string first = "{\n  \"model\": \"b\",\n  \"keep\": [1, 2.50],\n  \"nested\": {\"c\": \"x\",\"d\":1}\n}\n";
    EXPECT_EQ(test::readFile(file), first);
    EXPECT_EQ(test::readFile(backup), original);
    EXPECT_EQ(test::fileMode(backup), 0600u);
    EXPECT_EQ(linkStatus(backup).st_nlink, 1u);
    EXPECT_EQ(test::fileMode(file), 0644u);

    P::writeRawJSON(R"({"model":"c"})", asBytes(first), file);
    EXPECT_EQ(test::readFile(file), R"({"model":"c"})");
    EXPECT_EQ(test::readFile(backup), first);
    EXPECT_EQ(test::fileMode(backup), 0600u);
    EXPECT_TRUE(strayNames(folder).empty());
}

// A settings file that is a symbolic link is never saved through: no backup, target unchanged.
TEST_F(PreservingJSONFileTest, SymlinkedSettingsFileIsRefused) {
    const fs::path target = sandbox.work() / "target.json";
    test::writeFile(target, original);
    fs::create_symlink(target, file);
    const std::string message = "심볼릭 링크 설정 파일은 저장하지 않습니다.";
    EXPECT_THROW_MESSAGE(P::writeMerged(json{{"model", "b"}}.get<Updates>(), file), invalid, message);
    EXPECT_THROW_MESSAGE(P::writeMergedOrCreate(json{{"model", "b"}}.get<Updates>(), file), invalid, message);
    EXPECT_THROW_MESSAGE(P::writeRawJSON("{}", asBytes(original), file), invalid, message);
    EXPECT_EQ(test::readFile(target), original);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(strayNames(folder), std::vector<std::string>{});
}

// A file that no longer holds what the caller read is refused before the backup is touched.
TEST_F(PreservingJSONFileTest, FileChangedSinceReadIsRefused) {
    test::writeFile(file, original);
    test::writeFile(backup, "earlier backup");
    EXPECT_THROW_MESSAGE(P::writeRawJSON("{}", asBytes("{\"model\":\"a\"}"), file), invalid,
                         "설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_EQ(test::readFile(backup), "earlier backup");
}

// A change while the backup is written is refused; the other program's bytes stay.
TEST_F(PreservingJSONFileTest, ChangeDuringBackupIsRefused) {
    test::writeFile(file, original);
    const auto otherProgram = [&] { test::writeFile(file, R"({"other":1})"); };
    EXPECT_THROW_MESSAGE(P::detail::writeVerified(asBytes("{}"), asBytes(original), file, otherProgram), invalid,
                         "백업 중 설정이 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    EXPECT_EQ(test::readFile(file), R"({"other":1})");
    EXPECT_EQ(test::readFile(backup), original);
}

// A backup path that is a folder, a link or a second hard link refuses the save untouched.
TEST_F(PreservingJSONFileTest, UnsafeBackupPathsAreRefused) {
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    const std::tuple<const char*, std::function<void()>, const char*> rows[] = {
        {"folder", [&] { fs::create_directory(backup); }, "비공개 백업 파일을 열 수 없습니다."},
        {"link", [&] { fs::create_symlink(elsewhere, backup); }, "백업 경로가 심볼릭 링크라 저장하지 않습니다."},
        {"hard link",
         [&] {
             test::writeFile(elsewhere, "shared");
             fs::create_hard_link(elsewhere, backup);
         },
         "백업은 현재 사용자 소유의 독립된 일반 파일이어야 합니다."},
    };
    for (const auto& [label, prepare, message] : rows) {
        SCOPED_TRACE(label);
        test::removeTree(folder);
        test::makeDirectory(folder, 0700);
        fs::remove(elsewhere);
        test::writeFile(file, original);
        prepare();
        EXPECT_THROW_MESSAGE(P::writeMerged(json{{"model", "b"}}.get<Updates>(), file), invalid, message);
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_TRUE(strayNames(folder).empty());
    }
    EXPECT_EQ(test::readFile(elsewhere), "shared");
}

// A missing file is created from "{}" with its missing folders (0700), the file 0600 and no backup.
TEST_F(PreservingJSONFileTest, MergeOrCreateMakesMissingFoldersAndFile) {
    const fs::path created = sandbox.work() / "new" / "deeper" / "model.json";
    P::writeMergedOrCreate(json{{"observe", true}, {"a", {{"b", 1}}}}.get<Updates>(), created);
    EXPECT_EQ(test::readFile(created), R"({"a":{"b":1},"observe":true})");
    EXPECT_EQ(test::fileMode(created), 0600u);
    EXPECT_EQ(test::fileMode(sandbox.work() / "new"), 0700u);
    EXPECT_EQ(test::fileMode(sandbox.work() / "new" / "deeper"), 0700u);
    EXPECT_FALSE(fs::exists(created.string() + ".tavrix-backup"));

    // Once it exists, the same call merges and keeps a backup.
    P::writeMergedOrCreate(json{{"observe", false}}.get<Updates>(), created);
    EXPECT_EQ(test::readFile(created), R"({"a":{"b":1},"observe":false})");
    EXPECT_EQ(test::readFile(created.string() + ".tavrix-backup"), R"({"a":{"b":1},"observe":true})");
}

// Paths that are not in standard form, or that pass through a folder link, create nothing.
TEST_F(PreservingJSONFileTest, MergeOrCreateRefusesOddPaths) {
    fs::create_directory_symlink(folder, sandbox.work() / "linked");
    const std::tuple<const char*, fs::path, const char*> rows[] = {
        {"dot-dot", sandbox.work() / "settings" / ".." / "x" / "m.json", "설정 경로를 확인할 수 없습니다."},
        {"dot", sandbox.work() / "." / "m.json", "설정 경로를 확인할 수 없습니다."},
        {"relative", fs::path("relative") / "m.json", "설정 경로를 확인할 수 없습니다."},
        {"below a folder link", sandbox.work() / "linked" / "m.json",
         "설정 폴더의 링크 또는 접근 오류를 거절했습니다."},
        {"below a file", file / "m.json", "설정 경로를 확인할 수 없습니다."},
    };
    test::writeFile(file, "{}");
    for (const auto& [label, path, message] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_MESSAGE(P::writeMergedOrCreate(json{{"a", 1}}.get<Updates>(), path), invalid, message);
    }
    EXPECT_FALSE(fs::exists(sandbox.work() / "x"));
    EXPECT_EQ(strayNames(folder), std::vector<std::string>{});
}

// Raw text must be a strict JSON object in UTF-8; a refusal writes nothing.
TEST_F(PreservingJSONFileTest, RawJSONMustBeStrictObject) {
    test::writeFile(file, original);
    EXPECT_THROW_MESSAGE(P::writeRawJSON("[1]", asBytes(original), file), NativeJSONSettingError::invalid,
                         "설정의 최상위 값이 JSON object가 아닙니다.");
    EXPECT_THROW_MESSAGE(P::writeRawJSON("{\"a\":\"\xFF\"}", asBytes(original), file), invalid,
                         "UTF-8 JSON만 저장할 수 있습니다.");
    EXPECT_THROW_CASE(P::writeMerged({}, folder / "missing.json"), NativePreservingJSONFileError::readFailed);
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_FALSE(fs::exists(backup));
}

// Every failing system call of a save gives a typed error and leaves no temporary file.
// Until the new file is renamed into place the old bytes stay; after it (the folder flush,
// the read-back) the new bytes are in place and the error says so. The backup never holds
// anything but the previous bytes (or nothing yet).
TEST_F(PreservingJSONFileTest, FaultsLeaveOldBytesAndNoTemporary) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const Updates updates = json{{"model", "b"}, {"added", {{"x", 1}}}}.get<Updates>();
    const auto reset = [&] {
        test::removeTree(folder);
        test::makeDirectory(folder, 0700);
        test::writeFile(file, original, 0640);
    };
    reset();
    int total = 0;
    {
        fault::Scope counting(0, 0);
        P::writeMerged(updates, file);
        total = fault::calls();
    }
    const std::string updated = test::readFile(file);
    ASSERT_GE(total, 20);
    int firstPublished = 0;
    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        reset();
        std::string error;
        try {
            fault::Scope scope(nth, EIO);
            P::writeMerged(updates, file);
        } catch (const Error<NativePreservingJSONFileError>& e) {
            error = e.caseName();
        } catch (const Error<AtomicFileWriterError>& e) {
            error = e.caseName();
        }
        EXPECT_FALSE(error.empty()) << "no typed error";
        const std::string now = test::readFile(file);
        if (now == updated) {
            if (firstPublished == 0) firstPublished = nth;
            EXPECT_TRUE(error == "directoryFlushFailed" || error == "readFailed") << error;
        } else {
            EXPECT_EQ(now, original);
            EXPECT_EQ(firstPublished, 0) << "old bytes came back after a later failure";
        }
        EXPECT_EQ(test::fileMode(file), 0640u);
        if (fs::exists(backup)) {
            // Empty when the failure came after the backup was opened but before it was written.
            const std::string kept = test::readFile(backup);
            EXPECT_TRUE(kept.empty() || kept == original) << kept;
            EXPECT_EQ(test::fileMode(backup), 0600u);
        }
        EXPECT_EQ(strayNames(folder), std::vector<std::string>{});
    }
    // Only the folder flush and the read-back come after the rename.
    EXPECT_GE(firstPublished, total - 6);
}

} // namespace
} // namespace tavrix
