// The privacy settings store: defaults without a file, the exact file form, the value
// rules, refusal of damaged or linked files, and writes that fail without damage.
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::fileMode;
using test::readFile;
using test::writeFile;
using Mode = NativePrivacyMode;

class PrivacyStoreTest : public test::SandboxTest {
  protected:
    fs::path folder() const { return sandbox.dataRoot(); }
    fs::path file() const { return folder() / "privacy-settings.json"; }
    NativePrivacyPolicyStore store() const { return NativePrivacyPolicyStore(file()); }

    bool hasTemporaryFiles() const {
        if (!fs::exists(folder())) return false;
        for (const auto& item : fs::directory_iterator(folder())) {
            if (item.path().filename().string().starts_with(".privacy-settings-")) return true;
        }
        return false;
    }

    static std::string validText(std::string_view mode, std::string_view values) {
        return R"({"mode":")" + std::string(mode) + R"(","protected_values":)" + std::string(values) +
               R"(,"schema":"tavrix.privacy_settings.v1"})";
    }
};

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// The default store lives in the data root, and without folder or file loads as mode off, creating nothing.
TEST_F(PrivacyStoreTest, MissingFolderOrFileLoadsDefaultAndCreatesNothing) {
    EXPECT_EQ(NativePrivacyPolicyStore().settingsURL(), sandbox.dataRoot() / "privacy-settings.json");
    EXPECT_EQ(store().load(), NativePrivacySettings::defaultOff());
    EXPECT_FALSE(fs::exists(folder()));

    test::makeDirectory(sandbox.root() / "ApplicationSupport");
    test::makeDirectory(folder());
    EXPECT_EQ(store().load(), NativePrivacySettings::defaultOff());
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_EQ(NativePrivacySettings::defaultOff().schema, "tavrix.privacy_settings.v1");
}

// A save publishes exactly the compact sorted form, mode 0600 in a 0700 folder, no temporary left, and reads back
// equal.
TEST_F(PrivacyStoreTest, SaveWritesExactCompactFormAndReadsBack) {
    const auto settings = NativePrivacySettings::make(Mode::substitute, {"Acme Corp", "a/b", "프로젝트 한빛"});
    store().save(settings);
    EXPECT_EQ(
        readFile(file()),
        R"({"mode":"substitute","protected_values":["Acme Corp","a/b","프로젝트 한빛"],"schema":"tavrix.privacy_settings.v1"})");
    EXPECT_EQ(fileMode(file()), 0600u);
    EXPECT_EQ(fileMode(folder()), 0700u);
    EXPECT_FALSE(hasTemporaryFiles());
    EXPECT_EQ(store().load(), settings);

    const auto blocked = NativePrivacySettings::make(Mode::blockExternal, {});
    store().save(blocked);
    EXPECT_EQ(readFile(file()),
              R"({"mode":"block_external","protected_values":[],"schema":"tavrix.privacy_settings.v1"})");
    EXPECT_EQ(store().load(), blocked);
}

// Only the three exact raw values name a mode.
TEST_F(PrivacyStoreTest, ModeRawValuesAreExact) {
    EXPECT_EQ(nativePrivacyMode("off"), Mode::off);
    EXPECT_EQ(nativePrivacyMode("substitute"), Mode::substitute);
    EXPECT_EQ(nativePrivacyMode("block_external"), Mode::blockExternal);
    EXPECT_EQ(nativePrivacyMode("Off"), std::nullopt);
    EXPECT_EQ(nativePrivacyMode("blockExternal"), std::nullopt);
}

