#include "CliSign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliBatch.h"
#include "CliFailures.h"
#include "CliImage.h"
#include "CliInput.h"
#include "CliMessages.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliPrompt.h"
#include "CliSupport.h"
#include "CliTimestampOptions.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibrarySignedFields.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// Names tried for a new field when none is given.
constexpr int kMaxDefaultFieldNames = 100;

// The largest page a PDF may have is 200 inches wide; a field cannot lie further out, and
// numbers beyond it are mistakes (1e300 would be written with 301 digits).
constexpr double kMaxPagePoints = 14400;
// An image is placed at 0.75 point per pixel, as watermark places it.
constexpr double kPointsPerPixel = 0.75;

// A rectangle: lower-left corner and size, in points.
struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
};

// "X,Y,W,H" as four finite numbers within a page's reach, the size positive.
bool ParseRect(const std::string& text, Rect& out) {
  double v[4];
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && in.get() != ',') return false;
    if (!(in >> v[i]) || !std::isfinite(v[i]) || std::abs(v[i]) > kMaxPagePoints) return false;
  }
  out = {v[0], v[1], v[2], v[3]};
  return in.peek() == std::char_traits<char>::eof() && out.W > 0 && out.H > 0;
}

// A page as a reader shows it: the crop box (within the media box) turned by /Rotate.
struct ViewedPage {
  double Left = 0, Bottom = 0, Right = 0, Top = 0;  // the visible box in default user space
  int Rotate = 0;                                   // 0, 90, 180 or 270, clockwise
  double Width() const { return Rotate % 180 == 0 ? Right - Left : Top - Bottom; }
  double Height() const { return Rotate % 180 == 0 ? Top - Bottom : Right - Left; }
};

// The visible box and turn of page `page` of `pdf`'s document; false when the page cannot
// be found or shows no area.
bool ReadViewedPage(TDovudiPDFLibrary1112& pdf, int32_t page, ViewedPage& out) {
  if (pdf.SelectPage(page) != 1) return false;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  TPDFPageTree& tree = *doc.FPageTree;
  auto box = [&](std::string_view name, int side) { return tree.PageBoxProperties(name, side); };
  out.Left = std::max(box("CropBox", pdLeft), box("MediaBox", pdLeft));
  out.Bottom = std::max(box("CropBox", pdBottom), box("MediaBox", pdBottom));
  out.Right = std::min(box("CropBox", pdRight), box("MediaBox", pdRight));
  out.Top = std::min(box("CropBox", pdTop), box("MediaBox", pdTop));
  out.Rotate = ((doc.PageRotation() % 360) + 360) % 360 / 90 * 90;
  return out.Right > out.Left && out.Top > out.Bottom;
}

// A rectangle on the page as viewed (its lower-left corner counted from the visible
// page's lower-left corner) in the page's default user space, where the field lives.
Rect ToUserSpace(const ViewedPage& page, const Rect& viewed) {
  const double x0 = viewed.X, y0 = viewed.Y, x1 = viewed.X + viewed.W, y1 = viewed.Y + viewed.H;
  switch (page.Rotate) {
    case 90:
      return {page.Right - y1, page.Bottom + x0, viewed.H, viewed.W};
    case 180:
      return {page.Right - x1, page.Top - y1, viewed.W, viewed.H};
    case 270:
      return {page.Left + y0, page.Top - x1, viewed.H, viewed.W};
    default:
      return {page.Left + x0, page.Bottom + y0, viewed.W, viewed.H};
  }
}

// Imports the whole image, as the signature's appearance will, and answers its size in
// points; a message and the exit code when it cannot be used (also a truncated file,
// which a look at its header would pass).
std::optional<int> CheckSignatureImage(const std::string& image, double& width, double& height) {
  const std::string problem = ImageFileProblem(image);
  if (!problem.empty()) return Fail(image, problem);
  TDovudiPDFLibrary1112 pdf;
  if (!pdf.AddImageFromFile(FileNameToWide(image), 6) || pdf.ImageWidth() < 1 ||
      pdf.ImageHeight() < 1)
    return Fail(
        image,
        "is no image Tessaly can import (JPEG, PNG, BMP, GIF, TIFF, WMF, EMF), or it is damaged");
  width = pdf.ImageWidth() * kPointsPerPixel;
  height = pdf.ImageHeight() * kPointsPerPixel;
  return std::nullopt;
}

