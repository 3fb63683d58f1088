// The fault switch of the gateway's test-only programs (dbferry97_faulty and its kin): compiled
// with DBFERRY_FAULTS, Fault(name) is true when the environment variable DBFERRY_FAULT names
// that fault, so that one documented rule is broken on purpose and the conformance checker's
// mutation test can show that a case catches it. In every other build Fault() is a constant
// false and the fault points compile to nothing.
#ifndef DBFERRY_GATEWAY_FAULT_SWITCH_H
#define DBFERRY_GATEWAY_FAULT_SWITCH_H

#include <string_view>

#ifdef DBFERRY_FAULTS
#include <cstdlib>
#endif

namespace dbferry::gateway {

#ifdef DBFERRY_FAULTS
inline bool Fault(std::string_view name) {
    static const char *const chosen = std::getenv("DBFERRY_FAULT");
    return chosen != nullptr && name == chosen;
}
// The fault named prefix followed by name, e.g. Fault("answer-any-case-", "WAIT").
inline bool Fault(std::string_view prefix, std::string_view name) {
    static const char *const chosen = std::getenv("DBFERRY_FAULT");
    const std::string_view fault = chosen != nullptr ? chosen : "";
    return fault.size() == prefix.size() + name.size() && fault.starts_with(prefix) &&
           fault.ends_with(name);
}
#else
constexpr bool Fault(std::string_view) {
    return false;
}
constexpr bool Fault(std::string_view, std::string_view) {
    return false;
}
#endif

}  // namespace dbferry::gateway

#endif  // DBFERRY_GATEWAY_FAULT_SWITCH_H
