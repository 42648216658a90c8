#include "single_instance/UnixSocketActivationChannel.hpp"
#include "support/TestSandbox.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {
namespace {

class UnixSocketActivationChannelTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.runtimeDir() / "tavrix"; }
    std::filesystem::path dataRoot() const { return sandbox.dataRoot(); }
    std::filesystem::path otherDataRoot() const { return sandbox.work() / "other" / "Tavrix"; }
    std::filesystem::path socketPath(const std::filesystem::path& root) const {
        return folder() / UnixSocketActivationChannel::socketName(::getuid(), root);
    }
    std::filesystem::path socketPath() const { return socketPath(dataRoot()); }
    UnixSocketActivationChannel channel(const std::filesystem::path& root) const {
        return UnixSocketActivationChannel(folder(), ::getuid(), root);
    }
    static ino_t inode(const std::filesystem::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// The endpoint name carries the uid and the first 16 hex digits of the SHA-256 of the data root.
TEST_F(UnixSocketActivationChannelTest, SocketNamePerDataRoot) {
    EXPECT_EQ(UnixSocketActivationChannel::socketName(501, "/data/a/Tavrix"), "activate-primary.501.c9a8f1e20194a011");
    EXPECT_EQ(UnixSocketActivationChannel::socketName(501, "/data/b/Tavrix"), "activate-primary.501.9b21e432e2689765");
    EXPECT_EQ(UnixSocketActivationChannel(folder(), 501, "/data/a/Tavrix").name(),
              "activate-primary.501.c9a8f1e20194a011");
}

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
    UnixSocketActivationChannel primary(folder(), ::getuid(), dataRoot());
    ASSERT_TRUE(primary.startListening([&](const std::string& payload) { received.push_back(payload); }));
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(socketPath()));

    UnixSocketActivationChannel sender(folder(), ::getuid(), dataRoot());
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
    UnixSocketActivationChannel sender(folder(), ::getuid(), dataRoot());
    EXPECT_FALSE(sender.post(""));
}

// A socket left by an exited primary is replaced; anything else at that name is left alone.
TEST_F(UnixSocketActivationChannelTest, StaleEndpoints) {
    test::makeDirectory(folder());
    {
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    int count = 0;
    UnixSocketActivationChannel primary(folder(), ::getuid(), dataRoot());
    ASSERT_TRUE(primary.startListening([&](const std::string&) { ++count; }));
    EXPECT_TRUE(channel(dataRoot()).post(""));
    EXPECT_EQ(count, 1);
    primary.stopListening();

    test::writeFile(socketPath(), "not a socket");
    UnixSocketActivationChannel refused(folder(), ::getuid(), dataRoot());
    EXPECT_FALSE(refused.startListening([](const std::string&) {}));
    EXPECT_EQ(test::readFile(socketPath()), "not a socket");
}

// A folder others can write to is never used.
TEST_F(UnixSocketActivationChannelTest, ForeignWritableFolderRefused) {
    test::makeDirectory(folder(), 0777);
    UnixSocketActivationChannel primary(folder(), ::getuid(), dataRoot());
    EXPECT_FALSE(primary.startListening([](const std::string&) {}));
}

// Primaries of two data roots share the runtime folder: each gets only its own activations, and
// neither removes the other's endpoint when it starts or stops.
TEST_F(UnixSocketActivationChannelTest, TwoDataRootsShareRuntimeFolder) {
    std::vector<std::string> receivedA;
    std::vector<std::string> receivedB;
    UnixSocketActivationChannel primaryA(folder(), ::getuid(), dataRoot());
    ASSERT_TRUE(primaryA.startListening([&](const std::string& payload) { receivedA.push_back(payload); }));
    const ino_t endpointA = inode(socketPath(dataRoot()));
    UnixSocketActivationChannel primaryB(folder(), ::getuid(), otherDataRoot());
    ASSERT_TRUE(primaryB.startListening([&](const std::string& payload) { receivedB.push_back(payload); }));
    ASSERT_NE(socketPath(dataRoot()), socketPath(otherDataRoot()));
    EXPECT_EQ(inode(socketPath(dataRoot())), endpointA);
    EXPECT_TRUE(std::filesystem::is_socket(socketPath(otherDataRoot())));

    EXPECT_TRUE(channel(dataRoot()).post(""));
    EXPECT_TRUE(channel(otherDataRoot()).post(""));
    EXPECT_TRUE(channel(otherDataRoot()).post("b"));
    EXPECT_EQ(receivedA, std::vector<std::string>{""});
    EXPECT_EQ(receivedB, (std::vector<std::string>{"", "b"}));

    primaryB.stopListening();
    EXPECT_FALSE(std::filesystem::exists(socketPath(otherDataRoot())));
    EXPECT_EQ(inode(socketPath(dataRoot())), endpointA);
    EXPECT_TRUE(channel(dataRoot()).post(""));
    EXPECT_EQ(receivedA, (std::vector<std::string>{"", ""}));
}

// A live endpoint at our own name is never removed: listening fails, the listener keeps its
// socket, and the liveness probe is not taken as an activation.
TEST_F(UnixSocketActivationChannelTest, LiveEndpointIsKept) {
    std::vector<std::string> received;
    UnixSocketActivationChannel running(folder(), ::getuid(), dataRoot());
    ASSERT_TRUE(running.startListening([&](const std::string& payload) { received.push_back(payload); }));
    const ino_t endpoint = inode(socketPath());

    UnixSocketActivationChannel second(folder(), ::getuid(), dataRoot());
    EXPECT_FALSE(second.startListening([](const std::string&) {}));
    EXPECT_EQ(inode(socketPath()), endpoint);

    // Connections are served in order, so the probe has been handled once this post returns.
    EXPECT_TRUE(channel(dataRoot()).post(""));
    EXPECT_EQ(received, std::vector<std::string>{""});
    second.stopListening();
    EXPECT_EQ(inode(socketPath()), endpoint);
}

// An intent line is answered with the primary's one reply line; an activation, a listener that
// gives no reply, or a reply with a line break inside hands back an empty reply.
TEST_F(UnixSocketActivationChannelTest, RepliesToIntentLines) {
    UnixSocketActivationChannel primary(folder(), ::getuid(), dataRoot());
    ASSERT_TRUE(primary.startServing([](const std::string& payload) -> std::string {
        if (payload == "ask") return "answer";
        if (payload == "broken") return "two\nlines";
        return {};
    }));
    UnixSocketActivationChannel sender(folder(), ::getuid(), dataRoot());
    const struct {
        const char* label;
        std::string payload;
        std::string reply;
    } cases[] = {
        {"intent", "ask", "answer"}, {"activation", "", ""}, {"no reply", "other", ""}, {"broken reply", "broken", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string reply = "stale";
        EXPECT_TRUE(sender.post(c.payload, &reply));
        EXPECT_EQ(reply, c.reply);
    }
    primary.stopListening();
    std::string reply = "stale";
    EXPECT_FALSE(sender.post("ask", &reply));
    EXPECT_EQ(reply, "");
}

} // namespace
} // namespace tavrix
