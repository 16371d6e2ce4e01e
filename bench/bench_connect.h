// Connecting and disconnecting a benchmark's session: the camera is asked on a thread of its own,
// as the connect screen's queue does, since the benchmark's thread is the main one and the
// session refuses it.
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

/// Tears the session down, off the benchmark's thread as the screens do.
inline void disconnect(tavrix::SDKSession &session)
{
    std::async(std::launch::async, [&session] { session.destroySession(); }).get();
}

}  // namespace benchconnect
