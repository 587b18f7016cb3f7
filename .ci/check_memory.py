"""Checks the pages of the small programs in tests/steps/, each drawn by
make_page.cmake: what the trace says of their memory (cells, the heap,
writes, dangling pointers, calls), and, in headless Chromium, that each tie
ends on the box it should (a member, an element, a heap block, a
temporary, a frame that has returned).

Usage: PYTHONPATH=. python3 .ci/check_memory.py PROGRAM PAGE PROFILE_DIR   (from the project's root)
    PROGRAM is the program's name in tests/steps/ (point, vector, ...).
Exits 1, saying why, at the first thing that is wrong.
"""

import json
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
from check_page import Failure, expect, read_trace  # noqa: E402  (beside this file)
from tools.chromium import Tab  # noqa: E402  (the project's DevTools client, on PYTHONPATH)


def find(frame, name):
    found = [v for v in frame["variables"] if v["name"] == name]
    expect(len(found) == 1, f"{frame['function']}, call {frame['call']}, at line {frame['line']} has no one {name}")
    return found[0]


def cell(entry, name):
    found = [c for c in entry.get("cells", []) if c["name"] == name]
    expect(len(found) == 1, f"{entry.get('name', entry.get('address'))} has no cell {name}: {entry.get('cells')}")
    return found[0]


def block_at(step, address):
    found = [b for b in step["heap"] if b["address"] == address and not b.get("freed")]
    expect(len(found) == 1, f"no live heap block at {address}: {[b['address'] for b in step['heap']]}")
    return found[0]


def heap_key(block):
    """The key the page gives a heap block's box: a second block at an
    address is not the first one changed."""
    return f"heap@{block['address']}" + (f"~{block['handed_out']}" if block.get("handed_out", 1) > 1 else "")


def at_line(trace, text, nth=0):
    """The steps about to run the line that holds TEXT, and the first of them."""
    lines = [n for n, line in enumerate(trace["source"]["lines"], 1) if text in line]
    expect(lines, f"no line holds {text!r}")
    found = [n for n, step in enumerate(trace["steps"]) if step["line"] == lines[0]]
    expect(len(found) > nth, f"no step {nth + 1} at line {lines[0]} ({text!r})")
    return found[nth]


def everywhere(trace):
    """Every variable and cell of every step."""
    def walk(entry):
        yield entry
        for part in entry.get("cells", []):
            yield from walk(part)
    for step in trace["steps"]:
        for frame in step["frames"]:
            for variable in frame["variables"]:
                yield from walk(variable)
        for block in step["heap"]:
            yield from walk(block)


# Each check of a trace gives the ties to look at in the page: (step index,
# the holder's name as the page writes it, the key of the box it must end on).
def check_point(trace):
    n = at_line(trace, "*second = 7;")
    main = trace["steps"][n]["frames"][0]
    p, py, pp = find(main, "p"), find(main, "py"), find(main, "pp")
    expect([c["name"] for c in p.get("cells", [])] == ["x", "y"], f"p's cells are {p.get('cells')}")
    y = cell(p, "y")
    expect(py["refers_to"] == y["address"], f"py refers to {py['refers_to']}, not p.y's {y['address']}")
    expect(pp["points_to"] == p["address"], f"pp points to {pp['points_to']}, not p's {p['address']}")
    numbers, second = find(main, "numbers"), find(main, "second")
    expect(len(numbers.get("cells", [])) == 3, f"numbers' cells are {numbers.get('cells')}")
    expect(second["points_to"] == cell(numbers, "[1]")["address"], "second does not point to numbers[1]")
    changed = at_line(trace, "pp->x = 4;")
    expect(cell(find(trace["steps"][changed]["frames"][0], "p"), "y")["value"] == "7", "py += 2 did not reach p.y")
    return [(n, "py", "main#1/p/y"), (n, "pp", "main#1/p"), (n, "second", "main#1/numbers/[1]")], \
        [(changed, "main#1/p/y")]


def check_vector(trace):
    n = at_line(trace, "element *= 2;", 1)
    step = trace["steps"][n]
    v = find(step["frames"][0], "v")
    expect(v.get("size") == 3, f"v's size is {v.get('size')}")
    block = block_at(step, v["points_to"])
    expect([c["value"] for c in block["cells"]] == ["2", "2", "3"], f"v's elements are {block['cells']}")
    element = find(step["frames"][1], "element")
    expect(element["refers_to"] == block["cells"][1]["address"],
           f"element refers to {element['refers_to']}, not v[1]'s {block['cells'][1]['address']}")
    expect(find(step["frames"][1], "values")["refers_to"] == v["address"], "values does not refer to v")
    after = trace["steps"][at_line(trace, "int total = 0;")]
    moved = find(after["frames"][0], "v")
    expect(moved["size"] == 4 and moved["points_to"] != v["points_to"],
           f"push_back: v is {moved}, its buffer not moved from {v['points_to']}")
    expect(len(block_at(after, moved["points_to"])["cells"]) == 4, "the moved buffer has not 4 cells")
    again = trace["steps"][at_line(trace, "for (int i = 0;", 1)]
    expect(any(v["name"] == "i" for v in again["frames"][0]["variables"]), "i is not in view on the for's header")
    names = {entry.get("name", "") for entry in everywhere(trace)}
    expect(not [name for name in names if name.startswith("__")], f"compiler-made names: {sorted(names)}")
    rounds = [find(trace["steps"][at_line(trace, "total += element;", k)]["frames"][0], "element") for k in (0, 1)]
    expect(not rounds[0].get("fresh") and rounds[1].get("fresh") is True and rounds[1]["value"] == "4",
           f"the loop's element, in its first round and declared anew in its second: {rounds}")
    name = find(trace["steps"][-1]["frames"][0], "name")
    expect(name["value"] == '"abc"' and name.get("length") == 3, f"the string, after name += 'c': {name}")
    return [(n, "element, in Double", f"heap@{v['points_to']}/[1]"), (n, "values, in Double", "main#1/v"),
            (n, "v", f"heap@{v['points_to']}")], []


