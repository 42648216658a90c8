// The preserving settings writer: merges through the single-value editor, keeps a private
// backup, refuses links and files changed by someone else, and fails without half-writes.
#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/settings/NativeOutsideToolSettings.hpp"
#include "runtime/settings/RawConfigFiles.hpp"
#include "support/AnotherWriter.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
namespace fs = std::filesystem;
namespace P = NativePreservingJSONFile;
using P::Updates;

constexpr auto preservingJSONFileTestsInvalid = NativePreservingJSONFileError::invalid;

std::string mergedText(std::string_view text, const JSON& updates) {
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
    const std::tuple<const char*, const char*, JSON, const char*> rows[] = {
        {"nested keeps untouched keys", R"({"a": {"c": 1}, "z": 2.50})", JSON{{"a", {{"b", 1}}}},
         R"({"a": {"c": 1,"b":1}, "z": 2.50})"},
        {"new members in key order", "{}", JSON{{"z", 1}, {"m", 2}}, R"({"m":2,"z":1})"},
        {"replace and insert deep", R"({"a":{"b":"old"}})", JSON{{"a", {{"b", "new"}, {"c", {{"d", true}}}}}},
         R"({"a":{"b":"new","c":{"d":true}}})"},
        {"empty map changes nothing", R"({ "a" : 1 })", JSON{{"missing", JSON::object()}, {"a", JSON::object()}},
         R"({ "a" : 1 })"},
        {"array replaces as a whole", R"({"a":[1,2]})", JSON{{"a", JSON::array({"x"})}}, R"({"a":["x"]})"},
    };
    for (const auto& [label, text, updates, expected] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(mergedText(text, updates), expected);
    }
}

// A refused update stops the merge; the editor's message passes through unchanged.
TEST(NativePreservingJSONFile, MergedPassesEditorErrorsThrough) {
    EXPECT_THROW_MESSAGE((void)mergedText(R"({"a":"text"})", JSON{{"a", 1}}), NativeJSONSettingError::invalid,
                         "기존 설정값의 형식이 달라 저장하지 않았습니다.");
    EXPECT_THROW_MESSAGE((void)mergedText("[]", JSON::object()), NativeJSONSettingError::invalid,
                         "설정의 최상위 값이 JSON object가 아닙니다.");
}

// A save keeps the previous bytes in a 0600 single-link backup, keeps the file's own mode,
// and the next save replaces the backup with what the first one wrote.
TEST_F(PreservingJSONFileTest, SaveKeepsPreviousBytesInPrivateBackup) {
    test::writeFile(file, original, 0644);
    P::writeMerged(JSON{{"model", "b"}, {"nested", {{"d", 1}}}}.get<Updates>(), file);
    const std::string first =
        "{\n  \"model\": \"b\",\n  \"keep\": [1, 2.50],\n  \"nested\": {\"c\": \"x\",\"d\":1}\n}\n";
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
    EXPECT_THROW_MESSAGE(P::writeMerged(JSON{{"model", "b"}}.get<Updates>(), file), preservingJSONFileTestsInvalid,
                         message);
    EXPECT_THROW_MESSAGE(P::writeMergedOrCreate(JSON{{"model", "b"}}.get<Updates>(), file),
                         preservingJSONFileTestsInvalid, message);
    EXPECT_THROW_MESSAGE(P::writeRawJSON("{}", asBytes(original), file), preservingJSONFileTestsInvalid, message);
    EXPECT_EQ(test::readFile(target), original);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(strayNames(folder), std::vector<std::string>{});
}

