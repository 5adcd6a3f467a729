#!/usr/bin/env python3
"""cmake/gtest_run.py - runs one shard of a GoogleTest program as one CTest test.

Usage: gtest_run.py PREFIX SHARD SHARDS PROGRAM [ARGS...]

Runs the cases of shard SHARD (0-based) of SHARDS in one process of PROGRAM,
its output passed through, then prints one line per case with the case's
full name (PREFIX + Suite.Case, "store.StoreCommitTest.X") and its result,
so CTest's output (--output-on-failure, -V, LastTest.log) names every case.
A case that ends the process (a crash, an abort, a sanitizer report) is
reported as such and the shard's remaining cases run in a new process, so
one crash hides no other result. Exit status 0 only when every case of the
shard passed (a skipped case counts as passed).
"""
import os
import re
import subprocess
import sys
import time

RESULT = re.compile(r"^\[\s+(OK|FAILED|SKIPPED)\s+\] (\S+\.\S+?)(?: \(\d+ ms\))?(?:, where .*)?$")
START = re.compile(r"^\[ RUN      \] (\S+\.\S+)$")
RERUN_BATCH = 500


def list_cases(program, env):
    out = subprocess.run([program, "--gtest_list_tests"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace", check=False)
    if out.returncode != 0:
        sys.stdout.write(out.stdout)
        raise SystemExit(f"gtest_run: {program} --gtest_list_tests exited with {out.returncode}")
    cases, suite = [], None
    for line in out.stdout.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        name = line.split("#")[0].rstrip()
        if not line.startswith(" "):
            suite = name
        elif suite:
            cases.append(suite + name.strip())
    return cases


def run_once(program, args, cases, env, named):
    """Runs the cases in one process (`named`: by a filter naming them, else
    the shard the environment names); returns ({case: result}, exit code)."""
    results, running = {}, None
    cmd = [program, "--gtest_color=no"] + (["--gtest_filter=" + ":".join(cases)] if named else []) + args
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", bufsize=1)
    for line in proc.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        line = line.rstrip("\n")
        m = START.match(line)
        if m:
            running = m.group(1)
            continue
        m = RESULT.match(line)
        if m and m.group(2) in cases:
            results[m.group(2)] = m.group(1)
            running = None
    code = proc.wait()
    if running is not None:
        results[running] = "CRASHED"
    return results, code


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    prefix, shard, shards, program = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    args = sys.argv[5:]
    env = dict(os.environ)
    # A python started through pyenv's shim runs with its own folder first on
    # PATH; the tests' own "PYENV_VERSION=system python3" must find the shim.
    root = env.get("PYENV_ROOT")
    if root:
        versions = os.path.join(root, "versions") + os.sep
        env["PATH"] = os.pathsep.join(p for p in env.get("PATH", "").split(os.pathsep)
                                      if not p.startswith(versions))
    # Every SHARDS-th case from the SHARD-th (--gtest_list_tests does not
    # heed GoogleTest's own sharding variables).
    cases = list_cases(program, env)[shard::shards]
    results, failed_process = {}, False
    todo = list(cases)
    started = time.monotonic()
    # The program's whole list runs unnamed; a shard's cases, and after a
    # crash the cases left, are named, at most RERUN_BATCH in one filter
    # (one argument has to stay within the kernel's 128 KB).
    named = shards > 1
    while todo:
        batch = todo[:RERUN_BATCH] if named else todo
        got, code = run_once(program, args, batch, env, named)
        named = True
        results.update(got)
        todo = [c for c in todo if c not in results]
        if code != 0 and not any(r in ("FAILED", "CRASHED") for r in got.values()):
            # The process failed outside any case (a leak report at exit,
            # a crash in a global destructor).
            failed_process = True
        if not got:
            for c in batch:
                results[c] = "NOT RUN"
            todo = [c for c in todo if c not in results]
    passed = [c for c in cases if results.get(c) in ("OK", "SKIPPED")]
    print(f"\n{prefix}* shard {shard + 1} of {shards}: {len(passed)} of {len(cases)} cases passed"
          f" in {time.monotonic() - started:.1f} s")
    for c in cases:
        r = results.get(c, "NOT RUN")
        word = {"OK": "Passed", "SKIPPED": "Skipped"}.get(r, r.title())
        print(f"  {prefix}{c} ... {word}")
    if failed_process:
        print(f"{prefix}* the program's exit status reports a failure outside the cases"
              " (see its output above)")
    return 0 if len(passed) == len(cases) and not failed_process else 1


if __name__ == "__main__":
    sys.exit(main())
