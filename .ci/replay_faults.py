#!/usr/bin/env python3
"""Replays the kept faulty versions of .ci/faults/*.txt: each must still fail
the check it names, saying what it must say.

Usage: .ci/replay_faults.py [--faults FILE]... [--match PATTERN] [--number N]
                            [--jobs N] [--timeout SECONDS] WORK_DIR
       .ci/replay_faults.py [--faults FILE]... [--match PATTERN] [--number N] --list
(from the project's root)

Each fault runs in a copy of its own, WORK_DIR/NUMBER: the tracked files, a
git repository with one commit (.ci/copy_project.sh), its edits made and
committed on top, so that the check sees a clean clone of the faulty
version. Its check runs with bash from the copy's root, at most SECONDS
(default 300), and must fail, its output (both streams) holding every
`says:` text. The faults run side by side, N at a time (default half the
cores); a copy is removed once its fault is judged. One line a fault; the
status is 1 if any got through, or if a file breaks the format
(CONTRIBUTING.md, "Trying a faulty version"). FILE, a faults file of the
same format, replaces .ci/faults/*.txt, and PATTERN (a Python regular
expression, searched in the title, ignoring case) picks among the faults,
and N the Nth of those picked, in the order --list lists them (CI's cases
replay one fault each).
"""

import argparse
import concurrent.futures
import dataclasses
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = os.path.join(".ci", "faults")
TAIL = 40  # lines of a failing check's output shown
# Debian's wine64 package installs its server outside PATH.
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


@dataclasses.dataclass
class Edit:
    path: str
    line: int  # where its --- line is
    old: list
    new: list


@dataclasses.dataclass
class Fault:
    title: str
    where: str  # FILE:LINE of its == line
    check: str = None
    says: list = dataclasses.field(default_factory=list)
    edits: list = dataclasses.field(default_factory=list)


class FormatError(Exception):
    pass


def parse(path, text):
    """The faults of the file at PATH, whose text is TEXT."""
    faults = []
    fault = edit = None

    def fail(number, why):
        raise FormatError(f"{path}:{number}: {why}")

    def close(number):
        if fault is None:
            return
        if edit is not None and not edit.old:
            fail(edit.line, f"the block of {edit.path} has no - line: anchor it on lines the file has")
        if fault.check is None:
            fail(number, f"'{fault.title}' has no check: line")
        if not fault.says:
            fail(number, f"'{fault.title}' has no says: line")
        if not fault.edits:
            fail(number, f"'{fault.title}' has no edit (--- PATH and its - and + lines)")

    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("== "):
            close(number - 1)
            edit = None
            fault = Fault(line[3:].strip(), f"{path}:{number}")
            if not fault.title:
                fail(number, "a fault with no title")
            faults.append(fault)
        elif edit is not None and line[:1] in ("-", "+") and not line.startswith("--- "):
            if line[0] == "-":
                if edit.new:
                    fail(number, f"a - line after the + lines of the block of {edit.path}: "
                                 "another place needs a --- PATH block of its own")
                edit.old.append(line[1:])
            else:
                edit.new.append(line[1:])
        elif line.strip() == "":
            close(number - 1)
            fault = edit = None
        elif edit is None and line.startswith("#"):
            continue
        elif fault is None:
            fail(number, f"outside a fault, a line that is not a comment or blank: {line}")
        elif line.startswith("--- "):
            if edit is not None and not edit.old:
                fail(edit.line, f"the block of {edit.path} has no - line: anchor it on lines the file has")
            edit = Edit(line[4:].strip(), number, [], [])
            if not edit.path or os.path.isabs(edit.path) or ".." in edit.path.split("/"):
                fail(number, f"not a path inside the project: {edit.path!r}")
            fault.edits.append(edit)
        elif edit is not None:
            fail(number, f"in the block of {edit.path}, a line that starts with neither - nor +: {line}")
        else:
            key, colon, value = line.partition(":")
            value = value.strip()
            if not colon or key not in ("check", "says"):
                fail(number, f"in '{fault.title}', a line that is none of check:, says:, --- PATH: {line}")
            if not value:
                fail(number, f"an empty {key}: line")
            if key == "says" and re.search(r"\.(md|html|svg|txt|json):\d", value):
                # A line's number moves with any edit above it.
                fail(number, f"a says: that names a line of a document by its number: {value}")
            if key == "says":
                fault.says.append(value)
            elif fault.check is not None:
                fail(number, f"'{fault.title}' has a second check: line")
            else:
                fault.check = value
    close(number)
    return faults


def read_faults(paths):
    """Every fault of the files at PATHS, in file and line order; FormatError
    for a file that breaks the format or a title used twice."""
    faults, seen = [], {}
    for path in paths:
        with open(path, encoding="utf-8") as file:
            for fault in parse(path, file.read()):
                if fault.title in seen:
                    raise FormatError(f"{fault.where}: the title of {seen[fault.title]} again: {fault.title}")
                seen[fault.title] = fault.where
                faults.append(fault)
    return faults


