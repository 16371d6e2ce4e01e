// WcamFrameBuffer: allocation and the frame-size check.
#include <wcam/wcam_frame_buffer.h>

#include <new>

#include "sdk_log.h"

using namespace wcam;

WcamFrameBuffer::WcamFrameBuffer(int size)
{
    // A negative size skips the allocation and takes the failure path. A size of 0 still allocates
    // one byte, so the pointer is non-null while bufferSize_ stays 0.
    if (size >= 0)
        buffer_ = new (std::nothrow) uint8_t[static_cast<size_t>(size) > 0 ? static_cast<size_t>(size) : 1];
    if (!buffer_) {
        sdkLog(kChannelRtp, kLevelError, "data buffer", "not enough memory. alloc buffer failed.");
        return;
    }
    bufferSize_ = size;
    ownsBuffer_ = true;
}

WcamFrameBuffer::~WcamFrameBuffer()
{
    if (ownsBuffer_)
        delete[] buffer_;
}

bool WcamFrameBuffer::setFrameSize(int size)
{
    // Accepts 0..bufferSize_ inclusive. For example, with bufferSize_ 100, 100 is accepted, while
    // 101 or -1 is rejected and frameSize_ is left unchanged.
    if (size < 0 || size > bufferSize_) {
        sdkLog(kChannelRtp, kLevelError, "WcamFrameBuffer", "frameSize: %d is over limit %d", size, bufferSize_);
        return false;
    }
    frameSize_ = size;
    return true;
}
