/*
 * Replays a placeable Windows metafile onto a TMetafileCanvas. PlayWMF checks the 40 bytes of
 * headers, derives the picture's size and sets up the mapping, then walks the records and hands
 * each one before the end record to Replay. Replay reads the parameters through TParams, mostly
 * last argument first, and makes the matching canvas call. Records that create objects carry no
 * index, so TSlots works out the table position that later select and delete records refer to;
 * both it and the canvas must see each creation in file order. Reads past a record's end surface
 * as TRecordTooShort, which PlayWMF turns into false.
 */
#include "content/DovudiPDFLibraryWMF.h"

#include <cmath>
#include <set>

#include "content/DovudiPDFLibraryMetafile.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

// Record functions this replay understands.
enum : uint16_t {
  // Handled by PlayWMF's loop, so Replay has no case for it.
  metaEOF = 0x0000,
  metaSaveDC = 0x001E,
  metaSetBkMode = 0x0102,
  metaSetMapMode = 0x0103,
  metaSetPolyFillMode = 0x0106,
  metaRestoreDC = 0x0127,
  metaSelectObject = 0x012D,
  metaSetTextAlign = 0x012E,
  metaDIBCreatePatternBrush = 0x0142,
  metaDeleteObject = 0x01F0,
  metaCreatePatternBrush = 0x01F9,
  metaCreatePalette = 0x00F7,
  metaSetBkColor = 0x0201,
  metaSetTextColor = 0x0209,
  metaSetWindowOrg = 0x020B,
  metaSetWindowExt = 0x020C,
  metaOffsetWindowOrg = 0x020F,
  metaLineTo = 0x0213,
  metaMoveTo = 0x0214,
  metaCreatePenIndirect = 0x02FA,
  metaCreateFontIndirect = 0x02FB,
  metaCreateBrushIndirect = 0x02FC,
  metaPolygon = 0x0324,
  metaPolyline = 0x0325,
  metaScaleWindowExt = 0x0410,
  metaExcludeClipRect = 0x0415,
  metaIntersectClipRect = 0x0416,
  metaEllipse = 0x0418,
  metaRectangle = 0x041B,
  metaTextOut = 0x0521,
  metaPolyPolygon = 0x0538,
  metaRoundRect = 0x061C,
  metaPatBlt = 0x061D,
  metaCreateRegion = 0x06FF,
  metaArc = 0x0817,
  metaPie = 0x081A,
  metaChord = 0x0830,
  metaDIBBitBlt = 0x0940,
  metaExtTextOut = 0x0A32,
  metaDIBStretchBlt = 0x0B41,
  metaSetDIBToDev = 0x0D33,
  metaStretchDIB = 0x0F43,
};

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr double kDevicePixelsPerInch = 96;

// The records' parameters: 16-bit words after the size and the function.
class TParams {
 public:
  explicit TParams(const TRecordData& r) : FRecord(r) {}
  // Word 0 sits at byte 6, after the 4-byte size and 2-byte function, so word 3 is at byte 12.
  int16_t operator[](size_t word) const { return FRecord.I16(6 + 2 * word); }
  uint16_t U(size_t word) const { return FRecord.U16(6 + 2 * word); }
  uint32_t U32(size_t word) const { return FRecord.U32(6 + 2 * word); }
  // Bytes from parameter `word` to the end of the record.
  std::string_view Rest(size_t word) const {
    // A `word` past the end asks for zero bytes, as the unsigned subtraction would otherwise wrap.
    const uint64_t at = 6 + 2 * uint64_t(word);
    return FRecord.Bytes(at, FRecord.Size() > at ? FRecord.Size() - at : 0);
  }
  // Counts the whole record, including the three words of size and function; comparisons with it
  // must add those 3.
  size_t Words() const { return FRecord.Size() / 2; }
  const TRecordData& Record() const { return FRecord; }

 private:
  // Held by reference: the record must outlive this view.
  const TRecordData& FRecord;
};

