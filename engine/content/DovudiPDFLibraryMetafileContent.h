// The drawing surface that metafile records are replayed on: a device context in the
// enhanced-metafile model (map modes, world transform, pens, brushes, fonts, paths,
// clipping, saved states) that writes what it is asked to draw as PDF content
// operators. Both record readers (WMF and EMF) drive it; it knows no record layout.
//
// Coordinates: records give logical coordinates; the canvas maps them through the
// world transform and the page transform (map mode, window, viewport) into device
// coordinates, in which all content is written. The content starts with one matrix
// that takes the device rectangle of the picture onto the form's box.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/DovudiPDFLibraryBitmap.h"
#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

struct TMFPoint {
  double X = 0;
  double Y = 0;
};

struct TMFRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// x' = A x + C y + E, y' = B x + D y + F (the order of an XFORM and of PDF's cm).
struct TMFMatrix {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  TMFPoint Apply(TMFPoint p) const { return {A * p.X + C * p.Y + E, B * p.X + D * p.Y + F}; }
  // This transform followed by `next`.
  TMFMatrix Then(const TMFMatrix& next) const;
  bool Invertible() const;
};

// Colours are COLORREFs: 0x00BBGGRR.
struct TMFPen {
  uint32_t Style = 0;  // PS_* with end cap, join and type bits
  double Width = 0;    // logical units; 0 draws one device pixel wide
  uint32_t Color = 0;
};

struct TMFBrush {
  uint32_t Style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, patterns otherwise
  uint32_t Color = 0xFFFFFF;
};

struct TMFFont {
  double Height = 0;       // logical units: negative the em size, positive the cell height
  int32_t Escapement = 0;  // tenths of a degree, counter-clockwise
  int32_t Weight = 400;
  bool Italic = false;
  uint8_t PitchAndFamily = 0;
  std::u16string Face;
};

// Map modes as records number them.
enum TMFMapMode : int32_t {
  mmText = 1,
  mmLoMetric = 2,
  mmHiMetric = 3,
  mmLoEnglish = 4,
  mmHiEnglish = 5,
  mmTwips = 6,
  mmIsotropic = 7,
  mmAnisotropic = 8,
};

// Ways a new clipping area combines with the current one (RGN_*).
enum TMFClipMode : int32_t { cmAnd = 1, cmOr = 2, cmXor = 3, cmDiff = 4, cmCopy = 5 };

// One decoded bitmap met in the records, to become an image XObject of the form.
struct TMFImage {
  TPDFBitmap Bitmap;  // pfRGB24, rows top first
  std::string Name;   // resource name in the form
};

// One standard font the text of the form uses.
struct TMFFontResource {
  std::string BaseFont;
  std::string Name;  // resource name in the form
};

class TMetafileCanvas {
 public:
  // `device` is the picture's rectangle in device coordinates (what the form's box
  // shows); `pixelsPerMM` serves the map modes of fixed units.
  TMetafileCanvas(const TPDFLimits& limits, TMFRect device, double pixelsPerMMX,
                  double pixelsPerMMY);

  // ---- device context state
  void SetMapMode(int32_t mode);
  void SetWindowOrg(TMFPoint p);
  void SetWindowExt(TMFPoint p);
  void SetViewportOrg(TMFPoint p);
  void SetViewportExt(TMFPoint p);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  void OffsetWindowOrg(TMFPoint d);
  void OffsetViewportOrg(TMFPoint d);
  void SetWorldTransform(const TMFMatrix& m);
  // MWT_IDENTITY 1, MWT_LEFTMULTIPLY 2, MWT_RIGHTMULTIPLY 3, MWT_SET 4.
  void ModifyWorldTransform(const TMFMatrix& m, uint32_t mode);
  void SetTextColor(uint32_t color) { FState.TextColor = color; }
  void SetBkColor(uint32_t color) { FState.BkColor = color; }
  void SetBkMode(int32_t mode) { FState.BkMode = mode; }
  void SetTextAlign(uint32_t align) { FState.TextAlign = align; }
  void SetPolyFillMode(int32_t mode) { FState.PolyFillMode = mode; }
  void SetMiterLimit(double limit) { FState.MiterLimit = limit; }
  // False when the nesting bound is reached (the state is then not saved).
  bool SaveDC();
  // `which` < 0: that many states back; > 0: the state of that depth (1 the first).
  void RestoreDC(int32_t which);

