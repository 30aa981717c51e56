// Passwords from the command line: given directly or as the first line of a file, and
// always valid UTF-8 (bytes that are not would all read as U+FFFD, so different
// passwords would open each other's files).
#pragma once

#include <optional>
#include <string>

#include "CliSupport.h"

namespace tessaly::cli {

// The first line of `path` ("-" for standard input; asked for without echo when that is a
// terminal) without its line end ("\n" or "\r\n"); the end of the file also
// ends it. At most kMaxPasswordFileBytes are read: a file whose first line does not end
// within them, a folder or an unreadable file is refused with a message (never holding
// the secret) and false.
bool ReadPasswordFile(const std::string& path, std::string& password);

// The secret of `option` (e.g. "--owner") or of `fileOption` (e.g. "--owner-file") when one
// is given; none when neither is. Both given is a usage error of `command`. Answers an exit
// code when the secret cannot be had (the file cannot be read, the text is not UTF-8).
std::optional<int> ReadSecret(const std::string& command, const CommandLine& line,
                              const std::string& option, const std::string& fileOption,
                              std::optional<std::string>& secret);

// After the empty password was refused and none was given: asks for the password of the
// input shown as `shown` on the terminal (`again` after a wrong one). False when it cannot
// be asked (not on a terminal, in a batch) or nothing was typed.
bool AskForPassword(const std::string& shown, bool again, std::string& password);

// A new password (`what`: "Owner password") typed twice on the terminal; an exit code when
// the two differ or nothing was typed. Call only when CanPrompt() (CliPrompt.h).
std::optional<int> AskForNewSecret(const std::string& what, std::optional<std::string>& secret);

}  // namespace tessaly::cli
