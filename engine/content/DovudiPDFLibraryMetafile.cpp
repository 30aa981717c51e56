/*
 * Turns a placeable WMF or an EMF into a form XObject, or measures it without building anything.
 * Both entry points play the whole file onto a canvas through Play, which picks the record reader
 * by the detected format. ImportMetafile then takes the canvas's content text, bitmaps and fonts,
 * builds the streams as drafts, and numbers them at the end with the bitmaps before the form that
 * refers to them.
 */
#include "content/DovudiPDFLibraryMetafile.h"

#include <cmath>

#include "content/DovudiPDFLibraryEMF.h"
#include "content/DovudiPDFLibraryMetafileContent.h"
#include "content/DovudiPDFLibraryWMF.h"
#include "core/DovudiPDFLibraryFilters.h"

namespace tessaly {

namespace {

// 0.01 mm to points, rounded.
int64_t PointsOf(double hiMetric) { return std::llround(hiMetric * 72 / 2540); }

// Succeeds only if the reader accepted the file and left a canvas, so callers may dereference
// playback.Canvas without a test.
bool Play(std::string_view bytes, const TPDFLimits& limits, TMetafilePlayback& playback) {
  if (bytes.size() > limits.MaxImageFileSize) return false;
  const TImageFormat format = DetectImageFormat(bytes);
  const bool played = format == ifWMF   ? PlayWMF(bytes, limits, playback)
                      : format == ifEMF ? PlayEMF(bytes, limits, playback)
                                        : false;
  return played && playback.Canvas;
}

}  // namespace

TMetafileBox MetafileFormBox(double widthPoints, double heightPoints) {
  // Written as a negated comparison so that NaN also falls back to the 1 x 1 box. Otherwise the
  // longer side is the ratio: 200 x 100 points give 2 x 1, and 100 x 200 give 1 x 2.
  if (!(widthPoints > 0) || !(heightPoints > 0)) return {};
  if (heightPoints > widthPoints) return {1.0, heightPoints / widthPoints};
  return {widthPoints / heightPoints, 1.0};
}

bool ReadMetafileSize(std::string_view bytes, const TPDFLimits& limits, TMetafileSize& out) {
  TMetafilePlayback playback;
  if (!Play(bytes, limits, playback)) return false;
  const double w = std::round(playback.DeviceWidth), h = std::round(playback.DeviceHeight);
  // The negated tests refuse NaN too, and the upper bound keeps the casts to int32_t defined. The
  // result is written after the last check, so a refused file leaves out untouched.
  if (!(w >= 1) || !(h >= 1) || w > INT32_MAX || h > INT32_MAX) return false;
  if (!(playback.WidthHiMetric > 0) || !(playback.HeightHiMetric > 0)) return false;
  out.PixelWidth = int32_t(w);
  out.PixelHeight = int32_t(h);
  out.WidthHiMetric = playback.WidthHiMetric;
  out.HeightHiMetric = playback.HeightHiMetric;
  return true;
}

bool ImportMetafile(TPDFImage& image, std::string_view bytes, int32_t options) {
  if (options == -1) return false;  // the facade's rasterising, see the header
  TMetafilePlayback playback;
  if (!Play(bytes, image.Limits(), playback)) return false;
  // 2540 hundredths of a millimetre make one inch or 72 points: a width of 21000 becomes 595. A
  // side of 17 units rounds to 0 points and the file is refused.
  const int64_t w = PointsOf(playback.WidthHiMetric), h = PointsOf(playback.HeightHiMetric);
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  const TMetafileCanvas& canvas = *playback.Canvas;
  TPDFStructure& store = *image.FStructure;

  const TMetafileBox box = MetafileFormBox(double(w), double(h));
  const double boxW = box.Width, boxH = box.Height;
  // The content is scaled to the same box that BBox gets below; the two must agree or the picture
  // would be cropped or leave a margin.
  std::string content = canvas.Content(boxW, boxH);
  const bool compress = image.FCompress == 1;
  if (compress) {
    content = FlateCompress(content);
    if (content.empty()) return false;
  }
  TPDFStream* form = image.NewDraftStream(std::move(content));
  TPDFDictionary* dict = form->FDictionary;
  dict->Add("Type", store.NewCommonName("XObject"));
  dict->Add("Subtype", store.NewCommonName("Form"));
  dict->Add("FormType", store.NewNumeric(1));
  dict->Add("BBox", store.NewDoubleArray({0, 0, boxW, boxH}));
  dict->Add("Matrix", store.NewIntArray({1, 0, 0, 1, 0, 0}));
  if (compress) dict->Add("Filter", store.NewCommonName("FlateDecode"));

  // The bitmaps met in the records, as image XObjects of the form.
  std::vector<TPDFStream*> bitmaps;
  for (const TMFImage& picture : canvas.Images()) {
    // These samples are declared DeviceRGB with 8 bits, which has no row padding, so the bitmap
    // must be RGB with a stride of exactly three times its width.
    const TPDFBitmap& b = picture.Bitmap;
    std::string samples;
    samples.reserve(size_t(b.Width()) * 3 * size_t(b.Height()));
    for (int32_t y = 0; y < b.Height(); ++y)
      samples.append(reinterpret_cast<const char*>(b.Row(y)), b.Stride());
    if (compress) {
      samples = FlateCompress(samples);
      // Returning here is still clean: nothing is numbered yet, and NewImageFromStream frees the
      // drafts made so far.
      if (samples.empty()) return false;
    }
    TPDFStream* stream = image.NewImageStream(std::move(samples), b.Width(), b.Height());
    stream->FDictionary->Add("ColorSpace", store.NewCommonName("DeviceRGB"));
    stream->FDictionary->Add("BitsPerComponent", store.NewNumeric(8));
    if (compress) stream->FDictionary->Add("Filter", store.NewCommonName("FlateDecode"));
    bitmaps.push_back(stream);
  }

  // Nothing can fail from here on: number the objects.
  TPDFDictionary* resources = store.NewDictionary();
  // The streams were made in the order of canvas.Images(), so index i pairs each reference with
  // the name that the content uses to draw it.
  if (!bitmaps.empty()) {
    TPDFDictionary* xobjects = store.NewDictionary();
    for (size_t i = 0; i < bitmaps.size(); ++i) {
      TPDFIndRef* ref = image.Register(bitmaps[i]);
      xobjects->Add(canvas.Images()[i].Name, ref);
      image.FIncludedBitmaps.push_back(ref);
    }
    resources->Add("XObject", xobjects);
  }
  if (!canvas.Fonts().empty()) {
    TPDFDictionary* fonts = store.NewDictionary();
    // The fonts are written as direct dictionaries inside the resources and need no object
    // numbers. They name standard fonts, so nothing is embedded, and WinAnsiEncoding matches the
    // codes that the canvas writes for text.
    for (const TMFFontResource& font : canvas.Fonts()) {
      TPDFDictionary* f = store.NewDictionary();
      f->Add("Type", store.NewCommonName("Font"));
      f->Add("Subtype", store.NewCommonName("Type1"));
      f->Add("BaseFont", store.NewName(font.BaseFont));
      f->Add("Encoding", store.NewCommonName("WinAnsiEncoding"));
      fonts->Add(font.Name, f);
    }
    resources->Add("Font", fonts);
  }
  dict->Add("Resources", resources);

  image.FImageType = 6;
  // The picture's size in points is kept here, because the form's own box holds just its
  // proportions.
  image.FWidth = int32_t(w);
  image.FHeight = int32_t(h);
  image.FEMFImageType = 0;
  // The form is numbered last, when its Resources entry is complete.
  image.SetDrawnObject(form, image.Register(form));
  return true;
}

}  // namespace tessaly
