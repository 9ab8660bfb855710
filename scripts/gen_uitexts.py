#!/usr/bin/env python3
"""Generates console/Uitexts.cpp, the UI text table, from the text-table document.

Usage: python3 scripts/gen_uitexts.py TEXT_TABLE_DOCUMENT OUTPUT_CPP

The text-table document is a Markdown file whose section headed "UI text table"
holds:
  - a table row per registry sub-key suffix: | 560 | "\\Auto-Connect": ... |
  - the lines "`RegValueNames`: 22 texts, ...: "ServerName", ..." and
    "`NotificationNames`: 6 texts "UPDATE_DEVICE_LIST", ...";
  - the English set, after the line "English set, UI texts 287 to 559", as a numbered
    list of lines - N "text" (or - N: left out (...));
  - the Japanese set, after the line "Japanese set, UI texts 0 to 286": a table of
    Japanese rows that hold the same text as English rows, then a numbered list of
    the other rows, and a sentence "Rows A and B of the Japanese set are left out".

In a text, \\n stands for a line feed and \\" for a double quote; any other backslash
is part of the text. Leading and trailing blanks are part of the texts.

Every number from 0 to 561 must be given exactly once (by the lists, the same-text
table, a left-out mark, or the few rows this script supplies itself below); a missing,
duplicated or out-of-order number stops the script with an error, so that a later
regeneration cannot silently lose a text. The script writes nothing unless the whole
table is complete.

Standard library only; run it by hand and commit its output together with any change
to it. The build never runs it.
"""

import re
import sys

TEXT_COUNT = 562
JAPANESE = range(0, 287)
ENGLISH = range(287, 560)
SUB_KEY_ROWS = (560, 561)
REG_VALUE_NAME_COUNT = 22
NOTIFICATION_NAME_COUNT = 6

# Rows the document does not give usably, with the text we supply for each.
#
# Japanese rows 83 and 84 are stored ISO-2022-JP-encoded in the original table, and
# their Japanese body is damaged: a two-byte character is broken, so nothing of them
# decodes and the document gives neither. They are the Japanese counterparts of
# English 370 "Please make sure the server is ready." and 371 "Please make sure the
# printer is ready."; the texts below say that in the wording of their neighbours
# 81 and 82 ("サーバが見つかりません。", "プリンタが見つかりません。").
SUPPLIED_ROWS = {
    83: "サーバの準備ができていることを確認してください。",
    84: "プリンタの準備ができていることを確認してください。",
}

# Rows the document neither lists nor marks as left out. English 337 sits between the
# left-out rights line 336 and 338 and is the text that Japanese 50 shares; nothing in
# the program shows either, so both stay empty.
UNLISTED_ROWS = {337}

SECTION_HEADING = re.compile(r"^#+ .*\bUI text table\s*$")
ANY_HEADING = re.compile(r"^#+ ")
QUOTED = r'"((?:[^"\\]|\\.)*)"'
LIST_TEXT = re.compile(r"^- (\d+) " + QUOTED + r"\s*$")
LIST_LEFT_OUT = re.compile(r"^- (\d+): left out\b")
LIST_ANY = re.compile(r"^- \d")
SUB_KEY_ROW = re.compile(r"^\| (\d+) \| " + QUOTED + r":")
SAME_TEXT_ROW = re.compile(r"^\| ([\d, to]+) \| ([\d, to]+) \|\s*$")
LEFT_OUT_SENTENCE = re.compile(r"^Rows ([\d, and]+) of the Japanese set are left out")
ENGLISH_START = "English set, UI texts 287 to 559"
JAPANESE_START = "Japanese set, UI texts 0 to 286"


class TableError(Exception):
    pass


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in 'n"':
            out.append("\n" if text[i + 1] == "n" else '"')
            i += 2
            continue
        out.append(c)
        i += 1
    result = "".join(out)
    for ch in result:
        # Escape-coded texts must arrive decoded; no other control character belongs in a text.
        if ch != "\n" and (ord(ch) < 0x20 or ord(ch) == 0x7F):
            raise TableError(f"{where}: control character U+{ord(ch):04X} in the text")
    return result


