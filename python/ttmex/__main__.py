"""Prints what ttinfo prints for each TT file named: python -m ttmex [--full] FILE..."""
import signal
import sys

from . import main

# Ctrl-C ends the command at once, as it ends ttinfo: the line of a file is made without a poll
# for it, so a KeyboardInterrupt would wait for the file at hand.
signal.signal(signal.SIGINT, signal.SIG_DFL)
sys.exit(main())
