"""Opens a spreadsheet in LibreOffice (headless, through its UNO bridge),
optionally with a password, recalculates it and prints every used cell:
    sheet NAME
    cell A1 <formula or value> = <shown text>
and the document properties that are set ("property Author=...").
or "refused" when the document does not load."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def column_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


path = os.path.abspath(sys.argv[1])
password = sys.argv[2] if len(sys.argv) > 2 else None
profile = tempfile.mkdtemp(prefix="lapora_lo_")
pipe = "lapora_cells_%d" % os.getpid()
proc = subprocess.Popen(["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
                         "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
                         "--accept=pipe,name=%s;urp;" % pipe],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = None
    for _ in range(240):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            time.sleep(0.5)
    if ctx is None:
        print("no office")
        sys.exit(2)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    props = [prop("Hidden", True)]
    if password is not None:
        props.append(prop("Password", password))
    doc = None
    try:
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, tuple(props))
    except Exception as e:
        print("error %s" % type(e).__name__)
    if doc is None:
        print("refused")
    else:
        info = doc.DocumentProperties
        for name in ("Title", "Subject", "Author", "Description", "Keywords"):
            value = getattr(info, name)
            if value:
                print("property %s=%s" % (name, value))
        doc.calculateAll()
        sheets = doc.Sheets
        for s in range(sheets.Count):
            sheet = sheets.getByIndex(s)
            print("sheet %s" % sheet.Name)
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            for r in range(cursor.RangeAddress.EndRow + 1):
                for c in range(cursor.RangeAddress.EndColumn + 1):
                    cell = sheet.getCellByPosition(c, r)
                    if cell.Type.value == "EMPTY":
                        continue
                    print("cell %s%d %s = %s" % (column_name(c), r + 1, cell.Formula, cell.String))
        doc.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
finally:
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(profile, ignore_errors=True)
