// Decides whether a downloaded installer may be started.
//
// An installer comes with a detached CMS signature (DER or PEM). It is trusted only
// when the signature verifies over the installer's bytes with a certificate chain that
// ends in the system's trust store (or, when one is configured, in a CA file instead),
// exactly one signer signed it, that signer's certificate may sign code, and its subject
// carries exactly one common name, equal to the expected signer.
//
// A verified installer names its own version in a line of its own near its start:
//   TESSALY_PACKAGE_VERSION=2.014
// (for a shell installer that is a harmless variable assignment). The version is read
// only after the signature verified, so it is covered by the signature; a package whose
// version is older than the one announced is refused, which keeps an old signed
// installer from being replayed as a downgrade.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

enum class InstallerVerdict {
  Verified,
  UnreadableSignature,  // not a detached CMS SignedData
  NotVerified,          // bad signature, changed file, untrusted or expired chain
  WrongSigner,          // trusted, but not the signer expected (or not for code)
  TrustStoreUnavailable,
  UnreadableFile,
};

struct InstallerTrust {
  QString expectedSigner;  // must not be empty
  QString caFile;          // empty: the system trust store
};

// Never throws; leaves OpenSSL's error queue empty.
InstallerVerdict verifyInstallerSignature(const QString &installerPath, const QByteArray &signature,
                                          const InstallerTrust &trust);

// The text after "TESSALY_PACKAGE_VERSION=" on the first line that starts with it within
// the file's first 64 KiB; none when there is no such line.
std::optional<QString> readPackageVersion(const QString &installerPath);
