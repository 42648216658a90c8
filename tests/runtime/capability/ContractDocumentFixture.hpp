#pragma once
// A capability installed by the lifecycle runtime on a scratch data root, with the contract
// evidence of that install: the starting point of the contract document tests.
#include "runtime/capability/NativeCapabilityLifecycleContractAdapter.hpp"
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <string>

namespace tavrix::test {

class ContractDocumentTest : public SandboxTest {
  protected:
    static inline const std::string kA = std::string(64, 'a');
    static inline const std::string kB = std::string(64, 'b');
    static inline const std::string kC = std::string(64, 'c');
    static inline const std::string kD = std::string(64, 'd');
    static inline const std::string kE = std::string(64, 'e');
    static inline const NativeCapabilityTrustTuple kTrust{"pub.example", "local.dev", "skill.read", "stable"};

    void SetUp() override {
        const NativeCapabilityLifecycleRuntime runtime(sandbox.work() / "data" / "Tavrix");
        install = runtime.install("skill", "skill.alpha", "1.0.0", kC, kTrust, "uop.root.alpha", kD,
                                  "install.skill.alpha.001", true);
        record = install.record;
        evidence = {
            NativeCapabilitySourceBinding("prov.alpha", kA),
            NativeCapabilityContractInstallReceipt::make(install.receipt->receiptID, "install.skill.alpha.001", kC),
            std::nullopt, std::nullopt};
    }

    NativeCapabilityLifecycleResponse install;
    NativeCapabilityLifecycleRecord record;
    NativeCapabilityContractEvidence evidence;
};

} // namespace tavrix::test
