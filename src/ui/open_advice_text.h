#pragma once

// The advice on a port that will not open, in the window's language. The serial layer words it
// in English, for stderr and for every program of the product; the window translates it line by
// line.

#include <QString>
#include <string>

namespace korvand {

/// advice (OpenFailureAdvice's text) with each line the serial layer writes translated; what the
/// system or the machine gives (the reason, the listed ports, names) stays as it is, and so does
/// a line that is not known here.
QString OpenAdviceShown(const std::string& advice);

}  // namespace korvand
