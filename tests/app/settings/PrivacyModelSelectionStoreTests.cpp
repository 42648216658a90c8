/*
 * Checks how the chosen privacy model is kept as a data value in the user defaults. A selection is
 * saved as JSON bytes under one key, and reading it back goes through a size and kind check,
 * decoding, and the rules for a valid selection. Each stage has its own way to fail, and no
 * failure may change what is stored. Several tests open a second defaults object on the same
 * folder, so that the file is read and not the memory of the first.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/settings/PrivacyModelSelectionStore.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

class PrivacyModelSelectionStoreTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.home() / ".config" / "Tavrix"; }
    // Declared before the store, which is built over it and so must not outlive it.
    TavrixUserDefaults defaults{folder()};
    PrivacyModelSelectionStore store{defaults};
};

// A data value is its own kind: stored as {"type":"data","base64":...}, read back as bytes.
TEST_F(PrivacyModelSelectionStoreTest, DefaultsKeepDataValues) {
    // The literal is cut at its zero byte, so one byte is stored. The later call gives the length
    // 3, and the zero is kept.
    defaults.setData("blob", asBytes("a\0b"));
    defaults.setString("text", "YQ==");
    // The second object reads the file, so the values have to be written out before it is made.
    defaults.flush();
    TavrixUserDefaults reloaded(folder());
    EXPECT_EQ(reloaded.data("blob"), (Bytes{'a'}));
    defaults.setData("blob", asBytes(std::string_view("a\0b", 3)));
    defaults.flush();
    EXPECT_EQ(TavrixUserDefaults(folder()).data("blob"), (Bytes{'a', 0, 'b'}));
    EXPECT_NE(test::readFile(folder() / "defaults.json").find(R"("blob" : {)"), std::string::npos);
    // Text that looks like base64 is still a string: it is present, but not as data.
    EXPECT_EQ(reloaded.data("text"), std::nullopt);
    EXPECT_TRUE(reloaded.contains("text"));
    EXPECT_FALSE(reloaded.contains("none"));
}

TEST_F(PrivacyModelSelectionStoreTest, SavesAndReadsBack) {
    EXPECT_EQ(store.load(), std::nullopt);
    const PrivacyModelSelection local{"local-ollama", "llama3", std::nullopt};
    store.save(local);
    // The missing connection is left out of the JSON and not written as null.
    EXPECT_EQ(toString(*defaults.data(PrivacyModelSelectionStore::key)),
              R"({"model":"llama3","source":"local-ollama"})");
    EXPECT_EQ(PrivacyModelSelectionStore(defaults).load(), local);
    TavrixUserDefaults reloaded(folder());
    EXPECT_EQ(PrivacyModelSelectionStore(reloaded).load(), local);

    const PrivacyModelSelection zendry{"zendry", "gpt-4o", "c1"};
    store.save(zendry);
    EXPECT_EQ(store.load(), zendry);
    // A refused selection is never written.
    EXPECT_THROW_CASE(store.save({"local-ollama", "a b", std::nullopt}), PrivacyModelClientError::invalidSelection);
    EXPECT_EQ(store.load(), zendry);
}

TEST_F(PrivacyModelSelectionStoreTest, RefusesWhatItCannotTrust) {
    const auto key = PrivacyModelSelectionStore::key;
    const std::string padded = R"({"model":"llama3","source":"local-ollama","x":")";
    // The opening is 47 bytes and the end 2, so 2000 fill bytes make 2049. The JSON stays well
    // formed.
    defaults.setData(key, asBytes(padded + std::string(2049 - padded.size() - 2, 'x') + "\"}"));
    ASSERT_EQ(defaults.data(key)->size(), 2049u);
    EXPECT_THROW_CASE((void)store.load(), PrivacyModelClientError::invalidSelection);

    // The right JSON, but stored as a string. It is refused and not taken for an absent value.
    defaults.setString(key, R"({"model":"llama3","source":"local-ollama"})");
    EXPECT_THROW_CASE((void)store.load(), PrivacyModelClientError::invalidSelection);

    struct Case {
        std::string bytes;
        bool decoding;
    };
    // The first two rows decode but break a rule: zendry without a connection, brevonn with one.
    // The others do not decode at all.
    for (const Case& stored : std::vector<Case>{{R"({"source":"zendry","model":"m"})", false},
                                                {R"({"source":"brevonn","model":"m","connectionID":"c1"})", false},
                                                {R"({"source":"local-ollama"})", true},
                                                {R"({"source":"local-ollama","model":5})", true},
                                                {R"(["x"])", true},
                                                {"not json", true}}) {
        SCOPED_TRACE(stored.bytes);
        defaults.setData(key, asBytes(stored.bytes));
        if (stored.decoding) {
            EXPECT_THROW_CASE((void)store.load(), PrivacyModelSelectionDecodingError::dataCorrupted);
        } else {
            EXPECT_THROW_CASE((void)store.load(), PrivacyModelClientError::invalidSelection);
        }
        // A failed read removes nothing.
        EXPECT_EQ(toString(*defaults.data(key)), stored.bytes);
    }
}

// A write that fails is a failed save, and nothing is written.
TEST_F(PrivacyModelSelectionStoreTest, FailedWriteIsRefused) {
    // The file holds an array and not an object, so the defaults will not write over it.
    test::writeFile(folder() / "defaults.json", "[1]");
    TavrixUserDefaults unwritable(folder());
    PrivacyModelSelectionStore refusing(unwritable);
    EXPECT_THROW_CASE(refusing.save({"local-8080", "n", std::nullopt}), PrivacyModelClientError::invalidSelection);
    // The refused value is not left in memory either.
    EXPECT_EQ(refusing.load(), std::nullopt);
    EXPECT_EQ(test::readFile(folder() / "defaults.json"), "[1]");
}

} // namespace
} // namespace tavrix
