"""Renders the lesson's Markdown documents as the hand-out's HTML pages, and
writes its start page.

    python3 tools/handout_html.py SOURCE_DIR STAGE PROGRAM [STEPS...] -- DOCUMENT...
    python3 tools/handout_html.py --programs FOLDER DOCUMENT...

STAGE is the hand-out's folder, already holding every file it hands out;
each DOCUMENT (a path in it, such as docs/x.md) gets its page beside it, and
STAGE gets index.html. PROGRAM is the program's name there; each of STEPS,
a step-by-step page in STAGE, drawn already: steps.html for the program,
steps-by-KIND.html for its edit under "### By KIND" of docs/step-by-step.md.
Each has its Italian page beside it, NAME.it.html for NAME.html, drawn from
the same run. The start page links each, by its title, and a link of the
lesson to docs/step-by-step.md (the page on drawing the run yourself) leads
to the drawn page instead, to steps-by-KIND.html for its #by-KIND section;
in an Italian page (README.it.md), every link to a step page leads to its
Italian page.

The hand-out also draws each program of the lesson that its section builds
and runs (programs() says which, from the documents themselves): a
```cpp file=NAME block, then a ```console session whose first command
naming NAME builds it with g++ and runs it, as `g++ ... -o X NAME && ./X`.
Its page, steps-X.html for NAME X.cpp, is among STEPS once drawn
(tools/steps/lesson_pages.py draws them), and a link to it follows the
block in each page that shows it. Documents that save the same text under
the same name share one page. --programs prints, for each page, its name,
the file's name and its title, a tab between them.

cmark-gfm writes each page's body, as the forge renders it; this script adds
the heading ids the forge adds (the ids tools/markdown.py computes), points a
link to another document at its page, and turns a link to a file the
hand-out leaves out into its text. Nothing in a page depends on where it was
built, or when, or in which locale: two builds write the same bytes.
"""

import difflib
import html
import html.parser
import json
import os
import posixpath
import re
import subprocess
import sys

from tools import markdown  # noqa: E402  (the project's root on PYTHONPATH)

STYLE = """\
:root { color-scheme: light dark; --fg: #1f2328; --bg: #ffffff; --muted: #59636e;
  --box: #f6f8fa; --line: #d1d9e0; --link: #0969da; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6edf3; --bg: #0d1117; --muted: #9198a1;
    --box: #151b23; --line: #3d444d; --link: #4493f8; }
}
body { max-width: 48rem; margin: 0 auto; padding: 1.5rem 1rem 4rem;
  font: 1.05rem/1.6 system-ui, -apple-system, "Segoe UI", sans-serif;
  color: var(--fg); background: var(--bg); }
a { color: var(--link); overflow-wrap: anywhere; }
h1, h2 { border-bottom: 1px solid var(--line); padding-bottom: .3rem; }
code, pre { font-family: ui-monospace, Consolas, "DejaVu Sans Mono", monospace; font-size: .9em; }
code { background: var(--box); padding: .1em .3em; border-radius: 4px; }
pre { background: var(--box); padding: .8rem 1rem; overflow-x: auto;
  border-radius: 6px; line-height: 1.4; }
pre code { background: none; padding: 0; }
img { max-width: 100%; height: auto; background: #ffffff; border-radius: 6px; }
table { border-collapse: collapse; display: block; overflow-x: auto; }
th, td { border: 1px solid var(--line); padding: .3rem .6rem; }
blockquote { margin: 1rem 0; padding: 0 1rem; border-left: .25rem solid var(--line); color: var(--muted); }
details { border: 1px solid var(--line); border-radius: 6px; padding: .4rem .8rem; margin: 1rem 0; }
summary { cursor: pointer; font-weight: 600; }
.elsewhere { color: var(--muted); }
/* On paper: the page's width, and lines close enough for a worksheet to fit one sheet. */
@media print {
  body { max-width: none; padding: 0; font-size: 10.5pt; line-height: 1.35; }
  h1 { font-size: 1.5em; margin: 0 0 .5em; }
  p { margin: .45em 0; }
}
"""

