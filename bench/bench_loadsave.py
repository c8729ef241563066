"""Loads after idle memory and saves of the Python module ttmex beside NumPy.

ttmex.load of 10^8 real doubles after 3 s with the memory idle before each load, beside
numpy.fromfile of the same TT file's payload; ttmex.save beside numpy.save of the same array,
over a file of the same size and as a new file (the old one removed before, untimed), at 10^7 and
10^8 doubles, on the disk (the scratch folder) and on tmpfs (/dev/shm); 500 small files (300
doubles) saved one after another. Each side in rounds of its own, sides taking turns round by
round. Result lines as bench/bench_python.py prints them.
    python3 bench/bench_loadsave.py [--smoke] [--work FOLDER]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

import numpy_peers
from bench_python import bench_threads, error_text, options_and_module


def print_case(name, times, peer_times):
    rounds = [p / m for m, p in zip(times, peer_times)]
    print("%-52s %3d  %9.6f %9.6f %9.6f  %9.6f %9.6f %9.6f  %8.2fx %7.2f %7.2f  %9s %9s" % (
        name, bench_threads(), statistics.median(times), min(times), max(times),
        statistics.median(peer_times), min(peer_times), max(peer_times),
        statistics.median(peer_times) / statistics.median(times), min(rounds), max(rounds),
        error_text(None), error_text(None)), flush=True)


def alternate(module, peer, reps, before=lambda: None):
    """Wall times of module and peer, taking turns round by round after a warm-up call of each;
    before() runs untimed ahead of every call."""
    for call in (module, peer):
        before()
        call()
    times, peer_times = [], []
    for _ in range(reps):
        for call, into in ((module, times), (peer, peer_times)):
            before()
            start = time.perf_counter()
            call()
            into.append(time.perf_counter() - start)
    return times, peer_times


def bench_load_idle(ttmex, folder, count, reps, idle):
    path = os.path.join(folder, "idle.tt")
    core = np.random.default_rng(1).standard_normal(count)
    ttmex.save(path, 1, [1, 1], [count], core)

    fromfile = lambda: numpy_peers.fromfile_call(path)[0]
    if not np.array_equal(ttmex.load(path).core, core) or not np.array_equal(fromfile(), core):
        raise SystemExit("bench_loadsave: a load differs from the array saved")
    del core
    times, peer_times = alternate(lambda: ttmex.load(path), fromfile, reps,
                                  before=lambda: time.sleep(idle))
    print_case(f"ttmex.load 10^{len(str(count)) - 1} after {idle:g} s idle vs numpy.fromfile",
               times, peer_times)
    os.unlink(path)


def bench_saves(ttmex, folder, where, counts, reps):
    tt_path = os.path.join(folder, "save.tt")
    npy_path = os.path.join(folder, "save.npy")
    for count in counts:
        core = np.random.default_rng(2).standard_normal(count)
        save = lambda: ttmex.save(tt_path, 1, [1, 1], [count], core)
        peer = lambda: np.save(npy_path, core)
        name = f"10^{len(str(count)) - 1}" if count >= 10 else str(count)
        times, peer_times = alternate(save, peer, reps)
        print_case(f"ttmex.save {name} overwrite, {where} vs numpy.save", times, peer_times)

        def remove():
            for path in (tt_path, npy_path):
                if os.path.exists(path):
                    os.unlink(path)

        times, peer_times = alternate(save, peer, reps, before=remove)
        print_case(f"ttmex.save {name} new file, {where} vs numpy.save", times, peer_times)
        remove()
        del core


def bench_small_files(ttmex, folder, where, files, reps):
    core = np.random.default_rng(3).standard_normal(300)

    def save_all():
        for k in range(files):
            ttmex.save(os.path.join(folder, f"small{k}.tt"), 1, [1, 1], [300], core)

    def peer_all():
        for k in range(files):
            np.save(os.path.join(folder, f"small{k}.npy"), core)

    times, peer_times = alternate(save_all, peer_all, reps)
    print_case(f"ttmex.save {files} files of 300, {where} vs numpy.save", times, peer_times)


def main(arguments):
    options, ttmex = options_and_module(
        __doc__, arguments, "every case on tiny sizes", "where the scratch folder on the disk goes",
        lambda error: f"== ttmex loads and saves: left out, since {sys.executable} cannot import "
                      f"it ({error})")
    if ttmex is None:
        return 0
    print("== ttmex loads after idle memory and saves beside NumPy, %d thread(s): "
          "OMP_NUM_THREADS=%s" % (bench_threads(), os.environ.get("OMP_NUM_THREADS", "")),
          flush=True)
    smoke = options.smoke
    folders = [("disk", tempfile.mkdtemp(prefix="ttmex-loadsave-", dir=options.work))]
    if os.path.isdir("/dev/shm"):
        folders.append(("tmpfs", tempfile.mkdtemp(prefix="ttmex-loadsave-", dir="/dev/shm")))
    try:
        bench_load_idle(ttmex, folders[0][1], 1000 if smoke else 10**8, 1 if smoke else 5,
                        0 if smoke else 3)
        for where, folder in folders:
            bench_saves(ttmex, folder, where, [1000] if smoke else [10**7, 10**8], 2 if smoke else 5)
            bench_small_files(ttmex, folder, where, 5 if smoke else 500, 2 if smoke else 5)
    finally:
        for _, folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
