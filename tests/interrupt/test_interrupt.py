"""Ctrl-C in the long calls of every module, through the host: a session runs each call, gets
SIGINT once the call is under way, and must be back at its prompt promptly, with no output of the
call set, any file being saved over as it was and no temporary file left, named or held open
unnamed, and still usable.

The host is an interactive octave-cli reading its commands from a pipe (octave_session.py).
The signal goes once the host's main thread has used some CPU time in the call, or holds a file
of the folder open; a call that ended first all the same is tried again, over a fresh file.

Run by CTest, which gives OCTAVE_CLI (the project's scripts/octave), TTMEX_MODULE_DIR (the built
modules) and, as TTMEX_HOST_ENV_<NAME>=<value>, the environment the host tests run the host in.
Each case's latency, from the signal to the prompt, is printed; the bound checked is generous,
since machines are shared."""

import os
import tempfile
import unittest
from pathlib import Path

from octave_session import Session
from under_way import files_open_in

# Seconds from SIGINT to the prompt; the polls aim at a small fraction of this.
LATENCY_BOUND = 2.0
# Tries at landing the signal inside a call, and the CPU seconds it must have used first.
ATTEMPTS = 10
CPU = 0.01
OLD = bytes(range(256)) * 4  # the file saved over: any bytes will do


def write_sparse_tt(path, d):
    """A well-formed TT file of d cores of size 0: its sizes are a sparse run of zeros."""
    header = bytearray(128)
    header[0:8] = b"TT      "
    for offset, value in ((8, 1), (16, 128), (96, 1), (104, d)):
        header[offset:offset + 4] = value.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + (1).to_bytes(4, "little") + d.to_bytes(4, "little"))
        f.truncate(136 + 4 * d + 4 * (d + 1))


# name, setup, call (it sets the outputs), its outputs, a check that the module still works
# afterwards (it sets ok), which also loads the module before the call. Each setup stands alone,
# since a try that missed goes on in a new session; the calls last seconds uninterrupted here.
CASES = [
    ("skelfac: pivot steps on 2000 x 2000", "Y = rand(2000);",
     "[Q, S, I] = skelfac(Y, 0);", "Q S I",
     "[q, s, i] = skelfac([1 2; 3 1], 0); ok = isequal(i, [2 1]);"),
    ("grameig: steps towards 400 columns of 3000", "A = randn(300, 3000);",
     "[U, lambda] = grameig(A, 400);", "U lambda",
     "[u, l] = grameig(diag([1 2 3]), 2); ok = norm(l - [4; 9]) < 1e-12;"),
    ("batchsolve: 2*10^6 systems of order 2",
     "K = 2e6; A = repmat(3 * eye(2), 1, K) + rand(2, 2 * K); F = rand(2, K);",
     "X = batchsolve(A, F);", "X",
     "ok = isequal(batchsolve(2 * eye(2), [2; 4]), [1; 2]);"),
    ("coresave: writing 1 GB over a file", "core = zeros(1.25e8, 1);",
     "bytes = coresave('over.tt', 1, [1 1], 1.25e8, core, 0);", "bytes",
     "ok = coresave('small.tt', 0, 1, [], [], 0) == 140;"),
    ("coresave: converting 1.25e8 values to single", "core = zeros(1.25e8, 1);",
     "bytes = coresave('over.tt', 1, [1 1], 1.25e8, core, 1);", "bytes",
     "ok = coresave('small.tt', 0, 1, [], [], 1) == 140;"),
    ("coresave: checking 2^26 sizes", "rs = ones(2^26 + 1, 1); ns = ones(2^26, 1); cs = zeros(2^26, 1);",
     "bytes = coresave('over.tt', 2^26, rs, ns, cs, 1);", "bytes",
     "ok = coresave('small.tt', 0, 1, [], [], 0) == 140;"),
    ("coreload: reading 1 GB", "assert(coresave('whole.tt', 1, [1 1], 1.25e8, zeros(1.25e8, 1), 0) > 0);",
     "[d, r, n, core] = coreload('whole.tt');", "d r n core",
     "ok = coreload('small.tt') == 0;"),
    ("coreload: reading and checking 2^27 sizes", "",
     "[d, r, n] = coreload('sizes.tt');", "d r n",
     "ok = coreload('small.tt') == 0;"),
]


class InterruptedCalls(unittest.TestCase):
    def test_every_long_call_ends_promptly_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as name:
            folder = Path(name)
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
            for case, setup, call, outputs, works in CASES:
                with self.subTest(case):
                    for attempt in range(ATTEMPTS):
                        (folder / "over.tt").write_bytes(OLD)  # afresh: a call that ended first replaced it
                        session.run(f"{works} {setup} clear ok {outputs};")
                        landed = session.interrupt(call, outputs, CPU)
                        if landed is not None:
                            break
                        session.kill()
                        session = Session(folder)
                    else:
                        self.fail(f"{case}: every one of {ATTEMPTS} calls ran to its end")
                    latency, printed = landed
                    latencies.append((case, latency, attempt + 1))
                    self.assertLess(latency, LATENCY_BOUND, f"{case}: back after {latency:.3f} s")
                    self.assertNotIn("error:", printed.replace("error: interrupt", ""))
                    self.assertEqual((folder / "over.tt").read_bytes(), OLD, f"{case}: the file changed")
                    stray = [f for f in os.listdir(folder) if f.startswith(".")]
                    self.assertEqual(stray, [], f"{case}: temporary files left")
                    self.assertEqual(files_open_in(session.process.pid, folder), [], f"{case}: files left open")
                    self.assertEqual(session.run(f"{works} printf('ok %d\\n', ok);"), "ok 1\n",
                                     f"{case}: the module does not work after the interrupt")
                session.run("clear; delete('whole.tt');" if "whole.tt" in setup else "clear;")
            session.close()
            for case, latency, attempts in latencies:
                print(f"{latency * 1000:8.1f} ms  {case} ({attempts} {'try' if attempts == 1 else 'tries'})")


if __name__ == "__main__":
    unittest.main()
