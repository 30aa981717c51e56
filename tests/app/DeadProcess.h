// A process id that is certainly not running, for tests of what a crashed run leaves.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>

// The id of a child that has ended and been reaped.
inline qint64 DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}
