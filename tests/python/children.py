"""Python child processes of the tests: a script run by this interpreter with the module and the
tests' helpers importable, in the tests' environment with some variables set or removed, for
what one process cannot show (thread settings read at start, signals, resource limits, another
user)."""

import os
import subprocess
import sys
from pathlib import Path

HERE = str(Path(__file__).resolve().parent)


def child_env(**settings):
    """The tests' environment with these variables set, or removed where None, and the tests'
    folder on the module path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), HERE) if p)
    for name, value in settings.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


def start_python(code, *args, env=None, **popen):
    """Starts code in a new interpreter (argv[1:] = args), its output piped as text."""
    return subprocess.Popen([sys.executable, "-c", code, *map(str, args)],
                            env=child_env() if env is None else env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)


def run_python(code, *args, env=None, timeout=300, **popen):
    """Runs code in a new interpreter to its end; what it printed. A non-zero exit fails the test
    with its output."""
    child = start_python(code, *args, env=env, **popen)
    out, err = child.communicate(timeout=timeout)
    if child.returncode != 0:
        raise AssertionError(f"the child exited with {child.returncode}:\n{out}{err}")
    return out
