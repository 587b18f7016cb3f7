"""Checks a step-by-step page: the trace it carries, and what Chromium drew.

Usage:
    check_page.py trace PAGE KIND OUTPUT HOST
                                           checks the trace in PAGE for KIND
                                           (reference, value or pointer) and
                                           the program's OUTPUT file (- for
                                           none), drawn on HOST (linux, or
                                           wine for a Windows build); prints
                                           the step to open, inside Modifica,
                                           and how many steps there are
    check_page.py dom DOM PAGE KIND STEP   checks DOM, the page as Chromium
                                           left it at #step=STEP
    check_page.py end PAGE HOW             checks that the run in PAGE ended
                                           at Modifica's line as HOW says:
                                           crash (by SIGSEGV) or loop (cut
                                           short)
Exits 1, saying why, at the first thing that is wrong.
"""

import html.parser
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
# The project's root, where tools.steps is, whether or not PYTHONPATH names it.
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tools.steps.page import unpack  # noqa: E402

# What the program prints, before the call and after it, as the tests
# expect it: by value, the second line is the first again.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "expected-stdout.txt"),
          encoding="utf-8") as expected:
    FIRST, CHANGED = expected.read().splitlines()
# What main prints with each way of passing number.
OUTPUT = {"reference": f"{FIRST}\n{CHANGED}\n", "value": f"{FIRST}\n{FIRST}\n", "pointer": f"{FIRST}\n{CHANGED}\n"}
# number after the call, and value at the last step inside Modifica.
AFTER = {"reference": CHANGED, "value": FIRST, "pointer": CHANGED}
# The lines the run stops at, in order, by what each holds: main's first
# three, Modifica's two, main's last three.
ORDER = [f"int number = {FIRST};", f"// prints {FIRST}", "Modifica(", "value +=", "}", f"// prints {CHANGED}",
         "return CloseOutput();", "}"]
# The register of the first argument, by the host's calling convention.
REGISTER = {"linux": "rdi", "wine": "rcx"}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def read_trace(page):
    with open(page, encoding="utf-8") as file:
        text = file.read()
    found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text, re.S)
    expect(found, f"{page} holds no trace")
    # As trace.py wrote it: the page packs a heap block's plain elements.
    return unpack(json.loads(found.group(1)))


def variable(frame, name):
    found = [v for v in frame["variables"] if v["name"] == name]
    expect(len(found) == 1, f"{frame['function']} at line {frame['line']} has no one {name}")
    return found[0]


