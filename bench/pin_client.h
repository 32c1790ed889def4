// Runs a benchmark's client side on one core and its servers on the others,
// so that the client and its reference (redis-benchmark, which inherits the
// core of the process that starts it) meet the same conditions.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdlib>
#include <initializer_list>

// Pins this process (and what it starts from now on) to one core and the
// servers to the other allowed cores; returns the client's core, or -1 when
// fewer than two cores are allowed. XQ_BENCH_CPU chooses the client's core
// (default: the last one allowed).
inline int pinClient(std::initializer_list<pid_t> servers) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int cpu = -1;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &allowed)) cpu = i;
  if (const char* env = std::getenv("XQ_BENCH_CPU")) cpu = std::atoi(env);
  if (cpu < 0 || CPU_COUNT(&allowed) < 2) return -1;
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  for (pid_t server : servers) sched_setaffinity(server, sizeof others, &others);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}
