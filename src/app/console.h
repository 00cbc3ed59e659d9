// Where the program's own messages (--help, --version, a port that does not open) go.
#pragma once

namespace korvand {

/// Makes stdout and stderr reach the person who started the program. On Linux they already do.
/// On Windows, where Project1 is a GUI program without a console of its own, they go to the
/// file or pipe they were redirected to, else to the console it was started from, else into a
/// message box shown when the program ends. Never fails: at worst the messages are lost.
void ConnectMessageStreams();

}  // namespace korvand
