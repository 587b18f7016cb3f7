"""Gives the hand-out's pages a "Run" for each program of the lesson: the
program's source and every ```cpp file=NAME block of the documents, compiled
in the page by Clang built for WebAssembly (npm's @yowasp/clang, as
package-lock.json pins it) and run there, from the unpacked folder.

    python3 tools/run_in_page.py SOURCE_DIR STAGE COMPILER_DIR -- DOCUMENT...
    python3 tools/run_in_page.py --programs SOURCE_DIR DOCUMENT...

STAGE is the hand-out's folder, its pages already written
(tools/handout_html.py); COMPILER_DIR is the installed package. This writes
run/ into STAGE: the page script (tools/run_in_page.js), the compiler's
files in classic scripts, and the licences of what it ships; and it adds
to each page that shows a program what the lesson shows of each (its text,
its input, and what it prints or what the compiler says of it, for Check)
and a line that loads the page script once the page has loaded. --programs prints that as JSON.

What a program is shown doing, from the first command of a ```console
session of its section that names it:
- `g++ ... -o X NAME && ./X` prints what follows, with status 0;
- `g++ ... -c NAME 2>&1 | grep error:` (or warning:) shows the compiler's
  messages, and Check compares the lines they are on;
- `cmake -D SOURCE=NAME -D INPUT=FILE -P tools/steps/draw.cmake` runs it on
  the ```text file=FILE block, and a later `cat ...program-output.txt`
  shows what it printed.
The lesson's source, shown as an excerpt, prints tests/expected-stdout.txt.
Another excerpt, of a program whose whole text a ```cpp file=NAME block of
the same document shows, is an exercise: the student fills it in, and Check
holds it to what the whole is shown doing.

Every file it writes depends only on its inputs: gzip's header holds no time
and no name, so two builds write the same bytes.
"""

import base64
import gzip
import json
import os
import re
import shutil
import sys

from tools import markdown  # noqa: E402  (the project's root on PYTHONPATH)

# The lesson's options, as its g++ lines and the step pages have them; and
# -fno-exceptions, since the C++ library built for WASI has no exceptions to
# link with (a std::vector's growth would fail to link): a throw aborts
# the program instead, which no program of the lesson meets.
OPTIONS = ["-std=c++17", "-Wall", "-Wextra", "-fno-exceptions"]
# Seconds a program may run before it is stopped.
LIMIT = 5
# The compiler's files, in the order the page loads them; the largest is
# cut into parts, so that the progress bar moves while it loads.
FILES = ["llvm.core2.wasm", "llvm.core3.wasm", "llvm.core4.wasm", "llvm-resources.tar", "llvm.core.wasm"]
PART = 4 << 20  # bytes of gzipped data in one script
SOURCE = "src/modifica.cpp"
MESSAGE = re.compile(r"^([^:\s]+):(\d+):\d+: (error|warning):", re.M)
LICENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_in_page_licences")


def _expected(name, blocks, block, text_files):
    """What the lesson shows NAME doing, and the input it gives it."""
    later = [b for b in blocks if b.section == block.section and b.line > block.line and b.info.strip() == "console"]
    commands = [command for b in later for command in markdown.session(b)[0]]
    stem = os.path.splitext(name)[0]
    for index, command in enumerate(commands):
        words = command.command.split()
        if name not in words and f"SOURCE={name}" not in words:
            continue
        parts = [part.split() for part in command.command.split("&&")]
        if (len(parts) == 2 and parts[0][:1] == ["g++"] and "-o" in parts[0]
                and parts[1] == ["./" + parts[0][parts[0].index("-o") + 1]]):
            return {"kind": "output", "stdout": command.expected, "status": 0}, ""
        grep = re.search(r"2>&1 \| grep (error|warning):$", command.command)
        if words[:1] == ["g++"] and "-c" in words and grep:
            lines = sorted({int(line) for file, line, _ in MESSAGE.findall(command.expected) if file == name})
            return {"kind": grep.group(1), "lines": lines}, ""
        if words[:1] == ["cmake"] and f"SOURCE={name}" in words:
            given = [word[len("INPUT="):] for word in words if word.startswith("INPUT=")]
            stdin = text_files.get(given[0], "") if given else ""
            shown = [c for c in commands[index + 1:] if c.command == f"cat {stem}-steps/program-output.txt"]
            return ({"kind": "output", "stdout": shown[0].expected, "status": 0} if shown else None), stdin
        return None, ""
    return None, ""


