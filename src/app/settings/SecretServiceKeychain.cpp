/*
 * Stores, reads and replaces secrets through libsecret, each found by its service and account
 * names. The public methods check both names first and then go through lookup and store, which
 * make blocking calls and turn a GError into a NativeKeychain status. Nothing is cached here, so
 * each call asks the secret service again. A value returned by lookup belongs to the caller, who
 * must release it.
 */
#include "app/settings/SecretServiceKeychain.hpp"

#include <cstring>
#include <libsecret/secret.h>

namespace tavrix {
namespace {

const SecretSchema* schema() {
    // Static, so the returned pointer stays valid. The entry with the null name ends the attribute
    // list. The schema name takes part in matching, so changing it would hide secrets stored under
    // the old one.
    static const SecretSchema value = {"me.pelor.tavrix.GenericPassword",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

// Names must be non-empty text without NUL bytes.
bool acceptable(const std::string& name) { return !name.empty() && name.find('\0') == std::string::npos; }

// Takes over a non-null error and frees it, so the caller must not use it afterwards. Codes not
// handled below stay otherFailure, for example G_DBUS_ERROR_ACCESS_DENIED.
NativeKeychain::Status statusOf(GError* error) {
    NativeKeychain::Status status = NativeKeychain::otherFailure;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            status = NativeKeychain::locked;
        else if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            status = NativeKeychain::itemNotFound;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        status = NativeKeychain::promptDismissed;
    } else if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // These codes are read as no service to talk to, as opposed to one that answered and
        // refused.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
            status = NativeKeychain::noService;
            break;
        default:
            break;
        }
    } else if (error->domain == G_IO_ERROR &&
               (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
                error->code == G_IO_ERROR_INVALID_ARGUMENT)) {
        status = NativeKeychain::noService; // no session bus to reach
    }
    g_error_free(error);
    return status;
}

// The stored secret as raw bytes; absent (with status) when there is none.
NativeKeychain::Status lookup(const std::string& service, const std::string& account, SecretValue** value) {
    GError* error = nullptr;
    *value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    // A missing item is not an error to libsecret, which returns null and leaves error unset. The
    // error is tested first to tell a failure from itemNotFound.
    if (error != nullptr) {
        return statusOf(error);
    }
    return *value != nullptr ? NativeKeychain::success : NativeKeychain::itemNotFound;
}

NativeKeychain::Status store(const std::string& service, const std::string& account, const std::string& secret) {
    // The explicit length keeps NUL bytes inside the secret, and libsecret makes its own copy of
    // the bytes.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Tavrix " + service + " " + account;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                          "service", service.c_str(), "account", account.c_str(), nullptr);
    // Released before the error test, so both ways out are covered.
    secret_value_unref(value);
    if (error != nullptr) {
        return statusOf(error);
    }
    // A false result without an error is an unlock prompt the person dismissed.
    return stored ? NativeKeychain::success : NativeKeychain::promptDismissed;
}

} // namespace

NativeKeychain::Status SecretServiceKeychain::update(const std::string& service, const std::string& account,
                                                     const std::string& secret) {
    // The names are passed on as C strings, where a NUL byte would cut them short and address a
    // different item.
    if (!acceptable(service) || !acceptable(account)) return badArgument;
    SecretValue* existing = nullptr;
    // Looks first because store creates an item when none matches. An absent pair returns
    // itemNotFound with nothing written.
    const Status found = lookup(service, account, &existing);
    if (existing != nullptr) secret_value_unref(existing);
    if (found != success) return found;
    return store(service, account, secret);
}

NativeKeychain::Status SecretServiceKeychain::add(const std::string& service, const std::string& account,
                                                  const std::string& secret) {
    if (!acceptable(service) || !acceptable(account)) return badArgument;
    // No lookup comes first, so an absent pair is created here where update would refuse it.
    return store(service, account, secret);
}

NativeKeychain::Status SecretServiceKeychain::copy(const std::string& service, const std::string& account,
                                                   std::string& secret) {
    if (!acceptable(service) || !acceptable(account)) return badArgument;
    SecretValue* value = nullptr;
    const Status status = lookup(service, account, &value);
    // On failure the caller's string is left as it was.
    if (value == nullptr) return status;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so they are copied before it is released. Using the length keeps
    // NUL bytes: a, NUL, b gives three characters.
    secret.assign(bytes, length);
    secret_value_unref(value);
    return success;
}

} // namespace tavrix
