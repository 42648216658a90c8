// The file steps of a receipt ledger: what a read gives for a missing, a sound, a linked, a
// hard-linked and an oversized ledger; a write that its reader would refuse; and the leftovers
// of a killed writer, swept while sound files stay.
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/ReceiptLedgerFile.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

// Drives the ledger's read, write, parse and sweep against a real folder in a sandbox, opened once
// per test and then reached through its descriptor. The two error cases declared here are handed
// into the calls, so a test can tell which of the caller's errors a refusal came back as. One
// helper plants files behind the ledger code's back, and the other turns a thrown refusal into a
// value that a table row can compare.
TAVRIX_ERROR_CASES(PlantedLedgerError, unsafe, unreadable)

namespace fs = std::filesystem;

// The stream's destructor flushes and closes the file, so the text is on disk when this returns.
// An existing file is truncated first.
void plantLedgerText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// An empty result means that the read did not throw, which covers a missing ledger as well as a
// sound one. Exceptions of other types pass through and fail the test.
std::optional<PlantedLedgerError> readFailure(int folder, std::size_t bound) {
    try {
        (void)ReceiptLedgerFile::read(folder, "ledger.json", bound, PlantedLedgerError::unsafe,
                                      PlantedLedgerError::unreadable);
    } catch (const Error<PlantedLedgerError>& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(ReceiptLedgerFileTest, ReadsWhatIsThereAndRefusesWhatIsNotTheLedger) {
    test::TestSandbox sandbox;
    fs::create_directories(sandbox.work());
    const fs::path folder = sandbox.work() / "ledger-folder";
    const UniqueFd opened = SecureDirectory::openRoot(folder, true, 0700, PlantedLedgerError::unsafe);
    // perms::all also covers the set-id and sticky bits, so the folder must have exactly mode
    // 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path ledger = folder / "ledger.json";

    // None yet: no ledger, no error.
    EXPECT_FALSE(ReceiptLedgerFile::read(opened.get(), "ledger.json", 64, PlantedLedgerError::unsafe,
                                         PlantedLedgerError::unreadable));

    ReceiptLedgerFile::write(opened.get(), "ledger.json", ".ledger-", std::string(R"({"receipts":{}})"), 64,
                             PlantedLedgerError::unsafe, PlantedLedgerError::unreadable);
    const auto bytes = ReceiptLedgerFile::read(opened.get(), "ledger.json", 64, PlantedLedgerError::unsafe,
                                               PlantedLedgerError::unreadable);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ReceiptLedgerFile::parse(*bytes, 4, PlantedLedgerError::unreadable),
              nlohmann::json::parse(R"({"receipts":{}})"));

    struct Row {
        const char* name;
        std::function<void()> plant;
        std::size_t bound;
        PlantedLedgerError expected;
    };
    const fs::path elsewhere = sandbox.work() / "elsewhere.json";
    plantLedgerText(elsewhere, "{}");
    // Order matters: the first row needs the sound 15-byte ledger written above, which exceeds its
    // bound of 8, and each later row removes what the row before left. Removing the symlink leaves
    // its target, so the hard-link row can still use it. That target holds a valid "{}" within 64
    // bytes, so those refusals come from the kind of file, not its content.
    const Row rows[] = {
        {"longer than the bound", [] {}, 8, PlantedLedgerError::unreadable},
        {"a link", [&] { fs::remove(ledger), fs::create_symlink(elsewhere, ledger); }, 64, PlantedLedgerError::unsafe},
        {"a second hard link", [&] { fs::remove(ledger), fs::create_hard_link(elsewhere, ledger); }, 64,
         PlantedLedgerError::unsafe},
        {"a folder", [&] { fs::remove(ledger), fs::create_directory(ledger); }, 64, PlantedLedgerError::unsafe},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant();
        EXPECT_EQ(readFailure(opened.get(), row.bound), row.expected);
    }
}

TEST(ReceiptLedgerFileTest, AWriteItsReaderWouldRefuseIsNotMadeAndLeftoversAreSwept) {
    test::TestSandbox sandbox;
    fs::create_directories(sandbox.work());
    const fs::path folder = sandbox.work() / "ledger-folder";
    const UniqueFd opened = SecureDirectory::openRoot(folder, true, 0700, PlantedLedgerError::unsafe);
    ReceiptLedgerFile::write(opened.get(), "ledger.json", ".ledger-", std::string("{}"), 8, PlantedLedgerError::unsafe,
                             PlantedLedgerError::unreadable);
    // The same 8-byte bound let "{}" through above, while this text has 15 bytes. FAIL returns
    // from the test rather than throwing, so the catch sees just the ledger's own error.
    try {
        ReceiptLedgerFile::write(opened.get(), "ledger.json", ".ledger-", std::string(R"({"receipts":{}})"), 8,
                                 PlantedLedgerError::unsafe, PlantedLedgerError::unreadable);
        FAIL() << "a ledger past the bound was written";
    } catch (const Error<PlantedLedgerError>& error) {
        EXPECT_EQ(error.code(), PlantedLedgerError::unreadable);
    }
    // The refused write must leave the earlier ledger as it was, neither truncated nor replaced.
    std::ifstream in(folder / "ledger.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");

    // The two names differ in the letter case of the UUID. The sweep takes the uppercase form and
    // must leave the lowercase one, so matching on prefix and suffix alone would remove too much.
    const std::string killed = ".ledger-" + Uuid::random().uppercaseString() + ".tmp";
    const std::string lowerCase = ".ledger-" + Uuid::random().lowercaseString() + ".tmp";
    plantLedgerText(folder / killed, "half");
    plantLedgerText(folder / lowerCase, "not ours");
    ReceiptLedgerFile::removeKilledWriters(opened.get(), ".ledger-");
    EXPECT_FALSE(fs::exists(folder / killed));
    EXPECT_TRUE(fs::exists(folder / lowerCase));
    EXPECT_TRUE(fs::exists(folder / "ledger.json"));
}

} // namespace
} // namespace tavrix