// A stored file that is damaged, wrongly shaped, too large or breaks a value rule is corrupt, never the default.
TEST_F(PrivacyStoreTest, DamagedFilesAreCorrupt) {
    const std::pair<const char*, std::string> rows[] = {
        {"empty", ""},
        {"not json", "mode=off"},
        {"array", "[]"},
        {"extra key", R"({"extra":1,"mode":"off","protected_values":[],"schema":"tavrix.privacy_settings.v1"})"},
        {"missing key", R"({"mode":"off","schema":"tavrix.privacy_settings.v1"})"},
        {"duplicated key",
         R"({"mode":"off","mode":"off","protected_values":[],"schema":"tavrix.privacy_settings.v1"})"},
        {"number for mode", R"({"mode":1,"protected_values":[],"schema":"tavrix.privacy_settings.v1"})"},
        {"number in values", validText("off", "[1]")},
        {"mode in other case", validText("Off", "[]")},
        {"unknown mode", validText("blockExternal", "[]")},
        {"other schema", R"({"mode":"off","protected_values":[],"schema":"tavrix.privacy_settings.v2"})"},
        {"reserved text upper case", validText("substitute", R"(["ACME TAVRIX_ X"])")},
        {"empty value", validText("substitute", R"([""])")},
        {"byte-order mark", "\xEF\xBB\xBF" + validText("off", "[]")},
    };
    for (const auto& [label, text] : rows) {
        SCOPED_TRACE(label);
        writeFile(file(), text);
        EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::corruptSettings);
        EXPECT_EQ(readFile(file()), text);
    }
}

// The file bound is 100,000 bytes: exactly that is parsed, one more byte is corrupt.
TEST_F(PrivacyStoreTest, FileSizeBoundIsOneHundredThousandBytes) {
    std::vector<std::string> values;
    for (int i = 0; i < 12; ++i)
        values.push_back(unicode::encode(char32_t(0xAC00 + i)) + repeated("가", 2700));
    const auto settings = NativePrivacySettings::make(Mode::substitute, values);
    auto text = NativePrivacyPolicyStore::encode(settings);
    ASSERT_LT(text.size(), 100000u);
    text += std::string(100000 - text.size(), ' '); // blanks after the object are allowed
    writeFile(file(), text);
    EXPECT_EQ(store().load(), settings);
    writeFile(file(), text + " ");
    EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::corruptSettings);
}

// A file far past the bound (a sparse 3 GiB file) is corrupt from its size alone, before
// anything is read, and is left as it was.
TEST_F(PrivacyStoreTest, HugeFileIsRefusedBeforeReading) {
    writeFile(file(), "");
    ASSERT_EQ(::truncate(file().c_str(), off_t{3} << 30), 0);
    EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::corruptSettings);
    EXPECT_EQ(fs::file_size(file()), std::uintmax_t{3} << 30);
}

// Settings whose inode has a second hard link (here "off" settings kept outside and linked in)
// are unsafe to load; a save replaces the name with a file of its own and leaves the outside
// file alone.
TEST_F(PrivacyStoreTest, HardLinkedSettingsAreUnsafe) {
    const auto outside = sandbox.work() / "outside.json";
    writeFile(outside, validText("off", "[]"));
    test::makeDirectory(sandbox.root() / "ApplicationSupport");
    test::makeDirectory(folder());
    fs::create_hard_link(outside, file());
    EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::unsafeFilesystem);

    const auto blocked = NativePrivacySettings::make(Mode::blockExternal, {"Project Falcon"});
    store().save(blocked);
    EXPECT_EQ(store().load(), blocked);
    EXPECT_EQ(fs::hard_link_count(file()), 1u);
    EXPECT_EQ(readFile(outside), validText("off", "[]"));
}

