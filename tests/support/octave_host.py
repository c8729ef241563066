"""The host as the Python-driven tests start it: scripts/octave, the built modules, and the
environment of the other host tests, which CTest passes through names prefixed with
TTMEX_HOST_ENV_ so that it reaches octave-cli alone (a sanitizer runtime is preloaded into the
host, not into Python)."""

import os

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