def check_trace(page, kind, output_file, host):
    trace = read_trace(page)
    steps = trace["steps"]
    lines = trace["source"]["lines"]
    expect(trace.get("drawn_from") == host, f"the page says it was drawn from {trace.get('drawn_from')}, not {host}")
    expect(not trace.get("truncated"), "the run was cut short")
    expect(trace.get("exit_status") == 0, f"the program's status is {trace.get('exit_status')}, not 0")
    printed = OUTPUT[kind]
    if output_file != "-":
        # Read as text: a Windows program's line ends are CR LF.
        with open(output_file, encoding="utf-8") as file:
            printed = file.read()
    expect(printed == OUTPUT[kind], f"the program printed {printed!r}, not {OUTPUT[kind]!r}")
    for number, step in enumerate(steps, 1):
        expect(printed.startswith(step["printed"]),
               f"step {number} shows {step['printed']!r} printed, not a part of {printed!r}")
        if number > 1:
            expect(step["printed"].startswith(steps[number - 2]["printed"]), f"step {number} forgets what was printed")
        expect(1 <= step["line"] <= len(lines), f"step {number} is at line {step['line']}, not in the source")
        expect(step["frames"] and step["frames"][0]["function"] == "main", f"step {number} is not under main")
        expect(step["frames"][-1]["line"] == step["line"], f"step {number}'s line is not its innermost frame's")
    stops = [lines[step["line"] - 1].strip() for step in steps]
    expect(len(stops) == len(ORDER) and all(text in stop for text, stop in zip(ORDER, stops)),
           f"the run stops at the lines {[step['line'] for step in steps]}: {stops}")
    expect(lines[steps[0]["line"] - 1].strip() == ORDER[0], "the first step is not main's first line")
    expect(lines[steps[-1]["line"] - 1].strip() == "}", "the last step is not main's end")
    expect(steps[0]["frames"][0]["variables"] == [], "number shows before its declaration has run")
    expect(steps[0]["printed"] == "", f"the first step shows {steps[0]['printed']!r} printed")
    expect(steps[-1]["printed"] == OUTPUT[kind],
           f"the last step shows {steps[-1]['printed']!r} printed, not {OUTPUT[kind]!r}")

    inside = [n for n, step in enumerate(steps) if [f["function"] for f in step["frames"]] == ["main", "Modifica"]]
    expect(inside, "no step is inside Modifica, called from main")
    expect(inside == list(range(inside[0], inside[-1] + 1)), "the steps inside Modifica are not one call")
    before, after = steps[inside[0] - 1], steps[inside[-1] + 1]
    number = variable(before["frames"][0], "number")
    expect(number["value"] == FIRST, f"number is {number['value']} before the call")
    for n in inside:
        expect(steps[n]["printed"] == FIRST + "\n", f"step {n + 1}, inside Modifica, shows {steps[n]['printed']!r} printed")
        main, modifica = steps[n]["frames"]
        expect("Modifica(" in lines[main["line"] - 1],
               f"step {n + 1}: main, calling Modifica, is at line {main['line']}, not at the call's")
        number, value = variable(main, "number"), variable(modifica, "value")
        expect(number["address"] and re.fullmatch(r"0x[0-9a-f]+", number["address"]), "number has no address")
        if kind == "reference":
            expect(value.get("refers_to") == number["address"],
                   f"step {n + 1}: value refers to {value.get('refers_to')}, not number's {number['address']}")
            expect(value["value"] == number["value"], f"step {n + 1}: value and number differ")
        elif kind == "value":
            expect("refers_to" not in value, f"step {n + 1}: the copy is a reference")
            expect(value["address"] and value["address"] != number["address"],
                   f"step {n + 1}: the copy is not at an address of its own")
            expect(number["value"] == FIRST, f"step {n + 1}: number changed to {number['value']}")
        else:
            expect(value.get("points_to") == number["address"],
                   f"step {n + 1}: value points to {value.get('points_to')}, not number's {number['address']}")
            expect(value["value"] == number["address"],
                   f"step {n + 1}: the pointer value holds {value['value']}, not number's address {number['address']}")
            expect(value["address"] != number["address"], f"step {n + 1}: the pointer has no box of its own")
        # What the call line passed, for the page's label on value.
        passed = "&number" if kind == "pointer" else "number"
        expect(value.get("passed") == passed, f"step {n + 1}: value was passed {value.get('passed')!r}, not {passed!r}")
        # The register that brought value, at the call's first step only.
        registers = modifica.get("registers", [])
        if n == inside[0]:
            brought = FIRST if kind == "value" else number["address"]
            wanted = [{"name": REGISTER[host], "argument": "value", "value": brought}]
            expect(registers == wanted, f"step {n + 1}, Modifica's first, shows the registers {registers}, not {wanted}")
        else:
            expect(not registers, f"step {n + 1} shows the registers {registers}, after Modifica's first step")
    last_value = variable(steps[inside[-1]]["frames"][1], "value")
    if kind == "value":
        expect(last_value["value"] == CHANGED,
               f"the copy is {last_value['value']} at the end of Modifica, not {CHANGED}")
    number = variable(after["frames"][0], "number")
    expect(number["value"] == AFTER[kind], f"number is {number['value']} after the call, not {AFTER[kind]}")
    return inside[-1] + 1, len(steps)


