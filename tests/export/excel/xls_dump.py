"""Prints what xlrd reads from a binary workbook, one fact a line:
    sheet NAME ROWS COLS
    cell ROW COL TYPE VALUE        (TYPE: text, number, blank, bool, error, date)
    format ROW COL NUMBER_FORMAT|BOLD|ITALIC|COLOUR_RGB|FILL_RGB|BORDER_LTRB
    rich ROW COL POS:BOLD:RGB ...  (formatting runs of a text cell)
    merged FIRST_ROW LAST_ROW FIRST_COL LAST_COL   (inclusive)
    break ROW
    colwidth COL WIDTH
    rowheight ROW TWIPS
or "error MESSAGE" when xlrd refuses the file."""
import sys

import xlrd

TYPES = {0: "empty", 1: "text", 2: "number", 3: "date", 4: "bool", 5: "error", 6: "blank"}


def rgb(book, index):
    c = book.colour_map.get(index)
    return "none" if c is None else "%02X%02X%02X" % c


try:
    book = xlrd.open_workbook(sys.argv[1], formatting_info=True, ragged_rows=True)
except Exception as e:  # the message is what the test shows
    print("error %s: %s" % (type(e).__name__, e))
    sys.exit(0)
for sheet in book.sheets():
    print("sheet %s %d %d" % (sheet.name, sheet.nrows, sheet.ncols))
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype == 0:
                continue
            value = cell.value
            if cell.ctype == 2:
                value = repr(float(value))
            print("cell %d %d %s %s" % (r, c, TYPES[cell.ctype], str(value).replace("\n", "\\n")))
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            fmt = book.format_map[xf.format_key].format_str
            b = xf.border
            print("format %d %d %s|%d|%d|%s|%s|%d%d%d%d" % (
                r, c, fmt, font.bold, font.italic, rgb(book, font.colour_index),
                rgb(book, xf.background.pattern_colour_index) if xf.background.fill_pattern else "none",
                b.left_line_style, b.top_line_style, b.right_line_style, b.bottom_line_style))
            runs = sheet.rich_text_runlist_map.get((r, c))
            if runs:
                print("rich %d %d %s" % (r, c, " ".join(
                    "%d:%d:%s" % (pos, book.font_list[f].bold, rgb(book, book.font_list[f].colour_index))
                    for pos, f in runs)))
    for (r1, r2, c1, c2) in sheet.merged_cells:
        print("merged %d %d %d %d" % (r1, r2 - 1, c1, c2 - 1))
    for (row, _, _) in sheet.horizontal_page_breaks:
        print("break %d" % row)
    for c, info in sorted(sheet.colinfo_map.items()):
        print("colwidth %d %d" % (c, info.width))
    for r, info in sorted(sheet.rowinfo_map.items()):
        print("rowheight %d %d" % (r, info.height))
