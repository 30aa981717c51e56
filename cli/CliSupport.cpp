#include "CliSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

namespace fs = std::filesystem;

std::string DescribeEngineCode(int32_t code) {
  switch (code) {
    case 0: return "the file could not be opened";
    case 401: return "the input file is missing or not a readable PDF";
    case 402: return "the output file exists and cannot be replaced";
    case 403: return "the output file cannot be written";
    case 404: return "the password is wrong";
    case 405: return "the input is not encrypted";
    case 406: return "the input is already encrypted";
    case 407: return "the strength must be 0 to 4";
    case 408: return "bad permissions value";
    case 409: return "the input file's structure cannot be read";
    case 999: return "writing produced nothing";
    default: return "engine failure";
  }
}

int EngineFailure(const std::string& what, const std::string& file, int32_t code) {
  std::fprintf(stderr, "tessaly-cli: %s %s: engine error %d (%s)\n", what.c_str(), file.c_str(), int(code),
               DescribeEngineCode(code).c_str());
  return kExitFailure;
}

bool ReadFirstLine(const std::string& path, std::string& line) {
  line.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tessaly-cli: cannot read password file %s\n", path.c_str());
    return false;
  }
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return true;
}

bool ReadPassword(const std::optional<std::string>& password, const std::optional<std::string>& passwordFile,
                  std::string& out) {
  out.clear();
  if (password) {
    out = *password;
    return true;
  }
  return !passwordFile || ReadFirstLine(*passwordFile, out);
}

std::optional<int> LoadInput(TDovudiPDFLibrary1112& pdf, const std::string& file, const std::string& password) {
  if (!pdf.LoadFromFile(UTF8ToWide(file), UTF8ToWide(password)))
    return EngineFailure("cannot load", file, pdf.LastErrorCode());
  return std::nullopt;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : RepairUTF8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
          out += escaped;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += c < 0x20 || c == 0x7F ? '?' : char(c);
  return out;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  ec.clear();
  const fs::path left = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path right = fs::weakly_canonical(b, ec);
  if (ec) return false;
  return left == right;
}

}  // namespace tessaly::cli
