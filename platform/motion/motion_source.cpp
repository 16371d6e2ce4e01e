// Motion sources: the process's shared one and the scripted one.
#include <platform/motion/motion_source.h>

#include <platform/services.h>

namespace platform::motion {
std::shared_ptr<MotionSource> MotionSource::shared()
{
    // The lambda supplies resolve's fallback: a ScriptedMotionSource with default sensor flags.
    return Services::resolve(&Services::motionSource, []() -> std::shared_ptr<MotionSource> {
        return std::make_shared<ScriptedMotionSource>();  // the desktop: no sensors
    });
}

ScriptedMotionSource::ScriptedMotionSource(bool accelerometer, bool magnetometer, bool gyroscope)
    : has_{accelerometer, magnetometer, gyroscope}
{
}

void ScriptedMotionSource::setActive(int i, bool on)
{
    std::lock_guard lock(mutex_);
    // A sensor the source was built without stays off, because on is ANDed with has_[i].
    active_[i] = on && has_[i];
}

bool ScriptedMotionSource::active(int i) const
{
    std::lock_guard lock(mutex_);
    return active_[i];
}

Vec3 ScriptedMotionSource::reading(int i) const
{
    std::lock_guard lock(mutex_);
    // Inactive sensors read as a zero vector, though set() still stores values for when they are
    // switched on.
    return active_[i] ? values_[i] : Vec3{};
}

void ScriptedMotionSource::set(int i, Vec3 v)
{
    std::lock_guard lock(mutex_);
    values_[i] = v;
}

}  // namespace platform::motion
