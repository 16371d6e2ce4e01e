// A camera library session online against the camera simulator on 127.0.0.1 (in-process): the
// simulator runs for each test and the session is destroyed before it stops. The session waits
// for the simulator's answers patiently (PatientSockets).
#pragma once

#include <gtest/gtest.h>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "patient_sockets.h"
#include "ptp/ptpip_settings.h"
#include "sdk_config.h"
#include "wcam_session_pimpl.h"

class SimSessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        wcam::SDKConfig::getInstance()->setOffline(false);
        ASSERT_TRUE(sim_.start());
        wcam::setPtpIpPort(sim_.ptpPort());
    }
    void TearDown() override
    {
        session_.destroySession();
        sim_.stop();
        wcam::setPtpIpPort(0);
    }

    PatientSockets patient_;  // for the session's whole life
    camsim::Simulator sim_;
    WcamSession session_;  // destroyed before the simulator
};
