#!/usr/bin/env python3
"""Holds docs/reference.svg, and its Italian twin docs/reference.it.svg, to
the run: each value the picture shows in a
box or its label, marked data-run="VERSION MOMENT NAME", is what the program
gives, run by reference as it is and by value and by pointer as
docs/step-by-step.md edits it (tools/steps/edit.py). Its addresses are
made-up examples, each marked data-address="VERSION MOMENT NAME" (NAME's
address, or "value holds" for the address a pointer holds), and are held to
the run's: within a version, two marks show one address where the run's two
are one, and two where they are two (a copy has an address of its own, a
reference shows its referent's, a pointer holds number's); number's example
address is the same in every version, and the description names the
picture's addresses, all of them and no other. Each version's caption shows
its source's Modifica, on one line, and main's call of it, and each label
marked data-code="VERSION addition" its Modifica's one statement (`value +=
2`, by pointer `*value += 2`): the update writes these too. Each picture is
checked and written alike, in its own words.

    python3 .ci/picture.py check WORK_DIR    fails naming each value that is not the run's
    python3 .ci/picture.py update WORK_DIR [DIR]
                                             writes the run's values into the pictures, or
                                             into DIR, each picture as it would be written,
                                             under its own name

Each run it takes a value from must end by itself, with status 0, within
its limit; else it fails, naming the run, and writes nothing.

before and after are the lines the version prints, before and after the
call; inside is main's number (and, by value, Modifica's copy) as gdb finds
them at Modifica's last line, once the addition has run.
"""

import html
import os
import re
import shutil
import subprocess
import sys

PICTURES = ("docs/reference.svg", "docs/reference.it.svg")
PICTURE = PICTURES[0]  # the one each failure names, as the loop below sets it
# Seconds a build, a run or gdb's session may take: a busy machine's, many
# times an idle one's.
LIMIT = 300
PROGRAM = "src/modifica.cpp"
VERSIONS = ("reference", "value", "pointer")
MARK = re.compile(r'(data-run="(?P<key>[a-z ]+)">)(?P<value>[^<]*)(<)')
ADDRESS_MARK = re.compile(r'data-address="(?P<key>[a-z ]+)">(?P<address>[^<]*)<')
ADDRESS = re.compile(r"0x[0-9a-f]+")
CODE_MARK = re.compile(r'(data-code="(?P<version>[a-z]+) addition">)(?P<code>[^<]*)(<)')
# Each caption's words, in each picture's language, and the version each names.
CAPTION = re.compile(r'<tspan font-weight="bold">(?:By|Per) (?P<version>[a-z]+):</tspan> <tspan class="code">'
                     r'(?P<function>[^<]*)</tspan>\s+<tspan[^>]*>main (?:calls|chiama)</tspan> <tspan class="code">'
                     r'(?P<call>[^<]*)</tspan>')
VERSION_WORDS = {"riferimento": "reference", "valore": "value", "puntatore": "pointer"}


def caption_code(source):
    """Modifica's definition in SOURCE, on one line and without comments, and main's call of it."""
    code = re.sub(r"//[^\n]*", "", source)
    function = re.search(r"^void Modifica\(.*?^}", code, re.M | re.S)
    call = re.search(r"^\s*(Modifica\(.*?\);)", code, re.M)
    return " ".join(function.group().split()) if function else None, call and call.group(1)