def programs(source_dir, documents):
    """For each DOCUMENT, the programs its page runs, in order."""
    with open(os.path.join(source_dir, SOURCE), encoding="utf-8") as file:
        source = file.read()
    with open(os.path.join(source_dir, "tests", "expected-stdout.txt"), encoding="utf-8") as file:
        printed = file.read()
    found = {}
    for document in documents:
        doc = markdown.read(os.path.join(source_dir, document))
        text_files = {}
        for block in doc.blocks:
            info = block.info.split()
            if block.how == "fenced" and len(info) == 2 and info[0] == "text" and info[1].startswith("file="):
                text_files[info[1][len("file="):]] = block.text
        entries = []
        for block in doc.blocks:
            info = block.info.split()
            if block.how != "fenced" or len(info) != 2 or info[0] != "cpp":
                continue
            if info[1] == f"excerpt={SOURCE}":
                entries.append({"name": os.path.basename(SOURCE), "text": source, "shown": block.text, "stdin": "",
                                "expected": {"kind": "output", "stdout": printed, "status": 0}})
            elif info[1].startswith("file="):
                name = info[1][len("file="):]
                expected, stdin = _expected(name, doc.blocks, block, text_files)
                entries.append({"name": name, "text": block.text, "stdin": stdin, "expected": expected})
            elif info[1].startswith("excerpt="):
                # An exercise: a part of the program the student writes, to
                # be Checked against what the lesson shows the whole printing.
                name = info[1][len("excerpt="):]
                whole = [b for b in doc.blocks if b.how == "fenced" and b.info.split() == ["cpp", f"file={name}"]]
                if whole:
                    expected, stdin = _expected(name, doc.blocks, whole[0], text_files)
                    entries.append({"name": name, "text": block.text, "stdin": stdin, "expected": expected,
                                    "exercise": True})
        if entries:
            found[document] = entries
    return found


def _bundle(compiler_dir):
    """The compiler's JavaScript, a module, as a script a Worker runs: its
    files are fetched by name, and what it exports are its globals."""
    with open(os.path.join(compiler_dir, "gen", "bundle.js"), encoding="utf-8") as file:
        code = file.read()
    code = code.replace("import.meta.url", '"file:///compiler/"')
    exports = re.search(r"\nexport \{[^}]*\};\s*$", code)
    code = code[:exports.start()] + "\n" if exports else code
    if exports is None or "import.meta" in code or re.search(r"^(import|export) ", code, re.M):
        raise ValueError(f"{compiler_dir}: its bundle.js is not the module this page knows how to load")
    return code


def compiler_name(compiler_dir):
    with open(os.path.join(compiler_dir, "package.json"), encoding="utf-8") as file:
        package = json.load(file)
    llvm = package["version"].split("-")[0]
    return f"Clang {llvm} (LLVM, built for WebAssembly: {package['name']} {package['version']})", package


def write_assets(stage, compiler_dir):
    """Writes run/ into STAGE and returns what the pages need to know of it."""
    folder = os.path.join(stage, "run")
    os.makedirs(folder, exist_ok=True)
    scripts = []

    def script(name, text):
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        scripts.append(name)

    script("clang.js", "modificaRun.bundle = " + json.dumps(_bundle(compiler_dir)) + ";\n")
    for name in FILES:
        with open(os.path.join(compiler_dir, "gen", name), "rb") as file:
            packed = gzip.compress(file.read(), compresslevel=6, mtime=0)
        count = (len(packed) + PART - 1) // PART
        stem = re.sub(r"[^A-Za-z0-9]+", "-", name)
        for index in range(count):
            text = base64.b64encode(packed[index * PART:(index + 1) * PART]).decode("ascii")
            script(f"{stem}-{index + 1}.js", f'modificaRun.part("{name}", {index}, {count}, "{text}");\n')
    shutil.copyfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_in_page.js"),
                    os.path.join(folder, "run.js"))
    name, package = compiler_name(compiler_dir)
    for licence in sorted(os.listdir(LICENCES)):
        shutil.copyfile(os.path.join(LICENCES, licence), os.path.join(folder, licence))
    return {"name": name, "scripts": scripts, "files": FILES}


def add_to_page(page, folder, setup):
    """Adds the page script, and what it runs, to the end of PAGE's body."""
    with open(page, encoding="utf-8") as file:
        text = file.read()
    data = json.dumps(setup, ensure_ascii=False, indent=None, sort_keys=True).replace("</", "<\\/")
    # The page script is asked for once the page has loaded, so that the
    # lesson opens as fast as without it.
    loader = (f'addEventListener("load", () => document.head.append(Object.assign('
              f'document.createElement("script"), {{src: {json.dumps(folder + "/run.js")}}})));')
    script = (f'<script type="application/json" id="runnable">{data}</script>\n'
              f'<script>{loader}</script>\n')
    if text.count("</body>") != 1:
        raise ValueError(f"{page}: not one </body>")
    with open(page, "w", encoding="utf-8", newline="\n") as out:
        out.write(text.replace("</body>", script + "</body>"))


def main(arguments):
    if arguments[:1] == ["--programs"]:
        print(json.dumps(programs(arguments[1], arguments[2:]), indent=2, ensure_ascii=False))
        return
    split = arguments.index("--")
    source_dir, stage, compiler_dir = arguments[:split]
    documents = arguments[split + 1:]
    compiler = write_assets(stage, compiler_dir)
    for document, entries in programs(stage, documents).items():
        page = os.path.join(stage, document[:-len(".md")] + ".html")
        folder = os.path.relpath(os.path.join(stage, "run"), os.path.dirname(page)).replace(os.sep, "/")
        add_to_page(page, folder, {"compiler": compiler, "options": OPTIONS, "limit": LIMIT, "programs": entries})


if __name__ == "__main__":
    main(sys.argv[1:])
