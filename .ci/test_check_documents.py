#!/usr/bin/env python3
"""Faulty documents against the documents check: each must fail, where the
fault is and with the check that found it, and the sound ones must pass.

    PYTHONPATH=. python3 .ci/test_check_documents.py
"""

import contextlib
import io
import os
import re
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
import check_documents as check  # noqa: E402  (the check beside this file)
import run_values  # noqa: E402  (beside it too)

WORK = os.path.join("build", "ci", "check-documents-test")
DOCS = os.path.join(WORK, "documents")
TOP = "../../../../"  # from DOCS back to the project's root
GOOD = "## A\n\n```console\n$ echo ok\nok\n```\n\n"
# The program's values, as the documents check holds marks to them.
HELD = run_values.values()

# A page whose trace is cut short as {cut} says, drawn by a section, and a
# claim on it.
DRAWN = ("Save this as `build/steps/steps.html`:\n\n```html file=build/steps/steps.html\n"
         '<script type="application/json" id="trace">{{"source": {{"file": "src/modifica.cpp", "lines": '
         '["int main()"]}}, "steps": [{{"line": 1, "frames": [{{"function": "main", "call": 1, "line": 1, '
         '"variables": []}}], "printed": ""}}], "truncated": "{cut}", "exit_status": null, "exit_signal": null}}'
         "</script>\n```\n\n```console\n$ test -f build/steps/steps.html\n```\n\n"
         "Step 1 is in main.<!-- trace build/steps/steps.html: step 1 -->\n")
