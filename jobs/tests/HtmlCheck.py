#!/usr/bin/python3
"""Strict well-formedness check of an HTML file: every element other than the void ones
is closed, in order, and nothing is left open at the end. Prints each fault; exit 1 on
any."""
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Strict(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.faults = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.stack.append((tag, self.getpos()))

    def handle_startendtag(self, tag, attrs):
        if tag not in VOID:
            self.faults.append("self-closed <%s/> at %s" % (tag, self.getpos()))

    def handle_endtag(self, tag):
        if tag in VOID:
            self.faults.append("end tag of void <%s> at %s" % (tag, self.getpos()))
            return
        if not self.stack:
            self.faults.append("</%s> with nothing open at %s" % (tag, self.getpos()))
            return
        open_tag, pos = self.stack.pop()
        if open_tag != tag:
            self.faults.append("</%s> at %s closes <%s> opened at %s" % (tag, self.getpos(), open_tag, pos))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    p = Strict()
    p.feed(text)
    p.close()
    for tag, pos in p.stack:
        p.faults.append("<%s> opened at %s never closed" % (tag, pos))
    for fault in p.faults:
        print(fault)
    return 1 if p.faults else 0


if __name__ == "__main__":
    sys.exit(main())
