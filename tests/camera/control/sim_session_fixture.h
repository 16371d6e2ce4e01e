// A camera library session online against the camera simulator on 127.0.0.1 (in-process): the
// simulator runs for each test, its ports are the options every session of the test is prepared
// with, and the session is destroyed before it stops. The session waits for the simulator's
// answers patiently (PatientSockets).
#pragma once

#include <gtest/gtest.h>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "patient_sockets.h"
#include "sdk_config.h"
#include "session_options.h"
#include "wcam_session_pimpl.h"

class SimSessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        wcam::SDKConfig::getInstance()->setOffline(false);
        ASSERT_TRUE(sim_.start());
        options_.ptpIpPort = sim_.ptpPort();
        options_.ftpPort = sim_.ftpPort();
    }
    void TearDown() override
    {
        session_.destroySession();
        sim_.stop();
    }

    PatientSockets patient_;  // for the session's whole life
    camsim::Simulator sim_;
    wcam::SessionOptions options_;  // the simulator's ports
    WcamSession session_;  // destroyed before the simulator
};
