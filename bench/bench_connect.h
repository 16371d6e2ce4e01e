// Connecting a benchmark's session: the camera is asked on a thread of its own, as the connect
// screen's queue does, since the benchmark's thread is the main one and the wrappers refuse it.
#pragma once

#include <tavrix_app/session/sdk_session.h>

#include <future>

namespace benchconnect {

/// Prepares the session and builds its clients; false when the camera could not be reached.
inline bool connect(tavrix::SDKSession &session)
{
    return std::async(std::launch::async, [&session] {
               if (!session.prepareSession())
                   return false;
               session.initialClients();
               return true;
           }).get();
}

}  // namespace benchconnect
