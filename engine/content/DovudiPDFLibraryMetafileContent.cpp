/*
 * Plays drawing calls in the style of a Windows device context and writes them as PDF content
 * operators. Points are converted to device units when they are written, and Content puts one
 * matrix in front that maps the device rectangle onto the form. The pen, brush, font, mapping and
 * clip list live in FState, which SaveDC and RestoreDC copy as a whole. Between BeginPath and
 * EndPath shapes gather in FPath instead of being painted. Bitmaps and fonts are collected under
 * the names that the content uses, for the caller to put into the resources. The functions at the
 * end decode and crop the device-independent bitmaps found in records.
 */
#include "content/DovudiPDFLibraryMetafileContent.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "content/DovudiPDFLibraryBMP.h"
#include "core/DovudiPDFLibraryByteOrder.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

constexpr double kPi = std::numbers::pi;
// Bézier handle length of a quarter ellipse.
constexpr double kQuarter = 0.5522847498307936;
// Standard-font metrics used to place text (fractions of the em).
constexpr double kAscent = 0.9;
constexpr double kDescent = 0.2;
// A positive font height measures the whole character cell, ascent plus descent, which is 1.1 em
// here. A cell of 11 units thus means an em of 10.
constexpr double kCellToEm = 1.0 / (kAscent + kDescent);

// Advance widths (1/1000 em) of the printable ASCII characters 32..126.
constexpr int16_t kSansWidths[95] = {
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 222, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};
// Indexed like kSansWidths by code minus 32: the letter A, code 65, is entry 33 and measures 722
// here against 667 in the sans table.
constexpr int16_t kSerifWidths[95] = {
    250, 333, 408, 500, 500, 833, 778, 333, 333, 333, 500, 564, 250, 333, 250, 278, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444, 921, 722, 667, 667, 722, 611,
    556, 722, 722, 333, 389, 722, 611, 889, 722, 722, 556, 722, 667, 556, 611, 722, 722, 944, 722,
    722, 611, 333, 278, 333, 469, 500, 333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500,
    278, 778, 500, 500, 500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541};

enum TFontFamily { ffSans, ffSerif, ffMono };

// Characters outside ASCII become question marks; the face names searched for are plain ASCII, so
// nothing that could match is lost.
std::string Lower(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += (c < 128) ? char(std::tolower(int(c))) : '?';
  return out;
}

// The pitch and family bits decide first, and the face name is searched when they say nothing. The
// order of the name tests matters: "sans" must come before the serif list, or a face called "Sans
// Serif" would match "serif" and be set in Times. A face that matches nothing is taken as sans.
TFontFamily FamilyOf(const TMFFont& font) {
  const uint8_t pitch = font.PitchAndFamily & 3, family = font.PitchAndFamily & 0xF0;
  if (pitch == 1 || family == 0x30) return ffMono;  // FIXED_PITCH, FF_MODERN
  if (family == 0x10) return ffSerif;               // FF_ROMAN
  if (family == 0x20) return ffSans;                // FF_SWISS
  const std::string face = Lower(font.Face);
  for (const char* mono : {"courier", "mono", "consol", "console", "typewriter"})
    if (face.find(mono) != std::string::npos) return ffMono;
  if (face.find("sans") != std::string::npos) return ffSans;
  for (const char* serif : {"times", "roman", "serif", "georgia", "garamond", "book", "cambria"})
    if (face.find(serif) != std::string::npos) return ffSerif;
  return ffSans;
}

// Reduces any font to one of twelve standard PDF names, three families in four styles, so that
// text needs no embedded font. Weights from 600 up count as bold.
std::string BaseFontOf(const TMFFont& font) {
  const bool bold = font.Weight >= 600, italic = font.Italic;
  switch (FamilyOf(font)) {
    case ffSerif:
      return bold && italic ? "Times-BoldItalic"
             : bold         ? "Times-Bold"
             : italic       ? "Times-Italic"
                            : "Times-Roman";
    case ffMono:
      return std::string("Courier") + (bold && italic ? "-BoldOblique"
                                       : bold         ? "-Bold"
                                       : italic       ? "-Oblique"
                                                      : "");
    case ffSans:
      break;
  }
  return std::string("Helvetica") + (bold && italic ? "-BoldOblique"
                                     : bold         ? "-Bold"
                                     : italic       ? "-Oblique"
                                                    : "");
}

// The WinAnsiEncoding code of a character, '?' for characters it lacks; the control
// characters draw nothing, so they are lacking too.
uint8_t WinAnsiOf(char16_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return '?';
  return uint8_t(WideToAnsi(std::u16string_view(&c, 1))[0]);
}

// Advance of a WinAnsi code in 1/1000 em.
double AdvanceOf(TFontFamily family, uint8_t code) {
  if (family == ffMono) return 600;
  const int16_t* table = family == ffSerif ? kSerifWidths : kSansWidths;
  // Codes above 126 have no table entry and take the width of a digit. When the record gives no
  // advances, these widths serve to align the text and move the current position, while the viewer
  // spaces the glyphs by its own metrics.
  if (code >= 32 && code <= 126) return table[code - 32];
  return family == ffSerif ? 500 : 556;
}

// A colour reference holds red in its lowest byte, so 0x0000FF is written as full red with no
// green or blue. The operator decides whether it sets the fill or the stroke colour.
void AppendColor(std::string& out, uint32_t colorRef, const char* op) {
  for (int shift : {0, 8, 16}) {
    AppendPDFNumber(out, double((colorRef >> shift) & 0xFF) / 255.0, 4);
    out += ' ';
  }
  out += op;
  out += '\n';
}

void AppendMatrix(std::string& out, const TMFMatrix& m) {
  for (double v : {m.A, m.B, m.C, m.D, m.E, m.F}) {
    AppendPDFNumber(out, v, 6);
    out += ' ';
  }
  out += "cm\n";
}

// Swaps edges that come in reverse order, so that widths and radii computed from the result are
// not negative.
TMFRect Normalized(const TMFRect& r) {
  return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
          std::max(r.Top, r.Bottom)};
}

}  // namespace

// ------------------------------------------------------------------ matrices

TMFMatrix TMFMatrix::Then(const TMFMatrix& n) const {
  // The result applies this matrix first and n second. The order matters: doubling and then moving
  // by 10 gives an offset of 10, while moving by 10 and then doubling gives 20.
  return {n.A * A + n.C * B, n.B * A + n.D * B,       n.A * C + n.C * D,
          n.B * C + n.D * D, n.A * E + n.C * F + n.E, n.B * E + n.D * F + n.F};
}

// A determinant close to zero would flatten the drawing onto a line. NaN and infinite values fail
// as well, so they cannot enter the state through SetWorldTransform.
bool TMFMatrix::Invertible() const {
  const double det = A * D - B * C;
  return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(E) && std::isfinite(F);
}

// ------------------------------------------------------------------ the canvas

TMetafileCanvas::TMetafileCanvas(const TPDFLimits& limits, TMFRect device, double pixelsPerMMX,
                                 double pixelsPerMMY)
    : FLimits(limits), FDevice(device), FPixelsPerMMX(pixelsPerMMX), FPixelsPerMMY(pixelsPerMMY) {}

