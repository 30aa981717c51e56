// The hand-written DER encodings of the signature code, judged by openssl asn1parse, and
// the checks of a time-stamp reply on every truncation and many damaged bytes of a real
// one made by openssl ts -reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SigningFixtures.h"
#include "TestSupport.h"
#include "platform/DerWriter.h"
#include "platform/MessageDigest.h"
#include "platform/TimestampClient.h"

namespace {

namespace fs = std::filesystem;
namespace der = tessaly::der;
using signing_test::Openssl;
using tessaly_test::ReadFile;
using tessaly_test::ShellQuote;
using tessaly_test::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Encodes a sequence covering the writer's element kinds, lets openssl parse it, then reads it
// back with the project's own reader. The 300-byte string needs the length bytes 82 01 2C and the
// 200-byte one 81 C8, while small elements use a single length byte.
TEST(DerWriter, EncodingsReadBackAsOpensslParsesThem) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  // Lengths in the short form, one and two length bytes.
  const std::string big(300, 'x'), middle(200, 'y');
  const std::string value = der::Sequence({
      der::Oid("1.2.840.113549.1.9.16.2.47"),
      der::Integer(0),
      der::Integer(0x80),  // a leading zero keeps it positive
      der::Integer(0x1234567890ULL),
      der::OctetString(big),
      der::OctetString(middle),
      der::Null(),
      der::SetOf({der::Integer(300), der::Integer(5), der::OctetString("a")}),
      der::Tlv(der::Context(1), der::Integer(7)),
  });
  WriteFile(dir / "value.der", value);
  const signing_test::OpensslResult parsed =
      Openssl("asn1parse -inform DER -in " + Q(dir / "value.der"));
  ASSERT_EQ(parsed.ExitCode, 0) << parsed.Output;
  // asn1parse prints integers in hexadecimal, so a wrong sign byte or a truncated 64-bit value
  // changes the expected text. The object identifier appears under openssl's registered name,
  // which shows that its arcs were encoded correctly.
  for (const char* expected :
       {":id-smime-aa-signingCertificateV2", "INTEGER           :00", "INTEGER           :80",
        "INTEGER           :1234567890", "l= 300 prim: OCTET STRING", "l= 200 prim: OCTET STRING",
        "NULL", "cont [ 1 ]"})
    EXPECT_NE(parsed.Output.find(expected), std::string::npos) << expected << "\n" << parsed.Output;
  // DER orders a SET OF by its elements' encodings: 02 01 05, 02 02 01 2C, 04 01 61.
  const size_t five = parsed.Output.find("INTEGER           :05");
  // The set was given as 300, 5, "a"; the positions in the printed output show that the writer
  // sorted it. 300 is 012C in hexadecimal.
  const size_t threeHundred = parsed.Output.find("INTEGER           :012C");
  const size_t letter = parsed.Output.find("OCTET STRING      :a");
  ASSERT_NE(five, std::string::npos);
  ASSERT_NE(threeHundred, std::string::npos);
  ASSERT_NE(letter, std::string::npos);
  EXPECT_LT(five, threeHundred);
  EXPECT_LT(threeHundred, letter);

  der::TElement element;
  // The reader takes one element from the front and leaves what follows, so Size must equal the
  // header and contents without the trailing text.
  ASSERT_TRUE(der::ReadElement(value + "trailing", element));
  EXPECT_EQ(element.Size, value.size());
  EXPECT_EQ(element.Tag, der::kSequence);
  // Each proper prefix, the empty one included, must be refused, since the outer length then
  // promises more bytes than are there.
  for (size_t cut = 0; cut < value.size(); ++cut)
    EXPECT_FALSE(der::ReadElement(value.substr(0, cut), element)) << cut;
  EXPECT_FALSE(der::ReadElement(std::string("\x30\x80\x00\x00", 4), element));  // indefinite length
  // An empty arc and an identifier with a single arc cannot be encoded; the first two arcs share
  // one encoded number.
  EXPECT_THROW(der::Oid("1..2"), std::invalid_argument);
  EXPECT_THROW(der::Oid("1"), std::invalid_argument);
}

