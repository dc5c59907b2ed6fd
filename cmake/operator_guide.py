#!/usr/bin/env python3
"""Writes the operator's guide (Markdown) as one HTML page that any browser
opens from the Windows folder, with no tool to install and nothing to
fetch: no script, no style sheet or font from elsewhere.

It reads the plain Markdown the guide is written in: headings, paragraphs,
lists, tables, fenced code, inline code, emphasis and links. Headings get
the ids GitHub gives them, so the guide's links within itself work in both
forms. The output depends on the input alone, so packages stay
reproducible.

usage: operator_guide.py GUIDE.md OUTPUT.html
"""

import html
import re
import sys

INLINE_CODE = re.compile(r"`([^`]+)`")
LINK = re.compile(r"\[([^\]]+)\]\(([^)\s]+)\)")
BARE_URL = re.compile(r"(?<![\"=>])\bhttps?://[^\s<>()]+[^\s<>().,;:]")
EMPHASIS = re.compile(r"(?<![\w*])\*([^*\s][^*]*?)\*(?![\w*])")
STRONG = re.compile(r"\*\*([^*]+)\*\*")


def slug(heading):
    """GitHub's anchor for a heading: lower case, punctuation dropped, each
    blank a hyphen."""
    text = re.sub(r"[^\w\- ]", "", heading.replace("`", "").strip().lower())
    return text.replace(" ", "-")


def inline(text):
    """One line or paragraph of Markdown text as HTML."""
    pieces = []
    last = 0
    for found in INLINE_CODE.finditer(text):
        pieces.append(prose(text[last:found.start()]))
        pieces.append("<code>" + html.escape(found.group(1), quote=False) + "</code>")
        last = found.end()
    pieces.append(prose(text[last:]))
    return "".join(pieces)


def prose(text):
    links = []

    def keep(found):
        links.append('<a href="%s">%s</a>' % (html.escape(found.group(2)),
                                              html.escape(found.group(1), quote=False)))
        return "\0%d\0" % (len(links) - 1)

    text = LINK.sub(keep, text)
    text = html.escape(text, quote=False)
    text = BARE_URL.sub(lambda found: '<a href="%s">%s</a>' % (found.group(0), found.group(0)),
                        text)
    text = STRONG.sub(r"<strong>\1</strong>", text)
    text = EMPHASIS.sub(r"<em>\1</em>", text)
    return re.sub("\0(\\d+)\0", lambda found: links[int(found.group(1))], text)


def table(rows):
    cells = [[cell.strip() for cell in row.strip().strip("|").split("|")] for row in rows]
    head, rule, body = cells[0], cells[1], cells[2:]
    aligns = ["right" if cell.endswith(":") and not cell.startswith(":") else "" for cell in rule]

    def row_html(tag, row):
        return "<tr>" + "".join(
            "<%s%s>%s</%s>" % (tag, ' class="number"' if aligns[i:i + 1] == ["right"] else "",
                               inline(cell), tag)
            for i, cell in enumerate(row)) + "</tr>"

    return ("<table>\n<thead>" + row_html("th", head) + "</thead>\n<tbody>\n"
            + "\n".join(row_html("td", row) for row in body) + "\n</tbody>\n</table>")


def convert(markdown):
    lines = markdown.splitlines()
    out = []
    title = "oxapelorn-settings"
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            code = "\n".join(lines[i + 1:end])
            out.append("<pre><code>" + html.escape(code, quote=False) + "</code></pre>")
            i = end + 1
            continue
        heading = re.match(r"(#{1,6}) (.*)", line)
        if heading:
            level, text = len(heading.group(1)), heading.group(2).strip()
            if level == 1:
                title = text.replace("`", "")
            out.append('<h%d id="%s">%s</h%d>' % (level, slug(text), inline(text), level))
            i += 1
            continue
        if line.startswith("|"):
            end = i
            while end < len(lines) and lines[end].startswith("|"):
                end += 1
            out.append(table(lines[i:end]))
            i = end
            continue
        item = re.match(r"(- |\d+\. )", line)
        if item:
            ordered = item.group(1) != "- "
            items = []
            while i < len(lines):
                found = re.match(r"(- |\d+\. )(.*)", lines[i])
                if found and (found.group(1) != "- ") == ordered:
                    items.append([found.group(2)])
                elif lines[i].startswith("   ") and items:
                    items[-1].append(lines[i].strip())
                else:
                    break
                i += 1
            tag = "ol" if ordered else "ul"
            out.append("<%s>\n%s\n</%s>" % (tag, "\n".join(
                "<li>" + inline(" ".join(parts)) + "</li>" for parts in items), tag))
            continue
        end = i
        while (end < len(lines) and lines[end].strip()
               and not re.match(r"(```|#{1,6} |\||- |\d+\. )", lines[end])):
            end += 1
        out.append("<p>" + inline(" ".join(part.strip() for part in lines[i:end])) + "</p>")
        i = end
    return PAGE % (html.escape(title, quote=False), "\n".join(out))


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>%s</title>
<style>
body { font-family: sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; line-height: 1.4; }
pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; }
code { font-family: monospace; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
.number { text-align: right; }
</style>
</head>
<body>
%s
</body>
</html>
"""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.rsplit("usage: ", 1)[1])
    with open(sys.argv[1], encoding="utf-8") as guide:
        page = convert(guide.read())
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as output:
        output.write(page)


if __name__ == "__main__":
    main()