// A file that no longer holds what the caller read is refused before the backup is touched.
TEST_F(PreservingJSONFileTest, FileChangedSinceReadIsRefused) {
    test::writeFile(file, original);
    test::writeFile(backup, "earlier backup");
    EXPECT_THROW_MESSAGE(P::writeRawJSON("{}", asBytes("{\"model\":\"a\"}"), file),
                         NativePreservingJSONFileError::changedMeanwhile,
                         "설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_EQ(test::readFile(backup), "earlier backup");
}

// A change while the backup is written is refused; the other program's bytes stay.
TEST_F(PreservingJSONFileTest, ChangeDuringBackupIsRefused) {
    test::writeFile(file, original);
    const auto otherProgram = [&] { test::writeFile(file, R"({"other":1})"); };
    EXPECT_THROW_MESSAGE(P::detail::writeVerified(asBytes("{}"), asBytes(original), file, otherProgram),
                         NativePreservingJSONFileError::changedMeanwhile,
                         "백업 중 설정이 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    EXPECT_EQ(test::readFile(file), R"({"other":1})");
    EXPECT_EQ(test::readFile(backup), original);
}

// Another program writing the file at each step of a save: a write before the replace is
// changedMeanwhile, one after it readbackMismatch, each its own case (never invalid); the other
// program's bytes stay. For a merge into a file, a raw edit, a data-root file under its lock, and
// a file made new (createNew: a file another program made first is a change too).
TEST_F(PreservingJSONFileTest, AnotherWriterIsToldAsWhatItIs) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const std::string other = R"({"other":1})";
    const Updates updates = JSON{{"model", "b"}}.get<Updates>();
    const fs::path ownFolder = test::makeDirectory(sandbox.dataRoot() / "state");
    const struct {
        const char* label;
        fs::path file;
        std::optional<std::string> start;
        std::function<void(const fs::path&)> save;
    } rows[] = {
        {"writeMerged", file, original, [&](const fs::path& at) { P::writeMerged(updates, at); }},
        {"writeRawJSON", file, original,
         [&](const fs::path& at) { P::writeRawJSON(R"({"model":"c"})", asBytes(original), at); }},
        {"writeMerged, a data-root file", ownFolder / "settings.json", original,
         [&](const fs::path& at) { P::writeMerged(updates, at, P::Folders::dataRoot); }},
        {"createNew", file, std::nullopt, [&](const fs::path& at) { P::createNew(asBytes(original), at); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto runs = test::forEachOtherWrite<NativePreservingJSONFileError>(row.file, row.start, other,
                                                                                 [&] { row.save(row.file); });
        test::expectOtherWritesTold(runs, NativePreservingJSONFileError::changedMeanwhile,
                                    NativePreservingJSONFileError::readbackMismatch, other);
    }
}

// A backup path that is a folder, a link, a second hard link or a pipe refuses the save
// untouched, without waiting.
TEST_F(PreservingJSONFileTest, UnsafeBackupPathsAreRefused) {
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    const std::tuple<const char*, std::function<void()>, const char*> rows[] = {
        {"folder", [&] { fs::create_directory(backup); }, "비공개 백업 파일을 열 수 없습니다."},
        {"link", [&] { fs::create_symlink(elsewhere, backup); }, "백업 경로가 심볼릭 링크라 저장하지 않습니다."},
        // Opening a pipe with no reader for writing would wait for one forever.
        {"pipe", [&] { ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0); }, "비공개 백업 파일을 열 수 없습니다."},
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
        EXPECT_THROW_MESSAGE(P::writeMerged(JSON{{"model", "b"}}.get<Updates>(), file), preservingJSONFileTestsInvalid,
                             message);
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_TRUE(strayNames(folder).empty());
    }
    EXPECT_EQ(test::readFile(elsewhere), "shared");
}

// A missing file is created from "{}" with its missing folders (0700), the file 0600 and no backup.
TEST_F(PreservingJSONFileTest, MergeOrCreateMakesMissingFoldersAndFile) {
    const fs::path created = sandbox.work() / "new" / "deeper" / "model.json";
    P::writeMergedOrCreate(JSON{{"observe", true}, {"a", {{"b", 1}}}}.get<Updates>(), created);
    EXPECT_EQ(test::readFile(created), R"({"a":{"b":1},"observe":true})");
    EXPECT_EQ(test::fileMode(created), 0600u);
    EXPECT_EQ(test::fileMode(sandbox.work() / "new"), 0700u);
    EXPECT_EQ(test::fileMode(sandbox.work() / "new" / "deeper"), 0700u);
    EXPECT_FALSE(fs::exists(created.string() + ".tavrix-backup"));

    // Once it exists, the same call merges and keeps a backup.
    P::writeMergedOrCreate(JSON{{"observe", false}}.get<Updates>(), created);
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
        EXPECT_THROW_MESSAGE(P::writeMergedOrCreate(JSON{{"a", 1}}.get<Updates>(), path),
                             preservingJSONFileTestsInvalid, message);
    }
    EXPECT_FALSE(fs::exists(sandbox.work() / "x"));
    EXPECT_EQ(strayNames(folder), std::vector<std::string>{});
}

// Raw text must be a strict JSON object in UTF-8; a refusal writes nothing.
TEST_F(PreservingJSONFileTest, RawJSONMustBeStrictObject) {
    test::writeFile(file, original);
    EXPECT_THROW_MESSAGE(P::writeRawJSON("[1]", asBytes(original), file), NativeJSONSettingError::invalid,
                         "설정의 최상위 값이 JSON object가 아닙니다.");
    EXPECT_THROW_MESSAGE(P::writeRawJSON("{\"a\":\"\xFF\"}", asBytes(original), file), preservingJSONFileTestsInvalid,
                         "UTF-8 JSON만 저장할 수 있습니다.");
    EXPECT_THROW_CASE(P::writeMerged({}, folder / "missing.json"), NativePreservingJSONFileError::readFailed);
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_FALSE(fs::exists(backup));
}

// Every failing system call of a save gives a typed error and leaves no temporary file.
// Until the new file is renamed into place the old bytes stay; after it (the folder flush,
// the read-back) the new bytes are in place and the error says so (writtenUnconfirmed). The backup never holds
// anything but the previous bytes (or nothing yet).
TEST_F(PreservingJSONFileTest, FaultsLeaveOldBytesAndNoTemporary) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const Updates updates = JSON{{"model", "b"}, {"added", {{"x", 1}}}}.get<Updates>();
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
            EXPECT_EQ(error, "writtenUnconfirmed");
        } else {
            EXPECT_EQ(now, original);
            EXPECT_EQ(firstPublished, 0) << "old bytes came back after a later failure";
        }
        EXPECT_EQ(test::fileMode(file), 0640u);
        if (fs::exists(backup)) {
            // The first backup appears whole or not at all.
            EXPECT_EQ(test::readFile(backup), original);
            EXPECT_EQ(test::fileMode(backup), 0600u);
        }
        EXPECT_EQ(strayNames(folder), std::vector<std::string>{});
    }
    // Only the folder flush and the read-back come after the rename.
    EXPECT_GE(firstPublished, total - 6);
}

