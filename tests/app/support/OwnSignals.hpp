#pragma once
// Spies on every signal an object's own class declares (not those of the classes it derives
// from), so that a test can say which of them a step emitted, and how often; and the table of a
// Studio store's piece: what each change emits of the piece's signals, the store emitting none.

#include "app/support/StudioStoreSettle.hpp"

#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrix::test {

class OwnSignals {
  public:
    explicit OwnSignals(const QObject& object) {
        const auto* meta = object.metaObject();
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            const auto method = meta->method(index);
            if (method.methodType() != QMetaMethod::Signal) continue;
            spies_.push_back({method.name().toStdString(), std::make_unique<QSignalSpy>(&object, method)});
        }
    }

    // The signals emitted since the spies were made or last cleared, each with its count.
    [[nodiscard]] std::map<std::string, int> emitted() const {
        std::map<std::string, int> counts;
        for (const auto& spy : spies_)
            if (spy.spy->count() > 0) counts[spy.name] = static_cast<int>(spy.spy->count());
        return counts;
    }
    [[nodiscard]] std::size_t size() const { return spies_.size(); }
    void clear() {
        for (auto& spy : spies_)
            spy.spy->clear();
    }

  private:
    struct Spy {
        std::string name;
        std::unique_ptr<QSignalSpy> spy;
    };
    std::vector<Spy> spies_;
};

// A change made through the store and the piece's signals it emits, each with its count.
struct FieldSignalCase {
    std::string name;
    std::function<void(TavrixStudioStore&)> change;
    std::map<std::string, int> signals;
};

// Each row's change, from a settled store, emits exactly its signals of `piece` and none of the
// store's own; together the rows name every signal of the piece. What a change left on a worker
// lands after its row is counted.
inline void expectFieldSignals(TavrixStudioStore& store, const QObject& piece,
                               const std::vector<FieldSignalCase>& cases) {
    ASSERT_TRUE(settle(store));
    OwnSignals pieceSignals(piece);
    OwnSignals storeSignals(store);
    std::set<std::string> named;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        pieceSignals.clear();
        storeSignals.clear();
        row.change(store);
        EXPECT_EQ(pieceSignals.emitted(), row.signals);
        EXPECT_EQ(storeSignals.emitted(), (std::map<std::string, int>{}));
        ASSERT_TRUE(settle(store));
        for (const auto& [signal, count] : row.signals)
            named.insert(signal);
    }
    EXPECT_EQ(named.size(), pieceSignals.size());
}

} // namespace tavrix::test
