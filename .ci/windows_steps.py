"""The lesson's Windows steps, walked on Linux in an unpacked hand-out, in
the order a document gives them, as a student in the Command Prompt would
type them, as far as Linux can: every cmake line runs as it is written (it
is the same command on Linux, or the walk fails), each Notepad edit is made
as the words after it say (on the line they name, which they show as it is,
so that the line "reads" as they show it), the program that the build made
runs, and `echo %ERRORLEVEL%` gives the status of the command before it.
What each block prints is held to the block the document shows after it
(```text printed, or ```text untested for what needs Windows itself to
show), its Windows spellings read as Linux's (a backslash as a slash,
.obj as .o, no .exe); a cmake line whose status the document does not show
must succeed. Lines that need cl, Visual Studio, PowerShell or the zip's
own modifica.exe are not run: they are Windows' alone (the documents check
runs the zip's program under Wine).

Along the way, what a class relies on: a release build builds modifica
alone, and a test workflow that fails does so by a failed test whose
output it shows.

Usage: PYTHONPATH=. python3 .ci/windows_steps.py UNPACKED WORK_DIR [DOCUMENT...]
  UNPACKED  the unpacked hand-out, left as it is: each document is walked
            in a copy of it of its own, made in WORK_DIR (made anew)
  DOCUMENT  a document of the hand-out (README.md, docs/your-machine.md);
            without one, every Markdown document it holds that shows a
            Windows step
"""

import glob
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
from check_documents import CMD_COMMAND, diff, matches  # noqa: E402  (beside this file)
from tools import markdown  # noqa: E402  (the project's root on PYTHONPATH)

WINDOWS_LANGUAGES = {"bat", "cmd", "powershell", "ps1", "pwsh"}
OUTPUT_INFOS = {"text printed", "text untested"}
TIMEOUT = 600

# A cmake line as Linux runs it too: plain words, no Windows path or
# variable, and cmd's redirections, which the walk makes Linux's.
CMAKE_LINE = re.compile(r"cmake((?:\s+[A-Za-z0-9_.=:/+-]+)*)(?P<redirect>(?:\s*[12]?>\s*(?:NUL|&[12]))*)\s*")
PROGRAM_LINE = re.compile(r"\.\\(?P<path>(?:[A-Za-z0-9_.-]+\\)+modifica\.exe)")
NOTEPAD_LINE = re.compile(r"notepad\s+(?P<path>[A-Za-z0-9_.\\-]+)")
# What only Windows runs: the way into a developer prompt (and the variable
# it is told first), Microsoft's compilers, where, VS Code, and (as
# CMD_COMMAND has them) the zip's own program or one cl built beside the
# sources, with what shows its output.
# The way into the unpacked folder, cd, prints nothing: the walk starts there.
WINDOWS_ONLY = re.compile(r'(?:call|set)\s.*|"[^"]*\\vcvars64\.bat"|(?:cl|clang-cl)\s.*|where\s.*|code\s.*'
                          r'|(?:\.\\)?[A-Za-z0-9_-]+\.exe|powershell\s.*|winget\s.*', re.I)
CHANGE_FOLDER = re.compile(r"cd(?:\s+/d)?\s.*", re.I)
# The words after a Notepad line: the line to change, by its number, and
# what it then reads.
EDIT_LINE = {"en": re.compile(r"\bline (\d+)\b"), "it": re.compile(r"\briga (\d+)\b")}
EDIT_READS = {"en": re.compile(r"\breads `([^`]+)`"), "it": re.compile(r"\bdiventi `([^`]+)`")}
EDIT_CLOSE = {"en": (re.compile(r"\bsave\b", re.I), re.compile(r"\bclose\b", re.I)),
              "it": (re.compile(r"\bsalva\b", re.I), re.compile(r"\bchiudi\b", re.I))}


