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
"""

import html.parser
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

NS = "{http://commonmark.org/xml/1.0}"
# The extensions GitHub turns on that change what a block or link is.
EXTENSIONS = ["-e", "table", "-e", "autolink", "-e", "strikethrough", "-e", "tasklist"]


@dataclass
class Block:
    line: int  # the line of its opening fence, or of its first line
    info: str  # the info string; "" for an indented block or a <pre>
    text: str  # its content, as the page shows it
    section: int  # the number of the "##" or "###" section it is in, 0 before any
    heading: str  # that section's heading text
    how: str  # "fenced", "indented" or "pre"
    prose: str  # the text of the document between the block before and this one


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


@dataclass
class Document:
    path: str
    source: str
    root: ElementTree.Element
    blocks: list = field(default_factory=list)
    headings: list = field(default_factory=list)
    links: list = field(default_factory=list)


def parse_xml(path):
    """cmark-gfm's parse of the file at PATH, as an XML tree."""
    xml = subprocess.run(
        ["cmark-gfm", "-t", "xml", "--sourcepos", *EXTENSIONS, path],
        check=True, capture_output=True, text=True).stdout
    return ElementTree.fromstring(xml)


def tag(node):
    return node.tag[len(NS):] if node.tag.startswith(NS) else node.tag


def first_line(node):
    return int(node.get("sourcepos", "0:0").split(":")[0])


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
    """The links (href) and pictures (src) in a piece of HTML, and its <pre>s."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []  # (line offset, target, picture)
        self.pres = []  # (line offset, text)
        self._pre = None

    def handle_starttag(self, name, attributes):
        offset = self.getpos()[0] - 1
        for key, value in attributes:
            if key == "href" and value is not None:
                self.found.append((offset, value, False))
            elif key == "src" and value is not None:
                self.found.append((offset, value, True))
        if name == "pre":
            self._pre = (offset, [])

    def handle_data(self, data):
        if self._pre is not None:
            self._pre[1].append(data)

    def handle_endtag(self, name):
        if name == "pre" and self._pre is not None:
            self.pres.append((self._pre[0], "".join(self._pre[1])))
            self._pre = None


def read(path):
    """Reads the document at PATH into its blocks, headings and links."""
    with open(path, encoding="utf-8", newline="") as source_file:
        source = source_file.read()
    lines = source.splitlines()
    root = parse_xml(path)
    doc = Document(path, source, root)
    seen = {}
    section, heading_text, prose_from = 0, "", 1

    def prose_before(line):
        return "\n".join(lines[prose_from - 1:line - 1])

    for node in root.iter():
        kind = tag(node)
        line = first_line(node)
        if kind == "heading":
            text = plain_text(node)
            level = int(node.get("level"))
            doc.headings.append(Heading(line, level, text, anchor(text, seen)))
            if level in (2, 3):
                section, heading_text = section + 1, text
            prose_from = line + 1
        elif kind == "code_block":
            opening = lines[line - 1].lstrip(" >-*+0123456789.)\t") if line else ""
            how = "fenced" if opening[:3] in ("```", "~~~") else "indented"
            doc.blocks.append(Block(line, node.get("info", ""), node.text or "",
                                    section, heading_text, how, prose_before(line)))
            end = int(node.get("sourcepos").split("-")[1].split(":")[0])
            prose_from = end + 1
        elif kind in ("link", "image"):
            doc.links.append(Link(line, node.get("destination", ""), kind == "image", False))
        elif kind in ("html_block", "html_inline"):
            finder = _TagFinder()
            finder.feed(node.text or "")
            finder.close()
            for offset, target, picture in finder.found:
                doc.links.append(Link(line + offset, target, picture, True))
            for offset, text in finder.pres:
                doc.blocks.append(Block(line + offset, "", html.unescape(text), section,
                                        heading_text, "pre", prose_before(line)))
    return doc
