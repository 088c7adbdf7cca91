#pragma once
// Readable names of exception types for the second error line of a logged failure
// ("{type}: {message}"), so the log shows "talmirone::ServiceError", not the compiler's mangled form.
// Any thread.
#include <exception>
#include <string>

namespace talmirone {

// The demangled type name of the exception object (its dynamic type).
std::string exception_type_name(const std::exception& e);

// "{type}: {message}" for the trace line that follows an error line.
std::string exception_summary(const std::exception& e);

}  // namespace talmirone