def number_list(numbers, where):
    """'13 to 18' -> [13..18]; '8, 9' -> [8, 9]; '49 and 286' -> [49, 286]."""
    numbers = numbers.strip()
    m = re.fullmatch(r"(\d+) to (\d+)", numbers)
    if m:
        first, last = int(m.group(1)), int(m.group(2))
        if last < first:
            raise TableError(f"{where}: range {numbers!r} runs backwards")
        return list(range(first, last + 1))
    parts = re.split(r"\s*(?:,|\band\b)\s*", numbers)
    if not all(re.fullmatch(r"\d+", p) for p in parts):
        raise TableError(f"{where}: cannot read the numbers {numbers!r}")
    return [int(p) for p in parts]


class Table:
    def __init__(self):
        self.texts = {}
        self.origin = {}
        self.notes = {}

    def put(self, number, text, where, note=None):
        if not 0 <= number < TEXT_COUNT:
            raise TableError(f"{where}: number {number} is outside 0 to {TEXT_COUNT - 1}")
        if number in self.texts:
            raise TableError(f"{where}: number {number} is given twice (first at {self.origin[number]})")
        self.texts[number] = text
        self.origin[number] = where
        if note:
            self.notes[number] = note


def section_lines(lines):
    start = next((i for i, line in enumerate(lines) if SECTION_HEADING.match(line)), None)
    if start is None:
        raise TableError("no section headed 'UI text table' in the document")
    end = next((i for i in range(start + 1, len(lines)) if ANY_HEADING.match(lines[i])), len(lines))
    return [(i + 1, lines[i]) for i in range(start + 1, end)]


def read_names(section, label, count):
    for lineno, line in section:
        if line.startswith(f"`{label}`:"):
            m = re.match(rf"^`{label}`: (\d+) texts", line)
            if not m or int(m.group(1)) != count:
                raise TableError(f"line {lineno}: {label} is not announced as {count} texts")
            names = [unescape(t, f"line {lineno}") for t in re.findall(QUOTED, line)]
            if len(names) != count:
                raise TableError(f"line {lineno}: {label} lists {len(names)} names, expected {count}")
            return names
    raise TableError(f"no {label} line in the section")


def read_numbered_list(block, allowed, table, left_out):
    previous = -1
    for lineno, line in block:
        if not LIST_ANY.match(line):
            continue
        where = f"line {lineno}"
        m = LIST_TEXT.match(line)
        n = LIST_LEFT_OUT.match(line)
        if m:
            number = int(m.group(1))
        elif n:
            number = int(n.group(1))
        else:
            raise TableError(f"{where}: cannot read the list item {line!r}")
        if number not in allowed:
            raise TableError(f"{where}: number {number} does not belong to this set")
        if number <= previous:
            raise TableError(f"{where}: number {number} follows {previous} (out of order or repeated)")
        previous = number
        if m:
            table.put(number, unescape(m.group(2), where), where)
        else:
            left_out.append((number, where))