class Walk:
    """One document's Windows steps, walked in FOLDER, a copy of the hand-out."""

    def __init__(self, document, folder, logs):
        self.document, self.folder, self.logs = document, folder, logs
        self.path = os.path.join(folder, document)
        self.doc = markdown.read(self.path)
        with open(self.path, encoding="utf-8") as file:
            self.lines = file.read().splitlines()
        self.language = "it" if document.endswith(".it.md") else "en"
        self.failures = []
        self.status = None  # of the last command, for echo %ERRORLEVEL%
        self.ran = 0
        self.built = False  # a cmake line of this walk built something

    def fail(self, line, why, details=""):
        self.failures.append(f"FAIL: {self.document}:{line}: the Windows steps: {why}"
                             + (f"\n{details.rstrip()}" if details else ""))

    def blocks(self):
        """(block, the output block after it or None), for each Windows block."""
        blocks = self.doc.blocks
        for index, block in enumerate(blocks):
            words = block.info.split()
            if not words or words[0].lower() not in WINDOWS_LANGUAGES:
                continue
            after = blocks[index + 1] if index + 1 < len(blocks) else None
            yield block, after if after is not None and after.info.strip() in OUTPUT_INFOS else None

    def words_after(self, block):
        """The document's own text between BLOCK and the next block."""
        start = block.line + len(block.text.splitlines()) + 1
        later = [other.line for other in self.doc.blocks if other.line > block.line]
        end = later[0] - 1 if later else len(self.lines)
        # A claim (an HTML comment) is for the documents check; the reader
        # sees only the words.
        return re.sub(r"<!--.*?-->", "", "\n".join(self.lines[start:end]), flags=re.S)

    def run(self):
        for block, shown in self.blocks():
            language = block.info.split()[0].lower()
            commands = [(block.line + 1 + offset, text.strip())
                        for offset, text in enumerate(block.text.splitlines()) if text.strip()]
            if language not in ("bat", "cmd"):
                # PowerShell is never run here; its cmake lines are still
                # the commands Linux runs.
                for line, command in commands:
                    if command.startswith("cmake") and not CMAKE_LINE.fullmatch(
                            re.sub(r"\s*\*>\s*\$null$", "", command)):
                        self.fail(line, f"{command} is not the same command on Linux")
                continue
            printed, complete = [], True
            for number, (line, command) in enumerate(commands):
                kind, output = self.command(block, line, command, number == len(commands) - 1)
                if kind is None:
                    return
                if kind == "windows":
                    complete = False
                printed += output
            if shown is not None and complete:
                self.compare(block, shown, printed)

    def command(self, block, line, command, last):
        """Runs COMMAND of BLOCK, at LINE: ("ran" or "windows", the lines it
        printed), or (None, []) after a failure that ends the walk."""
        cmake = CMAKE_LINE.fullmatch(command)
        if cmake:
            return self.cmake(line, command, cmake)
        if command.startswith("cmake"):
            self.fail(line, f"{command} is not the same command on Linux: a cmake line of a Windows "
                      "block names no Windows path or variable, so that the walk runs it as it is")
            return None, []
        if re.fullmatch(r"echo\s+%ERRORLEVEL%", command, re.I):
            if self.status == "windows":
                return "windows", []
            if self.status is None:
                self.fail(line, "echo %ERRORLEVEL% shows the status of no command the walk ran")
                return None, []
            return "ran", [str(self.status)]
        notepad = NOTEPAD_LINE.fullmatch(command)
        if notepad:
            if not last:
                self.fail(line, f"{command} is followed by another command in its block: Notepad does not "
                          "hold up the prompt, so a pasted block would run it before the edit is saved")
                return None, []
            return ("ran", []) if self.edit(block, line, notepad.group("path").replace("\\", "/")) else (None, [])
        program = PROGRAM_LINE.fullmatch(command)
        if program and self.built:
            return self.program(line, program.group("path"))
        if CHANGE_FOLDER.fullmatch(command):
            return "ran", []
        # What no cmake line of this walk built, such as a document's run of
        # the program that another document's steps build, is Windows' to
        # show (the documents check runs it under Wine).
        if program or WINDOWS_ONLY.fullmatch(command) or CMD_COMMAND.fullmatch(command):
            self.status = "windows"  # what it ends with is Windows' to show
            return "windows", []
        self.fail(line, f"{command}: the walk neither runs it nor knows it for a line that only Windows runs")
        return None, []

    def cmake(self, line, command, found):
        arguments = found.group(1).split()
        dropped = "NUL" in found.group("redirect")
        log = os.path.join(self.logs, f"{self.ran:02d}-{'-'.join(arguments)[:60]}.log".replace("/", "_"))
        self.ran += 1
        print(f"+ {command}   ({self.document}:{line}; in the unpacked hand-out)")
        result = subprocess.run(["cmake", *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT, check=False)
        output = result.stdout.decode("utf-8", "replace")
        with open(log, "w", encoding="utf-8") as file:
            file.write(output)
        self.status = result.returncode
        self.built = self.built or arguments[:1] in (["--build"], ["--workflow"])
        self.held_by_a_class(line, arguments, output, log)
        # Only a status the next line shows may be a failure.
        echoed = self.next_command(line) is not None and \
            re.fullmatch(r"echo\s+%ERRORLEVEL%", self.next_command(line), re.I)
        if result.returncode != 0 and not echoed:
            tail = "\n".join(output.splitlines()[-20:])
            self.fail(line, f"{command} ended with status {result.returncode}, where the lesson shows no failure"
                      f" (the whole log: {log})", tail)
            return None, []
        return "ran", [] if dropped else output.splitlines()

    def next_command(self, line):
        for block in self.doc.blocks:
            texts = block.text.splitlines()
            if block.line < line <= block.line + len(texts):
                rest = [text.strip() for text in texts[line - block.line:] if text.strip()]
                return rest[0] if rest else None
        return None

    def held_by_a_class(self, line, arguments, output, log):
        """A release build builds modifica alone; a failed test workflow
        failed by a test, whose output it shows."""
        if arguments[-2:] == ["--preset", "release"]:
            others = [text for text in output.splitlines() if re.match(r"\[\d+/\d+\] ", text)
                      and not re.search(r" (CMakeFiles/modifica\.dir/\S*|executable modifica)$", text)]
            if others:
                self.fail(line, f"cmake {' '.join(arguments)} builds more than modifica", "\n".join(others))
        if arguments[-2:] == ["--preset", "test"] and arguments[0] == "--workflow" and self.status:
            if "The following tests FAILED" not in output:
                self.fail(line, f"the test workflow failed, but not by a failed test (the whole log: {log})")
            elif not re.search(r"^FAIL: standard output differs$", output, re.M):
                self.failures.append("FAIL: the unpacked hand-out: the test workflow does not show a failed "
                                     f"test's output ({self.document}:{line}; the whole log: {log})")

    def program(self, line, path):
        built = os.path.join(self.folder, *path[:-len(".exe")].split("\\"))
        if not os.path.isfile(built):
            self.fail(line, f"there is no {path[:-len('.exe')].replace(chr(92), '/')} to run: nothing before "
                      "this line built it")
            self.status = None
            return "ran", []
        result = subprocess.run([built], cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TIMEOUT, check=False)
        self.status = result.returncode
        return "ran", (result.stdout + result.stderr).decode("utf-8", "replace").splitlines()

    def edit(self, block, line, path):
        """Makes the edit that the words after BLOCK say: on the line they
        name, which they show as it is, so that it reads as they show."""
        words = self.words_after(block)
        numbers = EDIT_LINE[self.language].findall(words)
        reads = EDIT_READS[self.language].findall(words)
        save, close = EDIT_CLOSE[self.language]
        if len(set(numbers)) != 1 or len(reads) != 1:
            word = "line" if self.language == "en" else "riga"
            result = "reads" if self.language == "en" else "diventi"
            self.fail(line, f'the words after a Notepad line name the one line to change ("{word} N") and show '
                      f'what it then {result} ("{result} `...`"), once each; they name '
                      f"{', '.join(sorted(set(numbers))) or 'no line'} and {len(reads)} result(s)")
            return False
        if not (save.search(words) and close.search(words)):
            self.fail(line, "the words after a Notepad line do not say to save the file and close Notepad "
                      "before the next command")
            return False
        file = os.path.join(self.folder, path)
        with open(file, encoding="utf-8", newline="") as source:
            held = source.read().splitlines(True)
        number = int(numbers[0])
        if not 1 <= number <= len(held):
            self.fail(line, f"{path} has no line {number}")
            return False
        current = held[number - 1].rstrip("\r\n")
        spans = re.findall(r"`([^`]+)`", words)
        if current.strip() not in spans:
            self.fail(line, f"line {number} of {path} reads {current.strip()!r} at this step, which the words "
                      "after the Notepad line do not show as it is", "they show: " + ", ".join(spans))
            return False
        if reads[0] == current.strip():
            self.fail(line, f"the edit leaves line {number} of {path} as it was")
            return False
        indent = current[:len(current) - len(current.lstrip())]
        held[number - 1] = indent + reads[0] + held[number - 1][len(current):]
        with open(file, "w", encoding="utf-8", newline="") as source:
            source.write("".join(held))
        print(f"+ the edit: {path}:{number}: {current.strip()} -> {reads[0]}")
        return True

    def compare(self, block, shown, printed):
        """What BLOCK printed is what SHOWN shows, read as Linux spells it."""
        as_linux = [re.sub(r"\.exe\b", "", re.sub(r"\.obj\b", ".o", text.replace("\\", "/")))
                    for text in shown.text.splitlines()]
        if not matches(as_linux, printed):
            self.fail(shown.line, f"what the block at line {block.line} prints on Linux, in the unpacked "
                      "hand-out, is not what this block shows (its Windows spellings read as Linux's)",
                      diff([text + "\n" for text in as_linux], [text + "\n" for text in printed], self.document))


def shows_windows_steps(path):
    doc = markdown.read(path)
    return any(block.info.split()[:1] and block.info.split()[0].lower() in WINDOWS_LANGUAGES
               for block in doc.blocks)


def main(arguments):
    if len(arguments) < 2:
        sys.exit(__doc__)
    unpacked, work, *documents = arguments
    if not documents:
        documents = sorted(os.path.relpath(path, unpacked)
                           for path in glob.glob(os.path.join(unpacked, "**", "*.md"), recursive=True)
                           if shows_windows_steps(path))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures, walked = [], 0
    for document in documents:
        name = document.replace("/", "_")
        folder = os.path.join(os.path.abspath(work), name)
        shutil.copytree(unpacked, folder, symlinks=True)
        logs = os.path.join(os.path.abspath(work), name + "-logs")
        os.makedirs(logs)
        walk = Walk(document, folder, logs)
        walk.run()
        failures += walk.failures
        walked += walk.ran
        shutil.rmtree(os.path.join(folder, "build"), ignore_errors=True)
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"walked the Windows steps of {', '.join(documents)} in the unpacked hand-out: {walked} cmake lines"
          " ran as the lessons show them")


if __name__ == "__main__":
    main(sys.argv[1:])
