"""An interactive octave-cli that a Python test drives through a pipe, for the tests of Ctrl-C:
there an interrupt ends the command running and returns to the prompt, which goes on reading
commands. (Run with --eval or a script file, Octave exits on SIGINT, and try/catch does not catch
an interrupt.)"""

import os
import select
import signal
import subprocess
import time
from pathlib import Path

from octave_host import host
from under_way import under_way, wait_until

# The Octave helpers of the tests (variables_set), beside this file.
SUPPORT = Path(__file__).resolve().parent


class Session:
    """An interactive octave-cli in folder, with the built modules and the test helpers on the
    path; prefix is a command the host runs under (valgrind, say)."""

    def __init__(self, folder, prefix=()):
        octave, mex_dir, env = host()
        self.folder = folder
        self.process = subprocess.Popen([*prefix, octave, "-i", "--no-line-editing"], cwd=folder, env=env,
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

    def read(self, seconds):
        """Adds what the host printed within seconds to the output; False once it has ended."""
        if select.select([self.process.stdout], [], [], seconds)[0]:
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            if not chunk:
                return False
            self.output += chunk
        return True

    def wait_for(self, marker, timeout, instead=None):
        """The time at which marker arrived, and what came before it since the last marker; None
        where the marker instead came first."""
        end = time.monotonic() + timeout
        tag = marker.encode()
        while tag not in self.output:
            if instead is not None and instead.encode() in self.output:
                return None
            if time.monotonic() > end:
                raise AssertionError(f"no {marker} within {timeout} s; the host printed:\n"
                                     + self.output.decode(errors="replace"))
            if not self.read(max(0.0, end - time.monotonic())):
                raise AssertionError("the host ended; it printed:\n" + self.output.decode(errors="replace"))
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

    def interrupt(self, call, outputs, cpu):
        """Starts call, which sets the named outputs, and sends SIGINT once it is under way (the
        host's main thread has used cpu seconds since, or holds a file of the folder open).
        (The seconds until the host is back at its prompt, what it printed meanwhile) where the
        signal landed inside the call; None where the call ran to its end (its marker came or
        its outputs are set), after which a signal sent may have taken a line along: start a new
        session."""
        start, finished, after = self.marker(), self.marker(), self.marker()
        self.send(f"disp('{start}'); {call} disp('{finished}');")
        self.wait_for(start, 600)
        ended = lambda: not self.read(0.0) or finished.encode() in self.output
        if not wait_until(under_way(self.process.pid, cpu, self.folder), ended):
            return None
        signalled = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        self.send(f"disp('{after}');")
        # At the prompt, the interrupt may take the line sent after it along.
        back = self.wait_for(after, 600, instead=finished)
        if back is None:
            return None
        printed = back[1] + self.run("")  # what the host prints for the interrupt may come later
        if finished in printed or self.variables_set(outputs.split()) != []:
            return None
        return back[0] - signalled, printed

    def variables_set(self, names):
        """Those of the named variables (a list) that the session's workspace holds."""
        quoted = ", ".join(f"'{name}'" for name in names)
        printed = self.run(f"printf('set [%s]\\n', strjoin(variables_set({quoted}), ' '));")
        return printed.removeprefix("set [").removesuffix("]\n").split()

    def close(self):
        self.send("exit(0);")
        self.process.stdin.close()
        self.process.wait(timeout=600)
        self.process.stdout.close()

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
