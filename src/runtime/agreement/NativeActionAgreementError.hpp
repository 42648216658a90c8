#pragma once
// The errors of the action agreement runtime. Two cases carry a word, the error's message:
// invalidInput names the refused field or rule ("note", "risks[2]", "feedback limit") and
// corruptRecord the rule a stored or freshly built record broke ("record hash", "JSON").
// The words are part of the interface: the Studio turns invalidInput words into its own lines.
// Errors are equal when case and word are equal (code() and message()).

#include "runtime/foundation/Error.hpp"

#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeActionAgreementError,
                   invalidInput,      // the caller's input or request was refused (word: field or rule)
                   corruptRecord,     // a record broke a rule (word: the part)
                   unsafeFilesystem,  // root path, link, lock file, record file or root identity not as required
                   missingProposal,   // no record file for the proposal id
                   staleSnapshot,     // the record changed after the caller's snapshot, or its name was taken
                   durabilityFailure, // a write was not completed durably, or did not read back the same
                   lockTimeout,       // the folder's lock stayed busy for 2 seconds
                   unsupportedAuthorityOperation) // declared for callers; no store operation raises it

[[noreturn]] inline void failAgreementInput(std::string word) {
    fail(NativeActionAgreementError::invalidInput, std::move(word));
}

[[noreturn]] inline void failAgreementRecord(std::string word) {
    fail(NativeActionAgreementError::corruptRecord, std::move(word));
}

} // namespace tavrix
