// Incremental updates written by the signing tests themselves: objects redefined or added
// after a signed revision, and signatures made by openssl over the ranges of a new update
// (a CMS signature, a signature with a time stamp, a document time stamp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace signed_updates {

// A stream object's text: `dict` entries, the data's /Length, the data.
std::string Stream(const std::string& dict, const std::string& data);
// The last match of `pattern`'s first group in `text`; empty when none.
std::string LastMatch(const std::string& text, const std::string& pattern);
// The /Size of the file's last trailer: the next free object number.
int NextNumber(const std::string& file);
// `file` followed by one update holding `objects` (number, body), chained to the file's
// last cross-reference section with a classic table.
std::string AppendUpdate(const std::string& file,
                         const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerExtra = "");
// The current time as a PDF date in UTC.
std::string PdfNow();
// The object `num`'s body as the file holds it (its last definition).
std::string BodyOf(const std::string& file, int num);

// Makes a signature value (DER) over the signed ranges written to `ranges`; empty on failure.
using TValueMaker = std::function<std::string(const std::filesystem::path& ranges)>;
// `file` followed by an update with a new signature field NAME (added to the form object
// 9) whose value dictionary starts with `dictHead` (/Type, /SubFilter, ...) and holds the
// value `makeValue` makes over the ranges. With `rangeByReference` the /ByteRange is an
// indirect array.
std::string SignInUpdate(const std::string& file, const std::string& name,
                         const std::string& dictHead, const TValueMaker& makeValue,
                         bool rangeByReference = false);

// A detached CMS signature (SHA-256) by the fixture signer.
std::string CmsSignature(const std::filesystem::path& ranges);

}  // namespace signed_updates
