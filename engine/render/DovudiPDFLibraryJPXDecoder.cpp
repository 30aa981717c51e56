/*
 * Turns JPEG 2000 data held in memory into rows of interleaved 8-bit samples. OpenJPXImage makes a
 * TJPXRows and calls Open once, which takes OpenJPEG from the header to the finished image and
 * then prepares a TComponentReader for each component handed out. ReadRow afterwards just looks
 * samples up, scales them and, for YCC data, converts them to RGB. The read, skip and seek
 * callbacks share a TMemoryStream on Open's stack, so decoding has to end before Open returns.
 * What remains is FImage, which the readers point into.
 */
#include "render/DovudiPDFLibraryJPXDecoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaly {
namespace {

struct TCodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct TStreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct TImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
// OpenJPEG wants the address of the pointer and clears what it finds there. That is the deleter's
// own parameter, so the unique_ptr is not disturbed.
struct TInfoDeleter {
  void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};
using TCodecPtr = std::unique_ptr<opj_codec_t, TCodecDeleter>;
using TStreamPtr = std::unique_ptr<opj_stream_t, TStreamDeleter>;
using TImagePtr = std::unique_ptr<opj_image_t, TImageDeleter>;
using TInfoPtr = std::unique_ptr<opj_codestream_info_v2_t, TInfoDeleter>;

// ------------------------------------------------------------------ reading from memory

struct TMemoryStream {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  // Stays within 0..Size: reads and skips are cut to what is left and a seek beyond Size is
  // refused. Size - Position therefore never wraps.
  uint64_t Position = 0;
};

// OpenJPEG takes -1 as the end of the data, while a short count is normal. With 10 bytes left and
// 64 asked for, 10 are copied and the next call answers -1.
OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* stream = static_cast<TMemoryStream*>(user);
  if (stream->Position >= stream->Size) return OPJ_SIZE_T(-1);
  const uint64_t n = std::min<uint64_t>(count, stream->Size - stream->Position);
  std::memcpy(buffer, stream->Data + stream->Position, size_t(n));
  stream->Position += n;
  return OPJ_SIZE_T(n);
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) {
  auto* stream = static_cast<TMemoryStream*>(user);
  if (count < 0) return -1;
  const uint64_t n = std::min<uint64_t>(uint64_t(count), stream->Size - stream->Position);
  stream->Position += n;
  return OPJ_OFF_T(n);
}

