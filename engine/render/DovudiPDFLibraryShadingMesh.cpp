#include "render/DovudiPDFLibraryShadingMesh.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {
namespace {

// Pieces larger than this (device pixels) that reach out of the visible area are split,
// at most MaxShadingOuterSplits times over; what is still larger then is left out.
constexpr double kMaxOuterPieceExtent = 2048;
// With a function, an element is split into four, at most MaxShadingColorSplits times
// over, while it spans more than this many device pixels ...
constexpr double kMinSplitPixels = 2;
// ... and the function's colours over its parameters stray further than this (0..1
// colour units) from the straight line Cairo draws between its corners.
constexpr double kSplitTolerance = 1.5 / 255;
// Parameters probed between the ends of an element's range to judge that.
constexpr int kLinearityProbes = 7;

// Bits of the stream, most significant first.
class TBitReader {
 public:
  explicit TBitReader(std::string_view data) : FData(data) {}

  // The next `bits` (1 to 32) bits; 0, and Failed() from then on, past the end.
  uint32_t Read(int bits) {
    while (FBitCount < bits) {
      if (FPosition >= FData.size()) {
        FFailed = true;
        return 0;
      }
      FBuffer = FBuffer << 8 | uint8_t(FData[FPosition++]);
      FBitCount += 8;
    }
    FBitCount -= bits;
    const uint32_t value = uint32_t(FBuffer >> FBitCount & ((uint64_t(1) << bits) - 1));
    FBuffer &= (uint64_t(1) << FBitCount) - 1;
    return value;
  }
  // Drops the rest of the current byte.
  void Align() {
    FBuffer = 0;
    FBitCount = 0;
  }
  // Skips whole bytes (after Align).
  void Skip(uint64_t bytes) {
    if (bytes > FData.size() - FPosition) {
      FPosition = FData.size();
      FFailed = true;
    } else {
      FPosition += size_t(bytes);
    }
  }
  bool Failed() const { return FFailed; }
  bool AtEnd() const { return FPosition >= FData.size(); }
  size_t BytesLeft() const { return FData.size() - FPosition; }

 private:
  std::string_view FData;
  size_t FPosition = 0;
  uint64_t FBuffer = 0;
  int FBitCount = 0;
  bool FFailed = false;
};

// How the stream packs its vertices.
struct TMeshFormat {
  int BitsPerCoordinate = 0;
  int BitsPerComponent = 0;
  int BitsPerFlag = 0;     // types 4, 6 and 7
  int VerticesPerRow = 0;  // type 5
  int Values =
      0;  // colour values per vertex: 1 (the parameter) with a function, else the components
  std::vector<double> Decode;  // pairs: x, y, then each colour value