# A link that names a scheme (https:, mailto:) or a host leaves the folder.
WEB = re.compile(r"^([a-zA-Z][a-zA-Z0-9+.-]*:|//)")
# The page on drawing the run, whose links the drawn pages take over.
DRAWING = "docs/step-by-step.md"
# The words of the link that follows a program drawn, by the page's language.
# The Italian link says how in its words, and names just the program.
STEP_THROUGH = {"en": ("Step through it", "line by line"), "it": ("Segui l'esecuzione passo passo", None)}
# What a link to a file the hand-out leaves out says when pointed at.
ELSEWHERE = {"en": "{0} is in the project's repository, not in this hand-out",
             "it": "{0} si trova nel repository del progetto, non in questo zip"}


def in_language(step_page, lang):
    """A step page's name in LANG: each has its Italian page beside it,
    NAME.it.html, drawn from the same run."""
    return step_page if lang == "en" else step_page[:-len(".html")] + f".{lang}.html"


def page_name(document):
    return document[:-len(".md")] + ".html"


def language(document):
    """README.it.md is Italian; a name without a language is English."""
    parts = posixpath.basename(document).split(".")
    return parts[-2] if len(parts) > 2 and len(parts[-2]) == 2 else "en"


class Program:
    """A program of the lesson that the hand-out draws: its page, the name it
    is saved under, its text, a title, and each (document, line) of a block
    that shows it, with what its section shows it printing there."""

    def __init__(self, page, name, text, title):
        self.page, self.name, self.text, self.title = page, name, text, title
        self.title_it = title  # the Italian page's, once programs() has seen every block
        self.suffix = ""  # what tells the title from that of another text under the same name
        self.places = []  # (document, line of the block, the output shown)
        self.headings = {}  # language -> the heading of its first block in a document of it
        self.answer = False  # whether a block of it is an exercise's, whose page shows the answer


def _run_of(name, commands):
    """What the first command of COMMANDS that names NAME shows printed, if
    that command builds NAME with g++ and runs what it built; else None."""
    for command in commands:
        parts = [part.split() for part in command.command.split("&&")]
        if not any(name in words for words in parts):
            continue
        built = [words[words.index("-o") + 1] for words in parts[:-1]
                 if words[:1] == ["g++"] and name in words and "-o" in words[:-1]]
        return command.expected if built and parts[-1] == ["./" + built[-1]] else None
    return None


def folds(doc):
    """The (first, last) lines of each folded answer (<details>) of DOC."""
    lines = doc.source.splitlines()
    spans = []
    for start in sorted(doc.folds):
        end = next((number for number in range(start, len(lines) + 1)
                    if lines[number - 1].strip() == "</details>"), len(lines))
        spans.append((start, end))
    return spans


def answer_of(doc, line):
    """The index of the folded answer that a block at LINE belongs to: the
    one it stands in, or else the first below it in its section; None where
    its section has none. A step page of such a block shows the answer, so
    its link stands inside the answer."""
    spans = folds(doc)
    for index, (start, end) in enumerate(spans):
        if start < line < end:
            return index
    below = [heading.line for heading in doc.headings if heading.line > line]
    section_end = min(below) if below else float("inf")
    return next((index for index, (start, _) in enumerate(spans) if line < start < section_end), None)