def check_uninitialised(trace):
    n = at_line(trace, "int w = u + 1;")
    u = find(trace["steps"][n]["frames"][0], "u")
    expect(u.get("initialised") is False, f"u before it is written: {u}")
    written = find(trace["steps"][at_line(trace, "std::cout")]["frames"][0], "u")
    expect("initialised" not in written and written["value"] == "3", f"u after u = 3: {written}")
    return [], [(at_line(trace, "std::cout"), "main#1/u")]


def check_dangling(trace):
    n = at_line(trace, "int later = 1;")
    main = trace["steps"][n]["frames"][0]
    for name in ("p", "r"):
        variable = find(main, name)
        expect(variable.get("dangling") is True and variable.get("target_was") == {"function": "Keep", "call": 1},
               f"{name} after Keep has returned: {variable}")
    inside = trace["steps"][at_line(trace, "kept = &local;")]
    expect(not any("dangling" in v for f in inside["frames"] for v in f["variables"]), "dangling inside Keep")
    return [(n, "p", "gone:Keep#1"), (n, "r", "gone:Keep#1")], []


def check_recursion(trace):
    depths = [len(step["frames"]) for step in trace["steps"]]
    expect(max(depths) == 4, f"the frames reach {max(depths)} deep, not main and three calls")
    expect(all(b >= a - 1 for a, b in zip(depths, depths[1:])), f"two returns in one step: {depths}")
    call_line = at_line(trace, "int calls = Count(2, total);")
    returned = [k for k, step in enumerate(trace["steps"]) if k > call_line and len(step["frames"]) == 1]
    expect(returned and trace["steps"][returned[0]]["line"] == trace["steps"][call_line]["line"],
           "the return into main is not a step of its own, at the line of the call")
    n = depths.index(4)
    calls = [(f["function"], f["call"]) for f in trace["steps"][n]["frames"]]
    expect(calls == [("main", 1), ("Count", 1), ("Count", 2), ("Count", 3)], f"the calls are {calls}")
    return [(n, "total, in Count (call 3)", "main#1/total"), (n, "total, in Count (call 1)", "main#1/total")], []


def check_temporary(trace):
    n = at_line(trace, "return copy - 8;")
    main = trace["steps"][n]["frames"][0]
    twice = find(main, "twice")
    temporaries = main.get("temporaries", [])
    expect([t["address"] for t in temporaries] == [twice["refers_to"]] and temporaries[0]["value"] == "8",
           f"twice refers to {twice['refers_to']}; main's temporaries: {temporaries}")
    expect("D." not in trace.get("warnings", "D."),
           f"the page's warnings are not the source's own: {trace.get('warnings')!r}")
    return [(n, "twice", f"main#1/@{twice['refers_to']}")], []


def check_heap(trace):
    n = at_line(trace, "delete number;")
    main = trace["steps"][n]["frames"][0]
    number, point = find(main, "number"), find(main, "point")
    expect(block_at(trace["steps"][n], number["points_to"]).get("value") == "8", "number's block is not 8")
    block = block_at(trace["steps"][n], point["points_to"])
    expect([(c["name"], c["value"]) for c in block["cells"]] == [("x", "2"), ("y", "9")], f"point's block: {block}")
    freed = at_line(trace, "delete point;")
    gone = find(trace["steps"][freed]["frames"][0], "number")
    expect(gone.get("dangling") is True and gone.get("target_was") == {"heap": number["points_to"]},
           f"number after delete: {gone}")
    return [(n, "number", f"heap@{number['points_to']}"), (n, "point", f"heap@{point['points_to']}"),
            (freed, "number", f"freed:{number['points_to']}")], [(at_line(trace, "point->y = 9;") + 1,
                                                                    f"heap@{point['points_to']}/y")]


def check_input(trace):
    expect(trace["steps"][-1]["printed"] == "12\n",
           f"from 3 4 5 on its input, the program printed {trace['steps'][-1]['printed']!r}, not 12")
    inside = [n for n, step in enumerate(trace["steps"]) if step["frames"][-1]["function"] == "CloseOutput"]
    expect(inside, "a function of the program's own named CloseOutput is not stepped into")
    return [], []


def check_retarget(trace):
    n = at_line(trace, "*where += 1;")
    main = trace["steps"][n]["frames"][0]
    expect(find(main, "where")["points_to"] == find(main, "second")["address"], "where does not point to second")
    before = at_line(trace, "v.reserve(16);")
    after = at_line(trace, "return second == 3")
    old, new = (find(trace["steps"][k]["frames"][0], "v") for k in (before, after))
    expect(old["value"] == new["value"] and old["points_to"] != new["points_to"],
           f"reserve: v was {old}, then {new}, not the same size in another buffer")
    # Boxes whose text is the same but whose tie now ends elsewhere.
    return [(n, "where", "main#1/second"), (after, "v", f"heap@{new['points_to']}")], \
        [(n, "main#1/where"), (after, "main#1/v")]


def check_partly(trace):
    def pair(text):
        return find(trace["steps"][at_line(trace, text)]["frames"][0], "pair")
    expect(pair("pair.set = 1;").get("initialised") is False, f"pair before any write: {pair('pair.set = 1;')}")
    half = pair("int copy = pair.set;")
    expect(half.get("initialised") is not False and cell(half, "set").get("initialised") is not False
           and cell(half, "later").get("initialised") is False,
           f"pair with only set written: {half}, its initialised not that of its fields")
    return [], [(at_line(trace, "int copy = pair.set;"), "main#1/pair/set")]


