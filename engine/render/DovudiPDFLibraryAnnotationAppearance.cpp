#include "render/DovudiPDFLibraryAnnotationAppearance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tessaly {

namespace {

TPDFObject* Resolved(TPDFObject* value) { return value ? value->Resolve() : nullptr; }

// The numbers of an array (non-numbers read as 0), at most `max`.
std::vector<double> Numbers(TPDFObject* value, size_t max) {
  std::vector<double> numbers;
  value = Resolved(value);
  if (!value || !value->IsArray()) return numbers;
  for (TPDFObject* item : value->AsArray()->Items) {
    if (numbers.size() >= max) break;
    item = Resolved(item);
    const double number = item && item->IsNumeric() ? item->AsNumeric()->FValue : 0;
    numbers.push_back(std::isfinite(number) ? number : 0);
  }
  return numbers;
}

// The colour operator for an annotation colour array (1, 3 or 4 components); empty for
// none (an empty array is transparent).
std::string ColorOperator(TPDFObject* value, bool stroke) {
  std::vector<double> c = Numbers(value, 4);
  const char* op = c.size() == 1   ? (stroke ? "G" : "g")
                   : c.size() == 3 ? (stroke ? "RG" : "rg")
                   : c.size() == 4 ? (stroke ? "K" : "k")
                                   : nullptr;
  if (!op) return {};
  std::string out;
  for (double v : c) {
    AppendPDFNumber(out, std::clamp(v, 0.0, 1.0), 4);
    out += ' ';
  }
  return out + op + "\n";
}

// The border width: /BS /W, else the third number of /Border, else 1.
double BorderWidth(TPDFDictionary& annot) {
  double width = 1;
  TPDFObject* style = Resolved(annot.FindValueByKeyName("BS"));
  if (style && style->IsDictionary() && style->AsDictionary()->Has("W")) {
    width = style->AsDictionary()->NumberValue("W", 1);
  } else {
    std::vector<double> border = Numbers(annot.FindValueByKeyName("Border"), 3);
    if (border.size() == 3) width = border[2];
  }
  return std::isfinite(width) ? std::max(0.0, width) : 1;
}

class TContent {
 public:
  TContent& Number(double value) {
    AppendPDFNumber(FText, value, 3);
    FText += ' ';
    return *this;
  }
  TContent& Op(const char* op) {
    FText += op;
    FText += '\n';
    return *this;
  }
  TContent& Text(const std::string& text) {
    FText += text;
    return *this;
  }
  void Point(double x, double y, const char* op) { Number(x).Number(y).Op(op); }
  // A polyline through the (x, y) pairs of `xy`.
  void Polyline(const std::vector<double>& xy, bool close) {
    for (size_t i = 0; i + 1 < xy.size(); i += 2) Point(xy[i], xy[i + 1], i == 0 ? "m" : "l");
    if (close && xy.size() >= 4) Op("h");
  }
  std::string Take() { return std::move(FText); }