def programs(folder, documents):
    """The programs the hand-out draws, from DOCUMENTS in FOLDER, in order;
    the English documents come first, so that a page shared with a
    translation has an English title."""
    found = {}  # (name, text) -> Program
    # The pages of the edits of docs/step-by-step.md keep their names.
    taken = {"steps-by-value.html", "steps-by-pointer.html"}
    for document in sorted(documents, key=lambda d: (language(d) != "en", d)):
        doc = markdown.read(os.path.join(folder, document))
        for block in doc.blocks:
            info = block.info.split()
            if block.how != "fenced" or len(info) != 2 or info[0] != "cpp" or not info[1].startswith("file="):
                continue
            name = info[1][len("file="):]
            later = [b for b in doc.blocks if b.section == block.section and b.line > block.line
                     and b.info.strip() == "console"]
            shown = _run_of(name, [command for b in later for command in markdown.session(b)[0]])
            if shown is None:
                continue
            if (name, block.text) not in found:
                stem = re.sub(r"[^A-Za-z0-9_-]", "-", posixpath.splitext(name)[0])
                page_file, number = f"steps-{stem}.html", 1
                while page_file in taken:
                    number += 1
                    page_file = f"steps-{stem}-{number}.html"
                taken.add(page_file)
                found[(name, block.text)] = Program(page_file, name, block.text, "")
                found[(name, block.text)].suffix = f" ({document})" if number > 1 else ""
            found[(name, block.text)].places.append((document, block.line, shown))
            if answer_of(doc, block.line) is not None:
                found[(name, block.text)].answer = True
            found[(name, block.text)].headings.setdefault(language(document), block.heading)
    # Each title under its language's heading; a text that only a document
    # of the other language shows says so, as its comments are in that one.
    for program in found.values():
        if "en" in program.headings:
            heading = program.headings["en"]
            program.title = f"{program.name}, step by step" + (f": {heading}" if heading else "")
        else:
            program.title = f"{program.name}, step by step, as the Italian lesson shows it, its comments in Italian"
        if "it" in program.headings:
            heading = program.headings["it"]
            program.title_it = f"{program.name}, passo passo" + (f": {heading}" if heading else "")
        else:
            program.title_it = (f"{program.name}, passo passo: il programma della versione inglese"
                                " della lezione, commentato in inglese")
    # A title that two texts would share tells them apart by the document.
    for attribute in ("title", "title_it"):
        titles = [getattr(program, attribute) for program in found.values()]
        for program in found.values():
            if titles.count(getattr(program, attribute)) > 1 and program.suffix:
                setattr(program, attribute, getattr(program, attribute) + program.suffix)
    return list(found.values())


def page(lang, title, body):
    return (f'<!DOCTYPE html>\n<html lang="{lang}">\n<head>\n<meta charset="utf-8">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{html.escape(title)}</title>\n<style>\n{STYLE}</style>\n</head>\n"
            f"<body>\n{body}</body>\n</html>\n")


def start_tag(name, attributes, closed=False):
    text = "".join(f" {key}" if value is None else f' {key}="{html.escape(value)}"'
                   for key, value in attributes)
    return f"<{name}{text}{' /' if closed else ''}>"


class _Rewriter(html.parser.HTMLParser):
    """Copies cmark-gfm's HTML, giving each heading its id and each link the
    target it has in the hand-out."""

    def __init__(self, anchors, target_of, after_block, in_fold=None, lang="en"):
        super().__init__(convert_charrefs=False)
        self.elsewhere = ELSEWHERE.get(lang, ELSEWHERE["en"])
        self.anchors = list(anchors)
        self.target_of = target_of
        self.after_block = after_block  # the line of a block -> the HTML to follow it
        self.in_fold = in_fold or {}  # the index of a <details> -> the HTML to end it with
        self.folds_seen = 0
        self.open_folds = []  # the index of each <details> open
        self.out = []
        self.links = []  # for each open <a>: whether it was turned into text
        self.pres = []  # for each open <pre>: what follows it

    def _tag(self, name, attributes, closed):
        # cmark-gfm marks each block with its lines, for the <pre> below; the
        # page needs none of them.
        lines = dict(attributes).get("data-sourcepos")
        attributes = [(key, value) for key, value in attributes if key != "data-sourcepos"]
        if name == "details" and not closed:
            self.open_folds.append(self.folds_seen)
            self.folds_seen += 1
        if name == "pre" and not closed:
            self.pres.append(self.after_block.get(int(lines.split(":")[0]), "") if lines else "")
        if name in ("h1", "h2", "h3", "h4", "h5", "h6"):
            if not self.anchors:
                raise ValueError("more headings in the page than in its document")
            attributes.append(("id", self.anchors.pop(0)))
        elif name == "a" and not closed:
            href = dict(attributes).get("href")
            target = href if href is None else self.target_of(href)
            if target is None and href is not None:
                self.links.append(True)
                self.out.append(start_tag("span", [
                    ("class", "elsewhere"), ("data-target", href),
                    ("title", self.elsewhere.format(href))]))
                return
            self.links.append(False)
            attributes = [(key, target if key == "href" else value) for key, value in attributes]
        self.out.append(start_tag(name, attributes, closed))

    def handle_starttag(self, name, attributes):
        self._tag(name, attributes, False)

    def handle_startendtag(self, name, attributes):
        self._tag(name, attributes, True)

    def handle_endtag(self, name):
        if name == "a" and self.links and self.links.pop():
            name = "span"
        if name == "details" and self.open_folds:
            self.out.append(self.in_fold.get(self.open_folds.pop(), ""))
        self.out.append(f"</{name}>")
        if name == "pre" and self.pres:
            self.out.append(self.pres.pop())

    def handle_data(self, data):
        self.out.append(data)

    def handle_entityref(self, name):
        self.out.append(f"&{name};")

    def handle_charref(self, name):
        self.out.append(f"&#{name};")

    def handle_comment(self, data):
        self.out.append(f"<!--{data}-->")

    def handle_decl(self, decl):
        self.out.append(f"<!{decl}>")

    def handle_pi(self, data):
        self.out.append(f"<?{data}>")

    def unknown_decl(self, data):
        self.out.append(f"<![{data}]>")


