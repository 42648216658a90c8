#pragma once
// A file's flock held by another process (flock(1) over a shell that waits on its input) until
// the test releases it or the holder goes out of scope.

#include <QProcess>
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::test {

class LockHeldElsewhere {
  public:
    explicit LockHeldElsewhere(const std::filesystem::path& lockFile) : holder_(std::make_unique<QProcess>()) {
        holder_->start(QStringLiteral("/usr/bin/flock"),
                       {QStringLiteral("-x"), QString::fromStdString(lockFile.string()), QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"), QStringLiteral("echo held; read line")});
        held_ = holder_->waitForReadyRead(5000);
        EXPECT_TRUE(held_) << "the lock holder did not start";
    }
    ~LockHeldElsewhere() { release(); }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    [[nodiscard]] bool held() const { return held_; }
    // The holder ends, and with it the lock.
    void release() {
        if (!held_) return;
        held_ = false;
        holder_->write("\n");
        holder_->closeWriteChannel();
        if (!holder_->waitForFinished(5000)) holder_->kill();
    }

  private:
    std::unique_ptr<QProcess> holder_;
    bool held_ = false;
};

} // namespace tavrix::test
