#pragma once
// The two worker steps the connection pages' controllers share: load a service contract and save
// one, each on the worker pool with its answer in one queued call tied to `context` (dropped once
// the context is gone). A load whose store says `missing` answers with no contract and no
// failure; any other failure answers with `failureNotice`, the page's Korean text.

#include "app/kit/GuiWorker.hpp"
#include "runtime/foundation/Error.hpp"

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavrix::StudioContractFileWork {

template <class Contract>
struct Loaded {
    std::optional<Contract> contract;
    std::optional<QString> failure;
};

template <class StoreError, class Load, class Contract = std::invoke_result_t<Load&>>
void load(QObject* context, Load work, const char* failureNotice, std::function<void(Loaded<Contract>)> done) {
    GuiWorker::run(
        context,
        [work = std::move(work)]() mutable {
            std::pair<std::optional<Contract>, bool> found{std::nullopt, false};
            try {
                found.first = work();
            } catch (const Error<StoreError>& error) {
                found.second = error.code() != StoreError::missing;
            } catch (const std::exception&) {
                found.second = true;
            }
            return found;
        },
        [failureNotice, done = std::move(done)](std::pair<std::optional<Contract>, bool> found) {
            Loaded<Contract> loaded;
            if (found.second)
                loaded.failure = QString::fromUtf8(failureNotice);
            else
                loaded.contract = std::move(found.first);
            done(std::move(loaded));
        });
}

template <class Save>
void save(QObject* context, Save work, const char* failureNotice, std::function<void(std::optional<QString>)> done) {
    GuiWorker::run(
        context,
        [work = std::move(work)]() mutable {
            try {
                work();
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        [failureNotice, done = std::move(done)](bool saved) {
            done(saved ? std::nullopt : std::optional(QString::fromUtf8(failureNotice)));
        });
}

} // namespace tavrix::StudioContractFileWork