OPJ_BOOL StreamSeek(OPJ_OFF_T position, void* user) {
  auto* stream = static_cast<TMemoryStream*>(user);
  if (position < 0 || uint64_t(position) > stream->Size) return OPJ_FALSE;
  stream->Position = uint64_t(position);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

bool IsJP2File(std::string_view data) {
  // A braced list adds no closing zero, so sizeof is exactly the 12 bytes compared. Data that
  // starts otherwise is opened as a bare codestream.
  static constexpr char kSignature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', '\x87', '\n'};
  return data.size() >= sizeof(kSignature) &&
         std::memcmp(data.data(), kSignature, sizeof(kSignature)) == 0;
}

// ------------------------------------------------------------------ samples

// How one component of the decoded image becomes 8-bit samples on the full grid.
struct TComponentReader {
  const opj_image_comp_t* Component = nullptr;
  // Worked out once in Open, which spares ReadRow a division for each sample.
  std::vector<uint32_t> Column;  // the component's column for each column of the grid
  uint32_t Offset = 0;           // added to signed samples
  uint32_t Max = 255;            // largest sample of the component's precision
  int Precision = 8;
  bool KeepIndex = false;
  uint32_t GridDy = 1;  // the grid's vertical sampling, against the component's dy

  // Maps a grid row to the component's own row. With GridDy 1 and dy 2, grid rows 0 and 1 read row
  // 0, and rows 2 and 3 read row 1. The limit of h - 1 holds the last row when the division runs
  // past it.
  const OPJ_INT32* Line(uint32_t row) const {
    const uint32_t y =
        std::min(uint32_t(uint64_t(row) * GridDy / std::max(Component->dy, 1u)), Component->h - 1);
    return Component->data + size_t(y) * Component->w;
  }
  // The sum is made in 64 bits so that it cannot overflow before the clamp. A 12-bit 4095 becomes
  // 4095 >> 4 = 255, and a 4-bit 5 becomes (5 * 255 + 7) / 15 = 85. Palette indices skip the
  // scaling and are cut at 255.
  uint8_t Scale(OPJ_INT32 sample) const {
    const uint32_t value = uint32_t(std::clamp<int64_t>(int64_t(sample) + Offset, 0, Max));
    if (KeepIndex || Precision == 8) return uint8_t(std::min<uint32_t>(value, 255));
    if (Precision > 8) return uint8_t(value >> (Precision - 8));
    return uint8_t((value * 255 + Max / 2) / Max);
  }
};

class TJPXRows final : public TPDFImageRows {
 public:
  bool Open(std::string_view data, const TPDFJPXOptions& options, const TPDFLimits& limits,
            std::string& error);
  bool ReadRow(uint8_t* row) override;

 private:
  // Owns the samples. The readers hold pointers into its component array, so it must stay in place
  // for as long as rows are read.
  TImagePtr FImage;
  std::vector<TComponentReader> FReaders;  // colour components, then the opacity one
  bool FYCC = false;
  int FNextRow = 0;
};

bool TJPXRows::Open(std::string_view data, const TPDFJPXOptions& options, const TPDFLimits& limits,
                    std::string& error) {
  TMemoryStream memory{reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0};
  // Declared after `memory` and so destroyed before it, as the stream keeps a plain pointer to it.
  TStreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  TCodecPtr codec(opj_create_decompress(IsJP2File(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!stream || !codec) {
    error = "JPEG 2000 decoder could not start";
    return false;
  }
  opj_stream_set_read_function(stream.get(), StreamRead);
  opj_stream_set_skip_function(stream.get(), StreamSkip);
  opj_stream_set_seek_function(stream.get(), StreamSeek);
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  opj_stream_set_user_data_length(stream.get(), memory.Size);
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* header = nullptr;
  if (!opj_setup_decoder(codec.get(), &parameters) ||
      !opj_read_header(stream.get(), codec.get(), &header)) {
    if (header) opj_image_destroy(header);
    error = "JPEG 2000 data has no readable header";
    return false;
  }
  // Owned by the object from here on, so the early returns below need no cleanup of their own.
  FImage.reset(header);
  // Short data decodes as far as it goes.
  opj_decoder_set_strict_mode(codec.get(), OPJ_FALSE);
  if (FImage->numcomps == 0 || FImage->x1 <= FImage->x0 || FImage->y1 <= FImage->y0) {
    error = "JPEG 2000 data has an empty image";
    return false;
  }

  // The resolution to decode, chosen before any sample is allocated.
  int resolutions = 1;
  // One reduction factor applies to the whole image, so the component with the fewest resolutions
  // decides. Without this information the count stays 1 and nothing is halved.
  if (TInfoPtr info{opj_get_cstr_info(codec.get())}; info && info->m_default_tile_info.tccp_info) {
    resolutions = int(info->m_default_tile_info.tccp_info[0].numresolutions);
    for (OPJ_UINT32 c = 1; c < info->nbcomps; ++c)
      resolutions =
          std::min(resolutions, int(info->m_default_tile_info.tccp_info[c].numresolutions));
  }
  const uint64_t fullWidth = FImage->x1 - FImage->x0, fullHeight = FImage->y1 - FImage->y0;
  const int reduce = ImageHalvings(fullWidth, fullHeight, options.WantedWidth, options.WantedHeight,
                                   std::max(resolutions - 1, 0), limits.MaxRenderImagePixels);
  // Rounded up, as OpenJPEG sizes reduced images: 1001 columns at reduce 2 give (1001 + 3) >> 2 =
  // 251.
  const uint64_t width = (fullWidth + (uint64_t(1) << reduce) - 1) >> reduce;
  const uint64_t height = (fullHeight + (uint64_t(1) << reduce) - 1) >> reduce;
  // A palette turns one component into three, so at least three are counted.
  const uint64_t components = std::max<uint64_t>(FImage->numcomps, 3);
  // A decoded sample takes 4 bytes. Dividing the limit avoids a product that might overflow:
  // 120,000,000 bytes and 3 components allow 10,000,000 pixels.
  if (width * height > limits.MaxJPXSampleBytes / 4 / components) {
    error = "JPEG 2000 image is too large to decode";
    return false;
  }
  // Has to come after the header is read and before opj_decode, which allocates the samples at the
  // chosen size.
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(reduce))) {
    error = "JPEG 2000 data cannot be decoded at a lower resolution";
    return false;
  }
  if (!opj_decode(codec.get(), stream.get(), FImage.get())) {
    error = "JPEG 2000 data does not decode";
    return false;
  }
  opj_end_decompress(codec.get(), stream.get());

  // Which components are colour and which opacity.
  const opj_image_t& image = *FImage;
  std::vector<int> colour, alpha;
  // Looked at after decoding, because applying a palette changes the component array and its
  // count.
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (comp.w == 0 || comp.h == 0 || !comp.data) {
      error = "JPEG 2000 data has an empty component";
      return false;
    }
    (comp.alpha ? alpha : colour).push_back(int(c));
  }
  int count = options.ColorComponents;
  // The dictionary's count wins when the data has that many colour components. Otherwise the
  // data's colour space decides, then the number of components: two unmarked ones without a known
  // space give 1 colour, and the second becomes opacity below.
  if (count <= 0 || count > int(colour.size())) {
    count = image.color_space == OPJ_CLRSPC_GRAY                         ? 1
            : image.color_space == OPJ_CLRSPC_CMYK && colour.size() >= 4 ? 4
            : colour.size() >= 3                                         ? 3
                                                                         : 1;
    if (count > int(colour.size())) count = int(colour.size());
  }
  // An extra component past the colour ones, unmarked, is the opacity of data written
  // without a channel definition.
  if (alpha.empty() && int(colour.size()) == count + 1) alpha.push_back(colour.back());
  if (count == 0) {
    error = "JPEG 2000 data has no colour component";
    return false;
  }
  // Drops surplus colour components. The opacity index was copied to `alpha` before this, so it
  // survives the cut.
  colour.resize(size_t(count));
  std::vector<int> used = colour;
  if (options.WantAlpha && !alpha.empty()) used.push_back(alpha.front());

  // The grid is that of the finest component; coarser ones repeat their samples.
  const opj_image_comp_t* finest = &image.comps[used.front()];
  for (int c : used)
    if (image.comps[c].dx < finest->dx) finest = &image.comps[c];
  Width = int(finest->w);
  Height = int(finest->h);
  const uint32_t gridDx = std::max(finest->dx, 1u), gridDy = std::max(finest->dy, 1u);
  for (size_t i = 0; i < used.size(); ++i) {
    const opj_image_comp_t& comp = image.comps[used[i]];
    TComponentReader reader;
    reader.Component = &comp;
    reader.Precision = int(std::clamp<OPJ_UINT32>(comp.prec, 1, 31));
    reader.Max = uint32_t((uint64_t(1) << reader.Precision) - 1);
    // Moves signed samples to start at 0: at 8 bits the offset is 128, so -128 becomes 0 and 127
    // becomes 255.
    reader.Offset = comp.sgnd ? uint32_t(1) << (reader.Precision - 1) : 0;
    reader.KeepIndex = options.KeepIndices && i < colour.size();
    reader.GridDy = gridDy;
    reader.Column.resize(size_t(Width));
    const uint32_t dx = std::max(comp.dx, 1u);
    for (uint32_t x = 0; x < uint32_t(Width); ++x)
      reader.Column[x] = std::min(uint32_t(uint64_t(x) * gridDx / dx), comp.w - 1);
    FReaders.push_back(std::move(reader));
  }
  Components = int(FReaders.size());
  Bits = 8;
  // The opacity reader is the last one, so its index equals the number of colour components.
  AlphaComponent = used.size() > colour.size() ? count : -1;
  FYCC = image.color_space == OPJ_CLRSPC_SYCC && count == 3 && !options.KeepIndices;
  return true;
}