def check_growth(trace):
    """Each buffer a growing vector moves to is its live block, even at an
    address malloc had handed out and taken back before; what was bound to
    the old buffer, or to a block deleted, dangles, and is not tied to what
    lies at its address now."""
    linux = trace["drawn_from"] == "linux"  # glibc hands the freed address out again; Wine's heap may not
    for number, step in enumerate(trace["steps"], 1):
        for frame in step["frames"]:
            for variable in frame["variables"]:
                expect(not (variable["name"] in ("v", "p") and variable.get("dangling")),
                       f"step {number}: {variable['name']} is drawn dangling: {variable}")
    bound = find(trace["steps"][at_line(trace, "first += 1;")]["frames"][0], "first")
    n = at_line(trace, "*p += 1;")
    step = trace["steps"][n]
    main = step["frames"][0]
    v, p, first = find(main, "v"), find(main, "p"), find(main, "first")
    expect((v.get("size"), v.get("capacity")) == (3, 4), f"v after three push_back: {v}")
    block = block_at(step, v["points_to"])
    expect(not block.get("freed") and [c["value"] for c in block["cells"]] == ["11", "20", "30"],
           f"v's block at {v['points_to']}: {block}")
    expect(p["points_to"] == block["cells"][1]["address"], f"p points to {p['points_to']}, not v[1]")
    expect(first.get("dangling") is True and first.get("target_was") == {"heap": bound["refers_to"]},
           f"first, bound to v's first buffer at {bound['refers_to']}, after the growth: {first}")
    if linux:
        expect(v["points_to"] == bound["refers_to"], f"v's buffer {v['points_to']} is not at its first one's address "
               f"{bound['refers_to']}: the program no longer shows an address handed out again")
    if v["points_to"] == bound["refers_to"]:
        expect(first.get("address_reused") == {"heap": v["points_to"]},
               f"first does not say that its address is now in v's block: {first}")
    ties = [(n, "v", heap_key(block)), (n, "p", heap_key(block) + "/[1]"),
            (n, "first", f"freed:{bound['refers_to']}")]
    k = at_line(trace, "*again += 1;")
    step = trace["steps"][k]
    old, again = find(step["frames"][0], "old"), find(step["frames"][0], "again")
    expect(not again.get("dangling") and block_at(step, again["points_to"]).get("value") == "2",
           f"again, just made by new: {again}")
    expect(old.get("dangling") is True and old.get("target_was") == {"heap": old["points_to"]},
           f"old, deleted: {old}")
    if linux:
        expect(again["points_to"] == old["points_to"], f"new gave again {again['points_to']}, "
               f"not old's freed {old['points_to']}: the program no longer shows an address handed out again")
    if again["points_to"] == old["points_to"]:
        both = [b.get("freed", False) for b in step["heap"] if b["address"] == old["points_to"]]
        expect(sorted(both) == [False, True], f"at {old['points_to']}, the heap has {both}, not a live block "
               "and the freed one")
    # Laid out as the frame's pointers reach them, from the top: v's, then
    # first's freed one, old's freed one, and again's, not by address.
    order = [(b["address"], b.get("freed", False)) for b in step["heap"]]
    expect(order == [(v["points_to"], False), (bound["refers_to"], True), (old["points_to"], True),
                     (again["points_to"], False)], f"the heap's blocks, in the order drawn: {order}")
    # The same pointer given a new block, at the address it held.
    j = at_line(trace, "again = new int(4);") + 1
    renewed, still = (find(trace["steps"][j]["frames"][0], name) for name in ("again", "old"))
    expect(not renewed.get("dangling") and block_at(trace["steps"][j], renewed["points_to"]).get("value") == "4",
           f"again, given a new block by again = new int(4): {renewed}")
    expect(still.get("dangling") is True, f"old, which nothing has assigned since its delete: {still}")
    if linux:
        expect(renewed["points_to"] == old["points_to"], f"new gave again {renewed['points_to']}, not the freed "
               f"{old['points_to']} it held: the program no longer shows a pointer given its old address again")
    made = heap_key(block_at(step, again["points_to"]))
    return ties + [(k, "again", made), (k, "old", f"freed:{old['points_to']}"),
                   (j, "again", heap_key(block_at(trace["steps"][j], renewed["points_to"])))], \
        [(at_line(trace, "delete again;"), made)]


def check_grid(trace):
    """A 2-D array of 3 rows of 4, each row an array of its own at its
    address; a pointer to a row ties to that row, not to the whole array
    that starts at the same address; and the four arguments came each in
    its register, as the calling convention of the build's system has it."""
    n = next(k for k, step in enumerate(trace["steps"]) if step["frames"][-1]["function"] == "Scale")
    scale = trace["steps"][n]["frames"][-1]
    grid = find(trace["steps"][n]["frames"][0], "grid")
    expect(find(scale, "m")["points_to"] == cell(grid, "[0]")["address"], "m does not hold grid[0]'s address")
    registers = scale.get("registers", [])
    expect([r["argument"] for r in registers] == ["m", "row", "column", "factor"],
           f"the registers of Scale's first step bring {[r['argument'] for r in registers]}, not its four arguments")
    for register in registers:
        argument = find(scale, register["argument"])
        held = argument.get("points_to", argument["value"])
        expect(register["value"] == held, f"{register['argument']} came in {register['name']}, which holds "
               f"{register['value']}, but {register['argument']} is {held}")
    k = at_line(trace, "(*picked)[column] *= factor;")
    picked = find(trace["steps"][k]["frames"][-1], "picked")
    expect(picked["points_to"] == cell(grid, "[1]")["address"], "picked does not hold grid[1]'s address")
    base = int(grid["address"], 16)
    for row in range(3):
        line = cell(grid, f"[{row}]")
        expect(line["type"] == "int[4]" and int(line["address"], 16) == base + 16 * row,
               f"grid[{row}] is {line['type']} at {line['address']}, not an int[4] at {base + 16 * row:#x}")
        for column in range(4):
            value = cell(line, f"[{column}]")
            expect(int(value["address"], 16) == base + 16 * row + 4 * column and value["value"] == str(4 * row + column),
                   f"grid[{row}][{column}] is {value}")
    return [(n, "m, in Scale", "main#1/grid/[0]"), (k, "picked, in Scale", "main#1/grid/[1]")], \
        [(k + 1, "main#1/grid/[1]/[2]")]


