#!/usr/bin/env python3
"""Checks the project's documents against what the project really does, so
that a document cannot drift from it. CONTRIBUTING.md ("The documents check")
describes the kinds of block and the rules for whoever writes.

    PYTHONPATH=. python3 .ci/check_documents.py WORK_DIR [DOCUMENT...]   (from the project's root)
    PYTHONPATH=. python3 .ci/check_documents.py --update [WORK_DIR [DOCUMENT...]]

Every code block a reader of the page sees is of a known kind, and each is
checked as its kind says. With no DOCUMENT, it checks the project's own:
the READMEs, CONTRIBUTING.md and every page under docs/. Each section runs
in its own copy of the project, made from one template in which the Quick
start's first command has run. A translation (README.it.md) keeps the
headings, folded answers and code blocks of the document it translates.
A failure is printed as "FAIL: DOCUMENT:LINE: CHECK: WHY", a difference
with the lines that differ.

With --update, what the runs printed is written into the blocks whose check
fails, in place, each line that still matches kept with its "..." and its
example addresses, and each other written through the table of what varies
(VARYING), never as printed; each excerpt from its file, dropping no line.
With no DOCUMENT, the update also writes tests/expected-stdout.txt from the
program's run, the picture's values (.ci/picture.py) and the Compiler
Explorer link (.ci/online_link.sh).
Whoever runs it reads the change with git diff; on a tree whose documents
hold, it changes nothing. What it cannot write is a failure, as without it.
"""

import collections
import concurrent.futures
import dataclasses
import difflib
import glob
import hashlib
import json
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import typing
import urllib.parse

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
import documents as project  # noqa: E402  (the project's documents and its Quick start, beside this file)
import run_values  # noqa: E402  (the program's values where the prose restates them, beside this file)
from tools import markdown  # noqa: E402  (the shared reader, the project's root on PYTHONPATH)

QUICK_START_DOCUMENT = "README.md"


def project_documents():
    """The documents checked when none is named: the lesson's and
    CONTRIBUTING.md."""
    return [*project.lesson(), "CONTRIBUTING.md"]


_PROJECT_PATHS = []


def project_files():
    """The project's files, as a clone has them: committed, or new and not
    ignored."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True, text=True).stdout.split("\0")
    return [name for name in listed if name and os.path.isfile(name)]


def project_paths():
    """The project's files and their folders, which a link may name."""
    if not _PROJECT_PATHS:
        paths = set()
        for name in project_files():
            while name:
                paths.add(name)
                name = os.path.dirname(name)
        _PROJECT_PATHS.append(paths)
    return _PROJECT_PATHS[0]


# The sessions see the reader's PATH, not that of the Python running this
# check: a Python first on PATH (pyenv's, a venv's) would be the one lldb's
# embedded Python takes for its own, and lose Debian's modules.
_OWN_BIN = os.path.dirname(sys.executable)
ENV = dict(os.environ, LC_ALL="C", PATH=os.pathsep.join(
    folder for folder in os.environ.get("PATH", "").split(os.pathsep)
    if folder != _OWN_BIN or folder in ("/usr/bin", "/bin", "/usr/local/bin")))
SESSION_TIMEOUT = 900
PROGRAM_TIMEOUT = 120
SAFE_PATH = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_./-]*")
# No option: CI installs what these lines name, giving apt-get its own.
INSTALL_LINE = re.compile(r"sudo apt-get install(?P<packages>( [a-z0-9][a-z0-9.+-]*)+)")
EXTERNAL = ("http://", "https://", "mailto:")

# A cmd session that runs under Wine's cmd (```bat wine, each line a command,
# and what they print in the ```text printed block after it): each command is
# the program (.\modifica.exe, or another path to it), echo or type, with
# redirections, and nothing joins two commands: Wine's cmd expands %...% in a
# line of several otherwise than Windows does. Anything else a Windows
# reader types is ```... untested. The commands carry no prompt: a line
# "> .\modifica.exe" pasted into cmd would empty the program.
_CMD_WORD = r"[^\s&|<>^]+"
_CMD_REDIRECT = rf"\s*(?:[12]?>>?\s*(?:&[12]\b|{_CMD_WORD})|<\s*{_CMD_WORD})"
CMD_COMMAND = re.compile(rf"(?:(?P<program>\.\\(?:[A-Za-z0-9_.-]+\\)*modifica\.exe)"
                         rf"|echo(?:[ .(][^&|<>^]*)?|type {_CMD_WORD})(?:{_CMD_REDIRECT})*\s*")
# Beside the check's work folder, named after it: kept between runs, as
# making a Wine prefix takes about ten seconds, and its own, as one run's end
# stops its prefix's Wine server, which would cut short another's sessions.
WINE_PREFIX_SUFFIX = "-wine-prefix"
# The stand-in for what cl builds: the program as the windows preset builds it.
MINGW_COMMAND = ["x86_64-w64-mingw32-g++", "-std=c++17", "-O3", "-DNDEBUG", "-static"]

# What the presets run behind cmake, which dpkg -S cannot find from a command
# line: the generator, the compilers and runtimes of each configure preset,
# and what the test suite runs (strace, and the German locale it makes).
PRESETS_RUN = ["ninja-build"]
CONFIGURE_PRESET_NEEDS = {
    "release": ["g++"],
    "test": ["g++"],
    "clang": ["clang", "libclang-rt-dev"],
    "windows": ["g++-mingw-w64-x86-64", "zip"],
}
SUITE_NEEDS = ["strace", "locales", "libc-l10n"]
WINDOWS_SUITE_NEEDS = ["wine64"]


# Each version the prose names of something the project holds to one, in
# either language: its name, then the words a sentence puts before the number.
_VERSION = r"(?P<version>\d+\.\d+(?:\.\d+)*)\b"
VERSION_NAMED = {
    "cmake": re.compile(r"\bCMake(?! Tools)(?:\s+(?:version|versione|minimum|minima|at least|almeno))*\s+"
                        + _VERSION),
    # The presets file's schema: "schema version 6", "schema 6", "the file is version 6".
    "schema": re.compile(r"(?:\bschema(?:\s+versione?)?\s+|\b(?:file|presets)\b[^.;:()\n]{0,25}?"
                         r"\b(?:version|versione)\s+)(?P<version>\d+)(?!\.?\d)"),
    "bash": re.compile(r"\bbash(?:\s+(?:version|versione))?\s+" + _VERSION
                       + r"(?=\s+(?:or later|or newer|o successiv[aeio]|o più recente))"),
    # A GCC other than Debian's: "GCC 14.2", "GCC 14's".
    "gcc": re.compile(r"(?<!Debian's )(?<!\d's )\bGCC\s+(?:version\s+|versione\s+)?(?P<version>\d+(?:\.\d+)*)\b"
                      r"(?! di Debian)"),
    # Debian's: "Debian 12's GCC 12", in Italian "GCC 12 di Debian".
    "debian gcc": re.compile(r"(?:\bDebian(?: \d+)?'s GCC\s+|\bGCC\s+(?=\d+ di Debian\b))(?P<version>\d+)(?!\.?\d)"),
    "lldb": re.compile(r"\blldb\s+(?P<version>\d+)(?!\.?\d)"),
}


def _major_version(command):
    """The major version COMMAND prints (the first number of its output); "" without it."""
    def read():
        if command not in _MAJOR:
            try:
                printed = subprocess.run(command, capture_output=True, text=True, check=False).stdout
            except OSError:
                printed = ""
            found = re.search(r"(\d+)(?:\.\d+)*", printed)
            _MAJOR[command] = found.group(1) if found else ""
        return _MAJOR[command]
    return read


_MAJOR = {}


class Failures:
    """The failures found, each as DOCUMENT:LINE: CHECK: WHY, with its details."""

    def __init__(self):
        self.lines = []
        self._lock = threading.Lock()

    def add(self, doc, line, check, why, details=""):
        with self._lock:
            self.lines.append(f"FAIL: {doc}:{line}: {check}: {why}" + (f"\n{details}" if details else ""))


# --- reading -----------------------------------------------------------------


def classify(block, fail):
    """The kind of BLOCK and its argument, or (None, "") after a failure."""
    if block.how == "in HTML":
        fail(block.line, "block kind", "a fence inside an HTML block, which the page shows as plain "
             "text: leave a blank line between the HTML and the fence")
        return None, ""
    if block.how != "fenced":
        written = "an indented code block" if block.how == "indented" else "a <pre> block"
        fail(block.line, "block kind", f"{written} has no info string, so nothing checks it: "
             "fence it, with its kind after the fence")
        return None, ""
    if not block.closed:
        fail(block.line, "block kind", "a fenced block that is never closed")
        return None, ""
    info = block.info.strip()
    words = info.split()
    session_like = bool(words) and re.search(r"console|session", words[0], re.I)
    if not words:
        fail(block.line, "block kind", "a fenced block with no info string: say what it is")
        return None, ""
    if info == "console":
        return "console", ""
    if info == "sh install":
        return "install", ""
    if len(words) == 2 and words[1] == "wine":
        if words[0] == "bat":
            return "cmd", None
        fail(block.line, "block kind", "a cmd session that runs under Wine is fenced as ```bat wine")
        return None, ""
    if info == "text printed":
        return "printed", ""
    if len(words) == 2 and not session_like:
        key, _, argument = words[1].partition("=")
        if key in ("file", "excerpt", "output") and argument:
            if not SAFE_PATH.fullmatch(argument) or ".." in argument.split("/"):
                fail(block.line, "block kind", f'"{argument}" is not a plain relative path')
                return None, ""
            if key == "output" and words[0] != "text":
                fail(block.line, "block kind", "what a program prints is fenced as ```text output=PROGRAM")
                return None, ""
            return key, argument
        if words[1] == "untested":
            return "untested", ""
    if session_like:
        fail(block.line, "block kind",
             f"a shown session fenced as ```{info}: fence it as ```console, and it runs")
    else:
        fail(block.line, "block kind", f"```{info} is of no kind this check knows")
    return None, ""


def program_names(command):
    """The first word of each simple command in COMMAND, as bash splits it."""
    lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    names, at_command, redirect = [], True, False
    for token in lexer:
        if token in ("|", "||", "&&", ";", "&", "(", ")", "|&", ";;"):
            at_command = True
        elif set(token) <= set("<>&"):
            redirect = True
        elif redirect:
            redirect = False
        elif at_command and not re.match(r"[A-Za-z_]\w*=", token):
            names.append(token)
            at_command = False
    return names


def _inherited(by_name, name, key):
    """KEY of the preset NAME, from it or from a preset it inherits."""
    preset = by_name.get(name, {})
    if key in preset:
        return preset[key]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = _inherited(by_name, parent, key)
        if found is not None:
            return found
    return None


