#include "UnixSocketActivationChannel.hpp"

#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {
namespace {

class UnixSocketActivationChannelTest : public test::SandboxTest {
protected:
    std::filesystem::path folder() const { return sandbox.runtimeDir() / "tavrix"; }
    std::filesystem::path socketPath() const {
        return folder() / UnixSocketActivationChannel::socketName(::getuid());
    }
};

// The socket folder comes from XDG_RUNTIME_DIR, falling back to the lock folder.
TEST_F(UnixSocketActivationChannelTest, FolderChoice) {
    EXPECT_EQ(UnixSocketActivationChannel::folderFor({{"XDG_RUNTIME_DIR", "/run/user/7"}}, "/fallback"),
              std::filesystem::path("/run/user/7/tavrix"));
    EXPECT_EQ(UnixSocketActivationChannel::folderFor({{"XDG_RUNTIME_DIR", ""}}, "/fallback"), "/fallback");
    EXPECT_EQ(UnixSocketActivationChannel::folderFor({{"XDG_RUNTIME_DIR", "rel"}}, "/fallback"), "/fallback");
    EXPECT_EQ(UnixSocketActivationChannel::folderFor({}, "/fallback"), "/fallback");
}

// Messages reach the listener as sent, before post() returns; nothing listens afterwards.
TEST_F(UnixSocketActivationChannelTest, DeliversMessages) {
    std::vector<std::string> received;
    UnixSocketActivationChannel primary(folder(), ::getuid());
    ASSERT_TRUE(primary.startListening([&](const std::string& payload) { received.push_back(payload); }));
    EXPECT_EQ(test::fileMode(folder()), 0700u);

    UnixSocketActivationChannel sender(folder(), ::getuid());
    EXPECT_TRUE(sender.post(""));
    EXPECT_TRUE(sender.post("{\"open\":\"settings\"}\n"));
    EXPECT_EQ(received, (std::vector<std::string>{"", "{\"open\":\"settings\"}\n"}));

    primary.stopListening();
    primary.stopListening();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_FALSE(sender.post(""));
}

// With no primary there is nobody to post to.
TEST_F(UnixSocketActivationChannelTest, PostWithoutListenerFails) {
    UnixSocketActivationChannel sender(folder(), ::getuid());
    EXPECT_FALSE(sender.post(""));
}

// A socket left by an exited primary is replaced; anything else at that name is left alone.
TEST_F(UnixSocketActivationChannelTest, StaleEndpoints) {
    test::makeDirectory(folder());
    {
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    int count = 0;
    UnixSocketActivationChannel primary(folder(), ::getuid());
    ASSERT_TRUE(primary.startListening([&](const std::string&) { ++count; }));
    EXPECT_TRUE(UnixSocketActivationChannel(folder(), ::getuid()).post(""));
    EXPECT_EQ(count, 1);
    primary.stopListening();

    test::writeFile(socketPath(), "not a socket");
    UnixSocketActivationChannel refused(folder(), ::getuid());
    EXPECT_FALSE(refused.startListening([](const std::string&) {}));
    EXPECT_EQ(test::readFile(socketPath()), "not a socket");
}

// A folder others can write to is never used.
TEST_F(UnixSocketActivationChannelTest, ForeignWritableFolderRefused) {
    test::makeDirectory(folder(), 0777);
    UnixSocketActivationChannel primary(folder(), ::getuid());
    EXPECT_FALSE(primary.startListening([](const std::string&) {}));
}

} // namespace
} // namespace tavrix
