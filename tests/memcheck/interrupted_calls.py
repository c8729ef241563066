"""A save interrupted half-way under valgrind's memcheck: every buffer freed and the temporary
file removed as the interrupt unwinds through the entry. memcheck_host.sh runs this with the
valgrind command as its arguments, and reads valgrind's log once it has exited.

The host is an interactive octave-cli (octave_session.py) run under that command; the save of a
large core gets SIGINT once its temporary file is open, far from its end under valgrind, and is
tried again, over a fresh file, where it ended first all the same. It must set no output, keep
the bytes of the file saved over and leave no temporary file. (Valgrind delivered the signal to
a numerical kernel's tight loop only late or not at all; those kernels' interrupts are checked
natively and under the sanitizers by tests/interrupt.) Exits with 1 where a check fails."""

import os
import sys
import tempfile
from pathlib import Path

from octave_session import Session

ATTEMPTS = 10
OLD = bytes(range(256))  # the file saved over: any bytes will do
CALL = "bytes = coresave('over.tt', 1, [1 1], 5e7, core, 1);"
# Loads the module before the call and makes the core.
SETUP = "assert(coresave('small.tt', 0, 1, [], [], 1) == 140); core = zeros(5e7, 1); clear bytes;"

with tempfile.TemporaryDirectory() as name:
    folder = Path(name)
    session = Session(folder, prefix=sys.argv[1:])
    for attempt in range(ATTEMPTS):
        (folder / "over.tt").write_bytes(OLD)  # afresh: a save that ended first replaced it
        session.run(SETUP)
        # Signalled on the open file alone: the CPU time of a host under valgrind tells little.
        if session.interrupt(CALL, "bytes", float("inf")) is not None:
            break
        session.kill()
        session = Session(folder, prefix=sys.argv[1:])
    else:
        sys.exit(f"coresave: every one of {ATTEMPTS} saves ran to its end")
    kept = (folder / "over.tt").read_bytes() == OLD
    left = [f for f in os.listdir(folder) if f.startswith(".")]
    session.close()
    print(f"coresave: interrupted in try {attempt + 1}, file kept {int(kept)}, temporary files {len(left)}")
    sys.exit(0 if kept and not left else 1)