# The sections of DRAWING whose run the hand-out holds drawn: the program's
# (the page itself among them) and each edit's. Any other, as the one on
# drawing a program of one's own, stays a link to its section.
DRAWN_SECTIONS = ("", "drawing-the-run")


def in_original(stage, where, fragment):
    """WHERE, a document of STAGE, and FRAGMENT, one of its headings' ids, as
    the document it translates has them (a translation keeps its original's
    headings, in order); as they are for a document that is no translation."""
    lang = language(where)
    if lang == "en":
        return where, fragment
    original = where[:-len(f".{lang}.md")] + ".md"
    if not fragment:
        return original, fragment
    ours = [heading.anchor for heading in markdown.read(os.path.join(stage, where)).headings]
    theirs = [heading.anchor for heading in markdown.read(os.path.join(stage, original)).headings]
    return original, (theirs[ours.index(fragment)] if fragment in ours and len(ours) == len(theirs) else fragment)


def translated(stage, where, fragment, lang):
    """The page of WHERE's translation into LANG, with FRAGMENT as the
    translation's id of the same heading, where STAGE holds the
    translation; else WHERE's own page, with FRAGMENT."""
    twin = where if lang == "en" else f"{where[:-len('.md')]}.{lang}.md"
    if twin == where or not os.path.isfile(os.path.join(stage, twin)):
        return page_name(where) + (f"#{fragment}" if fragment else "")
    ours = [heading.anchor for heading in markdown.read(os.path.join(stage, where)).headings]
    theirs = [heading.anchor for heading in markdown.read(os.path.join(stage, twin)).headings]
    if fragment and fragment in ours and len(ours) == len(theirs):
        fragment = theirs[ours.index(fragment)]
    return page_name(twin) + (f"#{fragment}" if fragment else "")


def drawn_page(where, fragment, steps):
    """The drawn page a link to DRAWING#fragment leads to, if the hand-out has one."""
    if where != DRAWING or "steps.html" not in steps:
        return None
    edit = f"steps-{fragment}.html"
    if fragment.startswith("by-") and edit in steps:
        return edit
    return "steps.html" if fragment in DRAWN_SECTIONS else None


def step_through(document, program):
    """The paragraph that follows a block of PROGRAM in DOCUMENT's page."""
    words, how = STEP_THROUGH.get(language(document), STEP_THROUGH["en"])
    href = posixpath.relpath(in_language(program.page, language(document)), posixpath.dirname(document) or ".")
    return (f'\n<p class="step-through"><a href="{html.escape(href)}">{html.escape(words)}</a>'
            f" (<code>{html.escape(program.name)}</code>{', ' + how if how else ''})</p>")


