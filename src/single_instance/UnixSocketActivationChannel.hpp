#pragma once
// The activation channel over a per-user Unix stream socket:
//   $XDG_RUNTIME_DIR/tavrix/activate-primary.<uid>  (folder 0700, ours; socket inside it)
// or, without a runtime folder, <data root>/SingleInstance/activate-primary.<uid>.
// The primary binds it after taking the instance lock (removing a stale socket left by an
// exited primary; anything there that is not a socket is left alone and listening fails).
// Each connection carries one message: the sender writes its payload (nothing for an
// activation), shuts down its writing side and waits for the primary to close. The primary
// accepts connections only from a peer of its own uid (SO_PEERCRED), reads at most 64 KiB
// for at most one second, and hands the message to its receiver on the listening thread.
// Binding and connecting go through /proc/self/fd/<folder> so the folder is never re-resolved.

#include "ActivationChannel.hpp"

#include "foundation/Environment.hpp"
#include "foundation/UniqueFd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace tavrix {

class UnixSocketActivationChannel final : public ActivationChannel {
public:
    static constexpr std::size_t maximumPayloadBytes = 64 * 1024;

    UnixSocketActivationChannel(std::filesystem::path folder, uid_t uid);
    ~UnixSocketActivationChannel() override;

    // $XDG_RUNTIME_DIR/tavrix when XDG_RUNTIME_DIR is absolute, else `fallbackFolder`.
    [[nodiscard]] static std::filesystem::path folderFor(const Environment& environment,
                                                         const std::filesystem::path& fallbackFolder);
    [[nodiscard]] static std::string socketName(uid_t uid);

    [[nodiscard]] bool startListening(Receiver receiver) override;
    void stopListening() override;
    bool post(std::string_view payload) override;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

private:
    void serve(std::stop_token stop, Receiver receiver);
    void receiveOne(int connection, const Receiver& receiver) const;

    std::filesystem::path folder_;
    uid_t uid_;
    std::mutex guard_;
    UniqueFd folderFd_;
    UniqueFd listener_;
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::jthread thread_;
};

} // namespace tavrix