def presets_run(command, presets):
    """The configure presets COMMAND runs through cmake or ctest, and those
    whose test suite it runs, by the presets file."""
    configure, suite = set(), set()
    by_kind = {kind: {p["name"]: p for p in presets.get(kind, [])}
               for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets")}

    def base(kind, name):
        if kind == "configurePresets":
            return name
        return _inherited(by_kind[kind], name, "configurePreset") or name

    for part in re.split(r"&&|\|\|?|;", command):
        words = part.split()
        if not words or words[0] not in ("cmake", "ctest"):
            continue
        named = re.search(r"--preset[= ](\S+)", part)
        if not named:
            continue
        name = named.group(1)
        if words[0] == "ctest":
            configure.add(base("testPresets", name))
            suite.add(base("testPresets", name))
        elif "--workflow" in words:
            for step in by_kind["workflowPresets"].get(name, {}).get("steps", []):
                configure.add(base(step["type"] + "Presets", step["name"]))
                if step["type"] == "test":
                    suite.add(base("testPresets", step["name"]))
        elif "--build" in words:
            configure.add(base("buildPresets", name))
        else:
            configure.add(name)
    return configure, suite


# --- matching ------------------------------------------------------------------


# What a run prints that differs from one run, or from one machine, to
# another, and how a document shows it: the one table that the check reads a
# shown line through and the update writes a printed line through, so that
# no document holds what belonged to the run or the machine it was written
# from. Each entry: its name, a regular expression for it in a printed line,
# and how a document shows it:
#   EXAMPLE  an example of it, which stands for any: the same example
#            wherever the run printed the same, others where it printed others;
#   ELIDED   "..." within the line, which stands for any text;
#   LINE     a line "...", which stands for any lines.
# FOLDERS stands for this run's folders (set_folders): the copy that a
# section runs in, the check's work folder and the project's own.
EXAMPLE, ELIDED, LINE = "an example", "...", "a line ..."
FOLDERS = "FOLDERS"
VARYING = [
    ("an address", r"0x[0-9a-f]{4,}", EXAMPLE),
    ("a folder of this machine", FOLDERS, ELIDED),
    ("the folder of lldb's program", r"(?<=^Current executable set to ')[^']*(?=/[^/']*')"
                                     r"|(?<= launched: ')[^']*(?=/[^/']*')", ELIDED),
    ("a process id", r"(?<=\bProcess )\d+(?= \w)|(?<=\(process )\d+(?=\))|(?<=\bpid = )\d+"
                     r"|(?<=: )\d+(?= +(?:Killed|Terminated|Aborted|Segmentation fault)\b)", ELIDED),
    ("a thread id", r"(?<=\bLWP )\d+|(?<=\btid = )(?:0x[0-9a-f]+|\d+)", ELIDED),
    ("a time", r"(?<![\w.])\d+(?:\.\d+)?(?= ?(?:s|sec|ms)\b)", ELIDED),
    ("gdb's note on the host's thread library",
     r"\[Thread debugging using libthread_db enabled\]|Using host libthread_db library \".*\"\.", LINE),
    ("gdb's note that this host keeps addresses random",
     r"warning: Error disabling address space randomization: .*", LINE),
]
# Every example, one of any entry of EXAMPLE.
EXAMPLES = re.compile("|".join(f"(?:{pattern})" for _, pattern, shown in VARYING if shown == EXAMPLE))
_TABLE = []  # VARYING compiled, FOLDERS as this run's


def set_folders(folders):
    """Makes FOLDERS stand for FOLDERS, each as Linux names it, by its
    real path too, and as Wine's cmd does."""
    names = set()
    for folder in folders:
        for path in (os.path.abspath(folder), os.path.realpath(folder)):
            if len(path) > 1:
                names |= {path, "Z:" + path.replace("/", "\\")}
    # A folder whole, not the start of another's name ("/w" of "/usr/lib/wine").
    alternatives = "|".join(re.escape(name) for name in sorted(names, key=len, reverse=True))
    folders_pattern = rf"(?<![\w.-])(?:{alternatives})(?![\w.-])"
    _TABLE[:] = [(name, re.compile(folders_pattern if pattern == FOLDERS else pattern), shown)
                 for name, pattern, shown in VARYING if pattern != FOLDERS or names]


set_folders([])


def varies_in(line):
    """The name of what LINE, a shown line, holds that varies otherwise
    than the table shows it (a process id, a folder of this machine, a
    host's note), or None."""
    for name, pattern, shown in _TABLE:
        if shown == LINE and line != "..." and pattern.fullmatch(line):
            return name
        if shown == ELIDED and any(found.group() != "..." for found in pattern.finditer(line)):
            return name
    return None


def _line_pattern(line, within_lines):
    """A regular expression for a shown line: "..." for any text, an example
    for any of its kind (a group, so that the same one can be asked again)."""
    if not within_lines:
        return re.compile(re.escape(line))
    parts = []
    for piece in re.split(rf"(\.\.\.|{EXAMPLES.pattern})", line):
        if piece == "...":
            parts.append(".*?")
        elif EXAMPLES.fullmatch(piece):
            parts.append(f"({EXAMPLES.pattern})")
        else:
            parts.append(re.escape(piece))
    return re.compile("".join(parts))


def _bind(binding, wanted, got):
    """BINDING (a shown example for each printed one) with each of WANTED
    standing for the one of GOT beside it, or None where one would stand
    for two, or two for one."""
    new = dict(binding)
    for want, have in zip(wanted, got):
        if new.get(have, want) != want or (have not in new and want in new.values()):
            return None
        new[have] = want
    return new


def matches(shown, printed, within_lines=True):
    """Whether PRINTED (lines) is what SHOWN (lines) shows: a line "..." for
    any number of lines, and with WITHIN_LINES, "..." in a line for any text
    and the same example shown wherever the same address was printed."""
    patterns = [None if line == "..." else _line_pattern(line, within_lines) for line in shown]
    shown_examples = [EXAMPLES.findall(line) if within_lines and line != "..." else [] for line in shown]
    seen = set()

    def from_(i, j, binding):
        key = (i, j, tuple(sorted(binding.items())))
        if key in seen:
            return False
        seen.add(key)
        if i == len(shown):
            return j == len(printed)
        if patterns[i] is None:
            return any(from_(i + 1, k, binding) for k in range(j, len(printed) + 1))
        if j == len(printed):
            return False
        found = patterns[i].fullmatch(printed[j])
        if not found:
            return False
        new = _bind(binding, shown_examples[i], found.groups())
        return new is not None and from_(i + 1, j + 1, new)

    return from_(0, 0, {})


def align(shown, printed, within_lines=True):
    """The reading of PRINTED (lines) as SHOWN (lines) that keeps the most
    shown lines, and of those the cheapest: a list of (shown line or None,
    printed lines, whether it matches), where a shown line that matches has
    its printed line, a line "..." the lines it stands for, a shown line
    that differs the printed line that replaces it (or none), and None the
    printed lines that nothing shows. A line added costs two, a line
    replaced less, the less the more alike the two are, and a shown line
    replaced or dropped more than any number of lines added, so that a
    "..." never takes a line that a shown one keeps. An example is matched
    line by line here, and matches() holds them to one another."""
    patterns = [None if line == "..." else _line_pattern(line, within_lines) for line in shown]
    n, m = len(shown), len(printed)
    lost = 2 * (n + m) + 2  # more than all the lines added
    # cost[i][j]: of reading printed[j:] as shown[i:]; step[i][j]: how.
    cost = [[float("inf")] * (m + 1) for _ in range(n + 1)]
    step = [[None] * (m + 1) for _ in range(n + 1)]
    for i in range(n, -1, -1):
        for j in range(m, -1, -1):
            if i == n and j == m:
                cost[i][j] = 0
                continue
            options = []  # in the order of preference, where costs tie
            if i < n and patterns[i] is None:
                options.append((cost[i + 1][j], "skip"))
                if j < m:
                    options.append((cost[i][j + 1], "dots"))
            elif i < n and j < m:
                if patterns[i].fullmatch(printed[j]):
                    options.append((cost[i + 1][j + 1], "match"))
                # The nearer the lines, the cheaper: a changed line takes
                # the place of the one most like it.
                likeness = difflib.SequenceMatcher(None, shown[i], printed[j]).quick_ratio()
                options.append((cost[i + 1][j + 1] + lost + 1.9 - 0.9 * likeness, "replace"))
            if j < m:
                options.append((cost[i][j + 1] + 2, "add"))
            if i < n and patterns[i] is not None:
                options.append((cost[i + 1][j] + lost + 2, "drop"))
            cost[i][j], step[i][j] = min(options, key=lambda option: option[0])
    reading, i, j = [], 0, 0
    while (i, j) != (n, m):
        how = step[i][j]
        if how in ("skip", "dots"):
            got = []
            while step[i][j] == "dots":
                got.append(printed[j])
                j += 1
            reading.append(("...", got, True))
            i += 1
        elif how in ("match", "replace"):
            reading.append((shown[i], [printed[j]], how == "match"))
            i, j = i + 1, j + 1
        elif how == "drop":
            reading.append((shown[i], [], False))
            i += 1
        else:
            reading.append((None, [printed[j]], False))
            j += 1
    return reading


def as_shown(shown, printed):
    """SHOWN (a block's lines) brought to PRINTED (a run's), and "" or why
    it cannot be: each shown line that still matches kept, with its "..."
    and its examples; each that differs, and each new one, written from its
    printed line through the table VARYING, what varies as the documents
    show it: an address as the example that the kept lines show for it,
    as printed where none does; a host's note as a line "...". Never the
    printed lines as they are."""
    reading = align(shown, printed)
    binding = {}  # the shown example for each printed one
    kept = []
    for line, got, matched in reading:
        new = None
        if matched and line not in (None, "...") and not varies_in(line):
            new = _bind(binding, EXAMPLES.findall(line), _line_pattern(line, True).fullmatch(got[0]).groups())
        # A line whose examples no longer agree with the lines kept before
        # it is written from its printed line too.
        kept.append(new is not None)
        binding = binding if new is None else new
    written, why = [], []

    def example(found):
        have = found.group()
        if have not in binding:
            if have in binding.values():
                why.append(f"it printed {have}, which the block shows as the example of another address")
            binding[have] = have
        return binding[have]

    for (line, got, _), keep in zip(reading, kept):
        for text in ["..."] if line == "..." else [line] if keep else got:
            if not keep and line != "...":
                if any(shown_as == LINE and pattern.fullmatch(text) for _, pattern, shown_as in _TABLE):
                    text = "..."
                else:
                    for _, pattern, shown_as in _TABLE:
                        if shown_as == ELIDED:
                            text = pattern.sub("...", text)
                    text = EXAMPLES.sub(example, _dots_kept(line, text) if line else text)
            if not (text == "..." and written[-1:] == ["..."]):
                written.append(text)
    if why:
        return None, why[0]
    if not matches(written, printed):
        return None, "its lines written from the run through the table would not match what it printed"
    return written, ""


def _dots_kept(shown, line):
    """LINE, written in place of the SHOWN line, with the "..." that SHOWN
    has within it kept where the text it stood for still stands: what the
    document left out stays out ("out of ..." for the number of tests)."""
    if "..." not in shown:
        return line
    written = ""
    for how, i, j, k, end in difflib.SequenceMatcher(None, shown, line, autojunk=False).get_opcodes():
        written += "..." if how != "equal" and shown[i:j] == "..." and written[-3:] != "..." else line[k:end]
    return written


def _alike(shown, line):
    """Whether LINE of a file is SHOWN changed, not another line."""
    return difflib.SequenceMatcher(None, shown.strip(), line.strip()).ratio() >= 0.75


def excerpt_from(shown, source, explained=()):
    """SHOWN (an excerpt's lines, a line "..." for each part it leaves out,
    between one for the file before it and one for after) brought to
    SOURCE (the file's lines), and "" or why it cannot be: each shown line
    kept, or written as the line of the file that stands in its place now,
    so like it that it is the same line changed, and the file's new lines
    among them. It drops no line: where the file no longer holds one, it
    says which, and which of EXPLAINED (the prose's code spans) it holds."""
    written, lost = [], []
    for line, got, matched in align(shown, source, within_lines=False):
        if matched:
            written.append(line)
        elif line is None or (got and _alike(line, got[0])):
            written += got
        else:
            lost.append(line)
    if lost:
        spans = [span for span in explained if span in lost[0] and not re.fullmatch(r"[\w.-]*", span)]
        return None, (f"the file no longer holds its line `{lost[0].strip()}` where it shows it, and the "
                      "update drops no line of an excerpt" + (f" (the prose explains `{spans[0]}`)" if spans else ""))
    return written, ""


def diff(shown, printed, doc, within_lines=True):
    """The lines that differ, as a unified diff does: "-" for a shown line,
    "+" for a printed one; lines that match are " ", a printed line that a
    pattern matches under its shown line after "=", what "..." stands for
    counted. Long runs of matching lines are cut to three each side."""
    shown = [line.rstrip("\n") for line in shown]
    printed = [line.rstrip("\n") for line in printed]
    lines = []
    for line, got, matched in align(shown, printed, within_lines):
        if line == "...":
            lines.append((True, f"  ... ({len(got)} line{'' if len(got) == 1 else 's'})"))
        elif matched:
            lines.append((True, f"  {line}" if got[0] == line else f"  {line}\n= {got[0]}"))
        else:
            lines += [(False, f"-{line}")] * (line is not None) + [(False, f"+{text}") for text in got]
    if all(same for same, _ in lines) and not matches(shown, printed, within_lines):
        note = "  (each line matches, but one address stands for two printed ones, or two for one)"
        lines.append((False, note))
    wanted = {k for k, (same, _) in enumerate(lines) if not same}
    if not wanted:
        return ""
    near = {k for w in wanted for k in range(w - 3, w + 4)}
    out, cut = [f"--- {doc}", "+++ printed"], False
    for k, (_, text) in enumerate(lines):
        if k in near:
            out.append(text)
            cut = False
        elif not cut:
            out.append("  (lines as shown)")
            cut = True
    return "\n".join(out) + "\n"


# --- the copies -----------------------------------------------------------------


class Copies:
    """The template copy and the copies made from it. A build tree finds its
    sources where it was configured, so every copy runs at one path, PLACE:
    in a mount namespace of its own where unshare can make one, so that
    sections run side by side; else one at a time, moved there and back."""

    side_by_side = True  # where namespaces can be made; False runs one at a time

    def __init__(self, work):
        self.work = work
        self.place = os.path.join(work, "project")
        self.lock = threading.Lock()
        self.variants = {}
        self.variant_lock = threading.Lock()
        os.makedirs(self.place)
        # As root, a mount namespace; as anyone else, one inside a user
        # namespace of its own, where the kernel allows it.
        self.unshare = None
        for unshare in (["unshare", "-m"], ["unshare", "-r", "-m"]):
            probe = subprocess.run([*unshare, "mount", "--bind", work, self.place],
                                   capture_output=True, check=False)
            if self.side_by_side and probe.returncode == 0:
                self.unshare = unshare
                break

    def run(self, copy, script, timeout):
        """Runs the bash SCRIPT in COPY, seen at PLACE; its output, both streams."""
        if self.unshare:
            command = [*self.unshare, "bash", "-c",
                       'mount --bind "$1" "$2" && cd "$2" && exec bash "$3"', "_", copy, self.place, script]
            return _run(command, timeout)
        with self.lock:
            os.rmdir(self.place)
            os.rename(copy, self.place)
            try:
                return _run(["bash", script], timeout, cwd=self.place)
            finally:
                os.rename(self.place, copy)
                os.mkdir(self.place)

    def make_template(self, first_command):
        template = os.path.join(self.work, "template")
        for name in project_files():
            os.makedirs(os.path.join(template, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(name, os.path.join(template, name))
        script = self.script("template", [
            "git init -q && git add -A && "
            "git -c user.name=docs -c user.email=docs@example.invalid commit -qm 'as the document starts'",
            first_command])
        status, output = self.run(template, script, SESSION_TIMEOUT)
        return template, status, output

    def script(self, name, commands):
        path = os.path.join(self.work, "scripts", name + ".sh")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as script:
            script.write("set -e\nexec 2>&1 </dev/null\n" + "\n".join(commands) + "\n")
        return path

    def variant(self, template, presets):
        """The template with the configure presets PRESETS built too, made
        once for all the sections that need it."""
        key = ",".join(sorted(presets))
        with self.variant_lock:
            if key not in self.variants:
                copy = os.path.join(self.work, "variants", key)
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                subprocess.run(["cp", "-a", template, copy], check=True)
                commands = [f"cmake --preset {p} >/dev/null && cmake --build --preset {p} >/dev/null"
                            for p in sorted(presets)]
                status, output = self.run(copy, self.script("variant-" + key, commands), SESSION_TIMEOUT)
                self.variants[key] = (copy, status, output)
            return self.variants[key]


def _run(command, timeout, cwd=None, env=None):
    """Runs COMMAND in a process group of its own, so that a timeout ends
    whatever it started too; its status and output, both streams."""
    with subprocess.Popen(command, cwd=cwd, env=env or ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True) as process:
        try:
            output, _ = process.communicate(timeout=timeout)
            return process.returncode, output.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            return None, output.decode("utf-8", "replace") + f"\n(timed out after {timeout} s)\n"


class Wine:
    """The one Wine session that every cmd session runs in: its prefix made
    once and kept (WINE_PREFIX_SUFFIX), its server started before the first
    session and kept until stop(), so that no session starts Wine's server
    and services, and the stand-in programs built once for each source."""

    def __init__(self, work):
        self.work = work
        # In a UTF-8 locale: Wine names a Linux file in Windows by the
        # locale's character set, and in C's an accented letter in a folder's
        # name is lost.
        self.env = dict(ENV, WINEPREFIX=os.path.abspath(work) + WINE_PREFIX_SUFFIX, WINEDEBUG="-all",
                        LC_ALL="C.UTF-8")
        # Debian's wine64 package installs its loader and server outside PATH.
        self.wine = _which("wine64") or _executable("/usr/lib/wine/wine64")
        self.server = _which("wineserver") or _executable("/usr/lib/wine/wineserver")
        self.lock = threading.Lock()
        self.started = None  # "" once started, or why it cannot be
        self.built = {}
        self.building = {}  # a lock for each source, so that each builds once
        self.building_lock = threading.Lock()

    def start(self):
        """Starts the session, once; "" or why it cannot run."""
        with self.lock:
            if self.started is None:
                self.started = self._start()
            return self.started

    def _start(self):
        if not (self.wine and self.server):
            return "Wine is not installed (Debian's package wine64): a ```bat wine block runs under it"
        if not _which(MINGW_COMMAND[0]):
            return (f"{MINGW_COMMAND[0]} is not installed (Debian's package g++-mingw-w64-x86-64): "
                    "it builds the program a ```bat wine block runs")
        # As tests/wine_session.cmake does: the first start makes the prefix,
        # and its server is replaced by one that stays, with the services
        # started under it, their output never a pipe of this check's.
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL, "env": self.env, "check": False}
        os.makedirs(os.path.dirname(self.env["WINEPREFIX"]), exist_ok=True)
        if not os.path.isfile(os.path.join(self.env["WINEPREFIX"], "system.reg")):
            subprocess.run([self.wine, "wineboot", "--init"], **quiet)
        self.stop()
        subprocess.run([self.server, "-p"], **quiet)
        if subprocess.run([self.wine, "wineboot", "--init"], **quiet).returncode != 0:
            return "wineboot --init failed under the staying Wine server"
        return ""

    def stop(self):
        if self.server:
            quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                     "stderr": subprocess.DEVNULL, "env": self.env, "check": False}
            subprocess.run([self.server, "-k"], **quiet)
            subprocess.run([self.server, "-w"], **quiet)
            # A service that started as the server was told to end may
            # outlive it: whatever still runs in the prefix is ended too.
            subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "leftovers.py"),
                            f"WINEPREFIX={self.env['WINEPREFIX']}", "--wait", "5", "--stop"], **quiet)

    def program(self, source):
        """The .exe built from the file SOURCE, as (path, ""), or (None, why)."""
        with open(source, "rb") as text:
            key = hashlib.sha256(text.read()).hexdigest()
        with self.building_lock:
            lock = self.building.setdefault(key, threading.Lock())
        with lock:
            if key not in self.built:
                exe = os.path.join(self.work, "windows-programs", key + ".exe")
                os.makedirs(os.path.dirname(exe), exist_ok=True)
                status, output = _run([*MINGW_COMMAND, "-o", exe, source], SESSION_TIMEOUT)
                self.built[key] = (exe, "") if status == 0 else (None, output)
            return self.built[key]

    def cmd(self, bat, cwd):
        """Runs the batch file BAT with Wine's cmd, in the folder CWD."""
        # Wine's drive Z: is the Linux root.
        return _run([self.wine, "cmd", "/c", "Z:" + bat.replace("/", "\\")], SESSION_TIMEOUT, cwd, self.env)


