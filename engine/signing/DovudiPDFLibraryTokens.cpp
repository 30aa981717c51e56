/*
 * Builds the token report by opening a session on each initialised token in turn. A failure on one
 * token is kept in its own entry and the loop goes on, while a module that does not load ends the
 * report at once.
 */
#include "signing/DovudiPDFLibraryTokens.h"

#include <memory>

namespace tessaly {

TPDFTokenReport ListTokens(const std::string& modulePath, const std::string& pin) {
  TPDFTokenReport report;
  std::unique_ptr<TPkcs11Module> module = TPkcs11Module::Load(modulePath, report.Problem);
  if (!module) return report;
  report.Loaded = true;
  for (const TPkcs11TokenInfo& token : module->Tokens()) {
    TPDFTokenEntry entry;
    entry.Token = token;
    if (!token.Initialized) {
      entry.Problem = "the token is not initialised";
      report.Tokens.push_back(std::move(entry));
      continue;
    }
    std::unique_ptr<TPkcs11Session> session;
    if (module->Open(token, session, entry.Problem) == TPkcs11Status::Okay) {
      // A refused PIN leaves Keys empty, yet the certificates below are still listed.
      if (!pin.empty() && session->Login(pin, entry.Problem) == TPkcs11Status::Okay)
        entry.Keys = session->Keys();
      for (TPkcs11Certificate& object : session->Certificates()) {
        TPDFTokenCertificate certificate;
        DescribeCertificate(object.Der, certificate.Text);
        // Moved after DescribeCertificate has read the DER, since the move may empty it.
        certificate.Object = std::move(object);
        entry.Certificates.push_back(std::move(certificate));
      }
      entry.Token = session->Token();
    }
    report.Tokens.push_back(std::move(entry));
  }
  return report;
}

}  // namespace tessaly
