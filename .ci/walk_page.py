"""Walks a step-by-step page in headless Chromium, as a reader would: from
step 1 to the last with the Right arrow key, back with the Previous button,
and to a step named in the address. At every step the page must mark that
step's line and no other, show that step's frames, keep the address at
#step=N, and draw no tie through a box or up another tie's column; nothing
may reach the console. Its "Run to the end of this loop" can be pressed
just where a loop of the innermost call's function holds its line, and
goes to the first step at which that call is at a line outside the loop,
or has returned. Given KIND (reference, value or pointer), the steps
inside Modifica must also say in words what value is, and the first of them
which register brought it. Each in the page's own language (its <html
lang>, en or it), the buttons, the step counter and those words included.

Usage: PYTHONPATH=. python3 .ci/walk_page.py PAGE PROFILE_DIR [KIND]   (from the project's root)

Chromium is driven over its DevTools protocol by tools/chromium.py.
"""

import json
import pathlib
import re
import sys
import time

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
from tools.chromium import Tab  # noqa: E402  (the project's DevTools client, on PYTHONPATH)
from tools.steps.page import unpack  # noqa: E402  (the page packs a heap block's plain elements)


class Failure(Exception):
    pass


STATE = """(() => ({
    marked: [...document.querySelectorAll('[aria-current="true"]')].map(e => e.id),
    frames: [...document.querySelectorAll('.frame:not(.gone) h2')].map(h => h.firstChild.textContent.trim()),
    hash: location.hash,
    previous: document.getElementById('previous').disabled,
    next: document.getElementById('next').disabled,
    printed: document.getElementById('printed').textContent,
    counter: document.getElementById('counter').textContent,
    buttons: [document.getElementById('previous').textContent, document.getElementById('next').textContent],
    loop: [document.getElementById('loop-end').textContent, document.getElementById('loop-end').disabled],
}))()"""

# Each frame's rows as a reader reads them: the variable's name, and all
# the row says beside its box; and the frame's lines on registers.
ROWS = """((said) => [...document.querySelectorAll('.frame:not(.gone)')].map(frame => ({
    function: frame.querySelector('h2').firstChild.textContent.trim(),
    rows: [...frame.querySelectorAll('.variable')].map(row => ({
        name: row.querySelector('.name').lastChild.textContent, text: said(row).replace(/\\s+/g, ' ')})),
    registers: [...frame.querySelectorAll('.register')].map(line => line.innerText.replace(/\\s+/g, ' ')),
})))(row => {
    // A row's words: its own, and the notes and second names drawn after it.
    let text = row.innerText, next = row.nextElementSibling;
    while (next && (next.classList.contains('explain') || next.classList.contains('also'))) {
        text += ' ' + next.innerText;
        next = next.nextElementSibling;
    }
    return text;
})"""

# What the page says, in each language: its buttons, its step counter, the
# printed line before anything is printed, where the words for KIND must be
# inside Modifica (the frame, the row, the words), and the line of the
# register that brought value, with number's address where it holds that.
WORDS = {
    "en": {"buttons": ["\u2190 Previous", "Next \u2192"], "counter": "Step {0} of {1}", "nothing": "nothing yet",
           "loop": "Run to the end of this loop",
           "labels": {"reference": ("main", "number", "also value, in Modifica"),
                      "value": ("Modifica", "value", "a copy of number: a box of its own"),
                      "pointer": ("Modifica", "value", "holds number's address")},
           "register": "{argument} came in the register {name}, which holds {value}",
           "address": ": number's address",
           "where": "About to run line {0}, in {1}:",
           "back": "Back in {1}, in the middle of line {0}: its call has returned, and the rest of the line runs next:",
           "call": "{0} (call {1})", "title_call": ", call {0} \u2014",
           "at": "at line {0}", "calling": "calling, at line {0}",
           "ending": "After this line main returns, and the program ends with status {0}."},
    "it": {"buttons": ["\u2190 Precedente", "Successivo \u2192"], "counter": "Passo {0} di {1}",
           "loop": "Esegui fino alla fine del ciclo",
           "nothing": "ancora niente",
           "labels": {"reference": ("main", "number", "in Modifica si chiama anche value"),
                      "value": ("Modifica", "value", "una copia di number: una casella propria"),
                      "pointer": ("Modifica", "value", "contiene l'indirizzo di number")},
           "register": "{argument} è stato passato nel registro {name}, che contiene {value}",
           "address": ": l'indirizzo di number",
           "where": "Il programma sta per eseguire la riga {0}, in {1}:",
           "back": "Di nuovo in {1}, a metà della riga {0}: la funzione che questa riga ha chiamato è terminata,"
                   " e ora si esegue il resto della riga:",
           "call": "{0} (chiamata {1})", "title_call": ", chiamata {0} \u2014",
           "at": "alla riga {0}", "calling": "in attesa che termini la chiamata della riga {0}",
           "ending": "Dopo questa riga main ritorna, e il programma termina con codice di uscita {0}."},
}


