"""Reads a workbook the way a spreadsheet user's tools do and prints what
the tests compare. First the package is checked part by part: every XML
part well-formed, every part covered by a content type, every relationship
target present. Then openpyxl loads the workbook and each sheet is printed:

  SHEET <title> <max_row> <max_col>
  CELL <ref> <json value>          (non-empty cells)
  STYLE <ref> <json style>         (with --styles)
  MERGE <range>
  BREAK <row id>
  IMAGE <anchor col> <anchor row> <format>
  ERROR <message>                  (package problems)
"""
import json
import posixpath
import sys
import warnings
import zipfile
import xml.dom.minidom

warnings.simplefilter("ignore")


def check_package(path):
    errors = []
    z = zipfile.ZipFile(path)
    if z.testzip() is not None:
        errors.append("bad zip entry")
    names = set(z.namelist())
    docs = {}
    for n in names:
        if n.endswith(".xml") or n.endswith(".rels"):
            try:
                docs[n] = xml.dom.minidom.parseString(z.read(n))
            except Exception as e:  # noqa: BLE001
                errors.append("not well-formed: %s: %s" % (n, e))
    ct = docs.get("[Content_Types].xml")
    if ct is None:
        errors.append("no content types")
        return errors
    defaults = {d.getAttribute("Extension").lower(): d.getAttribute("ContentType")
                for d in ct.getElementsByTagName("Default")}
    overrides = {o.getAttribute("PartName"): o.getAttribute("ContentType")
                 for o in ct.getElementsByTagName("Override")}
    for part in overrides:
        if part.lstrip("/") not in names:
            errors.append("override for missing part " + part)
    for n in names:
        if n == "[Content_Types].xml":
            continue
        ext = n.rsplit(".", 1)[-1].lower()
        if "/" + n not in overrides and ext not in defaults:
            errors.append("no content type for " + n)
    for n, doc in docs.items():
        if not n.endswith(".rels"):
            continue
        folder = posixpath.dirname(posixpath.dirname(n))
        ids = set()
        for r in doc.getElementsByTagName("Relationship"):
            rid = r.getAttribute("Id")
            if rid in ids:
                errors.append("duplicate relationship id %s in %s" % (rid, n))
            ids.add(rid)
            target = posixpath.normpath(posixpath.join(folder, r.getAttribute("Target")))
            if target not in names:
                errors.append("relationship %s in %s points to missing %s" % (rid, n, target))
    for n, doc in docs.items():
        if n.startswith("xl/drawings/drawing"):
            ids = [c.getAttribute("id") for c in doc.getElementsByTagName("xdr:cNvPr")]
            if len(ids) != len(set(ids)):
                errors.append("duplicate shape ids in " + n)
    return errors


def style_of(c):
    f, b, a = c.font, c.border, c.alignment
    side = lambda s: s.style or ""
    return {
        "b": bool(f.b), "i": bool(f.i), "u": f.u or "", "sz": f.sz, "name": f.name,
        "color": f.color.rgb if f.color is not None and f.color.type == "rgb" else None,
        "border": [side(b.left), side(b.right), side(b.top), side(b.bottom)],
        "fill": c.fill.fill_type or "",
        "h": a.horizontal, "v": a.vertical, "wrap": bool(a.wrap_text), "rot": a.text_rotation or 0,
    }


def main():
    path = sys.argv[1]
    styles = "--styles" in sys.argv
    for e in check_package(path):
        print("ERROR", e)
    import openpyxl
    wb = openpyxl.load_workbook(path)
    for ws in wb.worksheets:
        print("SHEET", ws.title, ws.max_row, ws.max_column)
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None and c.value != "":
                    print("CELL", c.coordinate, json.dumps(c.value))
                    if styles:
                        print("STYLE", c.coordinate, json.dumps(style_of(c), sort_keys=True))
        for m in sorted(str(r) for r in ws.merged_cells.ranges):
            print("MERGE", m)
        for b in ws.row_breaks.brk:
            print("BREAK", b.id)
        for img in ws._images:
            anchor = img.anchor._from
            print("IMAGE", anchor.col, anchor.row, img.format)


if __name__ == "__main__":
    main()
