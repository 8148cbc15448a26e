#!/usr/bin/python3
"""The listing job's rows laid out by ReportLab's platypus: a table with a
repeated header row and "Page N of M" footers, A4, from the same SQLite file.
   listing_platypus.py DB OUT.pdf"""
import sqlite3
import sys

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.platypus import SimpleDocTemplate, Table, TableStyle
from reportlab.pdfgen import canvas


class NumberedCanvas(canvas.Canvas):
    """Keeps the pages until the end so that each can say how many there are."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._saved = []

    def showPage(self):
        self._saved.append(dict(self.__dict__))
        self._startPage()

    def save(self):
        total = len(self._saved)
        for state in self._saved:
            self.__dict__.update(state)
            self.setFont("Helvetica", 8)
            self.drawRightString(A4[0] - 28, 20, "Page %d of %d" % (self._pageNumber, total))
            super().showPage()
        super().save()


def main():
    db, out = sys.argv[1], sys.argv[2]
    con = sqlite3.connect(db)
    rows = [["Kode", "Nama barang", "Satuan", "Harga (Rp)", "Stok", "Nilai stok (Rp)"]]
    for code, name, unit, price, stock, value in con.execute(
            "SELECT code, name, unit, price, stock, price * stock FROM products ORDER BY category, name"):
        rows.append([code, name, unit, "%.2f" % price, str(stock), "%.2f" % value])
    table = Table(rows, colWidths=[52, 195, 45, 82, 60, 104], repeatRows=1)
    table.setStyle(TableStyle([
        ("FONT", (0, 0), (-1, 0), "Helvetica-Bold", 9),
        ("FONT", (0, 1), (-1, -1), "Helvetica", 9),
        ("GRID", (0, 0), (-1, -1), 0.5, colors.black),
        ("BACKGROUND", (0, 0), (-1, 0), colors.lightgrey),
        ("ALIGN", (3, 0), (-1, -1), "RIGHT"),
    ]))
    doc = SimpleDocTemplate(out, pagesize=A4, leftMargin=28, rightMargin=28, topMargin=28, bottomMargin=40)
    doc.build([table], canvasmaker=NumberedCanvas)


if __name__ == "__main__":
    main()
