"""The host as the Python-driven tests start it: scripts/octave, the built modules, and the
environment of the other host tests, which CTest passes through names prefixed with
TTMEX_HOST_ENV_ so that it reaches octave-cli alone (a sanitizer runtime is preloaded into the
host, not into Python)."""

import os
import subprocess
from pathlib import Path

HOST_ENV_PREFIX = "TTMEX_HOST_ENV_"


def host():
    """(octave, mex_dir, env): the command that starts the host, the folder of the built
    modules and the environment to start it in."""
    octave, mex_dir = os.environ.get("OCTAVE_CLI"), os.environ.get("TTMEX_MODULE_DIR")
    if not octave or not mex_dir:
        raise RuntimeError("OCTAVE_CLI and TTMEX_MODULE_DIR must name scripts/octave and the built "
                           "modules (CTest sets both)")
    env = dict(os.environ)
    env.update((name[len(HOST_ENV_PREFIX):], value) for name, value in os.environ.items()
               if name.startswith(HOST_ENV_PREFIX))
    return octave, mex_dir, env


def run_octave(folder, code):
    """Runs the Octave code in a fresh octave-cli in folder, with the built modules on the
    path, and returns what it printed; an error in it fails the test with the host's message."""
    octave, mex_dir, env = host()
    # "1;" first: a file that starts with a function definition would be a function file.
    Path(folder, "job.m").write_text("1;\n" + code)
    driver = (f"addpath('{mex_dir}'); "
              "try, job, catch err, fprintf(2, '%s\\n', err.message); exit(1); end")
    done = subprocess.run([octave, "--eval", driver],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"octave-cli failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout
