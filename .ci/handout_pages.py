"""Opens every page of an unpacked hand-out in headless Chromium and checks
it as a reader's browser shows it: every picture loads, every link leads to
a file of the folder (and to an id of its page, for a #place), but the one
the lesson means to go out (Compiler Explorer), every answer is folded,
nothing comes from the network, and each page has its language, title and
character set. A page rendered from a Markdown document also keeps that
document's links, pictures, answers and blocks: none is lost on the way, and
no block is shown that the documents check does not hold. Every command the
start page shows is written for each shell it is shown for, and those for
cmd print under Wine's cmd what the page shows (check_commands). Where
the hand-out holds its step-by-step pages, the lesson's links lead to them,
not to the page on drawing the run on Linux, and each "Try it" section links
the run by value; the start page lists each page once, no two by one title.
Each program of the lesson that its section builds and runs (a ```cpp
file=NAME block, then a session that runs ./NAME less its .cpp) has a link
right after its block, in the page's language, to a step page of its own
(steps-NAME.html, less the .cpp): one drawn under Wine from that very text,
whose run ended with status 0 having printed what the section shows, by
the documents check's own comparison. No other step page is in the folder.
Each step page NAME.html has its Italian page NAME.it.html beside it, drawn
from the same run, with lang="it" and its buttons and words in Italian; a
link leads to a page of the language its words are in (the page's lang, or
that of the part it stands in, as the start page's Italian part) wherever
the folder has one: README.it.html's step pages are the .it.html ones, and
the start page's Italian part links README.it.html; and no Italian page
says "(in inglese)" of a link to a page in Italian.

    PYTHONPATH=. python3 .ci/handout_pages.py [--without-step-pages] [--run-program FILE] UNPACKED_DIR
        (run from the project's root)

--run-program names the windows build's run-program.txt, by which the start
page's commands for cmd run under Wine; --without-step-pages is for a
hand-out written without them, whose lesson links none.

Chromium is driven through its DevTools protocol on a pair of pipes
(--remote-debugging-pipe), so the checks run in the page after it loaded,
pictures included. Prints one line per fault, and exits 1 on any.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True  # a check leaves the checkout as it found it
from tools import chromium  # noqa: E402  (the project's DevTools client, on PYTHONPATH)
from tools import markdown  # noqa: E402  (the project's shared reader)
from check_documents import CMD_COMMAND, matches  # noqa: E402  (how a document's commands are held, beside this file)
import documents  # noqa: E402  (the lesson's documents, beside this file)

TIMEOUT = 120  # seconds for any one answer from the browser, on a busy machine too

# What the page shows, gathered in it once it has loaded.
SURVEY = """(() => {
  const shown = (element) => element.checkVisibility({visibilityProperty: true, opacityProperty: true});
  return {
    title: document.title,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    text: document.body ? document.body.innerText : "",
    ids: [...document.querySelectorAll("[id]")].map((e) => e.id)
      .concat([...document.querySelectorAll("a[name]")].map((e) => e.name)),
    links: [...document.querySelectorAll("a[href]")]
      .map((a) => ({href: a.getAttribute("href"), url: a.href, beside: a.closest("pre + p") !== null,
        own: a.closest("p.step-through") !== null, folded: a.closest("details") !== null,
        listed: a.closest("li") !== null,
        text: a.textContent.replace(/\\s+/g, " ").trim(),
        around: (a.closest("p, li") || a.parentElement).textContent.replace(/\\s+/g, " "),
        lang: (a.closest("[lang]") || document.documentElement).lang,
        after: (() => {
          const rest = document.createRange();
          const block = a.closest("p, li, td, th, dd, summary, h1, h2, h3, h4") || a.parentNode;
          rest.setStartAfter(a);
          rest.setEnd(block, block.childNodes.length);
          return rest.toString().slice(0, 40);
        })(),
        section: [...document.querySelectorAll("h1, h2, h3, h4")]
          .filter((h) => h.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING)
          .map((h) => h.textContent.trim()).pop() || ""})),
    entries: [...document.querySelectorAll("li > a[href]:first-child")]
      .map((a) => ({url: a.href, title: a.textContent.replace(/\\s+/g, " ").trim()})),
    elsewhere: [...document.querySelectorAll(".elsewhere[data-target]")].map((e) => e.dataset.target),
    elsewhereIn: [...document.querySelectorAll(".elsewhere[data-target]")]
      .map((e) => (e.closest("p, li") || e.parentElement).textContent.trim()),
    pictures: [...document.images].map((image) => ({
      src: image.getAttribute("src"), loaded: image.complete && image.naturalWidth > 0})),
    tables: document.querySelectorAll("table").length,
    blocks: [...document.querySelectorAll("pre")].map((pre) => ({text: pre.textContent,
      shells: pre.dataset.shells === undefined ? null : pre.dataset.shells, printed: "printed" in pre.dataset,
      beside: pre.nextElementSibling && pre.nextElementSibling.tagName === "P"
        ? [...pre.nextElementSibling.querySelectorAll("a[href]")]
          .map((a) => ({href: a.getAttribute("href"), url: a.href, text: a.textContent.trim()})) : []})),
    headings: [...document.querySelectorAll("h1, h2, h3, h4")].map((h) => h.textContent.trim()),
    stepWords: document.getElementById("counter") && document.querySelector("nav[aria-label]") ? {
      previous: document.getElementById("previous").textContent.trim(),
      next: document.getElementById("next").textContent.trim(),
      counter: document.getElementById("counter").textContent.trim(),
      where: document.getElementById("where").textContent.trim(),
      printed: document.querySelector(".printed .muted").textContent.trim(),
      nav: document.querySelector("nav[aria-label]").getAttribute("aria-label"),
      heading: (document.querySelector("header p") || {}).textContent || "",
    } : null,
    edited: (document.querySelector("p.edited") || {}).textContent || "",
    warningsBy: (document.querySelector("#warnings summary code") || {}).textContent || "",
    answers: [...document.querySelectorAll("details")].map((details) => ({
      open: details.open,
      section: [...document.querySelectorAll("h1, h2, h3, h4")]
        .filter((h) => h.compareDocumentPosition(details) & Node.DOCUMENT_POSITION_FOLLOWING)
        .map((h) => h.textContent.trim()).pop() || "",
      summary: [...details.children].some((e) => e.tagName === "SUMMARY" && shown(e)),
      shows: [...details.children].some((e) => e.tagName !== "SUMMARY" && shown(e))})),
    fetched: [...document.querySelectorAll("[src], link[href]")]
      .map((e) => e.src || e.href)
      .concat(performance.getEntriesByType("resource").map((entry) => entry.name)),
  };
})()"""


def survey(browser, url):
    """What SURVEY finds in the page at URL, once it has loaded, in a tab of its own."""
    target, session = browser.open_tab()
    try:
        browser.call("Page.enable", session=session)
        navigation = browser.call("Page.navigate", {"url": url}, session=session)
        if navigation.get("errorText"):
            raise RuntimeError(f"{url}: {navigation['errorText']}")
        browser.wait_for("Page.loadEventFired", session)
        result = browser.call("Runtime.evaluate", {"expression": SURVEY, "returnByValue": True},
                              session=session)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{url}: {result['exceptionDetails'].get('text')}")
        return result["result"]["value"]
    finally:
        browser.call("Target.closeTarget", {"targetId": target})
        browser.events.clear()


# The worksheets a class prints, one page each, and the paper sizes a
# school's printer has, in inches, as Chromium's print takes them.
WORKSHEET = re.compile(r"docs/worksheet(\.[a-z]{2})?\.html")
PAPER = {"A4": (8.27, 11.69), "Letter": (8.5, 11.0)}


def printed_pages(browser, url, paper, scratch):
    """How many pages the page at URL takes, printed by Chromium (what its
    --print-to-pdf does) on PAPER, as pdfinfo counts them in the PDF."""
    import base64
    width, height = PAPER[paper]
    target, session = browser.open_tab()
    try:
        browser.call("Page.enable", session=session)
        browser.call("Page.navigate", {"url": url}, session=session)
        browser.wait_for("Page.loadEventFired", session)
        printed = browser.call("Page.printToPDF", {"paperWidth": width, "paperHeight": height}, session=session)
    finally:
        browser.call("Target.closeTarget", {"targetId": target})
        browser.events.clear()
    pdf = os.path.join(scratch, f"{paper}.pdf")
    with open(pdf, "wb") as file:
        file.write(base64.b64decode(printed["data"]))
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


def check_prints(browser, folder, names, scratch):
    """Faults in how the worksheets print: each on one page of either paper."""
    faults, printed = [], []
    if not shutil.which("pdfinfo"):
        return ["pdfinfo is not installed (Debian's package poppler-utils): no worksheet's print was counted"], []
    for name in names:
        if not WORKSHEET.fullmatch(name):
            continue
        for paper in PAPER:
            count = printed_pages(browser, "file://" + urllib.parse.quote(os.path.join(folder, name)), paper, scratch)
            printed.append(f"{name} on {paper}")
            if count != 1:
                faults.append(f"{name}: prints on {count} pages of {paper}, not on one")
    if not printed:
        faults.append("the hand-out holds no worksheet (docs/worksheet.html) to print")
    return faults, printed


def expected_language(page):
    parts = page.split("/")[-1].split(".")
    return parts[-2] if len(parts) > 2 and len(parts[-2]) == 2 else "en"


def answers_in(document):
    """How many <details> a Markdown document writes in its HTML."""
    return sum(len(re.findall(r"<details\b", node.text or "", re.IGNORECASE))
               for node in document.root.iter()
               if markdown.tag(node) in ("html_block", "html_inline"))


# The one link of the lesson meant to leave the folder: the program opened in
# Compiler Explorer, in the browser (online_link checks what it carries).
# Any other web address, a copy of the repository's own file among them,
# leads out of the hand-out, where a class may have no network.
GOING_OUT = ("https://godbolt.org/clientstate/",)


def check(folder, pages, rendered):
    """The faults in the surveyed PAGES (name -> survey) of FOLDER; a page
    in RENDERED is compared with its Markdown document beside it."""
    faults = []
    ids = {page: set(survey["ids"]) for page, survey in pages.items()}
    for page, survey in sorted(pages.items()):
        def fault(text, page=page):
            faults.append(f"{page}: {text}")

        if not survey["title"].strip():
            fault("has no <title>")
        if survey["charset"] != "UTF-8":
            fault(f"is read as {survey['charset']}, not UTF-8")
        if page != "index.html" and survey["lang"] != expected_language(page):
            fault(f'says its language is "{survey["lang"]}", not "{expected_language(page)}"')
        repeated = sorted({name for name in survey["ids"] if survey["ids"].count(name) > 1})
        if repeated:
            fault(f"gives more than one element the id {', '.join(repeated)}")

        for picture in survey["pictures"]:
            if not picture["loaded"]:
                fault(f"its picture {picture['src']} does not load")
        for answer in survey["answers"]:
            if answer["open"] or answer["shows"]:
                fault("shows an answer unfolded")
            if not answer["summary"]:
                fault("has an answer with nothing to click to unfold it")
        for url in sorted(set(survey["fetched"])):
            if not url.startswith(("file:", "data:")):
                fault(f"fetches {url} from outside the folder")

        for link in survey["links"]:
            parts = urllib.parse.urlsplit(link["url"])
            if link["url"].startswith(GOING_OUT):
                continue  # for the reader's browser to open, on purpose
            if parts.scheme in ("http", "https", "mailto", "ftp"):
                fault(f"links {link['href']}, which leads out of the hand-out: a link of it leads to a"
                      f" file it holds, or is one the lesson means to go out ({', '.join(GOING_OUT)})")
                continue
            if parts.scheme != "file":
                fault(f"links {link['href']}, which is no file")
                continue
            path = os.path.realpath(urllib.parse.unquote(parts.path))
            inside = os.path.relpath(path, folder).replace(os.sep, "/")
            if inside.startswith("../"):
                fault(f"links {link['href']}, outside the folder")
            elif not os.path.isfile(path):
                fault(f"links {link['href']}, which the hand-out does not hold")
            elif inside.endswith(".md") and os.path.isfile(path[:-len(".md")] + ".html"):
                fault(f"links {link['href']}, the Markdown rather than its page")
            elif parts.fragment:
                place = urllib.parse.unquote(parts.fragment)
                if inside not in ids:
                    fault(f"links {link['href']}, a place in a file that is not a page")
                elif place not in ids[inside]:
                    fault(f"links {link['href']}, but {inside} has no id {place}")
        for target in survey["elsewhere"]:
            where = os.path.normpath(os.path.join(folder, os.path.dirname(page), target))
            if os.path.isfile(where.split("#")[0]):
                fault(f"shows its link to {target} as text, yet the hand-out holds it")

        # What the page kept of its document, beside it in the folder.
        if page in rendered:
            document = markdown.read(os.path.join(folder, page[:-len(".html")] + ".md"))
            links = sum(not link.picture for link in document.links)
            pictures = sum(link.picture for link in document.links)
            # A link right after a block, to a step page, is the hand-out's own.
            kept = len(survey["links"]) + len(survey["elsewhere"]) - sum(
                link["own"] and lesson_step_page(link["url"].rsplit("/", 1)[-1]) for link in survey["links"])
            if kept != links:
                fault(f"has {kept} links, where {page[:-5]}.md has {links}")
            if len(survey["pictures"]) != pictures:
                fault(f"shows {len(survey['pictures'])} pictures, where {page[:-5]}.md has {pictures}")
            tables = sum(markdown.tag(node) == "table" for node in document.root.iter())
            if survey["tables"] != tables:
                fault(f"shows {survey['tables']} tables, where {page[:-5]}.md has {tables}")
            if len(survey["answers"]) != answers_in(document):
                fault(f"has {len(survey['answers'])} answers, where "
                      f"{page[:-5]}.md has {answers_in(document)}")
    return faults


# The step-by-step pages, and the page on drawing the run yourself on Linux.
DRAWN = "steps.html"
BY_VALUE = "steps-by-value.html"
BY_POINTER = "steps-by-pointer.html"
DRAWING = "docs/step-by-step.html"
# How the lesson's by-value experiment is headed, in each language.
TRY_IT = ("Try it", "Prova")


def inside(folder, url):
    """The file of the folder a file: URL names, without its #place."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
    return os.path.relpath(os.path.realpath(path), folder).replace(os.sep, "/")


def check_steps_links(folder, pages):
    """Faults in how the lesson and the start page lead to the step pages."""
    faults = []
    if DRAWN not in pages:
        return faults
    drawing = (DRAWING, in_language(DRAWING, "it"))
    for page, survey in sorted(pages.items()):
        if page in (*drawing, "index.html") or step_page(page):
            continue
        for link in survey["links"]:
            target = inside(folder, link["url"]) if link["url"].startswith("file:") else None
            if target in drawing and drawn_section(in_original(folder, target,
                                                               urllib.parse.urlsplit(link["url"]).fragment)):
                drawn = in_language(DRAWN, expected_language(page))
                faults.append(f"{page}: links {link['href']}, the page on drawing the run on Linux,"
                              f" where the hand-out holds its drawn pages ({drawn})")
        by_value = in_language(BY_VALUE, expected_language(page))
        tries = {link["section"] for link in survey["links"]
                 if link["url"].startswith("file:") and inside(folder, link["url"]) == by_value}
        for heading in survey["headings"]:
            if heading.startswith(TRY_IT) and heading not in tries:
                faults.append(f'{page}: its "{heading}" does not link {by_value}, the run by value drawn')
    start = pages.get("index.html")
    if start:
        listed = [(inside(folder, entry["url"]), entry["title"]) for entry in start["entries"]
                  if entry["url"].startswith("file:")]
        # A step page that no page of its language links is in no list: a
        # program of an English document, in Italian, or one of the Italian
        # lesson alone, in English.
        linked = {inside(folder, link["url"]) for other, shown in pages.items() if other != "index.html"
                  for link in shown["links"] if link["url"].startswith("file:")
                  and expected_language(other) == expected_language(inside(folder, link["url"]))}
        for page in sorted(set(pages) - {"index.html"}):
            times = [name for name, _ in listed].count(page)
            if times > 1 or (times == 0 and (not lesson_step_page(page) or page in linked)):
                faults.append(f"index.html: lists {page} {times} times, not once")
        titles = [title.casefold() for _, title in listed]
        for name, title in listed:
            if titles.count(title.casefold()) > 1:
                faults.append(f'index.html: lists {name} under the title "{title}", which another entry has too')
    return faults


def in_original(folder, page, fragment):
    """FRAGMENT, an id of the translated page PAGE of FOLDER (NAME.LL.html),
    as the page it translates has it: the headings of their documents, beside
    them, stand in the same order. As it is for a page in English."""
    lang = expected_language(page)
    if lang == "en" or not fragment:
        return fragment
    ours = [h.anchor for h in markdown.read(os.path.join(folder, page[:-len(".html")] + ".md")).headings]
    theirs = [h.anchor for h in markdown.read(os.path.join(folder, page[:-len(f".{lang}.html")] + ".md")).headings]
    return theirs[ours.index(fragment)] if fragment in ours and len(ours) == len(theirs) else fragment


def drawn_section(fragment):
    """Whether a link to DRAWING#FRAGMENT names a run the hand-out holds
    drawn: the page itself, the program's run or an edit's. Any other
    section, the one on drawing a program of one's own among them, it may
    link as it is."""
    return fragment in ("", "drawing-the-run") or fragment.startswith("by-")


# The section on drawing a program of one's own, which needs Linux, and the
# words of a link that leads there, in each language.
OWN_PROGRAM = ("your-own-program", "il-tuo-programma")
OWN_PROGRAM_WORDS = re.compile(r"your own program|il tuo programma", re.I)
# Where the start page lists the exercises' pages, apart, in each language.
ANSWERS = ("Answers", "Soluzioni")
# The compiler whose warnings a step page shows, by where it was drawn.
COMPILERS = {"wine": "x86_64-w64-mingw32-g++", "linux": "g++"}
# A step page says a changed line by its number, in either language.
LINE_WORDS = {"en": ("line", r"\blines?\b"), "it": ("riga", r"\brig(?:a|he)\b")}


def check_handout_links(folder, pages):
    """Faults in how the pages lead a class around: an exercise's step link
    outside its answer; the start page's lists, each of one language, its
    exercises' pages apart under "Answers"; each step page linking back to
    the pages that link it and to the start page, an edit's page saying
    which lines the edit changed, and its warnings naming their compiler;
    each "Your own program" link leading to that section, saying it needs
    Linux; the page on drawing the run linking its three drawn pages."""
    faults = []
    documents = {page: survey for page, survey in pages.items() if page != "index.html" and not step_page(page)}
    linked_from = {}  # a step page -> the pages that link it
    answer_pages = set()  # the step pages that an answer links
    headings_of = {}  # (a step page, a language) -> the headings of the sections that link it
    for page, survey in sorted(documents.items()):
        folded_sections = {answer["section"] for answer in survey["answers"]}
        for link in survey["links"]:
            if not link["url"].startswith("file:"):
                continue
            target = inside(folder, link["url"])
            fragment = urllib.parse.unquote(urllib.parse.urlsplit(link["url"]).fragment)
            if OWN_PROGRAM_WORDS.search(link["text"]) or (target == DRAWING and fragment in OWN_PROGRAM):
                if english_page(target) != DRAWING or fragment not in OWN_PROGRAM:
                    faults.append(f'{page}: its link "{link["text"]}" leads to {link["href"]}, not to the section'
                                  f" on drawing one's own program ({DRAWING}#{OWN_PROGRAM[0]})")
                if "Linux" not in link["text"] + link["around"]:
                    faults.append(f'{page}: its link "{link["text"]}" to drawing one\'s own program does not say'
                                  " that it needs Linux")
            if not step_page(target):
                continue
            linked_from.setdefault(target, set()).add(page)
            headings_of.setdefault((target, link["lang"] or expected_language(page)), set()).add(link["section"])
            if link["folded"]:
                answer_pages.add(english_page(target))
            elif lesson_step_page(target) and link["section"] in folded_sections:
                faults.append(f'{page}: links {link["href"]} in "{link["section"]}" outside its folded answer,'
                              " whose answer the step page shows")
    start = pages.get("index.html")
    if start:
        for link in start["links"]:
            if not link["url"].startswith("file:"):
                continue
            target, lang = inside(folder, link["url"]), link["lang"] or "en"
            if not link["listed"] or not target.endswith(".html") or target == "index.html":
                continue
            if expected_language(target) != lang:
                faults.append(f'index.html: its {lang} list links {link["href"]}, a page in {expected_language(target)}')
            if not step_page(target):
                continue
            under_answers = link["section"] in ANSWERS
            if under_answers != (english_page(target) in answer_pages):
                faults.append(f"index.html: lists {link['href']} " + ("under" if under_answers else "outside")
                              + f' "{link["section"]}", where {"no" if under_answers else "an"} exercise\'s answer'
                              " links it: the exercises' pages stand apart, under " + " / ".join(ANSWERS))
            if lesson_step_page(target):
                headings = headings_of.get((target, lang), set())
                if not headings:
                    faults.append(f"index.html: its {lang} list holds {link['href']}, which no page in {lang} links")
                elif not any(heading in link["text"] for heading in headings if heading):
                    faults.append(f'index.html: lists {link["href"]} as "{link["text"]}", not under the heading'
                                  f" of a section in {lang} that links it ({'; '.join(sorted(headings))})")
    with open(os.path.join(folder, "src", "modifica.cpp"), encoding="utf-8") as file:
        program = file.read().splitlines()
    for name in sorted(name for name in pages if step_page(name)):
        survey = pages[name]
        targets = {inside(folder, link["url"]) for link in survey["links"] if link["url"].startswith("file:")}
        for wanted in sorted({"index.html"} | linked_from.get(name, set())):
            if wanted not in targets and wanted in pages:
                faults.append(f"{name}: does not link back to {wanted}, which links it")
        trace = read_trace(os.path.join(folder, name))
        if trace is None:
            continue
        compiler = COMPILERS.get(trace.get("drawn_from"), "g++")
        if not survey["warningsBy"].split()[:1] == [compiler]:
            faults.append(f'{name}: its warnings are said to come from "{survey["warningsBy"]}",'
                          f" where {compiler} made them")
        if re.fullmatch(r"steps-by-[a-z]+(\.[a-z]{2})?\.html", name) and trace["source"]["lines"] != program:
            edited = trace["source"]["lines"]
            changed = [str(number) for number, line in enumerate(edited, 1)
                       if number > len(program) or program[number - 1] != line]
            said = " ".join(survey["edited"].split())
            word, pattern = LINE_WORDS.get(expected_language(name), LINE_WORDS["en"])
            numbers = set(re.findall(r"\d+", said))
            if not re.search(pattern, said) or not set(changed) <= numbers or "comment" not in said.casefold():
                faults.append(f"{name}: an edit of src/modifica.cpp that does not say it changed {word}"
                              f" {', '.join(changed)} and that the comments still describe the original"
                              f' (it says: "{said[:160]}")')
    # What a teacher reads links only what the hand-out holds: the kit's
    # pages, and the lesson's paragraph for teachers.
    for page, survey in sorted(documents.items()):
        kit = re.fullmatch(r"docs/(teachers|worksheet|answer-key)(\.[a-z]{2})?\.html", page) is not None
        for target, around in zip(survey["elsewhere"], survey["elsewhereIn"]):
            if kit or re.match(r"(\*\*)?(For teachers|Per gli insegnanti)", around):
                faults.append(f"{page}: its words for teachers name {target}, which the hand-out does not hold")
    drawing = pages.get(DRAWING)
    if drawing and DRAWN in pages:
        targets = {inside(folder, link["url"]) for link in drawing["links"] if link["url"].startswith("file:")}
        for wanted in (DRAWN, BY_VALUE, BY_POINTER):
            if wanted in pages and wanted not in targets:
                faults.append(f"{DRAWING}: does not link {wanted}, a page the hand-out holds drawn")
    return faults


# The words of the link to a program's step page, by the page's language.
STEP_THROUGH = {"en": "Step through it", "it": "Segui l'esecuzione passo passo"}


def in_language(step_page, lang):
    """A step page's name in LANG: NAME.it.html is NAME.html's Italian page."""
    return step_page if lang == "en" else step_page[:-len(".html")] + f".{lang}.html"


def english_page(name):
    """NAME.html for a step page NAME.html or NAME.it.html."""
    return re.sub(r"\.[a-z]{2}\.html$", ".html", name)


def step_page(name):
    """Whether NAME is a step page, in either language."""
    return re.fullmatch(r"steps(-[A-Za-z0-9_-]+)?(\.it)?\.html", name) is not None


def lesson_step_page(name):
    """Whether NAME is a step page of one of the lesson's programs, in either language."""
    return step_page(name) and english_page(name) not in (DRAWN, BY_VALUE, BY_POINTER)


# What a step page shows, opened at its first step, in each language: the
# buttons, the step counter, where the run is, the printed line's label, the
# name of the steps' bar, the sentence that heads the page.
STEP_WORDS = {
    "en": {"previous": r"\u2190 Previous", "next": r"Next \u2192", "counter": r"Step 1 of \d+",
           "where": r"About to run line \d+(, in .+)?:", "printed": r"printed so far:", "nav": r"Steps",
           "heading": r"Drawn by gdb from .*: each step stops before its line runs.*"},
    "it": {"previous": r"\u2190 Precedente", "next": r"Successivo \u2192", "counter": r"Passo 1 di \d+",
           "where": r"Il programma sta per eseguire la riga \d+(, in .+)?:", "printed": r"stampato finora:", "nav": r"Passi",
           "heading": r"Pagina generata con gdb .*: ogni passo mostra il programma fermo"
                      r" prima che venga eseguita la sua riga.*"},
}


def check_languages(folder, pages):
    """Faults in the step pages' languages: each has its Italian twin, from
    the same run, each shows its words in its own language; and a link,
    in the language its part of the page is in, leads to the page of that
    language where there is one: to a step page only of its language, to
    another page only where that page has no twin in its language (but a
    page's link to its own twin, which offers the other language)."""
    faults = []
    for name in sorted(name for name in pages if step_page(name)):
        lang = expected_language(name)
        english = english_page(name)
        twin = in_language(english, "it") if lang == "en" else english
        if twin not in pages:
            faults.append(f"{name}: a step page without its {'Italian' if lang == 'en' else 'English'} page {twin}")
        elif lang == "en" and read_trace(os.path.join(folder, name)) != read_trace(os.path.join(folder, twin)):
            faults.append(f"{twin}: not drawn from the same run as {name}")
        shown = pages[name]["stepWords"]
        if shown is None:
            faults.append(f"{name}: a step page that draws no steps")
            continue
        for what, pattern in STEP_WORDS.get(lang, STEP_WORDS["en"]).items():
            if not re.fullmatch(pattern, " ".join(shown[what].split()), re.S):
                faults.append(f'{name}: its {what} reads "{shown[what][:80]}", not words of its language'
                              f" ({lang}: {pattern})")
    for page, survey in sorted(pages.items()):
        for link in survey["links"]:
            if not link["url"].startswith("file:"):
                continue
            target, lang = inside(folder, link["url"]), link["lang"] or expected_language(page)
            if expected_language(target) == lang or english_page(target) == english_page(page):
                continue
            twin = in_language(english_page(target), lang)
            if step_page(target):
                faults.append(f"{page}: links {link['href']}, a step page in {expected_language(target)},"
                              f" where its own language is {lang} ({twin})")
            elif twin in pages:
                faults.append(f"{page}: links {link['href']}, a page in {expected_language(target)}, from words"
                              f" in {lang}, where there is {twin}")
        # A page in Italian is not said to be in English.
        for link in survey["links"]:
            said = SAID_ENGLISH.match(link["after"])
            if link["url"].startswith("file:") and said and expected_language(inside(folder, link["url"])) == "it":
                faults.append(f'{page}: says "{said.group().strip()}" of its link {link["href"]}, a page in Italian')
    return faults


# What an Italian page says after a link to a page in English.
SAID_ENGLISH = re.compile(r"\s*(?:\(in\s+inglese\)|,\s*in\s+inglese\b)")


def read_trace(page):
    with open(page, encoding="utf-8") as file:
        found = re.search(r'<script type="application/json" id="trace">(.*?)</script>', file.read(), re.S)
    return json.loads(found.group(1)) if found else None


def lesson_programs(folder):
    """Each program the lesson builds and runs, as (document, block, its
    name less .cpp, the output its section shows), read from FOLDER."""
    found = []
    for document in documents.lesson():
        doc = markdown.read(os.path.join(folder, document))
        for block in doc.blocks:
            named = re.fullmatch(r"cpp file=(\S+)\.cpp", block.info.strip())
            if block.how != "fenced" or not named:
                continue
            runs = [command for other in doc.blocks if other.section == block.section
                    and other.info.strip() == "console" for command in markdown.session(other)[0]
                    if "./" + named.group(1) in re.split(r"\s*(?:&&|\|\||;|\|)\s*", command.command.strip())]
            if runs:
                found.append((document, block, named.group(1), runs[0].expected))
    return found


def check_programs(folder, pages):
    """Faults in the lesson's programs' step pages and their links."""
    faults = []
    linked = set()
    for document, block, stem, shown in lesson_programs(folder):
        page = document[:-len(".md")] + ".html"
        where = f"{page}: the block of {stem}.cpp at {document}:{block.line}"
        survey = pages.get(page)
        if survey is None:
            continue  # the page itself is missing, which check() says
        # Right after the block, or, for an exercise's, inside its answer.
        named = rf"steps-{re.escape(stem)}(-\d+)?(\.[a-z]{{2}})?\.html"
        links = [link for each in survey["blocks"] if each["text"].rstrip("\n") == block.text.rstrip("\n")
                 for link in each["beside"] if re.fullmatch(named, link["url"].rsplit("/", 1)[-1])]
        links += [link for link in survey["links"] if link["own"] and link["folded"]
                  and link["section"] == block.heading and re.fullmatch(named, link["url"].rsplit("/", 1)[-1])]
        if not links:
            faults.append(f"{where} has no link to its step page (steps-{stem}.html) right after it")
            continue
        words = STEP_THROUGH.get(expected_language(page), STEP_THROUGH["en"])
        for link in links:
            if link["text"] != words:
                faults.append(f'{where}: its link says "{link["text"]}", not "{words}"')
        target = inside(folder, links[0]["url"])
        linked.add(english_page(target))
        trace = read_trace(os.path.join(folder, target)) if os.path.isfile(os.path.join(folder, target)) else None
        if trace is None:
            faults.append(f"{where} links {target}, which the hand-out does not hold as a step page")
            continue
        if trace["source"]["lines"] != block.text.splitlines() or trace["source"]["file"] != f"{stem}.cpp":
            faults.append(f"{where}: {target} draws {trace['source']['file']}, another text than the block's")
        if trace.get("drawn_from") != "wine":
            faults.append(f"{where}: {target} was drawn from {trace.get('drawn_from')}, not under Wine")
        if trace.get("truncated") or trace.get("exit_status") != 0 or trace.get("exit_signal"):
            faults.append(f"{where}: in {target} the run did not end with status 0 (cut short:"
                          f" {trace.get('truncated')}, status {trace.get('exit_status')},"
                          f" signal {trace.get('exit_signal')})")
        printed = trace["steps"][-1]["printed"] if trace.get("steps") else ""
        if not matches(shown.splitlines(), printed.splitlines()):
            faults.append(f"{where}: in {target} the program printed {printed!r}, where its section"
                          f" shows {shown!r}")
    # A page counts as linked where its twin in the other language is.
    for name in sorted({name for name in pages if lesson_step_page(name)} - linked):
        if english_page(name) not in linked:
            faults.append(f"{name}: a step page that no block of the lesson links")
    return faults


# How a command must be written for each shell a page shows it for: for cmd,
# as the documents check holds a ```bat wine block's commands, which Wine's
# cmd then runs; for PowerShell, which runs nothing from the current folder
# unless its path says so (.\\), the program named by such a path (untested:
# no PowerShell runs here).
SHELL_RULES = {
    "cmd": CMD_COMMAND,
    "powershell": re.compile(r"\.\\(?:[A-Za-z0-9_.-]+\\)*[A-Za-z0-9_.-]+\.exe"),
}


def check_commands(folder, pages, rendered, wine):
    """Faults in the commands the pages show. A page rendered from a Markdown
    document shows just its document's blocks, whose sessions the documents
    check runs. Any other page but a step page (the start page) marks each
    block it shows: a command with the shells it is shown for
    (data-shells), or what the command before it prints (data-printed).
    Each line of a command is held to each of its shells' rules, and with
    WINE (the command that runs a Windows program here) a cmd command runs
    under Wine's cmd in the page's folder, printing what the page shows."""
    faults = []
    runs = 0
    for page, survey in sorted(pages.items()):
        if page in rendered:
            document = markdown.read(os.path.join(folder, page[:-len(".html")] + ".md"))
            held = [block for block in document.blocks if block.how != "in HTML"]
            shown = [block["text"].rstrip("\n") for block in survey["blocks"]]
            if shown != [block.text.rstrip("\n") for block in held]:
                first = next((index for index, (text, block) in enumerate(zip(shown, held))
                              if text != block.text.rstrip("\n")), min(len(shown), len(held)))
                where = f"the block at {page[:-5]}.md:{held[first].line}" if first < len(held) else "past its last"
                faults.append(f"{page}: shows {len(shown)} blocks, where {page[:-5]}.md has {len(held)} that"
                              f" the documents check holds; the first unlike is {where}")
            continue
        if step_page(page):
            continue
        blocks = survey["blocks"]
        for index, block in enumerate(blocks):
            text = block["text"].rstrip("\n")
            if block["printed"]:
                if index == 0 or blocks[index - 1]["shells"] is None:
                    faults.append(f"{page}: shows what a command prints ({text[:40]!r}) after no command")
                continue
            if block["shells"] is None:
                faults.append(f"{page}: shows the block {text[:40]!r} with no shell named for it (data-shells)"
                              " and as nothing a command prints (data-printed): no check runs it")
                continue
            lines = [line.strip() for line in text.splitlines() if line.strip()]
            for shell in block["shells"].split() or ["(none)"]:
                rule = SHELL_RULES.get(shell)
                if rule is None:
                    faults.append(f"{page}: shows {text[:40]!r} for the shell {shell!r}, which no rule here holds"
                                  f" ({', '.join(SHELL_RULES)})")
                    continue
                for line in lines:
                    if not rule.fullmatch(line):
                        faults.append(f"{page}: shows {line!r} for {shell}, not a command written as {shell}"
                                      " runs it (a program by its path from the current folder: .\\NAME.exe)")
            printed = blocks[index + 1]["text"] if index + 1 < len(blocks) and blocks[index + 1]["printed"] else ""
            if wine and "cmd" in block["shells"].split() and all(CMD_COMMAND.fullmatch(line) for line in lines):
                runs += 1
                status, got = run_cmd(wine, lines, os.path.join(folder, os.path.dirname(page)))
                if status != 0:
                    faults.append(f"{page}: {' & '.join(lines)!r}: Wine's cmd "
                                  + (f"did not end within {TIMEOUT} s" if status is None else f"ended with status {status}")
                                  + f" (it printed {got!r}): the tool failed, so nothing is compared")
                elif not re.fullmatch(r"(?:[^\r\n]*\r\n)*", got) or \
                        not matches(printed.splitlines(), got.replace("\r\n", "\n").splitlines()):
                    faults.append(f"{page}: {' & '.join(lines)!r} printed {got!r} under Wine's cmd, where the page"
                                  f" shows {printed!r}, each line ended as Windows ends it")
    return faults, runs


def run_cmd(wine, lines, folder):
    """The status (None: it did not end in time) and what the cmd commands
    LINES print, run as a batch file by Wine's cmd in FOLDER. A run that
    printed nothing and failed, as Wine on a busy machine may, runs again,
    once, saying so."""
    with tempfile.TemporaryDirectory() as scratch:
        bat = os.path.join(scratch, "commands.bat")
        with open(bat, "w", encoding="utf-8", newline="") as script:
            script.write("".join(line + "\r\n" for line in ["@echo off", *lines]))
        for attempt in (1, 2):
            try:
                # Wine's drive Z: is the Linux root.
                result = subprocess.run([*wine, "cmd", "/c", "Z:" + bat.replace("/", "\\")], cwd=folder,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, check=False)
                status, got = result.returncode, result.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired as timed_out:
                status, got = None, (timed_out.stdout or b"").decode("utf-8", "replace")
            if status == 0 or got or attempt == 2:
                return status, got
            print(f"{' & '.join(lines)!r}: Wine's cmd printed nothing and "
                  + (f"did not end within {TIMEOUT} s" if status is None else f"ended with status {status}")
                  + "; running it again, once", flush=True)


def main(arguments):
    with_step_pages = "--without-step-pages" not in arguments
    # Pages drawn on Linux, for a quick check: how the pages lead to them,
    # not how they were drawn.
    linux_steps = "--linux-step-pages" in arguments
    arguments = [argument for argument in arguments if argument not in ("--without-step-pages", "--linux-step-pages")]
    wine = None
    if arguments[:1] == ["--run-program"]:
        # As the build runs its program under Wine, less the program.
        with open(arguments[1], encoding="utf-8") as file:
            wine = file.read().splitlines()[:-1]
        arguments = arguments[2:]
    folder = os.path.realpath(arguments[0])
    names = sorted(os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/")
                   for top, _, files in os.walk(folder) for name in files if name.endswith(".html"))
    if not shutil.which("chromium"):
        print("chromium is not installed (Debian's package chromium): no page was opened",
              file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as profile:
        log_path = os.path.join(profile, "chromium.log")
        with open(log_path, "wb") as log:
            browser = chromium.Browser(os.path.join(profile, "profile"), log=log, timeout=TIMEOUT)
            try:
                pages = {name: survey(browser, "file://" + urllib.parse.quote(os.path.join(folder, name)))
                         for name in names}
                print_faults, printed = check_prints(browser, folder, names, profile)
            except (RuntimeError, TimeoutError, OSError, subprocess.CalledProcessError) as error:
                pages = None
                print(f"Chromium could not show the pages: {error}", file=sys.stderr)
            finally:
                browser.close()
        if pages is None:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                sys.stderr.write("".join(log.readlines()[-20:]))
            return 1
    rendered = {name for name in names
                if os.path.isfile(os.path.join(folder, name[:-len(".html")] + ".md"))}
    program_faults = check_programs(folder, pages) if with_step_pages and not linux_steps else []
    command_faults, runs = check_commands(folder, pages, rendered, wine)
    link_faults = check_handout_links(folder, pages) if with_step_pages else []
    faults = check(folder, pages, rendered) + check_steps_links(folder, pages) + program_faults + link_faults \
        + print_faults \
        + check_languages(folder, pages) + command_faults
    start = pages.get("index.html")
    if start is None:
        faults.append("index.html: the hand-out has no start page")
    else:
        # In its first lines: the one spelling that runs in cmd and PowerShell alike.
        if ".\\modifica.exe" not in start["text"][:600].split():
            faults.append("index.html: its first lines do not show how to run the program"
                          " with .\\modifica.exe")
    for line in faults:
        print(line, file=sys.stderr)
    print(f"opened {len(pages)} pages in Chromium: {', '.join(names)}")
    if not with_step_pages:
        print("the lesson's programs' step pages not checked: this hand-out was written without step pages")
    elif linux_steps:
        print("the lesson's programs' step pages drawn on Linux: how the pages lead to them and back checked,"
              " not what the programs print under Wine")
    elif not program_faults:
        print(f"{len(lesson_programs(folder))} programs that the lesson runs, each drawn from its block,"
              " linked from beside it, and printing what its section shows")
    if not print_faults:
        print(f"printed by Chromium, each on one page: {', '.join(printed)}")
    if not command_faults:
        print("every command the pages show is written for the shells it is shown for (PowerShell's untested),"
              + (f" and the {runs} for cmd print under Wine's cmd what the page shows" if wine else
                 " not run: no program was given to run them with (--run-program)"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
