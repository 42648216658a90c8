#pragma once
// The activation channel over a per-user Unix stream socket, one per data root (as the
// instance lock is):
//   $XDG_RUNTIME_DIR/tavrix/activate-primary.<uid>.<digest>  (folder 0700, ours; socket inside)
// or, without a runtime folder, <data root>/SingleInstance/activate-primary.<uid>.<digest>,
// where <digest> is the first 16 hex digits of the SHA-256 of the data root's path. Primaries
// of different data roots share the runtime folder without touching each other's endpoint.
// The primary binds it after taking the instance lock. Something already at the name is
// removed only when it is a socket of ours on which nothing answers (left by an exited
// primary); a live endpoint, or anything that is not a socket, is left alone and listening fails.
// Each connection carries one message: the sender writes its payload (nothing for an
// activation), shuts down its writing side and waits for the primary to close. Before
// closing, the primary may write one reply line (at most 4 KiB) for an intent. The primary
// accepts connections only from a peer of its own uid (SO_PEERCRED), reads at most 64 KiB
// for at most one second, and hands the message to its receiver on the listening thread.
// A connection whose sender has already hung up entirely (a liveness probe, or a sender that
// gave up) delivers nothing: its sender was never told the message arrived.
// Binding and connecting go through /proc/self/fd/<folder> so the folder is never re-resolved.

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "single_instance/ActivationChannel.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace tavrix {

class UnixSocketActivationChannel final : public ActivationChannel {
  public:
    static constexpr std::size_t maximumPayloadBytes = 64 * 1024;
    static constexpr std::size_t maximumReplyBytes = 4 * 1024;

    // `dataRoot` names the endpoint; it is hashed, never opened.
    UnixSocketActivationChannel(std::filesystem::path folder, uid_t uid, const std::filesystem::path& dataRoot);
    ~UnixSocketActivationChannel() override;

    // $XDG_RUNTIME_DIR/tavrix when XDG_RUNTIME_DIR is absolute, else `fallbackFolder`.
    [[nodiscard]] static std::filesystem::path folderFor(const Environment& environment,
                                                         const std::filesystem::path& fallbackFolder);
    // "activate-primary.<uid>.<first 16 hex digits of SHA-256 of dataRoot>".
    [[nodiscard]] static std::string socketName(uid_t uid, const std::filesystem::path& dataRoot);

    using ActivationChannel::post;
    [[nodiscard]] bool startServing(Responder responder) override;
    void stopListening() override;
    bool post(std::string_view payload, std::string* reply) override;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] const std::string& name() const { return name_; }

  private:
    void serve(std::stop_token stop, Responder responder);
    void receiveOne(int connection, const Responder& responder) const;

    std::filesystem::path folder_;
    uid_t uid_;
    std::string name_;
    std::mutex guard_;
    UniqueFd folderFd_;
    UniqueFd listener_;
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::jthread thread_;
};

} // namespace tavrix
