"""python3 -m veko.plot: vekoplot."""

import sys

from . import main

sys.exit(main())
