// WcamEvent: the record handed to listeners.
#include <wcam/wcam_event.h>

// The event id and session id are fixed here; only the file record is set later, through setFile.
WcamEvent::WcamEvent(int eventId, int sessionId) : eventId_(eventId), sessionId_(sessionId) {}

WcamEvent::~WcamEvent() = default;
WcamEvent::WcamEvent(WcamEvent &&) noexcept = default;
WcamEvent &WcamEvent::operator=(WcamEvent &&) noexcept = default;

void WcamEvent::setFile(const WcamFile &file)
{
    // The event builds and owns its own WcamFile from the given record's getters, and any earlier
    // record is freed.
    file_ = std::make_unique<WcamFile>(file.getHandle(), file.getType(), file.getPath(), file.getSize(),
                                       file.getDate(), static_cast<int>(file.getWidth()),
                                       static_cast<int>(file.getHeight()), file.getFrameRate());
}
