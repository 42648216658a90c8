/*
 * Passes calls unchanged to the static rules and member functions of NativeActionAgreementStore,
 * so a test can apply one rule to a record held in memory. The struct keeps no state, and errors
 * thrown by the store reach the caller as they are. A record edited by hand needs seal before it
 * is written, or the hash inside it no longer matches its content.
 */
#pragma once
// The store's private record rules, reached by tests and benchmarks through the store's friend.

#include "runtime/agreement/NativeActionAgreementStore.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

struct NativeActionAgreementStoreProbe {
    using Record = nlohmann::json;
    static Record readFile(const std::string& name, int root) {
        return NativeActionAgreementStore::readFile(name, root);
    }
    static const Record& validate(const Record& record, const std::string& expectedID) {
        return NativeActionAgreementStore::validate(record, expectedID);
    }
    // Changes the record in place and can throw: a record too large to store is refused with
    // "record size".
    static void seal(Record& record) { NativeActionAgreementStore::seal(record); }
    static NativeActionAgreementSnapshot snapshot(const Record& record) {
        return NativeActionAgreementStore::snapshot(record);
    }
    static std::string proposalDigest(const Record& record) {
        return NativeActionAgreementStore::proposalDigest(record);
    }
    static Record normalizedSpec(const NativeActionAgreementSpec& spec) {
        return NativeActionAgreementStore::normalizedSpec(spec);
    }
    static void appendHistory(const NativeActionAgreementStore& store, Record& record, const std::string& actor,
                              const std::string& operation, Record details) {
        // details came in by value, so it can be moved on without touching the caller's object.
        store.appendHistory(record, actor, operation, std::move(details));
    }
    static void recordDecision(const NativeActionAgreementStore& store, Record& record,
                               const NativeActionAgreementSnapshot& snapshot, const std::string& actor,
                               const std::string& decision, const std::string& note, const std::string& sourceRef) {
        store.recordDecision(record, snapshot, actor, decision, note, sourceRef);
    }
};

} // namespace tavrix