def check_loops(trace):
    """The loops, from the code's jumps back: each of its function, from
    its header to its closing brace, an inner one inside its outer one; a
    do-while from its do, which has no code."""
    lines = trace["source"]["lines"]

    def number(text):
        found = [n for n, line in enumerate(lines, 1) if text in line]
        expect(len(found) == 1, f"no one line holds {text!r}")
        return found[0]
    wanted = sorted([("Find", number("for (int i = 0; i < 10; ++i) {"), number("    return -1;") - 1),
                     ("main", number("for (int i = 0; i < 3; ++i) {"), number("total += 1;") + 1),
                     ("main", number("for (int j = 0; j < 2; ++j) {"), number("total += 1;") - 1),
                     ("main", number("while (k < 4) {"), number("do {") - 1),
                     ("main", number("do {"), number("} while (k < 30);")),
                     ("Pairs", number("for (int a = 0; a < n; ++a) {"), number("return count;") - 1),
                     ("Pairs", number("for (int b = a; b < n; ++b) {"), number("return count;") - 2)])
    found = sorted((loop["function"], *loop["lines"]) for loop in trace.get("loops", []))
    expect(found == wanted, f"the loops are {found}, not {wanted}")
    # Where each goes on to: the first line after it with code.
    after = {(loop["function"], loop["lines"][0]): loop.get("after") for loop in trace["loops"]}
    wanted = {("Find", number("for (int i = 0; i < 10; ++i) {")): number("    return -1;"),
              ("main", number("for (int i = 0; i < 3; ++i) {")): number("int k = 0;"),
              ("main", number("for (int j = 0; j < 2; ++j) {")): number("total += 1;"),
              ("main", number("while (k < 4) {")): number("k += 10;"),
              ("main", number("do {")): number("int root = Find(9);"),
              ("Pairs", number("for (int a = 0; a < n; ++a) {")): number("return count;"),
              # the inner loop ends the outer one's body: on to its step and test
              ("Pairs", number("for (int b = a; b < n; ++b) {")): number("for (int a = 0; a < n; ++a) {")}
    expect(after == wanted, f"the lines the loops go on to are {after}, not {wanted}")
    return [], []


# For the page's "Run to the end of this loop": from the step at the nth
# visit of a line, the step it must go to (the nth visit of a line, and
# how many steps after it); None where no loop holds the line, and the
# button is off.
LOOP_ENDS = [
    # the inner loop's body, and its header: on to the outer loop's body
    (("total += Add(i, j);", 0), ("total += 1;", 0)),
    (("for (int j = 0; j < 2; ++j) {", 0), ("total += 1;", 0)),
    # the inner loop in the outer one's last round (each call's line is two
    # steps: its start, and back from Add in its middle)
    (("total += Add(i, j);", 8), ("total += 1;", 2)),
    (("total += Add(i, j);", 9), ("total += 1;", 2)),
    # the outer loop, from its body and from its header's first visit
    (("total += 1;", 0), ("int k = 0;", 0)),
    (("for (int i = 0; i < 3; ++i) {", 0), ("int k = 0;", 0)),
    # a while left by break: past the break, to the first line after it
    (("++k;", 0), ("k += 10;", 0)),
    (("break;", 0), ("k += 10;", 0)),
    # a do-while, from its body's first round
    (("k += 10;", 0), ("int root = Find(9);", 0)),
    # a loop left by return: back in main, in the middle of the call's line,
    # past the stop at the function's closing brace, which the loop does
    # not go on to
    (("if (i * i == wanted) {", 0), ("int root = Find(9);", 1)),
    (("return i;", 0), ("int root = Find(9);", 1)),
    # an inner loop that ends its outer one's body: on to the outer one's
    # step and test, in its header, not past the outer loop
    (("++count;", 0), ("for (int a = 0; a < n; ++a) {", 1)),
    (("++count;", 2), ("for (int a = 0; a < n; ++a) {", 2)),
    (("for (int a = 0; a < n; ++a) {", 1), ("return count;", 0)),
    # no loop: before one, in a function that a loop calls, after them all
    (("int total = 0;", 0), None),
    (("return a + b;", 0), None),
    (("return total == 12", 0), None),
]


def loop_ends(trace):
    """LOOP_ENDS as step indexes: (from, to or None)."""
    ends = []
    for (text, nth), to in LOOP_ENDS:
        start = at_line(trace, text, nth)
        ends.append((start, None if to is None else at_line(trace, *to[:2]) + (to[2:] or (0,))[0]))
    return ends


def check_moved(trace):
    """A string moved from is empty, size 0; the one moved to holds its
    text, with its size in bytes (città is 6); and a string's text changed
    later changes only its own box."""
    step = trace["steps"][at_line(trace, "b += \"!\";")]
    main = step["frames"][0]
    for name, value, length in (("a", "", 0), ("s", "", 0), ("word", "", 0),
                                ("b", "a text longer than fifteen", 26), ("t", "short", 5), ("kept", "città", 6)):
        string = find(main, name)
        expect(string["value"] == json.dumps(value, ensure_ascii=False) and string.get("length") == length,
               f"{name}, once the moves have run, is {string}, not {value!r} of size {length}")
    before = find(trace["steps"][at_line(trace, "std::string b = std::move(a);")]["frames"][0], "a")
    expect(before["value"] == '"a text longer than fifteen"' and before.get("length") == 26,
           f"a, before it is moved from: {before}")
    last = find(trace["steps"][-1]["frames"][0], "b")
    expect(last["value"] == '"a text longer than fifteen!"' and last.get("length") == 27, f"b after b += '!': {last}")
    return [], [(at_line(trace, "std::string t = std::move(s);"), "main#1/a")]


