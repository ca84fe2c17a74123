#!/usr/bin/python3
"""Renders a Markdown guide into one HTML page that reads in any browser, for the package.

Usage: render-guide.py GUIDE.md OUT.html. The Markdown is rendered as GitHub renders it, by
Debian's cmark-gfm (tables, lists holding code blocks), and each heading gets the anchor GitHub
gives it, so that the guide's own links (#registry, #firewall, ...) work in the page too. A link
to another Markdown file beside it (kvprint.md#usage) leads to that file's page
(kvprint.html#usage), which the package holds beside this one.
"""
import html
import re
import subprocess
import sys

source, target = sys.argv[1], sys.argv[2]
body = subprocess.run(["cmark-gfm", "--extension", "table", "--extension", "autolink", source],
                      check=True, capture_output=True, text=True, encoding="utf-8").stdout
seen = {}


def Anchor(match):
    level, inner = match.group(1), match.group(2)
    text = html.unescape(re.sub(r"<[^>]+>", "", inner)).strip()
    slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    if count:
        slug += "-%d" % count
    return '<h%s id="%s">%s</h%s>' % (level, slug, inner, level)


body = re.sub(r"<h([1-6])>(.*?)</h\1>", Anchor, body)
body = re.sub(r'href="([^":/#]+)\.md(#[^"]*)?"',
              lambda m: 'href="%s.html%s"' % (m.group(1), m.group(2) or ""), body)
title = re.search(r"<h1[^>]*>(.*?)</h1>", body)
title = html.unescape(re.sub(r"<[^>]+>", "", title.group(1))) if title else source
page = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }}
code, pre {{ font-family: Consolas, monospace; background: #f4f4f4; }}
pre {{ padding: 0.6em; overflow-x: auto; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #bbb; padding: 0.3em 0.5em; vertical-align: top; text-align: left; }}
</style>
</head>
<body>
{body}</body>
</html>
""".format(title=html.escape(title), body=body)
with open(target, "w", encoding="utf-8", newline="\n") as f:
    f.write(page)
