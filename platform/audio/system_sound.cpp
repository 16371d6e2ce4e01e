// System sounds through OpenAL: WAV files read with SDL, one device, one context, one source.
#include <platform/audio/system_sound.h>

#include <platform/log.h>
#include <platform/paths.h>
#include <platform/services.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL2/SDL.h>

#include <map>

namespace platform {

namespace {

using SetThreadContext = ALCboolean(ALC_APIENTRY *)(ALCcontext *);

}  // namespace

// OpenAL state that play() opens on its first call. `tried` records that the attempt was made, so
// a missing device is looked for only once and is not retried.
struct SystemSound::Impl {
    bool tried = false;
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    SetThreadContext setThreadContext = nullptr;
    ALuint source = 0;
    // Failed files stay in the map as 0, so a bad file is opened and logged only once.
    std::map<std::string, ALuint> buffers;  // by name; 0: the file could not be used
};

std::shared_ptr<SoundPlayer> SystemSound::shared()
{
    // The factory makes a player that reads WAV files from the resources' "sounds" folder.
    return Services::resolve(&Services::soundPlayer, []() -> std::shared_ptr<SoundPlayer> {
        return std::make_shared<SystemSound>(Paths::resources() / "sounds");
    });
}

SystemSound::SystemSound(std::filesystem::path folder) : folder_(std::move(folder)), impl_(std::make_unique<Impl>()) {}

SystemSound::~SystemSound()
{
    std::lock_guard lock(mutex_);
    Impl &s = *impl_;
    // Deleting the source and buffers needs the context current on this thread. If it cannot be
    // made current, they are skipped and only the context and device are released, in that order.
    if (s.context && s.setThreadContext && s.setThreadContext(s.context)) {
        if (s.source)
            alDeleteSources(1, &s.source);
        for (auto &[name, buffer] : s.buffers)
            if (buffer)
                alDeleteBuffers(1, &buffer);
        s.setThreadContext(nullptr);
    }
    if (s.context)
        alcDestroyContext(s.context);
    if (s.device)
        alcCloseDevice(s.device);
}

bool SystemSound::hasDevice() const
{
    std::lock_guard lock(mutex_);
    // The answer is true until the first play() has tried and failed, and false after that.
    return !impl_->tried || impl_->context;
}

void SystemSound::play(const std::string &name)
{
    std::lock_guard lock(mutex_);
    Impl &s = *impl_;
    // Only the first call opens the default device. A context is made only when the thread-local
    // context extension exists, because each play() makes it current on its own thread and then
    // clears it.
    if (!s.tried) {
        s.tried = true;
        s.device = alcOpenDevice(nullptr);
        if (s.device && alcIsExtensionPresent(s.device, "ALC_EXT_thread_local_context"))
            s.setThreadContext =
                reinterpret_cast<SetThreadContext>(alcGetProcAddress(s.device, "alcSetThreadContext"));
        if (s.device && s.setThreadContext)
            s.context = alcCreateContext(s.device, nullptr);
        if (!s.context) {
            platform::logLine("system sounds: no audio device, sounds are silent");
            if (s.device)
                alcCloseDevice(s.device);
            s.device = nullptr;
            return;
        }
    }
    // A failure to make the context current on this thread skips the sound silently.
    if (!s.context || !s.setThreadContext(s.context))
        return;
    auto found = s.buffers.find(name);
    if (found == s.buffers.end()) {
        ALuint buffer = 0;
        // For example, the name "click" reads click.wav in folder_.
        const std::string path = (folder_ / (name + ".wav")).string();
        SDL_AudioSpec spec{};
        Uint8 *data = nullptr;
        Uint32 length = 0;
        // With 1 as the second argument, SDL closes the file stream whether or not loading
        // succeeds.
        if (SDL_LoadWAV_RW(SDL_RWFromFile(path.c_str(), "rb"), 1, &spec, &data, &length)) {
            ALenum format = 0;
            // Only signed 16-bit little-endian and unsigned 8-bit data, in mono or stereo, map to
            // an OpenAL format. Anything else leaves format at 0, and no buffer is made.
            if (spec.format == AUDIO_S16LSB)
                format = spec.channels == 1 ? AL_FORMAT_MONO16 : spec.channels == 2 ? AL_FORMAT_STEREO16 : 0;
            else if (spec.format == AUDIO_U8)
                format = spec.channels == 1 ? AL_FORMAT_MONO8 : spec.channels == 2 ? AL_FORMAT_STEREO8 : 0;
            if (format != 0 && length > 0) {
                alGenBuffers(1, &buffer);
                alBufferData(buffer, format, data, static_cast<ALsizei>(length), spec.freq);
                if (alGetError() != AL_NO_ERROR) {
                    alDeleteBuffers(1, &buffer);
                    buffer = 0;
                }
            }
            SDL_FreeWAV(data);
        }
        if (!buffer)
            platform::logLine("system sounds: %s is not a playable WAV file", path.c_str());
        // Every result is cached, even 0.
        found = s.buffers.emplace(name, buffer).first;
    }
    if (found->second) {
        if (!s.source)
            alGenSources(1, &s.source);
        // There is one shared source, so a new sound cuts off the one still playing. The source is
        // stopped first because OpenAL refuses a buffer change on a playing source.
        alSourceStop(s.source);
        alSourcei(s.source, AL_BUFFER, static_cast<ALint>(found->second));
        alSourcePlay(s.source);
    }
    // This leaves no context current on the calling thread once the call returns.
    s.setThreadContext(nullptr);
}

}  // namespace platform
