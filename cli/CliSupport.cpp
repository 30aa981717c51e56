#include "CliSupport.h"

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>

#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

namespace fs = std::filesystem;

std::optional<std::string> CommandLine::Value(const std::string& option) const {
  auto found = Values.find(option);
  if (found == Values.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ScanCommandLine(int argc, char** argv, const std::vector<std::string>& valueOptions,
                                           const std::vector<std::string>& flags, CommandLine& line) {
  auto listed = [](const std::vector<std::string>& list, const std::string& option) {
    return std::find(list.begin(), list.end(), option) != list.end();
  };
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string> value;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const std::string key = arg == "--output" ? "-o" : arg;
    if (listed(flags, key) && !value) {
      line.Values[key];
      continue;
    }
    if (!listed(valueOptions, key)) return "unknown option " + arg;
    if (line.Values.count(key)) return arg + " needs one value (given twice)";
    if (!value) {
      if (i + 1 >= argc) return arg + " needs one value";
      value = std::string(argv[++i]);
    }
    line.Values[key] = *value;
  }
  return std::nullopt;
}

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

std::optional<int> LoadInput(TDovudiPDFLibrary1112& pdf, const std::string& file,
                             const std::optional<std::string>& passwordGiven,
                             const std::optional<std::string>& passwordFile) {
  std::string password;
  if (!ReadPassword(passwordGiven, passwordFile, password)) return kExitFailure;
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