// Single points are stored y first, unlike the x-first vertices PointsAt reads.
TMFPoint PointYX(const TParams& p, size_t word) { return {double(p[word + 1]), double(p[word])}; }

// bottom, right, top, left from `word`.
TMFRect RectBRTL(const TParams& p, size_t word) {
  return {double(p[word + 3]), double(p[word + 2]), double(p[word + 1]), double(p[word])};
}

std::vector<TMFPoint> PointsAt(const TParams& p, size_t word, uint32_t count) {
  // `count` comes from the file, so the full run of 4-byte points is demanded before memory is
  // reserved for it.
  p.Record().Require(6 + 2 * uint64_t(word), uint64_t(count) * 4);
  std::vector<TMFPoint> points;
  points.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    points.push_back({double(p[word + 2 * i]), double(p[word + 2 * i + 1])});
  return points;
}

// Slots of the object table: a new object takes the lowest free one.
class TSlots {
 public:
  explicit TSlots(uint32_t size) : FSize(size) {}
  // The slot for a new object, or the table size when the table is full.
  uint32_t Take() {
    // With slots 0, 1 and 2 taken and 1 freed, the next object gets 1 and the one after it 3. The
    // set is ordered, so its first element is the lowest free slot.
    if (!FFreed.empty()) {
      const uint32_t slot = *FFreed.begin();
      FFreed.erase(FFreed.begin());
      return slot;
    }
    return FHighWater < FSize ? FHighWater++ : FSize;
  }
  void Free(uint32_t slot) {
    // Ignores slots never handed out; the set keeps a slot deleted twice from being given to two
    // objects.
    if (slot < FHighWater) FFreed.insert(slot);
  }

 private:
  uint32_t FSize;
  uint32_t FHighWater = 0;
  std::set<uint32_t> FFreed;
};

void TextOut(const TParams& p, TMetafileCanvas& canvas) {
  const uint16_t length = p.U(0);
  // The string is padded to a whole word and the point follows it: 5 characters fill 3 words, so y
  // is word 4 and x word 5.
  const size_t words = (size_t(length) + 1) / 2;
  const std::string text(p.Record().Bytes(8, length));
  canvas.TextOut(PointYX(p, 1 + words), AnsiToWide(text), {}, 0, nullptr);
}

void ExtTextOut(const TParams& p, TMetafileCanvas& canvas) {
  const TMFPoint reference = PointYX(p, 0);
  const uint16_t length = p.U(2), options = p.U(3);
  // The text starts at word 4, or at word 8 when the four words of a rectangle come before it.
  size_t word = 4;
  TMFRect rect;
  const bool hasRect = (options & 0x6) != 0;  // ETO_OPAQUE, ETO_CLIPPED
  if (hasRect) {
    rect = {double(p[4]), double(p[5]), double(p[6]), double(p[7])};
    word = 8;
  }
  const std::string text(p.Record().Bytes(6 + 2 * uint64_t(word), length));
  word += (size_t(length) + 1) / 2;
  std::vector<int32_t> dx;
  // Character advances are optional, and are taken only when there is one for each byte of text.
  // For 5 characters without a rectangle, `word` is now 7, so the record needs 3 + 7 + 5 = 15
  // words; a shorter one leaves `dx` empty.
  if (p.Words() >= 3 + word + length) {
    for (size_t i = 0; i < length; ++i) dx.push_back(p[word + i]);
  }
  canvas.TextOut(reference, AnsiToWide(text), dx, options, hasRect ? &rect : nullptr);
}

// A DIB drawn from a source rectangle (y from the bitmap's bottom row when `fromBottom`).
void DrawDIB(std::string_view dib, int64_t srcX, int64_t srcY, int64_t srcW, int64_t srcH,
             bool fromBottom, const TMFRect& dest, const TPDFLimits& limits,
             TMetafileCanvas& canvas) {
  TPDFBitmap whole, bitmap;
  if (!canvas.DecodePackedBitmap(dib, whole)) return;
  // Cropping counts rows from the top. In a bitmap 100 rows high, 20 rows starting at 10 from the
  // bottom begin at row 100 - 10 - 20 = 70.
  const int64_t top = fromBottom ? int64_t(whole.Height()) - srcY - srcH : srcY;
  if (CropBitmap(whole, srcX, top, srcW, srcH, limits, bitmap))
    canvas.DrawBitmap(std::move(bitmap), dest);
}

