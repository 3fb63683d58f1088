// What a reload of the settings file (SIGHUP) makes of the file's text: the settings to run
// with from now on, or the errors that refuse it. The listener reads the file once and hands
// the same text to the fork server, and both take their settings from it here, so the
// processes made after a reload run with exactly what the listener accepted.
#ifndef DBFERRY_SERVER_SETTINGS_RELOAD_H
#define DBFERRY_SERVER_SETTINGS_RELOAD_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "settings.h"
#include "settings_file.h"

namespace dbferry::gateway {

struct ReloadedSettings {
    // Not empty: the reload is refused, and settings says nothing.
    std::vector<SettingsError> errors;
    Settings settings;
    // The settings that change only at a start and that the file changed, kept as running has
    // them: one group of key names per start-up step, in the order of those steps.
    std::vector<std::vector<std::string_view>> kept;
};

// Parses text as the settings file at path, checks it for build, puts the port of DBFERRY_PORT
// (port) in, and keeps the settings that change only at a start as running has them.
ReloadedSettings ReloadSettings(std::string_view text, const std::string &path,
                                const BuildSettings &build, const Settings &running,
                                std::optional<std::uint16_t> port);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_SETTINGS_RELOAD_H