# name: (document, the line and check of the failure it must give, or None
# for a document that must pass)
DOCUMENTS = {
    "sound": (GOOD + "[A](#a) [source](" + TOP + "src/modifica.cpp)\n", None),
    "crlf-sound": (GOOD.replace("\n", "\r\n"), None),
    "crlf-false": ((GOOD + "```console\n$ echo ok\nnot ok\n```\n").replace("\n", "\r\n"), (9, "session")),
    "tildes": (GOOD + "~~~~console\n$ echo ok\nnot ok\n~~~~\n", (9, "session")),
    "in-a-list": (GOOD + "- a step:\n\n  ```console\n  $ echo ok\n  not ok\n  ```\n", (11, "session")),
    "in-a-blockquote": (GOOD + "> ```console\n> $ echo ok\n> not ok\n> ```\n", (9, "session")),
    "four-backticks-sound": (GOOD + "````console\n$ printf '%s\\n' '```'\n```\n````\n", None),
    "four-backticks-false": (GOOD + "````console\n$ printf '%s\\n' '```'\n~~~\n```\n````\n", (9, "session")),
    "fence-indented-three-spaces": (GOOD + "   ```console\n   $ echo ok\n   ok\n   ```\n", None),
    "form-feed-and-line-separator": (GOOD + "a\x0cb \u2028 c\n\n```console\n$ echo ok\nnot ok\n```\n",
                                     (11, "session")),
    "indented": (GOOD + "Text:\n\n    $ echo ok\n    not ok\n", (10, "block kind")),
    "indented-after-fence": ("## A\n\n```console\n$ echo ok\nok\n```\n    $ echo ok\n    not ok\n",
                             (7, "block kind")),
    "fence-in-html": (GOOD + "<details>\n<summary>Answer</summary>\n```console\n$ echo ok\nnot ok\n```\n"
                      "</details>\n", (10, "block kind")),
    "fence-after-html-sound": (GOOD + "<details>\n<summary>Answer</summary>\n\n```console\n$ echo ok\nok\n```\n\n"
                               "</details>\n", None),
    "pre": (GOOD + "<pre>\n$ echo ok\nnot ok\n</pre>\n", (8, "block kind")),
    "never-closed": (GOOD + "```console\n$ echo ok\nok\n", (8, "block kind")),
    "shell-session": (GOOD + "```shell-session\n$ echo ok\nok\n```\n", (8, "block kind")),
    "no-info-string": (GOOD + "```\n$ echo ok\n```\n", (8, "block kind")),
    "no-prompt": (GOOD + "```console\nok\n$ echo ok\nok\n```\n", (8, "session")),
    "untested-unsaid": (GOOD + "Run this:\n\n```sh untested\nxcrun --show-sdk-path\n```\n", (10, "untested")),
    # An untested block holds what cannot run here.
    "untested-runs-here": (GOOD + "Untested:\n\n```sh untested\n$ ls -d src\nsrc\n```\n", (10, "untested")),
    "untested-needs-what-is-missing": (GOOD + "Untested:\n\n```sh untested\n$ xcrun --show-sdk-path\n```\n", None),
    "untested-but-wine-runs-it": (GOOD + "Untested:\n\n```bat untested\n.\\modifica.exe\necho %ERRORLEVEL%\n```\n",
                                  (10, "untested")),
    # A value of the program that the prose restates is marked, and the mark
    # holds the program's value (tests/expected-stdout.txt, the source),
    # whatever a teacher has made them.
    "run-value-marked": (GOOD + f"The second line is `{HELD['after']}`<!-- run: after -->, "
                         f"`value += {HELD['added']}`<!-- run: added -->.\n", None),
    "run-value-stale": (GOOD + f"The second line is `{int(HELD['after']) + 1}`<!-- run: after -->.\n", (8, "run value")),
    "run-value-unmarked": (GOOD + f"The first line is `{HELD['start']}`.\n", (8, "run value")),
    "run-value-unmarked-held": (GOOD + f"After the call,\n`number` holds {HELD['after']}.\n", (9, "run value")),
    "run-value-miscounted": (GOOD + f"In its 32 bits, `number` is {HELD['after']}<!-- run: after -->.\n", (8, "run value")),
    "run-value-kept": (GOOD + "In 32 bits<!-- run: keep -->, `Swap` prints `2 1`<!-- run: keep keep -->.\n", None),
    # Every document shows a session, but one that shows no block at all,
    # such as a worksheet.
    "no-session": ("## A\n\nUntested:\n\n```sh untested\nxcrun --show-sdk-path\n```\n", (1, "session")),
    "no-block-sound": ("## A\n\nWrite your answer here.\n", None),
    # A link to a heading says where it leads.
    "anchor-text-sound": (GOOD + "## On Windows\n\n## On a Mac\n\n[Windows](#on-windows), [a Mac](#on-a-mac), "
                          f"[the README's Quick start]({TOP}README.md#quick-start)\n", None),
    "anchor-text-elsewhere": (GOOD + "## On Windows\n\n## On a Mac\n\n[Windows](#on-a-mac)\n", (12, "anchor")),
    # The file's name says where a link to its title leads, not to a section.
    "anchor-file-name-title": (GOOD + f"[step by step]({TOP}docs/step-by-step.md#drawing-the-run-yourself-on-linux)\n",
                               None),
    "anchor-file-name-section": (GOOD + f"[by value, step by step]({TOP}docs/step-by-step.md#your-own-program)\n",
                                 (8, "anchor")),
    # Steps and lines the prose names, each in a claim's words.
    "claim-unmarked": (GOOD + "It stops at step 5.\n", (8, "claim")),
    "claim-source-sound": (GOOD + 'Line 16 adds.<!-- source src/modifica.cpp: line 16 "value +=" -->\n', None),
    "claim-source-false": (GOOD + 'Line 17 adds.<!-- source src/modifica.cpp: line 17 "value +=" -->\n',
                           (8, "claim")),
    "claim-words-differ": (GOOD + 'Line 17 adds.<!-- source src/modifica.cpp: line 16 "value +=" -->\n',
                           (8, "claim")),
    "claim-unknown-fact": (GOOD + "Step 5.<!-- trace build/steps/steps.html: step 5 is blue -->\n", (8, "claim")),
    "claim-nothing-drawn": (GOOD + "Step 5.<!-- trace build/steps/steps.html: step 5 -->\n", (8, "claim")),
    # A run cut short by its time limit did not end by itself; one cut at
    # the steps the document asks for did.
    "claim-run-out-of-time": (GOOD + DRAWN.format(cut="after 30 seconds"), (18, "claim")),
    "claim-run-out-of-steps": (GOOD + DRAWN.format(cut="after 5 steps"), None),
    "file-unnamed": (GOOD + "Save this:\n\n```text file=a.txt\nhi\n```\n\n```console\n$ cat a.txt\nhi\n```\n",
                     (10, "file named")),
    "file-unused": (GOOD + "Save this as `b.txt`:\n\n```text file=b.txt\nhi\n```\n", (10, "file used")),
    "picture-single-quotes": (GOOD + f"[source]({TOP}src/modifica.cpp) <img src='{TOP}docs/missing.svg'>\n",
                              (8, "picture")),
    "picture-no-quotes": (GOOD + f"[source]({TOP}src/modifica.cpp) <img src={TOP}docs/missing.svg>\n",
                          (8, "picture")),
    # Registers the prose names: the ABI's for the argument it says, and in
    # a listing where the document shows one.
    "register-abi-sound": (GOOD + "On Linux the first argument comes in `%rdi`, on Windows in `rcx`, "
                           "not `rdi`; the second in `rdx`.\n", None),
    "register-abi-false": (GOOD + "On Linux its second argument comes in `%edx`.\n", (8, "register")),
    "register-unlisted": (GOOD + "```console\n$ printf '\\taddl\\t$2, (%%rdi)\\n'\n\taddl\t$2, (%rdi)\n```\n\n"
                          "It adds to the int at the address in `%rdx`.\n", (13, "register")),
    "register-offset": (GOOD + "```console\n$ printf '\\tleaq\\t-4(%%rbp), %%rax\\n'\n\tleaq\t-4(%rbp), %rax\n```\n\n"
                        "It lives 8 bytes below the address in `%rbp`.\n", (13, "register")),
    # A project's path the prose names is there, or a build here makes it.
    "path-sound": (GOOD + "It reads `src/modifica.cpp`, `tests/` and each build tree's `tests/work/CASE`.\n", None),
    "path-missing": (GOOD + "It reads `src/missing.cpp`.\n", (8, "path")),
    # A line "..." stands for what the prose does not explain.
    "dots-hide-explained": (GOOD + "```console\n$ printf 'a\\nb %s 1\\n' =\na\n...\n```\n\nIt prints `b = 1`.\n",
                            (9, "session")),
    "dots-said-sound": (GOOD + "```console\n$ printf 'a\\nb %s 1\\n' =\na\n...\n```\n\n"
                        "Its `...` stands for `b = 1`.\n", None),
    "link-missing-file": (GOOD + f"[a page]({TOP}docs/missing.md)\n", (8, "link")),
    "link-to-a-build": (GOOD + f"[the program]({TOP}build/release/modifica)\n", (8, "link")),
    "link-to-a-folder": (GOOD + f"[the sources]({TOP}src)\n", None),
    "anchor-here": (GOOD + "[there](#b)\n", (8, "anchor")),
    "anchor-in-readme": (GOOD + f"[there]({TOP}README.md#no-such-heading)\n", (8, "anchor")),
    "anchor-in-readme-it": (GOOD + f"[lì]({TOP}README.it.md#no-such-heading)\n", (8, "anchor")),
    "cmake-version": (GOOD + "You need CMake 3.20 or later.\n", (8, "version")),
    "cmake-version-sound": (GOOD + "CMake 3.25 or later; Debian 12 has CMake 3.25.1.\n", None),
    "program-version": (GOOD + "Unpack modifica-0.9.0-windows-x64.zip.\n", (8, "version")),
    "cmake-version-in-words": (GOOD + "You need CMake version 3.20 or later.\n", (8, "version")),
    "schema-version-of-the-file": (GOOD + "This project's presets file is version 5.\n", (8, "version")),
    "bash-version": (GOOD + "The cases need bash 4.2 or later.\n", (8, "version")),
    "online-compiler-version": (GOOD + "Compiler Explorer opens it with GCC 13.2.\n", (8, "version")),
    "online-compiler-major": (GOOD + "The site shows GCC 13's assembly.\n", (8, "version")),
    "debian-compiler-version": (GOOD + "These listings are from Debian's GCC 99.\n", (8, "version")),
    "versions-sound": (GOOD + "CMake version 3.25, schema 6, bash 4.4 or later. Debian 12 has GCC 12.2 and bash 5.2.\n",
                       None),
    "install-without-ninja": (GOOD + "```sh install\nsudo apt-get install cmake g++\n```\n\n"
                              "```console\n$ cmake --build --preset release > /dev/null\n```\n",
                              (13, "install line")),
    "install-with-an-option": (GOOD + "```sh install\nsudo apt-get install -y coreutils\n```\n", (9, "install line")),
    "excerpt-not-the-file": (GOOD + "```cpp excerpt=src/modifica.cpp\nint main()\n{\n    return 7;\n}\n```\n",
                             (8, "excerpt")),
    "output-differs": (GOOD + "```text output=build/release/modifica\n1\nanother line\n```\n", (8, "output")),
    "output-unended": (GOOD + "```console\n$ printf ok\nok\n```\n", (9, "session")),
    "addresses-sound": (GOOD + "```console\n$ printf '%s x\\n%s %s\\n' 0x1234 0x1234 0x5678\n"
                        "0xaaaa x\n... 0xbbbb\n```\n", None),
    "pattern-found-nothing": (GOOD + "```console\n$ echo ok | grep 'k$' | sed -n '/^_Z8M/p'\n_Z8MRi:\n```\n",
                              (9, "session")),
    # What varies from run to run is shown as the table of what varies says.
    "shows-a-process-id": (GOOD + "```console\n$ echo 'Process 4242 stopped'\nProcess 4242 stopped\n```\n",
                           (9, "session")),
    "shows-the-hosts-note": (GOOD + "```console\n$ printf '%s\\n' a '[Thread debugging using libthread_db enabled]'\n"
                             "a\n[Thread debugging using libthread_db enabled]\n```\n", (9, "session")),
    "addresses-not-the-same": (GOOD + "```console\n$ printf '%s %s\\n' 0x1234 0x5678\n0xaaaa 0xaaaa\n```\n",
                               (9, "session")),
    "untested-in-italian": (GOOD + "Untested:\n\n```bat untested\ncl a.cpp\n```\n", None),
    "untested-in-italian.it": (GOOD + "Non provato:\n\n```bat untested\ncl a.cpp\n```\n", None),
    "untested-in-italian-unsaid": (GOOD + "Untested:\n\n```bat untested\ncl a.cpp\n```\n", None),
    "untested-in-italian-unsaid.it": (GOOD + "Provalo:\n\n```bat untested\ncl a.cpp\n```\n", (10, "untested")),
    "lonely.it": (GOOD, (1, "translation")),
    # An Italian page links the Italian twin of a page where there is one,
    # and says "(in inglese)" only of a page in English.
    "links-in-italian": (GOOD, None),
    "links-in-italian.it": (GOOD + f"[la lezione]({TOP}README.it.md), [nel browser]({TOP}README.it.md#nel-browser), "
                            f"[CONTRIBUTING.md]({TOP}CONTRIBUTING.md) (in inglese)\n", None),
    "links-in-english-where-italian": (GOOD, None),
    "links-in-english-where-italian.it": (GOOD + f"[la lezione]({TOP}README.md)\n", (8, "link language")),
    "english-words-for-an-italian-heading": (GOOD, None),
    "english-words-for-an-italian-heading.it": (GOOD + f"[Quick start]({TOP}README.it.md#per-cominciare)\n",
                                                (8, "anchor")),
    "italian-said-english": (GOOD, None),
    "italian-said-english.it": (GOOD + f"[per cominciare]({TOP}README.it.md#per-cominciare),\nin inglese\n",
                                (8, "link language")),
    "non-provato-in-english": (GOOD + "Non provato:\n\n```bat untested\ncl a.cpp\n```\n", (10, "untested")),
    "cmd-two-commands-a-line": (GOOD + "```bat wine\necho a\necho a & echo b\n```\n\n```text printed\na\na\nb\n```\n",
                                (10, "cmd command")),
    "cmd-fenced-otherwise": (GOOD + "```powershell wine\necho a\n```\n", (8, "block kind")),
    "cmd-printed-alone": (GOOD + "```text printed\nok\n```\n", (8, "cmd session")),
}

