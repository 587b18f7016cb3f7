"""Reads a Markdown document as a reader of the rendered page sees it.

The parse is cmark-gfm's (GitHub's own CommonMark parser, from Debian's
package cmark-gfm), read from its XML, so every script that reads a document
sees the same blocks, headings and links that the page shows. Nothing here
matches fences or brackets by itself.

    doc = read("README.md")
    doc.blocks     code blocks, in order: fenced with ``` or ~~~ of any
                   length, indented, in a list or a blockquote, and HTML <pre>
    doc.headings   headings, each with the id the forge gives it
    doc.links      links and pictures, Markdown and HTML alike
    doc.ids        every #anchor the page has: the headings' and HTML ids
    doc.folds      the line of each folded answer (an HTML <details>)
    doc.comments   each HTML comment <!-- ... -->, which the page hides

    session(block)         the commands of a shown session, with their output
"""

import html.parser
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

NS = "{http://commonmark.org/xml/1.0}"
# The extensions GitHub turns on that change what a block or link is.
EXTENSIONS = ["-e", "table", "-e", "autolink", "-e", "strikethrough", "-e", "tasklist"]
PROMPT = "$ "


@dataclass
class Block:
    line: int  # the line of its opening fence, or of its first line
    info: str  # the info string; "" for an indented block or a <pre>
    text: str  # its content, as the page shows it
    section: int  # the number of the "##" or "###" section it is in, 0 before any
    heading: str  # that section's heading text
    how: str  # "fenced", "indented", "pre", or "in HTML" for a fence the page shows as text
    prose: str  # the text a reader sees between the block before and this one
    closed: bool = True  # a fenced block's closing fence is there


@dataclass
class Heading:
    line: int
    level: int
    text: str
    anchor: str


@dataclass
class Link:
    line: int
    target: str
    picture: bool  # an image rather than a link
    html: bool  # written as an HTML tag rather than in Markdown
    text: str = ""  # the words a reader clicks (a Markdown link's)


@dataclass
class Comment:
    line: int
    text: str  # between <!-- and -->
    prose: int  # how many pieces of the document's prose come before it


@dataclass
class Command:
    line: int
    command: str
    expected: str  # what it prints, each line ended


@dataclass
class Document:
    path: str
    source: str
    root: ElementTree.Element
    blocks: list = field(default_factory=list)
    headings: list = field(default_factory=list)
    links: list = field(default_factory=list)
    ids: set = field(default_factory=set)
    folds: list = field(default_factory=list)
    comments: list = field(default_factory=list)
    # The text a reader sees, each piece with its line: paragraphs, headings,
    # table cells and HTML, not code blocks.
    prose: list = field(default_factory=list)


def parse_xml(path):
    """cmark-gfm's parse of the file at PATH, as an XML tree."""
    xml = subprocess.run(
        ["cmark-gfm", "-t", "xml", "--sourcepos", *EXTENSIONS, path],
        check=True, capture_output=True, text=True).stdout
    # cmark-gfm passes control characters through, which XML 1.0 forbids;
    # they are never markup, so a stand-in keeps every position.
    return ElementTree.fromstring(re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f]", "\ufffd", xml))


def tag(node):
    return node.tag[len(NS):] if node.tag.startswith(NS) else node.tag


def _position(node):
    """(first line, first column, last line) of NODE in the source."""
    start, _, end = node.get("sourcepos", "0:0-0:0").partition("-")
    line, column = (int(n) for n in start.split(":"))
    return line, column, int(end.split(":")[0] or 0)


def first_line(node):
    return _position(node)[0]


def plain_text(node):
    """The text a reader sees in NODE: inline code without its backticks."""
    parts = []
    for inner in node.iter():
        if tag(inner) in ("text", "code"):
            parts.append(inner.text or "")
        elif tag(inner) in ("softbreak", "linebreak"):
            parts.append(" ")
    return "".join(parts)


def anchor(text, seen):
    """The id GitHub gives a heading: lower case, punctuation dropped, each
    space a hyphen, and -1, -2, ... after a repeated one. SEEN counts them."""
    base = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
    count = seen.get(base, 0)
    seen[base] = count + 1
    return base if count == 0 else f"{base}-{count}"


class _TagFinder(html.parser.HTMLParser):
    """The links (href), pictures (src), ids, visible text, <pre>s and
    <details> in a piece of HTML."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []  # (line offset, target, picture)
        self.ids = []
        self.folds = []  # line offsets
        self.pres = []  # (line offset, text)
        self.text = []  # (line offset, text) outside a <pre>
        self.comments = []  # (line offset, text)
        self._pre = None

    def handle_comment(self, data):
        self.comments.append((self.getpos()[0] - 1, data))

    def handle_starttag(self, name, attributes):
        offset = self.getpos()[0] - 1
        for key, value in attributes:
            if value is None:
                continue
            if key == "href":
                self.found.append((offset, value, False))
            elif key == "src":
                self.found.append((offset, value, True))
            elif key in ("id", "name"):
                self.ids.append(value)
        if name == "pre" and self._pre is None:
            self._pre = (offset, [])
        elif name == "details":
            self.folds.append(offset)

    def handle_data(self, data):
        if self._pre is not None:
            self._pre[1].append(data)
        else:
            self.text.append((self.getpos()[0] - 1, data))

    def handle_endtag(self, name):
        if name == "pre" and self._pre is not None:
            text = "".join(self._pre[1])
            # A browser drops the line end right after <pre>.
            self.pres.append((self._pre[0], text[1:] if text.startswith("\n") else text))
            self._pre = None

    def close(self):
        super().close()
        # A <pre> left open here (written in a paragraph, tag by tag) is
        # still a block the page shows; its text is not all in this piece.
        if self._pre is not None:
            self.pres.append((self._pre[0], ""))
            self._pre = None


def _fenced(node, lines):
    """Whether the code block NODE is fenced, rather than indented: its first
    source line is a fence, not its own first line."""
    line, column, _ = _position(node)
    opening = lines[line - 1][column - 1:].rstrip("\r\n") if line else ""
    own_first = (node.text or "").split("\n")[0]
    return bool(re.match(r"`{3,}|~{3,}", opening)) and opening != own_first


def _closed(node, lines):
    """Whether the fenced block NODE ends with a closing fence, rather than
    running to the end of what holds it."""
    line, column, end = _position(node)
    fence = re.match(r"`{3,}|~{3,}", lines[line - 1][column - 1:]).group()
    if end <= line or end > len(lines):
        return False
    closing = lines[end - 1].lstrip(" \t>").rstrip("\r\n").rstrip()
    return closing.startswith(fence) and closing == fence[0] * len(closing)


def read(path):
    """Reads the document at PATH into its blocks, headings and links."""
    with open(path, encoding="utf-8", newline="") as source_file:
        source = source_file.read()
    # Lines as cmark-gfm counts them: str.splitlines would also end one at a
    # form feed or a Unicode line separator.
    lines = re.findall(r"[^\r\n]*(?:\r\n|\n|\r)|[^\r\n]+$", source)
    root = parse_xml(path)
    doc = Document(path, source, root)
    state = {"seen": {}, "section": 0, "heading": "", "prose": []}

    def add_block(line, info, text, how, closed=True):
        doc.blocks.append(Block(line, info, text, state["section"], state["heading"],
                                how, "".join(state["prose"]), closed))
        state["prose"] = []

    def add_prose(line, text):
        state["prose"].append(text)
        doc.prose.append((line, text))

    def read_html(node, line):
        finder = _TagFinder()
        finder.feed(node.text or "")
        finder.close()
        for offset, target, picture in finder.found:
            doc.links.append(Link(line + offset, target, picture, True))
        doc.ids.update(finder.ids)
        doc.folds.extend(line + offset for offset in finder.folds)
        for offset, text in finder.text:
            add_prose(line + offset, text)
        for offset, text in finder.comments:
            doc.comments.append(Comment(line + offset, text, len(doc.prose)))
        for offset, text in finder.pres:
            add_block(line + offset, "", html.unescape(text), "pre")
        if tag(node) == "html_block":
            # A fence with no blank line between it and an HTML tag above is
            # part of the HTML, and the page shows it as plain text.
            opened = False
            for offset, text in enumerate((node.text or "").splitlines()):
                if re.match(r" {0,3}(`{3,}|~{3,})", text):
                    if not opened:
                        add_block(line + offset, "", "", "in HTML")
                    opened = not opened

    def walk(node):
        kind = tag(node)
        line = first_line(node)
        if kind == "heading":
            text = plain_text(node)
            level = int(node.get("level"))
            heading = Heading(line, level, text, anchor(text, state["seen"]))
            doc.headings.append(heading)
            doc.ids.add(heading.anchor)
            if level in (2, 3):
                state["section"] += 1
                state["heading"] = text
            state["prose"] = []
            doc.prose.append((line, text))
            for inner in node.iter():
                if tag(inner) in ("link", "image"):
                    doc.links.append(Link(first_line(inner) or line, inner.get("destination", ""),
                                          tag(inner) == "image", False, plain_text(inner)))
                elif tag(inner) == "html_inline":
                    read_html(inner, first_line(inner) or line)
            return
        if kind == "code_block":
            if _fenced(node, lines):
                add_block(line, node.get("info", ""), node.text or "", "fenced",
                          _closed(node, lines))
            else:
                add_block(line, "", node.text or "", "indented")
            return
        if kind in ("link", "image"):
            doc.links.append(Link(line, node.get("destination", ""), kind == "image", False, plain_text(node)))
        elif kind in ("html_block", "html_inline"):
            read_html(node, line)
        elif kind in ("text", "code"):
            add_prose(line, node.text or "")
        elif kind in ("softbreak", "linebreak"):
            add_prose(line, " ")
        elif kind in ("paragraph", "item", "table_cell"):
            # What stands in separate blocks is not one run of words.
            add_prose(line, "\n")
        for inner in node:
            walk(inner)

    walk(root)
    return doc


def session(block):
    """The commands of a shown session, each with what it prints, and the
    lines before its first command (which a session must not have)."""
    commands, before = [], []
    for offset, text in enumerate(block.text.splitlines(keepends=True)):
        if text.startswith(PROMPT):
            commands.append(Command(block.line + 1 + offset, text[len(PROMPT):].rstrip("\n"), ""))
        elif commands:
            commands[-1].expected += text if text.endswith("\n") else text + "\n"
        else:
            before.append(text)
    return commands, before
