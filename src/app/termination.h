#pragma once

class QWidget;

namespace korvand {

/// Makes a request from outside to end the program (SIGTERM, SIGINT and SIGHUP on POSIX; the
/// console's close and break events on Windows) end it the way closing window does: the window
/// closes and the message loop ends, so the panel stops its worker and releases the port. Call
/// once, after the application object exists; window must outlive the message loop. Returns false
/// when the requests cannot be caught (they then end the program as before).
bool CloseOnTerminationRequest(QWidget& window);

}  // namespace korvand
