"""Checks the hand-out's "Run" in headless Chromium, from the unpacked
folder by file://, with the network off, as a class would press it.

    PYTHONPATH=. python3 .ci/check_run_in_page.py [--quick] FOLDER PROFILE [PAGE...]

FOLDER is the unpacked hand-out; PROFILE, Chromium's profile, made anew.
Each PAGE (all of the pages that show a program, if none is named) is
opened, and:
- opened, it has loaded nothing of the compiler;
- each program it shows, Run as it is, prints what the lesson shows it
  printing, with status 0, or fails to compile with errors on the lines
  the lesson shows, and its Check says the same;
- an exercise (Swap's), filled in with the lesson's answer, passes its
  Check, and Run as it is (not yet written) does not;
and on the first page that shows the lesson's source (README.html must,
where it is named or none is), the same widget, edited as a student would
edit it:
- with the `&` deleted, the program prints 1 and 1, and Check says it
  differs;
- a program that reads two numbers prints their sum, and Run again with
  other numbers, the same text, theirs;
- a program that writes to both streams and returns 3 shows both and
  status 3, and is compiled as C++17 with -Wall and -Wextra;
- an endless loop is stopped, with a message, and the page still answers;
- programs that a precompiled header of the standard headers they include
  first could make compile otherwise (an error in a header, notes in one, a
  header included after the code, a comment that a backslash carries on
  over an #include line, a program that uses a header it does not include,
  warnings, a link's error) each Run, edited anew, until its compile has met
  a precompiled header, show just what they show compiled by the compiler
  package's own runClang (the page's modificaRun.reference), which the
  page's faster way must not change.
With --quick, of the lesson's own programs only the source and the one
that does not compile are Run, for a check of a faulty version in seconds.
"""

import json
import os
import pathlib
import re
import shutil
import sys
import time

sys.dont_write_bytecode = True
from tools import chromium, run_in_page  # noqa: E402  (the project's root on PYTHONPATH)

# Seconds a Run may take here before the check gives up: the first loads
# the compiler, on a machine that CI's other stages keep busy. An endless
# loop must be stopped well within the second.
PATIENCE = 600
PATIENCE_ENDLESS = 40
QUICK = ("modifica.cpp", "literal.cpp")

# The lines the program prints, as the update wrote them from its run.
EXPECTED = pathlib.Path(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                        "expected-stdout.txt").read_text(encoding="utf-8").split()
# The edits a student makes, and what each must show.
BY_VALUE = ("void Modifica(int& value)", "void Modifica(int value)")
SUM = "#include <iostream>\n\nint main()\n{\n    int a = 0;\n    int b = 0;\n    std::cin >> a >> b;\n    std::cout << a + b << '\\n';\n}\n"
STREAMS = ("#include <iostream>\n\nint Unused(int parameter)\n{\n    int local;\n    return 0;\n}\n\n"
           "int main()\n{\n    std::cout << __cplusplus << std::endl;\n    std::cerr << \"to the errors\" << std::endl;\n"
           "    return 3;\n}\n")
ENDLESS = "int main()\n{\n    for (;;) {\n    }\n}\n"

# What a compile with a precompiled header must not change, each program
# with what its compile does with the precompiled header of all the standard
# headers it includes first once it has one (the page's data-precompiled):
# loads it, or sets it aside for a compile without, where a message's
# include stack would name it. (Until then, it may load one of the first
# of them, "in part".)
AS_RUN_CLANG = (
    ("an error in a header, whose include stack leads to the program's #include line", "set aside",
     "#include <iostream>\n#include <vector>\n\nint main()\n{\n    std::vector<int&> references;\n}\n"),
    ("an error with notes in a header", "used",
     "#include <iostream>\n\nstruct Point {\n    int x;\n};\n\nint main()\n{\n"
     "    std::cout << Point{1} << std::endl;\n}\n"),
    ("a header included after the code that uses it", "used",
     "#include <cstdio>\n\nint main()\n{\n    std::cout << 1 << std::endl;\n}\n\n#include <iostream>\n"),
    ("an #include line that a backslash makes part of the comment before it", "used",
     "#include <iostream>\n// the next line belongs to this comment \\\n#include <map>\n\nint main()\n{\n"
     "    std::map<int, int> squares{{2, 4}};\n    std::cout << squares[2] << std::endl;\n}\n"),
    ("a program that uses <iostream> and includes only <vector>", "used",
     "#include <vector>\n\nint main()\n{\n    std::vector<int> numbers{1};\n"
     "    std::cout << numbers[0] << std::endl;\n}\n"),
    ("warnings of -Wall and -Wextra", "used", STREAMS),
    ("a function declared and never defined, which the link misses", "used",
     "#include <iostream>\n\nvoid Missing();\n\nint main()\n{\n    Missing();\n}\n"),
)
# Seconds to wait for a program's compile to meet its precompiled header,
# which the page makes while it compiles others.
PATIENCE_PRECOMPILED = 300


