"""Headless Chromium, driven over its DevTools protocol on a pair of pipes
(--remote-debugging-pipe): JSON messages, each ended by a NUL byte, read by
Chromium on its file descriptor 3 and written on its 4. The checks of the
hand-out's pages and of the step-by-step page both open pages through it.

    browser = Browser(profile_dir)
    target, session = browser.open_tab()
    browser.call("Page.enable", session=session)
    ...
    browser.close()
"""

import json
import os
import select
import subprocess
import time


class Browser:
    def __init__(self, profile, options=(), log=subprocess.DEVNULL, timeout=30):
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
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        pass_fds=(3, 4), preexec_fn=give_pipes)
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
            self.process.kill()
            self.process.wait()
        os.close(self._commands)
        os.close(self._answers)
