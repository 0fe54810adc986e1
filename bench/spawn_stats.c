/* SPDX-License-Identifier: MIT */
/* Runs a command RUNS times (stdout and stderr to /dev/null) and prints the
 * fastest wall time, the CPU time (user + system) of that fastest run, and
 * the median minor page faults, as "wall_ms cpu_ms faults". The figures come
 * from clock_gettime and wait4's rusage of the child alone, so no shell or
 * interpreter start-up is counted.
 *
 *   spawn_stats RUNS PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Ms(const struct timeval* t) { return t->tv_sec * 1e3 + t->tv_usec / 1e3; }

static int CompareLong(const void* a, const void* b) {
  const long x = *(const long*)a, y = *(const long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_stats RUNS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  if (runs < 1 || runs > 100000) return 2;
  long* faults = calloc((size_t)runs, sizeof *faults);
  if (!faults) return 2;
  double best_wall = 1e30, best_cpu = 0;
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  for (int i = 0; i < runs; ++i) {
    struct timespec t0, t1;
    pid_t pid;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (posix_spawnp(&pid, argv[2], &io, NULL, argv + 2, environ) != 0) {
      perror(argv[2]);
      return 2;
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) return 2;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
    if (wall < best_wall) {
      best_wall = wall;
      best_cpu = Ms(&ru.ru_utime) + Ms(&ru.ru_stime);
    }
    faults[i] = ru.ru_minflt;
  }
  qsort(faults, (size_t)runs, sizeof *faults, CompareLong);
  printf("%.3f %.3f %ld\n", best_wall, best_cpu, faults[runs / 2]);
  free(faults);
  return 0;
}
