#!/usr/bin/env python3
"""Runs groups of the WebGL 1 conformance suite in the real brannick, one process per group,
resuming after the case in progress when the process crashes or a case hangs, and prints
"GROUP N passed, M failed" (cases) per group. Informational: the exit status is 0 whenever the
runner itself worked. Needs a display:

    tools/with-display python3 tests/webgl-conformance/run.py [--binary PATH] [GROUP ...]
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


def groups_available(peers):
    cases = os.path.join(peers, "node_modules", "gl-conformance", "node-test")
    return sorted({f.split("_", 1)[0] for f in os.listdir(cases) if f.endswith(".js") and f != "index.js"})


def run_from(binary, group, start, peers, case_seconds, log):
    """One process from case `start`; the verdicts it printed and whether it reached the end."""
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
        with open(output, "wb") as out:
            process = subprocess.Popen([game], stdout=out, stderr=subprocess.STDOUT, cwd=work)
        verdicts = {}
        finished = False
        last_progress = time.monotonic()
        seen = 0
        while True:
            ended = process.poll() is not None
            with open(output, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            lines = text.splitlines()
            for line in lines[seen:]:
                match = CASE.match(line)
                if match:
                    verdicts[int(match.group(1))] = (match.group(2), match.group(3), match.group(4).strip())
                    last_progress = time.monotonic()
                if line.startswith("JS: GROUP DONE"):
                    finished = True
            seen = len(lines)
            if ended:
                break
            if time.monotonic() - last_progress > case_seconds:
                process.kill()
                process.wait()
                break
            time.sleep(0.2)
        if log:
            log.write(text)
        return names, verdicts, finished
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_group(binary, group, peers, case_seconds, verbose, log):
    verdicts = {}
    start = 0
    names = []
    while True:
        names, found, finished = run_from(binary, group, start, peers, case_seconds, log)
        verdicts.update(found)
        if finished or start >= len(names):
            break
        # The case after the last verdict crashed or hung: it fails, the next process goes on after it.
        stuck = max(found) + 1 if found else start
        if stuck >= len(names):
            break
        verdicts[stuck] = (names[stuck], "failed", "crashed or timed out")
        start = stuck + 1
    passed = sum(1 for v in verdicts.values() if v[1] == "passed")
    failed = len(names) - passed
    if verbose:
        for index in sorted(verdicts):
            name, verdict, detail = verdicts[index]
            print("  %s %s %s" % (verdict, name, detail))
    print("%s %d passed, %d failed" % (group, passed, failed), flush=True)
    return passed, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("groups", nargs="*")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bundle", "brannick"))
    parser.add_argument("--peers", default=os.path.join(ROOT, "tests", "peers"))
    parser.add_argument("--case-seconds", type=float, default=30)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--log", help="append every process's output to this file")
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.peers, "node_modules", "gl-conformance")):
        print("run.py: gl-conformance is not installed (run tools/deps)")
        return 0
    groups = args.groups or groups_available(args.peers)
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    total_passed = total_failed = 0
    for group in groups:
        passed, failed = run_group(args.binary, group, args.peers, args.case_seconds, args.verbose, log)
        total_passed += passed
        total_failed += failed
    print("ALL %d passed, %d failed" % (total_passed, total_failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
