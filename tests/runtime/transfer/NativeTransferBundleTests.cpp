// Listing a transfer bundle folder by descriptor.
#include "runtime/transfer/NativeManualTransfer.hpp"
#include "runtime/transfer/NativeTransferBundle.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using NativeManualTransfer::Failure;

class TransferBundleInventoryTest : public test::SandboxTest {
  protected:
    fs::path folder() const { return sandbox.work() / "bundle"; }
    UniqueFd openFolder() { return NativeManualTransfer::openDirectory(folder()); }
    void fill(int count) {
        for (int i = 0; i < count; ++i) {
            test::writeFile(folder() / ("f" + std::to_string(i)), "x");
        }
    }
};

// Every name but "." and "..", folders included; the caller's descriptor stays open and
// a second listing from it sees the same names.
TEST_F(TransferBundleInventoryTest, ListsNamesWithoutMovingTheDescriptor) {
    test::makeDirectory(folder());
    test::writeFile(folder() / "manifest.json", "{}");
    test::writeFile(folder() / "payload-0000", "a");
    test::makeDirectory(folder() / "inner");
    const UniqueFd directory = openFolder();
    const std::size_t before = test::openDescriptorCount();
    const std::set<std::string> expected{"inner", "manifest.json", "payload-0000"};
    EXPECT_EQ(NativeTransferBundle::inventory(directory.get()), expected);
    EXPECT_EQ(NativeTransferBundle::inventory(directory.get()), expected);
    EXPECT_EQ(test::openDescriptorCount(), before);
    EXPECT_GE(::fcntl(directory.get(), F_GETFD), 0);
}

// 131 names (128 payloads and three bundle files) are the most a listing accepts.
TEST_F(TransferBundleInventoryTest, RefusesMoreThan131Names) {
    test::makeDirectory(folder());
    fill(131);
    {
        const UniqueFd directory = openFolder();
        EXPECT_EQ(NativeTransferBundle::inventory(directory.get()).size(), 131u);
    }
    test::writeFile(folder() / "one-more", "x");
    const UniqueFd directory = openFolder();
    EXPECT_THROW_CASE(std::ignore = NativeTransferBundle::inventory(directory.get()), Failure::sizeLimit);
}

// A descriptor that is not an open folder is an I/O failure.
TEST_F(TransferBundleInventoryTest, RefusesWhatIsNotAFolder) {
    test::makeDirectory(folder());
    test::writeFile(folder() / "file", "x");
    const UniqueFd file(::open((folder() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    const std::size_t before = test::openDescriptorCount();
    EXPECT_THROW_CASE(std::ignore = NativeTransferBundle::inventory(file.get()), Failure::ioFailure);
    EXPECT_THROW_CASE(std::ignore = NativeTransferBundle::inventory(-1), Failure::ioFailure);
    EXPECT_EQ(test::openDescriptorCount(), before);
}

} // namespace
} // namespace tavrix
