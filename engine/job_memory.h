// The program's words for a job that the memory the process may use does not
// suffice for, and how an allocation failure of the job or of a library it
// calls is told from other failures.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace job_memory {

// Bytes as whole megabytes (10^6), rounded up, for the texts.
QString megabytes(uint64_t bytes);

// A job refused before it allocates what it needs: "Not enough memory for
// this job (needs N MB, M MB available)".
QString refusal(uint64_t needed, uint64_t available);

// A job whose memory ran out midway: "Not enough memory for this job (ran
// out while <during>)".
QString ranOut(const QString& during);

// Whether an exception is an allocation failure: std::bad_alloc, OpenCV's
// "Insufficient memory", or an error whose text says so (ONNX Runtime's
// arena that could not grow, reported through the inference library).
bool isShortage(const std::exception_ptr& error);

// Whether a library's error text reports an allocation failure.
bool isShortageText(const std::string& text);

} // namespace job_memory
