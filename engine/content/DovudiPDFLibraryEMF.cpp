#include "content/DovudiPDFLibraryEMF.h"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "content/DovudiPDFLibraryMetafile.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

// Record types this replay understands.
enum : uint32_t {
  // These are the EMR_ numbers of the Windows metafile format. PlayEMF handles the header and the
  // end record itself; the other types listed are dispatched by Replay.
  emrHeader = 1,
  emrPolyBezier = 2,
  emrPolygon = 3,
  emrPolyline = 4,
  emrPolyBezierTo = 5,
  emrPolylineTo = 6,
  emrPolyPolyline = 7,
  emrPolyPolygon = 8,
  emrSetWindowExtEx = 9,
  emrSetWindowOrgEx = 10,
  emrSetViewportExtEx = 11,
  emrSetViewportOrgEx = 12,
  emrEOF = 14,
  emrSetMapMode = 17,
  emrSetBkMode = 18,
  emrSetPolyFillMode = 19,
  emrSetTextAlign = 22,
  emrSetTextColor = 24,
  emrSetBkColor = 25,
  emrMoveToEx = 27,
  emrSetMetaRgn = 28,
  emrExcludeClipRect = 29,
  emrIntersectClipRect = 30,
  emrScaleViewportExtEx = 31,
  emrScaleWindowExtEx = 32,
  emrSaveDC = 33,
  emrRestoreDC = 34,
  emrSetWorldTransform = 35,
  emrModifyWorldTransform = 36,
  emrSelectObject = 37,
  emrCreatePen = 38,
  emrCreateBrushIndirect = 39,
  emrDeleteObject = 40,
  emrEllipse = 42,
  emrRectangle = 43,
  emrRoundRect = 44,
  emrArc = 45,
  emrChord = 46,
  emrPie = 47,
  emrCreatePalette = 49,
  emrLineTo = 54,
  emrArcTo = 55,
  emrSetMiterLimit = 58,
  emrBeginPath = 59,
  emrEndPath = 60,
  emrCloseFigure = 61,
  emrFillPath = 62,
  emrStrokeAndFillPath = 63,
  emrStrokePath = 64,
  emrSelectClipPath = 67,
  emrAbortPath = 68,
  emrFillRgn = 71,
  emrPaintRgn = 74,
  emrExtSelectClipRgn = 75,
  emrBitBlt = 76,
  emrStretchBlt = 77,
  emrSetDIBitsToDevice = 80,
  emrStretchDIBits = 81,
  emrExtCreateFontIndirectW = 82,
  emrExtTextOutA = 83,
  emrExtTextOutW = 84,
  emrPolyBezier16 = 85,
  emrPolygon16 = 86,
  emrPolyline16 = 87,
  emrPolyBezierTo16 = 88,
  emrPolylineTo16 = 89,
  emrPolyPolyline16 = 90,
  emrPolyPolygon16 = 91,
  emrCreateMonoBrush = 93,
  emrCreateDIBPatternBrushPt = 94,
  emrExtCreatePen = 95,
  emrCreateColorSpace = 99,
  emrCreateColorSpaceW = 122,
};

// In file order these are the bytes 20 45 4D 46, since metafile integers are little-endian.
constexpr uint32_t kEMFSignature = 0x464D4520;  // " EMF"

TMFRect RectAt(const TRecordData& r, size_t at) {
  return {double(r.I32(at)), double(r.I32(at + 4)), double(r.I32(at + 8)), double(r.I32(at + 12))};
}

TMFPoint PointAt(const TRecordData& r, size_t at) {
  return {double(r.I32(at)), double(r.I32(at + 4))};
}

// Reads the six floats of a Windows XFORM in their stored order: M11, M12, M21, M22, Dx, Dy.
TMFMatrix XFormAt(const TRecordData& r, size_t at) {
  return {r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20)};
}

// `count` points from `at`, 32-bit or 16-bit coordinates.
std::vector<TMFPoint> PointsAt(const TRecordData& r, size_t at, uint64_t count, bool small) {
  const size_t size = small ? 4 : 8;
  // The whole run is checked against the record before `count`, which comes from the file, sizes
  // an allocation. The product is 64-bit: a 32-bit count times 8 cannot wrap.
  r.Require(at, count * size);
  std::vector<TMFPoint> points;
  points.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    const size_t p = at + size_t(i) * size;
    points.push_back(small ? TMFPoint{double(r.I16(p)), double(r.I16(p + 2))} : PointAt(r, p));
  }
  return points;
}

