/*
 * Prints the help of the command line and supplies the option lists for its parsers, both out of
 * one table of commands. For an entry with operands and option groups, the usage line is composed
 * at each print and the option names are collected once, so the two cannot drift apart; the other
 * entries carry a usage line written by hand and yield empty lists. A lookup walks the table by
 * name and falls back to the overview text or to an empty option list when nothing matches. A
 * usage error prints its message, then the same help, and answers the exit code.
 */
#include "CliUsage.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CliSupport.h"

namespace tessaly::cli {

namespace {

// Said under every command's usage: every command takes passwords the same way.
constexpr const char* kCommonNotes =
    "  Passwords are UTF-8 text. A password given as --password P (or --owner,\n"
    "  --user, --pfx-password) is visible to other users in the process list; a\n"
    "  password file (--password-file F, --owner-file F, --user-file F,\n"
    "  --pfx-password-file F) gives it as its first line, within 4 KiB, and F may be -\n"
    "  for standard input (not when an input file is - too). When a password is needed\n"
    "  and none is given, it is asked for without echo if standard input is a terminal.\n"
    "  Options: --opt VALUE or --opt=VALUE; a value may start with -; -- ends the\n"
    "  options. --quiet leaves out the result line and the progress bar.\n"
    "  Exit codes: 0 success, 1 failure, 2 usage error.\n";

// Said under the commands that take several inputs at once.
constexpr const char* kBatchNotes =
    "  Several inputs: IN... --output-dir DIR [--jobs N] instead of IN -o OUT. Each\n"
    "  result is DIR/ plus the input's file name, made with every option given; N files\n"
    "  run at a time (default: one per core). One line per file, in the order given:\n"
    "  IN -> OUT, or why it failed. Inputs sharing a file name, an output that is an\n"
    "  input, or a missing DIR are refused before any work. Exit 1 if any file failed.\n"
    "  With --recursive, an IN that is a folder stands for the *.pdf files under it.\n";

// One option: its name and the placeholder of its value (none for a flag).
struct Option {
  // Spelled with its dashes, exactly as it is shown and as OptionsOf lists it.
  const char* Name;
  // Doubles as the mark of the option's kind: null puts the name among the flags in OptionsOf,
  // anything else among the options that take a value. The text itself is only printed, so "N"
  // puts no check on what is given.
  const char* Value = nullptr;
};
// Options shown together in the usage line: "[--user U | --user-file F]", or in round
// brackets when one of them must be given; a lone required one stands bare ("-o OUT").
struct OptionGroup {
  // The grouping shapes the usage line alone. OptionsOf flattens it, so a command has to refuse
  // two alternatives given together by itself, as RunTransform does for --xref-stream and
  // --xref-table.
  std::vector<Option> Alternatives;
  // Decides the brackets in UsageLine and nothing else here: CommandOptions has no place for it,
  // so the lists do not tell a parser which options must be given.
  bool Required = false;
};

// The entries of kCommands fill these fields by position, so a new field belongs at the end with a
// default; put in the middle, it would shift the values after it. Entries that stop early, as
// render does after Usage, rely on the defaults.
struct CommandHelp {
  const char* Name;
  // The text under the usage line; for a command without Operands the whole usage.
  const char* Usage;
  // Makes PrintUsage add the batch notes. Setting it changes the help only and does not give a
  // command its batch form.
  bool TakesSeveral = false;  // the batch form with --output-dir
  // What the command takes besides options ("IN"); with Options, the source of both the
  // usage line and the parser's options.
  const char* Operands = nullptr;
  // Left empty together with Operands where the usage line is written by hand. PrintUsage tests
  // Operands, so groups listed without it would reach OptionsOf but no usage line.
  std::vector<OptionGroup> Options = {};
};

// The innermost braces make one Option, the next the list of alternatives, the outer ones the
// group. These shared groups are copied into kCommands while it is built at program start, so they
// must stay above it: objects of one source file are initialised in the order of their definition.
const OptionGroup kPasswordGroup = {{{"--password", "P"}, {"--password-file", "F"}}};
const OptionGroup kQuietGroup = {{{"--quiet"}}};
// The true marks the output as required, so it shows as a bare "-o OUT". The info command has an
// optional group of its own instead, as it also runs without an output.
const OptionGroup kOutputGroup = {{{"-o", "OUT"}}, true};

// Names must be unique, since every lookup stops at the first match. The vectors inside are filled
// while the program starts, so the functions that read this table must not be called from
// initialisers of globals in other source files. An option added to the groups appears in the
// usage line and in the parser's list alike; one mentioned only in the text is shown but missing
// from OptionsOf.
const CommandHelp kCommands[] = {
    {"check",
     "  Loads FILE, parses every object and page, decodes every stream, and reports the\n"
     "  version, the pages, the encryption (method, key length, revision, the password\n"
     "  that opened it, the permissions), the signatures and whether each is intact,\n"
     "  whether the cross-reference data was repaired, the objects that do not parse or\n"
     "  whose data does not decode (with their offsets) and the warnings met. FILE may be\n"
     "  - (standard input). Exit 0 when nothing was found, 3 when FILE loaded but had\n"
     "  damage (repaired, or data that could not be read), 1 when it cannot be loaded.\n"
     "  Several files: one line each (\"FILE: clean\" or what was found; with --json one\n"
     "  object per line), in the order given, and the exit code of the worst. With\n"
     "  --recursive a folder stands for the *.pdf files under it.\n",
     false,
     "FILE...",
     {{{{"--recursive"}}}, kPasswordGroup, {{{"--json"}}}}},
    {"rewrite",
     "  Writes IN again as one complete file with a classic cross-reference table; pages\n"
     "  are left as they are. IN may be - (standard input), OUT may be - (standard output).\n",
     true,
     "IN",
     {kOutputGroup, kPasswordGroup, kQuietGroup}},
    {"info",
     "  Without -o: the version, the pages found, the size of page 1 (its media box, in\n"
     "  points), the six text entries, the two dates, whether an XMP packet exists, the\n"
     "  encryption and the signatures (as check shows them). In JSON, what the file\n"
     "  lacks is null.\n"
     "  With -o: sets the given entries (UTF-8) and writes OUT (- for standard output)\n"
     "  as one complete new file. A signed IN is refused then, as rewriting it would\n"
     "  break its signatures.\n"
     "  --incremental: OUT is IN's bytes unchanged followed by an update holding only\n"
     "  the changed objects, so existing signatures stay valid for what they signed.\n"
     "  OUT must be a file.\n",
     true,
     "FILE",
     {{{{"-o", "OUT"}}},
      kPasswordGroup,
      {{{"--json"}}},
      {{{"--title", "T"}}},
      {{{"--author", "A"}}},
      {{{"--subject", "S"}}},
      {{{"--keywords", "K"}}},
      {{{"--creator", "C"}}},
      {{{"--producer", "P"}}},
      {{{"--incremental"}}},
      kQuietGroup}},
    {"protect",
     "  Encrypts IN into OUT. The owner password must not be empty; without --owner\n"
     "  or --owner-file it is asked for twice when standard input is a terminal.\n"
     "  S: rc4-40 (0), rc4-128 (1), aes-128 (2), aes-256-r5 (3), aes-256 (4, the default:\n"
     "     AES-256, revision 6). Strengths 0 to 2 take only passwords of Windows-1252\n"
     "     characters.\n"
     "  LIST: all (the default), none, or comma-separated\n"
     "     print,copy,change,notes,fill,access,assemble,printhigh\n"
     "  An encrypted IN is opened with --password (or --password-file) and encrypted anew\n"
     "  in one pass. IN and OUT may be - (standard input and output).\n",
     true,
     "IN",
     {kOutputGroup,
      {{{"--owner", "O"}, {"--owner-file", "F"}}, true},
      {{{"--user", "U"}, {"--user-file", "F"}}},
      {{{"--strength", "S"}}},
      {{{"--allow", "LIST"}}},
      kPasswordGroup,
      kQuietGroup}},
    {"unprotect",
     "  Writes a decrypted copy of IN, opened with its user or owner password (none for\n"
     "  a file whose user password is empty). An IN without encryption is copied, and\n"
     "  the result line says so. IN and OUT may be - (standard input and output).\n",
     true,
     "IN",
     {kOutputGroup, kPasswordGroup, kQuietGroup}},
    {"image",
     "  Makes a one-page PDF showing IMAGE (JPEG, PNG, BMP, GIF, TIFF, WMF or EMF) at its\n"
     "  own size: one pixel per point, or with --dpi-size at the resolution the file\n"
     "  gives. N is the import option (default 6: PNG transparency kept; for TIFF the\n"
     "  page number; 2 re-encodes large pictures as JPEG; -1 draws a WMF or EMF as a\n"
     "  picture). OUT may be - (standard output).\n",
     false,
     "IMAGE",
     {kOutputGroup, {{{"--options", "N"}}}, {{{"--dpi-size"}}}, kQuietGroup}},
    {"watermark",
     "  Stamps IMG (JPEG, PNG, BMP, GIF, TIFF, WMF or EMF) on every page of IN. X,Y is the\n"
     "  image's top-left corner and W,H its size, in points from the top-left corner of\n"
     "  each page as a viewer shows it (rotated pages are made upright first). Defaults:\n"
     "  7.5,7.5 and the image's own size at 0.75 point per pixel. With --behind the image\n"
     "  goes under the page content (transparent parts of the page show it); links and\n"
     "  form fields of a page do not survive that mode. An encrypted IN stays encrypted\n"
     "  with the same passwords. IN may be - (standard input), OUT may be - (standard\n"
     "  output).\n",
     true,
     "IN",
     {kOutputGroup,
      {{{"--image", "IMG"}}, true},
      {{{"--at", "X,Y"}}},
      {{{"--size", "W,H"}}},
      {{{"--behind"}}},
      kPasswordGroup,
      kQuietGroup}},
    {"render",
     "Usage: tessaly-cli render IN -o OUT [--page N | --pages RANGES] [--dpi D]\n"
     "                   [--box crop|media|bleed|trim|art] [--password P | --password-file F]\n"
     "                   [--quiet]\n"
     "  Draws a page of IN (page 1 unless --page says) as a picture: OUT's extension picks\n"
     "  PNG, BMP, JPEG (.jpg), TIFF (.tif), GIF or EPS. D is the resolution in dots per\n"
     "  inch (default 96); the box (default crop) limits the picture. --pages draws the\n"
     "  pages of RANGES (1-3,7,10- ; 10- runs to the last page; all is every page), each\n"
     "  into OUT with %d replaced by the page number (%03d: padded with zeros to 3\n"
     "  digits), or without a pattern with -N put before the extension, N padded to the\n"
     "  width of the page count (out-007.png of 120 pages). A missing folder of OUT is\n"
     "  told before any page is drawn. A page whose content could only be drawn in part\n"
     "  is written as far as it was drawn, said on standard error, and the exit code is\n"
     "  1. IN may be - (standard input); OUT may be - (standard output, PNG) for one page.\n"},
    {"transform",
     "  Rewrites IN object by object with compact object numbers (1, 2, 3 ...), object\n"
     "  streams dissolved, closed by a cross-reference stream (--xref-stream, the default)\n"
     "  or a classic table (--xref-table). An encrypted IN is opened with --password and\n"
     "  keeps its encryption and passwords. IN and OUT are named files.\n",
     true,
     "IN",
     {kOutputGroup, {{{"--xref-stream"}, {"--xref-table"}}}, kPasswordGroup, kQuietGroup}},
    {"sign",
     "Usage: tessaly-cli sign IN -o OUT --pfx F [--pfx-password P | --pfx-password-file F]\n"
     "                   [--field NAME] [--reason R] [--location L] [--contact C]\n"
     "                   [--image IMG] [--page N] [--rect X,Y,W,H]\n"
     "                   [--subfilter pades|sha1|detached] [--digest sha256|sha384|sha512]\n"
     "                   [--tsa URL [--tsa-user U] [--tsa-password-file F] [--tsa-timeout S]]\n"
     "                   [--ltv [--crl F]... [--ocsp-response F]... [--no-fetch]]\n"
     "                   [--password P | --password-file F] [--quiet]\n"
     "  Signs IN with the certificate of the PFX (PKCS #12) file F. OUT is IN's bytes\n"
     "  unchanged followed by one incremental update, so earlier signatures stay valid.\n"
     "  The signature goes into the empty signature field NAME, or a new field of that\n"
     "  name on page N (default 1); without --field the first free name of Signature1,\n"
     "  Signature2 ... is taken. --rect places the field: lower-left corner X,Y and size\n"
     "  W,H in points on the page as viewed (its crop box, turned by its /Rotate, as\n"
     "  watermark --at takes it); the field must lie on the visible page. --image\n"
     "  shows IMG in it (checked whole before signing); without --rect the field takes\n"
     "  the image's size (0.75 point per pixel, made smaller to fit) in the top-left\n"
     "  corner. A damaged IN without signatures is signed through a repaired full\n"
     "  copy (the result line says so); one that carries signatures is refused.\n"
     "  The signature is PAdES baseline (ETSI.CAdES.detached) with SHA-256 (SHA-384\n"
     "  for P-384 keys) unless --digest says otherwise; RSA, RSA-PSS and ECDSA keys\n"
     "  sign. --tsa adds the time stamp of an RFC 3161 authority (https, or http on\n"
     "  this machine), with basic authentication by --tsa-user and the password in\n"
     "  --tsa-password-file; it has --tsa-timeout S seconds to answer (default 30).\n"
     "  --ltv (B-LT) appends a document security store with the signer's and the\n"
     "  authority's chains and revocation data: the CRL (DER or PEM) and OCSP response\n"
     "  (DER) files given, and what the certificates' CRL and OCSP addresses answer\n"
     "  within --tsa-timeout (not with --no-fetch).\n"
     "  --subfilter sha1 or detached makes the older adbe.pkcs7.sha1 or\n"
     "  adbe.pkcs7.detached forms (SHA-1, no signed attributes). An encrypted IN needs\n"
     "  its --password. IN may be - (standard input), OUT may be - (standard output).\n"
     "  A key on a smart card or token signs instead of a PFX file with\n"
     "  --pkcs11-module PATH (the token's PKCS #11 library) [--token LABEL]\n"
     "  [--key-label L | --key-id HEX] [--pin-file F | --pin P]: the first token present\n"
     "  and its first key unless named; the certificate and its chain come from the\n"
     "  token. Without --pin-file the PIN is asked on the terminal (never echoed).\n"
     "  tessaly-cli tokens lists tokens, keys and certificates.\n",
     true},
    {"timestamp",
     "Usage: tessaly-cli timestamp IN -o OUT --tsa URL [--tsa-user U] [--tsa-password-file F]\n"
     "                   [--tsa-timeout S] [--crl F]... [--ocsp-response F]... [--no-fetch]\n"
     "                   [--field NAME] [--password P | --password-file F] [--quiet]\n"
     "  Appends a document time stamp (PAdES B-LTA: /DocTimeStamp, ETSI.RFC3161) from the\n"
     "  RFC 3161 authority URL (https, or http on this machine) over the whole file, as\n"
     "  an incremental update. The newest signature's chains and revocation data (the\n"
     "  files given, and what the certificates' addresses answer unless --no-fetch) go\n"
     "  into the document security store in the same update, so the stamp covers them.\n"
     "  The field is NAME, or the first free name of Timestamp1, Timestamp2 ...\n"},
    {"verify",
     "Usage: tessaly-cli verify FILE... [--password P | --password-file F] [--trust CERT]...\n"
     "                          [--no-system-trust] [--online] [--json]\n"
     "  Checks every signature of FILE: the signer, the sub-filter, the signing time,\n"
     "  whether the digest of the signed bytes matches and the value verifies with the\n"
     "  signer's certificate, the algorithms (MD5, RSA keys under 2048 bits and SHA-1\n"
     "  outside the two PKCS #7 forms fail as weak), the time stamp, every change made after\n"
     "  the signed revision (signatures added, validation data, form fields filled,\n"
     "  annotations, metadata, other) against what the signature permits (its DocMDP\n"
     "  certification level and FieldMDP locks; without them filling fields and adding\n"
     "  signatures), and the trust in the signer: a chain to an anchor (each --trust\n"
     "  CERT, PEM or DER, and /etc/ssl/certs unless --no-system-trust), valid at the\n"
     "  signing time, and not revoked by the revocation data in the file (with --online\n"
     "  also by the certificates' CRL distribution points and OCSP responders).\n"
     "  Exit 0: every signature intact, trusted, and no change after it that it does not\n"
     "  permit; 1: a signature broken, forged, weak, revoked or followed by a change it\n"
     "  does not permit (also a file without signatures, or one that cannot be read);\n"
     "  2: usage; 3: every signature intact and unchanged, but a signer not trusted\n"
     "  (validity unknown). FILE may be - (standard input).\n"
     "  Several files (not -): one line each, in the order given (FILE: N signatures,\n"
     "  verdict ...), and the worst exit code of them (1, then 3, then 0); with --json one\n"
     "  array of the signatures of them all, each naming its \"file\".\n"},
    {"tokens",
     "Usage: tessaly-cli tokens --pkcs11-module PATH [--pin P | --pin-file F] [--json]\n"
     "  Lists the smart cards and tokens that the PKCS #11 module PATH (its shared\n"
     "  library, e.g. /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so) offers: each token's\n"
     "  label, serial number, maker, model and PIN state, and its certificates with\n"
     "  label, id, subject, issuer and validity. With the PIN (--pin-file F keeps it out\n"
     "  of the process list) its private keys are listed too, with label, id and type.\n"
     "  Exit 0 when the module loaded (and, given a PIN, a token accepted it), 1 otherwise.\n"},
};

}  // namespace

// Written by hand and not made from kCommands, so a new command needs its own line here as well;
// without it IsCommand knows the name but the list does not show it. The extern declaration in the
// header gives this const pointer external linkage, which a const at namespace scope would not
// have by itself.
const char* const kOverview =
    "Usage: tessaly-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  check FILE          load a file and report what was found\n"
    "  rewrite IN -o OUT   write IN again as one complete file\n"
    "  info FILE           show the document information\n"
    "  info IN -o OUT      set information entries and write OUT\n"
    "  protect IN -o OUT   encrypt (AES-256 by default)\n"
    "  unprotect IN -o OUT decrypt\n"
    "  image IMAGE -o OUT  one image as a one-page PDF\n"
    "  watermark IN -o OUT stamp an image on every page\n"
    "  transform IN -o OUT rewrite with compact object numbers\n"
    "  sign IN -o OUT      sign with a certificate (PFX file)\n"
    "  timestamp IN -o OUT add a document time stamp (PAdES B-LTA)\n"
    "  verify FILE...      check the signatures of files\n"
    "  render IN -o OUT    draw a page (or all) as a picture\n"
    "  tokens              list smart cards and tokens (PKCS #11)\n"
    "\n"
    "  tessaly-cli help COMMAND    (or COMMAND --help) the options of one command\n"
    "  tessaly-cli --version\n"
    "\n"
    "A file may be - for standard input; -o - writes standard output. Commands that\n"
    "write print one line on success (--quiet leaves it out). rewrite, info -o,\n"
    "protect, unprotect, watermark, transform and sign take several inputs with\n"
    "--output-dir DIR instead of -o.\n"
    "Exit codes: 0 success, 1 failure, 2 usage error (check: 3 damage found; verify: 3\n"
    "a signer not trusted).\n";

// The match is exact and case-sensitive, so "Check", a beginning such as "ver" and an empty string
// are not commands.
bool IsCommand(std::string_view command) {
  for (const CommandHelp& help : kCommands)
    if (command == help.Name) return true;
  return false;
}

namespace {

// "Usage: tessaly-cli NAME OPERANDS [options]", wrapped before the 87th column.
std::string UsageLine(const CommandHelp& help) {
  // The widest a line may become, its indentation counted and its line break not.
  constexpr size_t kWidth = 86;
  // 19 is the length of "Usage: tessaly-cli ", so continued lines start under the command's name.
  const std::string indent(19, ' ');
  // Operands must not be null here, because appending a null pointer to a string is undefined;
  // PrintUsage tests it before the call.
  std::string out = "Usage: tessaly-cli " + std::string(help.Name) + " " + help.Operands;
  // Index in out where the current line begins, so out.size() - lineStart is the length of that
  // line so far.
  size_t lineStart = 0;
  // A group is placed as one piece and never split, even when it alone is wider than the limit.
  // For transform the text starts with 31 characters, grows to 38 with " -o OUT" and to 69 with
  // the cross-reference pair.
  for (const OptionGroup& group : help.Options) {
    std::string text;
    for (const Option& option : group.Alternatives) {
      text += text.empty() ? "" : " | ";
      text += option.Name;
      if (option.Value) text += std::string(" ") + option.Value;
    }
    // Three forms come out of this: "[--quiet]" for an optional group, "(--owner O | --owner-file
    // F)" in protect where one of two must be given, and an unchanged "-o OUT" for a lone required
    // option.
    if (!group.Required)
      text = "[" + text + "]";
    else if (group.Alternatives.size() > 1)
      text = "(" + text + ")";
    // The 1 is the space that would precede the group. In transform the password group has 34
    // characters, and 69 + 1 + 34 = 104 passes 86, so it moves to a new line; "[--quiet]" then
    // needs 53 + 1 + 9 = 63 and stays on it.
    if (out.size() - lineStart + 1 + text.size() > kWidth) {
      out += "\n" + indent;
      // The indentation is part of the new line's width, so the start is set back to its first
      // character, just after the line break.
      lineStart = out.size() - indent.size();
      out += text;
    } else {
      out += " " + text;
    }
  }
  return out + "\n";
}

}  // namespace

const CommandOptions& OptionsOf(std::string_view command) {
  // Made once per command from the table; the table never changes.
  static const std::vector<std::pair<std::string, CommandOptions>> all = [] {
    std::vector<std::pair<std::string, CommandOptions>> made;
    for (const CommandHelp& help : kCommands) {
      CommandOptions options;
      // All alternatives of all groups end in two flat lists. For transform these are -o,
      // --password and --password-file as values, and --xref-stream, --xref-table and --quiet as
      // flags.
      for (const OptionGroup& group : help.Options)
        for (const Option& option : group.Alternatives)
          (option.Value ? options.Values : options.Flags).push_back(option.Name);
      // Commands with a usage written by hand get an entry too, with both lists empty; their
      // options have to be named to the parser elsewhere, as RunVerify does.
      made.emplace_back(help.Name, std::move(options));
    }
    return made;
  }();
  // Static, so that the reference returned for an unknown command outlives the call. The same
  // holds for the entries of the list above, which is complete before its first use.
  static const CommandOptions none;
  for (const auto& [name, options] : all)
    if (name == command) return options;
  return none;
}

void PrintUsage(std::FILE* to, std::string_view command) {
  for (const CommandHelp& help : kCommands) {
    if (command != help.Name) continue;
    // Without Operands the text begins with its own usage line, so none is made. The texts go
    // through fputs and are not used as a printf format, because render's help holds %d and %03d,
    // which would be read as conversions.
    if (help.Operands) std::fputs(UsageLine(help).c_str(), to);
    std::fputs(help.Usage, to);
    // For transform the whole help is thus the made line, the description, the batch notes and the
    // common notes; render goes without the first and the third.
    if (help.TakesSeveral) std::fputs(kBatchNotes, to);
    std::fputs(kCommonNotes, to);
    return;
  }
  // Reached when no name matched, so an empty command gets the overview too.
  std::fputs(kOverview, to);
}

int UsageError(std::string_view command, const std::string& message) {
  // The message is an argument and not the format, so a percent sign in it is printed as it
  // stands. It goes out before the help and so heads the output.
  std::fprintf(stderr, "tessaly-cli: %s\n", message.c_str());
  PrintUsage(stderr, command);
  // Answering the code lets a caller leave with "return UsageError(...)", as RunTransform and
  // RunVerify do.
  return kExitUsage;
}

}  // namespace tessaly::cli