 private:
  std::string FText;
};

// Four cubic arcs around the ellipse inside the box; 0.5523 is the usual control distance.
void Ellipse(TContent& out, double left, double bottom, double right, double top) {
  const double cx = (left + right) / 2, cy = (bottom + top) / 2, rx = (right - left) / 2,
               ry = (top - bottom) / 2;
  const double k = 0.5523;
  out.Point(cx + rx, cy, "m");
  out.Number(cx + rx)
      .Number(cy + k * ry)
      .Number(cx + k * rx)
      .Number(cy + ry)
      .Number(cx)
      .Number(cy + ry)
      .Op("c");
  out.Number(cx - k * rx)
      .Number(cy + ry)
      .Number(cx - rx)
      .Number(cy + k * ry)
      .Number(cx - rx)
      .Number(cy)
      .Op("c");
  out.Number(cx - rx)
      .Number(cy - k * ry)
      .Number(cx - k * rx)
      .Number(cy - ry)
      .Number(cx)
      .Number(cy - ry)
      .Op("c");
  out.Number(cx + k * rx)
      .Number(cy - ry)
      .Number(cx + rx)
      .Number(cy - k * ry)
      .Number(cx + rx)
      .Number(cy)
      .Op("c");
  out.Op("h");
}

// Text markup: one quadrilateral of /QuadPoints (upper left, upper right, lower left,
// lower right, as writers put them) at a time.
void Markup(TContent& out, const std::string& subtype, const std::vector<double>& quads) {
  for (size_t i = 0; i + 7 < quads.size(); i += 8) {
    const double* q = quads.data() + i;
    const double ulx = q[0], uly = q[1], urx = q[2], ury = q[3], llx = q[4], lly = q[5], lrx = q[6],
                 lry = q[7];
    const double height = std::hypot(ulx - llx, uly - lly);
    if (!(height > 0)) continue;
    // The unit vector up the line, from its bottom edge towards its top.
    const double ux = (ulx - llx) / height, uy = (uly - lly) / height;
    if (subtype == "Highlight") {
      out.Polyline({ulx, uly, urx, ury, lrx, lry, llx, lly}, true);
      out.Op("f");
      continue;
    }
    const double thickness = std::max(height / 14, 0.5);
    out.Number(thickness).Op("w");
    if (subtype == "Squiggly") {
      // A zigzag along the bottom, one step every quarter of the height.
      const double length = std::hypot(lrx - llx, lry - lly);
      if (!(length > 0)) continue;
      const double step = height / 4, amplitude = height / 10;
      const double ax = (lrx - llx) / length, ay = (lry - lly) / length;
      const int steps = int(std::min(4096.0, std::floor(length / step)));
      for (int s = 0; s <= steps; ++s) {
        const double along = std::min(length, s * step), up = (s % 2 ? 2 : 1) * amplitude;
        out.Point(llx + ax * along + ux * up, lly + ay * along + uy * up, s == 0 ? "m" : "l");
      }
      out.Op("S");
      continue;
    }
    // Underline just above the bottom edge, strike-out through the middle of the line.
    const double up = subtype == "StrikeOut" ? height * 0.375 : height / 14;
    out.Point(llx + ux * up, lly + uy * up, "m");
    out.Point(lrx + ux * up, lry + uy * up, "l");
    out.Op("S");
  }
}

// What a /DA string sets: the font size (before Tf; 0 for "fit", read as 12) and the
// colour operator with its operands (the fill colour; empty for black).
void ReadDefaultAppearance(const std::string& da, double& size, std::string& fill,
                           std::string& stroke) {
  size = 12;
  std::vector<std::string> operands;
  size_t at = 0;
  while (at < da.size()) {
    while (at < da.size() && std::isspace(static_cast<unsigned char>(da[at]))) ++at;
    size_t end = at;
    while (end < da.size() && !std::isspace(static_cast<unsigned char>(da[end]))) ++end;
    if (end == at) break;
    const std::string token = da.substr(at, end - at);
    at = end;
    const bool number =
        std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '.' || token[0] == '-';
    if (number || token[0] == '/') {
      if (operands.size() < 8) operands.push_back(token);
      continue;
    }
    const size_t count = token == "g" ? 1 : token == "rg" ? 3 : token == "k" ? 4 : 0;
    if (token == "Tf" && !operands.empty()) {
      const double value = std::atof(operands.back().c_str());
      if (std::isfinite(value) && value > 0) size = std::min(value, 1000.0);
    } else if (count && operands.size() >= count) {
      std::vector<double> values;
      for (size_t i = operands.size() - count; i < operands.size(); ++i)
        values.push_back(std::atof(operands[i].c_str()));
      fill.clear();
      for (double v : values) {
        AppendPDFNumber(fill, std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0, 4);
        fill += ' ';
      }
      stroke = fill + (count == 1 ? "G" : count == 3 ? "RG" : "K") + "\n";
      fill += token + "\n";
    }
    operands.clear();
  }
}

// A text string (PDFDocEncoding, or UTF-16BE after its byte order mark) as the bytes
// of a literal string for the standard font: printable ASCII kept, the rest left out;
// lines split at line ends.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<uint32_t> characters;
  if (text.size() >= 2 && uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF) {
    for (size_t i = 2; i + 1 < text.size(); i += 2)
      characters.push_back(uint32_t(uint8_t(text[i])) << 8 | uint8_t(text[i + 1]));
  } else {
    for (char c : text) characters.push_back(uint8_t(c));
  }
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < characters.size(); ++i) {
    const uint32_t c = characters[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n') ++i;
      lines.emplace_back();
      continue;
    }
    // The standard font draws ASCII; other characters are left out, as the other
    // readers leave them (a dot for a missing glyph at most).
    if (c < 0x20 || c >= 0x7F) continue;
    const char byte = char(c);
    if (byte == '(' || byte == ')' || byte == '\\') lines.back() += '\\';
    lines.back() += byte;
  }
  return lines;
}

}  // namespace

