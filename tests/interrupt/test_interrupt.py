"""Ctrl-C in the long calls of every module, through the host: a session runs each call, gets
SIGINT once the call is under way, and must be back at its prompt promptly, with no output of the
call set, any file being saved over as it was and no temporary file left, named or held open
unnamed, and still usable.

The host is an interactive octave-cli reading its commands from a pipe (-i): there an interrupt
ends the command running and returns to the prompt, which goes on reading commands. (Run with
--eval or a script file, Octave exits on SIGINT, and try/catch does not catch an interrupt.)

Run by CTest, which gives OCTAVE_CLI (the project's scripts/octave), TTMEX_MODULE_DIR (the built
modules) and, as TTMEX_HOST_ENV_<NAME>=<value>, the environment the host tests run the host in.
Each case's latency, from the signal to the prompt, is printed; the bound checked is generous,
since machines are shared."""

import os
import select
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from octave_host import host
# The Octave helpers of the tests (variables_set), beside octave_host.py.
SUPPORT = Path(__file__).resolve().parents[1] / "support"
# Seconds from SIGINT to the prompt; the polls aim at a small fraction of this.
LATENCY_BOUND = 2.0


class Session:
    """An interactive octave-cli in folder, with the built modules and the test helpers on the
    path."""

    def __init__(self, folder):
        octave, mex_dir, env = host()
        self.process = subprocess.Popen([octave, "-i", "--no-line-editing"], cwd=folder, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = b""
        self.markers = 0
        self.run(f"PS1(''); PS2(''); more off; addpath('{mex_dir}'); addpath('{SUPPORT}');")

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def marker(self):
        self.markers += 1
        return f"<<marker {self.markers}>>"

    def wait_for(self, marker, timeout):
        """The time at which marker arrived, and what came before it since the last marker."""
        end = time.monotonic() + timeout
        tag = marker.encode()
        while tag not in self.output:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                raise AssertionError(f"no {marker} within {timeout} s; the host printed:\n"
                                     + self.output.decode(errors="replace"))
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            if not chunk:
                raise AssertionError("the host ended; it printed:\n" + self.output.decode(errors="replace"))
            self.output += chunk
        arrived = time.monotonic()
        before, _, self.output = self.output.partition(tag)
        return arrived, before.decode(errors="replace")

    def run(self, code, timeout=600):
        """Runs code to its end; what it printed. An error in it fails the test."""
        done = self.marker()
        self.send(f"{code}\ndisp('{done}');")
        _, printed = self.wait_for(done, timeout)
        # The interactive host puts an empty line before each command's output.
        printed = printed.removeprefix("\n")
        if "error:" in printed:
            raise AssertionError(f"{code}\nfailed in the host:\n{printed}")
        return printed

    def interrupt(self, call, delay):
        """Starts call, sends SIGINT delay seconds later; the seconds until the host is back at
        its prompt, and what it printed meanwhile. The call must not have ended by itself."""
        start, finished, after = self.marker(), self.marker(), self.marker()
        self.send(f"disp('{start}'); {call} disp('{finished}');")
        self.wait_for(start, 600)
        time.sleep(delay)
        signalled = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        self.send(f"disp('{after}');")
        try:
            back, printed = self.wait_for(after, 60)
        except AssertionError as error:
            # At the prompt, the interrupt may take the line sent after it along.
            if finished.encode() in self.output:
                raise AssertionError(f"{call} ended before the interrupt: make it longer") from error
            raise
        # What the host prints for the interrupt itself may come after the marker.
        printed += self.run("")
        if finished in printed:
            raise AssertionError(f"{call} ended before the interrupt: make it longer")
        return back - signalled, printed

    def variables_set(self, names):
        """Those of the named variables (a list) that the session's workspace holds."""
        quoted = ", ".join(f"'{name}'" for name in names)
        printed = self.run(f"printf('set [%s]\\n', strjoin(variables_set({quoted}), ' '));")
        return printed.removeprefix("set [").removesuffix("]\n").split()

    def files_open_in(self, folder):
        """The files of folder that the host holds open: an unnamed file being saved ("#inode
        (deleted)") takes its room on the disk for as long as a descriptor keeps it."""
        fds = Path(f"/proc/{self.process.pid}/fd")
        inside = os.path.realpath(folder) + os.sep
        held = []
        for fd in os.listdir(fds):
            try:
                held.append(os.readlink(fds / fd))
            except FileNotFoundError:  # closed meanwhile
                pass
        return [path for path in held if path.startswith(inside)]

    def close(self):
        self.send("exit(0);")
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


def write_sparse_tt(path, d):
    """A well-formed TT file of d cores of size 0: its sizes are a sparse run of zeros."""
    header = bytearray(128)
    header[0:8] = b"TT      "
    for offset, value in ((8, 1), (16, 128), (96, 1), (104, d)):
        header[offset:offset + 4] = value.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + (1).to_bytes(4, "little") + d.to_bytes(4, "little"))
        f.truncate(136 + 4 * d + 4 * (d + 1))


