// Bounds what the clients' connections together can make the server hold. Ice caps each
// request at 64 MiB (Ice.MessageSizeMax) but not the number of connections reading one at
// a time: eight clients that each stop in the middle of a 60 MiB request hold half a
// gigabyte until Ice's read time-out. The server takes at most kMaxClientConnections
// connections at once; one past them is shut down as soon as Ice reports it (Ice then
// closes it), so what requests being read hold stays below that many times 64 MiB.
#pragma once
#include <Ice/Ice.h>

#include <memory>

namespace rmtserver {

constexpr int kMaxClientConnections = 4;

// The observer to install in the server communicator's InitializationData::observer.
std::shared_ptr<Ice::Instrumentation::CommunicatorObserver> MakeConnectionBudget(int maxConnections);

}  // namespace rmtserver
