"""Copies the program's terminal to a file, and tells trace.py when the
copy has caught up.

Usage: python3 relay.py OUTPUT   (the terminal on standard input; a line on
standard output for each stop mark)

trace.py writes a stop mark to the terminal at each stop. The terminal keeps
the order of what is written to it, so once the mark arrives, all that the
program printed before the stop is in OUTPUT; the mark itself is left out of
it. Reading all the time, it also keeps a program that prints a lot between
two stops from blocking on a full terminal.
"""

import os
import sys

MARK = b"\0steps: stopped\0"


def partial_mark(data):
    """How many bytes at the end of data may begin a mark."""
    for length in range(min(len(data), len(MARK) - 1), 0, -1):
        if MARK.startswith(data[-length:]):
            return length
    return 0


def main(path):
    pending = b""
    with open(path, "wb") as output:
        while True:
            try:
                chunk = os.read(0, 65536)
            except OSError:  # EIO: no one holds the terminal open any more
                break
            if not chunk:
                break
            pending += chunk
            while MARK in pending:
                before, pending = pending.split(MARK, 1)
                output.write(before)
                output.flush()
                os.write(1, b"\n")
            kept = partial_mark(pending)
            output.write(pending[:len(pending) - kept])
            pending = pending[len(pending) - kept:]
        output.write(pending)


if __name__ == "__main__":
    main(sys.argv[1])
