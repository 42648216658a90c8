#pragma once
// The pattern catalog's typed failure. The cases carry no message of their own: a payload names
// what was refused (a snake_case reason id, the offending id or value as the caller passed it, or
// the list of validation messages) and the caller words the error. what() is "case(payload)" for
// logs and test output. A folder or file of the catalog that is not its own plain one (a link, a
// pipe, a folder where a file belongs, a second hard link, another owner) is unsafeFile, and one
// past the size bound fileTooLarge, each with the name refused; failed calls, decoding and
// encoding failures are never turned into these cases: they reach the caller as the platform's
// and the foundation's own errors.

#include "runtime/foundation/Error.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativePatternCatalogError, invalidRequest, templateNotFound, candidateNotFound, unsupportedDecision,
                   unsafeContent, duplicateTemplate, validationFailed, promotionRequiresFeedback, corruptLedger,
                   unsafeFile,   // the folder or file named is not the catalog's own plain one
                   fileTooLarge) // the file named is past maximumFileBytes

class NativePatternCatalogFailure : public Error<NativePatternCatalogError> {
  public:
    // A case with a text payload (empty for promotionRequiresFeedback and corruptLedger).
    NativePatternCatalogFailure(NativePatternCatalogError code, std::string text)
        : Error(code), text_(std::move(text)) {
        describe();
    }
    explicit NativePatternCatalogFailure(NativePatternCatalogError code) : Error(code) { describe(); }
    // validationFailed with every message that applied, in the order of the checks.
    explicit NativePatternCatalogFailure(std::vector<std::string> messages)
        : Error(NativePatternCatalogError::validationFailed), messages_(std::move(messages)) {
        describe();
    }

    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    [[nodiscard]] const std::vector<std::string>& messages() const noexcept { return messages_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    // Same case and payload.
    friend bool operator==(const NativePatternCatalogFailure& a, const NativePatternCatalogFailure& b) {
        return a.code() == b.code() && a.text_ == b.text_ && a.messages_ == b.messages_;
    }

  private:
    void describe() {
        description_ = std::string(caseName()) + "(";
        if (code() == NativePatternCatalogError::validationFailed) {
            for (std::size_t i = 0; i < messages_.size(); ++i) {
                description_ += (i == 0 ? "" : "; ") + messages_[i];
            }
        } else {
            description_ += text_;
        }
        description_ += ")";
    }

    std::string text_;
    std::vector<std::string> messages_;
    std::string description_;
};

} // namespace tavrix