// Settings that break a rule are refused before the disk is touched; values at each bound pass.
TEST_F(PrivacyStoreTest, ValueRulesOnSave) {
    std::vector<std::string> distinct1024;
    for (int i = 0; i < 1024; ++i)
        distinct1024.push_back(unicode::encode(char32_t(0x4E00 + i)));
    auto distinct1025 = distinct1024;
    distinct1025.push_back(unicode::encode(char32_t(0x4E00 + 1024)));
    std::vector<std::string> units50000;
    for (char letter = 'a'; letter < 'g'; ++letter)
        units50000.push_back(std::string(8000, letter));
    units50000.push_back(std::string(2000, 'g'));
    auto units50001 = units50000;
    units50001.back().push_back('g');
    std::vector<std::string> overFile; // within the character rules, over 100,000 encoded bytes
    for (int i = 0; i < 13; ++i)
        overFile.push_back(unicode::encode(char32_t(0xAC00 + i)) + repeated("가", 2700));

    struct Row {
        const char* label;
        NativePrivacySettings settings;
        bool valid;
    };
    auto values = [](std::vector<std::string> list) {
        return NativePrivacySettings::make(Mode::substitute, std::move(list));
    };
    auto otherSchema = values({"x"});
    otherSchema.schema = "tavrix.privacy_settings.v2";
    const Row rows[] = {
        {"1,024 values", values(distinct1024), true},
        {"1,025 values", values(distinct1025), false},
        {"empty value", values({""}), false},
        {"composed and decomposed e acute", values({"\u00E9", "e\u0301"}), false},
        {"plain duplicate", values({"Acme", "Acme"}), false},
        {"8,192 ASCII bytes", values({std::string(8192, 'a')}), true},
        {"8,193 ASCII bytes", values({std::string(8193, 'a')}), false},
        {"2,731 three-byte characters", values({repeated("가", 2731)}), false},
        {"50,000 UTF-16 units", values(units50000), true},
        {"50,001 UTF-16 units", values(units50001), false},
        {"encoded file over 100,000 bytes", values(overFile), false},
        {"reserved text lower case", values({"tavrix_secret"}), false},
        {"reserved text mixed case", values({"x TaVrIx_ y"}), false},
        {"invalid UTF-8", values({"\xFF"}), false},
        {"other schema", otherSchema, false},
    };
    const auto baseline = NativePrivacySettings::make(Mode::off, {"keep"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        store().save(baseline);
        const auto before = readFile(file());
        if (row.valid) {
            store().save(row.settings);
            EXPECT_EQ(store().load(), row.settings);
        } else {
            EXPECT_THROW_CASE(store().save(row.settings), NativePrivacyPolicyError::invalidSettings);
            EXPECT_EQ(readFile(file()), before);
        }
        EXPECT_FALSE(hasTemporaryFiles());
    }
}

// A linked settings file or a linked data-root folder is unsafe for load and save alike.
TEST_F(PrivacyStoreTest, LinksAreUnsafe) {
    const auto real = sandbox.work() / "real";
    test::makeDirectory(real);
    writeFile(real / "privacy-settings.json", validText("off", "[]"));
    test::makeDirectory(sandbox.root() / "ApplicationSupport");
    fs::create_directory_symlink(real, folder());
    EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::unsafeFilesystem);
    EXPECT_THROW_CASE(store().save(NativePrivacySettings::defaultOff()), NativePrivacyPolicyError::unsafeFilesystem);

    fs::remove(folder());
    test::makeDirectory(folder());
    fs::create_symlink(real / "privacy-settings.json", file());
    EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::unsafeFilesystem);
    EXPECT_THROW_CASE(store().save(NativePrivacySettings::defaultOff()), NativePrivacyPolicyError::unsafeFilesystem);
    EXPECT_TRUE(fs::is_symlink(file()));

    fs::remove(file());
    fs::create_directory(file());
    EXPECT_THROW_CASE((void)store().load(), NativePrivacyPolicyError::unsafeFilesystem);
}

