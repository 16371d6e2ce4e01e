// The camera library's socket time-outs raised for the tests that talk to the simulator.
#pragma once

#include "sdk_config.h"

// Raises the camera library's socket time-outs for the objects made while it lives. Against the
// simulator on a loaded machine (two busy cores) an answer can come later than a camera's 2 s:
// the tests check what the answers do, not how fast they come. A test that checks a time-out
// itself does without it.
class PatientSockets {
public:
    static constexpr int kSeconds = 30;
    PatientSockets() { wcam::SDKConfig::getInstance()->setLeastSocketTimeout(kSeconds); }
    ~PatientSockets() { wcam::SDKConfig::getInstance()->setLeastSocketTimeout(0); }
    PatientSockets(const PatientSockets &) = delete;
    PatientSockets &operator=(const PatientSockets &) = delete;
};
