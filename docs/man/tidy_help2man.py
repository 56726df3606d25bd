#!/usr/bin/python3
"""Tidies the page help2man makes of the converter's --help:

    tidy_help2man.py RAW PAGE

help2man takes only the first usage line into SYNOPSIS (the include file gives
both) and leaves the second at the top of DESCRIPTION, and it reads the
indented example of the input list as a tagged paragraph. The first is dropped,
the second set as an example, one value per line."""

import re
import sys


def plain(roff):
    """The words of roff text, without font changes and requests."""
    text = re.sub(r"\\f[BIR]|^\.[A-Z]+ ?", "", roff, flags=re.M).replace("\\-", "-")
    return " ".join(text.split())


def tidy(text):
    head, sep, body = text.partition(".SH DESCRIPTION\n")
    if sep:
        # A first paragraph that repeats a SYNOPSIS line.
        m = re.match(r"\.IP\n(.*)\n\.PP\n", body)
        if m and plain(m.group(1)) in plain(head):
            body = body[m.end():]
    # ".TP\n1\n\&'a'\n\&'b'\n": the list example, as lines kept as they are.
    body = re.sub(r"\.TP\n(\d+)\n((?:\\&'[^\n]*'\n)+)",
                  lambda m: ".IP\n.nf\n" + m.group(1) + "\n" + m.group(2) + ".fi\n", body)
    return head + sep + body


def main(argv):
    raw, page = argv
    with open(raw, encoding="utf-8") as f:
        text = tidy(f.read())
    with open(page, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