// Each failing system call of a save or an update gives the store's own typed error with its
// sentence, and no temporary; the old file stays until the rename, and a failure after it says the
// new file was written, not confirmed. A call the storage fails (an input/output error, a full
// disk) is never told as an unsafe file system, and a full disk is told as one.
TEST_F(PrivacyStoreTest, SaveFaultsKeepOldBytesAndLeaveNoTemporary) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto before = NativePrivacySettings::make(Mode::off, {"old"});
    const auto after = NativePrivacySettings::make(Mode::substitute, {"new"});
    const struct {
        const char* label;
        std::function<void()> operation;
    } operations[] = {
        {"save", [&] { store().save(after); }},
        {"update", [&] { (void)store().update([&](NativePrivacySettings& settings) { settings = after; }); }},
    };
    for (const auto& operation : operations) {
        for (const int errorNumber : {EIO, ENOSPC}) {
            SCOPED_TRACE(std::string(operation.label) + ", errno " + std::to_string(errorNumber));
            store().save(before);
            const auto oldBytes = readFile(file());
            int total = 0;
            {
                fault::Scope counting(0, 0);
                operation.operation();
                total = fault::calls();
            }
            const auto newBytes = readFile(file());
            ASSERT_GE(total, 8);
            bool sawNew = false;
            bool saidFullDisk = false;
            for (int nth = 1; nth <= total; ++nth) {
                SCOPED_TRACE("failing call " + std::to_string(nth));
                store().save(before);
                bool threw = false;
                try {
                    fault::Scope scope(nth, errorNumber);
                    operation.operation();
                    // Only a call whose failure is of no matter (tidying a killed writer's temporary,
                    // releasing the lock once all is done) leaves a save answered as done.
                    EXPECT_EQ(readFile(file()), newBytes) << "a save answered as done without its file";
                } catch (const Error<NativePrivacyPolicyError>& error) {
                    threw = true;
                    // A save whose new file is in place says so; one that failed before says nothing
                    // was written.
                    const bool landed = readFile(file()) == newBytes;
                    if (landed) {
                        EXPECT_EQ(error.caseName(), "writtenUnconfirmed");
                    } else {
                        EXPECT_EQ(error.code(), NativePrivacyPolicyError::durabilityFailure) << error.caseName();
                    }
                    EXPECT_NE(std::string(error.what()), error.caseName()) << "a refusal without its sentence";
                    saidFullDisk = saidFullDisk || std::string(error.what()).starts_with("디스크가 가득 차서");
                }
                const auto now = readFile(file());
                EXPECT_TRUE(now == oldBytes || now == newBytes);
                if (threw) {
                    // Failing calls after the rename's leave the new file in place.
                    if (sawNew) {
                        EXPECT_EQ(now, newBytes) << "the old file came back after the rename";
                    }
                    sawNew = sawNew || now == newBytes;
                }
                EXPECT_FALSE(hasTemporaryFiles());
            }
            EXPECT_TRUE(sawNew);
            EXPECT_EQ(saidFullDisk, errorNumber == ENOSPC) << "a full disk is told as one";
        }
    }
}