def check_initialisers(trace):
    """One-line initialiser lists: at the one stop in each constructor,
    this ties to the object being built, its fields not yet written; once
    the constructor has returned, the object shows its fields written,
    also while the same line builds the next one; an object of objects
    written one member at a time; one made by new, its block, which only a
    register holds when the constructor returns, not yet leaked; and an
    object declared anew in a loop not written again until its constructor
    has run."""
    steps = trace["steps"]
    builds = [k for k, step in enumerate(steps) if step["frames"][-1]["function"] == "Point::Point"]
    expect(len(builds) == 7, f"Point's constructor has {len(builds)} steps, not one for each of its 7 calls")
    ties = []
    p_and_q = at_line(trace, "Point p(1, 2), q(3, 4);")
    for k, name, done in ((builds[0], "p", []), (builds[1], "q", ["p"])):
        main = steps[k]["frames"][0]
        object_ = find(main, name)
        this = find(steps[k]["frames"][-1], "this")
        expect(object_.get("built_by") == "Point::Point" and this["points_to"] == object_["address"] and
               object_.get("initialised") is False, f"{name}, being built: {object_}, this: {this}")
        for other in done:
            written = [v for v in main["variables"] if v["name"] == other]
            expect(len(written) == 1 and written[0].get("initialised") is not False and
                   all(c.get("initialised") is not False for c in written[0]["cells"]),
                   f"{other}, built before {name} on the same line, is not shown written while {name} is built: "
                   f"{main['variables']}")
        ties.append((k, f"this, in Point::Point (call {steps[k]['frames'][-1]['call']})", f"main#1/{name}"))
    between = steps[builds[0] + 1]
    expect(between["line"] == steps[p_and_q]["line"] and [c["value"] for c in find(between["frames"][0], "p")["cells"]]
           == ["1", "2"], f"back in main between p's constructor and q's, p is not written: {between['frames'][0]}")
    k = builds[3]
    s = find(steps[k]["frames"][0], "s")
    expect([c.get("initialised") for c in cell(s, "from")["cells"]] == [None, None] and
           [c.get("initialised") for c in cell(s, "to")["cells"]] == [False, False],
           f"s, while its to is built, from written: {s}")
    expect(find(steps[k]["frames"][-1], "this")["points_to"] == cell(s, "to")["address"], "this does not point to s.to")
    ties += [(k, f"this, in Point::Point (call {steps[k]['frames'][-1]['call']})", "main#1/s/to"),
             (k, "this, in Segment::Segment", "main#1/s")]
    k = builds[4]
    this = find(steps[k]["frames"][-1], "this")
    block = block_at(steps[k], this["points_to"])
    ties.append((k, f"this, in Point::Point (call {steps[k]['frames'][-1]['call']})", heap_key(block)))
    back = steps[k + 1]
    held = block_at(back, this["points_to"])
    expect(back.get("returned") and not held.get("leaked") and [c["value"] for c in held["cells"]] == ["7", "8"],
           f"back from new Point(7, 8)'s constructor, in the middle of its line, its block is {held}: "
           "not written, or leaked though the line has yet to store its address")
    far = find(steps[at_line(trace, "int total = 0;")]["frames"][0], "far")
    expect(far["points_to"] == this["points_to"], f"far is {far}, not the block built at {this['points_to']}")
    for nth, k in enumerate(builds[5:]):
        r = find(steps[k]["frames"][0], "r")
        expect(r.get("initialised") is False and all(c.get("initialised") is False for c in r["cells"]),
               f"r, being built in round {nth + 1} of the loop: {r}")
        done = find(steps[k + 1]["frames"][0], "r")
        expect([c["value"] for c in done["cells"]] == [str(nth + 1), str(nth + 2)] and
               all(c.get("initialised") is not False for c in done["cells"]),
               f"r, once its constructor has returned in round {nth + 1}: {done}")
    return ties, [(builds[0] + 1, "main#1/p/x")]


def check_statics(trace):
    """Globals and static locals in an area of their own, outside every
    frame: what refers or points there never dangles, and a static in main
    does not make the heap look like main's frame."""
    n = at_line(trace, "*last += c;")
    step = trace["steps"][n]
    statics = {(s.get("function"), s["name"]): s for s in step.get("statics", [])}
    wanted = [(None, "total"), (None, "last"), ("main", "start"), ("Counter", "count")]
    expect(sorted(statics, key=str) == sorted(wanted, key=str), f"the statics are {sorted(statics, key=str)}")
    for k, later in enumerate(trace["steps"]):
        for frame in later["frames"]:
            names = [v["name"] for v in frame["variables"]]
            expect("start" not in names and "count" not in names, f"step {k + 1}: a static drawn in {frame['function']}'s frame")
            for variable in frame["variables"]:
                expect(not (variable["name"] == "c" and variable.get("dangling")),
                       f"step {k + 1}: c, bound to Counter's static count, drawn dangling: {variable}")
    main = step["frames"][0]
    count, total = statics[("Counter", "count")], statics[(None, "total")]
    c, block = find(main, "c"), find(main, "block")
    expect(c["refers_to"] == count["address"] and count["value"] == "2", f"c is {c}, Counter's count {count}")
    expect(statics[(None, "last")]["points_to"] == total["address"], f"last does not point to total: {statics}")
    held = block_at(step, block["points_to"])
    expect(held.get("value") == "5", f"block's heap block: {held}")
    return [(n, "c", "static@Counter::count"), (n, "last", "static@total"), (n, "block", heap_key(held))], \
        [(at_line(trace, "delete block;"), "static@total")]