class Dom(html.parser.HTMLParser):
    """What the check needs of the page as drawn."""

    def __init__(self):
        super().__init__()
        self.current, self.frames, self.boxes, self.also, self.paths, self.remote = [], [], [], [], [], []
        self.in_title = self.in_also = self.in_style = self.in_printed = False
        self.printed = None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        classes = (attributes.get("class") or "").split()
        if attributes.get("aria-current") == "true":
            self.current.append(attributes.get("id"))
        for name in ("src", "href", "xlink:href", "action", "poster", "data"):
            if re.match(r"\s*(https?:)?//", attributes.get(name) or "", re.I):
                self.remote.append(attributes[name])
        if tag == "div" and "frame" in classes and "gone" not in classes:
            self.frames.append("")
        if tag == "h2" and self.frames:
            self.in_title = True
        if tag == "span" and "box" in classes:
            self.boxes.append(attributes)
        if tag == "span" and "also" in classes:
            self.also.append("")
            self.in_also = True
        if tag == "path":
            self.paths.append(attributes)
        self.in_style = tag == "style"
        if attributes.get("id") == "printed":
            self.in_printed, self.printed = True, ""

    def handle_endtag(self, tag):
        if tag == "h2":
            self.in_title = False
        if tag == "span":
            self.in_also = False
        if tag == "style":
            self.in_style = False
        if tag == "pre":
            self.in_printed = False

    def handle_data(self, data):
        if self.in_title and not self.frames[-1]:
            self.frames[-1] = data.strip()
        if self.in_also:
            self.also[-1] += data
        if self.in_printed:
            self.printed += data
        if self.in_style and re.search(r"url\(\s*['\"]?(https?:)?//|@import", data, re.I):
            self.remote.append(data.strip()[:80])


def check_dom(dom_file, page, kind, step):
    trace = read_trace(page)
    wanted = trace["steps"][step - 1]
    with open(dom_file, encoding="utf-8") as file:
        dom = Dom()
        dom.feed(file.read())
    expect(not dom.remote, f"the page loads from the network: {dom.remote}")
    expect(dom.current == [f"line-{wanted['line']}"],
           f"step {step} marks {dom.current or 'no line'}, not just line {wanted['line']}")
    expect(dom.frames == ["main", "Modifica"], f"step {step} shows the frames {dom.frames}")
    expect(dom.printed == wanted["printed"].rstrip("\n"),
           f"step {step} shows {dom.printed!r} printed so far, not {wanted['printed']!r}")
    main, modifica = wanted["frames"]
    number, value = variable(main, "number"), variable(modifica, "value")
    at = {box.get("data-address") for box in dom.boxes}
    expect(number["address"] in at, f"number's box at {number['address']} is not drawn")
    arrows = [p for p in dom.paths if p.get("marker-end")]
    ties = [p for p in dom.paths if p.get("stroke-dasharray")]
    if kind == "reference":
        expect(len(dom.boxes) == 1, f"value has a box of its own: {len(dom.boxes)} boxes")
        expect(any(text.startswith("also value") for text in dom.also), "number's box does not carry the name value")
        expect(ties, "no tie from value to number's box")
    elif kind == "value":
        expect(value["address"] in at and len(dom.boxes) == 2, "the copy is not a box of its own")
        expect(not dom.also, "the copy is drawn as a second name")
    else:
        expect(len(arrows) == 1, f"{len(arrows)} arrows, not one from value to number")


def check_end(page, how):
    trace = read_trace(page)
    last = trace["steps"][-1]
    expect([f["function"] for f in last["frames"]] == ["main", "Modifica"], "the run did not end in Modifica")
    expect("value +=" in trace["source"]["lines"][last["line"] - 1],
           f"the run ended at line {last['line']}, not at Modifica's addition")
    if how == "crash":
        expect(trace["exit_signal"] == "SIGSEGV" and not trace["truncated"],
               f"the run ended by {trace['exit_signal']}, truncated {trace['truncated']}, not by SIGSEGV")
    else:
        expect(trace["truncated"] and trace["exit_signal"] is None and trace["exit_status"] is None,
               "the endless line was not cut short")


def main(argv):
    try:
        if argv[:1] == ["trace"] and len(argv) == 5:
            print(*check_trace(argv[1], argv[2], argv[3], argv[4]))
        elif argv[:1] == ["dom"] and len(argv) == 5:
            check_dom(argv[1], argv[2], argv[3], int(argv[4]))
        elif argv[:1] == ["end"] and len(argv) == 3:
            check_end(argv[1], argv[2])
        else:
            sys.exit(__doc__.strip())
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1:])