// Links in the folders leading to the file are followed for saves (the settings folder or a
// folder above it kept as a link into a dotfiles repository); the backup lands beside the
// real file. A link at the file itself is still refused, and a missing file is only created
// below folders that are no links.
TEST_F(PreservingJSONFileTest, FollowsLinkedFoldersButNotALinkedFile) {
    const fs::path dotfiles = test::makeDirectory(sandbox.work() / "dotfiles" / "tool", 0755);
    const fs::path home = test::makeDirectory(sandbox.work() / "home");
    fs::create_directory_symlink(dotfiles, home / ".tool");
    fs::create_directory_symlink(sandbox.work() / "dotfiles", home / ".config");
    const fs::path real = dotfiles / "settings.json";
    const std::tuple<const char*, fs::path> rows[] = {
        {"the settings folder is a link", home / ".tool" / "settings.json"},
        {"the folder above it is a link", home / ".config" / "tool" / "settings.json"},
    };
    for (const auto& [label, path] : rows) {
        SCOPED_TRACE(label);
        test::writeFile(real, original, 0644);
        fs::remove(real.string() + ".tavrix-backup");
        P::writeMerged(JSON{{"model", "b"}}.get<Updates>(), path);
        P::writeMergedOrCreate(JSON{{"added", 1}}.get<Updates>(), path);
        const std::string merged = test::readFile(real);
        EXPECT_EQ(NativeJSONSetting::string(asBytes(merged), {"model"}), "b");
        P::writeRawJSON(R"({"model":"c"})", asBytes(merged), path);
        EXPECT_EQ(test::readFile(real), R"({"model":"c"})");
        EXPECT_EQ(test::readFile(real.string() + ".tavrix-backup"), merged);
        EXPECT_EQ(test::fileMode(real), 0644u);
        EXPECT_FALSE(fs::is_symlink(real));
    }
    EXPECT_EQ(test::fileMode(dotfiles), 0755u);

    const fs::path target = sandbox.work() / "dotfiles" / "real.json";
    test::writeFile(target, original);
    fs::remove(real);
    fs::create_symlink(target, real);
    EXPECT_THROW_MESSAGE(P::writeMerged(JSON{{"model", "b"}}.get<Updates>(), home / ".tool" / "settings.json"),
                         preservingJSONFileTestsInvalid, "심볼릭 링크 설정 파일은 저장하지 않습니다.");
    EXPECT_EQ(test::readFile(target), original);
    EXPECT_THROW_MESSAGE(P::writeMergedOrCreate(JSON{{"a", 1}}.get<Updates>(), home / ".tool" / "new.json"),
                         preservingJSONFileTestsInvalid, "설정 폴더의 링크 또는 접근 오류를 거절했습니다.");
    EXPECT_FALSE(fs::exists(dotfiles / "new.json"));
}