class Page:
    def __init__(self, tab, address):
        self.tab = tab
        tab.browser.events.clear()
        tab.send("Page.navigate", url=address)
        tab.wait_for("Page.loadEventFired")
        # The widgets come after the load event.
        deadline = time.monotonic() + 30
        while tab.evaluate("document.documentElement.dataset.run") != "ready" and time.monotonic() < deadline:
            time.sleep(0.05)

    def widgets(self):
        return self.tab.evaluate("[...document.querySelectorAll('.run')].map((box) => box.dataset.file)")

    def fetched(self):
        """What the page asked for since it was opened (a file:// load has
        no entry in the page's own performance timeline)."""
        self.tab.evaluate("new Promise((resolve) => setTimeout(resolve, 500))")
        return [event["params"]["request"]["url"] for event in self.tab.browser.events
                if event.get("method") == "Network.requestWillBeSent"]

    def _box(self, index):
        return f"document.querySelectorAll('.run')[{index}]"

    def edit(self, index, text=None, stdin=None):
        box = self._box(index)
        if text is not None:
            self.tab.evaluate(f"{box}.querySelector('.run-text').value = {json.dumps(text)}")
        if stdin is not None:
            self.tab.evaluate(f"{box}.querySelector('.run-stdin').value = {json.dumps(stdin)}")

    def text(self, index):
        return self.tab.evaluate(f"{self._box(index)}.querySelector('.run-text').value")

    def press(self, index, button, patience=PATIENCE):
        """Presses BUTTON (run, check, reset) of the INDEXth widget and waits
        for it to end; returns what the widget shows."""
        box = self._box(index)
        self.tab.evaluate(f"{box}.querySelector('.run-{button}').click()")
        deadline = time.monotonic() + patience
        while self.tab.evaluate(f"{box}.getAttribute('data-state')") == "running":
            if time.monotonic() > deadline:
                raise TimeoutError(f"a Run was still running after {patience} s")
            time.sleep(0.2)
        return self.tab.evaluate(f"""(box => ({{
            state: box.getAttribute('data-state'), status: box.getAttribute('data-status'),
            verdict: box.getAttribute('data-verdict'),
            stdout: box.querySelector('.run-stdout').textContent,
            stderr: box.querySelector('.run-stderr').textContent,
            messages: box.querySelector('.run-messages').textContent,
            said: box.querySelector('.run-status').textContent,
            judged: box.querySelector('.run-verdict').textContent,
            marked: [...box.querySelectorAll('.run-gutter [data-marked]')]
                .map((line) => [Number(line.textContent), line.dataset.marked]),
            compiler: box.querySelector('.run-compiler').textContent,
            precompiled: box.getAttribute('data-precompiled'),
        }}))({box})""")


def marked(shown, kind):
    return sorted({line for line, how in shown["marked"] if how == kind})


def check_program(page_name, entry, shown):
    """What is wrong with SHOWN, the widget of ENTRY once Run and Checked."""
    where = f"{page_name}: {entry['name']}"
    expected = entry["expected"]
    faults = []
    if expected is None:
        if shown["state"] != "ran" or shown["status"] != "0":
            faults.append(f"{where}: Run did not run it to status 0: {shown['said']} {shown['messages']}")
        return faults
    if expected["kind"] == "output":
        if shown["state"] != "ran":
            faults.append(f"{where}: Run did not run it: {shown['said']} {shown['messages']}")
        elif (shown["stdout"], shown["status"]) != (expected["stdout"], str(expected["status"])):
            faults.append(f"{where}: Run printed {shown['stdout']!r} with status {shown['status']}, where the lesson"
                          f" shows {expected['stdout']!r} with status {expected['status']}")
    else:
        state = "failed" if expected["kind"] == "error" else "ran"
        lines = marked(shown, expected["kind"])
        if shown["state"] != state or lines != expected["lines"]:
            faults.append(f"{where}: Run shows {expected['kind']}s on lines {lines} ({shown['state']}), where"
                          f" the lesson shows them on lines {expected['lines']}: {shown['messages']}")
    if shown["verdict"] != "same":
        faults.append(f"{where}: Check says it is not what the lesson shows: {shown['judged']}")
    return faults


