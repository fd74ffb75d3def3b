#!/usr/bin/env python3
"""Prints every link of the HTML pages below the given folders, made absolute
against the page's file: URL, one a line: the URL corpus of the admission test
and benchmark."""
import html.parser
import pathlib
import sys
import urllib.parse

LINK_ATTRIBUTES = {"href", "src", "action", "background", "data", "poster"}


class Links(html.parser.HTMLParser):
    def __init__(self, base):
        super().__init__(convert_charrefs=False)
        self.base = base
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in LINK_ATTRIBUTES and value:
                self.links.append(urllib.parse.urljoin(self.base, value.strip()))


def main():
    for folder in sys.argv[1:]:
        for page in sorted(pathlib.Path(folder).rglob("*.html")):
            parser = Links(page.resolve().as_uri())
            parser.feed(page.read_text(encoding="utf-8", errors="replace"))
            for link in parser.links:
                if "\n" not in link and "\r" not in link:
                    print(link)


if __name__ == "__main__":
    main()
