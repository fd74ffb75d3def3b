#!/usr/bin/env python3
"""Harvests the plain link values of real documentation pages with Python's
own HTML parser and URL joiner, the independent account the link funnel test
and benchmark compare the engine with.

Prints one TAB-separated line per value:
    page URL, tag, attribute, value, expected absolute URL
The page URL is a made-up address under http://docs.example.test/ that keeps
the page's path below /usr/share/doc; the expected URL is urljoin of the page
URL and the value with the fragment cut and the host lower-cased.

The pages are a fixed sample: the HTML files of each documentation set in
sorted order, every n-th one so that `--pages` of each set are taken.
"""
import argparse
import os
import sys
from html.parser import HTMLParser
from urllib.parse import urljoin, urldefrag, urlsplit, urlunsplit

DOC_ROOT = "/usr/share/doc"
# The documentation sets (folders below DOC_ROOT) the sample is drawn from.
DOC_SETS = ["python3.11/html", "debian-handbook/html/en-US"]
PAGE_HOST = "http://docs.example.test/"

# The attributes read per tag: the ones the engine's tag table reads as links
# of that tag.
LINK_ATTRS = {"a": "href", "img": "src", "link": "href"}


def plain_value(value):
    """True for the values compared one to one with urljoin. Each refusal is a
    case the engine treats differently on purpose."""
    # An empty value or a bare fragment names the page itself: no link is made.
    if value == "" or value.startswith("#"):
        return False
    # Blanks, tabs and line breaks: the engine keeps inner blanks and trims
    # others where a joiner does neither, so such values have no plain oracle.
    if any(c in value for c in " \t\r\n\f"):
        return False
    # Bytes outside printable ASCII are escaped by the engine's own rules.
    if any(ord(c) < 0x21 or ord(c) > 0x7e for c in value):
        return False
    # Quotes and "\" cannot stand inside the double-quoted test line, and "\"
    # is a path separator to the engine.
    if '"' in value or "\\" in value:
        return False
    # Character references are decoded by the parser here but read as written
    # by the engine's value scanner ("&amp;" rules of their own).
    if "&" in value:
        return False
    # Other schemes (mailto:, javascript:, ftp: ...) are not page links.
    scheme = urlsplit(value).scheme.lower()
    if scheme not in ("", "http", "https"):
        return False
    # Network-path values ("//host/x") become file: links.
    if value.startswith("//"):
        return False
    # An empty path segment ("images//a.png"): the engine keeps it as written,
    # where Python's urljoin drops it on joining.
    path = urlsplit(value).path
    if "//" in path:
        return False
    return True


def expected_url(page_url, value):
    joined, _ = urldefrag(urljoin(page_url, value))
    parts = urlsplit(joined)
    # A web address without a path ("http://host") names the root: the
    # engine writes it "http://host/", the normal form of the same URL.
    path = parts.path or "/"
    return urlunsplit((parts.scheme, parts.netloc.lower(), path, parts.query, ""))


class LinkHarvester(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []

    def handle_starttag(self, tag, attrs):
        wanted = LINK_ATTRS.get(tag)
        if wanted is None:
            return
        for name, value in attrs:
            if name == wanted and value is not None:
                self.found.append((tag, name, value))
                break


def sample_pages(doc_set, count):
    root = os.path.join(DOC_ROOT, doc_set)
    pages = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in files:
            if name.endswith(".html"):
                pages.append(os.path.relpath(os.path.join(folder, name), DOC_ROOT))
    pages.sort()
    if not pages:
        sys.exit("harvest_links: no pages under " + root)
    step = max(1, len(pages) // count)
    return pages[::step][:count]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=40, help="pages of each documentation set")
    args = parser.parse_args()
    out = sys.stdout
    for doc_set in DOC_SETS:
        for page in sample_pages(doc_set, args.pages):
            page_url = PAGE_HOST + page
            harvester = LinkHarvester()
            with open(os.path.join(DOC_ROOT, page), encoding="utf-8", errors="replace") as f:
                harvester.feed(f.read())
            harvester.close()
            for tag, attr, value in harvester.found:
                if plain_value(value):
                    out.write("\t".join((page_url, tag, attr, value, expected_url(page_url, value))) + "\n")


if __name__ == "__main__":
    main()