void TMetafileCanvas::Emit(const std::string& text) {
  if (FOverflow) return;
  // A piece that does not fit is dropped whole, so the text never stops in the middle of an
  // operator. FOverflow then stays set and later pieces are ignored too, even shorter ones that
  // would fit.
  if (FOut.size() + text.size() > FLimits.MaxDecodedStreamSize) {
    FOverflow = true;
    return;
  }
  FOut += text;
}

void TMetafileCanvas::Number(std::string& out, double value) const {
  AppendPDFNumber(out, value, 4);
}

TMFMatrix TMetafileCanvas::LogicalToDevice() const {
  const TState& s = FState;
  double sx = 1, sy = 1;
  auto fixed = [&](double mmPerUnit) {
    // The metric and English modes take their scale from the device resolution and ignore both
    // extents; the origins still apply.
    sx = mmPerUnit * FPixelsPerMMX;
    sy = -mmPerUnit * FPixelsPerMMY;  // these modes count y upwards
  };
  switch (s.MapMode) {
    case mmLoMetric:
      fixed(0.1);
      break;
    case mmHiMetric:
      fixed(0.01);
      break;
    case mmLoEnglish:
      fixed(0.254);
      break;
    case mmHiEnglish:
      fixed(0.0254);
      break;
    case mmTwips:
      fixed(25.4 / 1440);
      break;
    case mmIsotropic:
    case mmAnisotropic:
      sx = s.WindowExt.X != 0 ? s.ViewportExt.X / s.WindowExt.X : 1;
      sy = s.WindowExt.Y != 0 ? s.ViewportExt.Y / s.WindowExt.Y : 1;
      // Isotropic mapping uses the smaller of the two scales for both axes, so the picture keeps
      // its proportions and fits. Each axis keeps its own sign: scales of 2 and -0.5 become 0.5
      // and -0.5.
      if (s.MapMode == mmIsotropic) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default:
      break;
  }
  TMFMatrix page{
      sx, 0, 0, sy, s.ViewportOrg.X - s.WindowOrg.X * sx, s.ViewportOrg.Y - s.WindowOrg.Y * sy};
  return s.World.Then(page);
}

double TMetafileCanvas::DeviceScale() const {
  const TMFMatrix m = LogicalToDevice();
  // The square root of the area factor gives one scale for lines even when the axes differ: 4
  // across and 1 down make 2.
  return std::sqrt(std::fabs(m.A * m.D - m.B * m.C));
}

// ---- state

void TMetafileCanvas::SetMapMode(int32_t mode) {
  // Unknown modes leave the current one in force.
  if (mode >= mmText && mode <= mmAnisotropic) FState.MapMode = mode;
}
void TMetafileCanvas::SetWindowOrg(TMFPoint p) { FState.WindowOrg = p; }
void TMetafileCanvas::SetWindowExt(TMFPoint p) {
  // A zero on either axis refuses the whole pair. It would otherwise become a division by zero or
  // a scale of zero in LogicalToDevice.
  if (p.X != 0 && p.Y != 0) FState.WindowExt = p;
}
void TMetafileCanvas::SetViewportOrg(TMFPoint p) { FState.ViewportOrg = p; }
void TMetafileCanvas::SetViewportExt(TMFPoint p) {
  if (p.X != 0 && p.Y != 0) FState.ViewportExt = p;
}
void TMetafileCanvas::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  // Goes through the setter, so a numerator of 0, which would give an extent of 0, is ignored as
  // well.
  SetWindowExt({FState.WindowExt.X * xNum / xDenom, FState.WindowExt.Y * yNum / yDenom});
}
void TMetafileCanvas::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  SetViewportExt({FState.ViewportExt.X * xNum / xDenom, FState.ViewportExt.Y * yNum / yDenom});
}
void TMetafileCanvas::OffsetWindowOrg(TMFPoint d) {
  FState.WindowOrg.X += d.X;
  FState.WindowOrg.Y += d.Y;
}
void TMetafileCanvas::OffsetViewportOrg(TMFPoint d) {
  FState.ViewportOrg.X += d.X;
  FState.ViewportOrg.Y += d.Y;
}

void TMetafileCanvas::SetWorldTransform(const TMFMatrix& m) {
  // A transform that cannot be undone is refused, as the device context refuses it.
  if (m.Invertible()) FState.World = m;
}

void TMetafileCanvas::ModifyWorldTransform(const TMFMatrix& m, uint32_t mode) {
  switch (mode) {
    case 1:
      FState.World = TMFMatrix{};
      break;
    case 2:
      SetWorldTransform(m.Then(FState.World));
      break;  // the new transform applies first
    case 3:
      // The transform set so far applies first here and m to its result, the reverse of mode 2.
      SetWorldTransform(FState.World.Then(m));
      break;
    case 4:
      SetWorldTransform(m);
      break;
    default:
      break;
  }
}

bool TMetafileCanvas::SaveDC() {
  // Each saved state is a full copy, so the depth is bounded to keep a file from using up memory
  // with endless saves. The caller learns of the refusal by false.
  if (FSaved.size() >= size_t(FLimits.MaxNestingDepth)) return false;
  FSaved.push_back(FState);
  return true;
}

void TMetafileCanvas::RestoreDC(int32_t which) {
  const int64_t depth = int64_t(FSaved.size());
  // Negative numbers count back from the newest state and positive ones are absolute, starting at
  // 1. With three states saved, -1 restores index 2, and 1 restores index 0. A value of 0 gives -1
  // and is ignored, like any number out of range.
  const int64_t target =
      which < 0 ? depth + which : int64_t(which) - 1;  // index of the state to restore
  if (target < 0 || target >= depth) return;
  FState = FSaved[size_t(target)];
  // Drops the restored state and the ones saved after it, so one call can undo several saves. No
  // operator is written here: the next painting call compares the clip lists and adjusts the
  // output.
  FSaved.resize(size_t(target));
}

// ---- objects

TMetafileCanvas::TObject* TMetafileCanvas::FreshObject(uint32_t index) {
  // Indexes are held to the table size, so a record cannot make the map grow without bound. An
  // index already in use is overwritten with a blank object.
  if (index >= FTableSize) return nullptr;
  TObject& o = FObjects[index];
  o = TObject{};
  return &o;
}

bool TMetafileCanvas::CreatePen(uint32_t index, const TMFPen& pen) {
  TObject* o = FreshObject(index);
  if (!o) return false;
  o->Kind = okPen;
  o->Pen = pen;
  return true;
}

bool TMetafileCanvas::CreateBrush(uint32_t index, const TMFBrush& brush) {
  TObject* o = FreshObject(index);
  if (!o) return false;
  o->Kind = okBrush;
  o->Brush = brush;
  return true;
}

bool TMetafileCanvas::CreateFont(uint32_t index, const TMFFont& font) {
  TObject* o = FreshObject(index);
  if (!o) return false;
  o->Kind = okFont;
  o->Font = font;
  return true;
}

// Keeps the index occupied by an object that the canvas has no use for. Without this the index
// could still hold an older pen or brush, and selecting it would change the state.
bool TMetafileCanvas::CreateOther(uint32_t index) { return FreshObject(index) != nullptr; }