def render(source_dir, stage, document, steps, drawn):
    """Writes DOCUMENT's page into STAGE and returns its title. DRAWN are
    the programs whose pages the hand-out holds."""
    path = os.path.join(stage, document)
    doc = markdown.read(path)
    # A program's link follows its block, but for an exercise's block
    # above its answer: there it ends the answer, since the page shows it.
    after_block, in_fold = {}, {}
    spans = folds(doc)
    for program in drawn:
        for where, line, _ in program.places:
            answer = answer_of(doc, line) if where == document else None
            if where != document:
                continue
            if answer is None or spans[answer][0] < line:
                after_block[line] = step_through(document, program)
            else:
                in_fold[answer] = in_fold.get(answer, "") + step_through(document, program) + "\n"
    body = subprocess.run(
        ["cmark-gfm", "--unsafe", "--sourcepos", *markdown.EXTENSIONS, "-t", "html", path],
        check=True, capture_output=True, encoding="utf-8").stdout

    def target_of(href):
        if WEB.match(href) or href.startswith("#"):
            return href
        file, hashmark, fragment = href.partition("#")
        file = file.split("?")[0]
        where = posixpath.normpath(posixpath.join(posixpath.dirname(document), file))
        handed_out = not where.startswith("../") and os.path.isfile(os.path.join(stage, where))
        # DRAWING's links to its own sections by its file's name name the
        # drawn pages too; those by a bare #place stay in the page.
        # A link to DRAWING's translation leads where DRAWING's would.
        if handed_out and where.endswith(".md"):
            drawn = drawn_page(*in_original(stage, where, fragment), steps)
        else:
            drawn = drawn_page(where, fragment, steps)
        if drawn:
            return posixpath.relpath(in_language(drawn, language(document)), posixpath.dirname(document) or ".")
        if handed_out and where.endswith(".md"):
            return page_name(file) + hashmark + fragment
        if handed_out or not os.path.exists(os.path.join(source_dir, where)):
            # A link that leads nowhere stays, for the hand-out's check to find.
            return href
        return None

    rewriter = _Rewriter((heading.anchor for heading in doc.headings), target_of, after_block, in_fold,
                         language(document))
    rewriter.feed(body)
    rewriter.close()
    if rewriter.anchors:
        raise ValueError(f"{document}: fewer headings in its page than in the document")
    titles = [heading.text for heading in doc.headings if heading.level == 1]
    title = titles[0] if titles else posixpath.basename(document)
    with open(os.path.join(stage, page_name(document)), "w", encoding="utf-8", newline="\n") as out:
        out.write(page(language(document), title, "".join(rewriter.out)))
    return title


def page_title(stage, name):
    with open(os.path.join(stage, name), encoding="utf-8") as file:
        found = re.search(r"<title>(.*?)</title>", file.read(), re.S)
    return html.unescape(found.group(1)) if found else name


# The words of each language's part of the start page: the runs drawn, the
# lesson's programs, the answers' programs and what each list says of them.
LISTS = {
    "en": ("The run drawn line by line, from a Windows debug build run under Wine:"
           " open a page and step through it",
           "Every program that the lesson and its questions run, drawn the same way",
           "Answers", "The exercises' programs, drawn the same way. Each page shows its"
           " exercise's answer: open it once you have tried the exercise."),
    "it": ("L'esecuzione disegnata riga per riga, da una build di debug per Windows"
           " eseguita con Wine: apri una pagina e seguila passo passo",
           "Tutti i programmi della lezione e delle sue domande, disegnati allo stesso modo",
           "Soluzioni", "I programmi degli esercizi, disegnati allo stesso modo. Ogni pagina"
           " mostra la soluzione del suo esercizio: aprila dopo aver provato a risolverlo."),
}


def shown_in(program, lang):
    """Whether a document in LANG shows PROGRAM."""
    return any(language(document) == lang for document, _, _ in program.places)


def entry(href, title):
    return f'<li><a href="{html.escape(href)}">{html.escape(title)}</a></li>'


def reading_list(lang, stage, steps, pages, drawn):
    """The entries of LANG's list: the runs drawn, the programs that a
    document in LANG shows (but the exercises'), and the documents in LANG
    but the lesson, each under its title in LANG."""
    runs_words, programs_words, _, _ = LISTS[lang]
    lesson_pages = {each.page for each in drawn}
    runs = [name for name in steps if name not in lesson_pages]
    listed = []
    if runs:
        entries = "\n".join(entry(in_language(name, lang), page_title(stage, in_language(name, lang)))
                            for name in runs)
        listed.append(f"<li>{runs_words}<ul>\n{entries}\n</ul></li>")
    shown = [each for each in drawn if shown_in(each, lang) and not each.answer]
    if shown:
        entries = "\n".join(entry(in_language(each.page, lang), each.title if lang == "en" else each.title_it)
                            for each in shown)
        listed.append(f"<li>{programs_words}<ul>\n{entries}\n</ul></li>")
    listed += [entry(page_name(document), title) for document, title in pages
               if language(document) == lang and posixpath.basename(document) not in ("README.md", "README.it.md")
               and not in_kit(document)]
    return listed


