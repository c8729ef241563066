"""Evidence, read from /proc, that another process is inside a call, for the tests that signal
it there: the CPU time its main thread has used, and the files of a folder it holds open. The
signal goes on that evidence rather than after a fixed wait, which would rest on how long the
call lasts; the tests try again when the call ended first all the same."""

import os
import time


def cpu_seconds(pid):
    """Seconds on a CPU of the main thread of process pid (the first field of its schedstat, in
    ns, counting the kernel's work for it too)."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def files_open_in(pid, folder):
    """The files of folder that process pid holds open: an unnamed file being saved shows as
    "FOLDER/#inode (deleted)"."""
    fds = f"/proc/{pid}/fd"
    inside = os.path.realpath(folder) + os.sep
    held = []
    for fd in os.listdir(fds):
        try:
            held.append(os.readlink(f"{fds}/{fd}"))
        except FileNotFoundError:  # closed meanwhile
            pass
    return [path for path in held if path.startswith(inside)]


def under_way(pid, cpu, folder=None):
    """A check that process pid is under way in a call begun now: its main thread has used cpu
    seconds since, or it holds a file of folder open."""
    start = cpu_seconds(pid)
    return lambda: cpu_seconds(pid) - start >= cpu or (folder is not None and files_open_in(pid, folder) != [])


def wait_until(evidence, ended, hang=120.0):
    """Polls until evidence() holds (True) or ended() does first (False). Only a hang lasts hang
    seconds: that fails."""
    end = time.monotonic() + hang
    while time.monotonic() < end:
        if ended():
            return False
        if evidence():
            return True
        time.sleep(0.002)
    raise AssertionError(f"neither under way nor ended within {hang} s")
