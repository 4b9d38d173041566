"""Contenders timed side by side: each run's wall time, processor time (user and system of the
process and its threads, from wait4) and peak memory; every contender pinned to the same cores
when asked; alternating rounds, each in an order shuffled for that round; and medians of
per-round ratios with their spread.

Every program starts, loads and compiles before its first frame, so a rate is measured from two
runs of the same command, a short one and a long one: the extra frames of the long run over its
extra wall time and its extra processor time."""

import math
import random
import os
import statistics
import subprocess
import time


class MeasureError(Exception):
    pass


class Run:
    def __init__(self, wall, cpu, peak_kb):
        self.wall = wall
        self.cpu = cpu
        self.peak_kb = peak_kb


class Rate:
    """Frames per second and processor seconds per frame of one measurement."""

    def __init__(self, fps, cpu_per_frame, peak_kb):
        self.fps = fps
        self.cpu_per_frame = cpu_per_frame
        self.peak_kb = peak_kb


def chosen_cpus(cores):
    """The first `cores` processors this process may run on, or None for all of them."""
    allowed = sorted(os.sched_getaffinity(0))
    if cores is None:
        return None
    if cores < 1 or cores > len(allowed):
        raise MeasureError("--cores %d: this process may run on %d processors" % (cores, len(allowed)))
    return set(allowed[:cores])


def run_measured(command, env=None, cpus=None, stdout=subprocess.DEVNULL):
    """Runs the command to its end, pinned to `cpus` when given; its wall time, processor time and
    peak resident set size. Raises MeasureError with its error output when it fails."""
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, env=env, preexec_fn=pin)
    error = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise MeasureError("failed (%d): %s\n%s" % (process.returncode, " ".join(command),
                                                  error.decode(errors="replace")))
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def measure_rate(make, frames, env=None, cpus=None):
    """The rate of the command make(n) renders n frames with: the long run's extra frames over
    the short run. NaN when noise left the long run no slower than the short one."""
    short = max(frames // 4, 10)
    first = run_measured(make(short), env, cpus)
    second = run_measured(make(short + frames), env, cpus)
    wall = second.wall - first.wall
    cpu = second.cpu - first.cpu
    if wall <= 0:
        return Rate(math.nan, math.nan, second.peak_kb)
    return Rate(frames / wall, max(cpu, 0.0) / frames, second.peak_kb)


def round_orders(names, rounds):
    """The order of the contenders in each round: a shuffle of its own for every round (the same
    shuffles for every run of the script). An order that only rotates keeps every contender behind
    the same one, so whatever the run before leaves behind sits in one contender's figures, and a
    run depends on what came before it here: a 10 s 1080p encode took 4.2 s (tessel) and 4.8 to
    5.3 s (FFmpeg) after an idle pause of 8 s, against 3.5 s and 3.9 to 4.2 s back to back.
    Shuffled, each contender follows the others in turn."""
    shuffler = random.Random(20261224)
    orders = []
    for _ in range(rounds):
        order = list(names)
        shuffler.shuffle(order)
        orders.append(order)
    return orders


def alternate(contenders, rounds, measure):
    """measure(name) for every contender in each round, in the rounds' orders (round_orders);
    {name: [result of each round]}."""
    names = list(contenders)
    results = {name: [] for name in names}
    for order in round_orders(names, rounds):
        for name in order:
            results[name].append(measure(name))
    return results


class Spread:
    """Median, extremes and quartiles of the finite values of a list."""

    def __init__(self, values):
        finite = sorted(v for v in values if not math.isnan(v) and not math.isinf(v))
        self.count = len(finite)
        self.dropped = len(values) - len(finite)
        if not finite:
            self.median = self.low = self.high = self.q1 = self.q3 = math.nan
            return
        self.median = statistics.median(finite)
        self.low, self.high = finite[0], finite[-1]
        if len(finite) >= 2:
            self.q1, _, self.q3 = statistics.quantiles(finite, n=4, method="inclusive")
        else:
            self.q1 = self.q3 = finite[0]

    def text(self, digits=2):
        f = "%%.%df" % digits
        out = (f + " (" + f + "-" + f + ", IQR " + f + "-" + f + ")") % (
            self.median, self.low, self.high, self.q1, self.q3)
        if self.dropped:
            out += " [%d rounds unmeasurable]" % self.dropped
        return out


def per_round_ratios(numerators, denominators):
    """The ratio of each round's two figures (the same round, so the same moment of the machine)."""
    return [a / b if b and not math.isnan(a) and not math.isnan(b) else math.nan
            for a, b in zip(numerators, denominators)]


def load_average():
    return os.getloadavg()[0]
