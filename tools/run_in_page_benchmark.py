"""Times the hand-out pages' Run in headless Chromium, from an unpacked
hand-out by file://, and prints the figures with the machine's load average
beside each (a busy machine makes them longer):

    python3 -B -m tools.run_in_page_benchmark UNPACKED PROFILE [TIMES]

- the time README.html takes to open (to its load event), Run not pressed,
  side by side with the same page without the Run (its two script tags
  taken out, as the page was before it had one), and to its widgets, which
  come after the load event, each the median of TIMES;
- the first Run of the lesson's source: loading the compiler, compiling
  and running;
- each later Run, TIMES of them, of the same text, and TIMES more, each of
  a text edited anew (another number added), which the compiler has not
  seen;
each Run with the time its phases took in the page (its timings, which the
page script keeps for this benchmark), the median of each for the later
Runs.
"""

import json
import os
import pathlib
import re
import shutil
import statistics
import sys
import time

from tools import chromium

PAGE = "README.html"


def load():
    return "load average %.1f" % os.getloadavg()[0]


def open_time(tab, address, ready=False):
    """Seconds to the page's load event, or with READY to its widgets."""
    started = time.monotonic()
    tab.send("Page.navigate", url=address)
    tab.wait_for("Page.loadEventFired")
    while ready and tab.evaluate("document.documentElement.dataset.run") != "ready":
        time.sleep(0.005)
    return time.monotonic() - started


def run_time(tab, text=None):
    """Seconds a Run of the first widget took, and its phases' milliseconds
    in the page; with TEXT, edited to that first."""
    box = "document.querySelector('.run')"
    if text is not None:
        tab.evaluate(f"{box}.querySelector('.run-text').value = {json.dumps(text)}")
    started = time.monotonic()
    tab.evaluate(f"{box}.querySelector('.run-run').click()")
    while tab.evaluate(f"{box}.getAttribute('data-state')") == "running":
        time.sleep(0.02)
    state = tab.evaluate(f"{box}.getAttribute('data-state')")
    if state != "ran":
        raise RuntimeError(f"the Run ended {state}")
    # A page from before the timings has none.
    return time.monotonic() - started, tab.evaluate("modificaRun.timings || {}")


def phases(timings):
    """The phases' milliseconds, in the order the page took them."""
    return ", ".join(f"{name} {ms:.0f} ms" for name, ms in timings.items())


def later(tab, name, texts):
    runs = [run_time(tab, text) for text in texts]
    seconds = [each for each, _ in runs]
    medians = {name: statistics.median(each.get(name, 0) for _, each in runs) for name in runs[-1][1]}
    print(f"{name}: median {statistics.median(seconds):.2f} s, longest {max(seconds):.2f} s ({load()});"
          f" each: {', '.join(f'{each:.2f}' for each in seconds)} s")
    print(f"  its phases, medians: {phases(medians)}")


def main(unpacked, profile, times=5):
    unpacked = pathlib.Path(unpacked).resolve()
    with open(unpacked / PAGE, encoding="utf-8") as file:
        text = file.read()
    without = unpacked / "README.without-run.html"
    with open(without, "w", encoding="utf-8") as file:
        file.write(re.sub(r'<script type="application/json" id="runnable">.*?</script>\n<script>.*?</script>\n',
                          "", text, flags=re.S))
    shutil.rmtree(profile, ignore_errors=True)
    tab = chromium.Tab(profile)
    tab.browser.timeout = 600
    try:
        for domain in ("Page", "Runtime"):
            tab.send(f"{domain}.enable")
        for name, path, ready in ((PAGE + ", without the Run", without, False),
                                  (PAGE + ", with the Run", unpacked / PAGE, False),
                                  (PAGE + ", with the Run, to its widgets", unpacked / PAGE, True)):
            open_time(tab, path.as_uri(), ready)  # Chromium's own start, and the disk's cache, out of the figures
            figures = [open_time(tab, path.as_uri(), ready) for _ in range(times)]
            print(f"{name}: opens in {statistics.median(figures) * 1000:.0f} ms"
                  f" (median of {times}; {load()})")
        seconds, timings = run_time(tab)
        print(f"first Run (load, compile, run): {seconds:.2f} s ({load()})")
        print(f"  its phases: {phases(timings)}")
        later(tab, "later Runs, the same text", [None] * times)
        source = tab.evaluate("document.querySelector('.run .run-text').value")
        if "value += 2;" not in source:
            raise RuntimeError("the first widget's program has no line \"value += 2;\" to edit")
        later(tab, "later Runs, each of a text edited anew", [source.replace("value += 2;", f"value += {3 + each};")
                                                              for each in range(times)])
    finally:
        tab.close()
        without.unlink()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2], *(int(each) for each in sys.argv[3:]))