// Writes Width * Components bytes with the components of a pixel side by side, and answers false
// once Height rows have been given.
bool TJPXRows::ReadRow(uint8_t* row) {
  if (FNextRow >= Height) return false;
  const uint32_t y = uint32_t(FNextRow++);
  const size_t n = FReaders.size();
  for (size_t c = 0; c < n; ++c) {
    const TComponentReader& reader = FReaders[c];
    const OPJ_INT32* line = reader.Line(y);
    for (uint32_t x = 0; x < uint32_t(Width); ++x)
      row[size_t(x) * n + c] = reader.Scale(line[reader.Column[x]]);
  }
  if (FYCC) {
    for (uint32_t x = 0; x < uint32_t(Width); ++x) {
      uint8_t* pixel = row + size_t(x) * n;
      const double luma = pixel[0], cb = pixel[1] - 128.0, cr = pixel[2] - 128.0;
      // Full-range YCC to RGB, where adding 0.5 before the cast rounds to nearest. Luma 100 with
      // cr 50 gives a red of 100 + 70.1 + 0.5, stored as 170. An opacity sample behind the three
      // colours is left alone.
      pixel[0] = uint8_t(std::clamp(luma + 1.402 * cr + 0.5, 0.0, 255.0));
      pixel[1] = uint8_t(std::clamp(luma - 0.344136 * cb - 0.714136 * cr + 0.5, 0.0, 255.0));
      pixel[2] = uint8_t(std::clamp(luma + 1.772 * cb + 0.5, 0.0, 255.0));
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<TPDFImageRows> OpenJPXImage(std::string_view data, const TPDFJPXOptions& options,
                                            const TPDFLimits& limits, std::string& error) {
  auto rows = std::make_unique<TJPXRows>();
  if (!rows->Open(data, options, limits, error)) return nullptr;
  return rows;
}

}  // namespace tessaly
