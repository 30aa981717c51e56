#include "render/DovudiPDFLibraryDCTDecoder.h"

#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

namespace tessaly {
namespace {

struct TJPEGErrorManager {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

void JPEGErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJPEGErrorManager*>(info->err)->Jump, 1);
}
// Warnings of damaged data are not printed: the decoder goes on or stops by itself.
void JPEGEmitMessage(j_common_ptr, int) {}
void JPEGOutputMessage(j_common_ptr) {}

// The data from memory; where it runs out, a fake end-of-image marker ends the image
// and the shortfall is noted, so the rows decoded from nothing can be left out.
struct TJPEGSource {
  jpeg_source_mgr Manager;
  bool RanOut = false;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<TJPEGSource*>(info->src);
  source->RanOut = true;
  source->Manager.next_input_byte = kEndOfImage;
  source->Manager.bytes_in_buffer = sizeof(kEndOfImage);
  return TRUE;
}

void SourceSkip(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& manager = info->src[0];
  while (size_t(count) > manager.bytes_in_buffer) {
    count -= long(manager.bytes_in_buffer);
    SourceFill(info);
  }
  manager.next_input_byte += count;
  manager.bytes_in_buffer -= size_t(count);
}

class TDCTRows final : public TPDFImageRows {
 public:
  TDCTRows() {
    FInfo.err = jpeg_std_error(&FError.Manager);
    FError.Manager.error_exit = JPEGErrorExit;
    FError.Manager.emit_message = JPEGEmitMessage;
    FError.Manager.output_message = JPEGOutputMessage;
  }
  ~TDCTRows() override {
    if (FCreated) jpeg_destroy_decompress(&FInfo);
  }
  TDCTRows(const TDCTRows&) = delete;
  TDCTRows& operator=(const TDCTRows&) = delete;

  bool Open(std::string_view data, const TPDFDCTOptions& options, const TPDFLimits& limits,
            std::string& error);
  bool ReadRow(uint8_t* row) override;

 private:
  bool ReadHeader();
  bool Start();
  bool ReadScanline(uint8_t* row);

  jpeg_decompress_struct FInfo{};
  TJPEGErrorManager FError{};
  TJPEGSource FSource{};
  long FMaxMemory = 0;  // for libjpeg, from the limits
  bool FCreated = false;
  bool FInvert = false;
  bool FFinished = false;
  // Once the data ran out: the first row not shown (the end of the band of rows being
  // decoded then, which still holds real data), -1 before.
  int64_t FStopAt = -1;
};

// Each call into libjpeg sits alone in a function whose frame holds nothing with a
// destructor, so an error's long jump skips no C++ clean-up.
bool TDCTRows::ReadHeader() {
  if (setjmp(FError.Jump)) return false;
  jpeg_create_decompress(&FInfo);
  FCreated = true;
  FInfo.mem->max_memory_to_use = FMaxMemory;
  FInfo.src = &FSource.Manager;
  return jpeg_read_header(&FInfo, TRUE) == JPEG_HEADER_OK;
}

bool TDCTRows::Start() {
  if (setjmp(FError.Jump)) return false;
  return jpeg_start_decompress(&FInfo) != 0;
}

bool TDCTRows::ReadScanline(uint8_t* row) {
  if (setjmp(FError.Jump)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&FInfo, rows, 1) == 1;
}

bool TDCTRows::Open(std::string_view data, const TPDFDCTOptions& options, const TPDFLimits& limits,
                    std::string& error) {
  FMaxMemory = long(std::min<uint64_t>(limits.MaxJPEGMemory, uint64_t(LONG_MAX)));
  FSource.Manager.init_source = SourceInit;
  FSource.Manager.fill_input_buffer = SourceFill;
  FSource.Manager.skip_input_data = SourceSkip;
  FSource.Manager.resync_to_restart = jpeg_resync_to_restart;
  FSource.Manager.term_source = SourceTerm;
  // Bytes before the start-of-image marker (a line end left after an inline image's ID,
  // say) are skipped, as other readers skip them.
  constexpr size_t kMaxLeadingBytes = 1024;
  const size_t start = data.find("\xFF\xD8");
  if (start != std::string_view::npos && start > 0 && start <= kMaxLeadingBytes)
    data.remove_prefix(start);
  FSource.Manager.next_input_byte = reinterpret_cast<const JOCTET*>(data.data());
  FSource.Manager.bytes_in_buffer = data.size();
  if (!ReadHeader()) {
    error = "JPEG data has no readable header";
    return false;
  }
  const int components = FInfo.num_components;
  if (components != 1 && components != 3 && components != 4) {
    error = "JPEG data has " + std::to_string(components) + " components";
    return false;
  }
  // Adobe's marker says itself whether colours were transformed; without it the
  // dictionary's ColorTransform decides, and then libjpeg's reading of the markers.
  if (!FInfo.saw_Adobe_marker && options.ColorTransform >= 0) {
    if (components == 3) FInfo.jpeg_color_space = options.ColorTransform ? JCS_YCbCr : JCS_RGB;
    if (components == 4) FInfo.jpeg_color_space = options.ColorTransform ? JCS_YCCK : JCS_CMYK;
  }
  FInfo.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // Adobe's writers store CMYK inverted (0 full ink) and mark their files.
  FInvert = options.InvertAdobeCMYK && components == 4 && FInfo.saw_Adobe_marker;
  const int halvings = ImageHalvings(FInfo.image_width, FInfo.image_height, options.WantedWidth,
                                     options.WantedHeight, 3, limits.MaxRenderImagePixels);
  FInfo.scale_num = 1;
  FInfo.scale_denom = 1u << halvings;
  FInfo.dct_method = JDCT_ISLOW;
  if (!Start()) {
    error = "JPEG data does not decode";
    return false;
  }
  Width = int(FInfo.output_width);
  Height = int(FInfo.output_height);
  Components = FInfo.output_components;
  Bits = 8;
  // Data that ran out while the whole of a multi-scan image was read still shows the
  // scans it held; only a shortfall met while rows are read marks rows as missing.
  FSource.RanOut = false;
  return true;
}

bool TDCTRows::ReadRow(uint8_t* row) {
  if (FFinished || FInfo.output_scanline >= FInfo.output_height ||
      (FStopAt >= 0 && int64_t(FInfo.output_scanline) >= FStopAt)) {
    return false;
  }
  if (!ReadScanline(row)) {
    FFinished = true;
    return false;
  }
  if (FSource.RanOut && FStopAt < 0) {
    const int64_t band = int64_t(FInfo.max_v_samp_factor) * FInfo.min_DCT_scaled_size;
    const int64_t current = int64_t(FInfo.output_scanline) - 1;
    FStopAt = band > 0 ? (current / band + 1) * band : current + 1;
  }
  if (FInvert) {
    const size_t count = RowBytes();
    for (size_t i = 0; i < count; ++i) row[i] = uint8_t(255 - row[i]);
  }
  return true;
}

}  // namespace

std::unique_ptr<TPDFImageRows> OpenDCTImage(std::string_view data, const TPDFDCTOptions& options,
                                            const TPDFLimits& limits, std::string& error) {
  auto rows = std::make_unique<TDCTRows>();
  if (!rows->Open(data, options, limits, error)) return nullptr;
  return rows;
}

}  // namespace tessaly
