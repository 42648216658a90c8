#pragma once
// Shared pieces of the action agreement tests: a proposal as entered, a store over a folder of
// the sandbox with a fixed clock, reading and rewriting a record file by hand, and the probe
// through which tests call the store's record rules directly.

#include "AgreementStoreProbe.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/agreement/NativeActionAgreementCanonical.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

namespace test {

// The proposal of the examples: owner "owner.host", user "user.local", one resource, no constraints.
inline NativeActionAgreementSpec periodicReview(std::string actionID = "periodic-review") {
    NativeActionAgreementSpec spec;
    spec.actionID = std::move(actionID);
    spec.title = "Periodic review of the docs index";
    spec.need = "The index drifts from the pages";
    spec.goal = "Index and pages agree";
    spec.owner = "owner.host";
    spec.userID = "user.local";
    spec.resources = {"docs/index"};
    spec.allowedEffect = "Rewrite docs/index only";
    spec.alternatives = {"Leave the index as it is"};
    spec.constraints = {};
    spec.risks = {"Links break"};
    spec.rollback = "Restore the previous index from git";
    spec.successCriteria = {"Every page is listed once"};
    return spec;
}

// The names in a folder, sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A store over <sandbox work>/agreements/team whose clock stands still unless the test moves it.
class AgreementTest : public SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "agreements" / "team"; }
    std::filesystem::path recordFile(const std::string& id = "periodic-review") const {
        return folder() / (id + ".json");
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    NativeActionAgreementStore store{folder(), clock};

    // The stored record as a document.
    nlohmann::json storedRecord(const std::string& id = "periodic-review") const {
        return nlohmann::json::parse(readFile(recordFile(id)));
    }
    // Stores `record` in the record form (canonical bytes and a line feed), sealed first when asked.
    void rewrite(nlohmann::json record, bool reseal, const std::string& id = "periodic-review") const {
        if (reseal) NativeActionAgreementStoreProbe::seal(record);
        writeFile(recordFile(id), NativeActionAgreementCanonical::encoded(record) + "\n");
    }
};

} // namespace test
} // namespace tavrix
