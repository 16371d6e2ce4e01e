// Short system sounds ("shutter", "beep"): WAV files from the resources' sounds folder, played
// through OpenAL on a device and context of their own. Each play makes that context current for
// its own thread only (alcSetThreadContext), so no other OpenAL user in the process is switched.
// Without an audio device (CI) the sounds are silent, logged once. Tests install a fake.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    /// Plays the sound `name` (file "<name>.wav") from the start; returns at once. Any thread.
    virtual void play(const std::string &name) = 0;
};

class SystemSound : public SoundPlayer {
public:
    /// The current services' player (a SystemSound over Paths::resources()/sounds when none was given).
    static std::shared_ptr<SoundPlayer> shared();

    explicit SystemSound(std::filesystem::path folder);
    ~SystemSound() override;
    SystemSound(const SystemSound &) = delete;
    SystemSound &operator=(const SystemSound &) = delete;

    void play(const std::string &name) override;
    /// False once opening the device failed (then every play is silent).
    bool hasDevice() const;

private:
    struct Impl;
    const std::filesystem::path folder_;
    mutable std::mutex mutex_;  // guards impl_ and every OpenAL call
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