// A negative width or height is kept, leaving the right edge left of the left one or the bottom
// above the top.
TMFRect DestRect(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }

void Replay(const TRecordData& r, uint16_t function, const TPDFLimits& limits, TSlots& slots,
            TMetafileCanvas& canvas) {
  const TParams p(r);
  switch (function) {
    case metaSaveDC:
      canvas.SaveDC();
      break;
    case metaRestoreDC:
      canvas.RestoreDC(p[0]);
      break;
    case metaSetBkMode:
      canvas.SetBkMode(p.U(0));
      break;
    case metaSetMapMode:
      canvas.SetMapMode(p.U(0));
      break;
    case metaSetPolyFillMode:
      canvas.SetPolyFillMode(p.U(0));
      break;
    case metaSetTextAlign:
      canvas.SetTextAlign(p.U(0));
      break;
    case metaSetBkColor:
      canvas.SetBkColor(p.U32(0));
      break;
    case metaSetTextColor:
      canvas.SetTextColor(p.U32(0));
      break;
    case metaSetWindowOrg:
      canvas.SetWindowOrg(PointYX(p, 0));
      break;
    case metaSetWindowExt:
      canvas.SetWindowExt(PointYX(p, 0));
      break;
    case metaOffsetWindowOrg:
      canvas.OffsetWindowOrg(PointYX(p, 0));
      break;
    case metaScaleWindowExt:
      // Stored as y denominator, y numerator, x denominator, x numerator; reading backwards gives
      // x before y and numerator before denominator.
      canvas.ScaleWindowExt(p[3], p[2], p[1], p[0]);
      break;
    case metaLineTo:
      canvas.LineTo(PointYX(p, 0));
      break;
    case metaMoveTo:
      canvas.MoveTo(PointYX(p, 0));
      break;
    case metaExcludeClipRect:
      canvas.ExcludeClipRect(RectBRTL(p, 0));
      break;
    case metaIntersectClipRect:
      canvas.IntersectClipRect(RectBRTL(p, 0));
      break;
    case metaEllipse:
      canvas.Ellipse(RectBRTL(p, 0));
      break;
    case metaRectangle:
      canvas.Rectangle(RectBRTL(p, 0));
      break;
    case metaRoundRect:
      // The corner ellipse's height and width come before the rectangle.
      canvas.RoundRect(RectBRTL(p, 2), p[1], p[0]);
      break;
    case metaArc:
      // The end point is stored first, then the start point, then the rectangle; the canvas takes
      // them the other way round. Pie and Chord share this layout.
      canvas.Arc(RectBRTL(p, 4), PointYX(p, 2), PointYX(p, 0));
      break;
    case metaPie:
      canvas.Pie(RectBRTL(p, 4), PointYX(p, 2), PointYX(p, 0));
      break;
    case metaChord:
      canvas.Chord(RectBRTL(p, 4), PointYX(p, 2), PointYX(p, 0));
      break;
    case metaPolygon:
      canvas.Polygon(PointsAt(p, 1, p.U(0)));
      break;
    case metaPolyline:
      canvas.Polyline(PointsAt(p, 1, p.U(0)));
      break;
    case metaPolyPolygon: {
      const uint16_t polygons = p.U(0);
      std::vector<std::vector<TMFPoint>> all;
      // All the vertex counts come before all the points. Two polygons of 3 and 4 points have
      // counts in words 1 and 2, and points from words 3 and 9.
      size_t word = 1 + size_t(polygons);
      for (uint16_t i = 0; i < polygons; ++i) {
        const uint16_t count = p.U(1 + i);
        all.push_back(PointsAt(p, word, count));
        word += 2 * size_t(count);
      }
      canvas.PolyPolygon(all);
      break;
    }
    case metaPatBlt:
      canvas.PatternBlt(DestRect(p[5], p[4], p[3], p[2]), p.U32(0));
      break;
    case metaTextOut:
      TextOut(p, canvas);
      break;
    case metaExtTextOut:
      ExtTextOut(p, canvas);
      break;
    case metaSelectObject:
      canvas.SelectObject(p.U(0));
      break;
    case metaDeleteObject:
      canvas.DeleteObject(p.U(0));
      slots.Free(p.U(0));
      break;
    case metaCreatePenIndirect:
      // Width is a point of which only x is used, so word 2 is skipped and the colour starts at
      // word 3.
      canvas.CreatePen(slots.Take(), {p.U(0), double(p[1]), p.U32(3)});
      break;
    case metaCreateBrushIndirect: {
      uint32_t style = p.U(0);
      // Style 1 is the null brush, which must stay distinct because it paints nothing.
      if (style != 1) style = 0;  // hatches and patterns are drawn in their colour
      canvas.CreateBrush(slots.Take(), {style, p.U32(1)});
      break;
    }
    case metaDIBCreatePatternBrush: {
      TPDFBitmap pattern;
      // The pattern is reduced to one solid colour, its mean, or mid grey when it cannot be
      // decoded. A slot is taken either way, so later objects keep their numbers.
      const bool decoded = canvas.DecodePackedBitmap(p.Rest(2), pattern);
      canvas.CreateBrush(slots.Take(), {0, decoded ? MeanColorRef(pattern) : 0x808080u});
      break;
    }
    case metaCreateFontIndirect: {
      TMFFont font;
      font.Height = p[0];
      font.Escapement = p[2];
      font.Weight = p[4];
      // From here the fields are single bytes, so they are addressed by offset in the record
      // rather than by word.
      font.Italic = r.U8(16) != 0;
      font.PitchAndFamily = r.U8(23);
      // The name ends at a zero byte, after 32 bytes or at the record's end, whichever comes
      // first.
      for (uint64_t at = 24; at < r.Size() && at < 24 + 32 && r.U8(at) != 0; ++at)
        font.Face += AnsiToWide(r.Bytes(at, 1));
      canvas.CreateFont(slots.Take(), font);
      break;
    }
    case metaCreatePatternBrush:
      canvas.CreateBrush(slots.Take(), {0, 0x808080});
      break;
    case metaCreatePalette:
    case metaCreateRegion:
      // Palettes and regions share the object table with pens, brushes and fonts; without a slot
      // for them, later indexes would name the wrong objects.
      canvas.CreateOther(slots.Take());
      break;
    case metaDIBBitBlt:
      // 12 words are 3 of header and 9 parameters. This form has an unused word 4, which shifts
      // the destination one word on from the form with a bitmap.
      if (p.Words() == 12) {  // no bitmap: a pattern operation
        canvas.PatternBlt(DestRect(p[8], p[7], p[6], p[5]), p.U32(0));
      } else {
        DrawDIB(p.Rest(8), p[3], p[2], p[5], p[4], false, DestRect(p[7], p[6], p[5], p[4]), limits,
                canvas);
      }
      break;
    case metaDIBStretchBlt:
      // The same test for 3 + 11 words; here word 6 is the unused one.
      if (p.Words() == 14) {
        canvas.PatternBlt(DestRect(p[10], p[9], p[8], p[7]), p.U32(0));
      } else {
        DrawDIB(p.Rest(10), p[5], p[4], p[3], p[2], false, DestRect(p[9], p[8], p[7], p[6]), limits,
                canvas);
      }
      break;
    case metaStretchDIB:
      DrawDIB(p.Rest(11), p[6], p[5], p[4], p[3], true, DestRect(p[10], p[9], p[8], p[7]), limits,
              canvas);
      break;
    case metaSetDIBToDev:
      // The record holds one size, used for both source and destination, so the bitmap is not
      // scaled.
      DrawDIB(p.Rest(9), p[4], p[3], p[6], p[5], true, DestRect(p[8], p[7], p[6], p[5]), limits,
              canvas);
      break;
    default:
      break;  // records that do not change the picture here
  }
}

}  // namespace