// Where the field goes, in default user space: --rect on the page as viewed, or without
// it the image's size (made smaller to fit, if need be) in the viewed page's top-left
// corner. A field that would not lie wholly on the visible page is refused: the image
// must show. Answers the exit code on failure.
std::optional<int> PlaceField(const Input& input, const std::string& password, int32_t page,
                              const std::optional<Rect>& asked, double imageWidth,
                              double imageHeight, Rect& field) {
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, input, password)) return *failed;
  ViewedPage view;
  if (!ReadViewedPage(pdf, page, view))
    return Fail(input.Shown(), "has no page " + std::to_string(page) + " with a visible area");
  Rect viewed;
  if (asked) {
    viewed = *asked;
    constexpr double kSlack = 0.01;  // rounding of the numbers as written
    if (viewed.X < -kSlack || viewed.Y < -kSlack || viewed.X + viewed.W > view.Width() + kSlack ||
        viewed.Y + viewed.H > view.Height() + kSlack)
      return Fail("--rect", "does not lie on page " + std::to_string(page) + ", which shows " +
                                FormatPDFNumber(view.Width(), 2) + " x " +
                                FormatPDFNumber(view.Height(), 2) +
                                " points; the field would not be seen");
  } else {
    const double scale = std::min({1.0, view.Width() / imageWidth, view.Height() / imageHeight});
    viewed.W = imageWidth * scale;
    viewed.H = imageHeight * scale;
    viewed.X = 0;
    viewed.Y = view.Height() - viewed.H;
  }
  field = ToUserSpace(view, viewed);
  return std::nullopt;
}