# Cmd sessions, run under Wine's cmd. The program there is built from the
# section's copy's source as it is when the block runs, and prints the lines
# the tests expect.
with open(os.path.join(HERE, "..", "tests", "expected-stdout.txt"), encoding="utf-8") as expected:
    FIRST, CHANGED = expected.read().splitlines()
PRINTED = f"{FIRST}\n{CHANGED}\n"
CMD = "```bat wine\n.\\modifica.exe\necho %ERRORLEVEL%\n```\n\nIt prints:\n\n```text printed\n" + PRINTED + "0\n```\n"
BY_VALUE = "```console\n$ perl -pi -e 's/int& value/int value/' src/modifica.cpp\n```\n\n"
CMD_DOCUMENTS = {
    "cmd-sound": (GOOD + CMD + "\n```bat wine\n.\\build\\release\\modifica.exe > out.txt\necho %ERRORLEVEL%\n"
                  "type out.txt\n```\n\n```text printed\n0\n" + PRINTED + "```\n\n```bat wine\n.\\modifica.exe >NUL\n```\n",
                  None),
    "cmd-output-differs": (GOOD + CMD.replace(f"{CHANGED}\n0", "another line\n0"), (15, "cmd session")),
    "cmd-line-dropped": (GOOD + CMD.replace(PRINTED + "0", f"{FIRST}\n0"), (15, "cmd session")),
    "cmd-status-differs": (GOOD + CMD.replace(f"{CHANGED}\n0", f"{CHANGED}\n1"), (15, "cmd session")),
    "cmd-output-unshown": (GOOD + "```bat wine\n.\\modifica.exe\n```\n", (8, "cmd session")),
    "cmd-current-source": (GOOD + BY_VALUE + CMD.replace(PRINTED, f"{FIRST}\n{FIRST}\n"), None),
    "cmd-current-source-false": (GOOD + BY_VALUE + CMD, (19, "cmd session")),
    "cmd-line-feed-alone": (GOOD + "Save this as `lf.txt`:\n\n```text file=lf.txt\nhi\n```\n\n"
                            "```bat wine\ntype lf.txt\n```\n\n```text printed\nhi\n```\n", (18, "cmd session")),
    # A status set by one line and shown by the next: the two in one line
    # would show the status from before the first.
    "cmd-status-of-each-line": (GOOD + "```bat wine\ntype missing.txt 2>NUL\necho %ERRORLEVEL%\n"
                                ".\\modifica.exe >NUL\necho %ERRORLEVEL%\n```\n\n```text printed\n1\n0\n```\n", None),
    "cmd-another-program": (GOOD + "```bat wine\n.\\other.exe\n```\n\n```text printed\n1\n3\n```\n", (9, "cmd command")),
    # A shown command ends with 0, or with what the "echo $?" after it
    # shows; a signal never ends it, whatever it printed.
    "status-shown": (GOOD + "```console\n$ sh -c 'echo no; exit 3'\nno\n$ echo $?\n3\n```\n", None),
    "status-unshown": (GOOD + "```console\n$ sh -c 'echo no; exit 3'\nno\n```\n", (9, "session")),
    "status-after-the-next": (GOOD + "```console\n$ sh -c 'exit 3'\n$ true\n$ echo $?\n0\n```\n", (9, "session")),
    # (The shell's word of the kill is what "..." stands for.)
    "killed": (GOOD + "```console\n$ sh -c 'kill -KILL $$'\n...\n$ echo $?\n137\n```\n", (9, "session")),
}
# A document and its translation, NAME.md and NAME.it.md: the translation
# keeps the headings, folded answers and code blocks, in order, and
# translates the prose and the comments of a snippet; the prose keeps its
# numbers and inline code, in any order.
ORIGINAL = ("## A\n\nSave this as `a.cpp`, which returns 0 or 1:\n\n```cpp file=a.cpp\nint main()\n{\n"
            "    const char* site = \"https://example.invalid\";  // where it is\n"
            "    return site[0] == 'h' ? 0 : 1;\n}\n```\n\n"
            "```console\n$ test -s a.cpp && echo ok\nok\n```\n\n"
            "### B\n\n<details>\n<summary>Answer</summary>\n\n```console\n$ echo 3\n3\n```\n\n</details>\n")
TRANSLATION = ("## A\n\nSalva come `a.cpp` questo programma, che restituisce 1 o 0:\n\n```cpp file=a.cpp\n"
               "// un commento che l'originale non ha\nint main() /* il punto d'ingresso */\n{\n"
               "    const char* site = \"https://example.invalid\";    // dov'è\n"
               "    return site[0] == 'h' ? 0 : 1;\n}\n```\n\n"
               "```console\n$ test -s a.cpp && echo ok\nok\n```\n\n"
               "### B\n\n<details>\n<summary>Soluzione</summary>\n\n```console\n$ echo 3\n3\n```\n\n</details>\n")
