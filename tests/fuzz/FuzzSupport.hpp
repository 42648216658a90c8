#pragma once
// Pieces shared by the fuzz targets that check a reader of stored or received bytes:
//  - broken(): a property failed; prints what and aborts, so libFuzzer keeps the input.
//  - expectRefusal<E>(cases): inside a catch block, returns when the exception in flight is
//    Error<E> with one of the cases a reader may refuse with, and aborts naming anything else.
//  - outcome(body): "ok", or the type and text of what the body threw, so that two calls that
//    must fail alike can be compared (the role-lease unit tests use it too).
//  - FuzzFolder: one scratch folder per process for targets that go through a store. It is a
//    0700 folder under $TAVRIX_FUZZ_SCRATCH when that is set (`./dev fuzz` sets it to a folder
//    it removes afterwards, since a crashing process leaves its folder behind), else under
//    /dev/shm when that can be written (the stores' fsyncs then cost nothing), else under the
//    temporary directory. Each input starts from an empty folder (clear()), and the folder goes
//    away when the process ends normally.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <typeinfo>
#include <unistd.h>

namespace tavrix::fuzz {

[[noreturn]] inline void broken(std::string_view what) {
    std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void require(bool holds, std::string_view what) {
    if (!holds) broken(what);
}

inline std::string outcome(const std::function<void()>& body) {
    try {
        body();
        return "ok";
    } catch (const std::exception& error) {
        return std::string(typeid(error).name()) + ": " + error.what();
    }
}

template <class E>
void expectRefusal(std::initializer_list<E> allowed) {
    try {
        throw;
    } catch (const Error<E>& error) {
        for (const E refusal : allowed) {
            if (error.code() == refusal) return;
        }
        broken("refused with an unexpected case: " + std::string(error.caseName()));
    } catch (const std::exception& other) {
        broken(std::string("unexpected exception: ") + other.what());
    } catch (...) {
        broken("unexpected exception of an unknown type");
    }
}

class FuzzFolder {
  public:
    [[nodiscard]] static FuzzFolder& shared() {
        static FuzzFolder folder;
        return folder;
    }

    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Empties the folder.
    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            std::filesystem::remove_all(entry.path());
    }

    // Writes `bytes` to `relative` (mode 0600, replacing an earlier file), making missing folders 0700.
    void write(const std::filesystem::path& relative, std::string_view bytes) const {
        const auto file = path_ / relative;
        makeFolders(file.parent_path());
        const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) broken("cannot write the scratch file " + file.string());
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(out.get(), bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) broken("cannot write the scratch file " + file.string());
            written += static_cast<std::size_t>(count);
        }
    }

    // The bytes of `relative`; empty when it cannot be read.
    [[nodiscard]] std::string read(const std::filesystem::path& relative) const {
        const UniqueFd in(::open((path_ / relative).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::string bytes;
        if (!in) return bytes;
        char buffer[65536];
        while (true) {
            const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }

    // Makes `folder` below the scratch folder (0700, parents too).
    void makeFolders(const std::filesystem::path& folder) const {
        auto current = path_;
        for (const auto& part : folder.lexically_relative(path_)) {
            if (part == ".") continue;
            current /= part;
            if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) broken("cannot make " + current.string());
        }
    }

  private:
    FuzzFolder() {
        const char* chosen = std::getenv("TAVRIX_FUZZ_SCRATCH");
        std::filesystem::path base = chosen != nullptr && *chosen != '\0' ? chosen : "/dev/shm";
        if (!std::filesystem::is_directory(base) || ::access(base.c_str(), W_OK) != 0) {
            base = std::filesystem::temp_directory_path();
        }
        std::string pattern = (std::filesystem::canonical(base) / "tavrix-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) broken("cannot make a scratch folder under " + base.string());
        path_ = pattern;
    }

    std::filesystem::path path_;
};

} // namespace tavrix::fuzz
