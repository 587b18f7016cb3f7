#!/usr/bin/env python3
"""Fails if a reader who follows a lesson document leaves a file that git
does not ignore: each file a `LANG file=NAME` block has the reader save,
and each file a compiler command of a `console` session writes (its
`-o NAME`, or, with `-c` and no `-o`, an object beside each source).
Each must be ignored by the project's `.gitignore`, so that `git status`
stays clean after the lesson. Asks git itself (`git check-ignore
--no-index`), with no ignore file of the user's own.

Usage: PYTHONPATH=. python3 .ci/check_gitignore.py [DOCUMENT...]   (from the project's root)
    with no DOCUMENT, the lesson's: the READMEs and every page in docs/
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
import documents as project  # noqa: E402  (the lesson's documents, beside this file)
from tools import markdown  # noqa: E402  (the project's root on PYTHONPATH)

# A compiler command's program: g++, clang++, c++ and the cross compilers.
COMPILER = re.compile(r"(?:.*-)?(?:g\+\+|clang\+\+|c\+\+)")
# What ends one command of a line and starts another.
SEPARATORS = {"&&", "||", "|", ";"}
SOURCE = re.compile(r".*\.(?:cpp|cc|cxx|c)")


def commands(line):
    """The words of each command of one shown command line; ValueError
    where the shell's quoting cannot be read."""
    words = shlex.split(line, comments=True)
    found, current = [], []
    for word in words:
        if word in SEPARATORS:
            found.append(current)
            current = []
        else:
            current.append(word)
    found.append(current)
    return [command for command in found if command]


def written(command):
    """The files a compiler command leaves: its -o NAME, or with -c and no
    -o, each source's object; '-' (standard output) is no file."""
    if not command or not COMPILER.fullmatch(os.path.basename(command[0])):
        return []
    outputs, sources, compile_only = [], [], False
    words = iter(command[1:])
    for word in words:
        if word == "-o":
            outputs.append(next(words, "-"))
        elif word.startswith("-o") and len(word) > 2:
            outputs.append(word[2:])
        elif word == "-c":
            compile_only = True
        elif SOURCE.fullmatch(word):
            sources.append(word)
    if not outputs and compile_only:
        outputs = [os.path.splitext(os.path.basename(source))[0] + ".o" for source in sources]
    return [output for output in outputs if output != "-"]


def left(path):
    """Each file a reader of the document leaves, with its line."""
    document = markdown.read(path)
    for block in document.blocks:
        words = block.info.split()
        for word in words[1:]:
            if word.startswith("file="):
                yield block.line, word[len("file="):]
        if words[:1] == ["console"]:
            for command in markdown.session(block)[0]:
                try:
                    parts = commands(command.command)
                except ValueError as error:
                    raise ValueError(f"{path}:{command.line}: cannot read the command's words ({error})") from None
                for part in parts:
                    for name in written(part):
                        yield command.line, name


def main(argv):
    if shutil.which("git") is None:
        print("SKIP: git is not installed, and it alone says what .gitignore ignores")
        return 77
    documents = argv[1:] or project.lesson()
    failures, names = 0, set()
    for path in documents:
        try:
            leaves = list(left(path))
        except ValueError as error:
            print(f"FAIL: {error}")
            failures += 1
            continue
        for line, name in leaves:
            names.add(name)
            ignored = subprocess.run(["git", "-c", f"core.excludesFile={os.devnull}", "check-ignore",
                                      "--no-index", "-q", "--", name],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
            if ignored.returncode == 1:
                print(f"FAIL: {path}:{line}: {name}, which a reader leaves, is not in .gitignore")
                failures += 1
            elif ignored.returncode != 0:
                print(f"FAIL: {path}:{line}: git check-ignore could not say whether {name} is ignored:"
                      f" {ignored.stderr.strip()}")
                failures += 1
    if failures:
        print(f"FAIL: {failures} failure{'s'[:failures != 1]} above: each file a reader leaves must be one that"
              " .gitignore ignores")
        return 1
    print(f"each of the {len(names)} files that the readers of {len(documents)} documents leave is ignored")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
