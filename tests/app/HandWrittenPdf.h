// Small PDF files written byte by byte for the window's tests, where the shape of the
// file itself is the point (no information entries, no pages, counts that lie).
#pragma once

#include <QByteArray>
#include <QList>

// A PDF 1.4 file of `objects` numbered 1, 2, ... (object 1 is the catalog), with a
// classic cross-reference table.
inline QByteArray HandWrittenPdf(const QList<QByteArray>& objects) {
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (const QByteArray& object : objects) {
    offsets << pdf.size();
    pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets)
    pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// A document of `count` empty 200 x 200 point pages in one page tree.
inline QByteArray HandWrittenPages(int count) {
  QByteArray kids;
  for (int i = 0; i < count; ++i) kids += QByteArray::number(3 + i) + " 0 R ";
  QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>"};
  for (int i = 0; i < count; ++i)
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  return HandWrittenPdf(objects);
}