// A settings file larger than the bound is refused from its size before anything is read
// (a sparse file stands in for a huge one); nothing is written, no backup made.
TEST_F(PreservingJSONFileTest, RefusesFilesAboveTheBoundBeforeReading) {
    const std::string message = "설정 파일이 너무 커서 읽지 않았습니다 (최대 64 MiB): settings.json";
    for (const off_t size : {static_cast<off_t>(NativeJSONSetting::maximumFileBytes) + 1, off_t{3} << 30}) {
        SCOPED_TRACE(size);
        test::writeFile(file, "");
        ASSERT_EQ(::truncate(file.c_str(), size), 0);
        const auto readFailed = NativePreservingJSONFileError::readFailed;
        EXPECT_THROW_MESSAGE(P::writeMerged(JSON{{"a", 1}}.get<Updates>(), file), readFailed, message);
        EXPECT_THROW_MESSAGE(P::writeMergedOrCreate(JSON{{"a", 1}}.get<Updates>(), file), readFailed, message);
        EXPECT_THROW_MESSAGE(P::writeRawJSON("{}", asBytes(original), file), readFailed, message);
        EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(size));
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_TRUE(strayNames(folder).empty());
    }
}

// What a save answers when one system call fails, for each writer of another tool's file that
// saves through this one: the Codex profile splice, the Codex model field and the raw editor's
// save. Whenever the file afterwards holds the edited bytes (the call that failed came after the
// rename), the answer is success or says the file was written and names its backup, never
// "not saved" or "another task changed it"; otherwise the file holds its old bytes and the answer
// is a failure. Every row meets at least one such late failure.
TEST_F(PreservingJSONFileTest, AFailureAfterTheRenameSaysTheFileWasWritten) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    struct Answer {
        bool saved = false;
        bool written = false; // says written, not confirmed
        std::string text;
    };
    struct Row {
        std::string label;
        fs::path file;
        std::string original;
        std::function<Answer()> save;
    };
    const fs::path codexHome = folder / "codex";
    const NativeOpenAIConnectionSettings connection{folder / "home", folder / "project", codexHome, folder / "data"};
    test::writeFile(connection.adapterEntryPoint(), "print()\n"); // the file the profile runs
    const std::string codexText = "model = \"o3\"\n";
    const std::string rawText = R"({"a":1})";
    const std::vector<Row> rows{
        {"codex profile splice", codexHome / "config.toml", codexText,
         [&] {
             try {
                 connection.prepareCodex(sha256Hex(codexText));
                 return Answer{true, false, ""};
             } catch (const Error<NativeOpenAIConnectionSettingsError>& error) {
                 EXPECT_NE(error.code(), NativeOpenAIConnectionSettingsError::changedMeanwhile) << error.what();
                 return Answer{false, error.code() == NativeOpenAIConnectionSettingsError::writtenUnconfirmed,
                               error.what()};
             }
         }},
        {"codex model field", folder / "model" / "config.toml", codexText,
         [&] {
             const auto settings =
                 NativeOutsideToolSettings::saveChatGptModel(folder / "model" / "config.toml", "gpt-x");
             return Answer{settings.feedback.starts_with("Codex 전역 모델 설정을 저장하고"),
                           settings.feedback.find("새 내용을 썼지만") != std::string::npos, settings.feedback};
         }},
        {"raw save", folder / "raw" / "settings.json", rawText,
         [&] {
             const auto saved = RawConfigFiles::save(R"({"a":2})", toBytes(rawText), folder / "raw" / "settings.json");
             EXPECT_EQ(saved.written.has_value(),
                       !saved.readBack && saved.failure.find("새 내용을 썼지만") != std::string::npos)
                 << saved.failure;
             return Answer{saved.readBack.has_value(), saved.written.has_value(), saved.failure};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto reset = [&] {
            test::removeTree(row.file.parent_path());
            test::makeDirectory(row.file.parent_path(), 0700);
            test::writeFile(row.file, row.original, 0600);
        };
        reset();
        ASSERT_TRUE(row.save().saved);
        const std::string edited = test::readFile(row.file);
        ASSERT_NE(edited, row.original);
        int late = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            reset();
            Answer answer;
            {
                fault::Scope scope(nth, EIO);
                answer = row.save();
                if (!fault::fired()) {
                    EXPECT_TRUE(answer.saved) << answer.text;
                    break;
                }
            }
            const std::string now = test::readFile(row.file);
            if (now == edited) {
                EXPECT_TRUE(answer.saved || answer.written) << answer.text;
                if (answer.written) {
                    ++late;
                    EXPECT_NE(answer.text.find(row.file.filename().string() + ".tavrix-backup"), std::string::npos)
                        << answer.text;
                    EXPECT_EQ(
                        test::readFile(row.file.parent_path() / (row.file.filename().string() + ".tavrix-backup")),
                        row.original);
                }
            } else {
                EXPECT_EQ(now, row.original);
                EXPECT_FALSE(answer.saved || answer.written) << answer.text;
            }
        }
        EXPECT_GT(late, 0);
    }
}