def ran(what, command):
    """The output of COMMAND, which must end by itself with status 0 within
    LIMIT; else the update and the check stop here, naming WHAT."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        sys.exit(f"picture.py: {what} did not end within {LIMIT} s; nothing is compared or written")
    if done.returncode != 0:
        how = f"was ended by signal {-done.returncode}" if done.returncode < 0 else f"ended with status {done.returncode}"
        sys.exit(f"picture.py: {what} {how}; nothing is compared or written\n{done.stdout}{done.stderr}")
    return done.stdout


def run_values(work):
    """The values and the addresses of each version's run, by their keys."""
    values, addresses, captions = {}, {}, {}
    for version in VERSIONS:
        where = os.path.join(work, version)
        shutil.rmtree(where, ignore_errors=True)
        os.makedirs(os.path.join(where, "src"))
        if version == "reference":
            shutil.copyfile(PROGRAM, os.path.join(where, PROGRAM))
        else:
            ran(f"the by-{version} edit", [sys.executable, "-B", "-m", "tools.steps.edit", "apply", version, ".", where])
        with open(os.path.join(where, PROGRAM), encoding="utf-8") as source:
            captions[version] = caption_code(source.read())
        program = os.path.join(where, "program")
        ran(f"g++, by {version}", ["g++", "-std=c++17", "-O0", "-g", "-o", program, os.path.join(where, PROGRAM)])
        printed = ran(f"the program, by {version}", [program]).splitlines()
        if len(printed) != 2:
            sys.exit(f"picture.py: by {version}, the program printed {printed}, not two lines")
        values[f"{version} before number"], values[f"{version} after number"] = printed
        # Stopped at Modifica's first line, next runs the addition.
        gdb = ran(f"gdb's session, by {version}",
                  ["gdb", "-q", "-batch", "-nx", "-ex", "break Modifica", "-ex", "run", "-ex", "next",
                   "-ex", "print value", "-ex", "print &value", "-ex", "up", "-ex", "print number",
                   "-ex", "print &number", program])
        found = dict(re.findall(r"^\$(\d+) = (.*)$", gdb, re.M))
        if set(found) != {"1", "2", "3", "4"}:
            sys.exit(f"picture.py: by {version}, gdb did not show value and number inside Modifica:\n{gdb}")
        values[f"{version} inside number"] = found["3"]
        if version == "value":
            values[f"{version} inside value"] = found["1"]
        # number lives in main's frame from before the call to after it.
        for moment in ("before", "inside", "after"):
            addresses[f"{version} {moment} number"] = ADDRESS.search(found["4"]).group()
        addresses[f"{version} inside value"] = ADDRESS.search(found["2"]).group()
        if version == "pointer":
            addresses[f"{version} inside value holds"] = ADDRESS.search(found["1"]).group()
    return values, addresses, captions


def addition(function):
    """The one statement of Modifica's one-line FUNCTION, without its semicolon."""
    found = function and re.search(r"\{\s*([^;{}]*?);\s*\}", function)
    return found.group(1) if found else None


def version_of(found):
    return VERSION_WORDS.get(found.group("version"), found.group("version"))


def written_caption(found, captions):
    """The caption FOUND with its version's code from CAPTIONS, where the source has it."""
    code = captions.get(version_of(found), (None, None))
    if None in code:
        return found.group()
    start, end = found.start(), found.end()
    text = found.string[start:end]
    function, call = (html.escape(part, quote=False) for part in code)
    return (text[:found.start("function") - start] + function + text[found.end("function") - start:found.start("call") - start]
            + call + text[found.end("call") - start:])


def check_captions(text, captions):
    """What is wrong with the captions' code, held to each version's source, one line each."""
    wrong, shown = [], set()
    for found in CAPTION.finditer(text):
        line, version = text.count("\n", 0, found.start()) + 1, version_of(found)
        shown.add(version)
        seen = tuple(html.unescape(found.group(part)) for part in ("function", "call"))
        if version in captions and seen != captions[version]:
            wrong.append(f"{PICTURE}:{line}: by {version}, the caption shows {found.group('function')} and "
                         f"{found.group('call')}; the source has {' and '.join(map(str, captions[version]))}")
    wrong += [f"{PICTURE}:1: no caption shows the code by {version}" for version in VERSIONS if version not in shown]
    labelled = set()
    for found in CODE_MARK.finditer(text):
        line, version = text.count("\n", 0, found.start()) + 1, found.group("version")
        labelled.add(version)
        wanted = addition(captions[version][0]) if version in captions else None
        if wanted is None:
            wrong.append(f"{PICTURE}:{line}: no version {version!r} has a Modifica of one statement to label")
        elif shown_code(found) != wanted:
            wrong.append(f"{PICTURE}:{line}: by {version}, a label shows {shown_code(found)}; "
                         f"the source's Modifica does {wanted}")
    wrong += [f"{PICTURE}:1: no label is marked {version + ' addition'!r}" for version in VERSIONS
              if version not in labelled]
    return wrong


def shown_code(found):
    """The code of the label FOUND as the picture shows it, each run of white space one space."""
    return " ".join(html.unescape(found.group("code")).split())


def written_code(found, captions):
    """The label FOUND with its version's statement from CAPTIONS, where the
    source has it, broken where the label was: a label keeps its variable on
    its first line, apart from the number added."""
    wanted = addition(captions.get(found.group("version"), (None, None))[0])
    if not wanted or shown_code(found) == wanted:
        return found.group()
    first, _, rest = wanted.partition(" ")
    space = re.search(r"\s+", found.group("code"))
    code = first + (space.group() if space else " ") + rest if rest else first
    return found.group(1) + html.escape(code, quote=False) + found.group(4)


def marks(text):
    """Each marked value of the picture's TEXT: (line, key, value)."""
    return [(text.count("\n", 0, found.start()) + 1, found.group("key"), found.group("value"))
            for found in MARK.finditer(text)]


