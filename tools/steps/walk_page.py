"""Walks a step-by-step page in headless Chromium, as a reader would: from
step 1 to the last with the Right arrow key, back with the Previous button,
and to a step named in the address. At every step the page must mark that
step's line and no other, show that step's frames, and keep the address at
#step=N; nothing may reach the console.

Usage: walk_page.py PAGE PROFILE_DIR

Chromium is driven over its DevTools protocol on a pipe
(--remote-debugging-pipe): messages are JSON, each ended by a NUL byte, in
on file descriptor 3 and out on 4.
"""

import json
import os
import pathlib
import re
import select
import subprocess
import sys
import time

TIMEOUT = 30


class Failure(Exception):
    pass


class Browser:
    def __init__(self, profile):
        to_browser, self.commands = os.pipe()
        self.replies, from_browser = os.pipe()

        def pipes():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={profile}", "--host-resolver-rules=MAP * ~NOTFOUND",
             "--remote-debugging-pipe", "--window-size=1100,800", "about:blank"],
            pass_fds=(3, 4), preexec_fn=pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.last_id = 0
        self.session = None
        self.events = []

    def read(self):
        while b"\0" not in self.buffer:
            if not select.select([self.replies], [], [], TIMEOUT)[0]:
                raise RuntimeError(f"chromium said nothing for {TIMEOUT} s")
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, **params):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.read()
            if reply.get("id") == self.last_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_for(self, method):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            for index, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(index)
            self.events.append(self.read())
        raise RuntimeError(f"no {method} within {TIMEOUT} s")

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def key(self, name, code):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", type=kind, key=name, code=name,
                      windowsVirtualKeyCode=code, nativeVirtualKeyCode=code)

    def console(self):
        """What reached the console, and the page's uncaught errors."""
        said = []
        for event in self.events:
            if event.get("method") == "Runtime.exceptionThrown":
                said.append(event["params"]["exceptionDetails"].get("exception", {}).get("description", "an error"))
            elif event.get("method") == "Runtime.consoleAPICalled":
                said.append(" ".join(str(a.get("value", a.get("description"))) for a in event["params"]["args"]))
            elif event.get("method") == "Log.entryAdded":
                said.append(event["params"]["entry"]["text"])
        return said

    def close(self):
        try:
            self.send("Browser.close")
        finally:
            self.process.wait(timeout=TIMEOUT)


STATE = """(() => ({
    marked: [...document.querySelectorAll('[aria-current="true"]')].map(e => e.id),
    frames: [...document.querySelectorAll('.frame:not(.gone) h2')].map(h => h.firstChild.textContent.trim()),
    hash: location.hash,
    previous: document.getElementById('previous').disabled,
    next: document.getElementById('next').disabled,
    printed: document.getElementById('printed').textContent,
}))()"""

# What goes wrong in a narrow window: a panel squeezed to nothing, a row
# that runs off the edge, an address pushed off its variable's row, a
# dashed tie drawn through its own label.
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
    document.querySelectorAll('#drawn path[stroke-dasharray]').forEach(path => {
        const line = path.getBoundingClientRect();
        document.querySelectorAll('.also').forEach(label => {
            const l = label.getBoundingClientRect();
            // The tie may end at the label's edge, not run inside it.
            if (line.left < l.right - 2 && line.right > l.left + 2 && line.top < l.bottom - 2 && line.bottom > l.top + 2)
                wrong.push('the tie runs through its label');
        });
    });
    return wrong;
})()"""


def main(page, profile):
    text = pathlib.Path(page).read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text, re.S)
    steps = json.loads(found.group(1))["steps"]
    url = pathlib.Path(page).resolve().as_uri()

    def expect_step(browser, number, how):
        step = steps[number - 1]
        wanted = {"marked": [f"line-{step['line']}"], "frames": [f["function"] for f in step["frames"]],
                  "hash": f"#step={number}", "previous": number == 1, "next": number == len(steps),
                  "printed": step["printed"].rstrip("\n") or "nothing yet"}
        # A change of the address reaches the page a moment later.
        deadline = time.monotonic() + 2
        state = browser.evaluate(STATE)
        while state != wanted and time.monotonic() < deadline:
            time.sleep(0.05)
            state = browser.evaluate(STATE)
        if state != wanted:
            raise Failure(f"{how}: the page shows {state}, not step {number}: {wanted}")

    browser = Browser(profile)
    try:
        target = browser.send("Target.createTarget", url="about:blank")["targetId"]
        browser.session = browser.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            browser.send(f"{domain}.enable")
        browser.send("Page.navigate", url=url)
        browser.wait_for("Page.loadEventFired")
        expect_step(browser, 1, "opened with no step in its address")
        for number in range(2, len(steps) + 1):
            browser.key("ArrowRight", 39)
            expect_step(browser, number, f"the Right arrow key to step {number}")
        browser.key("ArrowRight", 39)
        expect_step(browser, len(steps), "the Right arrow key at the last step")
        browser.evaluate("document.getElementById('previous').click()")
        expect_step(browser, len(steps) - 1, "the Previous button")
        browser.key("ArrowLeft", 37)
        expect_step(browser, len(steps) - 2, "the Left arrow key")
        for asked, shown in (("2", 2), (str(len(steps) + 5), len(steps)), ("0", 1)):
            browser.evaluate(f"location.hash = '#step={asked}'")
            expect_step(browser, shown, f"#step={asked} in the address")
        # Opened afresh, not a move within the page.
        for address in ("about:blank", url + "#step=3"):
            browser.send("Page.navigate", url=address)
            browser.wait_for("Page.loadEventFired")
        expect_step(browser, 3, "opened at #step=3")
        inside = next(n for n, step in enumerate(steps, 1) if len(step["frames"]) > 1)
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
        said = browser.console()
        if said:
            raise Failure(f"the console got: {said}")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        browser.close()
    print(f"walked all {len(steps)} steps with the arrow keys, the Previous button and the address;"
          " laid out at 1100, 760 and 420 px")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
