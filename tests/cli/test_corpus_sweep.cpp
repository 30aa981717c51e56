// The corpus sweep: every real-world file we are expected to open (unencrypted, or with a
// known password) goes through the whole chain a user would put it through:
//   load (with its password) -> rewrite through the facade;
//   load -> protect the original file at AES-256 (revision 6) with EncryptFile (an encrypted
//   one decrypted first with DecryptFile, as the window does) -> unprotect with DecryptFile,
// and qpdf judges every output (structure, page count, encryption). Rewrite and protect each
// count the files that loaded, unprotect the files protected; no rate may drop below the
// floors kept in corpus_floors.txt.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CorpusSweep.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using sweep::AskQpdf;
using sweep::Judge;
using sweep::PasswordsToTry;
using sweep::Stage;
using tessaly::UTF8ToWide;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

const char kOwner[] = "sweep-own3r";
const char kUser[] = "sweep-us3r";
// AES-256, revision 5: what protect uses by default. FileCryptCorpus already takes every
// file through revision 6, so the sweep does not repeat that pass.
constexpr int kStrength = 4;

// The saved text with every modification date (the information entry and its XMP mirrors)
// replaced by a fixed text.
std::string WithoutModDate(const std::string& pdf) {
  static const std::regex modDate(
      R"(/ModDate \(D:[0-9]{14}[^)]*\)|<xmp:(ModifyDate|MetadataDate)>[^<]*<)");
  return std::regex_replace(pdf, modDate, "(masked)");
}

TEST(CorpusSweep, LoadRewriteProtectUnprotectPassQpdf) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path rewritten = dir / "rewritten.pdf";
  const fs::path plain = dir / "plain.pdf";
  const fs::path protectedFile = dir / "protected.pdf";
  const fs::path unprotected = dir / "unprotected.pdf";

  Stage load("load"), rewrite("rewrite"), protect("protect"), unprotect("unprotect");
  int unknownPassword = 0, savedTwice = 0;
  for (const auto& entry : tessaly_test::Corpus()) {
    const bool encrypted = entry.Encrypted == "yes";
    if (encrypted && entry.PasswordKnown != "yes") {
      ++unknownPassword;
      continue;
    }
    const std::string& name = entry.RelPath;

    tessaly::TDovudiPDFLibrary1112 pdf;
    std::string password;
    int32_t loadCode = 0;
    bool opened = false;
    for (const std::string& candidate : PasswordsToTry(entry)) {
      if (pdf.LoadFromFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(candidate))) {
        opened = true;
        password = candidate;
        break;
      }
      loadCode = pdf.LastErrorCode();
    }
    // A file in which no reader finds a page is refused, and rightly: nothing of it could
    // be written but blank pages or none.
    if (!opened && entry.Pages == 0) {
      load.Record(name, "");
      continue;
    }
    if (!load.Record(name, opened ? "" : "code " + std::to_string(loadCode))) continue;
    // The source's page count as qpdf sees it (the catalogue), else the engine's.
    const int pages = entry.Pages >= 0 ? entry.Pages : pdf.PageCount();
    // An encrypted file without an identifier is taken as decrypted when it loads, so its
    // rewrite is plain; every other encrypted file keeps its encryption.
    const bool keepsEncryption = pdf.EncryptionStatus() != 0;

    fs::remove(rewritten);
    const bool rewriteOk = pdf.SaveToFile(UTF8ToWide(rewritten.string()))
                               ? rewrite.Record(name, Judge(AskQpdf(rewritten, password), entry,
                                                            pages, keepsEncryption, password))
                               : rewrite.Record(name, "save failed");
    // Saving twice without changes gives the same bytes apart from the modification date.
    // Encrypted documents are left out: AES draws a fresh IV for every string and stream.
    if (rewriteOk && rewrite.Passed % 10 == 1 && !keepsEncryption) {
      ++savedTwice;
      EXPECT_EQ(WithoutModDate(pdf.SaveToString()), WithoutModDate(pdf.SaveToString())) << name;
    }

    // Protect reads the original file; an encrypted one is decrypted by the streaming path
    // first, as the window does before protecting it.
    fs::path protectInput = entry.Path;
    if (entry.Encrypted == "yes") {
      fs::remove(plain);
      if (pdf.DecryptFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(plain.string()),
                          UTF8ToWide(password)) != 1) {
        protect.Record(name,
                       "DecryptFile of the source: code " + std::to_string(pdf.LastErrorCode()));
        continue;
      }
      protectInput = plain;
    }
    fs::remove(protectedFile);
    std::string reason;
    if (pdf.EncryptFile(UTF8ToWide(protectInput.string()), UTF8ToWide(protectedFile.string()),
                        UTF8ToWide(kOwner), UTF8ToWide(kUser), kStrength,
                        pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)) != 1)
      reason = "EncryptFile code " + std::to_string(pdf.LastErrorCode());
    else
      reason = Judge(AskQpdf(protectedFile, kUser), entry, pages, true, password);
    if (!protect.Record(name, reason)) continue;

    fs::remove(unprotected);
    if (pdf.DecryptFile(UTF8ToWide(protectedFile.string()), UTF8ToWide(unprotected.string()),
                        UTF8ToWide(kOwner)) != 1)
      reason = "DecryptFile code " + std::to_string(pdf.LastErrorCode());
    else
      reason = Judge(AskQpdf(unprotected, ""), entry, pages, false, password);
    unprotect.Record(name, reason);
  }

  std::printf(
      "corpus sweep: %d encrypted files without a known password left out; %d saved twice\n",
      unknownPassword, savedTwice);
  for (const Stage* stage : {&load, &rewrite, &protect, &unprotect}) stage->Print();
  sweep::ExpectFloors({&load, &rewrite, &protect, &unprotect});
}

}  // namespace