def _executable(path):
    return path if os.access(path, os.X_OK) else None


# A code span of the prose, as written: its backticks, and what they hold.
CODE_SPAN = re.compile(r"(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)
# x86-64's registers that bring a function's arguments, by each name of
# theirs (64, 32, 16 and 8 bits), and where each ABI passes the first
# arguments, in order.
X86_REGISTERS = {name: family for family, names in {
    "rdi": "rdi edi di dil", "rsi": "rsi esi si sil", "rdx": "rdx edx dx dl", "rcx": "rcx ecx cx cl",
    "r8": "r8 r8d r8w r8b", "r9": "r9 r9d r9w r9b", "rax": "rax eax", "rbx": "rbx ebx",
    "rbp": "rbp ebp", "rsp": "rsp esp"}.items() for name in names.split()}
ARGUMENT_REGISTERS = {"System V": ["rdi", "rsi", "rdx", "rcx", "r8", "r9"],
                      "Windows x64": ["rcx", "rdx", "r8", "r9"]}
ORDINALS = {"first": 0, "second": 1, "third": 2, "fourth": 3, "fifth": 4, "sixth": 5,
            "primo": 0, "prima": 0, "secondo": 1, "seconda": 1, "terzo": 2, "terza": 2,
            "quarto": 3, "quarta": 3}


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except OSError:
        return ""


# --- the document ----------------------------------------------------------------


class Document:
    def __init__(self, path, failures, presets, versions):
        self.path = path
        self.doc = markdown.read(path)
        self.failures = failures
        self.presets = presets
        self.versions = versions
        self.kinds = []  # (block, kind, argument) for each block of a known kind
        self.packages = set()
        self.counts = {}
        self.updates = None  # with --update, the blocks to write again: (line, old lines, new lines)
        self.ran = []  # (the line of its first block, its copy) for each section run
        self.claim_words = {}  # by a claim's line: the line its words start on, and its comment's text
        self.claim_updates = []  # with --update, (claim, a fact, the fact as the run has it)
        self._updates_lock = threading.Lock()

    def fail(self, line, check, why, details=""):
        self.failures.add(self.path, line, check, why, details)

    def update(self, line, old, new):
        """Notes that the OLD lines of a block, from the document's LINE on,
        are to be the NEW ones."""
        with self._updates_lock:
            self.updates.append((line, old, new))

    def updated_text(self, said):
        """The document with the noted blocks written again, each line
        behind the indentation or quote marks of the line before, saying
        which into SAID; fails where the document no longer holds a block's
        old lines."""
        lines = re.findall(r"[^\r\n]*(?:\r\n|\n|\r)|[^\r\n]+$", self.write_claims(self.doc.source, said))
        for line, old, new in sorted(self.updates, reverse=True):
            ending = re.search(r"[\r\n]*$", lines[line - 2] if line >= 2 else "\n").group() or "\n"
            held = [text.rstrip("\r\n") for text in lines[line - 1:line - 1 + len(old)]]
            # Behind the same marks as the line before: the fence, or the command.
            fence = lines[line - 2].rstrip("\r\n")
            marks = re.match(r"[ \t>]*", fence).group()
            if len(held) != len(old) or any(not text.endswith(want) or
                                            text[:len(text) - len(want)].rstrip() != marks.rstrip()
                                            for text, want in zip(held, old)):
                self.fail(line, "update", "the block's lines are not where it was read; nothing written")
                continue
            lines[line - 1:line - 1 + len(old)] = [(marks + text if text else marks.rstrip()) + ending
                                                    for text in new]
            said.append(f"updated {self.path}:{line}: {len(old)} line{'s'[:len(old) != 1]} as "
                        f"{len(new)}, {sum(a != b for a, b in zip(old, new)) + abs(len(old) - len(new))} changed")
        return "".join(lines)

    def read_blocks(self):
        for block in self.doc.blocks:
            kind, argument = classify(block, self.fail)
            if kind == "cmd" and not self.cmd_session(block):
                kind = "refused"  # not run; the block after it is still its output
            if kind is None:
                continue
            self.counts[kind] = self.counts.get(kind, 0) + 1
            self.kinds.append((block, kind, argument))
            if kind == "console":
                commands, before = markdown.session(block)
                if before or not commands:
                    self.fail(block.line, "session", 'a shown session starts with a "$ " command')
            elif kind == "install":
                for offset, line in enumerate(block.text.splitlines()):
                    found = INSTALL_LINE.fullmatch(line.strip()) if line.strip() else None
                    if line.strip() and not found:
                        self.fail(block.line + 1 + offset, "install line",
                                  'an install line is "sudo apt-get install PACKAGE..."')
                    elif found:
                        self.packages.update(found.group("packages").split())
            elif kind == "untested":
                if not self.says_untested(block.prose):
                    self.fail(block.line, "untested", 'the text before an untested block does not say "untested"'
                              + (' or "non provato"' if self.italian else ""))
                self.check_untested_cannot_run(block)
            elif kind == "file" and argument not in block.prose:
                self.fail(block.line, "file named",
                          f"the text before the block does not name the file it is saved as, {argument}")
        # A document that shows no block at all (a worksheet) has nothing to run.
        if not self.counts.get("console") and self.doc.blocks:
            self.fail(1, "session", "the document shows no session (no ```console block)")
        # Each ```text printed block is what the ```bat wine block right
        # before it prints: the pair becomes one entry, the cmd block's.
        for index, (block, kind, _) in enumerate(self.kinds):
            if kind != "printed":
                continue
            before = self.kinds[index - 1] if index else None
            if before and before[1] in ("cmd", "refused") and before[2] is None \
                    and before[0].section == block.section:
                self.kinds[index - 1] = (before[0], before[1], block)
            else:
                self.fail(block.line, "cmd session", "a ```text printed block shows what the ```bat wine block "
                          "right before it prints, and there is none")

    @property
    def italian(self):
        return self.path.endswith(".it.md")

    @property
    def language(self):
        """The document's language: NAME.LL.md is in LL, any other in English."""
        found = re.fullmatch(r".+\.([a-z]{2})\.md", self.path)
        return found.group(1) if found else "en"

    def says_untested(self, prose):
        """Whether PROSE says that what follows is untested; an Italian
        document may say it in Italian ("non provato", "non provati", ...)."""
        prose = prose.lower()
        return "untested" in prose or (self.italian and re.search(r"\bnon provat[aeio]\b", prose) is not None)

    def check_untested_cannot_run(self, block):
        """An untested block holds what cannot run here: a cmd block a
        command that Wine does not run as Windows does (PowerShell never
        runs), a shell block a program that is not installed here. Only the
        documents check itself, which cannot run inside its own run, is
        shown untested where it could run."""
        language = block.info.split()[0].lower()
        if language in ("bat", "cmd"):
            commands = [command for _, command in cmd_commands(block)]
            if commands and all(CMD_COMMAND.fullmatch(command) for command in commands):
                self.fail(block.line, "untested", "Wine's cmd runs every command of this block as Windows does: "
                          "fence it ```bat wine, and show what it prints in a ```text printed block")
            return
        if language not in ("sh", "bash", "console", "shell", "zsh"):
            return
        lines = [line.strip() for line in block.text.splitlines() if line.strip()]
        prompted = [line[len(markdown.PROMPT):] for line in lines if line.startswith(markdown.PROMPT)]
        commands = prompted or [line for line in lines if not line.startswith("#")]
        try:
            names = [name for command in commands for name in program_names(command)]
        except ValueError:
            return  # not shell: nothing here can run it
        if any(os.path.basename(__file__) in command for command in commands):
            return
        kinds = _cached(_SHELL_KINDS, shell_kinds, sorted(set(names)))
        missing = [name for name in names if kinds.get(name) not in ("builtin", "keyword")
                   and not ("/" in name and not name.startswith("/")) and _which(name) is None]
        programs = [name for name in dict.fromkeys(names) if kinds.get(name) not in ("builtin", "keyword")]
        if names and not missing:
            self.fail(block.line, "untested", f"every program this block runs is here ({', '.join(programs)}): "
                      "it can run, so fence it ```console with what it prints, and the check runs it")

    def cmd_session(self, block):
        """Whether the ```bat wine BLOCK is a cmd session this check can run."""
        commands = cmd_commands(block)
        if not commands:
            self.fail(block.line, "cmd session", "a ```bat wine block holds at least one command")
            return False
        sound = True
        for line, command in commands:
            if not CMD_COMMAND.fullmatch(command):
                self.fail(line, "cmd command", f'"{command}" is not a command Wine runs as '
                          "Windows does: a ```bat wine block holds only .\\modifica.exe (or another path to "
                          "it), echo and type, with redirections, one command a line; fence any other "
                          "Windows block as ```bat untested")
                sound = False
        return sound

    def check_links(self, documents):
        here = os.path.dirname(self.path)
        for link in self.doc.links:
            what = "picture" if link.picture else "link"
            target = link.target.strip()
            if target.startswith(EXTERNAL):
                continue  # not fetched: CI may have no network
            if not target or re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", target):
                self.fail(link.line, what, f'"{target}" is no path in the project')
                continue
            path, _, fragment = target.partition("#")
            path = urllib.parse.unquote(path)
            full = os.path.normpath(os.path.join(here, path)) if path else self.path
            if full.startswith("..") or os.path.isabs(path):
                self.fail(link.line, what, f"{target} is outside the project")
                continue
            if path and full not in project_paths():
                self.fail(link.line, what, f"there is no file {full} in the project"
                          + (" (only a build makes it)" if os.path.exists(full) else ""))
                continue
            twin = translation_of(full, self.language)
            if twin and twin in project_paths() and full != original_of(self.path):
                self.fail(link.line, "link language", f"{target} leads to a page in English, where there is "
                          f"{twin} in this document's language: link that")
            if fragment:
                if not full.endswith(".md"):
                    self.fail(link.line, what, f"{target}: only a Markdown document has headings to link to")
                    continue
                if full not in documents:
                    documents[full] = markdown.read(full)
                ids = documents[full].ids
                if urllib.parse.unquote(fragment) not in ids:
                    self.fail(link.line, "anchor", f"{target}: {full} has no heading with the id {fragment}")
                elif link.text:
                    self.check_anchor_text(link, target, full, documents[full], urllib.parse.unquote(fragment))

        self.check_said_english(here)

    # What an Italian document says after a link to a page in English.
    SAID_ENGLISH = re.compile(r"\]\((?P<target>[^()\s]+)\)(?:\s*\(in\s+inglese\)|,\s*in\s+inglese\b)")

    def check_said_english(self, here):
        """An Italian document says "(in inglese)" ("in English") only of a
        page in English, not of a page in Italian."""
        if not self.italian:
            return
        for found in self.SAID_ENGLISH.finditer(self.doc.source):
            path = urllib.parse.unquote(found.group("target").partition("#")[0])
            full = os.path.normpath(os.path.join(here, path)) if path else self.path
            if full.endswith(".it.md"):
                self.fail(self.doc.source.count("\n", 0, found.start()) + 1, "link language",
                          f'"{found.group(0)}" says that {full} is in English: it is in Italian')

    def check_anchor_text(self, link, target, full, doc, fragment):
        """A link to a heading says where it leads: its words share one with
        that heading, with a heading it stands under (the page's title
        among them), or, for a link to the title, with the file's name: a
        section's link that shares only the file's name could lead to any
        section of the file."""
        found = [index for index, heading in enumerate(doc.headings) if heading.anchor == fragment]
        if not found:
            return  # an HTML id, which has no words of its own
        index = found[0]
        level = doc.headings[index].level
        named = [doc.headings[index].text]
        for heading in reversed(doc.headings[:index]):
            if heading.level < level:
                named.append(heading.text)
                level = heading.level
        if doc.headings[index].level == 1:
            named.append(os.path.basename(full).split(".")[0])
        if not words_of(link.text) & set().union(*map(words_of, named)):
            self.fail(link.line, "anchor", f'[{link.text}]({target}) leads to "{doc.headings[index].text}", '
                      f"which none of its words names, nor does a heading above it: {'; '.join(named[1:]) or 'none'}")

    def check_versions(self):
        prose = "".join(text for _, text in self.doc.prose)
        lines = []
        for line, text in self.doc.prose:
            lines.extend([line] * len(text))

        def line_at(offset):
            return lines[offset] if offset < len(lines) else 1

        for found in VERSION_NAMED["cmake"].finditer(prose):
            named, wanted = found.group("version"), self.versions["cmake"]
            if named != wanted and not named.startswith(wanted + "."):
                self.fail(line_at(found.start()), "version",
                          f'"{found.group(0)}": CMakeLists.txt asks for CMake {self.versions["cmake"]}')
        for found in VERSION_NAMED["schema"].finditer(prose):
            if found.group("version") != self.versions["schema"]:
                self.fail(line_at(found.start()), "version",
                          f'"{found.group(0)}": CMakePresets.json is schema version {self.versions["schema"]}')
        for found in VERSION_NAMED["bash"].finditer(prose):
            if found.group("version") != self.versions["bash"]:
                self.fail(line_at(found.start()), "version",
                          f'"{found.group(0)}": tests/harness.sh asks for bash {self.versions["bash"]}')
        # The tools here that made what a session shows: Debian's GCC, lldb.
        for key, what in (("debian gcc", "g++"), ("lldb", "lldb")):
            for found in VERSION_NAMED[key].finditer(prose):
                here = self.versions[key]()
                if here and found.group("version") != here:
                    self.fail(line_at(found.start()), "version",
                              f'"{found.group(0)}": the {what} here, which made what the sessions show, is {here}')
        # The compiler of the Compiler Explorer link, in a sentence that names the site.
        for sentence in re.finditer(r"[^.!?]*(?:\.(?=\w)[^.!?]*)*", prose):
            if not re.search(r"Compiler Explorer|\b[Tt]he site\b|\b[Ii]l sito\b", sentence.group()):
                continue
            for found in VERSION_NAMED["gcc"].finditer(sentence.group()):
                named, wanted = found.group("version"), self.versions["online compiler"]
                if named != wanted and (named != wanted.split(".")[0] or "." in named):
                    self.fail(line_at(sentence.start() + found.start()), "version",
                              f'"{found.group(0)}": the Compiler Explorer link\'s compiler is GCC {wanted} '
                              '(.ci/online_link.sh)')
        for number, text in enumerate(self.doc.source.splitlines(), 1):
            for found in re.finditer(r"\bmodifica-(\d+(?:\.\d+)+)", text):
                if found.group(1) != self.versions["program"]:
                    self.fail(number, "version", f'"{found.group(0)}": the program\'s version is '
                              f'{self.versions["program"]} (CMakeLists.txt)')

    def write_claims(self, source, said):
        """SOURCE with each claim's facts that the run no longer holds
        written as it has them, and in the claim's words each number that
        stood for an old value the new one, where that number means nothing
        else there; says which, and fails where it cannot."""
        for claim, old, new in self.claim_updates:
            words_line, text = self.claim_words[claim.line]
            starts = [0] + [found.end() for found in re.finditer(r"\r\n|\n|\r", source)]
            at = source.find(f"<!--{text}-->", starts[claim.line - 1])
            if at < 0 or old not in text:
                self.fail(claim.line, "update", f"{old}: the claim is not where it was read; nothing written")
                continue
            new_text = text.replace(old, new, 1)
            begin = min(at, max(starts[words_line - 1], source.rfind("-->", 0, at) + 3))
            words = source[begin:at]
            olds, news = re.findall(r"[^\s;]+", old), re.findall(r"[^\s;]+", new)
            kept = claim.numbers - {int(n) for a, b in zip(olds, news) if a != b for n in re.findall(r"\d+", a)}
            for a, b in zip(olds, news):
                for was, now in zip(re.findall(r"\d+", a), re.findall(r"\d+", b)):
                    if was != now and int(was) not in kept:
                        words = NUMBER.sub(lambda found: now if found.group() == was else found.group(), words)
            source = source[:begin] + words + f"<!--{new_text}-->" + source[at + len(text) + 7:]
            self.claim_words[claim.line] = (words_line, new_text)
            said.append(f"updated {self.path}:{claim.line}: the claim's {old} as {new}")
        return source

    def check_claims(self):
        """Reads the claims, checks that each step or line the prose names
        is in a claim's words, then each claim against what it names: a
        trace's facts against the page that the last section run before it
        drew, a source's against the file."""
        pieces = self.doc.prose
        lines = []
        for line, text in pieces:
            lines.extend([line] * len(text))
        offsets = [0]
        for _, text in pieces:
            offsets.append(offsets[-1] + len(text))
        prose = "".join(text for _, text in pieces)
        covered = [False] * len(prose)
        for comment in self.doc.comments:
            claim = read_claim(comment, self.fail)
            if claim is None:
                continue
            start = comment.prose
            while start > 0 and pieces[start - 1][1] != "\n":
                start -= 1
            start = max([start] + [c.prose for c in self.doc.comments
                                   if c.prose <= comment.prose and c is not comment and CLAIM.fullmatch(c.text)])
            words = prose[offsets[start]:offsets[comment.prose]]
            # A soft line break has no line of its own (0): the first word's line.
            first = next((line for line in lines[offsets[start]:offsets[comment.prose]] if line), claim.line)
            self.claim_words[claim.line] = (min(first, claim.line), comment.text)
            covered[offsets[start]:offsets[comment.prose]] = [True] * len(words)
            pending = len(self.claim_updates)
            if claim.known:
                self.check_claim(claim)
            # The update writes the run's facts into the claim, and an old
            # value in its words as the new one: its words may name either,
            # as a teacher may have changed a result in the prose by hand.
            written = comment.text
            for _, fact, fact_now in self.claim_updates[pending:]:
                written = written.replace(fact, fact_now, 1)
            will_be = read_claim(dataclasses.replace(comment, text=written), self.fail) if written != comment.text else None
            if will_be:
                claim = claim._replace(steps=claim.steps | will_be.steps, lines=claim.lines | will_be.lines,
                                       numbers=claim.numbers | will_be.numbers)
            self.check_claim_words(claim, words)
        for found in MENTION.finditer(prose):
            if not covered[found.start()]:
                self.fail(lines[found.start()] if found.start() < len(lines) else 1, "claim",
                          f'"{found.group(0)}" names a step or a line that no claim after it checks: write one, '
                          '<!-- trace PAGE: ... --> or <!-- source FILE: line N "TEXT" -->')

    def check_claim_words(self, claim, words):
        named = []
        for found in MENTION.finditer(words):
            number, role = int(found.group("number")), found.group("role").lower()
            named.append(found.span("number"))
            wanted = claim.lines if role in LINE_ROLES or claim.kind == "source" else claim.steps
            if number not in wanted:
                self.fail(claim.line, "claim", f'the text says "{found.group(0)}", and its claim names '
                          + (", ".join(f"{role} {n}" for n in sorted(wanted)) or f"no {role}"))
        held = {match.group("register") for _, kind, match, _ in claim.facts if kind.startswith("register")}
        for found in REGISTER.finditer(words) if claim.kind == "trace" else []:
            if found.group() not in held:
                self.fail(claim.line, "claim", f'the text says {found.group()} ("...{words[max(0, found.start() - 30):found.end() + 10].strip()}..."), '
                          "a register its claim does not name: " + (", ".join(sorted(held)) or "none"))
        for found in NUMBER.finditer(words) if claim.kind == "trace" else []:
            if found.span() not in named and int(found.group()) not in claim.numbers:
                self.fail(claim.line, "claim", f'the text says {found.group()} ("...{words[max(0, found.start() - 30):found.end() + 10].strip()}..."), '
                          "which its claim does not name")

    def check_claim(self, claim):
        if claim.kind == "source":
            try:
                with open(claim.path, encoding="utf-8") as source:
                    held = source.read().splitlines()
            except OSError:
                self.fail(claim.line, "claim", f"there is no file {claim.path}")
                return
            for text, _, match, _ in claim.facts:
                number = int(match.group("line"))
                if number > len(held) or match.group("text") not in held[number - 1]:
                    self.fail(claim.line, "claim", f'{text}: line {number} of {claim.path} is '
                              f'"{held[number - 1].strip() if number <= len(held) else ""}"')
            return
        drawn = [(line, copy) for line, copy in self.ran
                 if line < claim.line and os.path.isfile(os.path.join(copy, claim.path))]
        if not drawn:
            self.fail(claim.line, "claim", f"no section before it drew {claim.path}")
            return
        line, copy = max(drawn)
        trace = read_trace(os.path.join(copy, claim.path))
        if trace is None:
            self.fail(claim.line, "claim", f"{claim.path}, drawn by the section at line {line}, holds no trace")
            return
        if re.search(r" seconds?$", str(trace.get("truncated") or "")):
            # Cut short by its time limit, as on a busy machine: not a run
            # that ended by itself, whatever its steps show.
            self.fail(claim.line, "claim", f"{claim.path}, drawn by the section at line {line}, is of a run cut "
                      f"short {trace['truncated']}: gdb's run did not end by itself, so nothing is compared or written")
            return
        for text, kind, match, step in claim.facts:
            wrong = trace_fact(trace, kind, match, step)
            new = rewritten_fact(trace, kind, match, step) if wrong and self.updates is not None else None
            if new:
                self.claim_updates.append((claim, text, new))
            elif wrong:
                self.fail(claim.line, "claim", f"{text}: {wrong} (the run drawn by the section at line {line})")

    def sections(self):
        """The blocks of each section that runs anything, by section."""
        by_section = {}
        for block, kind, argument in self.kinds:
            by_section.setdefault(block.section, []).append((block, kind, argument))
        return [blocks for blocks in by_section.values()
                if any(kind in ("console", "cmd", "file", "excerpt", "output") for _, kind, _ in blocks)]

    def commands(self, blocks):
        return [command for block, kind, _ in blocks if kind == "console"
                for command in markdown.session(block)[0]]

    def cmd_commands(self, blocks):
        return [command for block, kind, _ in blocks if kind == "cmd" for _, command in cmd_commands(block)]

    def check_packages(self):
        needed, programs = set(), set()
        for block, kind, _ in self.kinds:
            if kind != "console":
                continue
            for command in markdown.session(block)[0]:
                try:
                    programs.update((name, command.line) for name in program_names(command.command))
                except ValueError as error:
                    self.fail(command.line, "install line", f"cannot read the command: {error}")
                configure, suite = presets_run(command.command, self.presets)
                for preset in configure:
                    for package in PRESETS_RUN + CONFIGURE_PRESET_NEEDS.get(preset, []):
                        needed.add((package, command.line, f"the {preset} preset"))
                for preset in suite:
                    for package in SUITE_NEEDS + (WINDOWS_SUITE_NEEDS if preset == "windows" else []):
                        needed.add((package, command.line, f"the {preset} preset's test suite"))
        names = sorted({name for name, _ in programs})
        kinds = _cached(_SHELL_KINDS, shell_kinds, names)
        paths = {name: _which(name) for name in names}
        owners = _cached(_OWNERS, owners_of, [path for path in paths.values() if path])
        packages = _cached(_PACKAGE_FACTS, package_facts, set(owners.values()) | self.packages)
        for name, line in sorted(programs):
            if kinds.get(name) in ("builtin", "keyword") or ("/" in name and not name.startswith("/")):
                continue  # the shell's own, or a program the document has just built
            if paths[name] is None:
                self.fail(line, "install line", f"{name} is not installed here")
            elif paths[name] not in owners:
                self.fail(line, "install line", f"{name} ({paths[name]}) belongs to no Debian package")
            elif packages.get(owners[paths[name]], ("", ""))[0] != "yes":
                needed.add((owners[paths[name]], line, name))
        # A package named brings what it depends on: g++-mingw-w64-x86-64
        # stands for the -win32 compiler that its command runs, so each
        # package has the one name a reader types.
        depends = _cached(_DEPENDS, dependencies_of, self.packages)
        covered = self.packages.union(*depends.values())
        reported = set()
        for package, line, why in sorted(needed, key=lambda item: (item[1], item[0])):
            if package not in covered and package not in reported:
                reported.add(package)
                self.fail(line, "install line",
                          f"{why} needs the package {package}, which no install line names")
        for package in sorted(self.packages):
            if packages.get(package, ("", ""))[1] != "installed":
                self.fail(1, "install line", f"{package} is named but not installed here: is the name right?")

    # --- what the prose names, held to what it names --------------------------

    def written_prose(self):
        """The document's text outside its code blocks, as written (code
        spans in their backticks), HTML comments blanked: (text, the line of
        each character)."""
        in_block = set()
        for block in self.doc.blocks:
            in_block.update(range(block.line, block.line + len(block.text.splitlines()) + 2))
        text, lines = "", []
        for number, line in enumerate(self.doc.source.splitlines(), 1):
            line = "" if number in in_block else line
            text += line + "\n"
            lines.extend([number] * (len(line) + 1))
        text = re.sub(r"<!--.*?-->", lambda found: re.sub(r"[^\n]", " ", found.group()), text, flags=re.S)
        return text, lines

    def section_spans(self, line):
        """The code spans of the prose of the section that holds LINE, but
        for those of a sentence that says what a "..." stands for."""
        text, lines = self.written_prose()
        starts = [heading.line for heading in self.doc.headings if heading.level <= 3]
        first = max([0] + [start for start in starts if start <= line])
        last = min([len(self.doc.source.splitlines()) + 1] + [start for start in starts if start > line])
        spans = []
        for sentence in re.split(r"(?<=[.!?])\s+|\n\s*\n", text[lines.index(first) if first else 0:
                                                             lines.index(last) if last in lines else len(text)]):
            found = [span for _, span in CODE_SPAN.findall(sentence)]
            if "..." not in [span.strip() for span in found]:
                spans += [span.strip() for span in found]
        return spans

    def check_hidden(self, block, command, printed):
        """A line "..." of a session stands for what the prose does not
        explain: a code span of its section's prose (a phrase, not a lone
        name) that the run printed only where a "..." stands, and the block
        does not show (nor names in a command), is hidden from the reader
        the prose explains it to."""
        hidden = [line for shown, got, _ in align(command.expected.splitlines(), printed)
                  if shown == "..." for line in got]
        for span in self.section_spans(block.line) if hidden else []:
            if re.fullmatch(r"[\w.-]*", span) or span in block.text:
                continue
            if any(span in line for line in hidden):
                self.fail(command.line, "session", f"$ {command.command}: a line ... stands for what the "
                          f"prose explains, `{span}`: show the line that the command prints it on")

    def check_registers(self):
        """Each x86-64 register the prose names as an argument's is the one
        the ABI it speaks of passes that argument in; and in a document that
        shows assembly, each register its prose names is in a listing."""
        text, lines = self.written_prose()
        listings = "\n".join(block.text for block in self.doc.blocks)
        shows_assembly = re.search(r"^\t[a-z]+\t", listings, re.M) is not None
        masked = CODE_SPAN.sub(lambda found: found.group(1) + "x" * len(found.group(2)) + found.group(1), text)
        headings = [(heading.line, heading.text) for heading in self.doc.headings]
        for found in CODE_SPAN.finditer(text):
            named = found.group(2).strip()
            register = X86_REGISTERS.get(named.lstrip("%"))
            if register is None:
                continue
            line = lines[found.start()]
            if shows_assembly and not re.search(rf"(?<![\w%]){re.escape(named)}\b|%{re.escape(named.lstrip('%'))}\b"
                                                rf"|[\[\s,(]{re.escape(named.lstrip('%'))}\b", listings):
                self.fail(line, "register", f"the text names {named}, which no listing of the document shows")
            # "N bytes below the address in `%rbp`" is the listing's -N(%rbp).
            offset = re.search(r"(\d+) bytes? (below|above) the address in\s*$", masked[:found.start()].replace("\n", " "))
            if shows_assembly and offset:
                at = ("-" if offset.group(2) == "below" else "") + offset.group(1)
                if not re.search(rf"(?<![\w-]){at}\(%{re.escape(named.lstrip('%'))}\)", listings):
                    self.fail(line, "register", f"the text says {offset.group(1)} bytes {offset.group(2)} the address "
                              f"in {named}, which no listing shows as {at}(%{named.lstrip('%')})")
            start = max([0] + [end.end() for end in re.finditer(r"[.!?]\s|\n\s*\n", masked[:found.start()])])
            before = masked[start:found.start()].lower()
            sentence = masked[start:masked.find(". ", found.end()) % len(masked)].lower()
            ordinals = list(re.finditer(rf"\b({'|'.join(ORDINALS)})\b", before))
            if not ordinals or not re.search(r"\bargument|\bargoment", sentence) or \
                    re.search(r"\b(not|non)\s*`?$", before.rstrip("`").rstrip()):
                continue
            # The ordinal speaks of the register right after it, or of one
            # after another platform's ("first in `rdi`, on Windows in `rcx`").
            between = text[start + ordinals[-1].end():found.start()]
            others = [span for span in CODE_SPAN.finditer(between) if span.group(2).strip().lstrip("%") in X86_REGISTERS]
            if len(between) > 60 or (others and not re.search(r"\b(windows|linux|macos|mac)\b",
                                                                 between[others[-1].end():].lower())):
                continue
            ordinals = [ordinals[-1].group(1)]
            platforms = re.findall(r"\b(windows|linux|macos|mac)\b", before)
            heading = next((text for at, text in reversed(headings) if at <= line), "")
            platform = platforms[-1] if platforms else ("windows" if "windows" in heading.lower() else "linux")
            abi = "Windows x64" if platform == "windows" else "System V"
            order = ARGUMENT_REGISTERS[abi]
            position = ORDINALS[ordinals[-1]]
            wanted = order[position] if position < len(order) else "the stack"
            if register != wanted:
                self.fail(line, "register", f"the text says the {ordinals[-1]} argument is in {named}, but the "
                          f"{abi} ABI passes it in {wanted} (its arguments in order: {', '.join(order)})")

    def check_paths(self, copies):
        """Each path of the project that the prose names in a code span is
        one the project has; or, said to be a build tree's (tests/locales
        of the build tree), one a build tree here holds or the build files
        of its folder name; or, under build/ in a document of the lesson,
        one that a build here made: in the tree, or in the copy of a
        section that ran (COPIES)."""
        text, lines = self.written_prose()
        tops = {path.split("/")[0] for path in project_paths()} | {"build"}
        trees = [os.path.join("build", name) for name in sorted(os.listdir("build"))] \
            if os.path.isdir("build") else []
        for found in CODE_SPAN.finditer(text):
            path = found.group(2).strip()
            if not re.fullmatch(r"[\w.+-]+(/[\w.+*-]+)+/?", path) or path.split("/")[0] not in tops \
                    or "..." in path or any(re.fullmatch(r"[A-Z]{3,}", part) for part in re.split(r"[/.]", path)):
                continue  # not a path of the project, or one with a placeholder (NAME, CASE, ...)
            path = path.rstrip("/")
            line = lines[found.start()]
            if not path.startswith("build/"):
                if path in project_paths() or glob.glob(path) or \
                        any(os.path.exists(os.path.join(tree, path)) for tree in trees):
                    continue
                # A build tree's own (tests/work), which a build here may not
                # have made yet: the build's files of that folder name it.
                of_a_tree = re.match(r"\s+(of|in) (the|its|a|each) build tree", text[found.end():].replace("\n", " ")) \
                    or re.search(r"build tree's\s*$", text[:found.start()].replace("\n", " "))
                folder, name = path.split("/")[0], path.split("/")[-1]
                if of_a_tree and any(name in read_text(built) for built in project_paths()
                                     if built.startswith(folder + "/") and built.endswith((".txt", ".cmake"))):
                    continue
                self.fail(line, "path", f"the text names {path}, which the project does not have"
                          + (", nor do its build files name it" if of_a_tree else ""))
            elif self.path != "CONTRIBUTING.md":  # whose build/ paths are CI's own
                if glob.glob(path) or any(glob.glob(os.path.join(copy, path)) for copy in copies):
                    continue
                self.fail(line, "path", f"the text names {path}, which no build here made "
                          "(neither the tree's nor a section's)")


# What each look-up found, kept for the documents after the first: dpkg
# takes a tenth of a second a call.
_SHELL_KINDS, _OWNERS, _PACKAGE_FACTS, _DEPENDS = {}, {}, {}, {}


def _cached(cache, look_up, keys):
    """LOOK_UP's answers for KEYS, asking it only for those not yet in CACHE
    (a key it has no answer for is kept as None)."""
    missing = sorted(set(keys) - set(cache))
    if missing:
        found = look_up(missing)
        cache.update({key: found.get(key) for key in missing})
    return {key: cache[key] for key in keys if cache[key] is not None}


def _which(name):
    """Where a session finds the program NAME."""
    return shutil.which(name, path=ENV["PATH"])


def shell_kinds(names):
    """What bash takes each of NAMES for: builtin, keyword, file, ..."""
    found = subprocess.run(["bash", "-c", 'for n; do printf "%s\\t%s\\n" "$n" "$(type -t "$n")"; done', "_",
                            *names], capture_output=True, text=True, check=False).stdout
    return dict(line.split("\t", 1) for line in found.splitlines() if "\t" in line)


def owners_of(paths):
    """The Debian package of each of PATHS that one owns, as dpkg -S finds
    it: by the path, the file it links to, or the path without /usr."""
    candidates = {path: [path, os.path.realpath(path), path.removeprefix("/usr")] for path in paths}
    asked = sorted({candidate for each in candidates.values() for candidate in each})
    found = ""
    if asked:
        found = subprocess.run(["dpkg", "-S", *asked], capture_output=True, text=True, check=False).stdout
    by_file = {}
    for line in found.splitlines():
        if not line.startswith("diversion") and ": " in line:
            packages, _, file = line.partition(": ")
            by_file.setdefault(file, packages.split(",")[0].split(":")[0].strip())
    return {path: next(by_file[c] for c in each if c in by_file)
            for path, each in candidates.items() if any(c in by_file for c in each)}


def dependencies_of(packages):
    """For each of PACKAGES: the set of packages it depends on directly,
    every alternative included."""
    if not packages:
        return {}
    found = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Depends}\n", *sorted(packages)],
                           capture_output=True, text=True, check=False).stdout
    result = {}
    for line in found.splitlines():
        package, _, depends = line.partition("\t")
        result[package] = {re.split(r"[\s:(]", alternative.strip())[0]
                           for clause in depends.split(",") for alternative in clause.split("|")
                           if alternative.strip()}
    return result