# A number of the lesson that a teacher's change moves (what main starts
# at, what is printed, an address a run shows) stands in an edit as <#1>,
# <#2>, ...: in the - lines it matches any whole number, decimal or 0x and
# hexadecimal, the same one wherever the same hole is, and
# in the + lines it is written back as the tree has it. So a kept fault
# applies to the lesson whatever its numbers.
NUMBER_HOLE = re.compile(r"<#(\d+)>")


def anchored(old):
    """A pattern of the lines OLD, joined by line ends, with its holes."""
    pattern, seen, done = [], set(), 0
    text = "\n".join(old)
    for hole in NUMBER_HOLE.finditer(text):
        pattern.append(re.escape(text[done:hole.start()]))
        name = f"n{hole.group(1)}"
        pattern.append(f"(?P={name})" if name in seen else rf"(?<![\w.])(?P<{name}>0x[0-9a-f]+|\d+)(?![\w.])")
        seen.add(name)
        done = hole.end()
    return re.compile("".join(pattern) + re.escape(text[done:]))


def edited(fault, root):
    """The files FAULT changes, {path: new text}, from the tree at ROOT; a
    list of what went wrong if an edit's - lines are not there exactly once."""
    texts, problems = {}, []
    for edit in fault.edits:
        if edit.path not in texts:
            try:
                with open(os.path.join(root, edit.path), encoding="utf-8", newline="") as file:
                    texts[edit.path] = file.read()
            except OSError as error:
                problems.append(f"{edit.path} (line {edit.line}): {error.strerror}")
                continue
        lines = texts[edit.path].splitlines(keepends=True)
        bare = [line.rstrip("\r\n") for line in lines]
        count = len(edit.old)
        anchor = anchored(edit.old)
        found = [(i, anchor.fullmatch("\n".join(bare[i:i + count]))) for i in range(len(bare) - count + 1)]
        starts = [i for i, match in found if match]
        if len(starts) != 1:
            how = "match nothing" if not starts else \
                f"match {len(starts)} times, at lines {', '.join(str(i + 1) for i in starts)}"
            problems.append(f"{edit.path} (line {edit.line}): these lines {how}:\n" +
                            "\n".join("        -" + line for line in edit.old))
            continue
        start = starts[0]
        end = lines[start][len(bare[start]):] or "\n"
        last = lines[start + count - 1]
        numbers = next(match for i, match in found if i == start).groupdict()
        new = [NUMBER_HOLE.sub(lambda hole: numbers.get(f"n{hole.group(1)}", hole.group()), line) + end
               for line in edit.new]
        if new and not last.endswith("\n"):  # the file's last line had no line end
            new[-1] = new[-1][:-len(end)]
        texts[edit.path] = "".join(lines[:start] + new + lines[start + count:])
    return texts, problems


def check_applies(root, paths=None):
    """Whether every kept fault's edits apply to the tree at ROOT, each
    named where one does not; for a changed lesson, whose faults must hold
    nothing that the change moves. 0 if all apply, else 1."""
    faults = read_faults(paths or sorted(glob.glob(os.path.join(root, FAULTS, "*.txt"))))
    failing = 0
    for fault in faults:
        _, problems = edited(fault, root)
        if problems:
            failing += 1
            print(f"FAIL: {fault.where}: {fault.title}: an edit no longer matches the tree: " + "; ".join(problems))
    print(f"{len(faults) - failing} of {len(faults)} kept faults apply to the tree")
    return 1 if failing else 0


def name_of(check):
    """A short name for the check: its script's, or its first command's."""
    words = check.split()
    for word in words:
        if word.startswith(".ci/"):
            name = os.path.splitext(os.path.basename(word))[0]
            return name[len("check_"):] if name.startswith("check_") else name
    commands = [word for word in words if "=" not in word]
    return commands[0] if commands else "check"


def remove(folder):
    def writable(_, path, __):
        os.chmod(os.path.dirname(path), 0o700)
        os.chmod(path, 0o700)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, onerror=writable)
        else:
            os.remove(path)
    if os.path.lexists(folder):
        shutil.rmtree(folder, onerror=writable)


def git(copy, *args):
    subprocess.run(["git", "-C", copy, "-c", "user.name=check", "-c", "user.email=check@example.invalid",
                    *args], check=True, stdout=subprocess.DEVNULL)


def tail(output):
    if not output.strip():
        return "    (no output)"
    lines = output.rstrip("\n").split("\n")
    cut = lines[-TAIL:]
    head = [f"    ... ({len(lines) - TAIL} lines before)"] if len(lines) > TAIL else []
    return "\n".join(head + ["    " + line for line in cut])


def replay(fault, number, work, timeout):
    """Whether FAULT was caught, and its verdict: one line, and the check's
    output under a failure."""
    try:
        return judge(fault, number, work, timeout)
    except (OSError, subprocess.CalledProcessError) as error:
        return False, f"FAIL: could not replay it ({error}): {fault.title} ({fault.where})"


