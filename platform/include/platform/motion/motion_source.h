// Motion sensors: which exist, and their latest readings, polled. The desktop has none; tests
// put in a scripted source. Readings are read and written from any thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>

namespace platform::motion {

using Vec3 = std::array<double, 3>;

class MotionSource {
public:
    virtual ~MotionSource() = default;

    /// The process's source (the desktop's has no sensors).
    static std::shared_ptr<MotionSource> shared();

    virtual bool hasAccelerometer() const = 0;
    virtual bool hasMagnetometer() const = 0;
    virtual bool hasGyroscope() const = 0;

    // Starting a sensor the device lacks does nothing; stopping one that is off neither.
    virtual void startAccelerometer() = 0;
    virtual void startMagnetometer() = 0;
    virtual void startGyroscope() = 0;
    virtual void stopAccelerometer() = 0;
    virtual void stopMagnetometer() = 0;
    virtual void stopGyroscope() = 0;
    virtual bool accelerometerActive() const = 0;
    virtual bool magnetometerActive() const = 0;
    virtual bool gyroscopeActive() const = 0;

    /// Latest readings (zero while a sensor is absent or off): acceleration in g-units as the
    /// device reports it, the magnetic field in microtesla, the rotation rate in radians per second.
    virtual Vec3 acceleration() const = 0;
    virtual Vec3 magneticField() const = 0;
    virtual Vec3 rotationRate() const = 0;
};

/// A source whose sensors and readings the caller sets: tests, and the desktop (nothing present).
class ScriptedMotionSource : public MotionSource {
public:
    ScriptedMotionSource(bool accelerometer = false, bool magnetometer = false, bool gyroscope = false);

    bool hasAccelerometer() const override { return has_[0]; }
    bool hasMagnetometer() const override { return has_[1]; }
    bool hasGyroscope() const override { return has_[2]; }
    void startAccelerometer() override { setActive(0, true); }
    void startMagnetometer() override { setActive(1, true); }
    void startGyroscope() override { setActive(2, true); }
    void stopAccelerometer() override { setActive(0, false); }
    void stopMagnetometer() override { setActive(1, false); }
    void stopGyroscope() override { setActive(2, false); }
    bool accelerometerActive() const override { return active(0); }
    bool magnetometerActive() const override { return active(1); }
    bool gyroscopeActive() const override { return active(2); }
    Vec3 acceleration() const override { return reading(0); }
    Vec3 magneticField() const override { return reading(1); }
    Vec3 rotationRate() const override { return reading(2); }

    void setAcceleration(Vec3 v) { set(0, v); }
    void setMagneticField(Vec3 v) { set(1, v); }
    void setRotationRate(Vec3 v) { set(2, v); }

private:
    void setActive(int i, bool on);
    bool active(int i) const;
    Vec3 reading(int i) const;
    void set(int i, Vec3 v);

    const bool has_[3];
    mutable std::mutex mutex_;  // guards active_ and values_
    bool active_[3] = {false, false, false};
    Vec3 values_[3] = {};
};

}  // namespace platform::motion
