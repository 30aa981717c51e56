// Stream filters as plain byte functions: undoing the decode filters of PDF
// streams and the one encoding the engine writes itself (Flate).
//
// Every decoder owns nothing beyond its answer, runs in time and memory linear
// in its input plus its output, and never throws for bad data: damaged input
// gives the bytes decoded before the damage (or empty where noted). The only
// exception that can escape is std::bad_alloc when memory runs out.
//
// Decoders that can expand their input take `limit`, the largest output they
// may produce. When the output would grow beyond it, decoding stops and the
// answer holds exactly the first `limit` bytes; `truncated`, when given, is set
// to whether that happened (false otherwise), so a document can record it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

struct TPDFFlateParms {
  int Predictor = 1;
  int Colors = 1;
  int BitsPerComponent = 8;
  int Columns = 1;
};

struct TPDFLZWParms : TPDFFlateParms {
  int EarlyChange = 1;
};

// What a caller knows of a decode. ExpectedSize: the output it expects (0 when unknown),
// so that the output is allocated once; a wrong value costs time only, never the answer.
// Interrupt: asked every few megabytes of output; when it answers true, decoding stops
// there and the answer holds what came out so far, marked truncated (a page being drawn
// stops decoding when its time is up).
struct TPDFDecodeHints {
  uint64_t ExpectedSize = 0;
  const std::function<bool()>* Interrupt = nullptr;
};

// zlib stream (header and Adler-32) of `data` at zlib's default level. Empty
// input, or a zlib failure, answers empty.
std::string FlateCompress(std::string_view data);

// Inflates a zlib stream. The end of the stream, a request for a preset
// dictionary, a data error (including a bad Adler-32 checksum after all data)
// and input that runs out all end decoding and keep the bytes produced so far.
// Empty input, or any other zlib failure, answers empty. `damaged` tells whether the data
// did not inflate cleanly to its end (a data error, a bad checksum, input that runs out).
std::string FlateDecompress(std::string_view data, uint64_t limit, bool* truncated = nullptr,
                            const TPDFDecodeHints& hints = {}, bool* damaged = nullptr);

// Undoes a Flate predictor on decompressed data. Predictor below 2: the data as
// it is. 2: TIFF horizontal differencing for 1, 2, 4, 8 and 16 bits per
// component (other sizes leave rows unchanged). 10 and above: PNG filters,
// each stored row led by its own tag byte (0 None, 1 Sub, 2 Up, 3 Average,
// 4 Paeth; other tags leave the row unchanged). Other values leave rows
// unchanged. A short last row is completed with zero bytes when a row is no longer
// than the data or 64 KiB (else it stays short, so the output is bounded by the
// data). Parameters that
// give no row (a Colors, BitsPerComponent or Columns of 0 or less) answer the
// data unchanged.
std::string UndoFlatePredictor(std::string_view data, const TPDFFlateParms& parms, uint64_t limit,
                               bool* truncated = nullptr);

// Variable-width LZW (9 to 12 bit codes, most significant bit first, 256
// clears, 257 ends, 4096 table entries), growing the code width one code early
// when EarlyChange is not 0. A code that is not yet defined ends decoding and
// keeps the output; trailing bits too few for a whole code are padding.
// Predictor 2 with 8 bits per component is then undone byte-wise within rows
// of Columns x Colors bytes; other predictors of 2 and above are undone as for
// Flate data.
std::string LZWDecode(std::string_view data, const TPDFLZWParms& parms, uint64_t limit,
                      bool* truncated = nullptr);

// RunLengthDecode: a length byte n below 128 copies the next n + 1 bytes
// (fewer when the data ends), above 128 repeats the next byte 257 - n times,
// and 128 ends the data.
std::string RunLengthDecode(std::string_view data, uint64_t limit, bool* truncated = nullptr);

// ASCII base-85. Characters "!" to "u" and "~" count, "z" counts as five "!",
// everything else is skipped; the data ends just after the first "~>". Data
// whose counted characters do not end in "~>" answers empty. A group worth
// more than 4294967295 gives four zero bytes; a final partial group of n
// characters (2 to 4) gives n - 1 bytes, a single one nothing.
std::string ASCII85Decode(std::string_view data, uint64_t limit, bool* truncated = nullptr);

// Hexadecimal: the letters and digits up to the end marker ">" (or the end of
// the data) are taken in pairs, an odd last one completed with "0"; a pair that
// is not hexadecimal gives the byte 0. Everything else is skipped. The output
// is at most half the input, so there is no limit.
std::string ASCIIHexDecode(std::string_view data);

// Whether `data` is a whole zlib stream of no bytes (the compressed content of many
// blank pages), as opposed to data that inflates to nothing because it is damaged.
bool IsEmptyFlateStream(std::string_view data);

struct TPDFFilterStep {
  std::string Name;
  bool HasParms = false;
  TPDFLZWParms Parms;
};

// Applies the decode filters in order: FlateDecode (Fl), LZWDecode (LZW),
// RunLengthDecode (RL), ASCII85Decode (A85) and ASCIIHexDecode (AHx). Any other
// name (image filters, Crypt, unknown) leaves the bytes as they are. `limit`
// bounds every step's output, passed-on bytes included, so no intermediate
// stage holds more; `truncated` is set when any step was cut. `damage`, when given, names
// the first filter whose data did not decode cleanly (FlateDecode only; other filters keep
// what they read without telling); empty when none.
std::string ApplyFilterChain(std::string data, const std::vector<TPDFFilterStep>& steps,
                             uint64_t limit, bool* truncated = nullptr,
                             const TPDFDecodeHints& hints = {}, std::string* damage = nullptr);

}  // namespace tessaly