def check_lambda(trace):
    """A lambda's captures: by reference a tie to the variable, by value a
    box of its own, under the variable's name, not the compiler's; its
    body a frame of its own, whose this leads to the lambda; and a field
    that is a reference, tied as a reference is."""
    for entry in everywhere(trace):
        expect(not entry.get("name", "").startswith("__"), f"a compiler's name: {entry}")
        expect("Cannot access memory" not in entry.get("value", ""), f"a box that gdb could not read: {entry}")
    called = {step["frames"][-1]["function"] for step in trace["steps"]}
    expect("[&total](int n)" in called, f"the lambda's body is not stepped into: the calls are {sorted(called)}")
    k = at_line(trace, "total += n;")
    step = trace["steps"][k]
    main, body = step["frames"][0], step["frames"][-1]
    total, add_to = find(main, "total"), find(main, "addTo")
    expect(cell(add_to, "total").get("refers_to") == total["address"], f"addTo's capture of total: {add_to}")
    expect(find(body, "this").get("points_to") == add_to["address"], "this, in the lambda, does not point to addTo")
    expect(find(body, "total").get("refers_to") == total["address"], "total, in the lambda, does not refer to total")
    first = next(step["frames"][-1] for step in trace["steps"] if step["frames"][-1]["function"] == body["function"])
    expect([(r["argument"], r["value"]) for r in first.get("registers", [])][:2] == [("this", add_to["address"]), ("n", "3")],
           f"the lambda's registers: {first.get('registers')}")
    inside = [s for s in trace["steps"] if s["frames"][-1]["function"] == "[step](int n)"]
    expect(inside, "the body of plusStep is not stepped into")
    plus_step, step_variable = find(inside[0]["frames"][0], "plusStep"), find(inside[0]["frames"][0], "step")
    copy = cell(plus_step, "step")
    expect("refers_to" not in copy and copy["address"] != step_variable["address"] and copy["value"] == "2",
           f"plusStep's copy of step: {copy}")
    m = at_line(trace, "tally.count += tally.step;")
    tally = find(trace["steps"][m]["frames"][0], "tally")
    expect(cell(tally, "count").get("refers_to") == total["address"], f"tally.count: {tally}")
    where = f", in {body['function']}"
    return [(k, "addTo.total", "main#1/total"), (k, "this" + where, "main#1/addTo"), (k, "total" + where, "main#1/total"),
            (m, "tally.count", "main#1/total")], [(at_line(trace, "total += n;", 1) + 1, "main#1/total"), (m + 1, "main#1/total")]


def check_objects(trace):
    """The object a constructor builds, shown in its caller while it is
    built, this tied to it; a block that only a call's result holds, kept
    and tied from that result; a block that nothing leads to any more, kept
    and leaked; and a local shown only once its line has run in that call."""
    n = next(k for k, s in enumerate(trace["steps"]) if s["frames"][-1]["function"] == "Counter::Counter")
    main, built = trace["steps"][n]["frames"][0], trace["steps"][n]["frames"][-1]
    counter = find(main, "counter")
    expect(counter.get("built_by") == "Counter::Counter" and find(built, "this")["points_to"] == counter["address"],
           f"while its constructor runs, counter is {counter}, and this {find(built, 'this')}")
    r = next((k for k, s in enumerate(trace["steps"]) if s.get("returned") and len(s["frames"]) == 1
              and s["frames"][0].get("returned_value", {}).get("function") == "MakeBlock"), None)
    expect(r is not None, "no step back in main shows what MakeBlock returned")
    result = trace["steps"][r]["frames"][0]["returned_value"]
    numbers = find(trace["steps"][at_line(trace, "numbers[0] += counter.count;")]["frames"][0], "numbers")
    expect(result["points_to"] == numbers["points_to"], f"MakeBlock returned {result}, but numbers is {numbers}")
    held = block_at(trace["steps"][r], result["points_to"])
    expect([c["value"] for c in held["cells"]] == ["4", "5", "6"], f"the block MakeBlock made: {held}")
    lost = find(trace["steps"][at_line(trace, "lost = nullptr;")]["frames"][0], "lost")
    expect(not block_at(trace["steps"][at_line(trace, "lost = nullptr;")], lost["points_to"]).get("leaked"),
           "the block lost points to is called leaked while lost points to it")
    k = at_line(trace, "int depth = Depth(1);")
    leaked = [b for b in trace["steps"][k]["heap"] if b["address"] == lost["points_to"]]
    expect(len(leaked) == 1 and leaked[0].get("leaked") is True and leaked[0].get("value") == "7",
           f"the block lost pointed to, which nothing frees, is not kept as leaked: {leaked}")
    for number, step in enumerate(trace["steps"], 1):
        for frame in step["frames"]:
            if frame["function"] == "Depth" and frame["call"] == 2:
                expect(all(v["name"] != "below" for v in frame["variables"]),
                       f"step {number}: Depth, call 2, shows below, whose line it never ran")
    results = [(s["frames"][-1]["function"], s["frames"][-1].get("returned_value", {}).get("value"))
               for s in trace["steps"] if s.get("returned") and s["frames"][-1].get("returned_value", {}).get("function") == "Depth"]
    expect(results == [("Depth", "0"), ("main", "1")], f"what Depth returned, where: {results}")
    return [(n, "this, in Counter::Counter", "main#1/counter"), (r, "(returned by MakeBlock)", heap_key(held) + "/[0]")], \
        [(at_line(trace, "step(by)"), "main#1/counter/count")]


CHECKS = {
    "loops": check_loops,
    "moved": check_moved,
    "initialisers": check_initialisers,
    "objects": check_objects,
    "lambda": check_lambda,
    "statics": check_statics,
    "grid": check_grid,
    "growth": check_growth,
    "retarget": check_retarget,
    "partly": check_partly,
    "point": check_point,
    "vector": check_vector,
    "uninitialised": check_uninitialised,
    "dangling": check_dangling,
    "recursion": check_recursion,
    "temporary": check_temporary,
    "heap": check_heap,
    "input": check_input,
}

