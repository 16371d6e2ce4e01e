// The camera simulator's ways of misbehaving that the camera screens' fault tables put each
// action through: silent (nothing answered, connections kept), an answer that trickles, an error
// response, the connection closed. The per-operation modes take the operations the action sends
// (PTP/IP operation codes, and RTSP methods for the camera's streams).
#pragma once

#include <camsim/rtsp_server.h>
#include <camsim/simulator.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string>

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

/// A table case's name: "<row>_<fault>", each character gtest does not take as '_'.
inline std::string faultCaseName(const char *row, CameraFault f)
{
    std::string name = std::string(row) + "_" + cameraFaultName(f);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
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

/// Turns `f` on for the RTSP requests `methods` of the camera's streams. A silent camera also
/// stops sending its streams' packets (the sessions stay); a closing one drops the connection
/// half-way through its answer.
inline void injectStreamFault(camsim::Simulator &sim, CameraFault f, std::initializer_list<const char *> methods)
{
    camsim::RtspServer &rtsp = *sim.rtsp();
    if (f == CameraFault::Silent)
        rtsp.setStopRtp(true);
    constexpr int kInternalError = 500;
    for (const char *m : methods) {
        if (f == CameraFault::Silent)
            rtsp.setNoReply(m, true);
        else if (f == CameraFault::Trickle)
            rtsp.setTrickleReply(m, true);
        else if (f == CameraFault::Error)
            rtsp.setStatus(m, kInternalError);
        else
            rtsp.setCloseMidReply(m, true);
    }
}
