#!/usr/bin/env python3
"""Runs groups of the WebGL 1 conformance suite in the real brannick, one process per group,
resuming after the case in progress when the process crashes or a case overruns its bounds, and
prints "GROUP N passed, M failed" (cases) per group. Needs a display:

    tools/with-display python3 tests/webgl-conformance/run.py [--verbose] [GROUP ...]

Each case is bounded by wall time (--case-seconds) and by the process's resident memory
(--case-memory-gib); a case past either is ended and counted as failed.

With --expect FILE it is a regression gate: every case FILE lists as passing must pass (the exit
status is 1 when one fails, and its name and first failing check are printed); a case that starts
passing is reported so the file can be updated. --write FILE writes the verdicts of the run.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import bundle  # noqa: E402

CASE = re.compile(r"JS: CASE (\d+) (\S+) (passed|failed)(.*)")
PAGE = os.sysconf("SC_PAGE_SIZE")


def groups_available(peers):
    cases = os.path.join(peers, "node_modules", "gl-conformance", "node-test")
    return sorted({f.split("_", 1)[0] for f in os.listdir(cases) if f.endswith(".js") and f != "index.js"})


def resident_bytes(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * PAGE
    except (OSError, IndexError, ValueError):
        return 0


def run_from(binary, group, start, peers, bounds, log):
    """One process from case `start`: the verdicts it printed, whether it reached the end, why the
    case after the last verdict was ended (None when the process ended by itself) and the seconds
    each case took."""
    case_seconds, case_bytes = bounds
    work = tempfile.mkdtemp(prefix="webgl-conformance-")
    try:
        resources = os.path.join(work, "Resources")
        names = bundle.bundle(group, resources, start, peers)
        game = os.path.join(work, "brannick")
        try:
            os.link(binary, game)
        except OSError:
            shutil.copy2(binary, game)
        output = os.path.join(work, "output.txt")
        # A home of its own in the scratch folder: the writable area, local storage and driver caches
        # of one run never reach the user's home or the next run.
        home = os.path.join(work, "home")
        environment = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                           XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"),
                           XDG_STATE_HOME=os.path.join(home, ".local", "state"))
        with open(output, "wb") as out:
            process = subprocess.Popen([game], stdout=out, stderr=subprocess.STDOUT, cwd=work,
                                       env=environment)
        verdicts = {}
        seconds = {}
        finished = False
        ended_why = None
        case_started = time.monotonic()
        seen = 0
        text = ""
        while True:
            ended = process.poll() is not None
            with open(output, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            lines = text.splitlines()
            for line in lines[seen:]:
                match = CASE.match(line)
                if match:
                    index = int(match.group(1))
                    verdicts[index] = (match.group(2), match.group(3), match.group(4).strip())
                    now = time.monotonic()
                    seconds[index] = now - case_started
                    case_started = now
                if line.startswith("JS: GROUP DONE"):
                    finished = True
            seen = len(lines)
            if ended:
                break
            if time.monotonic() - case_started > case_seconds:
                ended_why = "ended after %d s" % case_seconds
            elif resident_bytes(process.pid) > case_bytes:
                ended_why = "ended past %.1f GiB of memory" % (case_bytes / 2**30)
            if ended_why:
                process.kill()
                process.wait()
                break
            time.sleep(0.2)
        if log:
            log.write(text)
        return names, verdicts, finished, ended_why, seconds
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_group(binary, group, peers, bounds, verbose, log):
    """The group's verdicts: name -> (verdict, detail, seconds)."""
    verdicts = {}
    start = 0
    names = []
    while True:
        began = time.monotonic()
        names, found, finished, ended_why, seconds = run_from(binary, group, start, peers, bounds, log)
        for index, (name, verdict, detail) in found.items():
            verdicts[index] = (name, verdict, detail, seconds.get(index, 0.0))
        if finished or start >= len(names):
            break
        # The case after the last verdict crashed or overran: it fails, the next process goes on after it.
        stuck = max(found) + 1 if found else start
        if stuck >= len(names):
            break
        took = time.monotonic() - began - sum(seconds.values())
        verdicts[stuck] = (names[stuck], "failed", ended_why or "crashed", took)
        start = stuck + 1
    by_name = {}
    for index, name in enumerate(names):
        _, verdict, detail, took = verdicts.get(index, (name, "failed", "no verdict", 0.0))
        by_name[name] = (verdict, detail, took)
    passed = sum(1 for v in by_name.values() if v[0] == "passed")
    if verbose:
        for name in names:
            verdict, detail, took = by_name[name]
            print("  %s %s %.1fs %s" % (verdict, name, took, detail))
    print("%s %d passed, %d failed" % (group, passed, len(names) - passed), flush=True)
    return by_name