def check(text, values):
    """What is wrong with the picture's TEXT, one line each."""
    wrong, shown = [], set()
    for line, key, value in marks(text):
        shown.add(key)
        if key not in values:
            wrong.append(f"{PICTURE}:{line}: no run gives {key!r}: the keys are {', '.join(sorted(values))}")
        elif value != values[key]:
            version, moment, name = key.split()
            wrong.append(f"{PICTURE}:{line}: by {version}, {moment} the call, {name} shows {value}; "
                         f"the run has {values[key]}")
    wrong += [f"{PICTURE}:1: no value is marked {key!r}" for key in sorted(set(values) - shown)]
    return wrong


def check_addresses(text, addresses):
    """What is wrong with the picture's addresses, held to the run's ADDRESSES, one line each."""
    wrong, shown = [], {}
    for found in ADDRESS_MARK.finditer(text):
        line = text.count("\n", 0, found.start()) + 1
        key = found.group("key")
        if key not in addresses:
            wrong.append(f"{PICTURE}:{line}: no run gives the address {key!r}: the keys are "
                         f"{', '.join(sorted(addresses))}")
        else:
            shown[key] = (line, found.group("address"))
    wrong += [f"{PICTURE}:1: no address is marked {key!r}" for key in sorted(set(addresses) - set(shown))]

    def what(key):
        version, moment, name = key.split(" ", 2)
        return f"{name.replace(' holds', ' holds the address')} {moment} the call" if moment != "inside" \
            else f"{name.replace(' holds', ' holds the address')} inside Modifica"

    keys = sorted(shown, key=lambda key: shown[key][0])
    for index, first in enumerate(keys):
        for second in keys[index + 1:]:
            if first.split()[0] != second.split()[0]:
                continue
            same_run = addresses[first] == addresses[second]
            same_picture = shown[first][1] == shown[second][1]
            if same_run != same_picture:
                wrong.append(f"{PICTURE}:{shown[second][0]}: by {second.split()[0]}, {what(second)} shows "
                             f"{shown[second][1]} and {what(first)} {shown[first][1]} (line {shown[first][0]}); "
                             f"the run has {'one address' if same_run else 'two addresses'} there: "
                             f"{addresses[second]} and {addresses[first]}")
    numbers = {address for key, (_, address) in shown.items() if key.endswith(" number")}
    if len(numbers) > 1:
        wrong.append(f"{PICTURE}:1: number's example address is not one in every version: {', '.join(sorted(numbers))}")
    marked = {address for _, address in shown.values()}
    body = re.sub(r"<desc[^>]*>.*?</desc>|<!--.*?-->", "", text, flags=re.S)
    unmarked = set(ADDRESS.findall(re.sub(r'data-address="[^"]*">[^<]*<', "", body)))
    wrong += [f"{PICTURE}:1: the address {address} is shown with no data-address mark" for address in sorted(unmarked)]
    described = re.search(r"<desc[^>]*>(.*?)</desc>", text, re.S)
    told = set(ADDRESS.findall(described.group(1))) if described else set()
    if told != marked:
        wrong.append(f"{PICTURE}:1: the description names the addresses {', '.join(sorted(told)) or 'none'}, "
                     f"the picture shows {', '.join(sorted(marked))}")
    return wrong


def main(argv):
    global PICTURE
    if not (len(argv) == 3 and argv[1] == "check" or len(argv) in (3, 4) and argv[1] == "update"):
        sys.exit(__doc__.strip())
    values, addresses, captions = run_values(argv[2])
    failed = False
    for PICTURE in PICTURES:
        with open(PICTURE, encoding="utf-8") as picture:
            text = picture.read()
        if argv[1] == "update":
            new = MARK.sub(lambda found: found.group(1) + values.get(found.group("key"), found.group("value"))
                           + found.group(4), text)
            new = CAPTION.sub(lambda found: written_caption(found, captions), new)
            new = CODE_MARK.sub(lambda found: written_code(found, captions), new)
            written = os.path.join(argv[3], os.path.basename(PICTURE)) if len(argv) == 4 else PICTURE
            if new != text or written != PICTURE:
                with open(written, "w", encoding="utf-8") as picture:
                    picture.write(new)
            if new != text and written == PICTURE:
                print(f"updated {PICTURE}: the values of the run and the captions' and labels' code")
            text = new
        wrong = check(text, values) + check_addresses(text, addresses) + check_captions(text, captions)
        for line in wrong:
            print(f"FAIL: {line}", file=sys.stderr)
        if wrong:
            failed = True
            continue
        print(f"{PICTURE}: each of its {len(marks(text))} values is the run's, and its "
              f"{len(ADDRESS_MARK.findall(text))} addresses agree with the run's, and its captions and "
              f"{len(CODE_MARK.findall(text))} code labels with the sources")
    if failed:
        print("Write the run's values with: PYTHONPATH=. python3 .ci/check_documents.py --update", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