ANOTHER_BLOCK = "```console\n$ echo 4\n4\n```\n\n"
# name: (the original, the translation, the failure: the document it is in
# ("" or ".it"), its line, and the line of the other document it names; or
# None for a pair that must pass)
TRANSLATIONS = {
    "translated": (ORIGINAL, TRANSLATION, None),
    "block-added-to-the-original": (ORIGINAL.replace("### B", ANOTHER_BLOCK + "### B"), TRANSLATION,
                                    ("", 18, 19)),
    "block-added-to-the-translation": (ORIGINAL, TRANSLATION.replace("### B", ANOTHER_BLOCK + "### B"),
                                       (".it", 19, 18)),
    # "..." shows any lines, so its session passes: only the original holds it.
    "output-changed-in-the-translation": (ORIGINAL, TRANSLATION.replace("echo 3\n3", "echo 3\n..."),
                                          (".it", 24, 23)),
    "code-changed-in-the-translation": (ORIGINAL, TRANSLATION.replace("'h' ? 0", "'h' ? 2"), (".it", 5, 5)),
    "string-changed-after-slashes": (ORIGINAL, TRANSLATION.replace("//example", "//example."), (".it", 5, 5)),
    "kind-changed-in-the-translation": (ORIGINAL, TRANSLATION.replace("```cpp", "```c++"), (".it", 5, 5)),
    "number-changed-in-the-translation-prose": (ORIGINAL, TRANSLATION.replace("1 o 0", "1 o 8"), (".it", 3, 3)),
    "inline-code-dropped-from-the-translation-prose": (ORIGINAL, TRANSLATION.replace("come `a.cpp`", "come a.cpp"),
                                                       (".it", 3, 3)),
    "number-added-to-the-original-prose": (ORIGINAL.replace("Save this", "Save these 2 lines"), TRANSLATION,
                                           (".it", 3, 3)),
    "placeholder-translated": (ORIGINAL.replace("`a.cpp`, which", "`a.cpp` (run `./NAME`), which"),
                               TRANSLATION.replace("`a.cpp` questo", "`a.cpp` (esegui `./NOME`) questo"), None),
    "heading-left-out-of-the-translation": (ORIGINAL, TRANSLATION.replace("### B\n\n", ""), ("", 18, 19)),
    "answer-unfolded-in-the-translation": (ORIGINAL, TRANSLATION.replace("<details>\n<summary>Soluzione</summary>\n\n",
                                                                         "").replace("\n\n</details>", ""),
                                           ("", 20, 21)),
}

WINE_HERE = all(shutil.which(name) or os.access(path, os.X_OK) for name, path in
                [("wine64", "/usr/lib/wine/wine64"), ("x86_64-w64-mingw32-g++", "")])
if WINE_HERE:
    DOCUMENTS.update(CMD_DOCUMENTS)


@unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
class FaultyDocuments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(DOCS)
        cls.paths = {}
        texts = dict((name, text) for name, (text, _) in DOCUMENTS.items())
        for name, (original, translation, _) in TRANSLATIONS.items():
            texts[name], texts[name + ".it"] = original, translation
        for name, text in texts.items():
            cls.paths[name] = os.path.join(DOCS, name + ".md")
            os.makedirs(os.path.dirname(cls.paths[name]), exist_ok=True)
            with open(cls.paths[name], "w", encoding="utf-8", newline="") as document:
                document.write(text)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            check.main(["check_documents.py", os.path.join(WORK, "run"), *cls.paths.values()])
        cls.printed = printed.getvalue()

    def test_each_document(self):
        for name, (_, failure) in DOCUMENTS.items():
            with self.subTest(name):
                found = [line for line in self.printed.splitlines()
                         if line.startswith(f"FAIL: {self.paths[name]}:")]
                if failure is None:
                    self.assertEqual(found, [])
                else:
                    # Its one fault, found where it is, and nothing else.
                    line, which = failure
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith(f"FAIL: {self.paths[name]}:{line}: {which}:"), found)

    def test_each_translation(self):
        for name, (_, _, failure) in TRANSLATIONS.items():
            with self.subTest(name):
                found = [line for line in self.printed.splitlines()
                         if line.startswith((f"FAIL: {self.paths[name]}:", f"FAIL: {self.paths[name + '.it']}:"))]
                if failure is None:
                    self.assertEqual(found, [])
                else:
                    # Its one fault, where it is, naming the place in the other document.
                    which, line, other_line = failure
                    other = self.paths[name + (".it" if which == "" else "")]
                    self.assertEqual(len(found), 1, found)
                    self.assertTrue(found[0].startswith(f"FAIL: {self.paths[name + which]}:{line}: translation:"),
                                    found)
                    self.assertIn(f"{other}:{other_line}", found[0])

    def test_a_differing_output_shows_a_diff(self):
        self.assertIn("-not ok\n+ok", self.printed)

    def test_an_empty_result_names_its_patterns(self):
        self.assertIn(f"FAIL: {self.paths['pattern-found-nothing']}:9: session: $ echo ok | grep 'k$' | sed -n "
                      "'/^_Z8M/p': what it printed differs from what the document shows (it printed nothing: "
                      "its patterns 'k$', '/^_Z8M/p' found nothing)", self.printed)

    def test_what_varies_is_named(self):
        for name, varying in [("shows-a-process-id", "a process id"),
                              ("shows-the-hosts-note", "gdb's note on the host's thread library")]:
            with self.subTest(name):
                found = [line for line in self.printed.splitlines() if line.startswith(f"FAIL: {self.paths[name]}:9:")]
                self.assertEqual(len(found), 1, found)
                self.assertIn(f"a line it shows holds {varying}, which differs", found[0])

    def test_a_failing_excerpt_shows_its_diff(self):
        found = self.printed[self.printed.index(f"FAIL: {self.paths['excerpt-not-the-file']}:"):]
        self.assertIn("\n-    return 7;\n", found.split("\nFAIL: ")[0])

    @unittest.skipUnless(WINE_HERE, "Wine (Debian's wine64) or MinGW-w64 (g++-mingw-w64-x86-64) is not installed")
    def test_a_cmd_session_shows_a_diff_and_its_line_ends(self):
        self.assertIn(f"-{CHANGED}\n+{FIRST}\n", self.printed)
        # A session retried on a busy machine says so on a line of its own, no failure.
        found = [line for line in self.printed.splitlines()
                 if "cmd-line-feed-alone" in line and line.startswith("FAIL: ")]
        self.assertEqual(len(found), 1, self.printed)
        self.assertIn("does not end with CR LF", found[0])


# Two documents of one name in two folders: each section still gets a copy
# of its own, which the mark left by the other would betray.
ONE_AT_A_TIME = {
    "one/same": "## A\n\n```console\n$ test -e mark && echo shared; touch mark; echo fresh\nfresh\n```\n",
    "two/same": "## B\n\n```console\n$ test -e mark && echo shared; touch mark; echo fresh\nfresh\n```\n",
}


@unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
class OneAtATime(unittest.TestCase):
    """Where no mount namespace can be made, the sections run one at a time."""

    def test_each_section_in_its_own_copy(self):
        work = os.path.join(WORK, "one-at-a-time")
        shutil.rmtree(work, ignore_errors=True)
        paths = []
        for name, text in ONE_AT_A_TIME.items():
            paths.append(os.path.join(work, "documents", name + ".md"))
            os.makedirs(os.path.dirname(paths[-1]))
            with open(paths[-1], "w", encoding="utf-8") as document:
                document.write(text)
        printed = io.StringIO()
        check.Copies.side_by_side = False
        try:
            with contextlib.redirect_stdout(printed):
                status = check.main(["check_documents.py", os.path.join(work, "run"), *paths])
        finally:
            check.Copies.side_by_side = True
        self.assertEqual((status, printed.getvalue().count("FAIL")), (0, 0), printed.getvalue())


class Matching(unittest.TestCase):
    CASES = [  # shown, printed, whether they match
        (["a", "...", "b"], ["a", "x", "y", "b"], True),
        (["a", "...", "b"], ["a", "b"], True),
        (["a", "...", "b"], ["a", "x"], False),
        (["at ... end"], ["at any text end"], True),
        (["at ... end"], ["at any text"], False),
        (["0x1234 0x1234"], ["0xfe00 0xfe00"], True),
        (["0x1234 0x1234"], ["0xfe00 0xfe08"], False),
        (["0x1234 0x5678"], ["0xfe00 0xfe00"], False),
        (["...", "0x1234"], ["0x9999", "0xfe00"], True),
        (["0x1234", "...", "0x1234"], ["0xfe00", "0xaaaa", "0xfe00"], True),
        (["0x12"], ["0x13"], False),
    ]

    def test_cases(self):
        for shown, printed, expected in self.CASES:
            with self.subTest(shown=shown, printed=printed):
                self.assertEqual(check.matches(shown, printed), expected)

    def test_an_excerpt_has_no_in_line_dots(self):
        self.assertFalse(check.matches(["a ... b"], ["a x b"], within_lines=False))


