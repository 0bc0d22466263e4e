#!/usr/bin/env python3
"""Prints the time of each group of tests of a CTest run from its JUnit file
(ctest --output-junit FILE), the slowest tests, and a closing count line.

    python3 scripts/test-times.py build/debug/Testing/times.xml [--slowest N]

CTest runs tests side by side, so a group's time is the sum of its tests'
own times (what the group costs in test-seconds), shown beside its longest
test; the wall-clock time of the whole run is the "tests" phase of
scripts/test.
"""

from __future__ import annotations

import argparse
import re
import sys
import xml.etree.ElementTree as ET

# (group, pattern of test names), the first match wins.
GROUPS = [
    ("benchmark build (release)", r"bench_small_build$"),
    ("bench_small", r"bench_small_"),
    ("front end", r"ui_"),
    ("window suite", r"window_e2e_|demo_library\.fixture$"),
    ("window tests", r"main_window_app|shell_window"),
    ("assistant sessions (MCP SDK)", r"mcp_sdk_"),
    ("demo library script", r"demo_library\."),
    ("fuzz replays", r"fuzz_replay_"),
    ("layer and script checks", r"layers|scripts_"),
    ("C++ tests", r""),
]


def group_of(name: str) -> str:
    for group, pattern in GROUPS:
        if re.match(pattern, name):
            return group
    return GROUPS[-1][0]


def read_cases(path: str) -> list[tuple[str, float, str]]:
    """(name, seconds, outcome) of every test case: passed, failed or skipped."""
    cases = []
    for case in ET.parse(path).getroot().iter("testcase"):
        outcome = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None or outcome == "fail":
            outcome = "failed"
        elif case.find("skipped") is not None or outcome in ("notrun", "disabled", "skipped"):
            outcome = "skipped"
        else:
            outcome = "passed"
        cases.append((case.get("name", "?"), float(case.get("time", "0") or 0), outcome))
    return cases


def report(cases: list[tuple[str, float, str]], slowest: int) -> str:
    lines = ["Time of each test group (tests run side by side: the sum of the group's test times, and its longest):"]
    groups: dict[str, list[tuple[str, float, str]]] = {}
    for case in cases:
        groups.setdefault(group_of(case[0]), []).append(case)
    for group, _ in GROUPS:
        members = groups.get(group)
        if not members:
            continue
        total = sum(t for _, t, _ in members)
        longest = max(members, key=lambda c: c[1])
        lines.append(f"  {group:<30} {len(members):>5} tests {total:>10.1f} s   longest {longest[1]:.1f} s {longest[0]}")
    if slowest > 0 and cases:
        lines.append(f"Slowest {min(slowest, len(cases))} tests:")
        for name, seconds, outcome in sorted(cases, key=lambda c: -c[1])[:slowest]:
            lines.append(f"  {seconds:>8.1f} s  {name}" + ("" if outcome == "passed" else f" ({outcome})"))
    passed = sum(1 for c in cases if c[2] == "passed")
    failed = sum(1 for c in cases if c[2] == "failed")
    skipped = sum(1 for c in cases if c[2] == "skipped")
    lines.append(f"ctest: {passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("junit")
    parser.add_argument("--slowest", type=int, default=10)
    args = parser.parse_args(argv)
    try:
        cases = read_cases(args.junit)
    except (OSError, ET.ParseError) as e:
        print(f"No test times: {e}", file=sys.stderr)
        return 1
    print(report(cases, args.slowest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
