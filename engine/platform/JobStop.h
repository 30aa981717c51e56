// A long job stopped at its caller's request.
//
// A job asks whether to go on only where stopping is clean: in its progress report,
// between two objects or two pieces of a copy, never half-way through one. When the
// caller wants it to stop, the report throws TJobStopped; the call that started the job
// catches it and answers its "stopped" code. Unwinding destroys the unfinished output
// (a TAtomicFile never committed removes its temporary file), so nothing is left behind
// and an existing target stays as it was.
//
// It is deliberately no std::exception: the handlers for reading and writing failures
// catch those, and must not take a stop for a damaged file or a full disk.
#pragma once

namespace tessaly {

struct TJobStopped {};

}  // namespace tessaly
