#!/usr/bin/env python3
"""The fault replayer against faults of its own, in a small project of its
own: each verdict it must give, and each break of the format it must name.

    python3 .ci/test_replay_faults.py
"""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
import replay_faults as replayer  # noqa: E402  (the replayer beside this file)

# The check of a fault that is caught also holds the copy to what the
# replayer promises: the edit made and committed, untracked files left out.
CAUGHT = """== caught
check: test -z "$(git status --porcelain)" && grep -qx uno a.txt && test ! -e untracked.txt && { echo "FAIL: one is gone"; exit 1; }
says: one is gone
--- a.txt
-one
+uno
"""

VERDICTS = CAUGHT + """
== passes
check: echo all is well
says: one is gone
--- a.txt
-one
+uno

== unsaid
check: echo something else; exit 1
says: one is gone
--- a.txt
-one
+uno

== nothing matched
check: exit 1
says: x
--- a.txt
-one
+uno
--- a.txt
-three
+3

== matched twice
check: exit 1
says: x
--- a.txt
-two
+2
"""

# A check that runs on, with a child in the background, as a server would;
# the child's id goes to PID_FILE.
SLOW = """== slow
check: sleep 60 & echo $! >"PID_FILE"; sleep 60
says: x
--- a.txt
-one
+uno
"""

EDIT = "--- a.txt\n-one\n+uno\n"

# name: (a faults file, the line and words of the failure it must give)
BROKEN = {
    "unknown key": ("== t\ncheck: exit 1\nsay: x\n" + EDIT, 3, "none of check:, says:, --- PATH: say: x"),
    "no check": ("== t\nsays: x\n" + EDIT, 5, "'t' has no check: line"),
    "two checks": ("== t\ncheck: exit 1\ncheck: exit 2\nsays: x\n" + EDIT, 3, "a second check: line"),
    "no says": ("== t\ncheck: exit 1\n" + EDIT, 5, "'t' has no says: line"),
    "empty says": ("== t\ncheck: exit 1\nsays:\n" + EDIT, 3, "an empty says: line"),
    "says a line number": ("== t\ncheck: exit 1\nsays: README.md:12: excerpt\n" + EDIT, 3, "names a line of a document by its number"),
    "no edit": ("== t\ncheck: exit 1\nsays: x\n", 3, "'t' has no edit"),
    "only + lines": ("== t\ncheck: exit 1\nsays: x\n--- a.txt\n+uno\n", 4, "no - line: anchor it"),
    "- after +": ("== t\ncheck: exit 1\nsays: x\n" + EDIT + "-two\n", 7, "a - line after the + lines"),
    "comment in an edit": ("== t\ncheck: exit 1\nsays: x\n" + EDIT + "# why\n", 7, "neither - nor +: # why"),
    "no title": ("==  \ncheck: exit 1\nsays: x\n" + EDIT, 1, "a fault with no title"),
    "outside a fault": ("# fine\ncheck: exit 1\n", 2, "outside a fault"),
    "a path outside": ("== t\ncheck: exit 1\nsays: x\n--- ../a.txt\n-one\n", 4, "not a path inside the project"),
    "a title twice": (CAUGHT + "\n" + CAUGHT, 8, "the title of .ci/faults/t.txt:1 again: caught"),
}


class Replayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.project = tempfile.mkdtemp(prefix="replay-faults-test.")
        cls.addClassCleanup(shutil.rmtree, cls.project)
        with open(os.path.join(cls.project, "a.txt"), "w", encoding="utf-8") as file:
            file.write("one\ntwo\ntwo\n")
        git = ["git", "-C", cls.project, "-c", "user.name=test", "-c", "user.email=test@example.invalid"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "a.txt"], check=True)
        subprocess.run(git + ["commit", "-qm", "a"], check=True)
        with open(os.path.join(cls.project, "untracked.txt"), "w", encoding="utf-8") as file:
            file.write("left out of the copies\n")
        os.makedirs(os.path.join(cls.project, ".ci", "faults"))

    def replay(self, faults, *options):
        """The replayer's status and output, run in the project on FAULTS."""
        with open(os.path.join(self.project, ".ci", "faults", "t.txt"), "w", encoding="utf-8") as file:
            file.write(faults)
        output = io.StringIO()
        before = os.getcwd()
        os.chdir(self.project)
        try:
            with contextlib.redirect_stdout(output):
                status = replayer.main(["replay_faults.py", *options])
        finally:
            os.chdir(before)
        return status, output.getvalue()

    def test_verdicts(self):
        status, output = self.replay(VERDICTS, "work")
        self.assertEqual(status, 1, output)
        for verdict in ("caught (test, ", "s): caught: FAIL: one is gone\n",
                        "FAIL: passed its check: passes (.ci/faults/t.txt:8)\n    all is well\n",
                        "FAIL: failed, but did not say 'one is gone': unsaid (.ci/faults/t.txt:15)\n"
                        "    something else\n",
                        "FAIL: an edit no longer matches the tree: nothing matched (.ci/faults/t.txt:22)\n"
                        "    a.txt (line 28): these lines match nothing:\n        -three\n",
                        "matched twice (.ci/faults/t.txt:32)\n"
                        "    a.txt (line 35): these lines match 2 times, at lines 2, 3:\n        -two\n",
                        "1 of 5 faults caught, in "):
            self.assertIn(verdict, output)
        # Every copy is gone once its fault is judged.
        self.assertEqual(os.listdir(os.path.join(self.project, "work")), [])
        shutil.rmtree(os.path.join(self.project, "work"))

    def test_time_limit(self):
        pid_file = os.path.join(self.project, "child.pid")
        start = time.monotonic()
        status, output = self.replay(SLOW.replace("PID_FILE", pid_file), "--timeout", "1", "work")
        self.assertLess(time.monotonic() - start, 30)
        self.assertEqual(status, 1, output)
        with open(pid_file, encoding="utf-8") as file:
            child = int(file.read())
        for _ in range(50):  # the child stopped too, at most 5 s later
            try:
                os.kill(child, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            self.fail(f"the check's child {child} still runs")
        self.assertIn("FAIL: its check did not end within 1.0 s: slow (.ci/faults/t.txt:1)\n", output)

    def test_all_caught_passes(self):
        status, output = self.replay(VERDICTS, "--match", "^CAUGHT$", "work")
        self.assertEqual((status, output.count("\n")), (0, 2), output)
        self.assertIn("1 of 1 faults caught", output)

    def test_list_runs_nothing(self):
        status, output = self.replay(VERDICTS, "--list", "--match", "match")
        self.assertEqual((status, output),
                         (0, ".ci/faults/t.txt:22: nothing matched\n.ci/faults/t.txt:32: matched twice\n"))

    def test_broken_formats(self):
        for name, (faults, line, words) in BROKEN.items():
            with self.subTest(name):
                status, output = self.replay(faults, "work")
                self.assertEqual(status, 1, output)
                self.assertIn(f"FAIL: .ci/faults/t.txt:{line}: ", output)
                self.assertIn(words, output)


# name: (a file's text, an edit's - and + lines, the text the edit makes, or
# None where its lines match nothing)
HOLES = {
    "a number, written back": ("int n = 10;\nprint 10\nprint 13\n", "-int n = <#1>;\n-print <#1>\n+int n = <#1>;\n+say <#1>\n",
                               "int n = 10;\nsay 10\nprint 13\n"),
    "one hole, one number": ("print 10\nprint 13\n", "-print <#1>\n-print <#1>\n+gone\n", None),
    "two holes, two numbers": ("print 10\nprint 13\n", "-print <#1>\n-print <#2>\n+print <#2>\n+print <#1>\n",
                               "print 13\nprint 10\n"),
    "a whole number only": ("print 10\n", "-print 1<#1>\n+gone\n", None),
    "an address": ("value = 0x7ffe1c (10)\n", "-value = <#1> (<#2>)\n+value = <#1>\n", "value = 0x7ffe1c\n"),
    "no hole, as it was": ("print 10\n", "-print 10\n+print <#1>\n", "print <#1>\n"),
}


class Holes(unittest.TestCase):
    """An edit's <#N> stands for a number a teacher's change moves."""

    def test_holes(self):
        for name, (text, edit, wanted) in HOLES.items():
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="replay-faults-holes.") as root:
                with open(os.path.join(root, "a.txt"), "w", encoding="utf-8") as file:
                    file.write(text)
                fault, = replayer.parse("t.txt", f"== t\ncheck: exit 1\nsays: x\n--- a.txt\n{edit}")
                texts, problems = replayer.edited(fault, root)
                if wanted is None:
                    self.assertIn("these lines match nothing", "".join(problems))
                else:
                    self.assertEqual((texts.get("a.txt"), problems), (wanted, []))


if __name__ == "__main__":
    unittest.main()