  // Bytes of one vertex of a triangle mesh (each starts on a byte boundary).
  uint64_t VertexBytes() const {
    return (uint64_t(BitsPerFlag) + 2 * uint64_t(BitsPerCoordinate) +
            uint64_t(Values) * BitsPerComponent + 7) /
           8;
  }
  // Bytes of one patch that shares no edge (the longest kind).
  uint64_t PatchBytes(int points) const {
    return (uint64_t(BitsPerFlag) + 2 * uint64_t(points) * BitsPerCoordinate +
            4 * uint64_t(Values) * BitsPerComponent + 7) /
           8;
  }
};

bool ReadFormat(TPDFDictionary* dict, int type, const TPDFShadingColors& colors,
                TMeshFormat& format, std::string& error) {
  format.BitsPerCoordinate = dict->IntValue("BitsPerCoordinate", 0);
  format.BitsPerComponent = dict->IntValue("BitsPerComponent", 0);
  if (format.BitsPerCoordinate < 1 || format.BitsPerCoordinate > 32) {
    error = "the mesh's BitsPerCoordinate is not 1 to 32";
    return false;
  }
  if (format.BitsPerComponent < 1 || format.BitsPerComponent > 32) {
    error = "the mesh's BitsPerComponent is not 1 to 32";
    return false;
  }
  if (type == 5) {
    format.VerticesPerRow = dict->IntValue("VerticesPerRow", 0);
    if (format.VerticesPerRow < 2) {
      error = "the mesh's VerticesPerRow is less than 2";
      return false;
    }
  } else {
    format.BitsPerFlag = dict->IntValue("BitsPerFlag", 0);
    if (format.BitsPerFlag < 1 || format.BitsPerFlag > 8) {
      error = "the mesh's BitsPerFlag is not 1 to 8";
      return false;
    }
  }
  format.Values = colors.HasFunction() ? 1 : colors.Components();
  TPDFObject* decode = dict->FindValueByKeyName("Decode");
  const size_t needed = 4 + 2 * size_t(format.Values);
  // Longer arrays are tolerated: their extra pairs are not used.
  if (!decode || !decode->IsArray() || decode->AsArray()->Count() < needed) {
    error = "the mesh's Decode array does not have " + std::to_string(needed) + " numbers";
    return false;
  }
  for (size_t i = 0; i < needed; ++i) {
    TPDFObject* item = decode->AsArray()->Item(i)->Resolve();
    if (!item || !item->IsNumeric() || !std::isfinite(item->AsNumeric()->FValue)) {
      error = "the mesh's Decode array holds something other than a number";
      return false;
    }
    format.Decode.push_back(item->AsNumeric()->FValue);
  }
  // Every decoded value then lies between finite ends of a finite range.
  for (size_t i = 0; i < needed; i += 2) {
    if (!std::isfinite(format.Decode[i + 1] - format.Decode[i])) {
      error = "the mesh's Decode range is too wide";
      return false;
    }
  }
  return true;
}

// A corner's colour: the function's parameter, or the colour itself without one.
struct TCorner {
  double T = 0;
  double Rgb[3] = {0, 0, 0};
};

struct TVertex {
  TPDFPoint P;
  TCorner C;
};

struct TTriangle {
  TPDFPoint P[3];
  TCorner C[3];
};

// A tensor-product patch: P[i][j] with i along u and j along v; the corners' colours
// are those of P[0][0], P[0][3], P[3][3] and P[3][0], in that order.
struct TPatch {
  TPDFPoint P[4][4];
  TCorner C[4];
};

// The boundary points of a patch in the order the stream gives them, starting at
// corner P[0][0]; the corners are entries 0, 3, 6 and 9.
constexpr int kBoundary[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                  {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
// The inner points of a tensor-product patch in stream order.
constexpr int kInner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};

TPDFPoint Mix(const TPDFPoint& a, const TPDFPoint& b) { return {(a.X + b.X) / 2, (a.Y + b.Y) / 2}; }

TCorner Mix(const TCorner& a, const TCorner& b) {
  return {(a.T + b.T) / 2,
          {(a.Rgb[0] + b.Rgb[0]) / 2, (a.Rgb[1] + b.Rgb[1]) / 2, (a.Rgb[2] + b.Rgb[2]) / 2}};
}

// The inner points that make a tensor-product patch draw the Coons patch of its boundary.
void CoonsInnerPoints(TPDFPoint (&p)[4][4]) {
  auto inner = [&](int i, int j) {
    const int si = i == 1 ? 0 : 3, sj = j == 1 ? 0 : 3;  // the nearest corner
    const int fi = 3 - si, fj = 3 - sj;                  // the opposite corner
    const int ni = i, nj = j;                            // the neighbouring edge points
    for (int axis = 0; axis < 2; ++axis) {
      auto at = [&](int a, int b) { return axis == 0 ? p[a][b].X : p[a][b].Y; };
      const double value =
          (-4 * at(si, sj) + 6 * (at(si, nj) + at(ni, sj)) - 2 * (at(si, fj) + at(fi, sj)) +
           3 * (at(fi, nj) + at(ni, fj)) - at(fi, fj)) /
          9;
      (axis == 0 ? p[i][j].X : p[i][j].Y) = value;
    }
  };
  inner(1, 1);
  inner(1, 2);
  inner(2, 1);
  inner(2, 2);
}

class TMeshReader {
 public:
  TMeshReader(std::string_view data, const TMeshFormat& format, const TPDFShadingColors& colors,
              uint32_t maxPatches)
      : FReader(data), FFormat(format), FColors(colors), FMaxPatches(maxPatches) {}

  std::vector<TTriangle> Triangles;
  std::vector<TPatch> Patches;
  bool Truncated = false;  // the bound stopped the reading with data left

  void ReadFreeForm() {
    std::vector<TVertex> pending;  // a new triangle's first vertices
    TVertex a, b, c;               // the previous triangle
    bool havePrevious = false;
    while (!FReader.AtEnd()) {
      if (Triangles.size() >= FMaxPatches) {
        Truncated = true;
        return;
      }
      const uint32_t flag = FReader.Read(FFormat.BitsPerFlag);
      TVertex v;
      if (!ReadVertex(v)) return;
      if (!pending.empty() || flag == 0 || !havePrevious) {
        // The flags of a new triangle's second and third vertices do not matter.
        pending.push_back(v);
        if (pending.size() < 3) continue;
        a = pending[0];
        b = pending[1];
        c = pending[2];
        pending.clear();
      } else if (flag == 1) {
        a = b;
        b = c;
        c = v;
      } else if (flag == 2) {
        b = c;
        c = v;
      } else {
        return;  // no such flag: the data is damaged from here
      }
      Triangles.push_back({{a.P, b.P, c.P}, {a.C, b.C, c.C}});
      havePrevious = true;
    }
  }

  void ReadLattice() {
    // Rows longer than the triangle bound allows are read as far as it reaches; the
    // rest of each row is skipped unread.
    const uint64_t vertexBytes = FFormat.VertexBytes();
    const size_t columns = size_t(std::min<uint64_t>(FFormat.VerticesPerRow, FMaxPatches / 2 + 1));
    const uint64_t skipped = (uint64_t(FFormat.VerticesPerRow) - columns) * vertexBytes;
    // Nothing is allocated for a row the data cannot hold.
    if (columns > FReader.BytesLeft() / vertexBytes) return;
    std::vector<TVertex> above(columns), below(columns);
    if (!ReadRow(above, skipped)) return;
    while (ReadRow(below, skipped)) {
      for (size_t i = 0; i + 1 < columns; ++i) {
        if (Triangles.size() + 2 > FMaxPatches) {
          Truncated = true;
          return;
        }
        Triangles.push_back(
            {{above[i].P, above[i + 1].P, below[i].P}, {above[i].C, above[i + 1].C, below[i].C}});
        Triangles.push_back({{above[i + 1].P, below[i + 1].P, below[i].P},
                             {above[i + 1].C, below[i + 1].C, below[i].C}});
      }
      std::swap(above, below);
    }
    if (columns < size_t(FFormat.VerticesPerRow) && !Triangles.empty()) Truncated = true;
  }

  void ReadPatches(bool tensor) {
    TPatch previous;
    bool havePrevious = false;
    while (!FReader.AtEnd()) {
      if (Patches.size() >= FMaxPatches) {
        Truncated = true;
        return;
      }
      const uint32_t flag = FReader.Read(FFormat.BitsPerFlag);
      if (flag > 3) return;  // no such flag: the data is damaged from here
      TPatch patch;
      int first = 0;  // the first boundary point the stream gives
      if (flag != 0) {
        // The patch starts on an edge of the previous one: flag 1 its second edge, 2 its
        // third, 3 its fourth (with the colours of that edge's corners).
        first = 4;
        for (int k = 0; k < 4; ++k) {
          const int* from = kBoundary[(3 * int(flag) + k) % 12];
          patch.P[kBoundary[k][0]][kBoundary[k][1]] = previous.P[from[0]][from[1]];
        }
        patch.C[0] = previous.C[flag];
        patch.C[1] = previous.C[(flag + 1) % 4];
      }
      for (int k = first; k < 12; ++k) ReadPoint(patch.P[kBoundary[k][0]][kBoundary[k][1]]);
      if (tensor) {
        for (const auto& at : kInner) ReadPoint(patch.P[at[0]][at[1]]);
      }
      for (int k = flag == 0 ? 0 : 2; k < 4; ++k) ReadColor(patch.C[k]);
      FReader.Align();
      if (FReader.Failed()) return;
      // An edge shared with no patch before it: the patch cannot be placed.
      if (flag != 0 && !havePrevious) continue;
      if (!tensor) CoonsInnerPoints(patch.P);
      Patches.push_back(patch);
      previous = patch;
      havePrevious = true;
    }
  }

 private:
  double Value(int bits, size_t decodeIndex) {
    const uint32_t raw = FReader.Read(bits);
    const double low = FFormat.Decode[decodeIndex], high = FFormat.Decode[decodeIndex + 1];
    return low + raw * ((high - low) / (std::ldexp(1.0, bits) - 1));
  }
  void ReadPoint(TPDFPoint& p) {
    p.X = Value(FFormat.BitsPerCoordinate, 0);
    p.Y = Value(FFormat.BitsPerCoordinate, 2);
  }
  void ReadColor(TCorner& corner) {
    double values[kMaxColorComponents];
    for (int i = 0; i < FFormat.Values; ++i)
      values[i] = Value(FFormat.BitsPerComponent, 4 + 2 * size_t(i));
    if (FColors.HasFunction()) {
      corner.T = values[0];
    } else {
      FColors.ComponentsRGB(values, corner.Rgb);
    }
  }
  // A vertex of a triangle mesh (after its flag, if any), up to the next byte.
  bool ReadVertex(TVertex& v) {
    ReadPoint(v.P);
    ReadColor(v.C);
    FReader.Align();
    return !FReader.Failed();
  }
  bool ReadRow(std::vector<TVertex>& row, uint64_t skipped) {
    for (TVertex& v : row) {
      if (!ReadVertex(v)) return false;
    }
    FReader.Skip(skipped);
    return !FReader.Failed();
  }

  TBitReader FReader;
  const TMeshFormat& FFormat;
  const TPDFShadingColors& FColors;
  uint32_t FMaxPatches;
};

// A rectangle of device pixels.
struct TBox {
  double X0 = INFINITY, Y0 = INFINITY, X1 = -INFINITY, Y1 = -INFINITY;

  void Add(double x, double y) {
    X0 = std::min(X0, x);
    Y0 = std::min(Y0, y);
    X1 = std::max(X1, x);
    Y1 = std::max(Y1, y);
  }
  double Extent() const { return std::max(X1 - X0, Y1 - Y0); }
  bool Meets(const TPDFDeviceArea& a) const {
    return X0 <= a.X1 && X1 >= a.X0 && Y0 <= a.Y1 && Y1 >= a.Y0;
  }
  bool Within(const TPDFDeviceArea& a) const {
    return X0 >= a.X0 && X1 <= a.X1 && Y0 >= a.Y0 && Y1 <= a.Y1;
  }
  double AreaWithin(const TPDFDeviceArea& a) const {
    const double w = std::min(X1, a.X1) - std::max(X0, a.X0),
                 h = std::min(Y1, a.Y1) - std::max(Y0, a.Y0);
    return w > 0 && h > 0 ? w * h : 0;
  }
};

// Hands the elements of a mesh to Cairo in pieces: pieces that cannot show are left
// out, large pieces reaching out of the visible area are split (Cairo's own work on
// them grows with their size, seen or not), and with a function, pieces whose colours
// Cairo's straight interpolation would not show are split too.
class TMeshBuilder {
 public:
  TMeshBuilder(const TPDFShadingColors& colors, const TPDFLimits& limits,
               const TPDFMatrix& toDevice, const TPDFDeviceArea& visible)
      : FColors(colors),
        FMaxPieces(limits.MaxShadingPatches),
        FMaxOuterSplits(limits.MaxShadingOuterSplits),
        FMaxColorSplits(limits.MaxShadingColorSplits),
        FToDevice(toDevice),
        FVisible(visible) {
    const double area =
        std::max(0.0, visible.X1 - visible.X0) * std::max(0.0, visible.Y1 - visible.Y0);
    FAreaLeft = std::max(kMinMeshArea, kMeshAreaFactor * area);
  }

  uint32_t Pieces() const { return FPieces; }
  // Whether a bound left pieces out.
  bool Truncated() const { return FTruncated; }

  template <class Element>
  void Build(const std::vector<Element>& elements, cairo_pattern_t* mesh) {
    const int colorDepth = ColorDepth(elements);
    auto add = [&](const Element& piece, double area) {
      if (FPieces >= FMaxPieces || area > FAreaLeft) {
        FTruncated = true;
        return false;
      }
      Add(mesh, piece);
      ++FPieces;
      FAreaLeft -= area;
      return true;
    };
    for (const Element& e : elements) {
      if (!Walk(e, 0, colorDepth, 0, add)) return;
    }
  }

 private:
  // The deepest split for colours (up to FMaxColorSplits) that keeps the pieces within
  // the bound.
  template <class Element>
  int ColorDepth(const std::vector<Element>& elements) const {
    if (!FColors.HasFunction()) return 0;
    auto count = [&](int depth) {
      uint64_t total = 0;
      auto leaf = [&](const Element&, double) { return ++total <= FMaxPieces; };
      for (const Element& e : elements) {
        if (!Walk(e, 0, depth, 0, leaf)) break;
      }
      return total;
    };
    int depth = 0;
    uint64_t previous = count(0);
    for (int candidate = 1; candidate <= FMaxColorSplits; ++candidate) {
      const uint64_t total = count(candidate);
      if (total > FMaxPieces || total == previous) break;  // too many, or no piece wants more
      depth = candidate;
      previous = total;
    }
    return depth;
  }

  // Hands the pieces of `e` to `leaf(piece, visible area of its box)`; false when `leaf`
  // asked to stop.
  template <class Element, class Leaf>
  bool Walk(const Element& e, int colorDepth, int maxColorDepth, int outerDepth, Leaf& leaf) const {
    const TBox box = DeviceBox(e);
    if (!box.Meets(FVisible)) return true;
    const double extent = box.Extent();
    const bool split = !box.Within(FVisible) && extent > kMaxOuterPieceExtent;
    if (split && outerDepth >= FMaxOuterSplits)
      return true;  // too far out to be drawn within bounds
    if (split || (colorDepth < maxColorDepth && ColorsBend(e, extent))) {
      Element parts[4];
      Split(e, parts);
      for (const Element& part : parts) {
        if (!Walk(part, colorDepth + (split ? 0 : 1), maxColorDepth, outerDepth + (split ? 1 : 0),
                  leaf))
          return false;
      }
      return true;
    }
    return leaf(e, box.AreaWithin(FVisible));
  }

  // The box of the points that hold the element (its control points).
  template <size_t N>
  void AddToBox(TBox& box, const TPDFPoint (&points)[N]) const {
    for (const TPDFPoint& p : points) {
      double x, y;
      FToDevice.Apply(p.X, p.Y, x, y);
      box.Add(x, y);
    }
  }
  TBox DeviceBox(const TTriangle& t) const {
    TBox box;
    AddToBox(box, t.P);
    return box;
  }
  TBox DeviceBox(const TPatch& p) const {
    TBox box;
    for (const auto& row : p.P) AddToBox(box, row);
    return box;
  }

  // Whether the function's colours between parameters a and b lie on a straight line.
  bool ColorsLinear(double a, double b) const {
    if (a == b) return true;
    double first[3], last[3];
    FColors.FunctionRGB(&a, first);
    FColors.FunctionRGB(&b, last);
    for (int k = 1; k <= kLinearityProbes; ++k) {
      const double f = double(k) / (kLinearityProbes + 1);
      const double t = a + f * (b - a);
      double rgb[3];
      FColors.FunctionRGB(&t, rgb);
      for (int i = 0; i < 3; ++i) {
        if (std::fabs(first[i] + f * (last[i] - first[i]) - rgb[i]) > kSplitTolerance) return false;
      }
    }
    return true;
  }

  // Whether the piece (`extent` device pixels large) shows the function's colours better
  // when split.
  template <class Element>
  bool ColorsBend(const Element& e, double extent) const {
    if (!FColors.HasFunction() || !(extent > kMinSplitPixels)) return false;
    double low = e.C[0].T, high = e.C[0].T;
    for (const TCorner& c : e.C) {
      low = std::min(low, c.T);
      high = std::max(high, c.T);
    }
    return !ColorsLinear(low, high);
  }

  // Four triangles between the corners and the sides' midpoints.
  static void Split(const TTriangle& t, TTriangle (&parts)[4]) {
    const TPDFPoint ab = Mix(t.P[0], t.P[1]), bc = Mix(t.P[1], t.P[2]), ca = Mix(t.P[2], t.P[0]);
    const TCorner cab = Mix(t.C[0], t.C[1]), cbc = Mix(t.C[1], t.C[2]), cca = Mix(t.C[2], t.C[0]);
    parts[0] = {{t.P[0], ab, ca}, {t.C[0], cab, cca}};
    parts[1] = {{ab, t.P[1], bc}, {cab, t.C[1], cbc}};
    parts[2] = {{ca, bc, t.P[2]}, {cca, cbc, t.C[2]}};
    parts[3] = {{ab, bc, ca}, {cab, cbc, cca}};
  }

  // Halves of a cubic by de Casteljau.
  static void Halve(const TPDFPoint (&c)[4], TPDFPoint (&left)[4], TPDFPoint (&right)[4]) {
    const TPDFPoint m01 = Mix(c[0], c[1]), m12 = Mix(c[1], c[2]), m23 = Mix(c[2], c[3]);
    const TPDFPoint m012 = Mix(m01, m12), m123 = Mix(m12, m23), middle = Mix(m012, m123);
    left[0] = c[0];
    left[1] = m01;
    left[2] = m012;
    left[3] = middle;
    right[0] = middle;
    right[1] = m123;
    right[2] = m23;
    right[3] = c[3];
  }

  // Halves along u (the first index) at u = 1/2.
  static void HalveU(const TPatch& p, TPatch& low, TPatch& high) {
    for (int j = 0; j < 4; ++j) {
      const TPDFPoint column[4] = {p.P[0][j], p.P[1][j], p.P[2][j], p.P[3][j]};
      TPDFPoint a[4], b[4];
      Halve(column, a, b);
      for (int i = 0; i < 4; ++i) {
        low.P[i][j] = a[i];
        high.P[i][j] = b[i];
      }
    }
    // Corners: 0 at (0,0), 1 at (0,1), 2 at (1,1), 3 at (1,0) in (u,v).
    const TCorner atV0 = Mix(p.C[0], p.C[3]), atV1 = Mix(p.C[1], p.C[2]);
    low.C[0] = p.C[0];
    low.C[1] = p.C[1];
    low.C[2] = atV1;
    low.C[3] = atV0;
    high.C[0] = atV0;
    high.C[1] = atV1;
    high.C[2] = p.C[2];
    high.C[3] = p.C[3];
  }

  // Halves along v (the second index) at v = 1/2.
  static void HalveV(const TPatch& p, TPatch& low, TPatch& high) {
    for (int i = 0; i < 4; ++i) Halve(p.P[i], low.P[i], high.P[i]);
    const TCorner atU0 = Mix(p.C[0], p.C[1]), atU1 = Mix(p.C[3], p.C[2]);
    low.C[0] = p.C[0];
    low.C[1] = atU0;
    low.C[2] = atU1;
    low.C[3] = p.C[3];
    high.C[0] = atU0;
    high.C[1] = p.C[1];
    high.C[2] = p.C[2];
    high.C[3] = atU1;
  }

  static void Split(const TPatch& p, TPatch (&parts)[4]) {
    TPatch low, high;
    HalveU(p, low, high);
    HalveV(low, parts[0], parts[1]);
    HalveV(high, parts[2], parts[3]);
  }

  void SetCorner(cairo_pattern_t* mesh, unsigned index, const TCorner& corner) const {
    double rgb[3] = {corner.Rgb[0], corner.Rgb[1], corner.Rgb[2]};
    if (FColors.HasFunction()) FColors.FunctionRGB(&corner.T, rgb);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, index, rgb[0], rgb[1], rgb[2]);
  }

  // A triangle is a patch whose fourth side runs back to its first corner.
  void Add(cairo_pattern_t* mesh, const TTriangle& t) const {
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, t.P[0].X, t.P[0].Y);
    cairo_mesh_pattern_line_to(mesh, t.P[1].X, t.P[1].Y);
    cairo_mesh_pattern_line_to(mesh, t.P[2].X, t.P[2].Y);
    cairo_mesh_pattern_line_to(mesh, t.P[0].X, t.P[0].Y);
    SetCorner(mesh, 0, t.C[0]);
    SetCorner(mesh, 1, t.C[1]);
    SetCorner(mesh, 2, t.C[2]);
    SetCorner(mesh, 3, t.C[0]);
    cairo_mesh_pattern_end_patch(mesh);
  }

