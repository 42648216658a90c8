#pragma once
// The one error enumeration of the session continuity runtime (bootstrap, snapshot store and
// provenance ledger). Cases carry no message text (callers that show or log one use the case
// name), but for the two of the ledger's recovery, whose message names the file concerned and
// which keep the errno of the call that failed.

#include "runtime/foundation/Error.hpp"

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSessionContinuityBootstrapError,
                   invalidSnapshot,   // a snapshot to sign is not version 1 or breaks a rule
                   snapshotCorrupt,   // a snapshot or the ledger cannot be read, decoded or verified
                   futureSchema,      // a stored snapshot has a version above 1
                   unsafeFilesystem,  // the data root or a file is not a plain folder or sole regular file
                   durabilityFailure, // a durable write could not be flushed or moved into place
                   invalidReceipt,    // the bootstrap's correlation id or platform, or a receipt, is refused
                   writersBusy,       // another writer held the writers' lock for the whole wait a close was given
                   ledgerMoveFailed,  // a ledger that does not read could not be moved aside (its new name taken, ...)
                   ledgerReplacementFailed) // the empty ledger could not be published in the moved one's place

} // namespace tavrix
