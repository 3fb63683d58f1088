// CPU time of a process as /proc/<pid>/stat tells it, for the benchmarks' CPU figures, which
// hardly depend on what else the machine runs.
#ifndef DBFERRY_BENCH_GATEWAY_PROC_STAT_H
#define DBFERRY_BENCH_GATEWAY_PROC_STAT_H

#include <sys/types.h>

namespace dbferry::gateway_bench {

// User and system CPU seconds of a process (all its threads), or 0 when it has gone.
// With `ended_children`, also the CPU time of its children that ended and were collected.
double CpuSeconds(pid_t pid, bool ended_children = false);

}  // namespace dbferry::gateway_bench

#endif
