// The makers of the online PTP client and the process default.
#include "ptp_client_factory.h"

#include "ptp/libgphoto2.h"

#include <mutex>
#include <utility>

namespace wcam {

namespace {

// The mutex and the current factory are made with new and never deleted, so they survive static
// destruction and a call made while the process exits still finds them.
std::mutex &factoryMutex()
{
    static std::mutex *m = new std::mutex();
    return *m;
}

PtpClientFactory &currentFactory()
{
    static PtpClientFactory *f = new PtpClientFactory();
    return *f;
}

} // namespace

PtpClientFactory setPtpClientFactory(PtpClientFactory factory)
{
    std::lock_guard lock(factoryMutex());
    // Stores the new factory and hands back the one it replaced in one step under the lock, so two
    // setters racing each get the value the other displaced.
    return std::exchange(currentFactory(), std::move(factory));
}

PtpClientFactory defaultPtpClientFactory()
{
    std::lock_guard lock(factoryMutex());
    // Returns a copy: a later setPtpClientFactory never changes a function a caller already holds.
    return currentFactory();
}

std::unique_ptr<PTPClient> makePtpClient(const PtpClientFactory &factory, int sessionId, const std::string &address,
                                         int connectionMode, uint16_t port, std::shared_ptr<StreamClock> clock,
                                         std::chrono::milliseconds deadline)
{
    // An empty std::function tests false; a non-empty factory's result, null included, is returned
    // as is, and port, clock and deadline go unused on that path.
    if (factory)
        return factory(sessionId, address, connectionMode);
    return std::make_unique<LibGphoto2>(sessionId, address, connectionMode, port, nullptr, std::move(clock), deadline);
}

} // namespace wcam