def check_exercise(page_name, page, index, entry, entries):
    """The exercise at widget INDEX: not written, it fails its Check; with the
    answer the page shows (the whole program) written in, it passes."""
    where = f"{page_name}: the exercise {entry['name']}"
    answers = [each["text"] for each in entries if each["name"] == entry["name"] and not each.get("exercise")]
    if not answers:
        return [f"{where} has no answer in the page to fill it in with"]
    faults = []
    shown = page.press(index, "check")
    if shown["verdict"] != "differs":
        faults.append(f"{where}, not yet written, passes its Check: {shown['judged']!r}")
    page.edit(index, text=answers[0])
    shown = page.press(index, "check")
    print(f"{page_name}: {entry['name']}, written in the page: {shown['state']}, status {shown['status']}")
    faults += check_program(page_name, entry, shown)
    return faults


def check_edits(page, index):
    """The lesson's source, at widget INDEX of PAGE, edited as a student would."""
    faults = []
    source = page.text(index)
    if BY_VALUE[0] not in source:
        return [f"the lesson's source in the page has no line {BY_VALUE[0]!r}"]
    page.edit(index, text=source.replace(*BY_VALUE))
    shown = page.press(index, "check")
    # By value, the program prints the number it starts at twice.
    start = EXPECTED[0]
    if (shown["stdout"], shown["status"]) != (f"{start}\n{start}\n", "0"):
        faults.append(f"with the & deleted, Run printed {shown['stdout']!r} with status {shown['status']},"
                      f" not {start} and {start} with status 0")
    if shown["verdict"] != "differs":
        faults.append(f"with the & deleted, Check does not say it differs: {shown['judged']!r}")

    page.edit(index, text=SUM, stdin="2 3\n")
    shown = page.press(index, "run")
    if shown["stdout"] != "5\n":
        faults.append(f"a program adding two numbers of its input \"2 3\" printed {shown['stdout']!r}, not 5")
    page.edit(index, stdin="4 5\n")
    shown = page.press(index, "run")
    if shown["stdout"] != "9\n":
        faults.append(f"the same program, Run again with the input \"4 5\", printed {shown['stdout']!r}, not 9")

    page.edit(index, text=STREAMS, stdin="")
    shown = page.press(index, "run")
    if shown["status"] != "3":
        faults.append(f"a program returning 3 shows status {shown['status']}: {shown['said']}")
    if shown["stderr"] != "to the errors\n":
        faults.append(f"a program writing \"to the errors\" to std::cerr shows {shown['stderr']!r} as its errors")
    if shown["stdout"] != "201703\n":
        faults.append(f"a program printing __cplusplus printed {shown['stdout']!r}: not compiled as C++17")
    # -Wextra warns of the parameter, -Wall of the variable.
    if marked(shown, "warning") != [3, 5] or "-Wunused-parameter" not in shown["messages"] \
            or "-Wunused-variable" not in shown["messages"]:
        faults.append(f"a program with an unused parameter and variable has warnings marked on lines"
                      f" {marked(shown, 'warning')}, not 3 and 5 (-Wextra and -Wall): {shown['messages']}")
    if "-std=c++17 -Wall -Wextra" not in shown["compiler"] or not re.search(r"Clang \d+\.\d+\.\d+", shown["compiler"]):
        faults.append(f"the page does not name the compiler, its version and the lesson's options: {shown['compiler']!r}")

    page.edit(index, text=ENDLESS)
    started = time.monotonic()
    try:
        shown = page.press(index, "run", PATIENCE_ENDLESS)
    except TimeoutError as error:
        return faults + [f"an endless loop was not stopped: {error}"]
    if shown["state"] != "stopped" or "Stopped after" not in shown["said"]:
        faults.append(f"an endless loop was not stopped with a message: {shown['state']}, {shown['said']!r}")
    if page.tab.evaluate("1 + 1") != 2:
        faults.append("the page does not answer after an endless loop")
    print(f"an endless loop stopped after {time.monotonic() - started:.1f} s")

    # Its comparisons Run each text edited anew until it meets a
    # precompiled header, which a page that fails the edits above may never
    # show: they would only wait.
    if not faults:
        faults += check_as_run_clang(page, index)

    page.press(index, "reset")
    if page.text(index) != source:
        faults.append("Reset does not bring back the program's text")
    return faults