// Creating a missing file never leaves its name empty or partial: each failing system call
// gives a typed error and either no file (nothing published) or the whole new file (only the
// folder flush and the read-back come after the rename), and no temporary.
TEST_F(PreservingJSONFileTest, FailedCreateLeavesNoFileOrTheWholeFile) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const fs::path created = folder / "new" / "settings.json";
    const std::string text = R"({"observe":true})";
    const auto create = [&] { P::writeMergedOrCreate(JSON{{"observe", true}}.get<Updates>(), created); };
    int published = 0;
    test::forEachInjectedFault<ChosenFolderError>(
        {ChosenFolderError::io},
        [&] {
            test::removeTree(folder);
            test::makeDirectory(folder, 0700);
            try {
                create();
            } catch (const Error<NativePreservingJSONFileError>& error) {
                // The folder walk and the read-back refuse with this component's own messages.
                EXPECT_NE(std::string(error.what()), "") << error.caseName();
            }
        },
        [&](bool) {
            if (fs::exists(created)) {
                ++published;
                EXPECT_EQ(test::readFile(created), text);
                EXPECT_EQ(test::fileMode(created), 0600u);
            } else {
                EXPECT_EQ(published, 0) << "a later failure left no file";
            }
            if (fs::exists(created.parent_path())) {
                for (const auto& entry : fs::directory_iterator(created.parent_path())) {
                    EXPECT_EQ(entry.path().filename(), "settings.json");
                }
            }
        });
    EXPECT_EQ(test::readFile(created), text);
    EXPECT_GE(published, 1);
}

