// The listing of old hook commands to point at the embedded application's copy, fed a host's
// settings file on a scratch home: it refuses only with the host integration's failure, the
// settings reader's or the configuration transaction's own errors; every candidate it lists is
// bound to those bytes, and the same bytes list the same candidates again.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fuzz = tavrix::fuzz;
using tavrix::Error;
using tavrix::NativeHostIntegration;
using Candidates = std::vector<NativeHostIntegration::ReplacementCandidate>;

std::optional<Candidates> attempt(const NativeHostIntegration& integration, const std::string& host) {
    try {
        return integration.replacementCandidates(host);
    } catch (const Error<tavrix::NativeJSONSettingError>&) {
    } catch (const tavrix::NativeHostConfigurationTransaction::Failure&) {
    } catch (...) {
        fuzz::expectRefusal<tavrix::NativeHostIntegrationError>({tavrix::NativeHostIntegrationError::failure});
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto home = folder.path() / "home";
    const NativeHostIntegration integration(home, folder.path() / "repository", folder.path() / "data", {}, {},
                                            folder.path() / "Tavrix.app");
    using Host = NativeHostIntegration::Host;
    const std::tuple<Host, const char*, const char*> hosts[] = {{Host::codex, "codex", ".codex/hooks.json"},
                                                                {Host::gemini, "gemini", ".gemini/settings.json"}};
    for (const auto& [kind, host, settings] : hosts) {
        folder.clear();
        folder.makeFolders(home);
        folder.write(std::string("home/") + settings, input);
        const auto first = attempt(integration, host);
        if (!first) continue;
        const std::string source = tavrix::sha256Hex(input);
        for (const auto& candidate : *first) {
            fuzz::require(candidate.sourceSHA256 == source, "a candidate is bound to other bytes");
            fuzz::require(candidate.command != integration.command(kind) && !candidate.command.empty(),
                          "the product's own command is listed");
        }
        fuzz::require(integration.replacementCandidates(host) == *first, "the same bytes list other candidates");
    }
    return 0;
}