  // Cairo's corners 0..3 are P[0][0], P[0][3], P[3][3], P[3][0], its inner control
  // point k the one beside corner k.
  void Add(cairo_pattern_t* mesh, const TPatch& p) const {
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, p.P[0][0].X, p.P[0][0].Y);
    for (int side = 0; side < 4; ++side) {
      const int* a = kBoundary[side * 3 + 1];
      const int* b = kBoundary[side * 3 + 2];
      const int* c = kBoundary[(side * 3 + 3) % 12];
      cairo_mesh_pattern_curve_to(mesh, p.P[a[0]][a[1]].X, p.P[a[0]][a[1]].Y, p.P[b[0]][b[1]].X,
                                  p.P[b[0]][b[1]].Y, p.P[c[0]][c[1]].X, p.P[c[0]][c[1]].Y);
    }
    for (unsigned k = 0; k < 4; ++k) {
      cairo_mesh_pattern_set_control_point(mesh, k, p.P[kInner[k][0]][kInner[k][1]].X,
                                           p.P[kInner[k][0]][kInner[k][1]].Y);
      SetCorner(mesh, k, p.C[k]);
    }
    cairo_mesh_pattern_end_patch(mesh);
  }

  const TPDFShadingColors& FColors;
  uint32_t FMaxPieces;
  int FMaxOuterSplits;
  int FMaxColorSplits;
  TPDFMatrix FToDevice;
  TPDFDeviceArea FVisible;
  double FAreaLeft = 0;
  uint32_t FPieces = 0;
  bool FTruncated = false;
};

}  // namespace