def read_expectations(path):
    """name -> "passed" or "failed"; lines "VERDICT NAME", '#' starts a comment."""
    expected = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            verdict, name = line.split()
            if verdict not in ("passed", "failed"):
                sys.exit("run.py: %s: unknown verdict %r for %s" % (path, verdict, name))
            expected[name] = verdict
    return expected


def write_expectations(path, results):
    """The run's verdicts over those the file already holds (a run of some groups keeps the rest)."""
    verdicts = read_expectations(path) if os.path.isfile(path) else {}
    verdicts.update({name: result[0] for name, result in results.items()})
    with open(path, "w", encoding="utf-8") as f:
        f.write("# The verdict of every WebGL conformance case in brannick: tests/webgl-conformance/run.py\n"
                "# --expect fails when a case listed as passed fails. Written by run.py --write.\n")
        for name in sorted(verdicts):
            f.write("%s %s\n" % (verdicts[name], name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("groups", nargs="*")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bundle", "brannick"))
    parser.add_argument("--peers", default=os.path.join(ROOT, "tests", "peers"))
    parser.add_argument("--case-seconds", type=float, default=1200,
                        help="wall time a case may take (the largest shaders compile for minutes)")
    parser.add_argument("--case-memory-gib", type=float, default=4,
                        help="resident memory the process may reach during a case")
    parser.add_argument("--expect", help="expectations file: fail when a case it lists as passed fails")
    parser.add_argument("--write", help="write every case's verdict to this expectations file")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--log", help="append every process's output to this file")
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.peers, "node_modules", "gl-conformance")):
        print("run.py: gl-conformance is not installed (run tools/deps)")
        return 1 if args.expect else 0
    if not os.path.isfile(args.binary):
        print("run.py: no binary at %s (build it first)" % args.binary)
        return 1
    groups = args.groups or groups_available(args.peers)
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    bounds = (args.case_seconds, args.case_memory_gib * 2**30)
    began = time.monotonic()
    results = {}
    for group in groups:
        results.update(run_group(args.binary, group, args.peers, bounds, args.verbose, log))
    passed = sum(1 for v in results.values() if v[0] == "passed")
    print("ALL %d passed, %d failed in %.0f s" % (passed, len(results) - passed, time.monotonic() - began))
    if args.write:
        write_expectations(args.write, results)
    if not args.expect:
        return 0
    expected = read_expectations(args.expect)
    shown = args.expect
    if os.path.abspath(args.expect).startswith(ROOT + os.sep):
        shown = os.path.relpath(args.expect, ROOT)
    regressed = [n for n in sorted(results) if expected.get(n) == "passed" and results[n][0] != "passed"]
    improved = [n for n in sorted(results) if expected.get(n) != "passed" and results[n][0] == "passed"]
    for name in regressed:
        print("regressed: %s: %s" % (name, results[name][1] or "failed"))
    for name in improved:
        print("now passing: %s (list it as passed in %s)" % (name, shown))
    unlisted = [n for n in sorted(results) if n not in expected]
    for name in unlisted:
        print("not in %s: %s %s" % (shown, name, results[name][0]))
    return 1 if regressed else 0


if __name__ == "__main__":
    sys.exit(main())
