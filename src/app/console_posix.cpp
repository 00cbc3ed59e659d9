// On Linux the standard streams are the terminal's, or whatever the caller redirected them to.
#include "console.h"

namespace korvand {

void ConnectMessageStreams() {}

}  // namespace korvand
