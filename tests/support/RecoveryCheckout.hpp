#pragma once
// A stand-in product checkout for file recovery: the two recovery scripts, the two governance
// modules and an interpreter "python/bin/python3" that is a single-link "#!/bin/sh" script. The
// interpreter records each call (arguments, environment, working folder) in a record folder
// outside the checkout, then runs the machine's Python with the same arguments. The scripts
// really plan, replace (keeping a backup and a receipt under <checkout>/recovery-records) and
// observe, and take one "mode" per step from <record>/modes.json to misbehave in a chosen way:
//   "plan_set"  members set in the plan before its digest, "plan_after" after it;
//   "reply_set" / "reply_del" members set in / removed from the reply;
//   "stdout" the exact output instead of the reply, "stderr" bytes written to standard error,
//   "exit" the exit code, "sleep" seconds to wait first;
//   apply: "refuse" true answers with a refusal and writes nothing;
//   observe: "doc_set" before the observation digest, "doc_after" after it.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix::test {

class RecoveryCheckout {
  public:
    // Builds the checkout in <base>/checkout and the record folder in <base>/record; `base` is
    // taken with its links resolved.
    explicit RecoveryCheckout(const std::filesystem::path& base);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const std::filesystem::path& record() const { return record_; }
    [[nodiscard]] std::filesystem::path interpreter() const { return root_ / "python" / "bin" / "python3"; }

    // Sets the modes of the steps "plan", "apply" and "observe" ({} for normal behaviour).
    void setModes(const nlohmann::json& modes) const;
    // How many times the interpreter ran.
    [[nodiscard]] int calls() const;
    // The arguments of call `n` (1-based), without the program name.
    [[nodiscard]] std::vector<std::string> arguments(int n) const;
    // "NAME=value" entries of the environment of call `n`, sorted.
    [[nodiscard]] std::vector<std::string> environment(int n) const;
    [[nodiscard]] std::string workingFolder(int n) const;

  private:
    std::filesystem::path root_;
    std::filesystem::path record_;
};

} // namespace tavrix::test
