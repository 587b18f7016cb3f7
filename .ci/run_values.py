"""The program's values where the lesson's prose restates them, and the
statements that state one without saying so.

A restated value is marked, right after the words that state it, by an HTML
(or XML) comment that names, in order, what each number of those words is:

    The second line, `3`, is `number` after the call.<!-- run: after -->

    start  the value number starts at, the first line printed
    added  the number Modifica adds
    after  the line printed after the call
    keep   a number that is none of them (a step, another program's value)

The words are those of its sentence up to the mark: since the last ">"
(the end of a tag, or of the mark before), ".", ";", ":" or blank line.
The documents check holds each marked number to its value; the update
writes each value in. So a teacher's
change of the starting value or of the number added needs no edit of these
words, and stale_statements() finds, after such a change and the update,
what still states an old value in the lesson's forms with no mark.
"""

import os
import re
import sys

MARK = re.compile(r"<!-- run:(?P<roles>(?: [a-z]+)+) -->")
ROLES = ("start", "added", "after", "keep")
# A number of the words: not part of a name, an address or a version; after
# an escaped line end (`1\r\n3\r\n`) too.
NUMBER = re.compile(r"(?:(?<![\w.])|(?<=\\n))\d+(?![\w]|\.\d)")
# Where the words of a mark may begin: a blank line, or a sentence's end.
SENTENCE_END = re.compile(r"\n\s*\n|[.;:!?](?=\s)")
SOURCE = os.path.join("src", "modifica.cpp")
EXPECTED_OUTPUT = os.path.join("tests", "expected-stdout.txt")


def values():
    """The program's values, each from its one source: what it prints first
    and last from the lines the run printed, the number added from Modifica's
    statement."""
    with open(EXPECTED_OUTPUT, encoding="utf-8") as expected:
        printed = expected.read().split()
    with open(SOURCE, encoding="utf-8") as source:
        added = re.search(r"^\s*value \+= (\d+);$", source.read(), re.M)
    return {"start": printed[0], "after": printed[-1], "added": added.group(1) if added else None}


def _words_start(text, at):
    """Where the words that the mark at AT speaks for begin."""
    tag = text.rfind(">", 0, at)
    ends = [found.end() for found in SENTENCE_END.finditer(text, 0, at)]
    return max(tag + 1, ends[-1] if ends else 0)


def marks(text):
    """Each mark of TEXT: (its line, its roles, where its words begin, the
    numbers of its words as matches of NUMBER, their offsets from there)."""
    for found in MARK.finditer(text):
        if text.count("`", text.rfind("\n", 0, found.start()) + 1, found.start()) % 2:
            continue  # in a code span: shown, not a mark
        begin = _words_start(text, found.start())
        words = text[begin:found.start()]
        yield (text.count("\n", 0, found.start()) + 1, found.group("roles").split(), begin,
               list(NUMBER.finditer(words)))


def check(text, held):
    """What is wrong with the marks of TEXT, against the values HELD: each a
    line's number and what the check says."""
    wrong = []
    for line, roles, _, numbers in marks(text):
        unknown = [role for role in roles if role not in ROLES]
        if unknown:
            wrong.append((line, f"a mark names {', '.join(unknown)}: each of its words is one of {', '.join(ROLES)}"))
            continue
        if len(roles) != len(numbers):
            wrong.append((line, f"the mark names {len(roles)} numbers ({' '.join(roles)}), its words hold "
                                f"{len(numbers)} ({' '.join(n.group() for n in numbers) or 'none'})"))
            continue
        for role, number in zip(roles, numbers):
            if role != "keep" and number.group() != held[role]:
                wrong.append((line, f"the words say {number.group()} for the program's {role} value, which is "
                                    f"{held[role]}: \"...{_around(number.string, number)}...\""))
    return wrong


def _around(words, number):
    return words[max(0, number.start() - 40):number.end() + 20].replace("\n", " ").strip()


def written(text, held):
    """TEXT with each marked number written as the value it stands for; a
    mark that does not fit its words is left for the check to name."""
    pieces, done = [], 0
    for _, roles, begin, numbers in marks(text):
        if len(roles) != len(numbers) or any(role not in ROLES for role in roles):
            continue
        for role, number in zip(roles, numbers):
            if role != "keep":
                pieces += [text[done:begin + number.start()], held[role]]
                done = begin + number.end()
    return "".join(pieces) + text[done:]


def _unmarked(text):
    """TEXT with each mark's words and every comment blanked, lengths kept:
    a claim's facts are the update's to write."""
    for _, _, begin, _ in marks(text):
        end = text.index("-->", begin) + 3
        text = text[:begin] + re.sub(r"[^\n]", " ", text[begin:end]) + text[end:]
    return re.sub(r"<!--.*?-->", lambda found: re.sub(r"[^\n]", " ", found.group()), text, flags=re.S)