// A damaged source that carries no signatures is signed through a full copy the reader
// repaired (as the window signs through a rewritten copy); answers the copy's bytes, or
// none when the source cannot be repaired. One that carries signatures is refused with
// `refused` set: a rewrite would break them.
std::optional<std::string> RepairedCopy(const Input& input, const std::string& password,
                                        bool& refused) {
  refused = false;
  TDovudiPDFLibrary1112 pdf;
  const std::u16string password16 = UTF8ToWide(password);
  const int32_t loaded = input.IsStandardInput()
                             ? pdf.LoadFromString(input.Bytes(), password16)
                             : pdf.LoadFromFile(FileNameToWide(input.Name()), password16);
  if (loaded != 1) return std::nullopt;
  if (HasSignedField(*pdf.SelectedDocumentObject())) {
    refused = true;
    Fail(input.Shown(),
         "cannot be signed: its cross-reference data is damaged, and signing a repaired copy "
         "would break the signatures it already carries");
    return std::nullopt;
  }
  std::string bytes = pdf.SaveToString();
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// The options of a PAdES signature: its digest, time stamp and validation data.
struct PadesOptions {
  std::string Digest;  // empty for the key's default
  bool Ltv = false;
  TimestampOptions Timestamp;
};

std::optional<int> ReadPadesOptions(const CommandLine& line, int32_t subFilter,
                                    PadesOptions& options) {
  if (auto value = line.Value("--digest")) {
    if (*value != "sha256" && *value != "sha384" && *value != "sha512")
      return UsageError("sign", "--digest takes sha256, sha384 or sha512");
    options.Digest = *value;
  }
  if (auto code = ReadTimestampOptions("sign", line, options.Timestamp)) return code;
  options.Ltv = line.Has("--ltv");
  if (!options.Ltv && (line.Has("--crl") || line.Has("--ocsp-response") || line.Has("--no-fetch")))
    return UsageError("sign", "--crl, --ocsp-response and --no-fetch go with --ltv");
  if (subFilter != 3 && (line.Has("--digest") || line.Has("--tsa") || options.Ltv))
    return UsageError(
        "sign", "--digest, --tsa and --ltv belong to PAdES signatures; leave out --subfilter");
  return std::nullopt;
}

// The PAdES options handed to the signing process.
void ApplyPadesOptions(TDovudiPDFLibrary1112& pdf, int32_t process, const PadesOptions& options) {
  pdf.SetSignProcessDigest(process, options.Digest);
  SetTimestampServer(pdf, process, options.Timestamp);
  if (options.Ltv) {
    pdf.SetSignProcessLongTermValidation(process, options.Timestamp.Fetch ? 1 : 0);
    AddRevocationFiles(pdf, process, options.Timestamp);
  }
}

// A key on a smart card or token instead of a PFX file.
struct TokenOptions {
  std::string Module, Token, KeyLabel, KeyId, Pin;
};

std::optional<int> ReadTokenOptions(const CommandLine& line, std::optional<TokenOptions>& token) {
  const std::optional<std::string> module = line.Value("--pkcs11-module");
  const bool pfx = line.Has("--pfx");
  if (!module) {
    if (!pfx)
      return UsageError("sign", "give the certificate with --pfx FILE or --pkcs11-module PATH");
    for (const char* option : {"--token", "--key-label", "--key-id", "--pin", "--pin-file"})
      if (line.Has(option))
        return UsageError("sign", std::string(option) + " belongs to --pkcs11-module");
    return std::nullopt;
  }
  if (pfx) return UsageError("sign", "--pfx and --pkcs11-module cannot be given together");
  TokenOptions options;
  options.Module = *module;
  options.Token = line.Value("--token").value_or("");
  options.KeyLabel = line.Value("--key-label").value_or("");
  options.KeyId = line.Value("--key-id").value_or("");
  if (!options.KeyId.empty() && Pkcs11IdFromHex(options.KeyId).empty())
    return UsageError("sign",
                      "--key-id takes the key's id in hex digits (tessaly-cli tokens lists them)");
  std::optional<std::string> pin;
  if (auto code = ReadSecret("sign", line, "--pin", "--pin-file", pin)) return code;
  if (!pin && CanPrompt())
    pin = PromptSecret("PIN of the token" + (options.Token.empty() ? "" : " " + options.Token) +
                       ": ");
  if (!pin) return UsageError("sign", "the token's PIN is needed: give --pin-file F (or --pin P)");
  options.Pin = std::move(*pin);
  token = std::move(options);
  return std::nullopt;
}

int SignFailure(int32_t code, const Input& input, const std::string& output, const std::string& pfx,
                const std::string& field, int32_t page, const std::string& password,
                const std::string& problem, int32_t subFilter) {
  const std::string in = input.Shown();
  switch (code) {
    case 2:
      return Fail(in, "no such file");
    case 3: {
      const std::string problem = input.Problem();
      return Fail(in, problem.empty() ? "cannot be read" : problem);
    }
    case 4: {
      const std::string problem = input.IsStandardInput() ? std::string() : input.Problem();
      if (!problem.empty()) return Fail(in, problem);
      return Fail(
          in,
          "cannot be signed as it stands: its cross-reference data is damaged (tessaly-cli rewrite "
          "repairs it), it is encrypted with a method Tessaly does not support, or it is encrypted "
          "and " +
              std::string(password.empty() ? "needs --password or --password-file"
                                           : "the password is wrong"));
    }
    case 5:
      return Fail(pfx, "no such certificate file");
    case 6:
      return Fail(pfx, "cannot be read");
    case 7:
      return Fail(pfx, "the certificate password is wrong");
    case 8:
      return Fail(pfx, "is not a PFX (PKCS #12) certificate file");
    case 9:
      return Fail(pfx, "holds no certificate together with its private key");
    case 10:
      return Fail(output, WriteFailure(output));
    case 11:
      return Fail(in, "the certificate could not make a signature that fits the file");
    case 13:
      return Fail(in, "the field \"" + field +
                          "\" already holds a signature or is no signature field; "
                          "choose another --field");
    case 14:
      return Fail(in, "has no page " + std::to_string(page));
    case 15:
      if (subFilter != 3)
        return Fail(pfx,
                    "holds an RSA-PSS key, which the adbe.pkcs7 forms cannot name; sign without "
                    "--subfilter "
                    "(PAdES); nothing was written");
      return Fail(
          pfx,
          "holds a key of a kind Tessaly cannot make a PAdES signature with (RSA, RSA-PSS and "
          "ECDSA keys can); nothing was written");
    case 16:
      return Fail(in, "no time stamp: " + problem + "; nothing was written");
    case 17:
      return Fail(in, "no long-term validation data: " + problem + "; nothing was written");
    case 25:
      return SourceChanged(input);
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
      return Fail(pfx, problem + "; nothing was written");
    default:
      return Fail(in, "the engine failed (sign answered " + std::to_string(code) + ")");
  }
}

}  // namespace

