#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""faxcodec.batch.convert on a Dask LocalCluster of N worker processes
against one process converting the same files in turn (convert_one in a
loop), on raw streams with nothing but the data given (each is probed).

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_batch.py [FILES] [ROUNDS]

FILES raw streams (default 100) are the bundled sample page in its three
codings, each file its own copy; every worker runs with Dask's own worker
environment (MALLOC_TRIM_THRESHOLD_=65536). Prints seconds (best of ROUNDS,
default 3), the speed-up over the serial run and that per worker; the goal
is at least 0.8 a worker up to 4. The cluster's start is not timed."""
import os
import shutil
import sys
import tempfile
import time

from dask.distributed import Client, LocalCluster

import faxcodec.batch as batch

here = os.path.dirname(os.path.abspath(__file__))
samples = os.path.join(here, "..", "samples")


def make_inputs(folder, count):
    names = ["fax-page.g4", "fax-page.g3-1d", "fax-page.g3-2d"]
    paths = []
    for i in range(count):
        name = names[i % len(names)]
        path = os.path.join(folder, f"{i:03d}-{name}")
        shutil.copyfile(os.path.join(samples, name), path)
        paths.append(path)
    return paths


def best_of(rounds, run):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        results = run()
        times.append(time.perf_counter() - start)
        bad = [r for r in results if r["error"]]
        if bad:
            raise SystemExit(f"{len(bad)} files failed: {bad[0]}")
    return min(times)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as work:
        paths = make_inputs(work, count)
        out = os.path.join(work, "out")
        os.mkdir(out)
        serial = best_of(rounds, lambda: [batch.convert_one(p, out, "pbm") for p in paths])
        print(f"{count} raw streams (probed) to PBM; serial: {serial:.3f} s; "
              f"load average {os.getloadavg()[0]:.1f}; CPUs this process may use: {len(os.sched_getaffinity(0))}")
        print("| workers | seconds | speed-up | per worker |")
        print("|--:|--:|--:|--:|")
        for n in (1, 2, 4):
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                client.run(lambda: __import__("faxcodec"))  # imports not timed
                took = best_of(rounds, lambda: batch.convert(paths, out, "pbm", client=client))
            print(f"| {n} | {took:.3f} | {serial / took:.2f} | {serial / took / n:.2f} |")


if __name__ == "__main__":
    main()
