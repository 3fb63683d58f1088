// The default run-time settings.
#include "settings.h"

namespace dbferry::gateway {

const Settings &DefaultSettings() {
    static const Settings defaults;
    return defaults;
}

}  // namespace dbferry::gateway
