#!/usr/bin/env python3
"""Finds the processes that a run left behind: those whose environment
holds NAME=VALUE, which the run set for all it started, but this one and
those it runs under. Wine's server and services leave their process group,
so only their environment tells whose they are.

Usage: .ci/leftovers.py NAME=VALUE [--wait SECONDS] [--stop]

Waits up to SECONDS (default 0) for them to end by themselves, as a server
told to stop a moment ago does; then prints one line for each that is
left. With --stop, it ends each Wine prefix's server among them
(wineserver -k, which ends the prefix's services too), then kills whatever
is left, and says so. Exits 1 if any was left.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

# Debian's wine64 package installs its server outside PATH.
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def environment(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as file:
            return dict(entry.split(b"=", 1) for entry in file.read().split(b"\0") if b"=" in entry)
    except OSError:
        return None  # ended meanwhile, or not ours to read


def ancestors():
    pid, seen = os.getpid(), set()
    while pid > 1 and pid not in seen:
        seen.add(pid)
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
                pid = int(file.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return seen


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read().replace(b"\0", b" ").decode("utf-8", "replace").strip() or "?"
    except OSError:
        return "?"


def left(marker):
    """Each process whose environment holds MARKER, by pid: its environment."""
    name, _, value = marker.encode().partition(b"=")
    mine = ancestors()
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in mine:
            held = environment(int(entry))
            if held and held.get(name) == value:
                found[int(entry)] = held
    return found


def main(argv):
    options = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    options.add_argument("marker", metavar="NAME=VALUE")
    options.add_argument("--wait", type=float, default=0, metavar="SECONDS")
    options.add_argument("--stop", action="store_true")
    args = options.parse_args(argv[1:])
    if "=" not in args.marker:
        options.error("the marker is NAME=VALUE")
    marker, stop = args.marker, args.stop
    deadline = time.monotonic() + args.wait
    found = left(marker)
    while found and time.monotonic() < deadline:
        time.sleep(0.5)
        found = left(marker)
    if not found:
        return 0
    for pid, held in sorted(found.items()):
        print(f"left running: {pid} {command_line(pid)}")
    if stop:
        prefixes = {held[b"WINEPREFIX"].decode("utf-8", "replace") for held in found.values() if b"WINEPREFIX" in held}
        for prefix in sorted(prefixes):
            print(f"stopping the Wine server of {prefix}")
            try:
                subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=prefix), check=False,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=60)
            except (OSError, subprocess.TimeoutExpired) as error:
                print(f"wineserver -k did not stop it: {error}")
        for pid in left(marker):
            try:
                os.kill(pid, signal.SIGKILL)
                print(f"killed: {pid}")
            except ProcessLookupError:
                pass
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
