// A fixture for whole protocol runs against the simulated scale over one of
// the three links: a TCP loopback connection, a serial link on a
// pseudo-terminal (through SCALE_COM_DIR), or the stand-in USB adapter
// bridged to the scale. The clock is a SettledTime, so time-outs and retries
// take no real time.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PtyPair.h"
#include "SettledTime.h"
#include "SimScale.h"
#include "StandinD2xx.h"
#include "links/CConnectLine.h"
#include "run/CRequest.h"

enum class Transport { Tcp, Pty, Usb };

inline std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
    case Transport::Tcp:
        return "Tcp";
    case Transport::Pty:
        return "Pty";
    case Transport::Usb:
        return "Usb";
    }
    return "?";
}

class SimRunFixture : public ::testing::TestWithParam<Transport> {
protected:
    // The scale's platform, the COM port number and the USB serial number
    // that lead to it.
    SimRunFixture(SimPlatform platform, int comNumber, const char* usbSerial)
        : sim(platform), comNumber(comNumber), usbSerial(usbSerial) {}

    void SetUp() override {
        switch (GetParam()) {
        case Transport::Tcp:
            ASSERT_TRUE(sim.ListenTcp());
            break;
        case Transport::Pty:
            ASSERT_TRUE(sim.OpenPty());
            comDir.reset(new ComDir);
            comDir->Link(comNumber, sim.PtyPath());
            break;
        case Transport::Usb:
            ASSERT_TRUE(sim.ListenTcp());
            standin.reset(new StandinD2xx(SCALE_STANDIN_DIR));
            ASSERT_TRUE(standin->Loaded());
            standin->AddDevice(usbSerial, sim.Port());
            break;
        }
        Configure();
        ASSERT_TRUE(sim.Start());
    }
    void TearDown() override {
        // The requests of the test are gone; links go before the clock that
        // their threads read.
        if (time)
            time->Watch(nullptr);
        theConnectLine.ReleaseAll();
        sim.Stop();  // its thread reads the clock too
        time.reset();
    }
    // Settings of the scale before it starts.
    virtual void Configure() {}
    // Points the request at the scale and installs the clock for its run.
    void Point(CRequest& r) {
        switch (GetParam()) {
        case Transport::Tcp:
            ASSERT_TRUE(r.SetIpAddress("127.0.0.1"));
            r.SetPort(sim.Port());
            break;
        case Transport::Pty:
            r.SetComNumber(comNumber);
            break;
        case Transport::Usb:
            ASSERT_TRUE(r.SetUsbAddress(usbSerial));
            break;
        }
        if (!time)
            time.reset(new SettledTime(sim, r));
        time->Watch(&r);
    }
    bool OnTcp() const { return GetParam() == Transport::Tcp; }

    SimScale sim;
    int comNumber;
    const char* usbSerial;
    std::unique_ptr<ComDir> comDir;
    std::unique_ptr<StandinD2xx> standin;
    std::unique_ptr<SettledTime> time;
};