def package_facts(packages):
    """For each of PACKAGES: (whether it is essential, its status)."""
    if not packages:
        return {}
    found = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Essential}\t${db:Status-Status}\n",
                            *sorted(packages)], capture_output=True, text=True, check=False).stdout
    return {fields[0]: (fields[1], fields[2]) for fields in
            (line.split("\t") for line in found.splitlines()) if len(fields) == 3}


# Words that say nothing of where a link leads, in the lesson's two languages.
LITTLE_WORDS = set("a an and at by for from how in into is it its of on or the to what with "
                   "al alla come con da del della di e il in la le lo nel nella per su un una".split())


def words_of(text):
    """The words of TEXT that name something, lower case, each cut to its
    first five letters so that "question" meets "questions"; all of them
    where every word is a little one."""
    words = re.findall(r"\w+", text.lower())
    named = [word for word in words if word not in LITTLE_WORDS] or words
    return {word[:5] for word in named}


# --- claims of a drawn run, and of a source's lines ------------------------------------

# A claim is an HTML comment, which the page hides, right after the words it
# checks: those since the claim before it in the same paragraph, or since the
# paragraph's start.
#   <!-- trace PAGE: FACT; FACT; ... -->  of the run that PAGE draws, as the
#                                         document's last section that drew it,
#                                         here or before, left it
#   <!-- source FILE: line N "TEXT" -->   line N of the project's FILE holds TEXT
# Every "step N" or "line N" of the prose ("passo N", "riga N" in Italian) is
# in the words of a claim that names it, and every other number there, and
# every register, is one the claim names; a number written next to an
# operator (value += 2) is code.
CLAIM = re.compile(r"\s*(?P<kind>trace|source) (?P<path>[^\s:]+):(?P<facts>.*?)\s*", re.S)
MENTION = re.compile(r"(?i)\b(?P<role>step|passo|line|lines|riga|righe)\s+(?P<number>\d+)\b")
NUMBER = re.compile(r"(?<![\w.=+*/<>-])(?<![=+*/<>-] )\d+(?!\w|\.\d| ?[=+*/<>-])")
LINE_ROLES = ("line", "lines", "riga", "righe")
# x86-64's general registers, which a claim's words may name only as its facts do.
REGISTER = re.compile(r"\b(?:r[a-d]x|r[sd]i|r[sb]p|r[89]|r1[0-5])\b")
_VARIABLE = r"(?P<function>\w+)\.(?P<name>\w+)"
_OTHER = r"(?P<other_function>\w+)\.(?P<other>\w+)"
# Each fact of a trace claim, after "step N " (N a number, or "last"):
TRACE_FACTS = {
    "exists": re.compile(r""),
    "line": re.compile(r"line (?P<line>\d+)"),
    "first": re.compile(r"first of (?P<function>\w+)"),
    "gone": re.compile(r"no (?P<function>\w+)"),
    "value": re.compile(_VARIABLE + r" = (?P<value>\S+)"),
    "changed": re.compile(_VARIABLE + r" (?P<old>[^\s→]+)→(?P<value>\S+)"),
    "refers": re.compile(_VARIABLE + r" is " + _OTHER),
    "points": re.compile(_VARIABLE + r" points to " + _OTHER),
    "own": re.compile(_VARIABLE + r" own box"),
    "register address": re.compile(r"(?P<register>\w+) holds &" + _OTHER),
    "register": re.compile(r"(?P<register>\w+) holds (?P<value>[^\s&]+)"),
    "printed": re.compile(r"printed(?P<lines>(?: \S+)+)"),
}
SOURCE_FACT = re.compile(r'line (?P<line>\d+) "(?P<text>[^"]+)"')