// The polygons of a PolyPolygon or PolyPolyline record.
std::vector<std::vector<TMFPoint>> PolysAt(const TRecordData& r, bool small) {
  // After type and size (8 bytes) and the bounds (16) come the number of polygons at 24 and the
  // total number of points at 28. One point count per polygon follows from 32, and the points of
  // all polygons start right after those counts.
  const uint32_t polys = r.U32(24), total = r.U32(28);
  r.Require(32, uint64_t(polys) * 4);
  const std::vector<TMFPoint> points = PointsAt(r, 32 + size_t(polys) * 4, total, small);
  std::vector<std::vector<TMFPoint>> out;
  size_t next = 0;
  for (uint32_t i = 0; i < polys; ++i) {
    const uint32_t count = r.U32(32 + size_t(i) * 4);
    // `next` never passes points.size(), so the subtraction cannot wrap. With a total of 6 and
    // counts of 3 and 4, the second polygon finds 3 points left and throws. A total larger than
    // the sum of the counts is accepted and the extra points are ignored.
    if (count > points.size() - next) throw TRecordTooShort();
    out.emplace_back(points.begin() + ptrdiff_t(next), points.begin() + ptrdiff_t(next + count));
    next += count;
  }
  return out;
}

// The bitmap a record carries at (offBmi, cbBmi, offBits, cbBits); false when it has
// none or it does not decode.
bool WholeBitmapAt(const TRecordData& r, size_t fields, TMetafileCanvas& canvas, TPDFBitmap& out) {
  const uint32_t offBmi = r.U32(fields), cbBmi = r.U32(fields + 4);
  const uint32_t offBits = r.U32(fields + 8), cbBits = r.U32(fields + 12);
  // An empty header block means the record carries no bitmap; `out` is then left untouched.
  if (cbBmi == 0) return false;
  return canvas.DecodeBitmap(r.Bytes(offBmi, cbBmi), r.Bytes(offBits, cbBits), out);
}

// The same cut to the source rectangle.
bool BitmapAt(const TRecordData& r, size_t fields, int64_t srcX, int64_t srcY, int64_t srcW,
              int64_t srcH, const TPDFLimits& limits, TMetafileCanvas& canvas, TPDFBitmap& out) {
  TPDFBitmap whole;
  if (!WholeBitmapAt(r, fields, canvas, whole)) return false;
  return CropBitmap(whole, srcX, srcY, srcW, srcH, limits, out);
}

// The rectangles of region data (RGNDATAHEADER and its rectangles).
std::vector<TMFRect> RegionAt(const TRecordData& r, size_t at, uint32_t size) {
  std::vector<TMFRect> rects;
  // Less than a region header means no rectangles, which is not an error: a clip record may come
  // without a region.
  if (size < 32) return rects;
  r.Require(at, size);
  const uint32_t count = r.U32(at + 8);
  r.Require(at + 32, uint64_t(count) * 16);
  // The rectangles must fit the declared region size as well as the record. A size of 64 leaves 32
  // bytes after the header, room for 2 rectangles. `size - 32` cannot wrap because smaller sizes
  // returned above.
  if (uint64_t(count) * 16 > size - 32) throw TRecordTooShort();
  for (uint32_t i = 0; i < count; ++i) rects.push_back(RectAt(r, at + 32 + size_t(i) * 16));
  return rects;
}

// Picks the fields it needs out of a Windows LOGFONTW. The face name is a fixed field of 32 UTF-16
// units, so it ends at the first zero or, if there is none, after 32.
TMFFont FontAt(const TRecordData& r, size_t at) {
  TMFFont font;
  font.Height = r.I32(at);
  font.Escapement = r.I32(at + 8);
  font.Weight = r.I32(at + 16);
  font.Italic = r.U8(at + 20) != 0;
  font.PitchAndFamily = r.U8(at + 27);
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = r.U16(at + 28 + 2 * i);
    if (c == 0) break;
    font.Face += c;
  }
  return font;
}

void TextRecord(const TRecordData& r, bool wide, TMetafileCanvas& canvas) {
  const TMFPoint reference = PointAt(r, 36);
  const uint32_t count = r.U32(44), offString = r.U32(48), options = r.U32(52);
  const bool hasRect = (options & 0x100) == 0;  // ETO_NO_RECT
  const TMFRect rect = hasRect ? RectAt(r, 56) : TMFRect{};
  const uint32_t offDx = r.U32(hasRect ? 72 : 56);
  std::u16string text;
  if (wide) {
    const std::string_view bytes = r.Bytes(offString, uint64_t(count) * 2);
    for (size_t i = 0; i < count; ++i)
      text += char16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  } else {
    text = AnsiToWide(r.Bytes(offString, count));
  }
  std::vector<int32_t> dx;
  if (offDx != 0 && count != 0) {
    const uint64_t step = (options & 0x2000) ? 8 : 4;  // ETO_PDY: x and y advances
    if (r.Has(offDx, count * step)) {
      for (uint32_t i = 0; i < count; ++i) dx.push_back(r.I32(offDx + size_t(i * step)));
    }
  }
  canvas.TextOut(reference, text, dx, options, hasRect ? &rect : nullptr);
}