  // ---- objects (tables bounded by the size the file declares)
  void SetObjectTableSize(uint32_t size) { FTableSize = size; }
  uint32_t ObjectTableSize() const { return FTableSize; }
  // False when the index lies outside the table.
  bool CreatePen(uint32_t index, const TMFPen& pen);
  bool CreateBrush(uint32_t index, const TMFBrush& brush);
  bool CreateFont(uint32_t index, const TMFFont& font);
  // An object the canvas does not draw with (palettes, regions): it takes its slot.
  bool CreateOther(uint32_t index);
  void SelectObject(uint32_t index);
  // Stock objects by number (WHITE_BRUSH 0 ... DC_PEN 19).
  void SelectStockObject(uint32_t number);
  void DeleteObject(uint32_t index);

  // ---- drawing (logical coordinates)
  void MoveTo(TMFPoint p);
  void LineTo(TMFPoint p);
  void Polyline(const std::vector<TMFPoint>& points);
  // Continues from the current position and moves it to the last point.
  void PolylineTo(const std::vector<TMFPoint>& points);
  // First point, then groups of three (two control points and an end point).
  void PolyBezier(const std::vector<TMFPoint>& points);
  void PolyBezierTo(const std::vector<TMFPoint>& points);
  void Polygon(const std::vector<TMFPoint>& points);
  void PolyPolygon(const std::vector<std::vector<TMFPoint>>& polygons);
  void PolyPolyline(const std::vector<std::vector<TMFPoint>>& polylines);
  void Rectangle(const TMFRect& r);
  void RoundRect(const TMFRect& r, double cornerWidth, double cornerHeight);
  void Ellipse(const TMFRect& r);
  // Arcs run counter-clockwise from the radial through `start` to the one through `end`.
  void Arc(const TMFRect& r, TMFPoint start, TMFPoint end);
  void ArcTo(const TMFRect& r, TMFPoint start, TMFPoint end);
  void Chord(const TMFRect& r, TMFPoint start, TMFPoint end);
  void Pie(const TMFRect& r, TMFPoint start, TMFPoint end);
  // A rectangle filled with the brush, no outline.
  void FillRectWithBrush(const TMFRect& r);
  // Pixel operations without a source (BitBlt and PatBlt): PATCOPY, BLACKNESS, WHITENESS.
  void PatternBlt(const TMFRect& r, uint32_t rop);
  // Decode a bitmap of the records within what is left of the bitmap budget: all the
  // bitmaps of one metafile together decode at most MaxImageBytes of samples.
  bool DecodeBitmap(std::string_view info, std::string_view bits, TPDFBitmap& out);
  bool DecodePackedBitmap(std::string_view dib, TPDFBitmap& out);
  // A bitmap drawn onto a logical rectangle (negative extents mirror it).
  void DrawBitmap(TPDFBitmap bitmap, const TMFRect& dest);
  // ExtTextOut: `dx` gives the advance after each character in logical units (may be
  // empty); `options` ETO_OPAQUE 2 and ETO_CLIPPED 4 use `rect`. Characters are UTF-16.
  void TextOut(TMFPoint reference, std::u16string_view text, const std::vector<int32_t>& dx,
               uint32_t options, const TMFRect* rect);

  // ---- paths
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(int32_t mode);

  // ---- clipping
  void IntersectClipRect(const TMFRect& r);
  void ExcludeClipRect(const TMFRect& r);
  // Rectangles in device coordinates; none with cmCopy resets the clipping.
  void SelectClipRects(const std::vector<TMFRect>& deviceRects, int32_t mode);
  void ResetClip();

  // ---- the result
  // The content that draws everything so far, after a matrix that takes the device
  // rectangle onto [0 0 formWidth formHeight] (y up).
  std::string Content(double formWidth, double formHeight) const;
  const std::vector<TMFImage>& Images() const { return FImages; }
  const std::vector<TMFFontResource>& Fonts() const { return FFonts; }
  // Whether anything was drawn at all.
  bool Drawn() const { return FDrawn; }
  // Whether the content outgrew its bound (the stream size limit) and was cut.
  bool Overflowed() const { return FOverflow || FPath.size() > FLimits.MaxDecodedStreamSize; }

