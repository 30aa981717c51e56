// Small PDF files written byte by byte for the command-line tests, so that each test says
// exactly what its file holds (a lying /Count, a crop box, an encryption dictionary...).
#pragma once

#include <string>
#include <vector>

namespace cli_fixtures {

struct HandPdf {
  int Pages = 3;
  std::string Count;           // the root's /Count as written; empty: the true count
  std::string PageEntries;     // further entries of every page dictionary
  std::string TrailerEntries;  // further trailer entries
  // Objects numbered from FirstExtraObject() on, in this order.
  std::vector<std::string> ExtraObjects;
  bool BadStartXref = false;  // startxref points nowhere useful: the reader must rebuild

  int FirstExtraObject() const { return 3 + 2 * Pages; }

  // Catalog 1, page tree root 2, pages 3.., one content stream per page, then the extras.
  std::string Build() const {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < Pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      (Count.empty() ? std::to_string(Pages) : Count) + " >>");
    for (int i = 0; i < Pages; ++i)
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                        std::to_string(3 + Pages + i) + " 0 R " + PageEntries + " >>");
    for (int i = 0; i < Pages; ++i) {
      const std::string content =
          "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
      objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                        "\nendstream");
    }
    objects.insert(objects.end(), ExtraObjects.begin(), ExtraObjects.end());
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      std::string number = std::to_string(offset);
      out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
           TrailerEntries + " >>\nstartxref\n" + std::to_string(BadStartXref ? 3 : xref) +
           "\n%%EOF\n";
    return out;
  }
};

}  // namespace cli_fixtures
