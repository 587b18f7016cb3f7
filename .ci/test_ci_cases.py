#!/usr/bin/env python3
"""Holds CI's cases (.ci/CMakeLists.txt) to what a run of CI relies on: the
ci preset configured into WORK_DIR, CTest's own listing of its cases
(--show-only=json-v1) must show that

- every case has a limit, a label, the skip status 77, runs from the
  project's root and requires the fixture ci-run, whose cleanup,
  ci.leftovers, is the one case left to look for what the run left running;
- every document the documents check reads has its case, naming it;
- a case whose command reads a build that a fixture makes (build/windows,
  ...) requires that fixture, which one case sets up;
- no two cases share a work folder (build/ci/NAME);
- every kept fault has one case, which replays just it, the one its name
  says (replay_faults.py --number picks just it);

and .ci/check_no_skips.py, on reports that CTest might write, fails a run
where a case skipped, naming it, and no other.

Usage: python3 .ci/test_ci_cases.py WORK_DIR   (from the project's root)
"""

import collections
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FIXTURES = {"build/release": "release", "build/test": "test", "build/windows": "windows"}
REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="ci" tests="3" failures="1" disabled="0" skipped="2" hostname="" time="1" timestamp="">
\t<testcase name="ran" classname="ran" time="1" status="run"><system-out>ok</system-out></testcase>
\t<testcase name="fixture-failed" classname="fixture-failed" time="0" status="notrun">
\t\t<skipped message="Fixture dependency failed"/><system-out></system-out></testcase>
{skipped}</testsuite>
"""
SKIPPED = """\t<testcase name="tool.missing" classname="tool.missing" time="0" status="notrun">
\t\t<skipped message="SKIP_RETURN_CODE=77"/><system-out>skipped: no such tool here
</system-out></testcase>
"""

failures = []


def fail(text):
    failures.append(text)
    print(f"FAIL: {text}")


def properties(case):
    return {item["name"]: item["value"] for item in case.get("properties", [])}


def cases_of(work):
    build = os.path.join(work, "ci")
    configured = subprocess.run(["cmake", "--preset", "ci", "-B", build], capture_output=True, text=True)
    if configured.returncode != 0:
        print(configured.stdout + configured.stderr)
        sys.exit("FAIL: the ci preset does not configure")
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, text=True, check=True)
    return json.loads(listed.stdout)["tests"]


def check_every_case(cases):
    root = os.getcwd()
    for case in cases:
        name, held = case["name"], properties(case)
        if name == "ci.leftovers":
            if held.get("FIXTURES_CLEANUP") != ["ci-run"] or "leftovers.py" not in " ".join(case["command"]):
                fail("ci.leftovers is not the cleanup of ci-run that runs .ci/leftovers.py")
            continue
        if "ci-run" not in held.get("FIXTURES_REQUIRED", []):
            fail(f"{name} does not require ci-run, so what it leaves running goes unseen")
        if held.get("TIMEOUT", 0) < 600:
            fail(f"{name} has a limit of {held.get('TIMEOUT', 'none')} s, less than a busy machine of two cores needs")
        if not held.get("LABELS"):
            fail(f"{name} has no label")
        if held.get("SKIP_RETURN_CODE") != 77:
            fail(f"{name} does not take status 77 for a skip")
        if os.path.realpath(held.get("WORKING_DIRECTORY", "")) != os.path.realpath(root):
            fail(f"{name} does not run from the project's root")
    if sum(case["name"] == "ci.leftovers" for case in cases) != 1:
        fail("there is no one case ci.leftovers")
    print(f"{len(cases)} cases, each with its limit, label and skip status, and ci.leftovers last")


def check_documents(cases):
    documents = sorted(glob.glob("README*.md")) + sorted(glob.glob("docs/*.md")) + ["CONTRIBUTING.md"]
    commands = {case["name"]: case["command"] for case in cases}
    for document in documents:
        command = commands.get(f"documents.{document}")
        if command is None or not command[-1].endswith(f" {document}"):
            fail(f"{document} has no case documents.{document} that checks it")
    print(f"{len(documents)} documents, each checked by its case")


def check_fixtures(cases):
    setting_up = collections.Counter(fixture for case in cases
                                     for fixture in properties(case).get("FIXTURES_SETUP", []))
    for fixture in FIXTURES.values():
        if setting_up[fixture] != 1:
            fail(f"the fixture {fixture} is set up by {setting_up[fixture]} cases, not one")
    readers = 0
    for case in cases:
        held, words = properties(case), " ".join(case["command"][2:])
        needed = {fixture for tree, fixture in FIXTURES.items() if re.search(rf"(^| ){tree}( |/|$)", words)}
        needed -= set(held.get("FIXTURES_SETUP", []))
        readers += bool(needed)
        for fixture in sorted(needed - set(held.get("FIXTURES_REQUIRED", []))):
            fail(f"{case['name']} reads the build of the fixture {fixture} without requiring it")
    print(f"{readers} cases read a build, each requiring the fixture that makes it")


def check_work_folders(cases):
    users = collections.defaultdict(list)
    for case in cases:
        for folder in set(re.findall(r"(?<![\w/])build/ci/\S+", " ".join(case["command"][2:]))):
            users[folder].append(case["name"])
    for folder, names in sorted(users.items()):
        if len(names) > 1:
            fail(f"{', '.join(sorted(names))} share the work folder {folder}")
    print(f"{len(users)} work folders, each a case's own")


def check_faults(cases):
    listed = subprocess.run([sys.executable, ".ci/replay_faults.py", "--list"],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    by_file = collections.defaultdict(list)
    for line in listed:
        where, title = line.split(": ", 1)
        by_file[where.rsplit(":", 1)[0]].append(title)
    replayed = collections.Counter()
    for case in cases:
        words = case["command"][-1].split()
        if "replay_faults.py" not in " ".join(words[:2]) or "--number" not in words:
            continue
        path, number = words[words.index("--faults") + 1], int(words[words.index("--number") + 1])
        titles = by_file.get(path, [])
        if not 0 < number <= len(titles):
            fail(f"{case['name']} replays fault {number} of {path}, which has {len(titles)}")
            continue
        replayed[(path, number)] += 1
        # Byte by byte, as CMake's regular expressions see the title.
        shown = re.sub(rb"[^A-Za-z0-9 ,.'():+=_-]", b"_", titles[number - 1].encode()).decode()
        area = os.path.splitext(os.path.basename(path))[0]
        if case["name"] != f"fault.{area}.{number}: {shown[:60].strip()}":
            fail(f"{case['name']} replays another fault: {titles[number - 1]}")
    for path, titles in sorted(by_file.items()):
        for number, title in enumerate(titles, 1):
            if replayed[(path, number)] != 1:
                fail(f"{path}: '{title}' is replayed by {replayed[(path, number)]} cases, not one")
    # And the replayer picks just the one a case names: the second of a file.
    path, titles = next((path, titles) for path, titles in sorted(by_file.items()) if len(titles) > 1)
    picked = subprocess.run([sys.executable, ".ci/replay_faults.py", "--faults", path, "--number", "2", "--list"],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    if [line.split(": ", 1)[1] for line in picked] != titles[1:2]:
        fail(f"replay_faults.py --faults {path} --number 2 picks {picked}, not its second fault alone")
    print(f"{len(listed)} kept faults, each replayed by one case, the one its name says")


def check_skip_report(work):
    def judged(skipped):
        path = os.path.join(work, "cases.xml")
        with open(path, "w", encoding="utf-8") as file:
            file.write(REPORT.format(skipped=skipped))
        run = subprocess.run([sys.executable, ".ci/check_no_skips.py", path], capture_output=True, text=True)
        return run.returncode, run.stdout

    status, said = judged(SKIPPED)
    if status != 1 or "tool.missing skipped" not in said or "skipped: no such tool here" not in said:
        fail(f"check_no_skips.py passed a run where a case skipped, or did not name it and why: {said!r}")
    if "fixture-failed" in said:
        fail(f"check_no_skips.py calls a case skipped that did not run as its fixture failed: {said!r}")
    status, said = judged("")
    if status != 0:
        fail(f"check_no_skips.py failed a run where no case skipped: {said!r}")
    run = subprocess.run([sys.executable, ".ci/check_no_skips.py", os.path.join(work, "none.xml")],
                         capture_output=True, text=True)
    if run.returncode != 1:
        fail("check_no_skips.py passed a run that wrote no report")
    print("check_no_skips.py fails a run where a case skipped, naming it and why, and passes one where none did")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    work = argv[1]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = cases_of(work)
    check_every_case(cases)
    check_documents(cases)
    check_fixtures(cases)
    check_work_folders(cases)
    check_faults(cases)
    check_skip_report(work)
    if failures:
        print(f"FAIL: {len(failures)} of CI's cases' promises broken")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