// The top bit marks a stock object: 0x80000005 selects number 5, the empty brush. Other objects
// are copied into the state, so deleting or replacing one later does not change what is selected.
// An index that holds nothing leaves the state as it is.
void TMetafileCanvas::SelectObject(uint32_t index) {
  if (index & 0x80000000u) {
    SelectStockObject(index & 0x7FFFFFFFu);
    return;
  }
  auto it = FObjects.find(index);
  if (it == FObjects.end()) return;
  switch (it->second.Kind) {
    case okPen:
      FState.Pen = it->second.Pen;
      break;
    case okBrush:
      FState.Brush = it->second.Brush;
      break;
    case okFont:
      FState.Font = it->second.Font;
      break;
    case okOther:
      break;
  }
}

void TMetafileCanvas::SelectStockObject(uint32_t number) {
  // White, light grey, grey, dark grey and black, in the order of their stock numbers 0 to 4.
  static constexpr uint32_t kBrushes[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
  if (number <= 4) {
    FState.Brush = {0, kBrushes[number]};
  } else if (number == 5) {
    FState.Brush = {1, 0};
  } else if (number == 6 || number == 7) {
    FState.Pen = {0, 0, number == 6 ? 0xFFFFFFu : 0u};
  } else if (number == 8) {
    FState.Pen = {5, 0, 0};
  } else if (number >= 10 && number <= 17 && number != 15) {
    FState.Font = TMFFont{};
    // Marks the fixed-pitch stock fonts, which makes FamilyOf choose Courier for them.
    if (number == 10 || number == 11 || number == 16) FState.Font.PitchAndFamily = 1;
  } else if (number == 18) {
    FState.Brush = {0, 0xFFFFFF};
  } else if (number == 19) {
    FState.Pen = {0, 0, 0};
  }
}

void TMetafileCanvas::DeleteObject(uint32_t index) { FObjects.erase(index); }

// ---- path text

void TMetafileCanvas::PathMove(std::string& out, TMFPoint p) const {
  // The point is converted with the mapping in force now, so a later change of mapping or world
  // transform does not move a path that is already recorded.
  const TMFPoint d = ToDevice(p);
  Number(out, d.X);
  out += ' ';
  Number(out, d.Y);
  out += " m\n";
}

void TMetafileCanvas::PathLine(std::string& out, TMFPoint p) const {
  const TMFPoint d = ToDevice(p);
  Number(out, d.X);
  out += ' ';
  Number(out, d.Y);
  out += " l\n";
}

void TMetafileCanvas::PathCurve(std::string& out, TMFPoint c1, TMFPoint c2, TMFPoint end) const {
  // An affine mapping of the control points gives exactly the mapped curve, so arcs stay correct
  // under rotation and shear as well.
  for (TMFPoint p : {c1, c2, end}) {
    const TMFPoint d = ToDevice(p);
    Number(out, d.X);
    out += ' ';
    Number(out, d.Y);
    out += ' ';
  }
  out += "c\n";
}

void TMetafileCanvas::PathRect(std::string& out, const TMFRect& r) const {
  // The corners are mapped one by one instead of writing a rectangle operator, because under a
  // rotated world transform the result is no longer aligned with the axes.
  PathMove(out, {r.Left, r.Top});
  PathLine(out, {r.Right, r.Top});
  PathLine(out, {r.Right, r.Bottom});
  PathLine(out, {r.Left, r.Bottom});
  out += "h\n";
}

void TMetafileCanvas::PathEllipse(std::string& out, const TMFRect& box) const {
  const TMFRect r = Normalized(box);
  const double cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  const double rx = (r.Right - r.Left) / 2, ry = (r.Bottom - r.Top) / 2;
  // Handles of about 0.5523 of the radius make each of the four curves follow a quarter ellipse
  // closely; a radius of 100 gives handles of about 55.2.
  const double kx = rx * kQuarter, ky = ry * kQuarter;
  PathMove(out, {cx + rx, cy});
  PathCurve(out, {cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  PathCurve(out, {cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  PathCurve(out, {cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  PathCurve(out, {cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  out += "h\n";
}

// Draws the part of the ellipse in box between the radials through start and end, which need not
// lie on the ellipse themselves. A box without width or height adds nothing, and Chord relies on
// that to detect the case. With connect set, a line leads to the arc from the current point, so
// the caller must have begun a figure; otherwise the arc begins its own.
void TMetafileCanvas::PathArc(std::string& out, const TMFRect& box, TMFPoint start, TMFPoint end,
                              bool connect) const {
  const TMFRect r = Normalized(box);
  const double cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  const double rx = (r.Right - r.Left) / 2, ry = (r.Bottom - r.Top) / 2;
  if (rx <= 0 || ry <= 0) return;
  // Angles on the ellipse's parameter circle of the radials through the two points.
  const double t0 = std::atan2((start.Y - cy) / ry, (start.X - cx) / rx);
  const double t1 = std::atan2((end.Y - cy) / ry, (end.X - cx) / rx);
  // Counter-clockwise as seen on the device: with y growing downwards on the device,
  // that is decreasing angles when the logical axes keep their orientation.
  const TMFMatrix m = LogicalToDevice();
  const bool decreasing = (m.A * m.D - m.B * m.C) > 0;
  double sweep = decreasing ? t0 - t1 : t1 - t0;
  // An infinite or NaN angle would keep the loops below from working. They bring the sweep above 0
  // and up to a full turn, so equal start and end radials give the whole ellipse and not an empty
  // arc.
  if (!std::isfinite(sweep)) return;
  while (sweep <= 1e-9) sweep += 2 * kPi;
  while (sweep > 2 * kPi + 1e-9) sweep -= 2 * kPi;
  // Each piece spans a quarter turn at most: a sweep of 3 radians takes 2 pieces. The small
  // tolerance keeps rounding from adding a needless piece when the sweep is an exact multiple of a
  // quarter.
  const int pieces = std::max(1, int(std::ceil(sweep / (kPi / 2) - 1e-9)));
  const double step = (decreasing ? -sweep : sweep) / pieces;
  auto at = [&](double t) { return TMFPoint{cx + rx * std::cos(t), cy + ry * std::sin(t)}; };
  auto tangent = [&](double t) { return TMFPoint{-rx * std::sin(t), ry * std::cos(t)}; };
  if (connect) {
    PathLine(out, at(t0));
  } else {
    PathMove(out, at(t0));
  }
  // The handle length for a piece of this angle. For a quarter turn it equals kQuarter. A negative
  // step makes alpha negative too, which turns the tangents round for decreasing angles without a
  // separate case.
  const double alpha = 4.0 / 3.0 * std::tan(step / 4);
  for (int i = 0; i < pieces; ++i) {
    const double a = t0 + step * i, b = a + step;
    const TMFPoint pa = at(a), pb = at(b), da = tangent(a), db = tangent(b);
    PathCurve(out, {pa.X + alpha * da.X, pa.Y + alpha * da.Y},
              {pb.X - alpha * db.X, pb.Y - alpha * db.Y}, pb);
  }
}

// ---- painting

void TMetafileCanvas::AppendPen(std::string& out) const {
  const TMFPen& pen = FState.Pen;
  AppendColor(out, pen.Color, "RG");
  // Caps and joins are written for a geometric pen or one wider than 1 unit. Thin pens keep the
  // PDF defaults.
  const bool geometric = (pen.Style & 0x00010000u) != 0 || pen.Width > 1;
  const double width = pen.Width > 0 ? pen.Width * DeviceScale() : 1.0;  // 0: one device pixel
  Number(out, width);
  out += " w\n";
  if (geometric) {
    const uint32_t cap = pen.Style & 0x0F00u, join = pen.Style & 0xF000u;
    // Translates the Windows codes to the PDF ones: square, flat and round caps are 2, 0 and 1,
    // and bevel, miter and round joins are 2, 0 and 1. Round is the choice when neither of the
    // other bits is set.
    out += cap == 0x0100 ? "2 J\n" : cap == 0x0200 ? "0 J\n" : "1 J\n";
    out += join == 0x1000 ? "2 j\n" : join == 0x2000 ? "0 j\n" : "1 j\n";
    if (join == 0x2000) {
      // PDF does not allow a miter limit below 1.
      Number(out, std::max(1.0, FState.MiterLimit));
      out += " M\n";
    }
  }
  // Dash lengths follow the line width but have a floor of 3 units, so that thin lines still look
  // dashed. A dashed pen of width 1 gets dashes of 9 and gaps of 3; at width 5 they are 15 and 5.
  const double u = std::max(width, 3.0);
  std::vector<double> dashes;
  switch (pen.Style & 0x0F) {
    case 1:
      dashes = {3 * u, u};
      break;
    case 2:
      dashes = {u, u};
      break;
    case 3:
      dashes = {3 * u, u, u, u};
      break;
    case 4:
      dashes = {3 * u, u, u, u, u, u};
      break;
    default:
      break;
  }
  if (!dashes.empty()) {
    out += '[';
    for (double d : dashes) {
      Number(out, d);
      out += ' ';
    }
    out += "] 0 d\n";
  }
}

// Brings the clipping in the output in line with FState.Clips just before something is painted, so
// changes that no drawing follows write nothing. PDF can only narrow a clip inside a saved state,
// so any change closes the open block with Q and writes the full new list in a fresh one. At most
// one such block is open, and Content closes the last.
void TMetafileCanvas::SyncClips() {
  // The lists hold shared pointers, so this compares identities and not path texts. A restored
  // state that holds the same clips compares equal and costs no output.
  if (FOpenClips == FState.Clips) return;
  std::string text;
  if (!FOpenClips.empty()) text += "Q\n";
  if (!FState.Clips.empty()) {
    text += "q\n";
    for (const TClipRef& clip : FState.Clips) {
      text += clip->Path;
      text += clip->EvenOdd ? "W* n\n" : "W n\n";
    }
  }
  Emit(text);
  FOpenClips = FState.Clips;
}

// The one place where vector paths are painted. SyncClips must run first, because its operators
// belong outside the block opened here. The q and Q around the path keep colours, line width and
// dashes from reaching the next shape.
void TMetafileCanvas::Paint(const std::string& path, bool fill, bool stroke, bool evenOdd) {
  if (path.empty() || (!fill && !stroke)) return;
  SyncClips();
  std::string text = "q\n";
  if (fill) AppendColor(text, FState.Brush.Color, "rg");
  if (stroke) AppendPen(text);
  text += path;
  // B fills and strokes in one step, f fills and S strokes; the star selects the even-odd rule for
  // the fill.
  text += fill && stroke ? (evenOdd ? "B*" : "B") : fill ? (evenOdd ? "f*" : "f") : "S";
  text += "\nQ\n";
  Emit(text);
  FDrawn = true;
}

// Common end of the closed shapes. Inside a path bracket the shape is just recorded, and since it
// is closed, a following line has to begin a new figure. Brush styles other than the empty one
// fill with the brush's plain colour.
void TMetafileCanvas::Shape(const std::string& path, bool fill) {
  if (FInPath) {
    FPath += path;
    FFigureOpen = false;
    return;
  }
  const bool brush = fill && FState.Brush.Style != 1;  // BS_NULL paints nothing
  const bool pen = (FState.Pen.Style & 0x0F) != 5;     // PS_NULL draws nothing
  // Fill mode 1 is the alternating one, which PDF calls even-odd; other values use the winding
  // rule.
  Paint(path, brush, pen, FState.PolyFillMode == 1);
}

void TMetafileCanvas::ContinueFigure(std::string& out) {
  // A line needs a current point in the PDF path. If no figure is open, one begins at the current
  // position; otherwise the recorded path already ends where the line should start.
  if (!FFigureOpen) PathMove(out, FState.Position);
  FFigureOpen = true;
}

// ---- drawing

void TMetafileCanvas::MoveTo(TMFPoint p) {
  FState.Position = p;
  if (FInPath) {
    PathMove(FPath, p);
    FFigureOpen = true;
  }
}

void TMetafileCanvas::LineTo(TMFPoint p) { PolylineTo({p}); }

// Draws from the current position and leaves it at the last point, in or out of a path bracket.
// Outside a bracket every call is a separate path, so joins and dashes do not continue from one
// call to the next.
void TMetafileCanvas::PolylineTo(const std::vector<TMFPoint>& points) {
  if (points.empty()) return;
  std::string path;
  if (FInPath) {
    ContinueFigure(FPath);
    for (const TMFPoint& p : points) PathLine(FPath, p);
  } else {
    PathMove(path, FState.Position);
    for (const TMFPoint& p : points) PathLine(path, p);
    Paint(path, false, (FState.Pen.Style & 0x0F) != 5, false);
  }
  FState.Position = points.back();
}

void TMetafileCanvas::Polyline(const std::vector<TMFPoint>& points) {
  if (points.size() < 2) return;
  std::string path;
  PathMove(path, points[0]);
  for (size_t i = 1; i < points.size(); ++i) PathLine(path, points[i]);
  if (FInPath) {
    FPath += path;
    FFigureOpen = true;
    FState.Position = points.back();
    return;
  }
  Paint(path, false, (FState.Pen.Style & 0x0F) != 5, false);
}

void TMetafileCanvas::PolyPolyline(const std::vector<std::vector<TMFPoint>>& polylines) {
  for (const auto& line : polylines) Polyline(line);
}

void TMetafileCanvas::PolyBezier(const std::vector<TMFPoint>& points) {
  if (points.size() < 4) return;
  std::string path;
  PathMove(path, points[0]);
  // One start point is followed by groups of three. With 8 points the loop runs for i = 1 and 4,
  // and the eighth point, which completes no curve, is ignored.
  for (size_t i = 1; i + 2 < points.size(); i += 3)
    PathCurve(path, points[i], points[i + 1], points[i + 2]);
  if (FInPath) {
    FPath += path;
    FFigureOpen = true;
    return;
  }
  Paint(path, false, (FState.Pen.Style & 0x0F) != 5, false);
}

void TMetafileCanvas::PolyBezierTo(const std::vector<TMFPoint>& points) {
  if (points.size() < 3) return;
  std::string path;
  std::string& out = FInPath ? FPath : path;
  if (FInPath) {
    ContinueFigure(FPath);
  } else {
    PathMove(path, FState.Position);
  }
  size_t i = 0;
  for (; i + 2 < points.size(); i += 3) PathCurve(out, points[i], points[i + 1], points[i + 2]);
  // After the loop i is the number of points used, at least 3 because shorter lists returned
  // above. With 7 points it is 6, and the position moves to points[5], the end of the second
  // curve.
  FState.Position = points[i - 1];
  if (!FInPath) Paint(path, false, (FState.Pen.Style & 0x0F) != 5, false);
}

void TMetafileCanvas::Polygon(const std::vector<TMFPoint>& points) { PolyPolygon({points}); }

// The polygons go into a single path so that the fill mode works across them: in alternating mode
// a square inside a larger one leaves a hole. Painting them one after another would fill it.
// Polygons with fewer than two points are skipped.
void TMetafileCanvas::PolyPolygon(const std::vector<std::vector<TMFPoint>>& polygons) {
  std::string path;
  for (const auto& polygon : polygons) {
    if (polygon.size() < 2) continue;
    PathMove(path, polygon[0]);
    for (size_t i = 1; i < polygon.size(); ++i) PathLine(path, polygon[i]);
    path += "h\n";
  }
  Shape(path, true);
}

void TMetafileCanvas::Rectangle(const TMFRect& r) {
  std::string path;
  PathRect(path, r);
  Shape(path, true);
}

void TMetafileCanvas::RoundRect(const TMFRect& box, double cornerWidth, double cornerHeight) {
  const TMFRect r = Normalized(box);
  // The corner sizes are full ellipse diameters, so half of each is the radius, limited to half
  // the side: a corner width of 300 on a box 100 wide gives 50. When either radius is 0, the shape
  // is a plain rectangle.
  const double rx = std::min(std::fabs(cornerWidth) / 2, (r.Right - r.Left) / 2);
  const double ry = std::min(std::fabs(cornerHeight) / 2, (r.Bottom - r.Top) / 2);
  if (rx <= 0 || ry <= 0) {
    Rectangle(r);
    return;
  }
  // The distance from the box's corner to the curve's control point, that is the radius less the
  // handle. A radius of 10 gives about 4.48.
  const double kx = rx * (1 - kQuarter), ky = ry * (1 - kQuarter);
  std::string path;
  PathMove(path, {r.Left + rx, r.Top});
  PathLine(path, {r.Right - rx, r.Top});
  PathCurve(path, {r.Right - kx, r.Top}, {r.Right, r.Top + ky}, {r.Right, r.Top + ry});
  PathLine(path, {r.Right, r.Bottom - ry});
  PathCurve(path, {r.Right, r.Bottom - ky}, {r.Right - kx, r.Bottom}, {r.Right - rx, r.Bottom});
  PathLine(path, {r.Left + rx, r.Bottom});
  PathCurve(path, {r.Left + kx, r.Bottom}, {r.Left, r.Bottom - ky}, {r.Left, r.Bottom - ry});
  PathLine(path, {r.Left, r.Top + ry});
  PathCurve(path, {r.Left, r.Top + ky}, {r.Left + kx, r.Top}, {r.Left + rx, r.Top});
  path += "h\n";
  Shape(path, true);
}

void TMetafileCanvas::Ellipse(const TMFRect& r) {
  std::string path;
  PathEllipse(path, r);
  Shape(path, true);
}

void TMetafileCanvas::Arc(const TMFRect& r, TMFPoint start, TMFPoint end) {
  std::string path;
  PathArc(path, r, start, end, false);
  // An arc is an open line: it is stroked but never filled, and a figure recorded in a path may go
  // on from its end.
  if (FInPath) {
    FPath += path;
    FFigureOpen = true;
    return;
  }
  Paint(path, false, (FState.Pen.Style & 0x0F) != 5, false);
}

void TMetafileCanvas::ArcTo(const TMFRect& box, TMFPoint start, TMFPoint end) {
  std::string path;
  std::string& out = FInPath ? FPath : path;
  if (FInPath) {
    ContinueFigure(FPath);
  } else {
    PathMove(path, FState.Position);
  }
  PathArc(out, box, start, end, true);
  // The current position becomes the arc's end on the ellipse.
  const TMFRect r = Normalized(box);
  const double cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  const double rx = (r.Right - r.Left) / 2, ry = (r.Bottom - r.Top) / 2;
  if (rx > 0 && ry > 0) {
    // The same angle that PathArc uses for its last point, so the position lies on the ellipse and
    // not at the end point given, which may be anywhere on the radial. For a box without area the
    // position stays where it was.
    const double t = std::atan2((end.Y - cy) / ry, (end.X - cx) / rx);
    FState.Position = {cx + rx * std::cos(t), cy + ry * std::sin(t)};
  }
  if (!FInPath) Paint(path, false, (FState.Pen.Style & 0x0F) != 5, false);
}

void TMetafileCanvas::Chord(const TMFRect& r, TMFPoint start, TMFPoint end) {
  std::string path;
  PathArc(path, r, start, end, false);
  // PathArc adds nothing for a box without area, and a close operator alone would have no figure
  // to close. Otherwise closing the arc draws the chord.
  if (path.empty()) return;
  path += "h\n";
  Shape(path, true);
}

void TMetafileCanvas::Pie(const TMFRect& box, TMFPoint start, TMFPoint end) {
  const TMFRect r = Normalized(box);
  std::string path;
  PathMove(path, {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  // The connecting line runs from the centre to the start of the arc, and closing the figure draws
  // the other radius back to the centre.
  PathArc(path, r, start, end, true);
  path += "h\n";
  Shape(path, true);
}

void TMetafileCanvas::FillRectWithBrush(const TMFRect& r) {
  if (FState.Brush.Style == 1) return;
  std::string path;
  PathRect(path, r);
  // Calls Paint directly, so the rectangle has no outline and appears at once even while a path is
  // being recorded.
  Paint(path, true, false, false);
}

void TMetafileCanvas::PatternBlt(const TMFRect& r, uint32_t rop) {
  std::string path;
  PathRect(path, r);
  // Paint reads the brush from the state, so blackness and whiteness swap in a temporary one,
  // which is put back at the end. Both work even when the selected brush is empty. The early
  // return happens before any swap and needs no restoring.
  const TMFBrush brush = FState.Brush;
  if (rop == 0x00000042) {  // BLACKNESS
    FState.Brush = {0, 0x000000};
  } else if (rop == 0x00FF0062) {  // WHITENESS
    FState.Brush = {0, 0xFFFFFF};
  } else if (rop != 0x00F00021 || brush.Style == 1) {  // only PATCOPY paints with the brush
    return;
  }
  Paint(path, true, false, false);
  FState.Brush = brush;
}

// Charges every bitmap decoded for this metafile against one shared allowance, so many
// medium-sized bitmaps cannot add up to more than MaxImageBytes. With 70 of 100 million bytes
// used, the next may take 30 million. Failed decodes are not charged.
bool TMetafileCanvas::DecodeBitmap(std::string_view info, std::string_view bits, TPDFBitmap& out) {
  TPDFLimits left = FLimits;
  // The min keeps the unsigned subtraction from wrapping to a huge allowance once the budget is
  // used up.
  left.MaxImageBytes = FLimits.MaxImageBytes - std::min(FImageBytes, FLimits.MaxImageBytes);
  if (!DecodeDIB(info, bits, left, out)) return false;
  FImageBytes += uint64_t(out.Stride()) * uint64_t(out.Height());
  return true;
}

bool TMetafileCanvas::DecodePackedBitmap(std::string_view dib, TPDFBitmap& out) {
  TPDFLimits left = FLimits;
  // Draws on the same running total as DecodeBitmap.
  left.MaxImageBytes = FLimits.MaxImageBytes - std::min(FImageBytes, FLimits.MaxImageBytes);
  if (!DecodePackedDIB(dib, left, out)) return false;
  FImageBytes += uint64_t(out.Stride()) * uint64_t(out.Height());
  return true;
}

void TMetafileCanvas::DrawBitmap(TPDFBitmap bitmap, const TMFRect& dest) {
  if (bitmap.Empty() || FInPath) return;
  // Names count up from Im1 in drawing order. ImportMetafile copies them from Images() into the
  // resources, so text and list must use the same string.
  const std::string name = "Im" + std::to_string(FImages.size() + 1);
  SyncClips();
  std::string text = "q\n";
  AppendMatrix(text, LogicalToDevice());
  const double width = dest.Right - dest.Left, height = dest.Bottom - dest.Top;
  // The image's unit square, top row first, onto the logical rectangle.
  AppendMatrix(text, TMFMatrix{width, 0, 0, -height, dest.Left, dest.Top + height});
  // The matrix written last applies first: the unit square goes to the logical rectangle and from
  // there to the device. For a destination from (10, 20) to (110, 70), the picture's top left
  // corner (0, 1) goes to x = 10 and y = -50 + 70 = 20. Right and left are not sorted beforehand,
  // so a reversed rectangle mirrors the picture.
  text += "/" + name + " Do\nQ\n";
  Emit(text);
  FImages.push_back({std::move(bitmap), name});
  FDrawn = true;
}

// Fonts that reduce to the same standard name share one resource, however much their sizes or
// faces differ; the size is part of the text matrix instead.
std::string TMetafileCanvas::FontResource(const TMFFont& font) {
  const std::string base = BaseFontOf(font);
  for (const TMFFontResource& f : FFonts)
    if (f.BaseFont == base) return f.Name;
  FFonts.push_back({base, "F" + std::to_string(FFonts.size() + 1)});
  return FFonts.back().Name;
}

void TMetafileCanvas::TextOut(TMFPoint reference, std::u16string_view text,
                              const std::vector<int32_t>& dx, uint32_t options,
                              const TMFRect* rect) {
  if (FInPath) return;            // glyph outlines are not available to paths
  if (rect && (options & 0x2)) {  // ETO_OPAQUE
    // The background uses the background colour whatever brush is selected, and the selected brush
    // is put back straight after.
    const TMFBrush brush = FState.Brush;
    FState.Brush = {0, FState.BkColor};
    FillRectWithBrush(*rect);
    FState.Brush = brush;
  }
  if (text.empty() || (options & 0x10)) return;  // glyph indices name no characters
  const TMFFont& font = FState.Font;
  const TFontFamily family = FamilyOf(font);
  const TMFMatrix m = LogicalToDevice();
  // Lengths of the mapped unit vectors, so horizontal advances and the font height scale
  // separately when the axes differ.
  const double xScale = std::hypot(m.A, m.B), yScale = std::hypot(m.C, m.D);
  // A negative height is the em itself and a positive one is the cell height: -12 gives 12, and 11
  // gives 10.
  const double emLogical = font.Height < 0 ? -font.Height : font.Height * kCellToEm;
  const double em = font.Height != 0 ? emLogical * yScale : 12.0;  // the device's default font
  if (!(em > 0) || !std::isfinite(em)) return;

  std::string codes;
  for (char16_t c : text) codes += char(WinAnsiOf(c));
  // Advances along the baseline in device units.
  std::vector<double> advances(codes.size());
  double total = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    advances[i] =
        i < dx.size() ? dx[i] * xScale : AdvanceOf(family, uint8_t(codes[i])) / 1000.0 * em;
    total += advances[i];
  }

  const bool updateCP = (FState.TextAlign & 1) != 0;
  // With this alignment flag the text starts at the current position, and the reference point in
  // the record is ignored.
  if (updateCP) reference = FState.Position;
  // Escapement is in tenths of a degree, counter-clockwise. Since y grows downwards on the device,
  // 900 gives u = (0, -1), a baseline that runs up, and v = (-1, 0), glyph tops pointing left.
  const double angle = font.Escapement * kPi / 1800.0;
  const TMFPoint u{std::cos(angle), -std::sin(angle)};   // along the baseline, on the device
  const TMFPoint v{-std::sin(angle), -std::cos(angle)};  // glyph up, on the device
  TMFPoint start = m.Apply(reference);
  const uint32_t horizontal = FState.TextAlign & 6, vertical = FState.TextAlign & 24;
  // Moves the start back by half the text's width for centred text and by all of it for
  // right-aligned text.
  const double shift = horizontal == 6 ? -total / 2 : horizontal == 2 ? -total : 0;
  // Distance from the reference to the baseline, measured along glyph up. Top alignment puts the
  // baseline 0.9 em below the reference, 9 units for an em of 10; bottom alignment puts it 0.2 em
  // above.
  const double rise = vertical == 24 ? 0 : vertical == 8 ? kDescent * em : -kAscent * em;
  start = {start.X + shift * u.X + rise * v.X, start.Y + shift * u.Y + rise * v.Y};

  std::vector<TClipRef> saved;
  if (rect && (options & 0x4)) {  // ETO_CLIPPED
    // The clip holds for this text alone. It has to be in the state before SyncClips runs, and the
    // saved list is put back once the text is written.
    saved = FState.Clips;
    IntersectClipRect(*rect);
  }
  SyncClips();
  // The font is selected at size 1, and the text matrix carries both the size and the direction.
  std::string out = "q\nBT\n/" + FontResource(font) + " 1 Tf\n";
  AppendColor(out, FState.TextColor, "rg");
  auto matrixAt = [&](TMFPoint p) {
    for (double value : {u.X * em, u.Y * em, v.X * em, v.Y * em}) {
      AppendPDFNumber(out, value, 4);
      out += ' ';
    }
    Number(out, p.X);
    out += ' ';
    Number(out, p.Y);
    out += " Tm\n";
  };
  auto hex = [&](std::string_view bytes) {
    // Hex strings need no escaping for brackets, backslashes or bytes above 127.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '<';
    for (char c : bytes) {
      out += kDigits[uint8_t(c) >> 4];
      out += kDigits[uint8_t(c) & 15];
    }
    out += "> Tj\n";
  };
  // Without given advances the text goes out as one string, and the viewer spaces it by the font's
  // own widths.
  if (dx.empty()) {
    matrixAt(start);
    hex(codes);
  } else {
    // The record places every character itself.
    double along = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
      // A text matrix replaces the previous one, so each character is placed from the start point
      // and not from the end of the one before it.
      matrixAt({start.X + along * u.X, start.Y + along * u.Y});
      hex(std::string_view(codes).substr(i, 1));
      along += advances[i];
    }
  }
  out += "ET\nQ\n";
  Emit(out);
  FDrawn = true;
  if (rect && (options & 0x4)) FState.Clips = saved;
  // The total is in device units and is divided back to logical ones, so that the next text with
  // this flag continues after this one.
  if (updateCP && xScale > 0) FState.Position.X += total / xScale;
}

// ---- paths

void TMetafileCanvas::BeginPath() {
  // A path left over from an earlier bracket is thrown away.
  FPath.clear();
  FInPath = true;
  FFigureOpen = false;
}

// The path stays in FPath for the call that uses it: one of the fill and stroke calls, or
// SelectClipPath. Each of them empties it.
void TMetafileCanvas::EndPath() { FInPath = false; }

void TMetafileCanvas::AbortPath() {
  FPath.clear();
  FInPath = false;
}

void TMetafileCanvas::CloseFigure() {
  // Outside a bracket, or with nothing recorded, there is no figure to close.
  if (!FInPath || FPath.empty()) return;
  FPath += "h\n";
  FFigureOpen = false;
}

void TMetafileCanvas::FillPath() {
  // The path must have been ended first; while it is still being recorded the call does nothing
  // and keeps it. After EndPath it is used up even when the empty brush paints nothing.
  if (FInPath) return;
  if (FState.Brush.Style != 1) Paint(FPath, true, false, FState.PolyFillMode == 1);
  FPath.clear();
}

void TMetafileCanvas::StrokePath() {
  if (FInPath) return;
  if ((FState.Pen.Style & 0x0F) != 5) Paint(FPath, false, true, false);
  FPath.clear();
}

void TMetafileCanvas::StrokeAndFillPath() {
  if (FInPath) return;
  // Fill and outline go out in one painting step, so the outline lies on top of the fill. With an
  // empty brush or pen the other part is still painted.
  Paint(FPath, FState.Brush.Style != 1, (FState.Pen.Style & 0x0F) != 5, FState.PolyFillMode == 1);
  FPath.clear();
}

void TMetafileCanvas::SelectClipPath(int32_t mode) {
  if (FInPath) return;
  std::string path = std::move(FPath);
  FPath.clear();
  // An empty path leaves the clipping as it is, even in copy mode.
  if (path.empty()) return;
  const bool evenOdd = FState.PolyFillMode == 1;
  switch (mode) {
    case cmCopy:
      // Replacing the clip means dropping the list and then adding the path as in the intersecting
      // case.
      FState.Clips.clear();
      [[fallthrough]];
    case cmAnd:
      AddClip(std::move(path), evenOdd);
      break;
    case cmDiff: {
      // Everything of the picture but the path: the picture's rectangle around it, even-odd.
      std::string outside;
      const TMFRect& d = FDevice;
      for (double v : {d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top}) {
        Number(outside, v);
        outside += ' ';
      }
      outside += "re\n";
      // With the even-odd rule a point inside both the outer rectangle and the path is enclosed
      // twice and falls out, while one inside the rectangle alone stays visible.
      AddClip(outside + path, true);
      break;
    }
    default:
      // A union or exclusive-or cannot be written as one clipping path; showing more
      // rather than less keeps the drawing visible.
      ResetClip();
      break;
  }
}

// ---- clipping

void TMetafileCanvas::AddClip(std::string path, bool evenOdd) {
  // Saved states copy the list: keep it short. Intersections past the bound are dropped,
  // which shows more of the drawing rather than less.
  if (path.empty() || FState.Clips.size() >= size_t(FLimits.MaxNestingDepth)) return;
  // The clip is shared and constant, so saved states copy a pointer instead of the path text, and
  // SyncClips can compare lists by pointer.
  FState.Clips.push_back(std::make_shared<const TClip>(TClip{std::move(path), evenOdd}));
}

void TMetafileCanvas::IntersectClipRect(const TMFRect& r) {
  std::string path;
  // The rectangle is in logical units and goes through the current mapping, unlike the rectangles
  // of SelectClipRects.
  PathRect(path, r);
  AddClip(std::move(path), false);
}

void TMetafileCanvas::ExcludeClipRect(const TMFRect& r) {
  std::string path;
  const TMFRect& d = FDevice;
  // The picture's rectangle is in device units already and is written without mapping. The
  // excluded one is added inside it, and the even-odd rule cuts it out as in SelectClipPath.
  for (double v : {d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top}) {
    Number(path, v);
    path += ' ';
  }
  path += "re\n";
  PathRect(path, r);
  AddClip(std::move(path), true);
}

// The rectangles are taken as device units and written without the logical mapping. Sorting their
// edges gives them the same direction, so under the winding rule overlapping ones form a union
// instead of cancelling out.
void TMetafileCanvas::SelectClipRects(const std::vector<TMFRect>& rects, int32_t mode) {
  std::string path;
  for (const TMFRect& box : rects) {
    const TMFRect r = Normalized(box);
    for (double v : {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top}) {
      Number(path, v);
      path += ' ';
    }
    path += "re\n";
  }
  switch (mode) {
    case cmCopy:
      FState.Clips.clear();
      // AddClip ignores an empty path, so the cleared list stays empty.
      AddClip(std::move(path), false);  // no rectangles: no clipping
      break;
    case cmAnd:
      // An empty region hides everything; a degenerate rectangle clips it all away.
      AddClip(path.empty() ? std::string("0 0 0 0 re\n") : std::move(path), false);
      break;
    case cmDiff:
      if (!path.empty()) {
        std::string outside;
        const TMFRect& d = FDevice;
        for (double v : {d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top}) {
          Number(outside, v);
          outside += ' ';
        }
        outside += "re\n";
        AddClip(outside + path, true);
      }
      break;
    default:
      ResetClip();
      break;  // union and exclusive-or: see SelectClipPath
  }
}

// Changes the state only; the open clip block is closed by the next SyncClips or by Content.
void TMetafileCanvas::ResetClip() { FState.Clips.clear(); }

// ---- the result

std::string TMetafileCanvas::Content(double formWidth, double formHeight) const {
  // Scales the device rectangle to the form and turns y round, since PDF counts upwards. For a
  // device of 200 x 100 with its origin at 0 and a form of 2 x 1, both scales are 0.01: device (0,
  // 0) goes to (0, 1) and (200, 100) to (2, 0).
  const double w = FDevice.Right - FDevice.Left, h = FDevice.Bottom - FDevice.Top;
  std::string out = "q\n";
  if (w != 0 && h != 0) {
    const double sx = formWidth / w, sy = formHeight / h;
    // Precise enough that device edges on whole points stay on them.
    for (double v : {sx, 0.0, 0.0, -sy, -FDevice.Left * sx, formHeight + FDevice.Top * sy}) {
      AppendPDFNumber(out, v, 12);
      out += ' ';
    }
    out += "cm\n";
  }
  out += FOut;
  // Closes the clip block that SyncClips may have left open. It is added to the copy and not to
  // FOut, so the method changes nothing and can be called again.
  if (!FOpenClips.empty()) out += "Q\n";
  out += "Q\n";
  return out;
}

// ------------------------------------------------------------------ bitmaps

namespace {

// A decoded picture of any pixel format as R, G, B bytes.
bool ToRGB(const TPDFBitmap& in, const TPDFLimits& limits, TPDFBitmap& out) {
  if (in.Format() == pfRGB24) {
    out = in;
    return true;
  }
  // The limit is checked against the RGB size, which may be far above the source's: 1000 x 1000
  // pixels at 1 bit take about 125,000 bytes, but 3,000,000 as RGB.
  if (!out.Allocate(in.Width(), in.Height(), pfRGB24, limits.MaxImageBytes)) return false;
  auto color = [&](size_t index) -> uint32_t {
    return index < in.Palette.size() ? in.Palette[index] : 0u;
  };
  for (int32_t y = 0; y < in.Height(); ++y) {
    const uint8_t* row = in.Row(y);
    uint8_t* target = out.Row(y);
    for (int32_t x = 0; x < in.Width(); ++x) {
      uint32_t rgb = 0;
      switch (in.Format()) {
        case pfIndexed1:
          // The leftmost pixel is the highest bit of its byte.
          rgb = color((row[x / 8] >> (7 - x % 8)) & 1);
          break;
        case pfIndexed4:
          rgb = color((row[x / 2] >> ((x & 1) ? 0 : 4)) & 15);
          break;
        case pfIndexed8:
          rgb = color(row[x]);
          break;
        case pfRGBX32:
          rgb = uint32_t(row[4 * x]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x + 2];
          break;
        case pfCMYK32: {
          // Each ink is turned into light and then dimmed by black: no cyan with black at 128
          // gives red 255 * 127 / 255 = 127.
          const uint32_t k = 255 - row[4 * x + 3];
          rgb = (255 - row[4 * x]) * k / 255 << 16 | (255 - row[4 * x + 1]) * k / 255 << 8 |
                (255 - row[4 * x + 2]) * k / 255;
          break;
        }
        case pfRGB24:
          break;
      }
      target[3 * x] = uint8_t(rgb >> 16);
      target[3 * x + 1] = uint8_t(rgb >> 8);
      target[3 * x + 2] = uint8_t(rgb);
    }
  }
  return true;
}

}  // namespace

bool DecodeDIB(std::string_view info, std::string_view bits, const TPDFLimits& limits,
               TPDFBitmap& out) {
  // The BMP reader takes whole files: give the DIB the file header it lacks.
  const uint64_t size = 14 + uint64_t(info.size()) + bits.size();
  // The file header stores its size in 32 bits, so a larger total could not be written even if the
  // limit allowed it.
  if (size > limits.MaxImageFileSize || size > UINT32_MAX) return false;
  std::string file = "BM";
  // After the two letters come the file size, a reserved zero and the offset of the pixels, each
  // as four bytes from low to high, 14 bytes in all. An info block of 40 bytes puts the pixels at
  // offset 54.
  for (uint32_t v : {uint32_t(size), 0u, uint32_t(14 + info.size())})
    for (int shift : {0, 8, 16, 24}) file += char((v >> shift) & 0xFF);
  file.append(info);
  file.append(bits);
  TBMPHeader header;
  TPDFBitmap decoded;
  if (!ReadBMPHeader(file, header) || !DecodeBMP(file, header, limits.MaxImageBytes, decoded))
    return false;
  return ToRGB(decoded, limits, out);
}

// Splits a bitmap whose header, colour table and pixels lie together into the two parts that
// DecodeDIB takes. The work is in finding where the pixels begin, since the header does not say so
// directly.
bool DecodePackedDIB(std::string_view dib, const TPDFLimits& limits, TPDFBitmap& out) {
  if (dib.size() < 12) return false;
  const uint32_t headerSize = LE32(dib, 0);
  if (headerSize == 12) {
    const uint32_t bitCount = LE16(dib, 10);
    // The old 12-byte header has three bytes for each colour and always a full table: 8 bits give
    // 256 entries or 768 bytes. Testing the bit count first keeps the shift small.
    const size_t table = bitCount <= 8 ? (size_t(3) << bitCount) : 0;
    if (dib.size() < 12 + table) return false;
    return DecodeDIB(dib.substr(0, 12 + table), dib.substr(12 + table), limits, out);
  }
  if (headerSize < 40 || headerSize > dib.size() || dib.size() < 40) return false;
  const uint32_t bitCount = LE16(dib, 14), compression = LE32(dib, 16), colorsUsed = LE32(dib, 32);
  uint64_t infoSize = headerSize;
  // Longer headers contain the masks themselves, so the extra 12 bytes apply to the 40-byte header
  // alone.
  if (headerSize == 40 && compression == 3) infoSize += 12;  // the three masks follow the header
  // Up to 8 bits, a count of 0 or one above the maximum means a full table: 4 bits with 0 colours
  // give 16 entries, 64 bytes. At higher depths the table is optional and its stated size is
  // skipped. The sum is kept in 64 bits, because a count of 0x40000000 times 4 would wrap to 0 in
  // 32.
  const uint64_t entries = bitCount <= 8 && (colorsUsed == 0 || colorsUsed > (1u << bitCount))
                               ? (uint64_t(1) << bitCount)
                               : colorsUsed;
  infoSize += entries * 4;
  if (infoSize > dib.size()) return false;
  return DecodeDIB(dib.substr(0, size_t(infoSize)), dib.substr(size_t(infoSize)), limits, out);
}

// Averages the channels over the whole picture and packs them as a colour reference with red
// lowest: means of 10, 20 and 30 give 0x1E140A. A picture that is empty or not RGB gives a middle
// grey, which also avoids a division by zero.
uint32_t MeanColorRef(const TPDFBitmap& bitmap) {
  if (bitmap.Empty() || bitmap.Format() != pfRGB24) return 0x808080;
  uint64_t sum[3] = {0, 0, 0};
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      for (int c = 0; c < 3; ++c) sum[c] += bitmap.Row(y)[size_t(x) * 3 + size_t(c)];
  const uint64_t n = uint64_t(bitmap.Width()) * uint64_t(bitmap.Height());
  return uint32_t(sum[2] / n) << 16 | uint32_t(sum[1] / n) << 8 | uint32_t(sum[0] / n);
}

bool CropBitmap(const TPDFBitmap& bitmap, int64_t x, int64_t y, int64_t width, int64_t height,
                const TPDFLimits& limits, TPDFBitmap& out) {
  // The area is cut to the bitmap: x = -10 with a width of 50 leaves columns 0 to 39. The right
  // and bottom edges are clamped no lower than left and top, so a negative size ends up empty and
  // is refused.
  const int64_t left = std::clamp<int64_t>(x, 0, bitmap.Width());
  const int64_t top = std::clamp<int64_t>(y, 0, bitmap.Height());
  const int64_t right = std::clamp<int64_t>(x + width, left, bitmap.Width());
  const int64_t bottom = std::clamp<int64_t>(y + height, top, bitmap.Height());
  if (right <= left || bottom <= top) return false;
  // A crop that covers the whole picture is a plain copy. Below this point the rows are read as
  // three bytes per pixel, so the source must be RGB.
  if (left == 0 && top == 0 && right == bitmap.Width() && bottom == bitmap.Height()) {
    out = bitmap;
    return true;
  }
  if (!out.Allocate(int32_t(right - left), int32_t(bottom - top), pfRGB24, limits.MaxImageBytes))
    return false;
  for (int64_t row = top; row < bottom; ++row)
    std::copy_n(bitmap.Row(int32_t(row)) + left * 3, size_t(right - left) * 3,
                out.Row(int32_t(row - top)));
  return true;
}

}  // namespace tessaly
