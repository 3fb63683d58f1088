// CPU time of a process from /proc/<pid>/stat.
#include "proc_stat.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace dbferry::gateway_bench {

double CpuSeconds(pid_t pid, bool ended_children) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long ticks = 0;
    // utime and stime are fields 14 and 15, cutime and cstime 16 and 17.
    const int last = ended_children ? 17 : 15;
    for (int i = 3; i <= last && fields >> field; ++i)
        if (i >= 14)
            ticks += std::atol(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace dbferry::gateway_bench
