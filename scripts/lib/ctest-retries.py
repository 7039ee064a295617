#!/usr/bin/env python3
"""Reads ctest's output of a run with --repeat until-pass and prints every test that did not pass at
its first try: what that try ended in, whether the retry passed, and whether the try's output shows
one of Wine's start failures (CreateProcess answering 1359, or a program ended before its main)."""
import re
import sys

RESULT = re.compile(r"Test\s+#\d+: (\S+) \.*\s*(\*{0,3})(.*?)\s+[\d.]+ sec\s*$")
START = re.compile(r"^\s+Start\s+\d+: ")
START_FAILURE_CODE = re.compile(r"\b1359\b")


def tries(lines):
    """Yields (test, passed, outcome, output of that try) in the order ctest printed them."""
    current = None
    for line in lines:
        match = RESULT.search(line)
        if match:
            if current:
                yield current
            name, _, outcome = match.groups()
            current = [name, outcome.strip() == "Passed", outcome.strip(), []]
        elif START.match(line):
            if current:
                yield current
            current = None
        elif current:
            current[3].append(line)
    if current:
        yield current


def main(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        seen = {}
        for name, passed, outcome, output in tries(log):
            seen.setdefault(name, []).append((passed, outcome, "".join(output)))
    retried = {name: runs for name, runs in seen.items() if not runs[0][0]}
    if not retried:
        print("No test needed its retry.")
        return
    print(f"Tests that needed their retry ({len(retried)}):")
    for name, runs in retried.items():
        first_outcome, first_output = runs[0][1], runs[0][2]
        started = "Running main()" in first_output
        wine_start_failure = START_FAILURE_CODE.search(first_output) or not started
        cause = "a Wine start failure" if wine_start_failure else "NOT a Wine start failure"
        final = "passed at its retry" if runs[-1][0] else "failed again"
        print(f"  {name}: first try {first_outcome} ({cause}), {final}")


if __name__ == "__main__":
    main(sys.argv[1])