bool BuildMeshPattern(TPDFStream* stream, int type, const TPDFShadingColors& colors,
                      const TPDFLimits& limits, const TPDFMatrix& shadingToDevice,
                      const TPDFDeviceArea& visible, TPDFShadingPaint& paint, std::string& error) {
  TPDFDictionary* dict = stream->Dictionary();
  TMeshFormat format;
  if (!ReadFormat(dict, type, colors, format, error)) return false;

  // Decode no more than the bound on elements can use: three vertices per free-form
  // triangle at most, one per lattice triangle plus a row, one record per patch.
  const uint64_t elements = uint64_t(limits.MaxShadingPatches) + 1;
  uint64_t needed = 0;
  switch (type) {
    case 4:
      needed = elements * 3 * format.VertexBytes();
      break;
    case 5:
      needed = (elements + 2 * uint64_t(format.VerticesPerRow)) * format.VertexBytes();
      break;
    default:
      needed = elements * format.PatchBytes(type == 6 ? 12 : 16);
      break;
  }
  const std::string data =
      DecodeStreamData(*stream, nullptr, nullptr, std::min(limits.MaxShadingMeshBytes, needed));

  TMeshReader reader(data, format, colors, limits.MaxShadingPatches);
  switch (type) {
    case 4:
      reader.ReadFreeForm();
      break;
    case 5:
      reader.ReadLattice();
      break;
    default:
      reader.ReadPatches(type == 7);
      break;
  }

  TCairoPatternPtr mesh(cairo_pattern_create_mesh());
  TMeshBuilder builder(colors, limits, shadingToDevice, visible);
  if (type <= 5) {
    builder.Build(reader.Triangles, mesh.get());
  } else {
    builder.Build(reader.Patches, mesh.get());
  }
  if (cairo_pattern_status(mesh.get()) != CAIRO_STATUS_SUCCESS) {
    error = "Cairo could not build the shading's mesh";
    return false;
  }
  paint.Pattern = std::move(mesh);
  paint.MeshPatches = builder.Pieces();
  paint.MeshTruncated = reader.Truncated || builder.Truncated();
  return true;
}

}  // namespace tessaly