void Replay(const TRecordData& r, uint32_t type, const TPDFLimits& limits,
            TMetafileCanvas& canvas) {
  switch (type) {
    case emrPolyBezier:
      canvas.PolyBezier(PointsAt(r, 28, r.U32(24), false));
      break;
    case emrPolygon:
      canvas.Polygon(PointsAt(r, 28, r.U32(24), false));
      break;
    case emrPolyline:
      canvas.Polyline(PointsAt(r, 28, r.U32(24), false));
      break;
    case emrPolyBezierTo:
      canvas.PolyBezierTo(PointsAt(r, 28, r.U32(24), false));
      break;
    case emrPolylineTo:
      canvas.PolylineTo(PointsAt(r, 28, r.U32(24), false));
      break;
    case emrPolyBezier16:
      canvas.PolyBezier(PointsAt(r, 28, r.U32(24), true));
      break;
    case emrPolygon16:
      canvas.Polygon(PointsAt(r, 28, r.U32(24), true));
      break;
    case emrPolyline16:
      canvas.Polyline(PointsAt(r, 28, r.U32(24), true));
      break;
    case emrPolyBezierTo16:
      canvas.PolyBezierTo(PointsAt(r, 28, r.U32(24), true));
      break;
    case emrPolylineTo16:
      canvas.PolylineTo(PointsAt(r, 28, r.U32(24), true));
      break;
    case emrPolyPolyline:
      canvas.PolyPolyline(PolysAt(r, false));
      break;
    case emrPolyPolyline16:
      canvas.PolyPolyline(PolysAt(r, true));
      break;
    case emrPolyPolygon:
      canvas.PolyPolygon(PolysAt(r, false));
      break;
    case emrPolyPolygon16:
      canvas.PolyPolygon(PolysAt(r, true));
      break;
    case emrSetWindowExtEx:
      canvas.SetWindowExt(PointAt(r, 8));
      break;
    case emrSetWindowOrgEx:
      canvas.SetWindowOrg(PointAt(r, 8));
      break;
    case emrSetViewportExtEx:
      canvas.SetViewportExt(PointAt(r, 8));
      break;
    case emrSetViewportOrgEx:
      canvas.SetViewportOrg(PointAt(r, 8));
      break;
    case emrScaleViewportExtEx:
      canvas.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
      break;
    case emrScaleWindowExtEx:
      canvas.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
      break;
    case emrSetMapMode:
      canvas.SetMapMode(r.I32(8));
      break;
    case emrSetBkMode:
      canvas.SetBkMode(r.I32(8));
      break;
    case emrSetPolyFillMode:
      canvas.SetPolyFillMode(r.I32(8));
      break;
    case emrSetTextAlign:
      canvas.SetTextAlign(r.U32(8));
      break;
    case emrSetTextColor:
      canvas.SetTextColor(r.U32(8));
      break;
    case emrSetBkColor:
      canvas.SetBkColor(r.U32(8));
      break;
    case emrMoveToEx:
      canvas.MoveTo(PointAt(r, 8));
      break;
    case emrLineTo:
      canvas.LineTo(PointAt(r, 8));
      break;
    case emrSetMetaRgn:
      canvas.ResetClip();
      break;
    case emrExcludeClipRect:
      canvas.ExcludeClipRect(RectAt(r, 8));
      break;
    case emrIntersectClipRect:
      canvas.IntersectClipRect(RectAt(r, 8));
      break;
    case emrSaveDC:
      canvas.SaveDC();
      break;
    case emrRestoreDC:
      canvas.RestoreDC(r.I32(8));
      break;
    case emrSetWorldTransform:
      canvas.SetWorldTransform(XFormAt(r, 8));
      break;
    case emrModifyWorldTransform:
      canvas.ModifyWorldTransform(XFormAt(r, 8), r.U32(32));
      break;
    case emrSelectObject:
      canvas.SelectObject(r.U32(8));
      break;
    case emrDeleteObject:
      canvas.DeleteObject(r.U32(8));
      break;
    case emrCreatePen:
      canvas.CreatePen(r.U32(8), {r.U32(12), double(r.I32(16)), r.U32(24)});
      break;
    case emrExtCreatePen: {
      TMFPen pen{r.U32(28), double(r.U32(32)), r.U32(40)};
      if (r.U32(36) == 1)
        pen.Style = (pen.Style & ~0x0Fu) | 5;  // a pen of the null brush draws nothing
      canvas.CreatePen(r.U32(8), pen);
      break;
    }
    case emrCreateBrushIndirect: {
      uint32_t style = r.U32(12);
      if (style != 1) style = 0;  // hatches and patterns are drawn in their colour
      canvas.CreateBrush(r.U32(8), {style, r.U32(16)});
      break;
    }
    case emrCreateMonoBrush:
    case emrCreateDIBPatternBrushPt: {
      TPDFBitmap pattern;
      const bool decoded = WholeBitmapAt(r, 16, canvas, pattern);
      canvas.CreateBrush(r.U32(8), {0, decoded ? MeanColorRef(pattern) : 0x808080u});
      break;
    }
    case emrCreatePalette:
    case emrCreateColorSpace:
    case emrCreateColorSpaceW:
      canvas.CreateOther(r.U32(8));
      break;
    case emrExtCreateFontIndirectW:
      canvas.CreateFont(r.U32(8), FontAt(r, 12));
      break;
    case emrEllipse:
      canvas.Ellipse(RectAt(r, 8));
      break;
    case emrRectangle:
      canvas.Rectangle(RectAt(r, 8));
      break;
    case emrRoundRect:
      canvas.RoundRect(RectAt(r, 8), r.I32(24), r.I32(28));
      break;
    case emrArc:
      canvas.Arc(RectAt(r, 8), PointAt(r, 24), PointAt(r, 32));
      break;
    case emrArcTo:
      canvas.ArcTo(RectAt(r, 8), PointAt(r, 24), PointAt(r, 32));
      break;
    case emrChord:
      canvas.Chord(RectAt(r, 8), PointAt(r, 24), PointAt(r, 32));
      break;
    case emrPie:
      canvas.Pie(RectAt(r, 8), PointAt(r, 24), PointAt(r, 32));
      break;
    case emrSetMiterLimit:
      canvas.SetMiterLimit(r.U32(8));
      break;
    case emrBeginPath:
      canvas.BeginPath();
      break;
    case emrEndPath:
      canvas.EndPath();
      break;
    case emrCloseFigure:
      canvas.CloseFigure();
      break;
    case emrFillPath:
      canvas.FillPath();
      break;
    case emrStrokeAndFillPath:
      canvas.StrokeAndFillPath();
      break;
    case emrStrokePath:
      canvas.StrokePath();
      break;
    case emrAbortPath:
      canvas.AbortPath();
      break;
    case emrSelectClipPath:
      canvas.SelectClipPath(r.I32(8));
      break;
    case emrExtSelectClipRgn: {
      const uint32_t size = r.U32(8);
      canvas.SelectClipRects(RegionAt(r, 16, size), r.I32(12));
      break;
    }
    case emrFillRgn:
    case emrPaintRgn: {
      // Region rectangles in logical units, painted with a brush.
      const bool own = type == emrFillRgn;
      const std::vector<TMFRect> rects = RegionAt(r, own ? 32 : 28, r.U32(24));
      if (own && !canvas.SaveDC()) break;
      if (own) canvas.SelectObject(r.U32(28));
      for (const TMFRect& rect : rects) canvas.FillRectWithBrush(rect);
      if (own) canvas.RestoreDC(-1);
      break;
    }
    case emrBitBlt:
    case emrStretchBlt: {
      const TMFRect dest{double(r.I32(24)), double(r.I32(28)), double(r.I32(24)) + r.I32(32),
                         double(r.I32(28)) + r.I32(36)};
      const uint32_t rop = r.U32(40);
      if (r.U32(88) == 0) {  // no source bitmap: a pattern operation
        canvas.PatternBlt(dest, rop);
        break;
      }
      const int64_t srcW = type == emrStretchBlt ? r.I32(100) : r.I32(32);
      const int64_t srcH = type == emrStretchBlt ? r.I32(104) : r.I32(36);
      TPDFBitmap bitmap;
      if (BitmapAt(r, 84, r.I32(44), r.I32(48), srcW, srcH, limits, canvas, bitmap))
        canvas.DrawBitmap(std::move(bitmap), dest);
      break;
    }
    case emrStretchDIBits: {
      const TMFRect dest{double(r.I32(24)), double(r.I32(28)), double(r.I32(24)) + r.I32(72),
                         double(r.I32(28)) + r.I32(76)};
      TPDFBitmap whole, bitmap;
      if (!WholeBitmapAt(r, 48, canvas, whole)) break;
      // Source y counts from the bitmap's bottom row.
      const int64_t srcH = r.I32(44);
      const int64_t top = int64_t(whole.Height()) - int64_t(r.I32(36)) - srcH;
      if (CropBitmap(whole, r.I32(32), top, r.I32(40), srcH, limits, bitmap))
        canvas.DrawBitmap(std::move(bitmap), dest);
      break;
    }
    case emrSetDIBitsToDevice: {
      const int64_t width = r.I32(40), height = r.I32(44);
      const TMFRect dest{double(r.I32(24)), double(r.I32(28)), double(r.I32(24) + width),
                         double(r.I32(28) + height)};
      TPDFBitmap whole, bitmap;
      if (!WholeBitmapAt(r, 48, canvas, whole)) break;
      const int64_t top = int64_t(whole.Height()) - int64_t(r.I32(36)) - height;
      if (CropBitmap(whole, r.I32(32), top, width, height, limits, bitmap))
        canvas.DrawBitmap(std::move(bitmap), dest);
      break;
    }
    case emrExtTextOutA:
      TextRecord(r, false, canvas);
      break;
    case emrExtTextOutW:
      TextRecord(r, true, canvas);
      break;
    default:
      break;  // records that do not change the picture here
  }
}

}  // namespace