class Claim(typing.NamedTuple):
    line: int
    kind: str  # trace or source
    path: str
    facts: list  # (its text, its kind, its match, its step) for each fact
    steps: set  # the numbers it names as steps, as lines, and all of them
    lines: set
    numbers: set
    known: bool  # every fact is one this check knows, so that it can be read


def read_claim(comment, fail):
    """The claim in COMMENT (a markdown.Comment), None for another comment."""
    found = CLAIM.fullmatch(comment.text)
    if not found:
        if re.match(r"\s*(trace|source)\b", comment.text):
            fail(comment.line, "claim", 'a claim is <!-- trace PAGE: FACT; ... --> or '
                 '<!-- source FILE: line N "TEXT" -->')
        return None
    facts, steps, lines, numbers, known = [], set(), set(), set(), True
    for text in (fact.strip() for fact in found.group("facts").split(";")):
        if found.group("kind") == "source":
            match = SOURCE_FACT.fullmatch(text)
            kind, step = "source", None
        else:
            head = re.fullmatch(r"step (?P<step>\d+|last)(?: (?P<what>.*))?", text)
            kind, match, step = None, None, head and head.group("step")
            for kind, pattern in TRACE_FACTS.items():
                match = head and pattern.fullmatch(head.group("what") or "")
                if match:
                    break
        if step and step != "last":
            steps.add(int(step))
        if not match:
            fail(comment.line, "claim", f'"{text}" is no fact this check knows: CONTRIBUTING.md '
                 '("Claims of a run") lists them')
            known = False
            continue
        facts.append((text, kind, match, step))
        if step and step != "last":
            steps.add(int(step))
        if "line" in match.groupdict():
            lines.add(int(match.group("line")))
        numbers |= {int(n) for n in re.findall(r"\d+", text)}
    return Claim(comment.line, found.group("kind"), found.group("path"), facts, steps, lines, numbers, known)