// The create publishes with the writer's exclusive rename: a name that another program
// created after the missing file was seen is never replaced, and the temporary goes away.
TEST_F(PreservingJSONFileTest, CreateNeverReplacesANameThatAppeared) {
    const fs::path created = folder / "model.json";
    const std::string other = R"({"other":1})";
    test::writeFile(created, other);
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd);
    AtomicFileWriter writer(folderFd.get(), ".tavrix-test.tmp", "model.json");
    writer.write(asBytes(R"({"mine":1})"));
    writer.sync();
    EXPECT_THROW_CASE(writer.publishNew(), AtomicFileWriterError::renameFailed);
    EXPECT_EQ(test::readFile(created), other);
    EXPECT_EQ(strayNames(folder), std::vector<std::string>{"model.json"});
}

// A save killed before any one of its system calls leaves the settings file with the old
// bytes or the new ones (and its mode), and the first backup absent or whole, never empty or
// partial; leftovers are only temporaries, and the next save works.
TEST_F(PreservingJSONFileTest, KilledSaveLeavesOldOrNewFile) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const Updates updates = JSON{{"model", "b"}}.get<Updates>();
    const std::string updated = "{\n  \"model\": \"b\",\n  \"keep\": [1, 2.50],\n  \"nested\": {\"c\": \"x\"}\n}\n";
    std::size_t keptOld = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(folder);
            test::makeDirectory(folder, 0700);
            test::writeFile(file, original, 0640);
        },
        [&] { P::writeMerged(updates, file); },
        [&] {
            const std::string now = test::readFile(file);
            EXPECT_TRUE(now == original || now == updated) << now;
            keptOld += now == original ? 1 : 0;
            EXPECT_EQ(test::fileMode(file), 0640u);
            if (fs::exists(backup)) {
                EXPECT_EQ(test::readFile(backup), original);
                EXPECT_EQ(test::fileMode(backup), 0600u);
            }
            for (const auto& name : strayNames(folder)) {
                EXPECT_TRUE(name.starts_with(".tavrix-") && name.ends_with(".tmp")) << name;
            }
            const std::string current = test::readFile(file);
            P::writeRawJSON(R"({"model":"c"})", asBytes(current), file);
            EXPECT_EQ(test::readFile(file), R"({"model":"c"})");
            EXPECT_EQ(test::readFile(backup), current);
        });
    EXPECT_GT(kills, 10);
    EXPECT_GT(keptOld, 5u);
    EXPECT_LT(keptOld, static_cast<std::size_t>(kills));
}

// Creating a missing file killed before any one of its system calls leaves no file or the
// whole new one (never an empty file the owner program would read, or that would refuse every
// later merge); the next call creates or merges.
TEST_F(PreservingJSONFileTest, KilledCreateLeavesNoFileOrTheWholeFile) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const fs::path created = folder / "new" / "settings.json";
    const std::string text = R"({"observe":true})";
    std::size_t absent = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(folder);
            test::makeDirectory(folder, 0700);
        },
        [&] {
            P::writeMergedOrCreate(JSON{{"observe", true}}.get<Updates>(), created);
        },
        [&] {
            if (fs::exists(created)) {
                EXPECT_EQ(test::readFile(created), text);
                EXPECT_EQ(test::fileMode(created), 0600u);
            } else {
                ++absent;
            }
            P::writeMergedOrCreate(JSON{{"observe", false}}.get<Updates>(), created);
            const std::string now = test::readFile(created);
            EXPECT_TRUE(now == R"({"observe":false})") << now;
        });
    EXPECT_GT(kills, 5);
    EXPECT_GT(absent, 3u);
    EXPECT_LT(absent, static_cast<std::size_t>(kills));
}

} // namespace
} // namespace tavrix
