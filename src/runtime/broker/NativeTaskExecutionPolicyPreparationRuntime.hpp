#pragma once
// The preparation step in front of the broker for plain text requests. prepare() puts the
// information-policy block in front of the prompt, binds (and, with an approval authority,
// keeps pending) the scope of the wrapped request that will really run, and remembers the
// request as given, the request as it will run and the scope. confirmAndStart() prepares
// the given request again and starts the remembered one only when the fresh preparation
// yields the very scope that was approved: a policy that changed in between stops the run.
//
// Only text requests: a file scope, standard input, an image input or a command profile
// is refused. Preparations live in memory only, keyed by scope digest; after a restart
// nothing is prepared. No lock: one caller at a time drives a runtime.

#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"

#include <functional>
#include <map>
#include <string>

namespace tavrix {

class NativeTaskExecutionPolicyPreparationRuntime {
  public:
    // Returns the policy block; may throw (NativeInformationPolicyError and the like).
    using InformationPolicy = std::function<std::string()>;

    // The default provider: the bundle's "AGENTS.md", read anew on every call.
    [[nodiscard]] static std::string defaultInformationPolicy();

    explicit NativeTaskExecutionPolicyPreparationRuntime(
        NativeTaskExecutionBrokerRuntime& broker, InformationPolicy informationPolicy = defaultInformationPolicy);
    NativeTaskExecutionPolicyPreparationRuntime(const NativeTaskExecutionPolicyPreparationRuntime&) = delete;
    NativeTaskExecutionPolicyPreparationRuntime& operator=(const NativeTaskExecutionPolicyPreparationRuntime&) = delete;

    // The request that will run: the same ids, provider, folder, limits and models, the
    // wrapped prompt, and nothing else. fileScopeEnforcementUnsupported or invalidRequest
    // (NativeTaskExecutionBrokerError); the policy provider's and the wrapper's errors unchanged.
    [[nodiscard]] NativeTaskExecutionRequest executionRequest(const NativeTaskExecutionRequest& request) const;
    // The bound scope of the effective request, kept pending with the broker's authority.
    [[nodiscard]] NativeTaskExecutionApprovalScope prepare(const NativeTaskExecutionRequest& request);
    // The effective request (or its wrapped prompt) prepared under exactly this scope;
    // approvalScopeMismatch otherwise.
    [[nodiscard]] const NativeTaskExecutionRequest&
    preparedRequest(const NativeTaskExecutionApprovalScope& scope) const;
    [[nodiscard]] const std::string& preparedInput(const NativeTaskExecutionApprovalScope& scope) const;
    // Withdraws the preparation of exactly this scope; anything else is ignored. Never fails.
    void cancel(const NativeTaskExecutionApprovalScope& scope);
    // Re-proves the scope, confirms it with the authority and starts the prepared request.
    NativeTaskExecutionReceipt confirmAndStart(const NativeTaskExecutionApprovalScope& scope);

    // Preparations held in memory, awaiting confirmAndStart or cancel.
    [[nodiscard]] std::size_t preparationCount() const noexcept { return preparations_.size(); }

  private:
    struct Preparation {
        NativeTaskExecutionRequest original;
        NativeTaskExecutionRequest effective;
        NativeTaskExecutionApprovalScope scope;
    };

    [[nodiscard]] const Preparation& lookup(const NativeTaskExecutionApprovalScope& scope) const;

    NativeTaskExecutionBrokerRuntime& broker_;
    InformationPolicy informationPolicy_;
    std::map<std::string, Preparation> preparations_;
};

} // namespace tavrix