 private:
  struct TClip {
    std::string Path;  // device coordinates, path construction operators
    bool EvenOdd = false;
  };
  // Shared so that saved states copy clipping cheaply.
  using TClipRef = std::shared_ptr<const TClip>;
  struct TState {
    int32_t MapMode = mmText;
    TMFPoint WindowOrg, WindowExt{1, 1}, ViewportOrg, ViewportExt{1, 1};
    TMFMatrix World;
    TMFPen Pen;
    TMFBrush Brush;
    TMFFont Font;
    uint32_t TextColor = 0;
    uint32_t BkColor = 0xFFFFFF;
    int32_t BkMode = 2;
    uint32_t TextAlign = 0;
    int32_t PolyFillMode = 1;
    double MiterLimit = 10;
    TMFPoint Position;            // logical
    std::vector<TClipRef> Clips;  // all apply (intersection)
  };
  enum TObjectKind { okPen, okBrush, okFont, okOther };
  struct TObject {
    TObjectKind Kind = okOther;
    TMFPen Pen;
    TMFBrush Brush;
    TMFFont Font;
  };

  // Logical to device.
  TMFMatrix LogicalToDevice() const;
  TMFPoint ToDevice(TMFPoint p) const { return LogicalToDevice().Apply(p); }
  // Path text: construction operators in device coordinates.
  void PathMove(std::string& out, TMFPoint logical) const;
  // The table entry `index`, emptied; none past the table's size.
  TObject* FreshObject(uint32_t index);
  void PathLine(std::string& out, TMFPoint logical) const;
  void PathCurve(std::string& out, TMFPoint c1, TMFPoint c2, TMFPoint end) const;
  void PathRect(std::string& out, const TMFRect& r) const;
  // The outline of an ellipse's arc as Bézier curves; `connect` lines to its start.
  void PathArc(std::string& out, const TMFRect& r, TMFPoint start, TMFPoint end,
               bool connect) const;
  void PathEllipse(std::string& out, const TMFRect& r) const;
  // Paints a shape: inside a path bracket it joins the path; otherwise it is filled
  // with the brush (when `fill`) and outlined with the pen.
  void Shape(const std::string& path, bool fill);
  void Paint(const std::string& path, bool fill, bool stroke, bool evenOdd);
  // Inside a path bracket: starts a figure at the current position unless one is open.
  void ContinueFigure(std::string& out);
  // Brings the clipping group of the content in step with the state's clipping.
  void SyncClips();
  void AddClip(std::string path, bool evenOdd);
  // Appends to the content unless it reached its bound (then the import fails).
  void Emit(const std::string& text);
  void AppendPen(std::string& out) const;
  double DeviceScale() const;
  std::string FontResource(const TMFFont& font);
  void Number(std::string& out, double value) const;

  const TPDFLimits& FLimits;
  TMFRect FDevice;
  double FPixelsPerMMX, FPixelsPerMMY;
  TState FState;
  std::vector<TState> FSaved;
  uint32_t FTableSize = 0;
  std::map<uint32_t, TObject> FObjects;
  bool FInPath = false;
  bool FFigureOpen = false;  // the path's last figure may be continued
  std::string FPath;         // the path being built or last closed, device coordinates
  std::string FOut;
  std::vector<TClipRef> FOpenClips;  // the clipping the content's current group applies
  bool FOverflow = false;
  uint64_t FImageBytes = 0;  // samples of all bitmaps decoded so far
  bool FDrawn = false;
  std::vector<TMFImage> FImages;
  std::vector<TMFFontResource> FFonts;
};

// What a record reader hands back: the picture's size and the canvas it drew on.
struct TMetafilePlayback {
  double WidthHiMetric = 0;  // 0.01 mm
  double HeightHiMetric = 0;
  double DeviceWidth = 0;  // pixels of the reference device the picture was made for
  double DeviceHeight = 0;
  std::unique_ptr<TMetafileCanvas> Canvas;
};

// The mean colour of a picture (0x00BBGGRR), for pattern brushes drawn as plain colour.
uint32_t MeanColorRef(const TPDFBitmap& bitmap);

// A device-independent bitmap (BITMAPINFO and its bits) decoded to RGB, rows top first,
// by the BMP reader. False for what that reader refuses and for sizes the limits refuse.
bool DecodeDIB(std::string_view info, std::string_view bits, const TPDFLimits& limits,
               TPDFBitmap& out);
// The same for a packed DIB: BITMAPINFO, colour table and bits in one run of bytes.
bool DecodePackedDIB(std::string_view dib, const TPDFLimits& limits, TPDFBitmap& out);
// The part of `bitmap` from (x, y), width x height (clamped to the bitmap); false when
// nothing is left.
bool CropBitmap(const TPDFBitmap& bitmap, int64_t x, int64_t y, int64_t width, int64_t height,
                const TPDFLimits& limits, TPDFBitmap& out);

}  // namespace tessaly