# The teacher's kit, listed apart on the start page: the plan of a lab, the
# worksheet it hands out and its answers (docs/NAME.md, docs/NAME.it.md).
KIT = ("teachers", "worksheet", "answer-key")
KIT_WORDS = {"en": ("For teachers", "A plan for a 90-minute lab, the worksheet to hand out, which prints"
                    " on one page, and its answer key:"),
             "it": ("Per gli insegnanti", "Un piano per un laboratorio di 90 minuti, la scheda da distribuire,"
                    " che si stampa su una pagina, e le sue soluzioni:")}


def in_kit(document):
    return posixpath.basename(document).split(".")[0] in KIT


def kit_list(lang, pages):
    """LANG's part on the teacher's kit."""
    heading, words = KIT_WORDS[lang]
    kit = sorted((KIT.index(posixpath.basename(document).split(".")[0]), document, title)
                 for document, title in pages if language(document) == lang and in_kit(document))
    entries = [entry(page_name(document), title) for _, document, title in kit]
    if not entries:
        return ""
    level = "h2" if lang == "en" else "h3"
    return f"<{level}>{heading}</{level}>\n<p>{words}</p>\n<ul>\n{chr(10).join(entries)}\n</ul>\n"


def answers_list(lang, drawn):
    """LANG's part on the exercises' pages, apart from the others, since each shows an answer."""
    _, _, heading, words = LISTS[lang]
    shown = [each for each in drawn if shown_in(each, lang) and each.answer]
    if not shown:
        return ""
    entries = "\n".join(entry(in_language(each.page, lang), each.title if lang == "en" else each.title_it)
                        for each in shown)
    return f"<h3>{heading}</h3>\n<p>{words}</p>\n<ul>\n{entries}\n</ul>\n"


def start_page(source_dir, stage, program, steps, pages, drawn):
    """The page a class opens first: how to run the program, then what to read.
    Each command it shows names the shells it is for (data-shells), and what
    it prints follows it (data-printed), for the hand-out's check to run."""
    with open(os.path.join(source_dir, "tests", "expected-stdout.txt"), encoding="utf-8") as lines:
        output = html.escape(lines.read())
    exe = html.escape(program)
    reading = ['<li><a href="README.html">The lesson</a>, in English</li>']
    reading += reading_list("en", stage, steps, pages, drawn)
    italiano = ['<li><a href="README.it.html">La lezione</a>, in italiano</li>']
    italian_steps = f"<ul>\n{chr(10).join(italiano + reading_list('it', stage, steps, pages, drawn))}\n</ul>"
    answers, answers_it = answers_list("en", drawn), answers_list("it", drawn)
    kit, kit_it = kit_list("en", pages), kit_list("it", pages)
    body = f"""\
<h1>modifica: the program and its lesson</h1>
<p lang="it"><a href="#in-italiano">In italiano</a></p>
<p>Unpack the zip first (in File Explorer: right-click it, <em>Extract All</em>),
then open a terminal in the unpacked folder: in its File Explorer window, type
<code>cmd</code> in the address bar and press Enter, or right-click inside the
folder and choose <em>Open in Terminal</em>. Run the program from there: a
double click on {exe} opens a window that closes before you can read it.
This line works in the Command Prompt and in PowerShell alike:</p>
<pre data-shells="cmd powershell"><code>.\\{exe}</code></pre>
<p>It prints:</p>
<pre data-printed><code>{output}</code></pre>
<p>{exe} is the MinGW-w64 build of src/modifica.cpp, made on Linux and
tried under Wine. Windows may warn before it runs a downloaded program that
is not signed, as this one is not; in the SmartScreen window (untested
here), choose <em>More info</em>, then <em>Run anyway</em>. To be spared the
question, unblock the zip, then unpack it again: right-click the zip,
choose <em>Properties</em>, and if Properties shows an <em>Unblock</em> box,
tick it and press <em>OK</em>; then <em>Extract All</em>. Where Smart App
Control is on, it blocks every unsigned program it does not know, one you
build yourself too, with no way to run it anyway: use Compiler Explorer
instead, in the browser, as
<a href="README.html#in-the-browser">the lesson's Quick start</a> shows
(<a href="docs/your-machine.html#the-teachers-zip">the teacher's zip, on
Windows</a>).</p>
<h2>Where to start reading</h2>
<ul>
{chr(10).join(reading)}
</ul>
{answers}{kit}<p>The program was built from <a href="src/modifica.cpp">src/modifica.cpp</a>,
under the terms in <a href="LICENSE">LICENSE</a>.</p>
<div lang="it">
<h2 id="in-italiano">In italiano</h2>
<p>Prima estrai lo zip (in Esplora file: clic destro sullo zip, <em>Estrai tutto</em>),
poi apri un terminale nella cartella estratta: nella finestra di Esplora file di
quella cartella scrivi <code>cmd</code> nella barra degli indirizzi e premi Invio, oppure fai clic
destro dentro la cartella e scegli <em>Apri nel terminale</em>. Esegui il programma
da lì: un doppio clic su {exe} apre una finestra che si chiude prima che tu possa
leggerla. Questo comando funziona sia nel Prompt dei comandi sia in PowerShell:</p>
<pre data-shells="cmd powershell"><code>.\\{exe}</code></pre>
<p>Il programma stampa:</p>
<pre data-printed><code>{output}</code></pre>
<p>{exe} è la build MinGW-w64 di src/modifica.cpp, compilata su Linux e
provata con Wine. Windows può mostrare un avviso prima di eseguire un
programma scaricato che non è firmato, come questo: nella finestra di
SmartScreen («PC protetto da Windows», non provato qui) scegli <em>Ulteriori
informazioni</em> e poi <em>Esegui comunque</em>. Per evitare l'avviso,
sblocca lo zip e poi estrailo di nuovo: fai clic destro sullo zip, scegli
<em>Proprietà</em> e, se compare la casella <em>Annulla blocco</em>,
selezionala e premi <em>OK</em>; poi scegli <em>Estrai tutto</em>. Dove è
attivo Smart App Control (<em>Controllo intelligente delle app</em>), blocca
ogni programma non firmato che non conosce, anche quelli che compili da te,
e non c'è modo di eseguirli comunque: in quel caso usa Compiler Explorer, nel
browser, come mostra
<a href="README.it.html#nel-browser">la sezione «Per cominciare» della
lezione</a> (<a href="docs/your-machine.it.html#lo-zip-dellinsegnante">Lo zip
dell'insegnante</a>).</p>
<p>Poi leggi:</p>
{italian_steps}
{answers_it}{kit_it}<p>Il programma è stato compilato a partire da <a href="src/modifica.cpp">src/modifica.cpp</a> e si può
usare secondo i termini della licenza in <a href="LICENSE">LICENSE</a>.</p>
<p><small>Queste istruzioni valgono per un vero Windows, dove non sono state provate:
il programma è stato provato solo con Wine.</small></p>
</div>
<p><small>These steps are for Windows itself, where they are untested: the
program was tried only under Wine.</small></p>
"""
    return page("en", "modifica: start here", body)


