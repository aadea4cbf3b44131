#!/usr/bin/env python3
"""Reads exported HTML pages back with html.parser and checks them.

Every page given (and every page reachable from it by relative links, with
--follow) must be well formed: elements close in order, void elements
only stand alone, ids are unique; it carries a viewport meta element and
no script; every link resolves to an existing file and, with a fragment,
to an id in that file. Absolute links (a scheme or a leading "/") fail.
Exit status 0 when all hold; the problems are printed otherwise.
"""
import os
import sys
import urllib.parse
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.ids, self.links, self.problems = [], [], [], []
        self.viewport = False
        self.script = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script" or any(k.startswith("on") for k in a):
            self.script = True
        if tag == "meta" and a.get("name") == "viewport":
            self.viewport = True
        if "id" in a:
            self.ids.append(a["id"])
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            self.problems.append("end tag of void element " + tag)
        elif not self.stack or self.stack[-1] != tag:
            self.problems.append("</%s> closes %s" % (tag, self.stack[-1] if self.stack else "nothing"))
        else:
            self.stack.pop()


def parse(path):
    p = Page()
    with open(path, encoding="utf-8", errors="strict") as f:
        p.feed(f.read())
    p.close()
    if p.stack:
        p.problems.append("unclosed: " + ",".join(p.stack))
    if len(set(p.ids)) != len(p.ids):
        p.problems.append("repeated ids")
    if not p.viewport:
        p.problems.append("no viewport meta")
    if p.script:
        p.problems.append("script")
    return p


def main():
    args = sys.argv[1:]
    follow = "--follow" in args
    todo = [os.path.abspath(a) for a in args if a != "--follow"]
    seen, pages, bad, links = set(), {}, [], 0
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        try:
            pages[path] = parse(path)
        except (OSError, UnicodeDecodeError) as e:
            bad.append("%s: %s" % (path, e))
            continue
        bad += ["%s: %s" % (path, m) for m in pages[path].problems]
        for href in pages[path].links:
            u = urllib.parse.urlsplit(href)
            if u.scheme or u.netloc or u.path.startswith("/"):
                bad.append("%s: absolute link %s" % (path, href))
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(u.path))) if u.path else path
            if not os.path.isfile(target):
                bad.append("%s: %s: no file %s" % (path, href, target))
                continue
            links += 1
            if u.fragment:
                if target not in pages:
                    pages[target] = parse(target)
                if urllib.parse.unquote(u.fragment) not in pages[target].ids:
                    bad.append("%s: %s: no id" % (path, href))
            if follow and target.endswith(".html"):
                todo.append(target)
    for b in bad:
        print(b)
    print("pages %d links %d" % (len(seen), links))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