def after_loop(trace, index):
    """Where "Run to the end of this loop" goes from step INDEX (0-based):
    the loop of the innermost call's function of fewest lines that holds
    its line; then the first later step at which that call is at the line
    the loop goes on to, or no longer there, as gdb's until to that line
    stops; the last step, where the run ends first. None where no loop
    holds the line."""
    steps = trace["steps"]
    frames = steps[index]["frames"]
    if not frames:
        return None
    frame = frames[-1]
    held = [loop for loop in trace.get("loops", []) if loop["function"] == frame["function"]
            and loop["lines"][0] <= frame["line"] <= loop["lines"][1]]
    if not held:
        return None
    loop = min(held, key=lambda loop: loop["lines"][1] - loop["lines"][0])
    depth = len(frames) - 1
    for k in range(index + 1, len(steps)):
        there = steps[k]["frames"][depth] if len(steps[k]["frames"]) > depth else None
        if there is None or (there["function"], there["call"]) != (frame["function"], frame["call"]) \
                or there["line"] == loop["after"]:
            return k
    return len(steps) - 1


def check_labels(browser, steps, kind, expect_step, said):
    """The words beside the boxes, at each step inside Modifica, and the
    register that brought value at the first, as SAID (WORDS[language])."""
    inside = [n for n, step in enumerate(steps, 1) if [f["function"] for f in step["frames"]] == ["main", "Modifica"]]
    function, name, words = said["labels"][kind]
    for number in inside:
        browser.evaluate(f"location.hash = '#step={number}'")
        expect_step(browser, number, f"#step={number} in the address")
        drawn = {frame["function"]: frame for frame in browser.evaluate(ROWS)}
        rows = [row["text"] for row in drawn[function]["rows"] if row["name"] == name]
        if not rows or words not in rows[0]:
            raise Failure(f"step {number}: {name}, in {function}, reads {rows}, without the words {words!r}")
        registers = drawn["Modifica"]["registers"]
        if number == inside[0]:
            held = steps[number - 1]["frames"][1].get("registers", [])
            wanted = [said["register"].format(**r) for r in held]
            if kind != "value":
                wanted = [line + said["address"] for line in wanted]
            if not wanted or registers != wanted:
                raise Failure(f"step {number}, Modifica's first, says {registers} of its registers, not {wanted}")
        elif registers:
            raise Failure(f"step {number} still says {registers}, after Modifica's first step")


