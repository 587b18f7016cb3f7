"""Writes the step-by-step page: the trace that trace.py wrote, in the page
beside this file, which draws it, with the compiler's warnings on the source.

Usage: python3 page.py TRACE PAGE WARNINGS TITLE [LANGUAGE]

WARNINGS is a file of what the compiler said, or "" for none. LANGUAGE is
the page's, en (the default) or it: page.html holds the words of each.
"""

import html
import json
import pathlib
import re
import sys

LANGUAGES = ("en", "it")
# The compiler whose warnings the page shows, by where the run was drawn:
# make_page.cmake builds a Windows program for Wine with MinGW-w64's g++.
COMPILERS = {"linux": "g++", "wine": "x86_64-w64-mingw32-g++"}
# How page.html names it, in each language's words.
WARNINGS_BY = "<code>g++ -Wall -Wextra</code>"

# A diagnostic's first line (FILE:LINE:COLUMN: warning: ...), or the line
# that names the function the ones after it are in (FILE: In function ...).
DIAGNOSTIC = re.compile(r"^\S[^:]*:(\d+:\d+: \w+|\s*In )")
# What g++ 12 says of the temporaries that its pattern fill itself makes,
# named D.1234, which no source can name.
OWN_TEMPORARY = re.compile(r"[\u2018'`]D\.\d+[\u2019'`]")


def warnings_on_source(text):
    """The compiler's warnings, without those on its own temporaries."""
    groups, kept = [], []
    for line in text.splitlines(keepends=True):
        if DIAGNOSTIC.match(line) or not groups:
            groups.append([line])
        else:
            groups[-1].append(line)
    groups = [g for g in groups if not OWN_TEMPORARY.search(g[0])]
    for index, group in enumerate(groups):
        heading = re.search(r":\s*In ", group[0])
        following = groups[index + 1] if index + 1 < len(groups) else None
        if heading and (following is None or re.search(r":\s*In ", following[0])):
            continue  # a function's heading with nothing left under it
        kept.extend(group)
    return "".join(kept)


# The keys of an element of a heap block that holds only a value.
PLAIN_ELEMENT = ("name", "type", "address", "value")


def pack(trace):
    """The trace as the page carries it: a heap block of plain values (a
    vector's elements, new int[5]) as its elements' type, their distance
    apart and their values, not a cell each with its name and address. A
    long run's page is thus a third of the size, and ready sooner."""
    for step in trace["steps"]:
        for block in step.get("heap", []):
            cells = block.get("cells") or []
            if len(cells) < 2 or any(tuple(cell) != PLAIN_ELEMENT for cell in cells):
                continue
            base, stride = int(cells[0]["address"], 16), int(cells[1]["address"], 16) - int(cells[0]["address"], 16)
            if block["address"] != cells[0]["address"] or any(
                    (cell["name"], cell["type"], int(cell["address"], 16)) != (f"[{n}]", cells[0]["type"], base + n * stride)
                    for n, cell in enumerate(cells)):
                continue
            del block["cells"]
            block["elements"] = {"type": cells[0]["type"], "stride": stride, "values": [cell["value"] for cell in cells]}
    return trace


def unpack(trace):
    """The trace as trace.py wrote it, from the one a page carries."""
    for step in trace["steps"]:
        for block in step.get("heap", []):
            packed = block.pop("elements", None)
            if packed is not None:
                base = int(block["address"], 16)
                block["cells"] = [{"name": f"[{n}]", "type": packed["type"], "address": format(base + n * packed["stride"], "#x"),
                                   "value": value} for n, value in enumerate(packed["values"])]
    return trace


def main(trace_path, page_path, warnings_path, title, language="en"):
    if language not in LANGUAGES:
        sys.exit(f"page.py: no words for the language {language!r}, only for {', '.join(LANGUAGES)}")
    with open(trace_path, encoding="utf-8") as file:
        trace = json.load(file)
    if not trace.get("steps"):
        sys.exit(f"page.py: {trace_path} has no steps")
    if warnings_path:
        trace["warnings"] = warnings_on_source(
            pathlib.Path(warnings_path).read_text(encoding="utf-8", errors="replace"))
    template = (pathlib.Path(__file__).parent / "page.html").read_text(encoding="utf-8")
    # In a script element only "</script" or "<!--" could end or upset the
    # JSON early, and neither can be written without a "<".
    text = json.dumps(pack(trace), ensure_ascii=False, separators=(",", ":")).replace("<", "\\u003c")
    compiler = COMPILERS.get(trace.get("drawn_from"), "g++")
    page = (template.replace(WARNINGS_BY, f"<code>{compiler} -Wall -Wextra</code>")
            .replace("@LANG@", language).replace("@TITLE@", html.escape(title))
            .replace("@TRACE@", text))
    pathlib.Path(page_path).write_text(page, encoding="utf-8", newline="\n")


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
