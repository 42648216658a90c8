#pragma once
// Filling a store's file up to its size bound through the store's own writes (a store built with
// a small bound, so a full file takes a few dozen calls), and reading it back.

#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::test {

// Runs `write(i)` for i = 0, 1, ... until the store refuses one. Each write must leave the file
// within `bound`; the refused one must throw Error<E> `refused`, leave the file's bytes as they
// were, and come only when one more write of the last one's size would pass `bound`: the file
// ends within one write of it. Returns the number of writes taken in.
template <class E, class Write>
int writeUntilRefused(const std::filesystem::path& file, std::size_t bound, E refused, Write&& write) {
    std::uintmax_t size = 0;
    std::uintmax_t growth = 0;
    for (int i = 0; i < 10'000; ++i) {
        SCOPED_TRACE(i);
        const std::string before = std::filesystem::exists(file) ? sha256Hex(readFile(file)) : "";
        try {
            write(i);
        } catch (const Error<E>& failure) {
            EXPECT_EQ(failure.code(), refused) << failure.what();
            EXPECT_EQ(sha256Hex(readFile(file)), before);
            EXPECT_GE(i, 2);
            EXPECT_GT(size + growth, bound);
            return i;
        }
        const std::uintmax_t now = std::filesystem::file_size(file);
        EXPECT_LE(now, bound);
        growth = now - size;
        size = now;
    }
    ADD_FAILURE() << "never refused";
    return 0;
}

// Gives the file a new inode with the same bytes and mode, so that a store keeping what it last
// read or wrote reads it again.
inline void replaceWithCopy(const std::filesystem::path& file) {
    std::filesystem::path copy = file;
    copy += ".copy";
    std::filesystem::copy_file(file, copy);
    std::filesystem::rename(copy, file);
}

// Makes the store read `file` again (replaceWithCopy), then runs `readBack(i)` for each of the
// `count` writes taken in; `readBack` checks what the store returns, and the file keeps its bytes.
template <class ReadBack>
void readBackEach(const std::filesystem::path& file, std::size_t count, ReadBack&& readBack) {
    replaceWithCopy(file);
    const std::string digest = sha256Hex(readFile(file));
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        readBack(i);
    }
    EXPECT_EQ(sha256Hex(readFile(file)), digest);
}

} // namespace tavrix::test