# What a step page of the hand-out says above its steps, in each language:
# where to go back to, and, for an edit of the program, what it changed, with
# the words of the link to the section that makes the edit ({file} its page's
# file, {heading} the section's heading, {title} the page's title).
BACK = {
    "en": ("Back to", "the start page", "index.html", "This is {source} after the edit that {edit} makes: it changed {lines}."
           " The comments were left as they were, so they still describe the program as it was,"
           " which passes by reference.", "{file}"),
    "it": ("Torna a:", "la pagina iniziale", "index.html#in-italiano",
           "Questo è {source} con la modifica descritta nella sezione {edit}: la modifica ha cambiato {lines}."
           " I commenti sono rimasti com'erano, quindi descrivono ancora il programma originale,"
           " con il passaggio per riferimento.", "«{heading}» della pagina «{title}»"),
}
LINES = {"en": ("line", "lines", "and"), "it": ("la riga", "le righe", "e")}
# The program whose edits the hand-out draws (steps-by-KIND.html).
PROGRAM_SOURCE = "src/modifica.cpp"


def links_to_step_pages(stage, documents):
    """For each step page, the (page, id of the section, its heading) of
    each place of a page of DOCUMENTS that links it, in order."""
    found = {}
    for document in documents:
        with open(os.path.join(stage, page_name(document)), encoding="utf-8") as file:
            text = file.read()
        heading, section = page_title(stage, page_name(document)), ""
        for match in re.finditer(r'<h[1-4] id="([^"]*)">(.*?)</h[1-4]>|<a href="((?:\.\./)*steps[^"#/]*\.html)[#"]', text):
            if match.group(1) is not None:
                section = match.group(1)
                heading = html.unescape(re.sub(r"<[^>]+>", "", match.group(2))).strip()
                continue
            target = posixpath.basename(match.group(3))
            place = (page_name(document), section, heading)
            if place not in found.setdefault(target, []):
                found[target].append(place)
    return found


