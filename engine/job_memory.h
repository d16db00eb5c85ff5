// The program's words for a job that the memory the process may use does not
// suffice for, and how an allocation failure of the job or of a library it
// calls is told from other failures.
#pragma once

#include "process_memory.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace job_memory {

// Bytes as whole megabytes (10^6), rounded up, for the texts.
QString megabytes(uint64_t bytes);

// The limit that leaves the room, named for the texts: "this machine's
// memory of N MB", "the control group's memory limit of N MB", "the
// address-space limit of N MB set by ulimit -v", "the data limit of N MB
// set by ulimit -d".
QString limitName(const process_memory::Room& room);

// What is left: "M MB left within <the limit>".
QString left(const process_memory::Room& room);

// A job refused before it allocates what it needs: "Not enough memory for
// this job (needs N MB, M MB left within <the limit>)".
QString refusal(uint64_t needed, const process_memory::Room& room);

// A job whose memory ran out midway: "Not enough memory for this job (ran
// out while <during>, within <the limit that leaves the least now>)".
QString ranOut(const QString& during);

// Whether an exception is an allocation failure: std::bad_alloc, OpenCV's
// "Insufficient memory", or an error whose text says so (ONNX Runtime's
// arena that could not grow, reported through the inference library).
bool isShortage(const std::exception_ptr& error);

// Whether a library's error text reports an allocation failure.
bool isShortageText(const std::string& text);

} // namespace job_memory
