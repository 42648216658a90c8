#pragma once
// What another writer can do to a line ledger a runtime has already verified, so that a runtime
// which trusts a grown file on its last line alone takes it: record 1 is edited in place with
// the file's times put back (editInPlaceKeepingTimes), then a line is appended that a copy of
// the store grew, chained on from the last record as the store's own writer would chain it. The
// file is longer, the same inode, and its last verified line reads as before; only a runtime
// that checks every byte it verified sees the edit.

#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tavrix::test {

// `store` is the folder that is copied (its ledger is `ledger`, somewhere below it); `grow(copy)`
// runs in a child process (so that no memory of this process learns the copy) and adds at least
// one line to the copied ledger, through the store's own runtime on `copy`. Record 1 of `ledger`
// then has `from` (which must lie in its first line) replaced by `to` (of the same length), and
// the lines the copy grew are appended. Returns the ledger's bytes as they are afterwards.
inline std::string editFirstRecordThenAppendGrownLine(const std::filesystem::path& store,
                                                      const std::filesystem::path& ledger, const std::string& from,
                                                      const std::string& to,
                                                      const std::function<void(const std::filesystem::path&)>& grow) {
    namespace fs = std::filesystem;
    const std::string before = readFile(ledger);
    const auto firstLineEnd = before.find('\n');
    const auto edited = before.find(from);
    EXPECT_NE(edited, std::string::npos) << from;
    EXPECT_LT(edited, firstLineEnd) << from << " is not in record 1";
    EXPECT_NE(firstLineEnd, before.rfind('\n', before.size() - 2)) << "the ledger needs two records or more";

    const fs::path copy = store.parent_path() / (store.filename().string() + "-grown-copy");
    removeTree(copy);
    fs::copy(store, copy, fs::copy_options::recursive);
    EXPECT_TRUE(runProcessesTogether(1, [&](int) {
        grow(copy);
        return 0;
    }));
    const std::string grown = readFile(copy / fs::relative(ledger, store));
    removeTree(copy);
    EXPECT_GT(grown.size(), before.size());
    EXPECT_EQ(grown.substr(0, before.size()), before) << "the copy did not grow the same ledger";
    const std::string added = grown.substr(before.size());

    editInPlaceKeepingTimes(ledger, from, to);
    const int file = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    EXPECT_GE(file, 0) << ledger;
    EXPECT_EQ(::write(file, added.data(), added.size()), static_cast<ssize_t>(added.size()));
    ::close(file);
    return readFile(ledger);
}

} // namespace tavrix::test