// Answers true only on reaching an end record with the canvas not overflowed. On false `out` may
// already hold sizes and a partly drawn canvas.
bool PlayWMF(std::string_view bytes, const TPDFLimits& limits, TMetafilePlayback& out) {
  try {
    // 22 bytes of placeable header and 18 of the standard metafile header; records start at byte
    // 40.
    if (bytes.size() < 40) return false;
    const TRecordData header(bytes.substr(0, 40));
    if (header.U32(0) != kPlaceableKey) return false;
    const double left = header.I16(6), top = header.I16(8), right = header.I16(10),
                 bottom = header.I16(12);
    const double unitsPerInch = header.U16(14);
    const uint16_t type = header.U16(22), headerWords = header.U16(24);
    // The units per inch are a divisor below, so zero is refused here.
    if ((type != 1 && type != 2) || headerWords != 9 || unitsPerInch == 0) return false;
    if (right <= left || bottom <= top) return false;
    // In hundredths of a millimetre, 2540 to the inch. A box 2880 units wide at 1440 per inch
    // gives 5080, and 192 device pixels.
    out.WidthHiMetric = (right - left) * 2540 / unitsPerInch;
    out.HeightHiMetric = (bottom - top) * 2540 / unitsPerInch;
    // The box shown on a device of 96 pixels per inch, through an anisotropic mapping;
    // records that set the window change what of the drawing the box shows.
    const double deviceW = (right - left) * kDevicePixelsPerInch / unitsPerInch;
    const double deviceH = (bottom - top) * kDevicePixelsPerInch / unitsPerInch;
    out.DeviceWidth = deviceW;
    out.DeviceHeight = deviceH;
    out.Canvas =
        std::make_unique<TMetafileCanvas>(limits, TMFRect{0, 0, deviceW, deviceH},
                                          kDevicePixelsPerInch / 25.4, kDevicePixelsPerInch / 25.4);
    TMetafileCanvas& canvas = *out.Canvas;
    // The mode comes first because GDI honours window and viewport extents only in the scalable
    // mapping modes.
    canvas.SetMapMode(mmAnisotropic);
    canvas.SetWindowOrg({left, top});
    canvas.SetWindowExt({right - left, bottom - top});
    canvas.SetViewportExt({deviceW, deviceH});
    // The canvas and the slot allocator must share this size: a full table makes Take answer the
    // size itself, one past the last valid index.
    const uint16_t objects = header.U16(32);
    canvas.SetObjectTableSize(objects);
    TSlots slots(objects);

    size_t at = 40;
    uint64_t records = 0;
    while (at < bytes.size()) {
      if (bytes.size() - at < 6) return false;
      const TRecordData head(bytes.substr(at, 6));
      // Sizes are stored in words; doubling in 64 bits keeps a huge one from wrapping to a small
      // value that would pass the check below.
      const uint64_t size = uint64_t(head.U32(0)) * 2;
      const uint16_t function = head.U16(4);
      // Every record holds at least its size and function; a smaller one would never advance.
      if (size < 6 || size > bytes.size() - at) return false;
      if (++records > limits.MaxMetafileRecords) return false;
      // The first end record finishes the replay; bytes after it are not looked at.
      if (function == metaEOF) return !canvas.Overflowed();
      Replay(TRecordData(bytes.substr(at, size_t(size))), function, limits, slots, canvas);
      if (canvas.Overflowed()) return false;
      at += size_t(size);
    }
    return false;  // no end record: the file was cut
  } catch (const TRecordTooShort&) {
    return false;
  }
}

}  // namespace tessaly