# What a step shows that the trace says, as a reader reads it: the line
# above the frames, each frame's title, the source's numbered lines, the
# text of every box; and each of those whose text is too faint on what is
# behind it (the contrast ratio of WCAG 2, below 4.5), in the colour scheme
# in force, with the page's own background.
SEEN = """(() => {
    const text = e => e.textContent.replace(/\\s+/g, ' ').trim();
    const rgba = colour => {
        const found = colour.match(/[0-9.]+/g).map(Number);
        return found.length === 3 ? [...found, 1] : found;
    };
    const luminance = colour => {
        const [r, g, b] = colour.slice(0, 3).map(c => c / 255)
            .map(c => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    // The colour behind E: the first background that is not see-through, a
    // part-seen one blended over what is behind it.
    const behind = e => {
        const layers = [];
        for (let at = e; at; at = at.parentElement) {
            const colour = rgba(getComputedStyle(at).backgroundColor);
            if (colour[3] > 0) layers.push(colour);
            if (colour[3] >= 1) break;
        }
        let under = [255, 255, 255];
        layers.reverse().forEach(([r, g, b, a]) => { under = [r, g, b].map((c, i) => c * a + under[i] * (1 - a)); });
        return under;
    };
    const faint = [];
    const read = (e, what) => {
        const fore = luminance(rgba(getComputedStyle(e).color)), back = luminance(behind(e));
        const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
        if (ratio < 4.5) faint.push(what + ' "' + text(e).slice(0, 30) + '" (' + ratio.toFixed(2) + ':1)');
        return text(e);
    };
    const where = read(document.getElementById('where'), 'the line above the frames');
    read(document.getElementById('counter'), 'the step counter');
    const ending = document.getElementById('ending').textContent;
    if (ending) read(document.getElementById('ending'), 'the ending');
    document.querySelectorAll('nav button:enabled').forEach(b => read(b, 'the button'));
    return {
        dark: matchMedia('(prefers-color-scheme: dark)').matches,
        page: luminance(behind(document.body)),
        where,
        ending,
        frames: [...document.querySelectorAll('.frame:not(.gone) h2')].map(h => {
            [...h.children].forEach(part => read(part, 'a frame\\'s title'));
            return read(h, 'a frame\\'s title');
        }),
        lines: [...document.querySelectorAll('#source li')].map(li => [li.id,
            read(li.querySelector('.number'), 'the number of ' + li.id), li.querySelector('.text').textContent]),
        boxes: [...document.querySelectorAll('.box[data-key]')].map(box => {
            const old = box.querySelector('.old'), now = box.querySelector('.new');
            if (old) read(old, 'the old value of ' + box.dataset.key);
            if (now) read(now, 'the new value of ' + box.dataset.key);
            return [box.dataset.key, read(box, 'the box ' + box.dataset.key), old && text(old), now && text(now)];
        }),
        faint,
    };
})()"""


def each_box(step):
    """(key, entry) for every box of STEP that holds a value, keyed as the
    page keys them: the call and the variable (a second one of the same
    name ~2), or the heap block, and the path of its cells."""
    def walk(entry, key, fresh=False):
        fresh = fresh or entry.get("fresh", False)
        if "refers_to" not in entry:
            yield key, dict(entry, fresh=True) if fresh else entry
        for cell in entry.get("cells", []):
            yield from walk(cell, f"{key}/{cell['name']}", fresh)
    for frame in step["frames"]:
        prefix, seen = f"{frame['function']}#{frame['call']}/", {}
        for variable in frame["variables"]:
            seen[variable["name"]] = seen.get(variable["name"], 0) + 1
            count = seen[variable["name"]]
            yield from walk(variable, prefix + variable["name"] + (f"~{count}" if count > 1 else ""))
        for temporary in frame.get("temporaries", []):
            yield prefix + "@" + temporary["address"], temporary
        if "returned_value" in frame:
            yield prefix + "@returned", frame["returned_value"]
    for entry in step.get("statics", []):
        yield from walk(entry, "static@" + (entry["function"] + "::" if "function" in entry else "") + entry["name"])
    for block in step.get("heap", []):
        if not block.get("freed"):
            # A block at an address handed out before is another block.
            again = f"~{block['handed_out']}" if block.get("handed_out", 1) > 1 else ""
            yield from walk(block, "heap@" + block["address"] + again)


def box_text(entry):
    """What a box shows: ? before its first write; for a pointer the address
    it points to, which is its value; else its value."""
    if entry.get("initialised") is False:
        return "?"
    return entry["points_to"] if "points_to" in entry and "size" not in entry else entry.get("value")