class Updating(unittest.TestCase):
    """What the update writes in place of a block, and what a difference shows."""

    HOST_NOTE = ["[Thread debugging using libthread_db enabled]",
                 'Using host libthread_db library "/lib/x86_64-linux-gnu/libthread_db.so.1".']
    CASES = [  # shown, printed, the shown lines written (None: refused)
        (["1", "3"], ["1", "6"], ["1", "6"]),
        (["a", "...", "z"], ["a", "b", "c", "z"], ["a", "...", "z"]),
        (["...", "3"], ["x", "y", "6"], ["...", "6"]),
        # A changed line's address written as the example the kept lines show for it
        (["at 0x1234: 3", "0x1234"], ["at 0xfe00: 6", "0xfe00"], ["at 0x1234: 6", "0x1234"]),
        (["took ... s", "3"], ["took 1.5 s", "6"], ["took ... s", "6"]),
        # What a line's "..." left out stays out where the line changed
        (["100% tests passed, 0 tests failed out of ..."], ["90% tests passed, 4 tests failed out of 40"],
         ["90% tests passed, 4 tests failed out of ..."]),
        (["a", "gone", "b"], ["a", "b"], ["a", "b"]),
        (["a", "b"], ["a", "new", "b"], ["a", "new", "b"]),
        # Addresses that no longer agree: the lines that disagree written
        # from the run, with its addresses where the block shows none of them
        (["0x1234 0x1234"], ["0xfe00 0xfe08"], ["0xfe00 0xfe08"]),
        (["0x1234 a", "0x1234 b"], ["0xfe00 a", "0xfe08 b"], ["0x1234 a", "0xfe08 b"]),
        # ... unless the run's address is the example of another
        (["0x1234 a", "b"], ["0xfe00 a", "0x1234 c"], None),
        # What varies, written as the documents show it
        (["Breakpoint 1 at 0x1201", "...", "1"], ["Breakpoint 1 at 0x1211", *HOST_NOTE, "6"],
         ["Breakpoint 1 at 0x1201", "...", "6"]),
        (["a", "1"], ["a", *HOST_NOTE, "6"], ["a", "...", "6"]),
        (["1", "Process ... stopped"], ["6", "Process 5106 stopped", "Process 5106 exited with status = 0"],
         ["6", "Process ... stopped", "Process ... exited with status = 0"]),
        (["Process 4242 stopped"], ["Process 5106 stopped"], ["Process ... stopped"]),
        # (a process id that the run printed again, in a block written anew)
        (["Process 4242 stopped", "1"], ["Process 4242 stopped", "6"], ["Process ... stopped", "6"]),
        (["1"], ["6", "[New Thread 0x7ffff7a3e640 (LWP 5107)]", "done in 0.52 sec", "(process 5106) tid = 5107"],
         ["6", "[New Thread 0x7ffff7a3e640 (LWP ...)]", "done in ... sec", "(process ...) tid = ..."]),
        (["Current executable set to '.../modifica-debug' (x86_64)."],
         ["Current executable set to '/Users/me/modifica/modifica-debug' (arm64)."],
         ["Current executable set to '.../modifica-debug' (arm64)."]),
    ]

    def test_cases(self):
        for shown, printed, written in self.CASES:
            with self.subTest(shown=shown, printed=printed):
                got, why = check.as_shown(shown, printed)
                self.assertEqual(got, written, why)
                if written is None:
                    self.assertIn("0x1234", why)
                else:
                    self.assertEqual(why, "")
                    self.assertTrue(check.matches(written, printed))

    def test_folders_of_this_run_are_written_as_dots(self):
        place = os.path.join(os.path.abspath(WORK), "some place", "project")
        try:
            check.set_folders([place])
            printed = [f"-- Build files have been written to: {place}/build/release",
                       "Z:" + place.replace("/", "\\") + "\\modifica.exe", f"{place}-other/kept", "/usr/lib/wine"]
            got, why = check.as_shown(["1"], printed)
            self.assertEqual(got, ["-- Build files have been written to: .../build/release", "...\\modifica.exe",
                                   f"{place}-other/kept", "/usr/lib/wine"], why)
            self.assertEqual(check.varies_in(printed[0]), "a folder of this machine")
        finally:
            check.set_folders([])

    def test_a_shown_line_that_holds_what_varies(self):
        for line, varying in [("Process 5106 stopped", "a process id"), ("Process ... stopped", None),
                              (self.HOST_NOTE[1], "gdb's note on the host's thread library"), ("...", None),
                              ("$1 = (int *) 0x7fffffffe54c", None), ("1 of 1 caught, in 2.5 s", "a time"),
                              ("caught (online_link, ... s)", None)]:
            with self.subTest(line):
                self.assertEqual(check.varies_in(line), varying)

    FLUSH = ["...", "    if (std::cout.flush()) {", "        std::cout.rdbuf(nullptr);", "...", "..."]
    EXCERPTS = [  # shown, the file's lines, the excerpt brought to it (None: refused)
        (["...", "    // Adds 2", "    value += 2;", "...", "..."],
         ["int main()", "{", "    // Adds 5", "    value += 5;", "}"],
         ["...", "    // Adds 5", "    value += 5;", "...", "..."]),
        # A line added after a shown one keeps it, though "..." stands before it
        (FLUSH, ["{", "    // the reason", "    if (std::cout.flush()) {", "        std::clog.flush();",
                 "        std::cout.rdbuf(nullptr);", "    }", "}"],
         ["...", "    if (std::cout.flush()) {", "        std::clog.flush();", "        std::cout.rdbuf(nullptr);",
          "...", "..."]),
        # A shown line gone, or another in its place: never dropped
        (FLUSH, ["{", "    if (std::cout.flush()) {", "    }", "}"], None),
        (FLUSH, ["{", "    if (std::cout.flush()) {", "        std::fclose(stdout);", "    }", "}"], None),
    ]

    def test_an_excerpt_follows_its_file(self):
        for shown, source, written in self.EXCERPTS:
            with self.subTest(source=source):
                got, why = check.excerpt_from(shown, source, ["rdbuf(nullptr)", "errno"])
                self.assertEqual(got, written, why)
                if written is None:
                    self.assertIn("`std::cout.rdbuf(nullptr);`", why)
                    self.assertIn("the prose explains `rdbuf(nullptr)`", why)

    def test_a_difference_shows_only_the_lines_that_differ(self):
        shown = ["start", "...", *[f"frame {n} at 0x{n}000" for n in range(10, 40)], "3", "end"]
        printed = ["start", "x", "y", *[f"frame {n} at 0x{n}abc" for n in range(10, 40)], "6", "end"]
        written = check.diff([line + "\n" for line in shown], [line + "\n" for line in printed], "doc")
        self.assertEqual([line for line in written.splitlines() if line[:1] in "-+"],
                         ["--- doc", "+++ printed", "-3", "+6"])
        self.assertIn("  (lines as shown)\n", written)
        self.assertIn("  frame 39 at 0x39000\n= frame 39 at 0x39abc\n", written)
        self.assertIn("  ... (2 lines)\n-3", check.diff(["...\n", "3\n"], ["x\n", "y\n", "6\n"], "doc"))

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
    def test_the_update_writes_each_block_and_then_the_check_passes(self):
        work = os.path.join(WORK, "update")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        path = os.path.join(work, "stale.md")
        stale = ("## A\n\n- a step:\n\n  ```console\n  $ printf '1\\nsix\\n0x1234\\n'\n  1\n  3\n  0xfe00\n"
                 "  $ echo new\n  ```\n\n> ```console\n> $ echo ok; echo took 2 s\n> not ok\n> took ... s\n"
                 "> ```\n\n```cpp excerpt=src/modifica.cpp\nvoid Modifica(int& value)\n{\n    value += 99;\n}\n```\n")
        with open(path, "w", encoding="utf-8") as document:
            document.write(stale)
        with open(os.path.join("src", "modifica.cpp"), encoding="utf-8") as source:
            addition = re.search(r"^    value \+= \d+;$", source.read(), re.M).group()
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = check.main(["check_documents.py", "--update", os.path.join(work, "run"), path])
        self.assertEqual(status, 0, printed.getvalue())
        with open(path, encoding="utf-8") as document:
            self.assertEqual(document.read(), stale.replace("  3\n", "  six\n").replace("  $ echo new\n", "  $ echo new\n  new\n")
                             .replace("> not ok", "> ok").replace("    value += 99;", addition))
        with contextlib.redirect_stdout(printed):
            self.assertEqual(check.main(["check_documents.py", os.path.join(work, "run"), path]), 0,
                             printed.getvalue())
            self.assertEqual(check.main(["check_documents.py", "--update", os.path.join(work, "run"), path]), 0)
        with open(path, encoding="utf-8") as document:
            self.assertEqual(document.read().count("six"), 2)
        # Nothing printed where lines are shown: a pattern that found
        # nothing, which the update refuses to write down.
        blank = os.path.join(work, "blank.md")
        with open(blank, "w", encoding="utf-8") as document:
            document.write("## A\n\n```console\n$ echo ok | grep 'no such line'\nok\n```\n")
        with contextlib.redirect_stdout(printed):
            self.assertEqual(check.main(["check_documents.py", "--update", os.path.join(work, "run"), blank]), 1)
        self.assertIn("found nothing", printed.getvalue())
        with open(blank, encoding="utf-8") as document:
            self.assertIn("\nok\n", document.read())

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
    def test_the_update_drops_no_line_of_an_excerpt(self):
        work = os.path.join(WORK, "excerpt")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        path = os.path.join(work, "excerpt.md")
        text = ("## A\n\nSave this as `close.txt`:\n\n```text file=close.txt\nif (flush) {\n    cout.rdbuf(nullptr);\n"
                "    wcout.rdbuf(nullptr);\n}\n```\n\n```console\n$ grep -c rdbuf close.txt\n2\n```\n\n"
                "```text excerpt=close.txt\nif (flush) {\n    cout.rdbuf(nullptr);\n    clog.rdbuf(nullptr);\n"
                "    wcout.rdbuf(nullptr);\n```\n\nEach `rdbuf(nullptr)` takes a buffer away.\n")
        with open(path, "w", encoding="utf-8") as document:
            document.write(text)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = check.main(["check_documents.py", "--update", os.path.join(work, "run"), path])
        self.assertEqual(status, 1, printed.getvalue())
        self.assertIn(f"FAIL: {path}:17: excerpt: the block is not a part of close.txt, in order; the update cannot "
                      "bring it along: the file no longer holds its line `clog.rdbuf(nullptr);` where it shows it, "
                      "and the update drops no line of an excerpt (the prose explains `rdbuf(nullptr)`)",
                      printed.getvalue())
        with open(path, encoding="utf-8") as document:
            self.assertEqual(document.read(), text)

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
    def test_the_update_writes_what_varies_as_the_table_shows_it(self):
        """A debugger's session whose addresses moved and whose lines
        changed, printing the copy's folder, a process id and the host's
        note: the update writes none of them, and keeps the examples; where
        the run's addresses cannot be shown through the kept examples, it
        names the block and writes nothing."""
        work = os.path.join(WORK, "varying")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        note = " ".join('"' + line.replace('"', '\\"') + '"' for line in self.HOST_NOTE)
        session = ("## A\n\n```console\n"
                   f"$ printf '%s\\n' 'Breakpoint 1 at 0x1211' {note} 'value=@0x7ffe1bc: 10' '$1 = 0x7ffe1bc' "
                   "\"Current executable set to '$PWD/modifica-debug' (x86_64).\" \"Process $$ stopped\"\n"
                   "Breakpoint 1 at 0x1201\n...\nvalue=@0x7ffe54c: 1\n$1 = 0x7ffe54c\n"
                   "Current executable set to '.../modifica-debug' (x86_64).\nProcess ... stopped\n```\n")
        path = os.path.join(work, "debugger.md")
        with open(path, "w", encoding="utf-8") as document:
            document.write(session)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = check.main(["check_documents.py", "--update", os.path.join(work, "run"), path])
        self.assertEqual(status, 0, printed.getvalue())
        with open(path, encoding="utf-8") as document:
            self.assertEqual(document.read(), session.replace("0x7ffe54c: 1\n", "0x7ffe54c: 10\n"))
        with contextlib.redirect_stdout(printed):
            self.assertEqual(check.main(["check_documents.py", os.path.join(work, "run"), path]), 0, printed.getvalue())
        # A new line's address is the example the block shows for another.
        stuck = os.path.join(work, "stuck.md")
        text = "## A\n\n```console\n$ printf '%s\\n' '0xfe00 a' '0x1234 c'\n0x1234 a\nb\n```\n"
        with open(stuck, "w", encoding="utf-8") as document:
            document.write(text)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = check.main(["check_documents.py", "--update", os.path.join(work, "run"), stuck])
        self.assertEqual(status, 1, printed.getvalue())
        self.assertIn(f"FAIL: {stuck}:4: session: $ printf", printed.getvalue())
        self.assertIn("the update cannot bring the block along: it printed 0x1234", printed.getvalue())
        self.assertIn("FAIL: the update wrote nothing", printed.getvalue())
        with open(stuck, encoding="utf-8") as document:
            self.assertEqual(document.read(), text)
        # A ```text output= block, shown byte for byte, cannot show an address.
        output = os.path.join(work, "output.md")
        text = ("## A\n\nSave this as `show.sh`:\n\n```text file=show.sh\n#!/bin/sh\necho at 0x7ffe1bc\n```\n\n"
                "```console\n$ chmod +x show.sh\n```\n\n```text output=show.sh\nat 0x7ffe54c\n```\n")
        with open(output, "w", encoding="utf-8") as document:
            document.write(text)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = check.main(["check_documents.py", "--update", os.path.join(work, "run"), output])
        self.assertEqual(status, 1, printed.getvalue())
        self.assertIn(f"FAIL: {output}:14: output: show.sh prints an address", printed.getvalue())
        with open(output, encoding="utf-8") as document:
            self.assertEqual(document.read(), text)

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
    def test_the_update_writes_nothing_where_a_run_did_not_end_as_it_may(self):
        """A stale block and a run that failed: the update names the run and
        writes neither, Wine's silent failure, and its failure to start cmd
        that it says, once run again."""
        work = os.path.join(WORK, "failed-runs")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "stand-in"))
        real_wine = check._which("wine64") or "/usr/lib/wine/wine64"
        stand_in = os.path.join(work, "stand-in", "wine64")
        with open(stand_in, "w", encoding="utf-8") as script:
            script.write(f'#!/bin/sh\nif [ "$1" = cmd ]; then printf "%s" "$WINE_SAYS"; exit 1; fi\n'
                         f'exec "{real_wine}" "$@"\n')
        os.chmod(stand_in, 0o755)
        stale = "## A\n\n```console\n$ echo new\nold\n```\n\n"
        cases = {  # name: (the run that fails, what the update must say of it)
            "killed": ("```console\n$ sh -c 'echo half; kill -KILL $$'\nhalf\n```\n",
                       "$ sh -c 'echo half; kill -KILL $$': it was ended by signal 9 (status 137), not by itself"),
            "failed": ("```console\n$ sh -c 'echo half; exit 2'\nhalf\n```\n",
                       'it ended with status 2, and no "echo $?" right after it shows a status'),
            "cmd-silent": (CMD, "Wine's cmd ended with status 1"),
            "cmd-cannot-start": (CMD, "Wine's cmd ended with status 1"),
        }
        # What the stand-in prints when it cannot start cmd, as Wine does.
        says_of_wine = {"cmd-cannot-start": "Application could not be started, or no application associated "
                                            "with the specified file.\nShellExecuteEx failed: Internal error.\n"}
        for name, (failing, says) in cases.items():
            with self.subTest(name):
                path = os.path.join(work, name + ".md")
                with open(path, "w", encoding="utf-8") as document:
                    document.write(stale + failing)
                printed = io.StringIO()
                path_before = check.ENV["PATH"]
                check.ENV["PATH"] = os.path.join(os.path.abspath(work), "stand-in") + os.pathsep + path_before
                check.ENV["WINE_SAYS"] = says_of_wine.get(name, "")
                try:
                    with contextlib.redirect_stdout(printed):
                        status = check.main(["check_documents.py", "--update", os.path.join(work, "run"), path])
                finally:
                    check.ENV["PATH"] = path_before
                    del check.ENV["WINE_SAYS"]
                self.assertEqual(status, 1, printed.getvalue())
                self.assertIn(says, printed.getvalue())
                self.assertIn("FAIL: the update wrote nothing", printed.getvalue())
                if name.startswith("cmd-"):
                    self.assertIn("printed nothing of its own and ended with status 1; running it again, once",
                                  printed.getvalue())
                with open(path, encoding="utf-8") as document:
                    self.assertEqual(document.read(), stale + failing)