def check_as_run_clang(page, index):
    """Each of AS_RUN_CLANG, at widget INDEX of PAGE, once its compile has
    met a precompiled header, shows what runClang's compile shows."""
    faults = []
    for what, loads, text in AS_RUN_CLANG:
        deadline = time.monotonic() + PATIENCE_PRECOMPILED
        runs = 0
        while True:
            # Edited at its end, so that it is compiled again, until the
            # precompiler has made the header.
            edited = text + (f"// Run again: {runs}\n" if runs else "")
            page.edit(index, text=edited, stdin="")
            shown = page.press(index, "run")
            runs += 1
            met = shown["precompiled"] and not shown["precompiled"].endswith(" in part")
            if met or time.monotonic() > deadline:
                break
            time.sleep(1)  # the precompiler's turn
        if shown["precompiled"] != loads:
            faults.append(f"{what}: its compile, Run {runs} times in {PATIENCE_PRECOMPILED} s at most,"
                          f" did with a precompiled header {shown['precompiled'] or 'nothing'}, not {loads}")
        page.tab.evaluate("modificaRun.reference = true")
        try:
            expected = page.press(index, "run")
        finally:
            page.tab.evaluate("modificaRun.reference = false")
        differ = [f"{key} {shown[key]!r}, where runClang's is {expected[key]!r}"
                  for key in ("state", "status", "stdout", "stderr", "messages", "said", "marked")
                  if shown[key] != expected[key]]
        if differ:
            faults.append(f"{what}, compiled with the page's precompiled header ({shown['precompiled']}), shows"
                          f" otherwise than compiled by runClang: {'; '.join(differ)}")
        print(f"{what}: as runClang shows it, after {runs} Runs ({shown['precompiled']})")
    return faults


def main(folder, profile, names, quick):
    folder = os.path.abspath(folder)
    documents = [os.path.relpath(path, folder).replace(os.sep, "/")
                 for path in sorted(pathlib.Path(folder).glob("README*.md")) + sorted(pathlib.Path(folder).glob("docs/*.md"))]
    shown_in = {document[:-len(".md")] + ".html": entries
                for document, entries in run_in_page.programs(folder, documents).items()}
    # CI runs each page as a case of its own: the edits are made on the
    # README's, which shows the lesson's source first, and must still.
    must_edit = not names or "README.html" in names
    names = names or sorted(shown_in)
    shutil.rmtree(profile, ignore_errors=True)
    tab = chromium.Tab(profile)
    faults, edited, runs, said = [], False, 0, []
    try:
        for domain in ("Page", "Runtime", "Log", "Network"):
            tab.send(f"{domain}.enable")
        tab.send("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1,
                 uploadThroughput=-1)
        for name in names:
            entries = shown_in.get(name, [])
            page = Page(tab, pathlib.Path(folder, name).as_uri())
            if [entry["name"] for entry in entries] != page.widgets():
                faults.append(f"{name}: has Run for {page.widgets()}, where its document shows"
                              f" {[entry['name'] for entry in entries]}")
                continue
            early = [url for url in page.fetched() if "/run/" in url and not url.endswith("/run/run.js")]
            if early:
                faults.append(f"{name}: opened, with no Run pressed, it loaded {early}")
                continue
            for index, entry in enumerate(entries):
                if quick and entry["name"] not in QUICK:
                    continue
                if entry.get("exercise"):
                    faults += check_exercise(name, page, index, entry, entries)
                    continue
                started = time.monotonic()
                shown = page.press(index, "check" if entry["expected"] else "run")
                runs += 1
                print(f"{name}: {entry['name']}: {shown['state']}, status {shown['status']}, "
                      f"{time.monotonic() - started:.1f} s")
                faults += check_program(name, entry, shown)
            sources = [index for index, entry in enumerate(entries) if entry["name"] == "modifica.cpp"]
            if sources and not edited and must_edit:
                edited = True
                faults += check_edits(page, sources[0])
            said += [f"{name}: {text}" for text in tab.console()]
    finally:
        tab.close()
    if said:
        faults.append(f"the pages wrote to the console: {said}")
    if not edited and must_edit:
        faults.append(f"no page of {names} shows the lesson's source, to edit")
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"the pages' Run: {runs} programs of the lesson as it shows them, and the edits, in {folder}")


if __name__ == "__main__":
    quick = sys.argv[1:2] == ["--quick"]
    arguments = sys.argv[1 + quick:]
    if len(arguments) < 2:
        sys.exit(__doc__.strip())
    main(arguments[0], arguments[1], arguments[2:], quick)