int RunSign(int argc, char** argv) {
  CommandLine line;
  std::vector<std::string> valueOptions = {
      "-o",         "--pfx",           "--pfx-password", "--pfx-password-file",
      "--field",    "--reason",        "--location",     "--contact",
      "--image",    "--page",          "--rect",         "--subfilter",
      "--password", "--password-file", "--digest",       "--pkcs11-module",
      "--token",    "--key-label",     "--key-id",       "--pin",
      "--pin-file"};
  valueOptions.insert(valueOptions.end(), kTimestampValueOptions.begin(),
                      kTimestampValueOptions.end());
  valueOptions.insert(valueOptions.end(), kValidationValueOptions.begin(),
                      kValidationValueOptions.end());
  if (auto code = ParseSingleOrBatch("sign", argc, argv, valueOptions,
                                     {"--quiet", "--ltv", "--no-fetch"}, true, line))
    return *code;
  std::optional<TokenOptions> token;
  if (auto code = ReadTokenOptions(line, token)) return *code;
  // What failures name: the certificate file, or the token's module.
  const std::string signer = token ? token->Module : *line.Value("--pfx");
  std::optional<std::string> pfxPassword, password;
  if (auto code = ReadSecret("sign", line, "--pfx-password", "--pfx-password-file", pfxPassword))
    return *code;
  if (auto code = ReadSecret("sign", line, "--password", "--password-file", password)) return *code;
  // PAdES baseline unless one of the two older forms is asked for.
  int32_t subFilter = 3;
  if (auto value = line.Value("--subfilter")) {
    if (*value == "sha1")
      subFilter = 1;
    else if (*value == "detached")
      subFilter = 2;
    else if (*value == "pades")
      subFilter = 3;
    else
      return UsageError("sign", "--subfilter takes pades, sha1 or detached");
  }
  PadesOptions pades;
  if (auto code = ReadPadesOptions(line, subFilter, pades)) return *code;
  int32_t page = 1;
  if (auto value = line.Value("--page")) {
    try {
      size_t used = 0;
      page = std::stoi(*value, &used);
      if (used != value->size() || page < 1) throw std::invalid_argument("page");
    } catch (const std::exception&) {
      return UsageError("sign", "--page takes a page number from 1");
    }
  }
  std::optional<Rect> asked;
  if (auto text = line.Value("--rect")) {
    asked.emplace();
    if (!ParseRect(*text, *asked))
      return UsageError("sign",
                        "--rect takes X,Y,W,H in points, the size above 0 and no number beyond " +
                            FormatPDFNumber(kMaxPagePoints, 0));
  }

  // Each file gets its own facade and signing process: nothing is shared between workers.
  auto signOne = [&](Input& input, const std::string& output) {
    if (auto code = CheckOutput(input, output)) return *code;
    TDovudiPDFLibrary1112 pdf;
    // The engine signs invisibly when the image cannot be used; someone who asked for one
    // would rather hear why.
    double imageWidth = 0, imageHeight = 0;
    if (auto image = line.Value("--image"))
      if (auto failed = CheckSignatureImage(*image, imageWidth, imageHeight)) return *failed;
    if (input.IsStandardInput() && !input.ReadStandardInput()) return kExitFailure;
    // A visible field is placed on the page as viewed.
    std::optional<Rect> field;
    if (line.Has("--image") || asked) {
      field.emplace();
      if (auto failed = PlaceField(input, password.value_or(""), page, asked, imageWidth,
                                   imageHeight, *field))
        return *failed;
    }

    const std::u16string sourcePassword = UTF8ToWide(password.value_or(""));
    const std::optional<std::string> givenField = line.Value("--field");
    std::string fieldName;
    std::string problem;
    std::string signedBytes;
    std::optional<std::string> repaired;
    // Signs into the given field, or the first free default name; answers the engine's code.
    auto signIntoFirstFreeField = [&]() {
      int32_t code = 0;
      for (int n = 1; n <= (givenField ? 1 : kMaxDefaultFieldNames); ++n) {
        fieldName = givenField ? *givenField : "Signature" + std::to_string(n);
        const int32_t process =
            repaired ? pdf.NewSignProcessFromString(*repaired, sourcePassword)
            : input.IsStandardInput()
                ? pdf.NewSignProcessFromString(input.Bytes(), sourcePassword)
                : pdf.NewSignProcessFromFile(FileNameToWide(input.Name()), sourcePassword);
        if (process == 0) return int32_t(2);
        if (token)
          pdf.SetSignProcessToken(process, FileNameToWide(token->Module), UTF8ToWide(token->Token),
                                  UTF8ToWide(token->KeyLabel), token->KeyId,
                                  UTF8ToWide(token->Pin));
        else
          pdf.SetSignProcessPFXFromFile(process, FileNameToWide(signer),
                                        UTF8ToWide(pfxPassword.value_or("")));
        pdf.SetSignProcessInfo(process, UTF8ToWide(line.Value("--reason").value_or("")),
                               UTF8ToWide(line.Value("--location").value_or("")),
                               UTF8ToWide(line.Value("--contact").value_or("")));
        pdf.SetSignProcessField(process, UTF8ToWide(fieldName));
        pdf.SetSignProcessFieldPage(process, page);
        pdf.SetSignProcessSubFilter(process, subFilter);
        if (subFilter == 3) ApplyPadesOptions(pdf, process, pades);
        if (field)
          pdf.SetSignProcessFieldBounds(process, field->X, field->Y + field->H, field->W, field->H);
        // Option 6 keeps a PNG's transparency, so the page shows through the signature image.
        if (auto image = line.Value("--image"))
          pdf.SetSignProcessFieldImageFromFile(process, FileNameToWide(*image), 6);
        code = FinishSignProcess(pdf, process, output, signedBytes, problem);
        if (code != 13 || givenField) break;
      }
      return code;
    };
    int32_t code = signIntoFirstFreeField();
    if (code == 4) {
      bool refused = false;
      repaired = RepairedCopy(input, password.value_or(""), refused);
      if (refused) return kExitFailure;
      if (repaired) code = signIntoFirstFreeField();
    }
    if (code != 1)
      return SignFailure(code, input, output, signer, fieldName, page, password.value_or(""),
                         problem, subFilter);
    if (output == "-") {
      if (std::fwrite(signedBytes.data(), 1, signedBytes.size(), stdout) != signedBytes.size() ||
          std::fflush(stdout) != 0)
        return Fail("standard output", "cannot be written");
      return kExitOkay;
    }
    std::string details = "field \"" + fieldName + "\"";
    if (repaired)
      details += ", from a repaired full copy of the source (its cross-reference data is damaged)";
    if (!line.Has("--quiet")) PrintResult(stdout, "signed", output, details);
    return kExitOkay;
  };
  if (IsBatch(line)) return RunBatch("sign", line, signOne);
  Input input(line.Files.front());
  return signOne(input, *line.Value("-o"));
}

}  // namespace tessaly::cli