def expected_steps(trace, said):
    """For each step, what it must show, from the trace alone: the line
    above the frames, the frames' titles, each box's text, or its value
    before and now where it has changed since a step last showed it, and
    below the last, how the run ended (these pages' runs end by a status)."""
    steps = trace["steps"]
    calls = {}
    for step in steps:
        for frame in step["frames"]:
            calls[frame["function"]] = max(calls.get(frame["function"], 0), frame["call"])
    wanted, last = [], {}
    for step in steps:
        frames = step["frames"]
        named = [said["call"].format(f["function"], f["call"]) if calls[f["function"]] > 1 else f["function"]
                 for f in frames]
        titles = [f["function"] + (said["title_call"].format(f["call"]) if calls[f["function"]] > 1 else "") + " "
                  + said["at" if index == len(frames) - 1 else "calling"].format(f["line"])
                  for index, f in enumerate(frames)]
        boxes = {}
        for key, entry in each_box(step):
            # Each return's result is new, as is a local declared anew.
            before = None if key.endswith("/@returned") or entry.get("fresh") else last.get(key)
            shown = (box_text(entry), entry.get("points_to"))
            changed = before is not None and (box_text(before), before.get("points_to")) != shown
            if not (entry.get("cells") and "size" not in entry):  # a struct or array: its cells are the boxes
                boxes[key] = (box_text(before) + "\u2192", box_text(entry)) if changed else box_text(entry)
            last[key] = entry
        wanted.append({"where": said["back" if step.get("returned") else "where"].format(step["line"], named[-1]),
                       "frames": titles, "boxes": boxes, "ending": ""})
    if trace.get("exit_status") is not None and not trace.get("truncated") and not trace.get("exit_signal"):
        wanted[-1]["ending"] = said["ending"].format(trace["exit_status"])
    return wanted


