// Write-once records named after their digest: the names, the strict read through a decoder,
// the listing's bounds, removal, and the write under faults and under a killed writer.
#include "runtime/files/DigestNamedRecords.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace tavrix::DigestNamedRecordsTests {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The errors a store would pass in.
TAVRIX_ERROR_CASES(RecordStoreError, unsafe, broken, durability, tooMany, tooLarge, unconfirmed, notOurs)

constexpr TemporaryPrefix kTemporaries{".record-"};

DigestNamedRecords records(DigestNamedRecords::Bounds bounds = {1'024, 8, 4'096}) {
    return {{"record-", ".json", kTemporaries},
            bounds,
            {RecordStoreError::unsafe, RecordStoreError::broken, RecordStoreError::durability,
             RecordStoreError::tooMany, RecordStoreError::tooLarge}};
}

// The decoder of the tests' records: any bytes but those starting with "bad", which it refuses in
// its own error.
std::string decoded(std::string_view bytes) {
    if (bytes.starts_with("bad")) fail(RecordStoreError::notOurs);
    return std::string(bytes);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> valuesOf(const std::vector<DigestNamedRecords::Entry<std::string>>& entries) {
    std::vector<std::string> values;
    for (const auto& entry : entries)
        values.push_back(entry.value);
    return values;
}

class DigestNamedRecordsTest : public test::SandboxTest {
  protected:
    fs::path store() const { return sandbox.work() / "store"; }
    UniqueFd openStore() const { return SecureDirectory::openRoot(store(), true, 0700, RecordStoreError::unsafe); }
    std::string pathOf(std::string_view bytes) const { return (store() / records().nameOf(bytes)).string(); }
};

// A record's name is the prefix, the SHA-256 of its bytes in lower-case hexadecimal and the
// suffix; nothing else is a record's name.
TEST(DigestNamedRecordNames, OnlyThePrefixTheDigestAndTheSuffix) {
    const auto kind = records();
    const std::string digest = sha256Hex(std::string_view("one"));
    EXPECT_EQ(kind.nameOf("one"), "record-" + digest + ".json");
    for (const auto& [label, name, valid] : std::vector<std::tuple<const char*, std::string, bool>>{
             {"a record's name", "record-" + digest + ".json", true},
             {"any 64 lower-case digits", "record-" + std::string(64, 'a') + ".json", true},
             {"upper-case digits", "record-" + std::string(64, 'A') + ".json", false},
             {"63 digits", "record-" + digest.substr(1) + ".json", false},
             {"65 digits", "record-" + digest + "0.json", false},
             {"another suffix", "record-" + digest + ".tmp", false},
             {"another prefix", "other-" + digest + ".json", false},
             {"a temporary", kTemporaries.name(Uuid::random()), false},
         }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(kind.isName(name), valid);
    }
}

// A record is written once under the name of its bytes, 0600, with no temporary left; the listing
// holds every name with the prefix (a broken one too), sorted, and nothing else.
TEST_F(DigestNamedRecordsTest, WrittenUnderItsDigestAndListed) {
    const UniqueFd root = openStore();
    const auto kind = records();
    const auto name = kind.write(root.get(), "first");
    EXPECT_EQ(name, kind.nameOf("first"));
    EXPECT_EQ(readFile(store() / name), "first");
    EXPECT_EQ(test::fileMode(store() / name), 0600u);
    const auto second = kind.write(root.get(), "second");
    writeFile(store() / "record-abc.json", "broken");
    writeFile(store() / "notes.txt", "other");
    std::vector<std::string> expected{name, second, "record-abc.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kind.names(root.get()), expected);
    EXPECT_EQ(namesIn(store()), (std::vector<std::string>{"notes.txt", expected[0], expected[1], expected[2]}));

    const auto read = kind.read(root.get(), name, decoded);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, name);
    EXPECT_EQ(read->value, "first");
    EXPECT_EQ(read->bytes, 5u);
    EXPECT_FALSE(kind.read(root.get(), kind.nameOf("never written"), decoded));
    EXPECT_EQ(kind.sizeOf(root.get(), second), std::optional<std::size_t>(6));
    EXPECT_EQ(kind.sizeOf(root.get(), kind.nameOf("never written")), std::nullopt);
    // The writer keeps the reader's bound: a record its reader would refuse is never written.
    EXPECT_THROW_CASE((void)kind.write(root.get(), std::string(1'025, 'x')), RecordStoreError::tooLarge);
    EXPECT_FALSE(fs::exists(pathOf(std::string(1'025, 'x'))));
}

// A record read is the regular file of its name, ours alone, within the bound and holding the
// bytes its name digests; the decoder's own refusal passes through.
TEST_F(DigestNamedRecordsTest, StrictRead) {
    const UniqueFd root = openStore();
    const auto kind = records();
    const auto name = kind.write(root.get(), "kept");
    const auto target = store() / name;
    for (const auto& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto outside = test::plant(row.plant, target, sandbox.work() / "outside", "kept");
        const auto before = test::snapshotOf(outside);
        EXPECT_THROW_CASE((void)kind.read(root.get(), name, decoded),
                          row.plant == test::Plant::sparse3GiB ? RecordStoreError::broken : RecordStoreError::unsafe);
        EXPECT_EQ(test::snapshotOf(outside), before);
        fs::remove(target);
        writeFile(target, "kept");
    }
    fs::remove(target);
    fs::create_symlink(sandbox.work() / "elsewhere", target);
    writeFile(sandbox.work() / "elsewhere", "kept");
    EXPECT_THROW_CASE((void)kind.read(root.get(), name, decoded), RecordStoreError::unsafe);
    fs::remove(target);
    fs::create_directory(target);
    EXPECT_THROW_CASE((void)kind.read(root.get(), name, decoded), RecordStoreError::unsafe);
    EXPECT_THROW_CASE((void)kind.sizeOf(root.get(), name), RecordStoreError::broken);
    fs::remove(target);

    writeFile(target, "other bytes");
    EXPECT_THROW_CASE((void)kind.read(root.get(), name, decoded), RecordStoreError::broken);
    writeFile(store() / "record-abc.json", "kept");
    EXPECT_THROW_CASE((void)kind.read(root.get(), "record-abc.json", decoded), RecordStoreError::broken);
    const auto bad = kind.write(root.get(), "bad record");
    EXPECT_THROW_CASE((void)kind.read(root.get(), bad, decoded), RecordStoreError::notOurs);
}

// A listing read whole: in the order of the names, within its count and bytes, broken by any
// name or record that is not a record's.
TEST_F(DigestNamedRecordsTest, ReadEveryKeepsItsBounds) {
    const UniqueFd root = openStore();
    const auto kind = records({1'024, 3, 12});
    EXPECT_TRUE(kind.readEvery(root.get(), decoded).empty());
    for (const auto* bytes : {"aaaa", "bbbb", "cccc"})
        (void)kind.write(root.get(), bytes);
    const auto entries = kind.readEvery(root.get(), decoded);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(
        std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; }));
    auto values = valuesOf(entries);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));

    (void)kind.write(root.get(), "d");
    EXPECT_THROW_CASE((void)kind.readEvery(root.get(), decoded), RecordStoreError::tooMany);
    fs::remove(pathOf("d"));
    fs::remove(pathOf("cccc"));
    (void)kind.write(root.get(), "ccccc");
    EXPECT_THROW_CASE((void)kind.readEvery(root.get(), decoded), RecordStoreError::tooLarge);
    fs::remove(pathOf("ccccc"));
    writeFile(store() / "record-abc.json", "cccc");
    EXPECT_THROW_CASE((void)kind.readEvery(root.get(), decoded), RecordStoreError::broken);
}

// Removal takes the records named and only those: a name that is not a record's stays.
TEST_F(DigestNamedRecordsTest, RemovesOnlyRecordsNamed) {
    const UniqueFd root = openStore();
    const auto kind = records();
    const auto one = kind.write(root.get(), "one");
    const auto two = kind.write(root.get(), "two");
    writeFile(store() / "record-abc.json", "broken");
    const std::vector<std::string> asked{one, "record-abc.json", kind.nameOf("never written")};
    EXPECT_EQ(kind.remove(root.get(), asked), 1u);
    EXPECT_EQ(kind.names(root.get()), (std::vector<std::string>{std::min(two, std::string("record-abc.json")),
                                                                std::max(two, std::string("record-abc.json"))}));
    EXPECT_EQ(kind.remove(root.get(), std::vector<std::string>{}), 0u);
}

// A write failing at any wrapped call (an input/output error, a full disk) throws the store's
// error and leaves the record whole or absent, no temporary and no open descriptor; a record in
// place after a failure is the unconfirmed one. The reads of a listing under the same faults
// only throw the store's errors.
TEST_F(DigestNamedRecordsTest, FaultsLeaveTheRecordWholeOrAbsent) {
    if (test::leftOutWithoutFaultHook()) return;
    const UniqueFd root = openStore();
    const auto kind = records();
    (void)kind.write(root.get(), "seed");
    const auto target = pathOf("new record");
    const auto descriptors = test::openDescriptorCount();
    for (const int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        std::optional<RecordStoreError> reported;
        test::forEachInjectedFault<RecordStoreError>(
            {RecordStoreError::durability, RecordStoreError::unsafe, RecordStoreError::unconfirmed},
            [&] {
                reported.reset();
                try {
                    (void)kind.write(root.get(), "new record", RecordStoreError::unconfirmed);
                } catch (const Error<RecordStoreError>& failure) {
                    reported = failure.code();
                    throw;
                }
            },
            [&](bool threw) {
                EXPECT_TRUE(threw);
                const bool there = fs::exists(target);
                if (there) {
                    EXPECT_EQ(readFile(target), "new record");
                }
                EXPECT_EQ(reported == RecordStoreError::unconfirmed, there);
                EXPECT_EQ(kind.names(root.get()).size(), there ? 2u : 1u);
                for (const auto& name : namesIn(store()))
                    EXPECT_FALSE(name.ends_with(".tmp")) << name;
                EXPECT_EQ(test::openDescriptorCount(), descriptors);
                fs::remove(target);
            },
            error);
        fs::remove(target);
        test::forEachInjectedFault<RecordStoreError>(
            {RecordStoreError::durability, RecordStoreError::unsafe, RecordStoreError::broken},
            [&] { EXPECT_EQ(valuesOf(kind.readEvery(root.get(), decoded)), std::vector<std::string>{"seed"}); },
            [&](bool) { EXPECT_EQ(test::openDescriptorCount(), descriptors); }, error);
    }
}

// A writer killed before any of its calls leaves the records readable with the new one whole or
// absent; what else it leaves is a temporary of the store's prefix, which the sweep removes, and
// the next write then succeeds.
TEST_F(DigestNamedRecordsTest, AKilledWriterLeavesWholeRecordsAndASweptTemporary) {
    const auto kind = records();
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(store());
            const UniqueFd root = openStore();
            (void)kind.write(root.get(), "seed");
        },
        [&] {
            const UniqueFd root = openStore();
            (void)kind.write(root.get(), "new record");
        },
        [&] {
            const UniqueFd root = openStore();
            auto values = valuesOf(kind.readEvery(root.get(), decoded));
            std::sort(values.begin(), values.end());
            EXPECT_TRUE(values == std::vector<std::string>{"seed"} ||
                        values == (std::vector<std::string>{"new record", "seed"}))
                << values.size();
            for (const auto& name : namesIn(store()))
                EXPECT_TRUE(kind.isName(name) || kind.temporaries().matches(name)) << name;
            EXPECT_TRUE(NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root.get(), kind.temporaries()));
            for (const auto& name : namesIn(store()))
                EXPECT_TRUE(kind.isName(name)) << name;
            (void)kind.write(root.get(), "after");
            EXPECT_EQ(kind.readEvery(root.get(), decoded).size(), values.size() + 1);
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 4);
    }
}

} // namespace
} // namespace tavrix::DigestNamedRecordsTests
