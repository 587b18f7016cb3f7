"""A teacher's change of the lesson's numbers, in one command: the number
main starts at and the number Modifica adds, in src/modifica.cpp's code and
its comments, then the update, which writes from real runs every output,
excerpt, link, value and picture of the lesson that follows from them.

Usage: python3 -B -m tools.renumber START ADDED [--source-only]
(from the project's root)

--source-only edits the source and leaves the update to be run by hand. If
the update fails, the source is put back as it was, so that the tree never
holds a program whose lesson says otherwise.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE = os.path.join("src", "modifica.cpp")
# The larger of the two lines printed must still be an int's on every
# platform the lesson names.
LARGEST = 2**31 - 1

# Each line that holds one of the numbers, as a pattern whose one group is
# the number, and which number goes there: the lines the program prints
# are the start and the start plus what is added.
LINES = [
    (r"^// Adds (\d+) to the caller's variable\.", "added"),
    (r"^    value \+= (\d+);$", "added"),
    (r"^    int number = (\d+);$", "start"),
    (r"^    std::cout << number << std::endl;  // prints (\d+)$", "start"),
    (r"^    std::cout << number << std::endl;  // prints (\d+)$", "after"),
]


def renumbered(text, start, added):
    """TEXT, the source, with its numbers made START and ADDED; or a
    ValueError naming the line it could not find."""
    lines = text.split("\n")
    values = {"start": start, "added": added, "after": start + added}
    taken = set()
    for pattern, name in LINES:
        number = next((k for k, line in enumerate(lines) if k not in taken and re.match(pattern, line)), None)
        if number is None:
            raise ValueError(f"{SOURCE} has no line like {pattern!r} left to change")
        taken.add(number)
        match = re.match(pattern, lines[number])
        lines[number] = lines[number][: match.start(1)] + str(values[name]) + lines[number][match.end(1) :]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("start", type=int, help="the number main starts at")
    parser.add_argument("added", type=int, help="the number Modifica adds")
    parser.add_argument("--source-only", action="store_true", help="edit the source, run no update")
    args = parser.parse_args()
    if args.start < 0 or args.added < 0 or args.start + args.added > LARGEST:
        sys.exit(f"renumber: START and ADDED must be 0 or more, and their sum at most {LARGEST}")
    with open(SOURCE, encoding="utf-8") as file:
        before = file.read()
    try:
        after = renumbered(before, args.start, args.added)
    except ValueError as error:
        sys.exit(f"renumber: {error}")
    with open(SOURCE, "w", encoding="utf-8") as file:
        file.write(after)
    print(f"renumber: {SOURCE}: main starts at {args.start}, Modifica adds {args.added}")
    if args.source_only:
        return
    environment = dict(os.environ, PYTHONPATH=os.getcwd())
    update = subprocess.run([sys.executable, "-B", ".ci/check_documents.py", "--update"], env=environment)
    if update.returncode != 0:
        with open(SOURCE, "w", encoding="utf-8") as file:
            file.write(before)
        sys.exit(f"renumber: the update failed (status {update.returncode}); {SOURCE} is as it was")
    print("renumber: the update wrote the rest; read it with git diff")


if __name__ == "__main__":
    main()