# A run: main's number, then Modifica's value by reference, by value,
# by pointer, and a copy at number's address, as the tracer records them.
def _step(line, number, value=None, printed=""):
    frames = [{"function": "main", "call": 1, "line": 25,
               "variables": [{"name": "number", "address": "0x10", "value": number}]}]
    if value is not None:
        frames.append({"function": "Modifica", "call": 1, "line": line, "variables": [value],
                       "registers": [{"name": "rdi", "argument": "value", "value": value.get("refers_to", "1")}]})
    return {"line": line, "frames": frames, "printed": printed}


TRACE = {"steps": [_step(25, "1", printed="1\n"),
                   _step(16, "1", {"name": "value", "address": "0x10", "refers_to": "0x10", "value": "1"}),
                   _step(17, "3", {"name": "value", "address": "0x10", "refers_to": "0x10", "value": "3"}),
                   _step(17, "1", {"name": "value", "address": "0x20", "value": "3"}),
                   _step(18, "1", {"name": "value", "address": "0x30", "value": "0x10"}, printed="1\n1\n"),
                   _step(17, "1", {"name": "value", "address": "0x10", "value": "3"}, printed="1\n1\n")]}
# fact: what it must say is wrong ("" for one the trace holds)
TRACE_FACTS = {
    "step 6": "", "step 7": "no step 7",
    "step 2 line 16": "", "step 3 line 16": "stops at line 17",
    "step 2 first of Modifica": "", "step 3 first of Modifica": "not the first",
    "step 1 no Modifica": "", "step 2 no Modifica": "still has a frame",
    "step 3 main.number = 3": "", "step 3 main.number = 1": "is 3", "step 3 main.count = 3": "no variable count",
    "step 3 main.number 1→3": "", "step 4 main.number 1→3": "is 1", "step 3 main.number 3→3": "before it",
    "step 2 Modifica.value is main.number": "", "step 4 Modifica.value is main.number": "refers to None",
    "step 4 Modifica.value own box": "", "step 3 Modifica.value own box": "no box of its own",
    "step 6 Modifica.value own box": "at number's address",
    "step 5 Modifica.value points to main.number": "", "step 4 Modifica.value points to main.number": "holds 3",
    "step 2 rdi holds &main.number": "", "step 2 rdi holds 1": "rdi holds 0x10",
    "step last printed 1 1": "", "step 1 printed 1 1": "has printed '1\\n'",
}