def _fenced(text):
    """TEXT with the fenced blocks' lines blanked, lengths kept: what the
    update writes from runs, or another program's code."""
    lines, fence = text.split("\n"), None
    for index, line in enumerate(lines):
        opened = re.match(r"\s*(```+|~~~+)", line)
        if fence is None and opened:
            fence = opened.group(1)
            lines[index] = " " * len(line)
        elif fence is not None:
            if line.strip().startswith(fence) and not line.strip().strip(fence[0]):
                fence = None
            lines[index] = " " * len(line)
    return "\n".join(lines)


def statement_forms(start, added, after):
    """The forms the lesson states the program's values in, for these values."""
    s, a, r = (re.escape(str(v)) for v in (start, added, after))
    value = rf"(?:{s}|{r})"
    return [
        # A code span of just printed values: `3`, `1→3`, `1\r\n3\r\n`.
        ("a printed value in code", rf"`(?=[^`]*(?<![\w.]){value}(?![\w.]))[\d\s→,\\rn]+`"),
        # Modifica's statement and its machine code.
        ("the number added in Modifica's statement", rf"\bvalue\s*\+=\s*{a}\b"),
        ("the number added in the machine code", rf"\baddl? \${a}\b|\badd w\d, w\d, #?{a}\b"),
        ("the number added in words", rf"(?i)\b(?:adds|add|added|adding|aggiunge|aggiungere|aggiunto|somma) {a}\b"),
        ("a change of the value", rf"\b{s} ?→ ?{r}\b|\b(?:from|da) {s} (?:to|into|a) {r}\b"),
        # number, value or a copy said to hold a value.
        ("a value held", rf"(?i)\b(?:number|value|copy|copia|it|which|che)\b[^.;:]{{0,40}}?\b"
                         rf"(?:holds|is|becomes|into|vale|contiene|diventa|a|to)(?: still| ancora)? {value}\b(?!\w|\.\d)"),
        ("a value held", rf"\bvale(?: ancora)? {value}\b(?!\w|\.\d)|(?<![\w.]){value} a `number`"),
    ]


def stale_statements(paths, start, added, after):
    """Each place of PATHS that states START, ADDED or AFTER in one of the
    lesson's forms with no mark: (path, line, form, the text)."""
    found = []
    forms = [(what, re.compile(pattern)) for what, pattern in statement_forms(start, added, after)]
    for path in paths:
        with open(path, encoding="utf-8") as file:
            text = file.read()
        text = _unmarked(text)
        if path.endswith(".md"):
            text = _fenced(text)
        else:
            # A picture's text: its description and its words, but for the
            # code and the values that .ci/picture.py writes.
            text = re.sub(r"<tspan[^>]*(?:class=\"code\"|data-run=|data-code=)[^>]*>[^<]*</tspan>|<[^>]*>",
                          lambda tag: re.sub(r"[^\n]", " ", tag.group()), text)
        for what, pattern in forms:
            for hit in pattern.finditer(text):
                line = text.count("\n", 0, hit.start()) + 1
                found.append((path, line, what, hit.group().replace("\n", " ")))
    return sorted(found)


def main(argv):
    """stale START ADDED AFTER PATH...: names each statement of those values
    with no mark, and fails if there is one; check PATH...: the same for the
    program's values as they are, and each mark held to them."""
    if len(argv) > 2 and argv[1] == "check":
        held, paths = values(), argv[2:]
        wrong = []
        for path in paths:
            with open(path, encoding="utf-8") as file:
                wrong += [(path, line, why) for line, why in check(file.read(), held)]
        for path, line, why in wrong:
            print(f"FAIL: {path}:{line}: run value: {why}")
        start, added, after = held["start"], held["added"], held["after"]
        if main(["run_values.py", "stale", start, added, after, *paths]) or wrong:
            return 1
        print(f"each mark of {', '.join(paths)} holds the program's values")
        return 0
    if len(argv) < 6 or argv[1] != "stale":
        print("usage: run_values.py stale START ADDED AFTER PATH...\n       run_values.py check PATH...", file=sys.stderr)
        return 2
    start, added, after, paths = argv[2], argv[3], argv[4], argv[5:]
    stale = stale_statements(paths, start, added, after)
    for path, line, what, said in stale:
        print(f"FAIL: {path}:{line}: {what}, {said!r}, states a value of the program with no mark")
    if stale:
        print(f"FAIL: {len(stale)} statements of the values {start}, adding {added}, {after}, with no mark, which a "
              "teacher's change leaves stale: mark each (<!-- run: ROLE ... -->, .ci/run_values.py)")
        return 1
    print(f"no document states the values {start}, adding {added}, {after}, unmarked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