bool PlayEMF(std::string_view bytes, const TPDFLimits& limits, TMetafilePlayback& out) {
  try {
    if (bytes.size() < 88) return false;
    const TRecordData header(bytes.substr(0, 88));
    const uint32_t headerSize = header.U32(4);
    if (header.U32(0) != emrHeader || header.U32(40) != kEMFSignature || headerSize < 88 ||
        headerSize > bytes.size() || headerSize % 4 != 0)
      return false;
    const TMFRect bounds = RectAt(header, 8), frame = RectAt(header, 24);
    const double deviceW = header.I32(72), deviceH = header.I32(76);
    const double mmW = header.I32(80), mmH = header.I32(84);
    // Pixels per millimetre of the reference device; a header without one is taken at 96 dpi.
    const double ppmmX = deviceW > 0 && mmW > 0 ? deviceW / mmW : 96 / 25.4;
    const double ppmmY = deviceH > 0 && mmH > 0 ? deviceH / mmH : 96 / 25.4;
    TMFRect device;
    if (frame.Right > frame.Left && frame.Bottom > frame.Top) {
      out.WidthHiMetric = frame.Right - frame.Left;
      out.HeightHiMetric = frame.Bottom - frame.Top;
      device = {frame.Left * ppmmX / 100, frame.Top * ppmmY / 100, frame.Right * ppmmX / 100,
                frame.Bottom * ppmmY / 100};
    } else if (bounds.Right > bounds.Left && bounds.Bottom > bounds.Top) {
      device = bounds;
      out.WidthHiMetric = (bounds.Right - bounds.Left) / ppmmX * 100;
      out.HeightHiMetric = (bounds.Bottom - bounds.Top) / ppmmY * 100;
    } else {
      return false;
    }
    out.DeviceWidth = device.Right - device.Left;
    out.DeviceHeight = device.Bottom - device.Top;
    out.Canvas = std::make_unique<TMetafileCanvas>(limits, device, ppmmX, ppmmY);
    TMetafileCanvas& canvas = *out.Canvas;
    canvas.SetObjectTableSize(header.U16(56));

    size_t at = headerSize;
    uint64_t records = 1;
    while (at < bytes.size()) {
      if (bytes.size() - at < 8) return false;
      const TRecordData head(bytes.substr(at, 8));
      const uint32_t type = head.U32(0), size = head.U32(4);
      // Every record holds at least its type and size; a smaller one would never advance.
      if (size < 8 || size % 4 != 0 || size > bytes.size() - at) return false;
      if (++records > limits.MaxMetafileRecords) return false;
      if (type == emrEOF) return !canvas.Overflowed();
      Replay(TRecordData(bytes.substr(at, size)), type, limits, canvas);
      if (canvas.Overflowed()) return false;
      at += size;
    }
    return false;  // no end record: the file was cut
  } catch (const TRecordTooShort&) {
    return false;
  }
}

}  // namespace tessaly