def judge(fault, number, work, timeout):
    label = f"{fault.title} ({fault.where})"
    texts, problems = edited(fault, ".")
    if problems:
        return False, f"FAIL: an edit no longer matches the tree: {label}\n" + \
            "\n".join("    " + problem for problem in problems)
    copy = os.path.abspath(os.path.join(work, str(number)))
    log = copy + ".log"
    remove(copy)
    try:
        subprocess.run(["bash", "-c", 'source "$1" && copy_project "$2"', "copy",
                        os.path.join(HERE, "copy_project.sh"), copy], check=True)
        for path, text in texts.items():
            with open(os.path.join(copy, path), "w", encoding="utf-8", newline="") as file:
                file.write(text)
        git(copy, "commit", "-qam", f"A faulty version: {fault.title}")
        start = time.monotonic()
        # Into a file, not a pipe: a server the check started and left
        # running (Wine's) may hold its output open.
        with open(log, "w+b") as file:
            # Marked, so that what leaves its group (Wine's server) is found.
            marker = f"MODIFICA_FAULT_RUN={copy}"
            process = subprocess.Popen(["bash", "-c", fault.check], cwd=copy, stdin=subprocess.DEVNULL,
                                       stdout=file, stderr=subprocess.STDOUT, start_new_session=True,
                                       env=dict(os.environ, MODIFICA_FAULT_RUN=copy))
            try:
                process.wait(timeout=timeout)
                timed_out = False
            except subprocess.TimeoutExpired:
                timed_out = True
            finally:
                # Whatever the check left running in its group goes too.
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
                subprocess.run([sys.executable, os.path.join(HERE, "leftovers.py"), marker, "--stop"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)
                stop_wine(copy)
            seconds = time.monotonic() - start
            file.seek(0)
            output = file.read()
    finally:
        remove(copy)
        if os.path.exists(log):
            os.remove(log)
    output = output.decode("utf-8", "replace")
    if timed_out:
        return False, f"FAIL: its check did not end within {timeout} s: {label}\n{tail(output)}"
    if process.returncode == 0:
        return False, f"FAIL: passed its check: {label}\n{tail(output)}"
    missing = [says for says in fault.says if says not in output]
    if missing:
        return False, f"FAIL: failed, but did not say '{missing[0]}': {label}\n{tail(output)}"
    said = next(line for line in output.split("\n") if fault.says[0] in line).strip()
    return True, f"caught ({name_of(fault.check)}, {seconds:.1f} s): {fault.title}: {said}"


def stop_wine(copy):
    """Ends the server, and with it the services, of each Wine prefix the
    check made in COPY: services that have dropped the marker, or a prefix
    the check named by a relative path, would otherwise outlive the copy."""
    for folder, subfolders, files in os.walk(copy):
        if "system.reg" in files and "drive_c" in subfolders:
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=folder), check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subfolders.clear()


def main(argv):
    options = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    options.add_argument("work", nargs="?", metavar="WORK_DIR")
    options.add_argument("--list", action="store_true", help="list the faults, and run none")
    options.add_argument("--faults", action="append", metavar="FILE", help="replay the faults of FILE")
    options.add_argument("--match", metavar="PATTERN", help="only the faults whose title PATTERN finds")
    options.add_argument("--number", type=int, metavar="N", help="only the Nth of the faults picked")
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 2
    options.add_argument("--jobs", type=int, default=max(1, cores // 2), metavar="N")
    options.add_argument("--timeout", type=float, default=300, metavar="SECONDS")
    args = options.parse_args(argv[1:])
    if not args.list and not args.work:
        options.error("a WORK_DIR is needed to replay the faults")
    # A copy holds the tracked files, not node_modules: the pages' compiler,
    # which the install step put here, is this checkout's.
    compiler = os.path.join(os.getcwd(), "node_modules", "@yowasp", "clang")
    if os.path.isdir(compiler):
        os.environ.setdefault("MODIFICA_COMPILER_DIR", compiler)
    try:
        faults = read_faults(args.faults or sorted(glob.glob(os.path.join(FAULTS, "*.txt"))))
    except FormatError as error:
        print(f"FAIL: {error}")
        return 1
    except OSError as error:
        print(f"FAIL: {error.filename}: {error.strerror}")
        return 1
    if args.match:
        faults = [fault for fault in faults if re.search(args.match, fault.title, re.IGNORECASE)]
    if args.number is not None:
        faults = faults[args.number - 1:args.number] if args.number > 0 else []
    if args.list:
        for fault in faults:
            print(f"{fault.where}: {fault.title}")
        return 0
    if not faults:
        print("FAIL: no fault to replay" + (f": none matches {args.match!r}" if args.match else ""))
        return 1
    os.makedirs(args.work, exist_ok=True)
    start = time.monotonic()
    through = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = [pool.submit(replay, fault, number, args.work, args.timeout)
                for number, fault in enumerate(faults, 1)]
        for run in concurrent.futures.as_completed(runs):
            caught, verdict = run.result()
            through += not caught
            print(verdict, flush=True)
    print(f"{len(faults) - through} of {len(faults)} faults caught, in {time.monotonic() - start:.1f} s"
          + (f"; {through} got through" if through else ""))
    return 1 if through else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