# name, setup, call (it sets the outputs), its outputs, seconds from the start to the signal,
# a check that the module still works afterwards (it sets ok). The calls last several seconds
# uninterrupted here; the file cases also check the file saved over and the folder.
CASES = [
    ("skelfac: pivot steps on 2000 x 2000", "Y = rand(2000);",
     "[Q, S, I] = skelfac(Y, 0);", "Q S I", 0.5,
     "[q, s, i] = skelfac([1 2; 3 1], 0); ok = isequal(i, [2 1]);"),
    ("grameig: steps towards 400 columns of 3000", "A = randn(300, 3000);",
     "[U, lambda] = grameig(A, 400);", "U lambda", 1.0,
     "[u, l] = grameig(diag([1 2 3]), 2); ok = norm(l - [4; 9]) < 1e-12;"),
    ("batchsolve: 2*10^6 systems of order 2",
     "K = 2e6; A = repmat(3 * eye(2), 1, K) + rand(2, 2 * K); F = rand(2, K);",
     "X = batchsolve(A, F);", "X", 0.5,
     "ok = isequal(batchsolve(2 * eye(2), [2; 4]), [1; 2]);"),
    ("coresave: writing 1 GB over a file", "core = zeros(1.25e8, 1);",
     "bytes = coresave('over.tt', 1, [1 1], 1.25e8, core, 0);", "bytes", 0.3,
     "ok = coresave('small.tt', 0, 1, [], [], 0) == 140;"),
    ("coresave: converting 1.25e8 values to single", "",
     "bytes = coresave('over.tt', 1, [1 1], 1.25e8, core, 1);", "bytes", 0.05,
     "ok = coresave('small.tt', 0, 1, [], [], 1) == 140;"),
    ("coresave: checking 2^26 sizes",
     "clear core; rs = ones(2^26 + 1, 1); ns = ones(2^26, 1); cs = zeros(2^26, 1);",
     "bytes = coresave('over.tt', 2^26, rs, ns, cs, 1);", "bytes", 0.1,
     "ok = coresave('small.tt', 0, 1, [], [], 0) == 140;"),
    ("coreload: reading 1 GB",
     "clear rs ns cs; assert(coresave('whole.tt', 1, [1 1], 1.25e8, zeros(1.25e8, 1), 0) > 0);",
     "[d, r, n, core] = coreload('whole.tt');", "d r n core", 0.2,
     "ok = coreload('small.tt') == 0;"),
    ("coreload: reading and checking 2^27 sizes", "delete('whole.tt');",
     "[d, r, n] = coreload('sizes.tt');", "d r n", 0.3,
     "ok = coreload('small.tt') == 0;"),
]


class InterruptedCalls(unittest.TestCase):
    def test_every_long_call_ends_promptly_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as name:
            folder = Path(name)
            old = bytes(range(256)) * 4  # the file saved over: any bytes will do
            (folder / "over.tt").write_bytes(old)
            write_sparse_tt(folder / "sizes.tt", 1 << 27)
            session = Session(folder)
            # The check of outputs set must see them: outputs of a call that ran to its end, and
            # the same with one cleared.
            session.run("[Q, S, I] = skelfac([1 2; 3 1], 0);")
            self.assertEqual(session.variables_set(["Q", "S", "I"]), ["Q", "S", "I"],
                             "the check misses outputs that are set")
            session.run("clear S;")
            self.assertEqual(session.variables_set(["Q", "S", "I"]), ["Q", "I"],
                             "the check misses outputs that are set")
            session.run("clear Q I;")
            latencies = []
            for case, setup, call, outputs, delay, works in CASES:
                with self.subTest(case):
                    session.run(f"{setup} clear {outputs};")
                    latency, printed = session.interrupt(call, delay)
                    latencies.append((case, latency))
                    self.assertLess(latency, LATENCY_BOUND, f"{case}: back after {latency:.3f} s")
                    self.assertNotIn("error:", printed.replace("error: interrupt", ""))
                    self.assertEqual(session.variables_set(outputs.split()), [],
                                     f"{case}: an output was set")
                    self.assertEqual((folder / "over.tt").read_bytes(), old, f"{case}: the file changed")
                    stray = [f for f in os.listdir(folder) if f.startswith(".")]
                    self.assertEqual(stray, [], f"{case}: temporary files left")
                    self.assertEqual(session.files_open_in(folder), [], f"{case}: files left open")
                    self.assertEqual(session.run(f"{works} printf('ok %d\\n', ok);"), "ok 1\n",
                                     f"{case}: the module does not work after the interrupt")
            session.close()
            for case, latency in latencies:
                print(f"{latency * 1000:8.1f} ms  {case}")


if __name__ == "__main__":
    unittest.main()