# Where each tie of the step ends: the box under its last point, by the key
# the page gives it, or the frame or block that is gone.
TIES = """(() => [...document.querySelectorAll('#drawn path')].map(path => {
    const n = path.getAttribute('d').match(/-?[0-9.]+/g).map(Number);
    const svg = document.getElementById('lines').getBoundingClientRect();
    const x = n[n.length - 1] + svg.left, y = n[n.length - 2] + svg.top;
    const ends = [...document.querySelectorAll('[data-key], .frame.gone, .block.freed')].filter(e => {
        const r = e.getBoundingClientRect();
        return Math.abs(r.right - x) <= 3 && r.top <= y && y <= r.bottom;
    }).map(e => e.dataset.key || (e.dataset.call ? 'gone:' + e.dataset.call : 'freed:' + e.dataset.freed));
    return [path.dataset.from, ends];
}))()"""

# Each box of a 2-D array's rows: its key, text, and where it is drawn.
GRID = """(key => [...document.querySelectorAll('.box[data-key^="' + key + '/"]')].map(box => {
    const r = box.getBoundingClientRect();
    return [box.dataset.key, box.textContent, Math.round(r.left), Math.round(r.top), Math.round(r.bottom)];
}))"""

# The page's "Run to the end of this loop": whether it can be pressed, and
# the step the page shows once it is.
LOOP_END = """(() => { const button = document.getElementById('loop-end');
    if (button.disabled) return [true, null];
    button.click();
    return [false, location.hash]; })()"""

BOX = """(key => { const box = document.querySelector('.box[data-key="' + key + '"]');
    return box && [box.textContent, box.classList.contains('changed')]; })"""