def _frames(step, function):
    return [frame for frame in step["frames"] if frame["function"] == function]


def _variable(step, function, name):
    """The variable NAME of FUNCTION's innermost frame at STEP; None without one."""
    frames = _frames(step, function)
    found = [v for v in frames[-1]["variables"] if v["name"] == name] if frames else []
    return found[0] if found else None


def trace_fact(trace, kind, match, step_name):
    """What is wrong with one fact of a trace claim, or "" where the trace holds it."""
    steps = trace["steps"]
    number = len(steps) if step_name == "last" else int(step_name)
    if not 1 <= number <= len(steps):
        return f"the run has {len(steps)} steps, no step {number}"
    step, before = steps[number - 1], steps[number - 2] if number > 1 else None
    facts = match.groupdict()
    got = _variable(step, facts["function"], facts["name"]) if "name" in facts else None
    if "name" in facts and got is None:
        return f"at step {number}, {facts['function']} has no variable {facts['name']}"
    other = _variable(step, facts["other_function"], facts["other"]) if "other" in facts else None
    if "other" in facts and other is None:
        return f"at step {number}, {facts['other_function']} has no variable {facts['other']}"
    if kind == "line" and step["line"] != int(facts["line"]):
        return f"step {number} stops at line {step['line']}"
    if kind == "first" and (step["frames"][-1]["function"] != facts["function"]
                            or (before and len(_frames(before, facts["function"]))
                                >= len(_frames(step, facts["function"])))):
        return f"step {number} is not the first of a call of {facts['function']}"
    if kind == "gone" and _frames(step, facts["function"]):
        return f"at step {number}, {facts['function']} still has a frame"
    if kind in ("value", "changed") and got["value"] != facts["value"]:
        return f"at step {number}, {facts['function']}.{facts['name']} is {got['value']}"
    if kind == "changed":
        old = _variable(before, facts["function"], facts["name"]) if before else None
        if old is None or old["value"] != facts["old"]:
            return (f"at step {number - 1}, before it, {facts['function']}.{facts['name']} is "
                    + (old["value"] if old else "not there"))
    if kind == "refers" and got.get("refers_to") != other["address"]:
        return f"at step {number}, {facts['function']}.{facts['name']} refers to {got.get('refers_to')}, " \
               f"not to {facts['other']}'s {other['address']}"
    if kind == "points" and got["value"] != other["address"]:
        return f"at step {number}, {facts['function']}.{facts['name']} holds {got['value']}, " \
               f"not {facts['other']}'s address {other['address']}"
    if kind == "own":
        shared = [v["name"] for frame in step["frames"] for v in frame["variables"]
                  if v is not got and v["address"] == got["address"]]
        if "refers_to" in got or shared:
            return f"at step {number}, {facts['function']}.{facts['name']} is no box of its own" \
                   + (f": it is at {', '.join(shared)}'s address" if shared else "")
    if kind.startswith("register"):
        registers = {r["name"]: r["value"] for frame in step["frames"] for r in frame.get("registers", [])}
        wanted = other["address"] if other else facts["value"]
        if registers.get(facts["register"]) != wanted:
            return f"at step {number}, {facts['register']} holds {registers.get(facts['register'], 'nothing shown')}"
    if kind == "printed" and step["printed"] != "".join(line + "\n" for line in facts["lines"].split()):
        return f"at step {number}, the program has printed {step['printed']!r}"
    return ""


def rewritten_fact(trace, kind, match, step_name):
    """The fact of kind KIND as the trace has it, where only its value is
    wrong (a value, a change, a register's value, what was printed), or None."""
    steps = trace["steps"]
    number = len(steps) if step_name == "last" else int(step_name)
    if not 1 <= number <= len(steps):
        return None
    step, facts = steps[number - 1], match.groupdict()
    got = _variable(step, facts["function"], facts["name"]) if "name" in facts else None
    new = None
    if kind == "value" and got:
        new = f"{facts['function']}.{facts['name']} = {got['value']}"
    elif kind == "changed" and got and number > 1:
        old = _variable(steps[number - 2], facts["function"], facts["name"])
        new = old and f"{facts['function']}.{facts['name']} {old['value']}→{got['value']}"
    elif kind == "register":
        registers = {r["name"]: r["value"] for frame in step["frames"] for r in frame.get("registers", [])}
        new = facts["register"] in registers and f"{facts['register']} holds {registers[facts['register']]}"
    elif kind == "printed" and step["printed"]:
        new = "printed " + " ".join(step["printed"].splitlines())
    if not new:
        return None
    text = f"step {step_name} {new}"
    rematch = TRACE_FACTS[kind].fullmatch(new)
    return text if rematch and not trace_fact(trace, kind, rematch, step_name) else None


def read_trace(page):
    """The trace a step-by-step page carries, or None."""
    with open(page, encoding="utf-8") as file:
        found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', file.read(), re.S)
    return json.loads(found.group(1)) if found else None


# --- running a section -------------------------------------------------------------


def run_section(document, blocks, copies, template, number):
    """Runs the blocks of one section in order, in a copy of its own."""
    try:
        _run_section(document, blocks, copies, template, number)
    except (OSError, subprocess.SubprocessError) as error:
        document.fail(blocks[0][0].line, "section", f"could not run the section: {error}")


def _run_section(document, blocks, copies, template, number):
    fail = document.fail
    commands = document.commands(blocks)
    presets = set()
    for command in commands:
        presets |= presets_run(command.command, document.presets)[0]
    start = template
    extra = presets - copies.first_presets
    if extra:
        start, status, output = copies.variant(template, extra)
        if status != 0:
            fail(blocks[0][0].line, "build", f"building the presets {', '.join(sorted(extra))} failed", output)
            return
    # Named by the whole path: docs/README.md is not README.md.
    label = document.path.replace(os.sep, "_")
    copy = os.path.join(copies.work, "sections", f"{label}-{number}")
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    subprocess.run(["cp", "-a", start, copy], check=True)
    document.ran.append((blocks[0][0].line, copy))
    used = "\n".join([command.command for command in commands] + document.cmd_commands(blocks))
    for block, kind, argument in blocks:
        if kind == "file":
            os.makedirs(os.path.dirname(os.path.join(copy, argument)), exist_ok=True)
            with open(os.path.join(copy, argument), "w", encoding="utf-8") as saved:
                saved.write(block.text)
            if argument not in used:
                fail(block.line, "file used", f"no command of its section uses the file {argument}")
    for index, (block, kind, argument) in enumerate(blocks):
        name = f"{label}-{number}-{index}"
        if kind == "excerpt":
            path = os.path.join(copy, argument)
            shown = ["..."] + ["..." if line.strip() == "..." else line for line in block.text.splitlines()]
            shown.append("...")
            if not os.path.isfile(path):
                fail(block.line, "excerpt", f"there is no file {argument}")
            else:
                with open(path, encoding="utf-8", errors="replace") as excerpted:
                    source = excerpted.read().splitlines()
                if not matches(shown, source, within_lines=False):
                    old = block.text.splitlines()
                    written, why = excerpt_from(shown, source, document.section_spans(block.line)) \
                        if document.updates is not None else (None, "")
                    if written:
                        dots = iter(line for line in old if line.strip() == "...")
                        document.update(block.line + 1, old,
                                        [next(dots) if line == "..." else line for line in written[1:-1]])
                    else:
                        fail(block.line, "excerpt", f"the block is not a part of {argument}, in order"
                             + (f"; the update cannot bring it along: {why}: write it anew" if why else ""),
                             diff(shown, source, document.path, within_lines=False))
        elif kind == "output":
            status, printed = copies.run(copy, copies.script(name, [f"./{shlex.quote(argument)}"]),
                                         PROGRAM_TIMEOUT)
            if status != 0:
                fail(block.line, "output", f"{argument} " + (f"did not end within {PROGRAM_TIMEOUT} s"
                                                            if status is None else f"ended with status {status}")
                     + ": nothing it printed is compared or written", tail_of(printed))
            elif printed != block.text:
                varying = next((varies_in(line) or ("an address" if EXAMPLES.search(line) else None)
                                for line in printed.splitlines()
                                if varies_in(line) or EXAMPLES.search(line)), None)
                if document.updates is not None and varying:
                    fail(block.line, "output", f"{argument} prints {varying}, which differs from one run or "
                         "machine to another, and a ```text output= block shows what it prints byte for byte: "
                         "show the run as a ```console session; nothing written", diff(
                             block.text.splitlines(True), printed.splitlines(True), document.path))
                elif document.updates is not None and printed.endswith("\n"):
                    document.update(block.line + 1, block.text.splitlines(), printed.splitlines())
                else:
                    fail(block.line, "output", f"{argument} prints something else",
                         diff(block.text.splitlines(True), printed.splitlines(True), document.path))
        elif kind == "console":
            check_session(document, block, copy, copies, name)
        elif kind == "cmd":
            check_cmd_session(document, block, argument, copy, copies, name)


def check_session(document, block, copy, copies, name):
    commands = markdown.session(block)[0]
    marker = f"--- end of a command, {secrets.token_hex(8)}, status"
    lines = ["set +e"]
    for command in commands:
        lines.append(command.command)
        lines.append(f"status=$?; printf '\\n%s %s ---\\n' '{marker}' \"$status\"; (exit $status)")
    session_status, printed = copies.run(copy, copies.script(name, lines), SESSION_TIMEOUT)
    pieces = re.split(rf"\n{re.escape(marker)} (\d+) ---\n", printed)
    outputs, statuses = pieces[0::2], [int(status) for status in pieces[1::2]]
    for index, command in enumerate(commands):
        got = outputs[index] if index < len(outputs) else ""
        if index >= len(statuses):
            # The session stopped before this command ended: what it printed
            # is not its output, and the commands after it did not run.
            document.fail(command.line, "session", f"$ {command.command}: it did not end"
                          + (f" within {SESSION_TIMEOUT} s, the session's limit" if session_status is None else
                             f": the session ended with status {session_status} before it")
                          + "; nothing it printed is compared or written", tail_of(got))
            return
        why = unallowed_status(commands, index, statuses[index])
        if why:
            document.fail(command.line, "session", f"$ {command.command}: {why}"
                          + (nothing_found(command.command) if not got.strip() else "")
                          + "; nothing it printed is compared or written", tail_of(got))
            continue
        shown = command.expected.splitlines()
        unended = bool(got) and not got.endswith("\n")
        # Nothing where the document shows lines is a pattern that found
        # nothing, which the update must not write down as the output.
        empty = not got.strip() and any(line.strip() for line in shown)
        written, why = as_shown(shown, got.splitlines()) \
            if not unended and not empty and document.updates is not None and not matches(shown, got.splitlines()) \
            else (None, "")
        if written:
            document.update(command.line + 1, shown, written)
        elif unended or not matches(shown, got.splitlines()):
            document.fail(command.line, "session", f"$ {command.command}: what it printed differs from what "
                          "the document shows" + (" (and it does not end with a line end)" if unended else "")
                          + (nothing_found(command.command) if empty else "")
                          + (f"; the update cannot bring the block along: {why}: write it anew" if why else ""),
                          diff(command.expected.splitlines(True), got.splitlines(True), document.path))
        elif any(varies_in(line) for line in shown):
            varying = next(varies_in(line) for line in shown if varies_in(line))
            document.fail(command.line, "session", f"$ {command.command}: a line it shows holds {varying}, "
                          "which differs from one run or machine to another: show it as the table of what "
                          "varies does (CONTRIBUTING.md, \"Changing the lesson: the update\")")
        else:
            document.check_hidden(block, command, got.splitlines())


