"""Prints what ttinfo prints for each TT file named: python -m ttmex [--full] FILE..."""
import sys

from . import main

sys.exit(main())