def check_every_step(browser, trace, said, expect_step):
    """In the light colour scheme and in the dark one: every step as the
    trace has it, in words that can be read on their background, and the
    steps' two ends, where a move outwards stays where it is."""
    steps = trace["steps"]
    wanted = expected_steps(trace, said)
    numbered = [[f"line-{n}", str(n), text] for n, text in enumerate(trace["source"]["lines"], 1)]
    for scheme in ("light", "dark"):
        browser.send("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])
        for number, expected in enumerate(wanted, 1):
            browser.evaluate(f"location.hash = '#step={number}'")
            expect_step(browser, number, f"#step={number} in the address, {scheme}")
            seen = browser.evaluate(SEEN)
            at = f"step {number}, {scheme}"
            if seen["dark"] != (scheme == "dark") or (seen["page"] < 0.5) != (scheme == "dark"):
                raise Failure(f"{at}: the page does not follow the {scheme} colour scheme: its background's"
                              f" luminance is {seen['page']:.2f}")
            if seen["where"] != expected["where"]:
                raise Failure(f"{at}: above the frames the page says {seen['where']!r}, not {expected['where']!r}")
            if seen["ending"] != expected["ending"]:
                raise Failure(f"{at}: below the output the page says {seen['ending']!r} of the ending, not"
                              f" {expected['ending']!r}")
            if seen["frames"] != expected["frames"]:
                raise Failure(f"{at}: the frames are titled {seen['frames']}, not {expected['frames']}")
            if seen["lines"] != numbered:
                marked = steps[number - 1]["line"]
                shown = dict((id_, (n, text)) for id_, n, text in seen["lines"])
                if f"line-{marked}" in shown and shown[f"line-{marked}"][0] != str(marked):
                    raise Failure(f"{at}: the marked line is numbered {shown[f'line-{marked}'][0]}, under"
                                  f" {seen['where']!r}")
                if len(seen["lines"]) != len(numbered):
                    raise Failure(f"{at}: the source shows {len(seen['lines'])} lines, not the trace's {len(numbered)}")
                wrong = next(w for s, w in zip(seen["lines"], numbered) if s != w)
                raise Failure(f"{at}: the source's line {wrong[1]} reads {shown.get(wrong[0])}, not {wrong[1:]}")
            drawn = {key: (text, (old, now) if old else None) for key, text, old, now in seen["boxes"]}
            if set(drawn) != set(expected["boxes"]):
                raise Failure(f"{at}: the page draws the boxes {sorted(drawn)}, not {sorted(expected['boxes'])}")
            for key, box in expected["boxes"].items():
                text, parts = drawn[key]
                if isinstance(box, tuple) and (parts != box or text != "".join(box)):
                    raise Failure(f"{at}: the box {key} shows {text!r}, where the trace has it change from"
                                  f" {box[0][:-1]} to {box[1]}")
                if not isinstance(box, tuple) and (parts or text != box):
                    raise Failure(f"{at}: the box {key} shows {text!r}, not the trace's {box!r}"
                                  + (", unchanged" if parts else ""))
            if seen["faint"]:
                faint = seen["faint"][:4] + [f"and {len(seen['faint']) - 4} more"] * (len(seen["faint"]) > 4)
                raise Failure(f"{at}: too faint to read on its background: {'; '.join(faint)}")
        # The two ends: outwards from the first step or the last, by key or
        # button, the page stays where it is.
        for number, key, button in ((1, ("ArrowLeft", 37), "previous"), (len(steps), ("ArrowRight", 39), "next")):
            browser.evaluate(f"location.hash = '#step={number}'")
            expect_step(browser, number, f"#step={number} in the address, {scheme}")
            browser.key(*key)
            expect_step(browser, number, f"the {key[0]} key at step {number}, {scheme}")
            browser.evaluate(f"document.getElementById('{button}').click()")
            expect_step(browser, number, f"the {button} button at step {number}, {scheme}")
    browser.send("Emulation.setEmulatedMedia", features=[])


# What goes wrong in a narrow window: a panel squeezed to nothing, a row
# that runs off the edge, an address pushed off its variable's row, a tie
# drawn through a box or a label, two ties up one column.
LAYOUT = """(() => {
    const wrong = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) wrong.push('the page is wider than the window');
    const source = document.querySelector('.source').getBoundingClientRect();
    if (source.width < width / 3) wrong.push('the source is ' + Math.round(source.width) + ' px wide');
    document.querySelectorAll('.frame').forEach(frame => {
        const box = frame.getBoundingClientRect();
        if (box.right > width) wrong.push(frame.textContent.slice(0, 20) + ' runs off the edge');
    });
    document.querySelectorAll('.variable .address').forEach(address => {
        const row = address.parentNode.querySelector('.name').getBoundingClientRect();
        const at = address.getBoundingClientRect();
        if (at.top >= row.bottom) wrong.push('the address ' + address.textContent + ' is below its variable');
    });
    // Each tie is straight runs (M x,y H x V y H x): none may pass through a
    // box, a label or a frame's title, and no two may share an upright run.
    const svg = document.getElementById('lines').getBoundingClientRect();
    const solid = [...document.querySelectorAll('.box, .alias, .also, .frame h2, .block-title, .explain, .name, .address')]
        .map(e => [e, e.getBoundingClientRect()]);
    const lanes = new Map();
    document.querySelectorAll('#drawn path').forEach(path => {
        const numbers = path.getAttribute('d').match(/-?[0-9.]+/g).map(Number);
        let [x, y] = numbers;
        const points = [[x, y]];
        numbers.slice(2).forEach((n, i) => {
            if (i % 2 === 0) x = n; else y = n;
            points.push([x, y]);
        });
        for (let i = 1; i < points.length; i++) {
            const [x1, y1] = points[i - 1], [x2, y2] = points[i];
            if (x1 === x2 && y1 !== y2) {
                const lane = Math.round(x1);
                if (lanes.has(lane)) wrong.push('two ties share the column at ' + lane + ' px: ' + lanes.get(lane) + ' and ' + path.dataset.from);
                lanes.set(lane, path.dataset.from);
            }
            const left = Math.min(x1, x2) + svg.left, right = Math.max(x1, x2) + svg.left;
            const top = Math.min(y1, y2) + svg.top, bottom = Math.max(y1, y2) + svg.top;
            solid.forEach(([e, r]) => {
                if (left < r.right - 2 && right > r.left + 2 && top < r.bottom - 2 && bottom > r.top + 2)
                    wrong.push('the tie from ' + path.dataset.from + ' runs through ' + e.className + ' "' + e.textContent.slice(0, 30) + '"');
            });
        }
    });
    return wrong;
})()"""


def main(page, profile, kind=None):
    text = pathlib.Path(page).read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text, re.S)
    trace = unpack(json.loads(found.group(1)))
    steps = trace["steps"]
    language = re.search(r'<html lang="([^"]*)"', text)
    said = WORDS.get(language.group(1) if language else None)
    if said is None:
        print(f"FAIL: {page} is in the language {language and language.group(1)!r}, which the walk has"
              f" no words for ({', '.join(WORDS)})", file=sys.stderr)
        sys.exit(1)
    url = pathlib.Path(page).resolve().as_uri()

    def expect_step(browser, number, how):
        step = steps[number - 1]
        wanted = {"marked": [f"line-{step['line']}"], "frames": [f["function"] for f in step["frames"]],
                  "hash": f"#step={number}", "previous": number == 1, "next": number == len(steps),
                  "printed": step["printed"].rstrip("\n") or said["nothing"],
                  "counter": said["counter"].format(number, len(steps)), "buttons": said["buttons"],
                  "loop": [said["loop"], after_loop(trace, number - 1) in (None, number - 1)]}
        # A change of the address reaches the page a moment later.
        deadline = time.monotonic() + 2
        state = browser.evaluate(STATE)
        while state != wanted and time.monotonic() < deadline:
            time.sleep(0.05)
            state = browser.evaluate(STATE)
        if state != wanted:
            raise Failure(f"{how}: the page shows {state}, not step {number}: {wanted}")

    browser = Tab(profile)
    try:
        for domain in ("Page", "Runtime", "Log"):
            browser.send(f"{domain}.enable")
        browser.send("Page.navigate", url=url)
        browser.wait_for("Page.loadEventFired")
        expect_step(browser, 1, "opened with no step in its address")
        for number in range(2, len(steps) + 1):
            browser.key("ArrowRight", 39)
            expect_step(browser, number, f"the Right arrow key to step {number}")
            wrong = browser.evaluate(LAYOUT)
            if wrong:
                raise Failure(f"step {number}: {'; '.join(wrong)}")
        browser.key("ArrowRight", 39)
        expect_step(browser, len(steps), "the Right arrow key at the last step")
        browser.evaluate("document.getElementById('previous').click()")
        expect_step(browser, len(steps) - 1, "the Previous button")
        browser.key("ArrowLeft", 37)
        expect_step(browser, len(steps) - 2, "the Left arrow key")
        # With another key held, an arrow is the browser's or the reader's
        # own (Alt+Left goes back, Shift+Right selects), not a step.
        for held in Tab.MODIFIERS:
            for arrow in (("ArrowLeft", 37), ("ArrowRight", 39)):
                browser.key(*arrow, held=(held,))
                expect_step(browser, len(steps) - 2, f"{held}+{arrow[0]}, which must not move a step")
        # The slider, moved as a reader drags it: to the last step, then the first.
        for number in (len(steps), 1):
            browser.evaluate(f"(go => {{ go.value = '{number}'; go.dispatchEvent(new Event('input')); }})"
                             "(document.getElementById('go'))")
            expect_step(browser, number, f"the slider moved to step {number}")
        for asked, shown in (("2", 2), (str(len(steps) + 5), len(steps)), ("0", 1)):
            browser.evaluate(f"location.hash = '#step={asked}'")
            expect_step(browser, shown, f"#step={asked} in the address")
        # Opened afresh, not a move within the page.
        for address in ("about:blank", url + "#step=3"):
            browser.send("Page.navigate", url=address)
            browser.wait_for("Page.loadEventFired")
        expect_step(browser, 3, "opened at #step=3")
        # Run to the end of the loop, from each step where it can be pressed.
        for number in range(1, len(steps) + 1):
            target = after_loop(trace, number - 1)
            if target in (None, number - 1):
                continue
            browser.evaluate(f"location.hash = '#step={number}'")
            expect_step(browser, number, f"#step={number} in the address")
            browser.evaluate("document.getElementById('loop-end').click()")
            expect_step(browser, target + 1, f"Run to the end of this loop at step {number}")
        inside = next((n for n, step in enumerate(steps, 1) if len(step["frames"]) > 1), 1)
        for width in (1100, 760, 420):
            browser.send("Emulation.setDeviceMetricsOverride", width=width, height=800,
                         deviceScaleFactor=1, mobile=False)
            browser.evaluate(f"location.hash = '#step={inside}'")
            expect_step(browser, inside, f"#step={inside} at {width} px")
            # The resize reaches the page's handler before the next frames are drawn.
            browser.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")
            wrong = browser.evaluate(LAYOUT)
            if wrong:
                raise Failure(f"at {width} px, step {inside}: {'; '.join(wrong)}")
        check_every_step(browser, trace, said, expect_step)
        if kind:
            check_labels(browser, steps, kind, expect_step, said)
        said = browser.console()
        if said:
            raise Failure(f"the console got: {said}")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        browser.close()
    print(f"walked all {len(steps)} steps with the arrow keys, the Previous button and the address;"
          " laid out at 1100, 760 and 420 px; each step as its trace has it, light and dark")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
