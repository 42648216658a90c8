// What the owned interpreter's validator run reads from its child, fed as the whole standard
// output of a child that has ended with status 0: bytes over the output bound are outputLimit,
// bytes that are not one JSON object invalidPacket, and any other bytes come back unchanged.
#include "FuzzSupport.hpp"
#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

namespace fuzz = tavrix::fuzz;
namespace Python = tavrix::NativeOwnedPythonRuntime;
namespace fs = std::filesystem;

// Every snapshot reports the same finished state: status 0, both streams at their end and the
// whole output at once. The reader therefore never meets a partial read, and its verdict depends
// on the bytes alone.
class EndedProcess final : public tavrix::NativeTaskExecutionProcess {
  public:
    explicit EndedProcess(tavrix::Bytes output) : output_(std::move(output)) {}
    tavrix::NativeTaskExecutionProcessSnapshot snapshot() override {
        tavrix::NativeTaskExecutionProcessSnapshot value;
        value.exitCode = 0;
        value.stdout_ = output_;
        value.stdoutEOF = value.stderrEOF = true;
        return value;
    }
    bool suspend() override { return true; }
    bool resume() override { return true; }
    void terminate() override {}

  private:
    tavrix::Bytes output_;
};

class EndedDriver final : public tavrix::NativeTaskExecutionProcessDriver {
  public:
    explicit EndedDriver(tavrix::Bytes output) : output_(std::move(output)) {}
    std::optional<fs::path> resolve(std::string_view) override { return std::nullopt; }
    std::shared_ptr<tavrix::NativeTaskExecutionProcess> start(const fs::path&, const std::vector<std::string>&,
                                                              const std::optional<fs::path>&,
                                                              const tavrix::NativeTaskExecutionLimits&) override {
        // The limits passed in are ignored and the output is handed over uncut, so a refusal for
        // size has to come from the code that reads the snapshot.
        return std::make_shared<EndedProcess>(output_);
    }

  private:
    tavrix::Bytes output_;
};

// The parse takes the whole text, so "{}" passes, while "[1]", "{} x" and an empty input all give
// false.
bool isObject(std::string_view text) {
    try {
        return nlohmann::json::parse(text).is_object();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    // Built once, on the first input, and reused by later ones. Clearing the folder between inputs
    // would lose the interpreter file, because this initializer does not run again.
    static const fs::path root = [&] {
        folder.write("root/python/bin/python3", "");
        // The file is empty but gets the owner's execute bit; the driver above starts no real
        // program, so its content is never run.
        if (::chmod((folder.path() / "root/python/bin/python3").c_str(), 0700) != 0) fuzz::broken("cannot chmod");
        return folder.path() / "root";
    }();
    const tavrix::Bytes output(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto factory = [&](const tavrix::Environment&) { return std::make_shared<EndedDriver>(output); };
    try {
        const tavrix::Bytes read =
            Python::validatorPacket(root, folder.path() / "home", folder.path() / "data", {"v.py"}, 10, factory);
        fuzz::require(size <= 65536 && isObject(text), "an answer that is not one bounded JSON object is accepted");
        fuzz::require(read == output, "an accepted answer comes back changed");
    } catch (...) {
        fuzz::expectRefusal<Python::Failure>({Python::Failure::outputLimit, Python::Failure::invalidPacket});
        // Rethrows the exception still being handled, to get at its typed code and compare that
        // with the input.
        try {
            throw;
        } catch (const tavrix::Error<Python::Failure>& error) {
            // Size is judged first: 65537 bytes of junk must give outputLimit, though they are no
            // object either. At 65536 bytes or fewer only invalidPacket is right, and only when
            // isObject is false, so a refused "{}" fails here.
            const bool expected = size > 65536 ? error.code() == Python::Failure::outputLimit
                                               : error.code() == Python::Failure::invalidPacket && !isObject(text);
            fuzz::require(expected, "a bounded JSON object is refused, or a refusal names the wrong cause");
        }
    }
    return 0;
}
