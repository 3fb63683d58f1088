// The settings a reload takes from the settings file's text.
#include "settings_reload.h"

#include <utility>

namespace dbferry::gateway {

ReloadedSettings ReloadSettings(std::string_view text, const std::string &path,
                                const BuildSettings &build, const Settings &running,
                                std::optional<std::uint16_t> port) {
    SettingsFile read = ParseSettings(text, path);
    for (SettingsError &error : DispatchWordErrors(read.settings, build, path))
        read.errors.push_back(std::move(error));
    ReloadedSettings reloaded;
    if (!read.errors.empty()) {
        reloaded.errors = std::move(read.errors);
        return reloaded;
    }
    Settings &next = reloaded.settings;
    next = std::move(read.settings);
    if (port)
        ReplacePorts(next, *port);
    // The sockets are bound, the TLS context made and the privileges dropped once, at start.
    reloaded.tls_changed = next.tls_listen != running.tls_listen ||
                           next.tls_cert != running.tls_cert || next.tls_key != running.tls_key ||
                           next.tls_client_ca != running.tls_client_ca;
    reloaded.tickets_changed = next.tls_session_lifetime != running.tls_session_lifetime;
    reloaded.start_only_changed = next.listen != running.listen ||
                                  next.listen_backlog != running.listen_backlog ||
                                  next.user != running.user || next.group != running.group;
    // The admin endpoint is bound, the readiness probe set up and the event log opened once, at
    // start, too.
    reloaded.observe_changed = next.admin_listen != running.admin_listen ||
                               next.admin_allow_remote != running.admin_allow_remote ||
                               next.ready_check_backend != running.ready_check_backend ||
                               next.ready_interval != running.ready_interval ||
                               next.log_format != running.log_format;
    next.admin_listen = running.admin_listen;
    next.admin_allow_remote = running.admin_allow_remote;
    next.ready_check_backend = running.ready_check_backend;
    next.ready_interval = running.ready_interval;
    next.log_format = running.log_format;
    next.listen = running.listen;
    next.tls_listen = running.tls_listen;
    next.tls_cert = running.tls_cert;
    next.tls_key = running.tls_key;
    next.tls_client_ca = running.tls_client_ca;
    next.tls_session_lifetime = running.tls_session_lifetime;
    next.listen_backlog = running.listen_backlog;
    next.user = running.user;
    next.group = running.group;
    return reloaded;
}

}  // namespace dbferry::gateway
