"""python3 -m veko.batch: convert-days."""

import sys

from . import main

sys.exit(main())
