"""Headless Chromium, driven over its DevTools protocol on a pair of pipes
(--remote-debugging-pipe): JSON messages, each ended by a NUL byte, read by
Chromium on its file descriptor 3 and written on its 4. Every check that
opens a page opens it through here: no other code starts Chromium.

    browser = Browser(profile_dir)
    target, session = browser.open_tab()
    browser.call("Page.enable", session=session)
    ...
    browser.close()

Run as a program, it prints a page's DOM once the page's load event has run,
with every host name unresolvable, and fails if anything reached the console:

    python3 -B -m tools.chromium PAGE PROFILE_DIR   (from the project's root)
"""

import json
import os
import pathlib
import select
import signal
import subprocess
import sys
import time

TIMEOUT = 120  # seconds for any one answer from Chromium: a busy machine's, many times an idle one's


class Browser:
    def __init__(self, profile, options=(), log=subprocess.DEVNULL, timeout=TIMEOUT):
        self.timeout = timeout  # seconds for any one answer, or one awaited event
        to_browser, self._commands = os.pipe()
        self._answers, from_browser = os.pipe()

        def give_pipes():  # in the child, before Chromium starts
            # Duplicated first, so that neither end is overwritten by the other's dup2.
            keep = os.dup(to_browser), os.dup(from_browser)
            for number, fd in zip((3, 4), keep):
                os.dup2(fd, number)

        command = ["chromium", "--headless", "--remote-debugging-pipe",
                   f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                   "--disable-gpu", "--disable-extensions", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", *options, "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        # In a process group of its own, which close() ends whole: Chromium's
        # helpers too, whatever became of Chromium itself.
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        pass_fds=(3, 4), preexec_fn=give_pipes, start_new_session=True)
        os.close(to_browser)
        os.close(from_browser)
        self._next_id = 0
        self._pending = b""
        self.events = []  # what Chromium said unasked, oldest first

    def _receive(self, deadline):
        while b"\0" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._answers], [], [], left)[0]:
                raise TimeoutError(f"Chromium said nothing for {self.timeout} s")
            chunk = os.read(self._answers, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its end of the pipe")
            self._pending += chunk
        message, _, self._pending = self._pending.partition(b"\0")
        return json.loads(message)

    def call(self, method, params=None, session=None):
        """Sends METHOD, to the tab of SESSION if given, and returns its result."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            answer = self._receive(deadline)
            if answer.get("id") != self._next_id:
                self.events.append(answer)
            elif "error" in answer:
                raise RuntimeError(f"{method}: {answer['error'].get('message')}")
            else:
                return answer.get("result", {})

    def wait_for(self, method, session=None):
        """The first event METHOD (of SESSION's tab, if given), taken from the events."""
        deadline = time.monotonic() + self.timeout
        while True:
            for event in self.events:
                if event.get("method") == method and (session is None or event.get("sessionId") == session):
                    self.events.remove(event)
                    return event
            self.events.append(self._receive(deadline))

    def open_tab(self):
        """A new blank tab: its target id, and the session to speak to it in."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return target, session

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, TimeoutError, OSError):
            pass
        try:
            self.process.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self._commands)
        os.close(self._answers)


class Tab:
    """One tab in a browser of its own, that no host name resolves in."""

    def __init__(self, profile):
        # A walk through a page moves its address hundreds of times in
        # seconds, which Chromium would otherwise take for a page that
        # floods it, and stop following.
        self.browser = Browser(profile, ["--host-resolver-rules=MAP * ~NOTFOUND", "--window-size=1100,800",
                                         "--disable-ipc-flooding-protection"])
        self.target, self.session = self.browser.open_tab()

    def send(self, method, **params):
        return self.browser.call(method, params, self.session)

    def wait_for(self, method):
        return self.browser.wait_for(method, self.session)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    # DevTools' bits for the keys held with another.
    MODIFIERS = {"Alt": 1, "Control": 2, "Meta": 4, "Shift": 8}

    def key(self, name, code, held=()):
        """Presses and lets go the key NAME, with the keys HELD (Alt, Shift...) down."""
        modifiers = sum(self.MODIFIERS[key] for key in held)
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", type=kind, key=name, code=name, modifiers=modifiers,
                      windowsVirtualKeyCode=code, nativeVirtualKeyCode=code)

    def console(self, network=True):
        """What reached the console, and the page's uncaught errors; without
        the requests that failed unless NETWORK."""
        said = []
        for event in self.browser.events:
            if event.get("method") == "Runtime.exceptionThrown":
                said.append(event["params"]["exceptionDetails"].get("exception", {}).get("description", "an error"))
            elif event.get("method") == "Runtime.consoleAPICalled":
                said.append(" ".join(str(a.get("value", a.get("description"))) for a in event["params"]["args"]))
            elif event.get("method") == "Log.entryAdded" and (network or event["params"]["entry"]["source"] != "network"):
                said.append(event["params"]["entry"]["text"])
        return said

    def close(self):
        self.browser.close()


def main(page, profile):
    tab = Tab(profile)
    try:
        for domain in ("Page", "Runtime", "Log"):
            tab.send(f"{domain}.enable")
        address = page if "://" in page else pathlib.Path(page).resolve().as_uri()
        tab.send("Page.navigate", url=address)
        tab.wait_for("Page.loadEventFired")
        dom = tab.evaluate("document.documentElement.outerHTML")
        # A request to the network is for the check of the DOM to name.
        said = tab.console(network=False)
    finally:
        tab.close()
    if said:
        sys.exit(f"FAIL: {page} wrote to the console: {said}")
    print(dom)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