// A save of loaded settings writes only over the very file they were read from: another
// writer's save since, an edit in place, a file that appeared or one that went is refused with
// the store's sentence and nothing is written. Settings the caller made replace the file whole,
// and an update's result may be saved again.
TEST_F(PrivacyStoreTest, SaveRefusesSettingsLoadedBeforeAnotherChange) {
    const std::string changed = "다른 프로그램이 보호 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.";
    const auto theirs = NativePrivacySettings::make(Mode::substitute, {"theirs"});
    const struct {
        const char* label;
        std::function<void()> before;
        std::function<void()> meanwhile;
    } rows[] = {
        {"another writer's save", [&] { store().save(NativePrivacySettings::make(Mode::off, {"alpha"})); },
         [&] { store().save(theirs); }},
        {"an edit in place of the same size", [&] { store().save(NativePrivacySettings::make(Mode::off, {"alpha"})); },
         [&] {
             std::fstream edit(file(), std::ios::in | std::ios::out);
             edit.seekp(static_cast<std::streamoff>(readFile(file()).find("alpha")));
             edit << "gamma";
         }},
        {"a file where there was none", [&] { fs::remove(file()); }, [&] { store().save(theirs); }},
        {"a file that went", [&] { store().save(NativePrivacySettings::make(Mode::off, {"alpha"})); },
         [&] { fs::remove(file()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        row.before();
        auto loaded = store().load();
        ASSERT_TRUE(loaded.loadedFrom.has_value());
        row.meanwhile();
        const auto exists = fs::exists(file());
        const auto bytes = exists ? readFile(file()) : std::string();
        loaded.protectedValues.push_back("mine");
        EXPECT_THROW_MESSAGE(store().save(loaded), NativePrivacyPolicyError::changedMeanwhile, changed);
        EXPECT_EQ(fs::exists(file()), exists);
        if (exists) {
            EXPECT_EQ(readFile(file()), bytes);
        }
        EXPECT_FALSE(hasTemporaryFiles());
    }

    auto loaded = store().load();
    loaded.protectedValues.push_back("mine");
    store().save(loaded);
    EXPECT_EQ(store().load(), loaded);
    store().save(NativePrivacySettings::make(Mode::blockExternal, {"made"}));
    EXPECT_EQ(store().load(), NativePrivacySettings::make(Mode::blockExternal, {"made"}));
    auto updated = store().update([](NativePrivacySettings& settings) { settings.protectedValues.push_back("more"); });
    updated.mode = Mode::off;
    store().save(updated);
    EXPECT_EQ(store().load(), NativePrivacySettings::make(Mode::off, {"made", "more"}));
}

// Two processes that each add 200 values, one change at a time, keep every value a change was
// answered as saved for, and none that was refused; a refusal is a sentence (busy, or for a save
// of what was loaded before the other process saved, changed meanwhile). Rows: the store's own
// update, and a load followed by a save.
TEST_F(PrivacyStoreTest, TwoProcessesKeepEveryValueAnsweredAsSaved) {
    constexpr int processes = 2;
    constexpr int changes = 200;
    const struct {
        const char* label;
        std::function<void(const std::string&)> add;
    } rows[] = {
        {"update",
         [&](const std::string& value) {
             (void)store().update([&](NativePrivacySettings& settings) { settings.protectedValues.push_back(value); });
         }},
        {"load then save",
         [&](const std::string& value) {
             auto settings = store().load();
             settings.protectedValues.push_back(value);
             store().save(settings);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        store().save(NativePrivacySettings::make(Mode::substitute, {}));
        const auto answered = [&](int child) {
            return sandbox.work() / ("answered-" + std::string(row.label) + "-" + std::to_string(child));
        };
        const auto stopped = [&](int child) {
            return sandbox.work() / ("stopped-" + std::string(row.label) + "-" + std::to_string(child));
        };
        test::runInChildProcesses(processes, [&](int child) {
            std::ofstream saved(answered(child));
            for (int i = 0; i < changes; ++i) {
                const std::string value = "p" + std::to_string(child) + "-" + std::to_string(i);
                try {
                    row.add(value);
                    saved << value << '\n';
                } catch (const Error<NativePrivacyPolicyError>& error) {
                    const bool refusal = error.code() == NativePrivacyPolicyError::busy ||
                                         error.code() == NativePrivacyPolicyError::changedMeanwhile;
                    if (!refusal || std::string(error.what()) == error.caseName()) {
                        writeFile(stopped(child), std::string(error.caseName()) + ": " + error.what());
                        return false;
                    }
                }
            }
            return true;
        });
        std::set<std::string> expected;
        for (int child = 0; child < processes; ++child) {
            // A child that stopped says at which answer.
            if (fs::exists(stopped(child))) ADD_FAILURE() << "child " << child << ": " << readFile(stopped(child));
            std::ifstream saved(answered(child));
            for (std::string line; std::getline(saved, line);)
                expected.insert(line);
        }
        const auto loaded = store().load();
        EXPECT_EQ(loaded.mode, Mode::substitute);
        EXPECT_EQ(std::set<std::string>(loaded.protectedValues.begin(), loaded.protectedValues.end()), expected);
        EXPECT_EQ(loaded.protectedValues.size(), expected.size());
        EXPECT_GT(expected.size(), 0u);
    }
}

// An update changes what is on disk when it runs: a value saved since the caller last loaded
// stays, and an edit that breaks a rule, or throws, writes nothing.
TEST_F(PrivacyStoreTest, UpdateEditsWhatIsOnDisk) {
    const auto first = store().load();
    store().save(NativePrivacySettings::make(Mode::off, {"saved elsewhere"}));
    const auto saved = store().update([](NativePrivacySettings& settings) { settings.mode = Mode::blockExternal; });
    EXPECT_EQ(saved, NativePrivacySettings::make(Mode::blockExternal, {"saved elsewhere"}));
    EXPECT_EQ(store().load(), saved);
    EXPECT_NE(first, saved);

    const auto before = readFile(file());
    EXPECT_THROW_CASE((void)store().update([](NativePrivacySettings& settings) {
        settings.protectedValues.push_back("saved elsewhere");
    }),
                      NativePrivacyPolicyError::invalidSettings);
    EXPECT_THROW((void)store().update([](NativePrivacySettings&) { throw std::runtime_error("the edit gave up"); }),
                 std::runtime_error);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_FALSE(hasTemporaryFiles());
}

// While another writer holds the lock, a save and an update give up after the bounded wait with
// the busy sentence, run no edit and leave the file as it was.
TEST_F(PrivacyStoreTest, HeldLockRefusesWithTheBusySentence) {
    store().save(NativePrivacySettings::make(Mode::off, {"kept"}));
    const auto before = readFile(file());
    const UniqueFd directory =
        SecureDirectory::openRoot(folder(), false, 0700, NativePrivacyPolicyError::unsafeFilesystem);
    const FileLock held = LockFile::acquire(directory.get(), std::string(NativePrivacyPolicyStore::lockFileName),
                                            FileLock::Mode::exclusive, LockFile::Wait::none(),
                                            NativePrivacyPolicyError::unsafeFilesystem);
    const std::string sentence = "다른 창이나 프로그램이 보호 설정을 저장하는 중입니다. 잠시 후 다시 시도해 주세요.";
    EXPECT_THROW_MESSAGE(store().save(NativePrivacySettings::make(Mode::substitute, {})),
                         NativePrivacyPolicyError::busy, sentence);
    bool edited = false;
    EXPECT_THROW_MESSAGE((void)store().update([&](NativePrivacySettings&) { edited = true; }),
                         NativePrivacyPolicyError::busy, sentence);
    EXPECT_FALSE(edited);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(store().load(), NativePrivacySettings::make(Mode::off, {"kept"})); // readers take no lock
}

// A writer that takes no lock replacing the file between the rename and the read-back (at the
// folder's flush, whose EINVAL is ignored) is named as another program's change, not a disk
// failure; the save's own new file was in place.
TEST_F(PrivacyStoreTest, ReadBackFindingOtherSettingsSaysSo) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto mine = NativePrivacySettings::make(Mode::substitute, {"mine"});
    store().save(mine);
    int saveCalls = 0;
    int loadCalls = 0;
    {
        fault::Scope counting(0, 0);
        store().save(mine);
        saveCalls = fault::calls();
    }
    {
        fault::Scope counting(0, 0);
        (void)store().load();
        loadCalls = fault::calls();
    }
    static fs::path planted;
    planted = file();
    const auto other = NativePrivacySettings::make(Mode::off, {"theirs"});
    {
        // The save's calls end with the read-back (a load's calls) and the lock's release; the
        // one before them is the folder's flush.
        fault::Scope scope(saveCalls - loadCalls - 1, EINVAL, [] {
            const auto temporary = planted.parent_path() / "other-writer.tmp";
            writeFile(temporary, NativePrivacyPolicyStore::encode(NativePrivacySettings::make(Mode::off, {"theirs"})));
            fs::rename(temporary, planted);
        });
        EXPECT_THROW_MESSAGE(store().save(NativePrivacySettings::make(Mode::blockExternal, {"mine"})),
                             NativePrivacyPolicyError::changedMeanwhile,
                             "다른 프로그램이 보호 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.");
        EXPECT_TRUE(fault::fired());
    }
    EXPECT_EQ(store().load(), other);
}

// A writer killed at any of its calls leaves its temporary, a copy of the protected values, at
// most until the next update, which removes it under the writers' lock; a name of that form with
// a second link, or with a lower-case UUID, is no temporary of the store's and stays.
TEST_F(PrivacyStoreTest, NextUpdateRemovesAKilledWritersTemporary) {
    store().save(NativePrivacySettings::make(Mode::substitute, {"first"}));
    const auto linked = folder() / ".privacy-settings-0B6A1E2C-3D4F-4A5B-8C6D-7E8F9A0B1C2D.tmp";
    const auto lowerCase = folder() / ".privacy-settings-0b6a1e2c-3d4f-4a5b-8c6d-7e8f9a0b1c2e.tmp";
    writeFile(sandbox.work() / "kept elsewhere", "kept");
    fs::create_hard_link(sandbox.work() / "kept elsewhere", linked);
    writeFile(lowerCase, "not ours");
    const std::set<fs::path> planted{linked, lowerCase};
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder())) {
            const auto name = item.path().filename().string();
            if (name.starts_with(".privacy-settings-") && !planted.contains(item.path())) names.push_back(name);
        }
        return names;
    };
    int next = 0;
    int attempt = 0;
    int leftBehind = 0;
    const int kills = test::forEachKilledCall(
        [&] { ++attempt; },
        [&] {
            const std::string value = "killed-" + std::to_string(attempt);
            (void)store().update([&](NativePrivacySettings& settings) { settings.protectedValues.push_back(value); });
        },
        [&] {
            if (!leftovers().empty()) ++leftBehind;
            const std::string value = "next-" + std::to_string(++next);
            const auto saved =
                store().update([&](NativePrivacySettings& settings) { settings.protectedValues.push_back(value); });
            EXPECT_EQ(saved.protectedValues.back(), value);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            EXPECT_EQ(readFile(linked), "kept");
            EXPECT_EQ(fs::hard_link_count(linked), 2u);
            EXPECT_EQ(readFile(lowerCase), "not ours");
            EXPECT_EQ(store().load().protectedValues.front(), "first");
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 8);
        EXPECT_GT(leftBehind, 0) << "no kill left a temporary: the loop does not show the sweep";
    }
}

// A load that takes no lock, while another process saves over and over, reads the old settings
// or the new ones, never a refusal: a file replaced just after it was opened is read again.
TEST_F(PrivacyStoreTest, LoadsBesideAWriterNeverFail) {
    store().save(NativePrivacySettings::make(Mode::substitute, {"v0"}));
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(stop[1]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char byte = 0;
        for (int i = 1; ::read(stop[0], &byte, 1) < 0; ++i) {
            try {
                store().save(NativePrivacySettings::make(Mode::substitute, {"v" + std::to_string(i % 2)}));
            } catch (const Error<NativePrivacyPolicyError>&) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ::close(stop[0]);
    int failures = 0;
    std::string failure;
    for (int i = 0; i < 20000; ++i) {
        try {
            const auto loaded = store().load();
            EXPECT_EQ(loaded.protectedValues.size(), 1u);
        } catch (const Error<NativePrivacyPolicyError>& error) {
            ++failures;
            failure = error.caseName();
        }
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0) << failure;
}

// A writer killed at any moment leaves a file that loads as the old or the new settings.
TEST_F(PrivacyStoreTest, KilledWriterLeavesLoadableSettings) {
    const auto first = NativePrivacySettings::make(Mode::off, {"first"});
    const auto second = NativePrivacySettings::make(Mode::substitute, {"second", "둘"});
    store().save(first);
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (int i = 0;; ++i)
                    store().save(i % 2 == 0 ? second : first);
            } catch (...) {
            }
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto loaded = store().load();
        EXPECT_TRUE(loaded == first || loaded == second);
    }
}

} // namespace
} // namespace tavrix