def unallowed_status(commands, index, status):
    """Why the STATUS that the INDEXth of a session's COMMANDS ended with is
    not one its block allows, or None: a command ends with 0, or with what
    the "echo $?" right after it shows; and a signal never ends it."""
    if status > 128:
        return f"it was ended by signal {status - 128} (status {status}), not by itself"
    shown = index + 1 < len(commands) and commands[index + 1].command.strip() == "echo $?"
    if status and not shown:
        return f'it ended with status {status}, and no "echo $?" right after it shows a status'
    return None


def tail_of(output, lines=20):
    """The last LINES lines of OUTPUT, to show with a tool's failure."""
    return "\n".join(output.rstrip("\n").split("\n")[-lines:]) + "\n" if output.strip() else ""


def nothing_found(command):
    """What to say of COMMAND, which printed nothing: the patterns it looks
    for, each quoted argument of its grep, sed or awk, found nothing."""
    patterns = re.findall(r"'([^']*)'", command)
    if not patterns or not re.search(r"\b(grep|sed|awk)\b", command):
        return " (it printed nothing)"
    return f" (it printed nothing: its pattern{'s'[:len(patterns) > 1]} " \
           + ", ".join(f"'{pattern}'" for pattern in patterns) + " found nothing)"


def cmd_commands(block):
    """The commands of a ```bat wine block, each with its line: one a line."""
    return [(block.line + 1 + offset, text.strip()) for offset, text in enumerate(block.text.splitlines())
            if text.strip()]


# What Wine prints when it could not start a program at all, as it may on
# a busy machine: not a line of the session.
WINE_COULD_NOT_START = re.compile(r"Application could not be started|ShellExecuteEx failed")


def check_cmd_session(document, block, printed, copy, copies, name):
    """Runs a cmd session under Wine's cmd, each command one line of a batch
    file, with the program built by MinGW-w64 from the copy's source as it
    is now, where each command's path names it; what it prints must be the
    text of PRINTED, the ```text printed block after it (none: nothing)."""
    commands = [command for _, command in cmd_commands(block)]
    wine = copies.wine
    why = wine.start()
    if why:
        document.fail(block.line, "cmd session", why)
        return
    source = os.path.join(copy, "src", "modifica.cpp")
    if not os.path.isfile(source):
        document.fail(block.line, "cmd session", "the section's copy has no src/modifica.cpp to build")
        return
    exe, why = wine.program(source)
    if exe is None:
        document.fail(block.line, "cmd session", "MinGW-w64 could not build src/modifica.cpp", why)
        return
    for command in commands:
        program = CMD_COMMAND.fullmatch(command).group("program")
        if program:
            place = os.path.join(copy, *program.split("\\")[1:])
            os.makedirs(os.path.dirname(place), exist_ok=True)
            shutil.copyfile(exe, place)
    bat = os.path.join(copies.work, "scripts", name + ".bat")
    os.makedirs(os.path.dirname(bat), exist_ok=True)
    with open(bat, "w", encoding="utf-8", newline="") as script:
        script.write("".join(line + "\r\n" for line in ["@echo off", *commands]))
    status, got = wine.cmd(bat, copy)
    if status != 0 and (not got or WINE_COULD_NOT_START.search(got)):
        # Wine under load may end a session before it prints anything, or
        # fail to start cmd at all, saying only that; such a session, and no
        # other, runs again, once.
        print(f"{document.path}:{block.line}: cmd session: Wine's cmd printed nothing of its own and "
              + (f"did not end within {SESSION_TIMEOUT} s" if status is None else f"ended with status {status}")
              + "; running it again, once", flush=True)
        status, got = wine.cmd(bat, copy)
    if status != 0:
        document.fail(block.line, "cmd session", f"the ```bat wine block at line {block.line}: Wine's cmd "
                      + (f"did not end within {SESSION_TIMEOUT} s" if status is None else f"ended with status {status}")
                      + "; its tool failed, and nothing it printed is compared or written", tail_of(got))
        return
    # Windows ends each line with CR LF, compared as a line end; a line
    # ended otherwise is a difference of its own.
    windows_lines = re.fullmatch(r"(?:[^\r\n]*\r\n)*", got) is not None
    lines = got.replace("\r\n", "\n")
    shown = printed.text if printed else ""
    written, why = as_shown(shown.splitlines(), lines.splitlines()) \
        if windows_lines and printed and document.updates is not None \
        and not matches(shown.splitlines(), lines.splitlines()) else (None, "")
    where = f"the ```bat wine block at line {block.line}"
    if written:
        document.update(printed.line + 1, shown.splitlines(), written)
    elif not windows_lines or not matches(shown.splitlines(), lines.splitlines()):
        document.fail(printed.line if printed else block.line, "cmd session",
                      (f"what {where} prints under Wine's cmd differs from this block" if printed else
                       "it prints lines under Wine's cmd, and no ```text printed block after it shows them")
                      + ("" if windows_lines else " (and a line of it does not end with CR LF)")
                      + (f"; the update cannot bring the block along: {why}: write it anew" if why else ""),
                      diff(shown.splitlines(True), lines.splitlines(True), document.path))
    elif any(varies_in(line) for line in shown.splitlines()):
        varying = next(varies_in(line) for line in shown.splitlines() if varies_in(line))
        document.fail(printed.line, "cmd session", f"a line of what {where} prints holds {varying}, which "
                      "differs from one run or machine to another: show it as the table of what varies does "
                      "(CONTRIBUTING.md, \"Changing the lesson: the update\")")


# --- a translation and its original ------------------------------------------------

# A snippet in one of these languages is compared with its comments left out,
# the part a translation translates.
C_LIKE = {"c", "cc", "cpp", "c++", "h", "hpp"}
_C_TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)


def original_of(path):
    """The document that PATH (NAME.LL.md, such as README.it.md) translates:
    NAME.md; None for a document that is no translation."""
    found = re.fullmatch(r"(.+)\.[a-z]{2}\.md", path)
    return found.group(1) + ".md" if found else None


def translation_of(path, language):
    """Where the translation of the document PATH into LANGUAGE would be:
    NAME.LL.md for NAME.md; None for English, or for a PATH that is no
    English document."""
    if language == "en" or not path.endswith(".md") or original_of(path):
        return None
    return f"{path[:-len('.md')]}.{language}.md"


def without_comments(code):
    """C or C++ CODE without its comments: a line that held only comments is
    dropped, and the spaces around a comment become one space between code,
    or none at a line's start or end. A // in a string or a character is
    code."""
    def blank(found):
        token = found.group()
        return token if token[0] in "\"'" else "\0" + "\n\0" * token.count("\n")

    lines = []
    for line in _C_TOKEN.sub(blank, code).split("\n"):
        if "\0" in line and not line.replace("\0", "").strip():
            continue
        line = re.sub(r"(?<=\S)[ \t]*\0[ \t]*(?=\S)", " ", line)
        lines.append(re.sub(r"\0[ \t]*", "", line).rstrip())
    return "\n".join(lines)


class Kept(typing.NamedTuple):
    """A thing a translation keeps: a heading, a folded answer or a block."""
    line: int
    kind: tuple  # what must be the same in both: ("block", info string), ...
    what: str  # the kind in words, for a failure
    text: str  # what must be the same too: a block's text, a snippet's without comments
    snippet: bool = False


def translation_items(doc):
    """What a translation keeps of DOC, in order: each heading's level, each
    folded answer, and each code block's info string and text, a snippet's
    without its comments."""
    items = [Kept(h.line, ("heading", h.level), f"a level {h.level} heading", "") for h in doc.headings]
    items += [Kept(line, ("fold",), "a folded answer (<details>)", "") for line in doc.folds]
    for block in doc.blocks:
        info = " ".join(block.info.split())
        words = info.split()
        snippet = len(words) == 2 and words[0].lower() in C_LIKE and words[1].startswith("file=")
        items.append(Kept(block.line, ("block", info), f"a ```{info} block" if info else "a block without info",
                          without_comments(block.text) if snippet else block.text, snippet))
    return sorted(items, key=lambda item: item.line)


# A number of the prose: digits that no letter or digit touches, so that
# "x64" or "0xFE" is a name, not a number.
STATED_NUMBER = re.compile(r"(?<![A-Za-z_\d])\d+(?![A-Za-z_\d])")
# What a translation writes in inline code in its own language, and what it
# stands for: the word for a reader's own name (`./NOME` translates
# `./NAME`), and a page's Italian twin (`steps.it.html` for `steps.html`).
IN_OWN_LANGUAGE = [(re.compile(r"\bNOME\b"), "NAME"), (re.compile(r"\.it(\.html|\.md)\b"), r"\1")]


def stated(doc):
    """What DOC's prose states that a translation states alike: each number
    of its words and each inline code, as (line, what), in order."""
    found = []
    for node in doc.root.iter():
        kind = markdown.tag(node)
        if kind == "code":
            code = node.text or ""
            for pattern, meant in IN_OWN_LANGUAGE:
                code = pattern.sub(meant, code)
            found.append((markdown.first_line(node), f"`{code}`"))
        elif kind == "text":
            found += [(markdown.first_line(node), number.group())
                      for number in STATED_NUMBER.finditer(node.text or "")]
    return found


def check_stated(document, original, original_doc, ours, theirs):
    """Between each two things a translation keeps, its prose states the
    numbers and inline code that the original's states there, in any order:
    a translated sentence may move them, not change them. OURS and THEIRS
    are the two documents' kept items, one for one; ORIGINAL_DOC is read
    from the path ORIGINAL."""
    def stretches(doc, items):
        bounds = [item.line for item in items]
        parts = [[] for _ in range(len(items) + 1)]
        for line, what in stated(doc):
            parts[sum(1 for bound in bounds if bound <= line)].append((line, what))
        return parts

    for index, (mine, its) in enumerate(zip(stretches(document.doc, ours), stretches(original_doc, theirs))):
        extra = collections.Counter(what for _, what in mine) - collections.Counter(what for _, what in its)
        missing = collections.Counter(what for _, what in its) - collections.Counter(what for _, what in mine)
        if not extra and not missing:
            continue
        line = next((line for line, what in mine if what in extra), mine[0][0] if mine else
                    ours[index - 1].line if index else 1)
        their_line = next((line for line, what in its if what in missing), its[0][0] if its else
                          theirs[index - 1].line if index else 1)
        said = ", ".join(sorted(extra.elements())) or "nothing"
        meant = ", ".join(sorted(missing.elements())) or "nothing more"
        document.fail(line, "translation", f"its prose states {said} where {original}:{their_line} states {meant}: "
                      "a translation states the numbers and inline code of the prose it translates")


# A line a program prints, in a code span of an answer: numbers alone.
PRINTED_SPAN = re.compile(r"`(-?\d+(?: -?\d+)*)`")
# A worksheet's task that sends the class to an exercise, by its number.
EXERCISE_TASK = re.compile(r"(?:Exercises?|Esercizi|Esercizio)\]?(?:\([^)]*\))?,? (\d+)")


def numbered(text, start):
    """The items of TEXT, by number, each as (line, text): each from a line
    that START (a pattern whose group is the number) matches to the next."""
    items, number = {}, None
    for line_number, line in enumerate(text.splitlines(), 1):
        match = re.match(start, line)
        if match:
            number = int(match.group(1))
            items[number] = (line_number, line)
        elif number is not None:
            items[number] = (items[number][0], items[number][1] + "\n" + line)
    return items


def check_answer_key(document):
    """Fails unless each output an answer key gives is what the lesson shows
    printed: a worksheet's task that runs the program answered by its lines,
    in order, and one that sends the class to an exercise by lines that the
    run of that exercise's answer prints (its section's last command)."""
    found = re.fullmatch(r"docs/answer-key((?:\.[a-z]{2})?)\.md", document.path.replace(os.sep, "/"))
    if found is None:
        return
    language = found.group(1)
    worksheet, lesson = f"docs/worksheet{language}.md", f"README{language}.md"
    if not os.path.isfile(worksheet) or not os.path.isfile(lesson):
        document.fail(1, "answer key", f"there is no {worksheet} or {lesson} for it to answer")
        return
    tasks = numbered(read_text(worksheet), r"\*\*(\d+)\.\*\*")
    # The update holds the answers as it will write them: their marked
    # values the program's (.ci/run_values.py).
    source = document.doc.source if getattr(document, "updates", None) is None else \
        run_values.written(document.doc.source, run_values.values())
    answers = numbered(source, r"(\d+)\. ")
    with open(EXPECTED_OUTPUT, encoding="utf-8") as expected:
        program_lines = expected.read().splitlines()
    printed_by = {}
    for block in markdown.read(lesson).blocks:
        number = re.match(r"(\d+)\. ", block.heading)
        if number and block.info.split()[:1] == ["console"]:
            commands, _ = markdown.session(block)
            if commands:
                printed_by[int(number.group(1))] = commands[-1].expected.splitlines()
    for number, (line, answer) in sorted(answers.items()):
        spans = PRINTED_SPAN.findall(answer)
        task = tasks.get(number, (0, ""))[1]
        exercise = EXERCISE_TASK.search(task)
        if "modifica.exe" in task:
            if spans != program_lines:
                document.fail(line, "answer key", f"task {number} runs the program, which prints "
                              f"{' then '.join(program_lines)} ({EXPECTED_OUTPUT}), but its answer gives "
                              f"{' then '.join(spans) or 'no output'}")
        elif exercise:
            printed = printed_by.get(int(exercise.group(1)))
            if printed is None:
                document.fail(line, "answer key", f"task {number} sends the class to exercise "
                              f"{exercise.group(1)}, which {lesson} does not run")
                continue
            for span in spans:
                if span not in printed:
                    document.fail(line, "answer key", f"task {number} answers exercise {exercise.group(1)} "
                                  f"with the output {span}, but its answer's run in {lesson} prints "
                                  f"{' / '.join(printed)}")