// Builds a small authority with openssl, obtains a real reply, and passes it to the checker first
// untouched, then with a wrong nonce, a wrong digest, every truncation and a changed byte at every
// position.
TEST(TimestampReply, OnlyTheUntouchedReplyIsAccepted) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  // An authority made here: its CA, its certificate for time stamping only, its settings.
  WriteFile(dir / "tsa.cnf",
            "[tsa]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
            "extendedKeyUsage = critical,timeStamping\n"
            "[tsa_section]\nserial = " +
                (dir / "serial").string() + "\nsigner_cert = " + (dir / "tsa.crt").string() +
                "\nsigner_key = " + (dir / "tsa.key").string() +
                "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                "ess_cert_id_alg = sha256\n");
  // openssl ts reads the next serial number from this file, so it must exist before the reply is
  // made.
  WriteFile(dir / "serial", "01\n");
  ASSERT_EQ(Openssl("req -x509 -new -newkey rsa:2048 -nodes -keyout " + Q(dir / "ca.key") +
                    " -out " + Q(dir / "ca.crt") + " -days 2 -subj /CN=CA 2>&1")
                .ExitCode,
            0);
  ASSERT_EQ(Openssl("req -new -newkey rsa:2048 -nodes -keyout " + Q(dir / "tsa.key") + " -out " +
                    Q(dir / "tsa.csr") + " -subj /CN=TSA 2>&1")
                .ExitCode,
            0);
  // The extensions come from the tsa section of the settings file. openssl ts refuses a signer
  // certificate whose extended key usage is not time stamping, marked critical.
  ASSERT_EQ(Openssl("x509 -req -in " + Q(dir / "tsa.csr") + " -CA " + Q(dir / "ca.crt") +
                    " -CAkey " + Q(dir / "ca.key") + " -CAcreateserial -days 2 -extfile " +
                    Q(dir / "tsa.cnf") + " -extensions tsa -out " + Q(dir / "tsa.crt") + " 2>&1")
                .ExitCode,
            0);
  WriteFile(dir / "data", "the signature value");
  // The -cert option asks the authority to include its certificate in the reply. A nonce is sent
  // too, as -no_nonce is not given.
  ASSERT_EQ(
      Openssl("ts -query -data " + Q(dir / "data") + " -sha256 -cert -out " + Q(dir / "query.tsq"))
          .ExitCode,
      0);
  ASSERT_EQ(
      Openssl("ts -reply -config " + Q(dir / "tsa.cnf") + " -section tsa_section -queryfile " +
              Q(dir / "query.tsq") + " -out " + Q(dir / "reply.tsr") + " 2>&1")
          .ExitCode,
      0);
  const std::string reply = ReadFile(dir / "reply.tsr");
  const std::string digest = tessaly::DigestOf(tessaly::daSha256, "the signature value");
  // The request's nonce: the INTEGER after the message imprint.
  const std::string query = ReadFile(dir / "query.tsq");
  // The request is walked element by element: version, imprint, nonce. No policy is asked for in
  // the query, so no optional element stands between imprint and nonce.
  der::TElement request, version, imprint, nonce;
  ASSERT_TRUE(der::ReadElement(query, request));
  std::string_view rest = request.Contents;
  ASSERT_TRUE(der::ReadElement(rest, version));
  rest.remove_prefix(version.Size);
  ASSERT_TRUE(der::ReadElement(rest, imprint));
  rest.remove_prefix(imprint.Size);
  ASSERT_TRUE(der::ReadElement(rest, nonce));
  ASSERT_EQ(nonce.Tag, der::kInteger);
  std::string nonceBytes(nonce.Contents);
  // DER puts a zero byte before an integer whose top bit is set, so 00 9A becomes 9A. The checker
  // is given the bare number.
  if (!nonceBytes.empty() && nonceBytes[0] == '\0') nonceBytes.erase(0, 1);

  std::string problem;
  EXPECT_FALSE(
      tessaly::CheckTimestampReply(reply, tessaly::daSha256, digest, nonceBytes, problem).empty())
      << problem;
  std::string otherNonce = nonceBytes;
  // One flipped bit keeps the length equal, so the refusal must come from comparing the nonce's
  // content.
  otherNonce.back() = char(otherNonce.back() ^ 1);
  EXPECT_TRUE(
      tessaly::CheckTimestampReply(reply, tessaly::daSha256, digest, otherNonce, problem).empty());
  EXPECT_NE(problem.find("nonce"), std::string::npos) << problem;
  // The false digest has the 32 bytes of a SHA-256 value, so its length alone cannot give it away.
  EXPECT_TRUE(tessaly::CheckTimestampReply(reply, tessaly::daSha256, std::string(32, 'x'),
                                           nonceBytes, problem)
                  .empty());
  EXPECT_NE(problem.find("over other data"), std::string::npos) << problem;
  for (size_t cut = 0; cut < reply.size(); ++cut) {
    // Clearing the text first makes the later check prove that this cut produced its own message,
    // not one left from the previous round.
    problem.clear();
    EXPECT_TRUE(tessaly::CheckTimestampReply(reply.substr(0, cut), tessaly::daSha256, digest,
                                             nonceBytes, problem)
                    .empty());
    EXPECT_FALSE(problem.empty()) << cut;
  }
  // Any changed byte of the signed token is caught (by the structure, the imprint, the
  // nonce or the signature); bytes of the unsigned status or the certificates may not be.
  int refused = 0;
  // XOR with 0x55 changes four bits, so the damaged byte always differs from the original.
  for (size_t at = 0; at < reply.size(); ++at) {
    std::string damaged = reply;
    damaged[at] = char(damaged[at] ^ 0x55);
    if (tessaly::CheckTimestampReply(damaged, tessaly::daSha256, digest, nonceBytes, problem)
            .empty())
      ++refused;
  }
  // More than half is a deliberately loose bound, because the share of bytes that may change
  // unnoticed depends on the sizes of the certificates and the status.
  EXPECT_GT(refused, int(reply.size()) / 2);
}

}  // namespace