def main(program, page, profile):
    try:
        trace = read_trace(page)
        expect(not trace["truncated"] and trace["exit_status"] == 0,
               f"the run ended {trace['truncated'] or trace['exit_status']}")
        for number, step in enumerate(trace["steps"], 1):
            expect(isinstance(step.get("heap"), list), f"step {number} has no heap")
            expect(all(isinstance(frame.get("call"), int) for frame in step["frames"]),
                   f"step {number} does not number its calls")
        ties, changes = CHECKS[program](trace)
        text = pathlib.Path(page).read_text(encoding="utf-8")
        heading = re.search(r"<h1>(.*?)</h1>", text)
        expect(heading and heading.group(1) == f"tests/steps/{program}.cpp, step by step",
               f"the heading is {heading and heading.group(1)}")
        browser = Tab(profile)
        try:
            url = pathlib.Path(page).resolve().as_uri()
            for domain in ("Page", "Runtime"):
                browser.send(f"{domain}.enable")
            browser.send("Page.navigate", url=url)
            browser.wait_for("Page.loadEventFired")
            for n, holder, key in ties:
                browser.evaluate(f"location.hash = '#step={n + 1}'")
                browser.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")
                drawn = dict((h, ends) for h, ends in browser.evaluate(TIES))
                expect(holder in drawn, f"step {n + 1}: no tie from {holder}; the ties: {drawn}")
                expect(key in drawn[holder], f"step {n + 1}: the tie from {holder} ends on {drawn[holder]}, not {key}")
            for n, key in changes:
                browser.evaluate(f"location.hash = '#step={n + 1}'")
                browser.evaluate("new Promise(done => requestAnimationFrame(done))")
                box = browser.evaluate(BOX + f"({json.dumps(key)})")
                expect(box and box[1], f"step {n + 1}: the box {key} is not marked as changed: {box}")
            if program == "point":
                # A box out of view at the step before is marked against the
                # last step that showed it: p hidden at the step of py += 2.
                n = at_line(trace, "pp->x = 4;")
                hidden = json.loads(json.dumps(trace))
                main = hidden["steps"][n - 1]["frames"][0]
                main["variables"] = [v for v in main["variables"] if v["name"] not in ("p", "py", "pp")]
                data = json.dumps(hidden, ensure_ascii=False, separators=(",", ":")).replace("<", "\\u003c")
                copy = pathlib.Path(page).with_suffix(".hidden.html")
                copy.write_text(re.sub(r'(<script type="application/json" id="trace">).*?(</script>)',
                                       lambda m: m.group(1) + data + m.group(2), text, count=1, flags=re.S),
                                encoding="utf-8")
                browser.send("Page.navigate", url=copy.resolve().as_uri() + f"#step={n + 1}")
                browser.wait_for("Page.loadEventFired")
                box = browser.evaluate(BOX + "('main#1/p/y')")
                expect(box and box[1], f"step {n + 1}: p.y, out of view at the step before, is not marked as changed: {box}")
            if program == "uninitialised":
                browser.evaluate(f"location.hash = '#step={at_line(trace, 'int w = u + 1;') + 1}'")
                box = browser.evaluate(BOX + "('main#1/u')")
                expect(box and box[0] == "?", f"u before it is written shows {box}, not ?")
                said = browser.evaluate("document.getElementById('filled').hidden ? '' : document.getElementById('filled').textContent")
                expect("0xFE" in said, "the page does not say how it knows a box not yet written")
            if program == "vector":
                n = at_line(trace, "total += element;", 1)
                browser.evaluate(f"location.hash = '#step={n + 1}'")
                box = browser.evaluate(BOX + "('main#1/element')")
                expect(box and not box[1], f"step {n + 1}: element, declared anew in the loop's next round, is marked "
                       f"as changed from the round before: {box}")
                browser.evaluate(f"location.hash = '#step={len(trace['steps'])}'")
                browser.evaluate("new Promise(done => requestAnimationFrame(done))")
                said = browser.evaluate("(document.querySelector('.box[data-key=\"main#1/name\"]') || {}).parentNode?.textContent")
                expect("size 3" in said, f"the string's row does not say its size: {said!r}")
            if program == "growth":
                # Why first, dangling, still seems to change v[0]: its address is v's block's now.
                n = at_line(trace, "*p += 1;")
                first = find(trace["steps"][n]["frames"][0], "first")
                browser.evaluate(f"location.hash = '#step={n + 1}'")
                said = browser.evaluate("[...document.querySelectorAll('.explain')].map(e => e.textContent)")
                reused = first.get("address_reused", {}).get("heap")
                expect(not reused or any("dangling" in s and s.endswith(f"is now in the block at {reused}") for s in said),
                       f"step {n + 1}: the page does not say that first's address is now in the block at {reused}: {said}")
            if program == "objects":
                k = at_line(trace, "int depth = Depth(1);")
                lost = find(trace["steps"][at_line(trace, "lost = nullptr;")]["frames"][0], "lost")
                browser.evaluate(f"location.hash = '#step={k + 1}'")
                said = browser.evaluate(f"(document.querySelector('.block.leaked[data-address=\"{lost['points_to']}\"]') || {{}}).textContent")
                expect(said and "leaked" in said, f"step {k + 1}: the block at {lost['points_to']} is not drawn as leaked: {said!r}")
            if program == "grid":
                # Drawn as rows and columns: each row's boxes side by side on
                # one line, each column's one above the other, in order.
                k = at_line(trace, "(*picked)[column] *= factor;") + 1
                browser.evaluate(f"location.hash = '#step={k + 1}'")
                browser.evaluate("new Promise(done => requestAnimationFrame(done))")
                drawn = {key: rest for key, *rest in browser.evaluate(GRID + "('main#1/grid')")}
                grid = find(trace["steps"][k]["frames"][0], "grid")
                keys = [f"main#1/grid/[{r}]/[{c}]" for r in range(3) for c in range(4)]
                expect(sorted(drawn) == sorted(keys), f"step {k + 1}: grid's boxes are {sorted(drawn)}, not {keys}")
                for r in range(3):
                    for c in range(4):
                        text, left, top, bottom = drawn[f"main#1/grid/[{r}]/[{c}]"]
                        value = cell(cell(grid, f"[{r}]"), f"[{c}]")["value"]
                        expect(text.endswith(value), f"step {k + 1}: grid[{r}][{c}] shows {text!r}, not {value}")
                        if c:
                            before = drawn[f"main#1/grid/[{r}]/[{c - 1}]"]
                            expect(top == before[2] and left > before[1], f"step {k + 1}: grid[{r}][{c}] is not "
                                   f"drawn right of grid[{r}][{c - 1}] on its row: {drawn}")
                        if r:
                            above = drawn[f"main#1/grid/[{r - 1}]/[{c}]"]
                            expect(left == above[1] and top >= above[3] - 2, f"step {k + 1}: grid[{r}][{c}] is not "
                                   f"drawn below grid[{r - 1}][{c}] in its column: {drawn}")
            if program == "loops":
                for start, end in loop_ends(trace):
                    browser.evaluate(f"location.hash = '#step={start + 1}'")
                    browser.evaluate("new Promise(done => requestAnimationFrame(done))")
                    off, landed = browser.evaluate(LOOP_END)
                    wanted = None if end is None else f"#step={end + 1}"
                    expect((None if off else landed) == wanted,
                           f"Run to the end of this loop, at step {start + 1} (line {trace['steps'][start]['line']}), "
                           + (f"is off, not going to {wanted}" if off and wanted else
                              f"goes to {landed}, not {wanted or 'nowhere: no loop holds that line'}"))
            if program == "moved":
                # Each moved-from string says its size, 0, as the others say theirs.
                n = at_line(trace, "b += \"!\";")
                browser.evaluate(f"location.hash = '#step={n + 1}'")
                browser.evaluate("new Promise(done => requestAnimationFrame(done))")
                for name, size in (("a", 0), ("word", 0), ("b", 26), ("kept", 6)):
                    said = browser.evaluate(f"(document.querySelector('.box[data-key=\"main#1/{name}\"]') || {{}})"
                                            ".parentNode?.textContent")
                    expect(said and f"size {size}" in said, f"step {n + 1}: {name}'s row does not say size {size}: {said!r}")
            if program == "dangling":
                warnings = browser.evaluate("document.querySelector('#warnings pre').textContent")
                expect("dangling.cpp:" in warnings and "warning:" in warnings, f"the page's warnings: {warnings!r}")
            if program == "vector":
                # A vector's box says its size in the page's language: the
                # page as drawn, then the same page in Italian (its script
                # holds both languages' words, and reads the page's lang).
                n = at_line(trace, "element *= 2;", 1)
                italian = pathlib.Path(page).with_suffix(".it.html")
                italian.write_text(text.replace('<html lang="en">', '<html lang="it">', 1), encoding="utf-8")
                for other, words in ((None, "size 3"), (italian.resolve().as_uri(), "dimensione 3")):
                    if other:
                        browser.send("Page.navigate", url=other)
                        browser.wait_for("Page.loadEventFired")
                    browser.evaluate(f"location.hash = '#step={n + 1}'")
                    browser.evaluate("new Promise(done => requestAnimationFrame(done))")
                    box = browser.evaluate(BOX + "('main#1/v')")
                    expect(box and box[0] == words, f"step {n + 1}: v's box reads {box and box[0]!r}, not {words!r}")
        finally:
            browser.close()
    except Failure as failure:
        print(f"FAIL: {program}: {failure}", file=sys.stderr)
        sys.exit(1)
    print(f"{program}: its memory traced as it should be, and {len(ties)} ties drawn to their boxes")


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in CHECKS:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