class TraceFacts(unittest.TestCase):
    def test_cases(self):
        for text, wrong in TRACE_FACTS.items():
            with self.subTest(text):
                failures = []
                claim = check.read_claim(check.markdown.Comment(1, f" trace page.html: {text} ", 0),
                                         lambda *failure: failures.append(failure))
                self.assertEqual(failures, [])
                (_, kind, match, step), = claim.facts
                said = check.trace_fact(TRACE, kind, match, step)
                if wrong:
                    self.assertIn(wrong, said)
                else:
                    self.assertEqual(said, "")


# The words a claim covers, and its facts: what the failure says, or None.
CLAIM_WORDS = {
    ("At step 5, number is 3.", "step 5 main.number = 3"): None,
    ("At step 4, number is 3.", "step 5 main.number = 3"): 'says "step 4", and its claim names step 5',
    ("Step 5 is line 16.", "step 5 line 17"): 'says "line 16", and its claim names line 17',
    ("Il passo 5 è alla riga 16.", "step 5 line 17"): 'says "riga 16"',
    ("At step 5, number is 4.", "step 5 main.number = 3"): "says 4",
    ("At step 5, after value += 2, number is 3.", "step 5 main.number = 3"): None,
    ("At step 5 the copy is at 0x7ffe0c.", "step 5 Modifica.value own box"): None,
    ("At step 4, `rdi` brought 1.", "step 4 rdi holds 1"): None,
    ("At step 4, `rsi` brought 1.", "step 4 rdi holds 1"): "says rsi",
    ("At step 4, r8 holds value.", "step 4 Modifica.value own box"): "says r8",
}


class ClaimWords(unittest.TestCase):
    def test_cases(self):
        for (words, facts), wrong in CLAIM_WORDS.items():
            with self.subTest(words):
                failures = []

                class Reader:
                    def fail(self, *failure):
                        failures.append(failure)

                claim = check.read_claim(check.markdown.Comment(1, f" trace page.html: {facts} ", 0), None)
                check.Document.check_claim_words(Reader(), claim, words)
                if wrong:
                    self.assertEqual(len(failures), 1, failures)
                    self.assertIn(wrong, failures[0][2])
                else:
                    self.assertEqual(failures, [])


class Commands(unittest.TestCase):
    def test_cmd_commands(self):
        for command, runs in [
            (".\\modifica.exe", True),
            (".\\build\\release\\modifica.exe > out.txt 2>&1", True),
            (".\\modifica.exe >NUL", True),
            ("echo %ERRORLEVEL%", True),
            ("echo.", True),
            ("type out.txt", True),
            ("modifica.exe", False),  # what runs depends on cmd's search, not the path
            (".\\modifica.exe & echo %ERRORLEVEL%", False),
            (".\\modifica.exe | more", False),
            (".\\modifica.exe && echo ok", False),
            ("echo a ^& b", False),
            (".\\impostor.exe", False),
            ("cmake --build --preset release", False),
            ("fc out.txt expected.txt", False),
        ]:
            with self.subTest(command):
                self.assertEqual(bool(check.CMD_COMMAND.fullmatch(command)), runs)

    def test_program_names(self):
        for command, names in [
            ("a && b | c; FOO=1 d 2>&1 > x", ["a", "b", "c", "d"]),
            ("sed -i 's/a | b/c/' f", ["sed"]),
            ("(cd x && make) > /dev/null", ["cd", "make"]),
        ]:
            with self.subTest(command):
                self.assertEqual(check.program_names(command), names)

    def test_presets_run(self):
        presets, _ = check.build_versions()
        for command, configure, suite in [
            ("cmake --workflow --preset test > /dev/null 2>&1", {"test"}, {"test"}),
            ("cmake --workflow --preset release && build/release/modifica", {"release"}, set()),
            ("cmake --build --preset windows-handout", {"windows"}, set()),
            ("ctest --preset release", {"release"}, {"release"}),
            ("g++ -o x x.cpp", set(), set()),
        ]:
            with self.subTest(command):
                self.assertEqual(check.presets_run(command, presets), (configure, suite))


WORKSHEET = """\
**1.** Run `.\\modifica.exe`. What are the two lines it prints?

**2.** [Exercises](../README.md#exercises), 1: what does it print?

**3.** Exercise 2: write `Swap`.
"""
LESSON = """\
# Lesson

## Exercises

### 1. Predict the output

```console
$ ./predict
3 5 3
```

### 2. Write `Swap`

```console
$ ./swap
1 2
$ ./swap
2 1
```
"""
ANSWER_KEY = "# Answer key\n\n1. `1`, then `3`.\n2. `3 5 3`: a copy.\n3. The program\n   prints `2 1`.\n"


@unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm is not installed (Debian's package cmark-gfm)")
class AnswerKeys(unittest.TestCase):
    def test_cases(self):
        for name, key, worksheet, failures in [
            ("as-the-lesson-shows", ANSWER_KEY, WORKSHEET, []),
            ("an-exercise-answered-with-another-output", ANSWER_KEY.replace("`3 5 3`", "`3 5 5`"), WORKSHEET,
             [(4, "task 2 answers exercise 1 with the output 3 5 5")]),
            ("a-line-the-answer-run-does-not-print", ANSWER_KEY.replace("`2 1`", "`1 2`"), WORKSHEET,
             [(5, "task 3 answers exercise 2 with the output 1 2")]),
            ("an-exercise-the-lesson-does-not-run", ANSWER_KEY + "4. It prints `2 2`.\n",
             WORKSHEET + "\n**4.** Exercise 9: which is wrong?\n",
             [(7, "task 4 sends the class to exercise 9, which README.md does not run")]),
            ("the-program-answered-out-of-order", ANSWER_KEY.replace("`1`, then `3`", "`3`, then `1`"),
             WORKSHEET,
             [(3, "task 1 runs the program, which prints 1 then 3 (tests/expected-stdout.txt), but its answer "
                  "gives 3 then 1")]),
        ]:
            with self.subTest(name):
                root = os.path.abspath(os.path.join(WORK, "answer-keys", name))
                shutil.rmtree(root, ignore_errors=True)
                for path, text in [("docs/answer-key.md", key), ("docs/worksheet.md", worksheet),
                                   ("README.md", LESSON), ("tests/expected-stdout.txt", "1\n3\n")]:
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                        file.write(text)
                found = []

                class Key:
                    path = "docs/answer-key.md"
                    doc = type("Doc", (), {"source": key})

                    @staticmethod
                    def fail(line, which, why):
                        found.append((line, which, why))

                here = os.getcwd()
                os.chdir(root)
                try:
                    check.check_answer_key(Key)
                finally:
                    os.chdir(here)
                self.assertEqual(len(found), len(failures), found)
                for (line, which, why), (want_line, want_why) in zip(sorted(found), sorted(failures)):
                    self.assertEqual((which, line), ("answer key", want_line))
                    self.assertTrue(why.startswith(want_why), why)


if __name__ == "__main__":
    os.chdir(os.path.dirname(HERE))
    unittest.main()