def changed_lines(original, edited, lang):
    """The lines of EDITED that differ from ORIGINAL, in LANG's words."""
    numbers = []
    for kind, _, _, first, last in difflib.SequenceMatcher(a=original, b=edited, autojunk=False).get_opcodes():
        if kind in ("replace", "insert"):
            numbers += range(first + 1, last + 1)
    one, many, conjunction = LINES[lang]
    if len(numbers) == 1:
        return f"{one} {numbers[0]}"
    return f"{many} {', '.join(map(str, numbers[:-1]))} {conjunction} {numbers[-1]}"


def section_words(stage, section, words):
    """WORDS, a template of BACK, for the link to SECTION (PAGE#ID) of STAGE."""
    page, _, anchor = section.partition("#")
    with open(os.path.join(stage, page), encoding="utf-8") as file:
        text = file.read()
    found = re.search(r'<h[1-4] id="' + re.escape(anchor) + r'">(.*?)</h[1-4]>', text, re.S) if anchor else None
    heading = html.unescape(re.sub(r"<[^>]+>", "", found.group(1))).strip() if found else ""
    title = page_title(stage, page)
    if not heading:
        return page
    return words.format(file=page, heading=heading, title=title)


def annotate_step_pages(stage, steps, documents):
    """Puts at the top of each step page in STAGE (STEPS, and each one's
    Italian page) links back to the pages that link it and to the start
    page, and, on an edit's page, which lines the edit changed."""
    linked = links_to_step_pages(stage, documents)
    with open(os.path.join(stage, PROGRAM_SOURCE), encoding="utf-8") as file:
        original = file.read().splitlines()
    for name in steps:
        for lang in ("en", "it"):
            path = os.path.join(stage, in_language(name, lang))
            with open(path, encoding="utf-8") as file:
                text = file.read()
            back, start, start_page_link, edited, edit_words = BACK[lang]
            places = [f'<a href="{html.escape(page)}{"#" + html.escape(section) if section else ""}">'
                      f"{html.escape(heading)}</a> ({html.escape(page)})"
                      for page, section, heading in linked.get(in_language(name, lang), [])]
            places.append(f'<a href="{start_page_link}">{start}</a>')
            parts = [f'<p class="back">{back} {", ".join(places)}</p>']
            kind = re.fullmatch(r"steps-(by-[a-z]+)\.html", name)
            trace = re.search(r'<script type="application/json" id="trace">(.*?)</script>', text, re.S)
            if kind and trace:
                lines = json.loads(trace.group(1))["source"]["lines"]
                if lines != original:
                    # The section that makes the edit, in the page's language where there is one.
                    section = translated(stage, DRAWING, kind.group(1), lang)
                    edit = f'<a href="{html.escape(section)}">{html.escape(section_words(stage, section, edit_words))}</a>'
                    parts.append('<p class="edited">' + edited.format(
                        source=f"<code>{PROGRAM_SOURCE}</code>", edit=edit,
                        lines=changed_lines(original, lines, lang)) + "</p>")
            notes = ('<div class="handout-notes" style="font: 14px/1.5 system-ui, sans-serif; margin: 0 0 10px">\n'
                     + "\n".join(parts) + "\n</div>\n")
            with open(path, "w", encoding="utf-8", newline="\n") as file:
                file.write(text.replace("<body>\n", "<body>\n" + notes, 1))


def main(arguments):
    if arguments[:1] == ["--programs"]:
        for each in programs(arguments[1], arguments[2:]):
            print(f"{each.page}\t{each.name}\t{each.title}")
        return
    split = arguments.index("--")
    source_dir, stage, program, *steps = arguments[:split]
    documents = arguments[split + 1:]
    drawn = [each for each in programs(stage, documents) if each.page in steps]
    pages = [(document, render(source_dir, stage, document, steps, drawn)) for document in documents]
    with open(os.path.join(stage, "index.html"), "w", encoding="utf-8", newline="\n") as out:
        out.write(start_page(source_dir, stage, program, steps, pages, drawn))
    annotate_step_pages(stage, steps, documents)


if __name__ == "__main__":
    main(sys.argv[1:])
