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
    // The sockets are bound, the privileges dropped, the TLS context and its ticket keys made,
    // the admin endpoint bound, the readiness probe set up and the event log opened once, at
    // start: the keys of those steps keep their values.
    reloaded.kept = KeepStartOnlyKeys(running, next);
    return reloaded;
}

}  // namespace dbferry::gateway
