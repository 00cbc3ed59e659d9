#pragma once

#include <functional>

class QObject;

namespace korvand {

/// Runs handler on context's thread, from its event loop, each time the program is asked to end
/// from outside (SIGTERM, SIGINT, SIGHUP). Call once, after the application object exists;
/// context must outlive the event loop. Returns false when the requests cannot be caught (they
/// then end the program as before).
bool OnTerminationRequest(QObject& context, std::function<void()> handler);

}  // namespace korvand
