// Fuzz target: arbitrary queued records (as the PTP event thread would queue them from the
// network) through the event conversion, with and without a client, online and offline.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "camera/control/FakePtpClient.h"
#include "event_convert.h"

namespace {

int takeInt(const uint8_t *&data, size_t &size)
{
    int32_t v = 0;
    size_t n = size < sizeof v ? size : sizeof v;
    if (n == 0)
        return v;  // an empty input may come as a null pointer
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static wcam::test::FakePtpClient *client = [] {
        auto *c = new wcam::test::FakePtpClient();
        c->recording = false;
        return c;
    }();
    uint8_t flags = size ? data[0] : 0;
    if (size) {
        ++data;
        --size;
    }
    wcam::QueuedEvent record;
    record.eventId = takeInt(data, size);
    // Bias half the inputs towards the PTP and vendor codes the table knows.
    if (flags & 1)
        record.eventId = 0x4000 | (record.eventId & 0x0F);
    if (flags & 2)
        record.eventId = 0xC601;
    record.p1 = takeInt(data, size);
    record.p2 = takeInt(data, size);
    record.p3 = takeInt(data, size);
    record.d1 = takeInt(data, size) / 7.0;
    size_t third = size / 3;
    record.s1.assign(reinterpret_cast<const char *>(data), third);
    record.s2.assign(reinterpret_cast<const char *>(data) + third, third);
    record.s3.assign(reinterpret_cast<const char *>(data) + 2 * third, size - 2 * third);
    client->sdStorageId = record.p1;
    auto event = wcam::convertEvent(record, (flags & 4) ? client : nullptr, (flags & 8) != 0);
    if (event) {
        (void)event->getStringParam1();
        if (const WcamFile *file = event->getFile())
            (void)file->getName();
    }
    return 0;
}
