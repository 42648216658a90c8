/*
 * Probes the Linux session for notifications, autostart and processor support, and holds the
 * result as state that the GUI reads again on the changed() signal. The D-Bus call and the
 * autostart file access go through GuiWorker::run with copied inputs, and their completions write
 * the members and emit. The accessibility and screen capture answers come from an injected
 * function table, called directly. A request sets its busy flag and clears the shared message and
 * error, does the work, stores the outcome, drops the flag and emits again. Statuses stay at
 * checking until a refresh or a request fills them.
 */
#include "app/onboarding/DesktopSessionReadiness.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "single_instance/SecureInstancePath.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QPointer>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace tavrix {

namespace {

using Readiness = DesktopSessionReadiness;

// The limit readLoginItem hands to readBounded, 65536 bytes. An autostart entry is a few short
// lines, so this only bounds the memory spent on an odd file.
constexpr std::size_t maximumEntryBytes = 64 * 1024;

// Each table serves both directions, status to text and text to status, so the texts inside one
// table must stay distinct: valueIn returns the first match. The same text may recur across
// tables, as "확인 중" does, because a lookup names its table. The array length is written by hand
// and has to grow with a new row.
const std::array<std::pair<Readiness::PrivacyPermissionStatus, const char*>, 3> privacyTexts = {{
    {Readiness::PrivacyPermissionStatus::checking, "확인 중"},
    {Readiness::PrivacyPermissionStatus::required, "권한 필요"},
    {Readiness::PrivacyPermissionStatus::granted, "허용됨"},
}};
const std::array<std::pair<Readiness::NotificationStatus, const char*>, 7> notificationTexts = {{
    {Readiness::NotificationStatus::checking, "확인 중"},
    {Readiness::NotificationStatus::notDetermined, "요청 안 함"},
    {Readiness::NotificationStatus::denied, "허용 안 함"},
    {Readiness::NotificationStatus::authorized, "허용됨"},
    {Readiness::NotificationStatus::provisional, "임시 허용"},
    {Readiness::NotificationStatus::ephemeral, "일시 허용"},
    {Readiness::NotificationStatus::unknown, "확인 필요"},
}};
const std::array<std::pair<Readiness::LoginItemStatus, const char*>, 6> loginItemTexts = {{
    {Readiness::LoginItemStatus::checking, "확인 중"},
    {Readiness::LoginItemStatus::notRegistered, "등록 안 됨"},
    {Readiness::LoginItemStatus::enabled, "켜짐"},
    {Readiness::LoginItemStatus::requiresApproval, "시스템 설정에서 승인 필요"},
    {Readiness::LoginItemStatus::notFound, "앱 서비스를 찾지 못함"},
    {Readiness::LoginItemStatus::unavailable, "이 Linux에서 사용할 수 없음"},
}};

template <class Table, class Value>
QString textIn(const Table& table, Value value) {
    for (const auto& [candidate, text] : table)
        if (candidate == value) return QString::fromUtf8(text);
    // A status without a row gives a null QString, so a new enumerator shows as blank text until
    // its row is added.
    return {};
}

// Value cannot be deduced from the arguments, so callers name it and leave Table to deduction. The
// comparison is exact, spaces included.
template <class Value, class Table>
std::optional<Value> valueIn(const Table& table, const QString& raw) {
    for (const auto& [candidate, text] : table)
        if (raw == QString::fromUtf8(text)) return candidate;
    return std::nullopt;
}

bool isDirectory(const std::filesystem::path& path) {
    // With the error_code overload a missing or unreachable path counts as false instead of
    // throwing, so applicationIsInstalled needs no try block. Symbolic links are followed.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A desktop entry's Exec value: the program quoted, with the characters that stay special
// inside quotes escaped; then the value escapes of every desktop-entry string (a backslash
// doubled, so each escaping backslash above becomes two and a literal one four; control
// characters as \n, \t, \r) and "%%" for a literal percent sign, which launchers would
// otherwise read as a field code.
std::string quotedExec(const std::string& program) {
    // Two passes, because the two kinds of escaping nest. For the program /opt/a$b the first pass
    // gives "/opt/a\$b" with its quotes, and the second doubles the backslash to "/opt/a\\$b". In
    // a single pass the backslash added before the dollar sign would miss its own doubling.
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Whether the [Desktop Entry] group of the entry says Hidden=true.
bool entryIsHidden(const std::string& contents) {
    std::istringstream lines(contents);
    std::string line;
    bool inEntryGroup = false;
    while (std::getline(lines, line)) {
        // getline leaves the carriage return of a CRLF file on the line. Left there, "[Desktop
        // Entry]\r" would not match the group name and "true\r" would not equal "true".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any other group header switches the flag off, so a Hidden key in an action group
            // further down is not taken for the entry's own.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        // Spaces around the equals sign are dropped: "Hidden = true" splits into "Hidden " and "
        // true" and is then read like "Hidden=true". A commented line keeps its # in the key and
        // so never matches.
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        // The first Hidden key in the group decides and ends the scan. The value is
        // case-sensitive, so "True" leaves the entry visible.
        if (key == "Hidden") return value == "true";
    }
    return false;
}

// The text of a failed autostart step: what it says happened.
QString failureText(const std::exception_ptr& failure) {
    // An exception_ptr can only be inspected by throwing it again. It must not be null, so the
    // caller comes here only for an outcome that is not ok.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return GuiWorker::fallbackText();
    }
}

} // namespace

// --- platform -----------------------------------------------------------------------------------

PrivacyPermissionAPI PrivacyPermissionAPI::live() {
    // One lambda fills all four slots: both questions answer true, and both requests return true
    // without touching the system.
    const auto granted = [] { return true; };
    return {granted, granted, granted, granted};
}

Readiness::Platform Readiness::livePlatform() {
    Platform platform;
    platform.environment = processEnvironment();
    std::error_code error;
    // If the link cannot be read, the path comes back empty instead of throwing.
    // applicationIsInstalled then says no, and the login item shows as notFound.
    platform.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return platform;
}

// Settled by the preprocessor for the architecture being built, so it cannot vary at run time.
// Platform::runtime is the way to get the other answer, for example to exercise the unsupported
// state on x86_64.
Readiness::RuntimeCompatibility Readiness::buildRuntime() {
#if defined(__x86_64__) || defined(__aarch64__)
    return RuntimeCompatibility::supported;
#else
    return RuntimeCompatibility::unsupported;
#endif
}

// For /usr/bin/tavrix the prefix is /usr, so /usr/share/tavrix must be a directory and
// /usr/share/applications/tavrix.desktop a regular file. A relative path is refused first, since
// its result would depend on the working directory.
bool Readiness::applicationIsInstalled(const std::filesystem::path& executable) {
    if (executable.empty() || !executable.is_absolute()) return false;
    const auto bin = executable.parent_path();
    if (bin.filename() != "bin") return false;
    const auto prefix = bin.parent_path();
    return isDirectory(prefix / "share" / "tavrix") &&
           isRegularFile(prefix / "share" / "applications" / autostartFileName);
}

std::filesystem::path Readiness::autostartFolder(const Environment& environment) {
    const auto config = lookup(environment, "XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask, and an empty
    // one counts as unset. With /home/u/cfg the result is /home/u/cfg/autostart.
    if (config && !config->empty() && config->front() == '/') return std::filesystem::path(*config) / "autostart";
    return std::filesystem::path(lookup(environment, "HOME").value_or("")) / ".config" / "autostart";
}

// Works from its argument alone, so it can run on a worker. The installation check comes first:
// without an installed application the answer is notFound even if an entry exists. After that only
// a missing folder or file means notRegistered, while other failures to open or read also give
// notFound.
Readiness::LoginItemStatus Readiness::readLoginItem(const Platform& platform) {
    const bool installed =
        platform.applicationInstalled ? platform.applicationInstalled() : applicationIsInstalled(platform.executable);
    if (!installed) return LoginItemStatus::notFound;
    const auto folderPath = autostartFolder(platform.environment);
    const int rawFolder = sys::openat(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is examined straight after the failed open, before another call can overwrite it. The
    // descriptor goes into UniqueFd only once it is known to be valid.
    if (rawFolder < 0) return errno == ENOENT ? LoginItemStatus::notRegistered : LoginItemStatus::notFound;
    const UniqueFd folder(rawFolder);
    // Opened relative to the folder descriptor, so both steps see the same folder even if its path
    // is renamed in between. O_NOFOLLOW makes a symbolic link fail with ELOOP, which reads as
    // notFound, and O_NONBLOCK keeps a FIFO of that name from hanging the open.
    const int rawEntry = sys::openat(folder.get(), autostartFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (rawEntry < 0) return errno == ENOENT ? LoginItemStatus::notRegistered : LoginItemStatus::notFound;
    const UniqueFd entry(rawEntry);
    struct stat st {};
    // The type is checked on the open descriptor rather than on the path, so it describes the very
    // file that is read next.
    if (sys::fstat(entry.get(), &st) != 0 || !S_ISREG(st.st_mode)) return LoginItemStatus::notFound;
    try {
        // One exception object fills both error arguments, because the caller makes no difference
        // between the two: the catch below turns either into notFound.
        const std::runtime_error unreadable("autostart entry unreadable");
        const Bytes bytes = SecureDirectory::readBounded(entry.get(), maximumEntryBytes, unreadable, unreadable);
        const std::string contents(bytes.begin(), bytes.end());
        return entryIsHidden(contents) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
    } catch (const std::runtime_error&) {
        return LoginItemStatus::notFound;
    }
}

// --- texts --------------------------------------------------------------------------------------

QString Readiness::text(PrivacyPermissionStatus status) { return textIn(privacyTexts, status); }
QString Readiness::text(NotificationStatus status) { return textIn(notificationTexts, status); }
QString Readiness::text(LoginItemStatus status) { return textIn(loginItemTexts, status); }
std::optional<Readiness::PrivacyPermissionStatus> Readiness::privacyStatus(const QString& raw) {
    return valueIn<PrivacyPermissionStatus>(privacyTexts, raw);
}
std::optional<Readiness::NotificationStatus> Readiness::notificationStatus(const QString& raw) {
    return valueIn<NotificationStatus>(notificationTexts, raw);
}
std::optional<Readiness::LoginItemStatus> Readiness::loginItemStatus(const QString& raw) {
    return valueIn<LoginItemStatus>(loginItemTexts, raw);
}

// --- model --------------------------------------------------------------------------------------

Readiness::DesktopSessionReadiness(PrivacyPermissionAPI api, Platform platform, QObject* parent)
    : QObject(parent), api_(std::move(api)), platform_(std::move(platform)),
      runtime_(platform_.runtime.value_or(buildRuntime())) {
    // An empty std::function throws bad_function_call when called, so unset members get the live
    // version here and later code calls them without a test. A caller can thus replace just one of
    // the four. runtime_ is initialised from platform_, which works because platform_ is declared
    // before it.
    const auto live = PrivacyPermissionAPI::live();
    if (!api_.accessibilityIsTrusted) api_.accessibilityIsTrusted = live.accessibilityIsTrusted;
    if (!api_.screenCaptureIsAllowed) api_.screenCaptureIsAllowed = live.screenCaptureIsAllowed;
    if (!api_.requestAccessibility) api_.requestAccessibility = live.requestAccessibility;
    if (!api_.requestScreenCapture) api_.requestScreenCapture = live.requestScreenCapture;
}

// Neither setter emits changed(). The caller does so after its last change, so that observers see
// message, status and busy flag together.
void Readiness::setActionMessage(std::optional<QString> message) { actionMessage_ = std::move(message); }
void Readiness::setActionError(std::optional<QString> error) { actionError_ = std::move(error); }

// Runs synchronously and emits even when neither answer changed. The request methods rely on it to
// refresh the status before they choose their message.
void Readiness::refreshPrivacyPermissions() {
    accessibilityStatus_ =
        api_.accessibilityIsTrusted() ? PrivacyPermissionStatus::granted : PrivacyPermissionStatus::required;
    screenCaptureStatus_ =
        api_.screenCaptureIsAllowed() ? PrivacyPermissionStatus::granted : PrivacyPermissionStatus::required;
    Q_EMIT changed();
}

void Readiness::refresh(std::function<void()> done) {
    refreshPrivacyPermissions();
    // Both completions test this guard first. If the model is gone they touch nothing, and `done`
    // is not called either.
    QPointer<Readiness> self(this);
    // The autostart entry is a file: it is read on a worker, as the notification service is
    // asked on one; `done` runs once both have answered.
    auto pending = std::make_shared<int>(2);
    // The closure is copied into both completions, but the copies share one counter: the first
    // answer takes it from 2 to 1, the second to 0, and that one calls `done`. A plain int is
    // enough because completions arrive on the GUI thread. Overlapping refreshes have a counter
    // each.
    auto finished = [pending, done = std::move(done)] {
        if (--*pending == 0 && done) done();
    };
    GuiWorker::run(
        this, [platform = platform_] { return readLoginItem(platform); },
        [self, finished](LoginItemStatus status) {
            if (!self) return;
            self->loginItemStatus_ = status;
            Q_EMIT self->changed();
            finished();
        });
    askNotificationService([self, finished](NotificationAnswer answer) {
        if (!self) return;
        // A bus error is not reported here. A refresh nobody asked for shows notDetermined and
        // leaves the action message and error as they are.
        self->notificationStatus_ =
            answer.answered ? NotificationStatus::authorized : NotificationStatus::notDetermined;
        Q_EMIT self->changed();
        finished();
    });
}

void Readiness::askNotificationService(std::function<void(NotificationAnswer)> done) {
    // Address and timeout are copied out before the worker starts, so its lambda captures no
    // pointer to the model.
    const auto address = lookup(platform_.environment, "DBUS_SESSION_BUS_ADDRESS").value_or("");
    const int timeout = platform_.notificationTimeoutMilliseconds;
    GuiWorker::run(
        this,
        [address, timeout]() -> NotificationAnswer {
            NotificationAnswer answer;
            // Without an address hasBus stays false, which requestNotifications treats as having
            // nobody to ask.
            if (address.empty()) return answer;
            // Qt keeps connections by name, so a counter gives every ask its own:
            // tavrix-notifications-1, then -2. With a shared name, one ask could disconnect the
            // bus while another still waits on it. The counter is atomic because workers can
            // overlap.
            static std::atomic<unsigned> serial{0};
            const QString name = QStringLiteral("tavrix-notifications-") + QString::number(++serial);
            {
                QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
                if (bus.isConnected()) {
                    answer.hasBus = true;
                    const QString service = QString::fromLatin1(notificationService);
                    // GetServerInformation only queries the service and displays nothing. The
                    // interface has the same name as the service, hence the repeated argument. The
                    // call blocks for up to the timeout, which is why it belongs on a worker.
                    QDBusMessage call =
                        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                       service, QStringLiteral("GetServerInformation"));
                    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout);
                    if (reply.type() == QDBusMessage::ReplyMessage) {
                        answer.answered = true;
                    } else {
                        const QDBusError error(reply);
                        // An absent service is an ordinary answer, so these two errors leave
                        // `error` empty and `answered` false. NameHasNoOwner is compared by name
                        // because QDBusError has no enumerator for it. Other failures, such as a
                        // timeout, carry their message, or their name if the message is empty.
                        if (error.type() != QDBusError::ServiceUnknown &&
                            error.name() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                            answer.error = error.message().isEmpty() ? error.name() : error.message();
                    }
                }
            }
            // Called after the inner block has ended, because Qt closes a named connection only
            // once no QDBusConnection object refers to it.
            QDBusConnection::disconnectFromBus(name);
            return answer;
        },
        std::move(done));
}

// A second request during a running one is not queued: its `done` runs at once, before the first
// has finished. Otherwise the flag, the cleared texts and one changed() come before the question,
// so the GUI can show the busy state.
void Readiness::requestNotifications(std::function<void()> done) {
    if (runtime_ == RuntimeCompatibility::unsupported || requestingNotifications_) {
        if (done) done();
        return;
    }
    requestingNotifications_ = true;
    setActionError(std::nullopt);
    setActionMessage(std::nullopt);
    Q_EMIT changed();
    static constexpr const char* limitedMode = "알림 없이도 제한 모드로 계속할 수 있습니다.";
    QPointer<Readiness> self(this);
    askNotificationService([self, done = std::move(done)](NotificationAnswer answer) {
        if (!self) return;
        if (!answer.hasBus) {
            // Nowhere to ask: no prompt, the person goes on in limited mode.
            self->setActionMessage(QString::fromUtf8(limitedMode));
        } else if (answer.error) {
            // The status keeps its earlier value here, as it does without a bus. Only a real
            // answer or an absent service replaces it.
            self->setActionError(QStringLiteral("알림 권한을 요청하지 못했습니다: ") + *answer.error);
        } else {
            self->notificationStatus_ =
                answer.answered ? NotificationStatus::authorized : NotificationStatus::notDetermined;
            self->setActionMessage(answer.answered ? QStringLiteral("알림 권한 요청을 마쳤습니다.")
                                                   : QString::fromUtf8(limitedMode));
        }
        // The flag drops before changed(), so observers find the request over, and `done` comes
        // last and sees the final state.
        self->requestingNotifications_ = false;
        Q_EMIT self->changed();
        if (done) done();
    });
}

// Static and fed by its argument, so registerLoginItem can run it on a worker. Failures leave as
// runtime_error, whose text ends up in the action error. The entry carries no Hidden key, so
// replacing one that said Hidden=true makes readLoginItem report enabled again.
void Readiness::writeAutostartEntry(const Platform& platform) {
    const bool installed =
        platform.applicationInstalled ? platform.applicationInstalled() : applicationIsInstalled(platform.executable);
    if (!installed) throw std::runtime_error("설치된 앱을 찾지 못했습니다.");
    UniqueFd folder;
    try {
        folder = SecureInstancePath::ensureOwnedDirectory(autostartFolder(platform.environment), false);
    } catch (const Error<SecureInstancePathError>& error) {
        throw std::runtime_error(std::string("autostart folder ") + error.what());
    }
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tavrix\n"
                              "Exec=" +
                              quotedExec(platform.executable.string()) +
                              "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    // Gives ".tavrix.desktop." as the start of the temporary name. The final name appears only on
    // commit, so a session starting meanwhile does not read a half-written entry.
    const std::string temporaryPrefix = std::string(".") + autostartFileName + ".";
    try {
        AtomicFileWriter writer(folder.get(), TemporaryPrefix{temporaryPrefix}, autostartFileName);
        writer.setPermissions(0644);
        writer.write(asBytes(entry));
        writer.commit();
    } catch (const Error<AtomicFileWriterError>& error) {
        // The entry is in place when only the folder flush failed.
        if (error.code() != AtomicFileWriterError::directoryFlushFailed)
            throw std::runtime_error(std::string("autostart entry ") + error.what());
    }
}

void Readiness::registerLoginItem(std::function<void()> done) {
    if (runtime_ == RuntimeCompatibility::unsupported || registeringLoginItem_) {
        if (done) done();
        return;
    }
    registeringLoginItem_ = true;
    setActionError(std::nullopt);
    setActionMessage(std::nullopt);
    Q_EMIT changed();
    // Whether the entry was written (or why not), and the status read back either way.
    using Registration = std::pair<Outcome<std::monostate>, LoginItemStatus>;
    // The entry is written and read back on a worker; the busy flag holds until it answers.
    GuiWorker::run(
        this,
        [platform = platform_, context = fault::current()] {
            // The fault context is taken on the calling thread and shared with the worker for the
            // length of this job, so the file work runs under the caller's context.
            const fault::Share share(context);
            auto write = [&] { writeAutostartEntry(platform); };
            // attempt stores an exception in the outcome instead of letting it leave the worker,
            // so the read below still runs. notFound is a placeholder until then.
            Registration registration{GuiWorker::attempt("autostart entry", write), LoginItemStatus::notFound};
            registration.second = readLoginItem(platform);
            return registration;
        },
        [this, done = std::move(done)](Registration registration) {
            // Status and outcome are independent: if rewriting fails while an older entry is still
            // in place, the status can be enabled next to an error text.
            loginItemStatus_ = registration.second;
            if (!registration.first.ok())
                setActionError(QStringLiteral("자동 시작을 등록하지 못했습니다: ") +
                               failureText(registration.first.error));
            else
                setActionMessage(QStringLiteral("자동 시작을 등록했습니다."));
            registeringLoginItem_ = false;
            Q_EMIT changed();
            if (done) done();
        });
}

// Completes before returning, so it takes no `done`. The request's own result is ignored; the
// status read again afterwards selects the message.
void Readiness::requestAccessibility() {
    if (runtime_ == RuntimeCompatibility::unsupported || requestingAccessibility_) return;
    requestingAccessibility_ = true;
    setActionError(std::nullopt);
    setActionMessage(std::nullopt);
    (void)api_.requestAccessibility();
    // Emits changed() while the busy flag is still set, so observers see the new status first and
    // the message and released flag with the second signal below.
    refreshPrivacyPermissions();
    setActionMessage(accessibilityStatus_ == PrivacyPermissionStatus::granted
                         ? QStringLiteral("손쉬운 사용 권한이 허용된 상태를 확인했습니다.")
                         : QStringLiteral("손쉬운 사용 권한이 아직 필요합니다. 시스템 설정을 마친 뒤 이 앱으로 "
                                          "돌아오면 다시 확인합니다."));
    requestingAccessibility_ = false;
    Q_EMIT changed();
}

// The same sequence as requestAccessibility with its own busy flag. The refresh in the middle
// reads both permissions again, so the accessibility status may change here too.
void Readiness::requestScreenCapture() {
    if (runtime_ == RuntimeCompatibility::unsupported || requestingScreenCapture_) return;
    requestingScreenCapture_ = true;
    setActionError(std::nullopt);
    setActionMessage(std::nullopt);
    (void)api_.requestScreenCapture();
    refreshPrivacyPermissions();
    setActionMessage(screenCaptureStatus_ == PrivacyPermissionStatus::granted
                         ? QStringLiteral("화면 기록 권한이 허용된 상태를 확인했습니다.")
                         : QStringLiteral("화면 기록 권한이 아직 필요합니다. 시스템 설정을 마친 뒤 이 앱으로 "
                                          "돌아오면 다시 확인합니다."));
    requestingScreenCapture_ = false;
    Q_EMIT changed();
}

} // namespace tavrix
