"""What the Python tests share: the build directory (VEKO_BUILD_DIR, or ./build),
the helper modules of tests/users and tests/python on the path, the converted
days many tests read, and --shard, which splits a file's tests between runs so
that their known costs (the cost marker) come out about even."""

import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
for sub in ("users", "python", "slurm"):
    if os.path.join(HERE, sub) not in sys.path:
        sys.path.insert(0, os.path.join(HERE, sub))

import pytest  # noqa: E402

import common  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--shard", metavar="K/N", default=None,
                     help="run only the K-th (1-based) of N shares of the tests, shared so that "
                     "the shares' costs (the tests' cost markers, else 1 s each) are about even")


def pytest_configure(config):
    config.addinivalue_line("markers", "cost(seconds): the test's usual time with its class's set-up, "
                            "by which --shard balances its shares")
    if common.missing_programs():
        pytest.exit(common.missing_programs(), returncode=2)
    shard = config.getoption("--shard")
    if shard is not None:
        try:
            k, n = (int(x) for x in shard.split("/"))
        except ValueError:
            k = n = 0
        if not 1 <= k <= n:
            raise pytest.UsageError(f"--shard {shard}: give K/N with 1 <= K <= N")


def pytest_collection_modifyitems(config, items):
    shard = config.getoption("--shard")
    if shard is None:
        return
    k, n = (int(x) for x in shard.split("/"))
    share = shares(items, n)
    config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if share[i] != k - 1])
    items[:] = [item for i, item in enumerate(items) if share[i] == k - 1]


def item_cost(item):
    """A test's cost in seconds: its cost marker's, else 1."""
    marker = item.get_closest_marker("cost")
    return float(marker.args[0]) if marker else 1.0


def shares(items, n):
    """The share (0..n-1) of each item: the costliest first, each to the share with the
    least cost so far (the first of equals), so that every run gets the same shares."""
    totals = [0.0] * n
    share = [0] * len(items)
    for i in sorted(range(len(items)), key=lambda i: -item_cost(items[i])):
        share[i] = min(range(n), key=lambda s: totals[s])
        totals[share[i]] += item_cost(items[i])
    return share


class ConvertedDays:
    """Generated days, each converted once by the built veko2quorl in a directory of
    its own: the coordinate file (a link to one made once), nh.dat, sh.dat,
    vekovol.nc and the converter's log, veko2quorl.log. Tests read these
    directories and may add files of their own names, but change nothing there."""

    def __init__(self, root):
        self.root = root
        self.days = {}
        self._coord = None

    @property
    def coord(self):
        """The one coordinate file the days are converted with."""
        if self._coord is None:
            self._coord = os.path.join(self.root, "QWAN.data.magdat.nc")
            common.make_coord(self._coord)
        return self._coord

    def __call__(self, start, times, cadence, seed=1):
        """The directory of the day of these records (see make_day)."""
        key = (start, times, cadence, seed)
        if key not in self.days:
            d = os.path.join(self.root, f"day{len(self.days)}")
            os.makedirs(d)
            os.symlink(self.coord, os.path.join(d, "QWAN.data.magdat.nc"))
            common.make_day(os.path.join(d, "nh.dat"), os.path.join(d, "sh.dat"), start, times, cadence, seed)
            log = common.convert(d, "nh.dat", "sh.dat")
            with open(os.path.join(d, "veko2quorl.log"), "w") as f:
                f.write(log)
            self.days[key] = d
        return self.days[key]


@pytest.fixture(scope="session")
def converted_days():
    """The session's converted days: converted_days(start, times, cadence, seed=1)
    is the directory of that day."""
    root = tempfile.mkdtemp(prefix="veko_days_")
    try:
        yield ConvertedDays(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="class", autouse=True)
def _converted_days_of_test_classes(request, converted_days):
    """Gives unittest classes the session's days as cls.converted_days, before their setUpClass."""
    if request.cls is not None:
        request.cls.converted_days = converted_days
