// The camera simulator's ways of misbehaving that the camera screens' fault tables put each
// action through: silent (nothing answered, connections kept), an answer that trickles, an error
// response, the connection closed. The per-operation modes take the operations the action sends.
#pragma once

#include <camsim/simulator.h>

#include <cstdint>
#include <initializer_list>

enum class CameraFault { Silent, Trickle, Error, Closed };

inline constexpr CameraFault kCameraFaults[] = {CameraFault::Silent, CameraFault::Trickle, CameraFault::Error,
                                                CameraFault::Closed};

inline const char *cameraFaultName(CameraFault f)
{
    switch (f) {
    case CameraFault::Silent:
        return "silent";
    case CameraFault::Trickle:
        return "trickle";
    case CameraFault::Error:
        return "error response";
    case CameraFault::Closed:
        return "connection closed";
    }
    return "?";
}

/// Turns `f` on for `ops` (silence is for everything).
inline void injectCameraFault(camsim::Simulator &sim, CameraFault f, std::initializer_list<std::uint16_t> ops)
{
    if (f == CameraFault::Silent) {
        sim.setSilent(true);
        return;
    }
    constexpr std::uint16_t kGeneralError = 0x2002;
    for (std::uint16_t op : ops) {
        if (f == CameraFault::Trickle)
            sim.setTrickleOperation(op, true);
        else if (f == CameraFault::Error)
            sim.setResponse(op, kGeneralError);
        else
            sim.setCloseOnOperation(op, true);
    }
}
