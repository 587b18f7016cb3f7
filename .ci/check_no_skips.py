#!/usr/bin/env python3
"""Fails if a case of the CI run skipped: CI has every tool installed, so a
case that says it cannot run here is a check that did not run. Reads the
report CTest wrote (the ci test preset's JUnit file) and names each such
case, with the first line of its output, which says why.

Usage: python3 .ci/check_no_skips.py REPORT
"""

import sys
import xml.etree.ElementTree as ElementTree


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    try:
        cases = ElementTree.parse(argv[1]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"FAIL: no report of the run's cases to read ({error})")
        return 1
    skipped = 0
    for case in cases:
        # A case that did not run as its fixture failed is reported failed.
        skip = case.find("skipped")
        if skip is not None and skip.get("message", "").startswith("SKIP_"):
            said = (case.findtext("system-out") or "").strip().split("\n")[0] or "(no output)"
            print(f"FAIL: {case.get('name')} skipped, though CI has all it needs: {said}")
            skipped += 1
    if skipped:
        print(f"FAIL: {skipped} case{'s' * (skipped != 1)} of CI skipped")
        return 1
    print("no case of CI skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