def parse(document):
    lines = document.splitlines()
    section = section_lines(lines)
    table = Table()

    for lineno, line in section:
        m = SUB_KEY_ROW.match(line)
        if m and int(m.group(1)) in SUB_KEY_ROWS:
            table.put(int(m.group(1)), unescape(m.group(2), f"line {lineno}"), f"line {lineno}")

    reg_value_names = read_names(section, "RegValueNames", REG_VALUE_NAME_COUNT)
    notification_names = read_names(section, "NotificationNames", NOTIFICATION_NAME_COUNT)

    english_at = next((k for k, (_, line) in enumerate(section) if line.startswith(ENGLISH_START)), None)
    japanese_at = next((k for k, (_, line) in enumerate(section) if line.startswith(JAPANESE_START)), None)
    if english_at is None or japanese_at is None:
        raise TableError("the section lacks the English or the Japanese set")
    if japanese_at < english_at:
        english_block, japanese_block = section[english_at + 1 :], section[japanese_at + 1 : english_at]
    else:
        english_block, japanese_block = section[english_at + 1 : japanese_at], section[japanese_at + 1 :]

    left_out = []
    read_numbered_list(english_block, ENGLISH, table, left_out)
    read_numbered_list(japanese_block, JAPANESE, table, left_out)

    same_text = []
    sentence_found = False
    for lineno, line in japanese_block:
        m = SAME_TEXT_ROW.match(line)
        if m:
            where = f"line {lineno}"
            japanese = number_list(m.group(1), where)
            english = number_list(m.group(2), where)
            if len(japanese) != len(english):
                raise TableError(f"{where}: {len(japanese)} Japanese rows against {len(english)} English rows")
            if not all(j in JAPANESE for j in japanese) or not all(e in ENGLISH for e in english):
                raise TableError(f"{where}: a row number is outside its set")
            same_text.extend((j, e, where) for j, e in zip(japanese, english))
        m = LEFT_OUT_SENTENCE.match(line)
        if m:
            sentence_found = True
            where = f"line {lineno}"
            for number in number_list(m.group(1), where):
                if number not in JAPANESE:
                    raise TableError(f"{where}: left-out row {number} is not a Japanese row")
                left_out.append((number, where))
    if not same_text:
        raise TableError("the Japanese set has no same-text table")
    if not sentence_found:
        raise TableError("the Japanese set does not say which rows are left out")

    for number, where in left_out:
        table.put(number, "", where + " (left out)", "left out by the document")

    for number in sorted(UNLISTED_ROWS):
        if number in table.texts:
            raise TableError(f"row {number} is now given by the document; take it out of UNLISTED_ROWS")
        table.put(number, "", "unlisted in the document", "not given by the document")

    for number, text in sorted(SUPPLIED_ROWS.items()):
        if number in table.texts:
            raise TableError(f"row {number} is now given by the document; take it out of SUPPLIED_ROWS")
        table.put(number, text, "supplied by this script", "supplied: the stored text is damaged")

    # The same-text rows last: their English rows are all known by now.
    for japanese, english, where in same_text:
        if english not in table.texts:
            raise TableError(f"{where}: English row {english} has no text")
        table.put(japanese, table.texts[english], where)

    missing = [k for k in range(TEXT_COUNT) if k not in table.texts]
    if missing:
        raise TableError(f"numbers without a text: {missing}")
    texts = [(table.texts[k], table.notes.get(k)) for k in range(TEXT_COUNT)]
    return texts, reg_value_names, notification_names


def cpp_literal(text):
    out = ['"']
    for ch in text:
        if ch == "\n":
            out.append("\\n")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


HEADER = """\
// Generated by scripts/gen_uitexts.py from the text-table document. Do not edit by hand:
// change the script (or the document) and generate this file again.
//
// The UI text table: the Japanese set (0 to 286), the English set (287 to 559), the two
// registry sub-key suffixes (560, 561), and the constant name arrays. UTF-8 throughout.

#include "console/Uitexts.h"

namespace veltrane::console {

// clang-format off
"""

FOOTER = """\
// clang-format on

} // namespace veltrane::console
"""


def render(texts, reg_value_names, notification_names):
    out = [HEADER]
    out.append("constexpr std::array<std::string_view, kUiTextCount> UiTexts = {\n")
    for number, (text, note) in enumerate(texts):
        if number == JAPANESE.start:
            out.append("    // The Japanese set.\n")
        elif number == ENGLISH.start:
            out.append("    // The English set.\n")
        elif number == SUB_KEY_ROWS[0]:
            out.append("    // Registry sub-key suffixes.\n")
        comment = f" // {note}" if note else ""
        out.append(f"    /* {number:3d} */ {cpp_literal(text)},{comment}\n")
    out.append("};\n\n")
    out.append("constexpr std::array<std::string_view, kRegValueNameCount> RegValueNames = {\n")
    out.extend(f"    {cpp_literal(name)},\n" for name in reg_value_names)
    out.append("};\n\n")
    out.append("constexpr std::array<std::string_view, kNotificationNameCount> NotificationNames = {\n")
    out.extend(f"    {cpp_literal(name)},\n" for name in notification_names)
    out.append("};\n")
    out.append(FOOTER)
    return "".join(out)


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} TEXT_TABLE_DOCUMENT OUTPUT_CPP", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            document = f.read()
        texts, reg_value_names, notification_names = parse(document)
    except (OSError, UnicodeDecodeError, TableError) as e:
        print(f"gen_uitexts: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "w", encoding="utf-8", newline="\n") as f:
        f.write(render(texts, reg_value_names, notification_names))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
