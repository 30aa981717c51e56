// Affine matrices and paths in the renderer's coordinate spaces.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly {

// A PDF matrix [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
struct TPDFMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // The matrix that applies this one first and then `next` (PDF's "this × next").
  TPDFMatrix Then(const TPDFMatrix& next) const {
    return {a * next.a + b * next.c,          a * next.b + b * next.d,
            c * next.a + d * next.c,          c * next.b + d * next.d,
            e * next.a + f * next.c + next.e, e * next.b + f * next.d + next.f};
  }
  void Apply(double x, double y, double& outX, double& outY) const {
    outX = a * x + c * y + e;
    outY = b * x + d * y + f;
  }
  // Applies the linear part only (for distances and directions).
  void ApplyLinear(double x, double y, double& outX, double& outY) const {
    outX = a * x + c * y;
    outY = b * x + d * y;
  }
  double Determinant() const { return a * d - b * c; }
  // False (and `out` unchanged) when the matrix has no inverse.
  bool Invert(TPDFMatrix& out) const {
    double det = Determinant();
    if (det == 0 || !(det == det)) return false;
    out = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
    return true;
  }
  static TPDFMatrix Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static TPDFMatrix Scaling(double x, double y) { return {x, 0, 0, y, 0, 0}; }
};

struct TPDFPoint {
  double X = 0;
  double Y = 0;
};

enum class TPDFPathVerb : uint8_t { MoveTo, LineTo, CurveTo, Close };

// A path as verbs and their points (MoveTo and LineTo take one point, CurveTo three,
// Close none).
struct TPDFPath {
  std::vector<TPDFPathVerb> Verbs;
  std::vector<TPDFPoint> Points;

  bool Empty() const { return Verbs.empty(); }
  void Clear() {
    Verbs.clear();
    Points.clear();
  }
  void MoveTo(double x, double y) {
    Verbs.push_back(TPDFPathVerb::MoveTo);
    Points.push_back({x, y});
  }
  void LineTo(double x, double y) {
    Verbs.push_back(TPDFPathVerb::LineTo);
    Points.push_back({x, y});
  }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    Verbs.push_back(TPDFPathVerb::CurveTo);
    Points.push_back({x1, y1});
    Points.push_back({x2, y2});
    Points.push_back({x3, y3});
  }
  void Close() { Verbs.push_back(TPDFPathVerb::Close); }
};

// A rectangle of device pixels, x0 <= x1 and y0 <= y1: what a painting can reach (the
// extents of the clip, or of the picture), or where something applies.
struct TPDFDeviceArea {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

}  // namespace tessaly