def check_translation(document, documents):
    """Fails unless the translation DOCUMENT has the headings, folded answers
    and code blocks of the document it translates, in the same order: the
    same kind of each, and the same text (a snippet's comments aside). Each
    failure names the place in both."""
    original = original_of(document.path)
    if original is None:
        return
    if not os.path.isfile(original):
        document.fail(1, "translation", f"there is no {original} for it to translate")
        return
    if original not in documents:
        documents[original] = markdown.read(original)
    ours, theirs = translation_items(document.doc), translation_items(documents[original])
    if [item.kind for item in ours] == [item.kind for item in theirs]:
        check_stated(document, original, documents[original], ours, theirs)

    def place(items, path, index):
        if index < len(items):
            return f"before {path}:{items[index].line} ({items[index].what})"
        return f"at the end of {path}" + (f", after {path}:{items[-1].line}" if items else "")

    def alone(item, path, others, other_path, other_index):
        document.failures.add(path, item.line, "translation", f"{item.what} that {other_path} does not "
                              f"have: it would stand {place(others, other_path, other_index)}")

    def differ(theirs_item, ours_item):
        if theirs_item.kind != ours_item.kind:
            document.fail(ours_item.line, "translation",
                          f"{ours_item.what} where {original}:{theirs_item.line} has {theirs_item.what}")
            return
        document.fail(ours_item.line, "translation", f"{ours_item.what} whose text is not that of "
                      f"{original}:{theirs_item.line}" + (", comments aside" if ours_item.snippet else ""),
                      "".join(difflib.unified_diff(
                          theirs_item.text.splitlines(True), ours_item.text.splitlines(True),
                          f"{original}:{theirs_item.line}", f"{document.path}:{ours_item.line}")))

    # Matched by kind and text, then what is left of each stretch by kind: a
    # block of one kind in both whose text changed is one failure, not two.
    whole = difflib.SequenceMatcher(None, [(item.kind, item.text) for item in theirs],
                                    [(item.kind, item.text) for item in ours], autojunk=False)
    for change, t1, t2, o1, o2 in whole.get_opcodes():
        if change == "equal":
            continue
        kinds = difflib.SequenceMatcher(None, [item.kind for item in theirs[t1:t2]],
                                        [item.kind for item in ours[o1:o2]], autojunk=False)
        for kind_change, k1, k2, m1, m2 in kinds.get_opcodes():
            if kind_change == "equal" or (kind_change == "replace" and k2 - k1 == m2 - m1):
                for t, o in zip(range(t1 + k1, t1 + k2), range(o1 + m1, o1 + m2)):
                    differ(theirs[t], ours[o])
                continue
            for t in range(t1 + k1, t1 + k2):
                alone(theirs[t], original, ours, document.path, o1 + m1)
            for o in range(o1 + m1, o1 + m2):
                alone(ours[o], document.path, theirs, original, t1 + k1)


# --- the update ----------------------------------------------------------------------

UPDATE_WORK = os.path.join("build", "update")
EXPECTED_OUTPUT = os.path.join("tests", "expected-stdout.txt")
PICTURES = (os.path.join("docs", "reference.svg"), os.path.join("docs", "reference.it.svg"))
PICTURE = PICTURES[0]  # the one a failure of the pictures' run names
LINK_DOCUMENTS = ["README.md", "README.it.md"]
LINK = re.compile(r"https://godbolt\.org/clientstate/[A-Za-z0-9+/=]*")


class Writes:
    """What the update is to write, by path, each with what it says of it:
    written all at once, and only if every run it comes from succeeded."""

    def __init__(self):
        self.texts = {}
        self.said = {}

    def add(self, path, text, said=None):
        with open(path, encoding="utf-8", newline="") as old:
            if old.read() == text:
                return
        self.texts[path] = text
        self.said[path] = said or [f"updated {path}"]

    def write(self):
        for path, text in self.texts.items():
            with open(path, "w", encoding="utf-8", newline="") as new:
                new.write(text)
            print("\n".join(self.said[path]))


def update_expected_output(work, failures):
    """Writes the lines the tests and checks expect, from the program built
    as the README's compiler command builds it, at once, as the sessions
    read them; the text it held before, to put back if the update fails."""
    with open(EXPECTED_OUTPUT, encoding="utf-8", newline="") as old:
        before = old.read()
    os.makedirs(work, exist_ok=True)
    program = os.path.join(work, "expected-stdout-program")
    status, output = _run(["g++", "-std=c++17", "-O2", "-o", program, os.path.join("src", "modifica.cpp")],
                          SESSION_TIMEOUT)
    if status != 0:
        failures.add("src/modifica.cpp", 1, "update", "g++ could not build the program", output)
        return before
    try:
        run = subprocess.run([program], capture_output=True, text=True, check=False, timeout=PROGRAM_TIMEOUT)
    except subprocess.TimeoutExpired:
        failures.add(EXPECTED_OUTPUT, 1, "update", f"the program did not end within {PROGRAM_TIMEOUT} s")
        return before
    if run.returncode != 0 or run.stderr:
        failures.add(EXPECTED_OUTPUT, 1, "update", f"the program ended with status {run.returncode}", run.stderr)
        return before
    if run.stdout != before:
        with open(EXPECTED_OUTPUT, "w", encoding="utf-8", newline="") as new:
            new.write(run.stdout)
        print(f"updated {EXPECTED_OUTPUT}")
    return before


def update_picture(work, failures, writes):
    """The pictures with the values from the run (.ci/picture.py), to write."""
    written = os.path.join(os.path.abspath(work), "pictures")
    os.makedirs(written, exist_ok=True)
    status, output = _run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "picture.py"),
                           "update", os.path.join(os.path.abspath(work), "picture"), written], SESSION_TIMEOUT)
    if status != 0:
        failures.add(PICTURE, 1, "update", "the picture's values could not be written: .ci/picture.py "
                     + (f"did not end within {SESSION_TIMEOUT} s" if status is None else f"ended with status {status}"),
                     tail_of(output))
        return
    for path in PICTURES:
        with open(os.path.join(written, os.path.basename(path)), encoding="utf-8", newline="") as picture:
            writes.add(path, picture.read(), [f"updated {path}: the values of the run and the captions' code"])


def update_link(failures, writes):
    """The Compiler Explorer link of the source as it is now, in the
    documents that hold it (.ci/online_link.sh makes it), to write: into
    the text the update writes of them, where it writes one."""
    made = subprocess.run(["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "online_link.sh")],
                          capture_output=True, text=True, check=False, timeout=PROGRAM_TIMEOUT)
    if made.returncode != 0:
        failures.add(LINK_DOCUMENTS[0], 1, "update", "online_link.sh could not make the link", made.stderr)
        return
    for path in LINK_DOCUMENTS:
        with open(path, encoding="utf-8", newline="") as document:
            text = writes.texts.get(path, document.read())
        said = writes.said.get(path, [f"updated {path}"])
        writes.add(path, LINK.sub(lambda _: made.stdout.strip(), text), said)


def check_run_values(paths, failures):
    """Each number a mark says is one of the program's values (.ci/run_values.py)
    is that value, and the program's values are stated nowhere else in the
    lesson's forms of them, unmarked: in PATHS, and the pictures."""
    held = run_values.values()
    for path in paths:
        with open(path, encoding="utf-8", newline="") as file:
            text = file.read()
        for line, why in run_values.check(text, held):
            failures.add(path, line, "run value", why)
    for path, line, what, said in run_values.stale_statements(paths, held["start"], held["added"], held["after"]):
        failures.add(path, line, "run value", f"{what}, {said!r}, states the program's value with no mark: "
                     "mark it (<!-- run: ROLE ... -->) so that the update writes it")


def update_run_values(paths, writes):
    """Each marked number of the documents and the pictures written as the
    value it stands for, the starting value and the one added from the
    source, the printed ones from the lines the run printed: into the text
    the update writes of them, where it writes one."""
    held = run_values.values()
    for path in [*paths, *PICTURES]:
        with open(path, encoding="utf-8", newline="") as file:
            text = writes.texts.get(path, file.read())
        said = writes.said.get(path, [f"updated {path}: the values its prose restates"])
        writes.add(path, run_values.written(text, held), said)


# --- all of it ---------------------------------------------------------------------


def build_versions():
    with open("CMakeLists.txt", encoding="utf-8") as lists:
        text = lists.read()
    with open("CMakePresets.json", encoding="utf-8") as presets_file:
        presets = json.load(presets_file)
    cmake = re.search(r"cmake_minimum_required\s*\(\s*VERSION\s+(\d+\.\d+(?:\.\d+)?)", text, re.I)
    program = re.search(r"project\s*\([^)]*?\bVERSION\s+(\d+(?:\.\d+)+)", text, re.I)
    with open(os.path.join("tests", "harness.sh"), encoding="utf-8") as harness:
        bash = re.search(r"need bash (\d+\.\d+) or later", harness.read())
    with open(os.path.join(".ci", "online_link.sh"), encoding="utf-8") as link:
        compiler = re.search(r"^compiler=g(\d\d)(\d)$", link.read(), re.M)
    return presets, {"cmake": cmake.group(1), "program": program.group(1), "schema": str(presets["version"]),
                     "bash": bash.group(1), "online compiler": f"{compiler.group(1)}.{compiler.group(2)}",
                     "debian gcc": _major_version(("g++", "-dumpversion")),
                     "lldb": _major_version(("lldb", "--version"))}


def main(argv):
    updating = argv[1:2] == ["--update"]
    if updating:
        argv = [argv[0], *(argv[2:] or [UPDATE_WORK])]
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    work, paths = argv[1], argv[2:] or project_documents()
    failures = Failures()
    writes = Writes()
    expected_before = None
    if updating and not argv[2:]:
        # Before the copies are made: the sessions' tests read it.
        expected_before = update_expected_output(work, failures)
    presets, versions = build_versions()
    documents = {}
    read = []
    if shutil.which("cmark-gfm") is None:
        print("FAIL: cmark-gfm is not installed (Debian's package cmark-gfm): nothing can read the documents")
        return 1
    for path in paths:
        if not os.path.isfile(path):
            print(f"FAIL: {path}:1: document: there is no such file")
            return 1
        document = Document(os.path.normpath(path), failures, presets, versions)
        document.updates = [] if updating else None
        documents[document.path] = document.doc
        read.append(document)
    first = project.quick_start()
    if not first:
        print(f"FAIL: {QUICK_START_DOCUMENT}:1: quick start: no command under \"## Quick start\"")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    copies = Copies(os.path.abspath(work))
    set_folders([copies.place, copies.work, os.getcwd()])
    copies.first_presets = presets_run(first[0], presets)[0]
    copies.wine = Wine(copies.work)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    with concurrent.futures.ThreadPoolExecutor(max_workers=cores or 2) as pool:
        # The template builds while the documents are read and checked.
        making = pool.submit(copies.make_template, first[0])
        for document in read:
            document.read_blocks()
            document.check_links(documents)
            document.check_versions()
            document.check_packages()
            check_translation(document, documents)
            check_answer_key(document)
        if any(kind == "cmd" for document in read for _, kind, _ in document.kinds):
            # While the template builds: Wine's session, and the program
            # built from the source as the sections start with it.
            pool.submit(copies.wine.start)
            pool.submit(copies.wine.program, os.path.join("src", "modifica.cpp"))
        template, status, output = making.result()
        # No section runs the picture: it is written, once they have their
        # template, while they run.
        picture = pool.submit(update_picture, work, failures, writes) if updating and not argv[2:] else None
        if status != 0:
            failures.add(QUICK_START_DOCUMENT, 1, "quick start", f"its first command failed: {first[0]}", output)
        else:
            runs = [pool.submit(run_section, document, blocks, copies, template, number)
                    for document in read for number, blocks in enumerate(document.sections())]
            for run in runs:
                run.result()
            copied = [template] + [copy for document in read for _, copy in document.ran]
            for document in read:
                document.check_claims()
                document.check_registers()
                document.check_paths(copied)
    if copies.wine.started == "":
        copies.wine.stop()
    if updating:
        if picture:
            picture.result()
        for document in read:
            if document.updates or document.claim_updates:
                said = []
                writes.add(document.path, document.updated_text(said), said)
        if not argv[2:]:
            update_link(failures, writes)
            update_run_values(paths, writes)
        # All or nothing: a failed run, or a block not where it was read,
        # leaves every file as it was.
        if failures.lines:
            if expected_before is not None:
                with open(EXPECTED_OUTPUT, "w", encoding="utf-8", newline="") as old:
                    old.write(expected_before)
            print("\n".join(sorted(failures.lines, key=_order)))
            print(f"FAIL: the update wrote nothing: {len(failures.lines)} failure"
                  f"{'s'[:len(failures.lines) != 1]} above")
            return 1
        writes.write()
    if not updating:
        check_run_values([*paths, *(PICTURES if not argv[2:] else ())], failures)
    if failures.lines:
        print("\n".join(sorted(failures.lines, key=_order)))
        return 1
    if updating:
        return 0
    for document in read:
        counts = ", ".join(f"{count} {kind}" for kind, count in sorted(document.counts.items()))
        print(f"{document.path}: every block as shown ({counts})")
    return 0


def _order(line):
    """Failures in document order: by document, then line."""
    found = re.match(r"FAIL: (.*?):(\d+):", line)
    return (found.group(1), int(found.group(2))) if found else (line, 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
