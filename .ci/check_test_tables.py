"""CONTRIBUTING's table of the test cases and its table of labels, held to
what CTest lists in configured builds: each name (or NAME.* pattern) of the
cases table is a case of one of them, an unaffected.NAME with its
unaffected.NAME.write-fails; each case they list is in the cases table, or is
one of the fixtures the label table names; `ctest -N -L LABEL` picks just
what the label's row says, for every label CTest knows; and a time limit that
a row gives its bash cases is one that tests/cases.sh sets.

Usage: python3 .ci/check_test_tables.py BUILD...   (from the project's root,
each BUILD configured, such as build/test and build/windows)
"""

import fnmatch
import re
import subprocess
import sys

GUIDE = "CONTRIBUTING.md"
CASES_SH = "tests/cases.sh"
CASES_HEADER = ["cases", "runner", "what they show"]
LABELS_HEADER = ["label", "what it picks"]
RUNNERS = ["CMake", "bash"]


def table(lines, header):
    """The rows, as lists of cells, of the table of LINES headed HEADER."""
    for number, line in enumerate(lines):
        if cells(line) == header:
            rows = []
            for row in lines[number + 2:]:
                if not row.startswith("|"):
                    break
                rows.append(cells(row))
            return rows
    sys.exit(f"FAIL: {GUIDE}: no table headed | {' | '.join(header)} |")


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def names(cell):
    return re.findall(r"`([^`]+)`", cell)


def listed(build, *label):
    """The cases `ctest -N` lists in BUILD, or picks with -L LABEL."""
    output = subprocess.run(["ctest", "--test-dir", build, "-N", *(["-L", *label] if label else [])],
                            capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*Test\s+#\d+: (\S+)$", output, re.MULTILINE)


def labels_of(build):
    output = subprocess.run(["ctest", "--test-dir", build, "--print-labels"],
                            capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s+(\S+)$", output, re.MULTILINE)


def matching(patterns, cases):
    """The CASES that PATTERNS name: a name is itself and, for an
    unaffected.NAME, its unaffected.NAME.write-fails; a * matches any text."""
    picked = set()
    for pattern in patterns:
        picked |= set(fnmatch.filter(cases, pattern))
        if "*" not in pattern and pattern.startswith("unaffected.") and pattern in cases:
            picked |= {f"{pattern}.write-fails"} & set(cases)
    return picked


def main():
    builds = sys.argv[1:]
    if not builds:
        sys.exit(__doc__)
    with open(GUIDE, encoding="utf-8") as file:
        lines = file.read().splitlines()
    case_rows = table(lines, CASES_HEADER)
    label_rows = {names(row[0])[0]: row[1] for row in table(lines, LABELS_HEADER)}
    failures = []
    cases_of = {build: listed(build) for build in builds}
    everywhere = {case for cases in cases_of.values() for case in cases}

    # A time limit the table gives a row's cases is the one its runner's
    # cases file sets them (bash's, with timeout).
    with open(CASES_SH, encoding="utf-8") as file:
        bash_cases = file.read()
    for row in case_rows:
        for seconds in re.findall(r"\blimit of (\d+) s\b", row[2]) if row[1] == "bash" else []:
            if not re.search(rf"\btimeout {seconds}\b", bash_cases):
                failures.append(f"{GUIDE}: the table of cases gives {', '.join(names(row[0]))} a limit of "
                                f"{seconds} s, but no case of {CASES_SH} runs with timeout {seconds}")
    documented = [name for row in case_rows for name in names(row[0])]
    documented += names(label_rows.get("fixture", ""))
    for name in documented:
        if not matching([name], everywhere):
            failures.append(f"{GUIDE}: the tables of cases name {name}, which no build lists "
                            f"(ctest -N in {', '.join(builds)})")
        elif "*" not in name and name.startswith("unaffected.") and f"{name}.write-fails" not in everywhere:
            failures.append(f"{GUIDE}: {name} is listed without {name}.write-fails")

    for build, cases in cases_of.items():
        named = matching(documented, cases)
        for case in cases:
            if case not in named:
                failures.append(f"{build}: ctest -N lists {case}, which {GUIDE}'s table of cases does not name")
        by_runner = {runner: set() for runner in RUNNERS}
        for row in case_rows:
            if row[1] in by_runner:
                by_runner[row[1]] |= matching(names(row[0]), cases)
        for label in labels_of(build):
            if label not in label_rows:
                failures.append(f"{build}: CTest knows the label {label}, which {GUIDE}'s table of labels leaves out")
        fixtures = matching(names(label_rows.get("fixture", "")), cases)
        for label, says in label_rows.items():
            runners = [runner for runner in RUNNERS if f"that {runner} runs" in says]
            if names(says):
                want = matching(names(says), cases)
            elif runners:
                want = set().union(*(by_runner[runner] for runner in runners))
            else:
                failures.append(f"{GUIDE}: the label {label}'s row names neither cases nor the runner of its cases")
                continue
            # CTest adds the fixtures that what it picks requires.
            got = set(listed(build, label)) - (fixtures if label != "fixture" else set())
            if got != want:
                failures.append(
                    f"{build}: ctest -L {label} picks {len(got)} cases, where {GUIDE}'s table of labels "
                    f"says {len(want)}"
                    + (f"; it leaves out {', '.join(sorted(want - got))}" if want - got else "")
                    + (f"; it adds {', '.join(sorted(got - want))}" if got - want else ""))
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        sys.exit(1)
    print(f"{GUIDE}'s tables of cases and labels are what CTest lists in {', '.join(builds)}: "
          f"{', '.join(f'{len(cases)} cases in {build}' for build, cases in cases_of.items())}")


if __name__ == "__main__":
    main()
