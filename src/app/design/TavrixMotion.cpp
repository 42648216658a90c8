#include "app/design/TavrixMotion.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Environment.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <atomic>

namespace tavrix {

TavrixMotion::TavrixMotion(QObject* parent) : QObject(parent) {}

TavrixMotion& TavrixMotion::shared() {
    static TavrixMotion* motion = [] {
        auto* made = new TavrixMotion(QCoreApplication::instance());
        made->readPortal(lookup(processEnvironment(), "DBUS_SESSION_BUS_ADDRESS").value_or(""));
        return made;
    }();
    return *motion;
}

void TavrixMotion::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    Q_EMIT reduceMotionChanged();
}

std::optional<bool> TavrixMotion::reduceMotionFromEnableAnimations(const QVariant& value) {
    QVariant current = value;
    // ReadOne answers a variant; the older Read wraps it in one more.
    for (int depth = 0; depth < 4; ++depth) {
        if (current.canConvert<QDBusVariant>() && current.userType() == qMetaTypeId<QDBusVariant>()) {
            current = current.value<QDBusVariant>().variant();
            continue;
        }
        if (current.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = current.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType) return std::nullopt;
            current = qdbus_cast<QDBusVariant>(argument).variant();
            continue;
        }
        break;
    }
    if (current.userType() != QMetaType::Bool) return std::nullopt;
    return !current.toBool();
}

void TavrixMotion::readPortal(const std::string& address) {
    if (address.empty()) return;
    GuiWorker::run(
        this,
        [address]() -> std::optional<bool> {
            static std::atomic<unsigned> serial{0};
            const QString name = QStringLiteral("tavrix-motion-") + QString::number(++serial);
            std::optional<bool> answer;
            {
                QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
                if (bus.isConnected()) {
                    const QString service = QString::fromLatin1(portalService);
                    const QString path = QString::fromLatin1(portalPath);
                    const QString interface = QString::fromLatin1(portalInterface);
                    const QVariantList arguments{QString::fromLatin1(settingNamespace),
                                                 QString::fromLatin1(settingKey)};
                    for (const char* method : {"ReadOne", "Read"}) {
                        auto call =
                            QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(method));
                        call.setArguments(arguments);
                        const QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeoutMilliseconds);
                        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                            answer = reduceMotionFromEnableAnimations(reply.arguments().first());
                            break;
                        }
                    }
                }
            }
            QDBusConnection::disconnectFromBus(name);
            return answer;
        },
        [this](std::optional<bool> answer) {
            if (answer) setReduceMotion(*answer);
        });
}

} // namespace tavrix
