"""A page's generated part: the text between a BEGIN and an END marker line, which a
test compares with what it generates and --write replaces."""

import os


def read_block(path, begin, end):
    """The block's text, stripped; None when the page or a marker is missing."""
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        return None
    return text[start + len(begin):stop].strip()


def write_block(path, begin, end, body, new_page=""):
    """Replaces the block with `body`; a missing page starts as `new_page` (holding the
    markers)."""
    text = new_page
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        raise SystemExit(f"{path}: the markers of its generated part are missing")
    text = text[:start + len(begin)] + "\n" + body + "\n" + text[stop:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
