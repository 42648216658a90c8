#pragma once
// The two worker steps the connection pages' controllers share: load a service contract and save
// one, each on the worker pool with its answer in one queued call tied to `context` (dropped once
// the context is gone). A load whose store says `missing` answers with no contract and no
// failure; any other failure answers with `failureNotice`, the page's Korean text, and is logged
// with its component and case.

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Error.hpp"

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrix::StudioContractFileWork {

template <class Contract>
struct Loaded {
    std::optional<Contract> contract;
    std::optional<QString> failure;
};

template <class StoreError, class Load, class Contract = std::invoke_result_t<Load&>>
void load(QObject* context, Load work, const char* failureNotice, std::function<void(Loaded<Contract>)> done) {
    GuiWorker::runCatching(
        context, "service contract load",
        [work = std::move(work)]() mutable -> std::optional<Contract> {
            try {
                return work();
            } catch (const Error<StoreError>& error) {
                if (error.code() == StoreError::missing) return std::nullopt; // nothing saved yet
                throw;
            }
        },
        [failureNotice, done = std::move(done)](Outcome<std::optional<Contract>> outcome) {
            Loaded<Contract> loaded;
            if (outcome.error)
                loaded.failure = QString::fromUtf8(failureNotice);
            else
                loaded.contract = std::move(*outcome.value);
            done(std::move(loaded));
        });
}

template <class Save>
void save(QObject* context, Save work, const char* failureNotice, std::function<void(std::optional<QString>)> done) {
    GuiWorker::runCatching(context, "service contract save", std::move(work),
                           [failureNotice, done = std::move(done)](Outcome<std::monostate> outcome) {
                               done(outcome.ok() ? std::nullopt : std::optional(QString::fromUtf8(failureNotice)));
                           });
}

} // namespace tavrix::StudioContractFileWork
