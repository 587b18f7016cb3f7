"""Draws a step-by-step page for each program of the lesson that the hand-out
holds (tools/handout_html.py's programs(): those the lesson builds and
runs), side by side, each by make_page.cmake, as the program's own pages
are drawn.

    python3 tools/steps/lesson_pages.py SOURCE_DIR OUT_DIR CMAKE WINE -- DOCUMENT...

Each page is written into OUT_DIR, from the block's text saved under its
own name, with its work folder beside it, and its Italian page beside it
(NAME.it.html), from the same run; OUT_DIR/pages.txt, written last, lists
the pages, one path a line, for the hand-out. WINE is make_page's
-D WINE, as one word, or - to draw each on Linux, by the host's g++ and gdb
(as a quick check of the hand-out's pages does). A page that cannot be drawn fails the whole, with
make_page's own words.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing compiled is left in the source tree
from tools import handout_html  # noqa: E402  (which programs, and their pages' names)


def draw(out_dir, cmake, wine, program):
    """Draws PROGRAM's page in OUT_DIR; make_page's status and output."""
    work = os.path.join(out_dir, program.page[:-len(".html")])
    source = os.path.join(work, "source", program.name)
    os.makedirs(os.path.dirname(source))
    with open(source, "w", encoding="utf-8", newline="\n") as saved:
        saved.write(program.text)
    done = subprocess.run(
        [cmake, "-D", f"SOURCE={source}", "-D", f"SOURCE_NAME={program.name}",
         "-D", f"PAGE={os.path.join(out_dir, program.page)}", "-D", f"WORK={work}",
         "-D", f"TITLE={program.title}", "-D", f"TITLE_IT={program.title_it}",
         *(["-D", f"WINE={wine}"] if wine != "-" else []),
         # Every program of the lesson ends: the time limit is for a
         # learner's that does not, and must not cut one short on a busy machine.
         "-D", "MOST_SECONDS=300",
         "-P", os.path.join(HERE, "make_page.cmake")],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


def main(arguments):
    split = arguments.index("--")
    source_dir, out_dir, cmake, wine = arguments[:split]
    documents = arguments[split + 1:]
    # What an earlier lesson drew goes, with the list that named it.
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    drawn = handout_html.programs(source_dir, documents)
    # As many at once as the cores this may use: taskset's, not the machine's.
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=cores) as pool:
        results = list(pool.map(lambda program: draw(out_dir, cmake, wine, program), drawn))
    failed = [(program, output) for program, (status, output) in zip(drawn, results) if status != 0]
    for program, output in failed:
        document, line, _ = program.places[0]
        print(f"lesson_pages.py: could not draw {program.name} of {document}:{line}:\n{output}", file=sys.stderr)
    if failed:
        return 1
    with open(os.path.join(out_dir, "pages.txt"), "w", encoding="utf-8", newline="\n") as listed:
        listed.writelines(os.path.join(out_dir, program.page) + "\n" for program in drawn)
    return 0


if __name__ == "__main__":
    if "--" not in sys.argv or sys.argv.index("--") != 5:
        sys.exit(__doc__.strip())
    sys.exit(main(sys.argv[1:]))
