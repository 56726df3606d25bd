"""A real single-node Slurm cluster for tests: munged, slurmctld and slurmd started
from a temporary directory (its own munge key and socket, its own slurm.conf and
ports; the node is this machine with its real CPU count and memory). The daemons
are stopped by process id on every way out; they also get SIGTERM should the test
process die (parent-death signal)."""

import ctypes
import os
import re
import signal
import socket
import subprocess
import time

NODE = "vekonode"


def free_ports(n):
    """n different ports nobody listens on (all held open until all are chosen)."""
    socks = [socket.socket() for _ in range(n)]
    try:
        for s in socks:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def die_with_parent():
    """Runs in the child before exec: SIGTERM when the test process dies."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Cluster:
    """munged, slurmctld and slurmd in a directory of their own."""

    def __init__(self, base, max_array_size=None):
        self.base = base
        self.max_array_size = max_array_size
        self.procs = []   # (name, Popen)
        self.conf = os.path.join(base, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for k in list(self.env):
            if k.startswith(("SLURM_", "SBATCH_", "SQUEUE_")) and k != "SLURM_CONF":
                del self.env[k]

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def spawn(self, name, cmd):
        log = open(self.path(f"{name}.out"), "w")
        p = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                             preexec_fn=die_with_parent)
        log.close()
        self.procs.append((name, p))
        return p

    def node_line(self):
        """This machine as slurmd sees it: CPUs, sockets, cores, threads, memory."""
        text = subprocess.run(["slurmd", "-C"], capture_output=True, text=True,
                              check=True).stdout.splitlines()[0]
        fields = [f for f in text.split() if not f.startswith("NodeName=")]
        return f"NodeName={NODE} NodeAddr=127.0.0.1 NodeHostname=localhost " + " ".join(fields)

    def start(self):
        # munged wants the directories to its socket searchable by all and its key private.
        os.chmod(self.base, 0o755)
        os.chmod(os.path.dirname(self.base), 0o755)
        key = self.path("munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        sock = self.path("munge.socket")
        self.spawn("munged", ["munged", "-F", f"--socket={sock}", f"--key-file={key}",
                              f"--pid-file={self.path('munged.pid')}",
                              f"--log-file={self.path('munged.log')}",
                              f"--seed-file={self.path('munged.seed')}"])
        self.wait_for(lambda: os.path.exists(sock), "munged's socket", "munged")

        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        for d in ("state", "spool"):
            os.makedirs(self.path(d))
        ctld_port, d_port = free_ports(2)
        self.cpus = int(re.search(r"\bCPUs=(\d+)", self.node_line()).group(1))
        max_array = f"MaxArraySize={self.max_array_size}\n" if self.max_array_size else ""
        conf = f"""\
ClusterName=vekotest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={d_port}
SlurmUser={user}
SlurmdUser={user}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SchedulerParameters=sched_interval=1
{max_array}MailProg=/bin/true
{self.node_line()}
PartitionName=main Nodes={NODE} Default=YES MaxTime=INFINITE State=UP
"""
        with open(self.conf, "w") as f:
            f.write(conf)
        self.spawn("slurmctld", ["slurmctld", "-D", "-f", self.conf])
        self.spawn("slurmd", ["slurmd", "-D", "-N", NODE, "-f", self.conf])
        self.wait_for(lambda: self.run(["sinfo", "--noheader", "--format=%T", "--nodes", NODE])
                      [1].strip() == "idle", f"node {NODE} to be idle", "slurmctld", 60)

    def run(self, cmd, cwd=None):
        p = subprocess.run(cmd, capture_output=True, text=True, env=self.env, cwd=cwd,
                           timeout=120)
        return p.returncode, p.stdout, p.stderr

    def logs(self):
        text = []
        for name in ("munged.out", "slurmctld.log", "slurmd.log"):
            try:
                with open(self.path(name), errors="replace") as f:
                    lines = f.read().splitlines()[-15:]
            except OSError:
                lines = ["(none)"]
            text.append(f"--- last lines of {name}:\n" + "\n".join(lines))
        return "\n".join(text)

    def wait_for(self, ready, what, daemon, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for name, p in self.procs:
                if p.poll() is not None:
                    raise AssertionError(f"{name} ended with status {p.returncode} while "
                                         f"waiting for {what}\n{self.logs()}")
            if ready():
                return
            time.sleep(0.2)
        raise AssertionError(f"no {what} after {seconds} s\n{self.logs()}")

    def wait_idle(self, seconds=120):
        self.wait_for(lambda: self.run(["squeue", "--noheader"])[1].strip() == "",
                      "end of all jobs", "slurmctld", seconds)

    def stop(self):
        """Cancels what is left, then ends slurmd, slurmctld and munged by process id."""
        if any(n == "slurmctld" and p.poll() is None for n, p in self.procs):
            status, out, _ = self.run(["squeue", "--noheader", "--format=%i"])
            if status == 0 and out.split():
                self.run(["scancel"] + out.split())
                end = time.monotonic() + 15
                while time.monotonic() < end and self.run(["squeue", "--noheader"])[1].strip():
                    time.sleep(0.3)
        for name, p in reversed(self.procs):
            if p.poll() is None:
                os.kill(p.pid, signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.kill(p.pid, signal.SIGKILL)
                    p.wait()
        self.procs = []

    def job(self, job_id):
        """scontrol's fields of a job as a dict."""
        _, out, _ = self.run(["scontrol", "--oneliner", "show", "job", job_id])
        return dict(f.split("=", 1) for f in out.split() if "=" in f)


def stop_on_signals():
    """SIGTERM, SIGINT and SIGALRM (a test's own time limit, see signal.alarm) end
    the test through an exception, so that its cleanups, the daemons' stop among
    them, run on that way out too."""
    def on_signal(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
        signal.signal(sig, on_signal)