TPDFMadeAppearance MakeAnnotationAppearance(TPDFDictionary& annot, const std::string& subtype,
                                            const TPDFLimits& limits) {
  TPDFMadeAppearance made;
  const double opacity = annot.NumberValue("CA", 1);
  made.Opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1;
  const std::string stroke = ColorOperator(annot.FindValueByKeyName("C"), true);
  const std::string fill = ColorOperator(annot.FindValueByKeyName("IC"), false);
  const double width = BorderWidth(annot);
  const bool stroked = !stroke.empty() && width > 0;
  const size_t maxPoints = limits.MaxAnnotationPoints;
  TContent out;

  if (subtype == "Square" || subtype == "Circle") {
    std::vector<double> rect = Numbers(annot.FindValueByKeyName("Rect"), 4);
    if (rect.size() != 4 || (!stroked && fill.empty())) return made;
    const double x0 = std::min(rect[0], rect[2]), x1 = std::max(rect[0], rect[2]);
    const double y0 = std::min(rect[1], rect[3]), y1 = std::max(rect[1], rect[3]);
    // The border lies inside the rectangle.
    const double h = std::min(width, std::min(x1 - x0, y1 - y0) / 2) / 2;
    out.Text(stroke).Text(fill).Number(2 * h).Op("w");
    if (subtype == "Circle")
      Ellipse(out, x0 + h, y0 + h, x1 - h, y1 - h);
    else
      out.Number(x0 + h).Number(y0 + h).Number(x1 - x0 - 2 * h).Number(y1 - y0 - 2 * h).Op("re");
    out.Op(stroked && !fill.empty() ? "b" : stroked ? "s" : "f");
  } else if (subtype == "Line") {
    std::vector<double> line = Numbers(annot.FindValueByKeyName("L"), 4);
    if (line.size() != 4 || !stroked) return made;
    out.Text(stroke).Number(width).Op("w");
    out.Polyline(line, false);
    out.Op("S");
  } else if (subtype == "Polygon" || subtype == "PolyLine") {
    std::vector<double> vertices = Numbers(annot.FindValueByKeyName("Vertices"), maxPoints);
    const bool filled = subtype == "Polygon" && !fill.empty();
    if (vertices.size() < 4 || (!stroked && !filled)) return made;
    out.Text(stroke).Text(fill).Number(width).Op("w").Op("1 j");
    out.Polyline(vertices, subtype == "Polygon");
    out.Op(filled && stroked ? "b" : filled ? "f" : subtype == "Polygon" ? "s" : "S");
  } else if (subtype == "Ink") {
    TPDFObject* list = Resolved(annot.FindValueByKeyName("InkList"));
    if (!list || !list->IsArray() || !stroked) return made;
    out.Text(stroke).Number(width).Op("w").Op("1 J 1 j");
    size_t used = 0;
    for (TPDFObject* path : list->AsArray()->Items) {
      if (used >= maxPoints) break;
      std::vector<double> points = Numbers(path, maxPoints - used);
      used += points.size();
      // A single point still leaves a dot, as a round-capped stroke of no length.
      if (points.size() == 2) points.insert(points.end(), {points[0], points[1]});
      out.Polyline(points, false);
    }
    out.Op("S");
  } else if (subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" ||
             subtype == "Squiggly") {
    std::vector<double> quads = Numbers(annot.FindValueByKeyName("QuadPoints"), maxPoints);
    if (quads.size() < 8 || stroke.empty()) return made;
    // The stroke colour fills a highlight.
    out.Text(stroke).Text(ColorOperator(annot.FindValueByKeyName("C"), false));
    Markup(out, subtype, quads);
    made.Multiply = subtype == "Highlight";
  } else if (subtype == "FreeText") {
    std::vector<double> rect = Numbers(annot.FindValueByKeyName("Rect"), 4);
    if (rect.size() != 4) return made;
    const double x0 = std::min(rect[0], rect[2]), x1 = std::max(rect[0], rect[2]);
    const double y0 = std::min(rect[1], rect[3]), y1 = std::max(rect[1], rect[3]);
    double size = 12;
    std::string textFill, textStroke;
    ReadDefaultAppearance(annot.StringValue("DA"), size, textFill, textStroke);
    if (width > 0 && x1 - x0 > width && y1 - y0 > width) {
      // The border, in the text's colour, inside the rectangle.
      out.Op("q").Text(textStroke.empty() ? "0 G\n" : textStroke).Number(width).Op("w");
      out.Number(x0 + width / 2)
          .Number(y0 + width / 2)
          .Number(x1 - x0 - width)
          .Number(y1 - y0 - width)
          .Op("re S Q");
    }
    out.Op("q").Number(x0).Number(y0).Number(x1 - x0).Number(y1 - y0).Op("re W n").Op("BT");
    out.Text(textFill.empty() ? "0 g\n" : textFill).Number(size * 1.15).Op("TL");
    out.Number(x0 + 2).Number(y1 - 2 - size * 0.8).Op("Td");
    const std::vector<std::string> lines = TextLines(annot.StringValue("Contents"));
    for (size_t i = 0; i < lines.size() && i < 1000; ++i) {
      if (i) out.Op("T*");
      out.Text("(" + lines[i] + ") Tj\n");
    }
    out.Op("ET Q");
    made.FontSize = size;
  } else {
    return made;
  }
  made.Content = out.Take();
  return made;
}

}  // namespace tessaly
