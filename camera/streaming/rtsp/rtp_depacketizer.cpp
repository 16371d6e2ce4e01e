// H.264, AAC and pass-through depacketisers. Every size taken from a payload is checked
// against what remains of it before anything is copied.
#include "rtp_depacketizer.h"

#include <charconv>

#include "sdp.h"

namespace wcam::rtsp {
namespace {

// Cap on one joined unit (an FU-A NAL or a fragmented AU); reaching it drops that unit.
constexpr size_t kMaxFrameBytes = 4 * 1024 * 1024;

// MSB-first bit reader over a byte range, used for AU headers.
struct Bits {
    const uint8_t *p;
    size_t nbits;
    size_t pos = 0;
    // Fails without moving pos when n exceeds 32 or fewer than n bits remain. For example, over
    // byte 0xA0, read(3) yields 0b101 = 5.
    bool read(unsigned n, uint32_t *v)
    {
        if (n > 32 || nbits - pos < n)
            return false;
        uint32_t r = 0;
        for (unsigned i = 0; i < n; ++i, ++pos)
            r = (r << 1) | ((p[pos / 8] >> (7 - pos % 8)) & 1u);
        *v = r;
        return true;
    }
};

unsigned fmtpUnsigned(const SdpMedia &m, const char *name, unsigned def)
{
    std::string v = m.fmtpValue(name);
    unsigned r = 0;
    // Returns def for an empty value, a value that does not start with digits, or an overflow.
    // Trailing text after the digits is ignored, so "13;" gives 13.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
    if (v.empty() || ec != std::errc() || p == v.data())
        return def;
    return r;
}

}  // namespace

// ---- H.264 ----

bool H264Depacketizer::lend(const RtpHeader &pk, bool gapBefore, std::vector<PayloadRange> &lent)
{
    // Reports units as ranges within the payload instead of copying them. A single NAL (1..23) is
    // lent whole and a STAP-A (24) is split into its units. Any other type returns false so the
    // caller uses push or lendPiece.
    const uint8_t *p = pk.payload;
    const size_t n = pk.payloadSize;
    const unsigned type = n >= 1 ? p[0] & 0x1f : 0;
    if (n < 1 || !(type >= 1 && type <= 24))
        return false;  // nothing, or a fragment: push
    if (gapBefore) {
        fu_.clear();
        inFu_ = false;
    }
    // A whole unit ends any FU-A in progress.
    if (type <= 23) {
        inFu_ = false;
        fu_.clear();
        lent.push_back({0, n});
        return true;
    }
    // STAP-A: 16-bit size before each NAL unit.
    size_t off = 1;
    // Stops at a zero or overrunning size and keeps the units before it. Example: payload 18 00 03
    // a b c 00 02 d e gives ranges {3,3} and {8,2}.
    while (n - off >= 2) {
        size_t len = size_t(p[off] << 8 | p[off + 1]);
        off += 2;
        if (len == 0 || len > n - off)
            break;
        lent.push_back({off, len});
        off += len;
    }
    return true;
}

void H264Depacketizer::push(const RtpHeader &pk, bool gapBefore, std::vector<DepacketizedFrame> &out)
{
    const uint8_t *p = pk.payload;
    size_t n = pk.payloadSize;
    if (n >= 1 && (p[0] & 0x1f) >= 1 && (p[0] & 0x1f) <= 24) {
        // Whole units: made as lend makes them, then copied.
        std::vector<PayloadRange> ranges;
        // Whole units are routed through lend so that both paths split STAP-A identically.
        lend(pk, gapBefore, ranges);
        for (const PayloadRange &r : ranges)
            out.push_back({std::vector<uint8_t>(p + r.offset, p + r.offset + r.size), pk.timestamp});
        return;
    }
    if (gapBefore) {
        fu_.clear();
        inFu_ = false;
    }
    if (n < 1)
        return;
    // Types other than 28, including 0 and 25..27, yield nothing.
    unsigned type = p[0] & 0x1f;
    if (type == 28) {  // FU-A
        if (n < 2)
            return;
        bool start = p[1] & 0x80, end = p[1] & 0x40;
        if (start) {
            fu_.clear();
            // The NAL header is rebuilt from the indicator's F/NRI bits and the FU header's type.
            // For example, 0x7C with 0x85 gives 0x65.
            fu_.push_back(uint8_t((p[0] & 0xe0) | (p[1] & 0x1f)));
            inFu_ = true;
            fuLent_ = false;
        } else if (!inFu_) {
            return;  // a unit whose start was lost
        } else if (fuLent_) {
            inFu_ = false;  // its first pieces were lent out: it cannot be joined here
            return;
        }
        if (fu_.size() + (n - 2) > kMaxFrameBytes) {
            fu_.clear();
            inFu_ = false;
            return;
        }
        fu_.insert(fu_.end(), p + 2, p + n);
        // A unit that never sees its end bit is dropped by the next start or gap.
        if (end) {
            out.push_back({std::move(fu_), pk.timestamp});
            fu_.clear();
            inFu_ = false;
        }
    }
}

bool H264Depacketizer::lendPiece(const RtpHeader &pk, bool gapBefore, FramePiece *piece)
{
    const uint8_t *p = pk.payload;
    const size_t n = pk.payloadSize;
    // Lends one FU-A fragment in place. It returns false for non-FU-A payloads, a null piece, or a
    // continuation of a unit that push is joining.
    if (n < 1 || (p[0] & 0x1f) != 28 || !piece)
        return false;
    const bool start = n >= 2 && (p[1] & 0x80), end = n >= 2 && (p[1] & 0x40);
    if (inFu_ && !fuLent_ && !gapBefore && !start)
        return false;  // the rest of a unit push is joining
    *piece = FramePiece();
    if (gapBefore) {
        // dropOpen tells the caller to discard a partly lent unit that the gap cut off.
        piece->dropOpen = inFu_ && fuLent_;
        fu_.clear();
        inFu_ = false;
    }
    if (n < 2)
        return true;
    if (start) {
        piece->dropOpen = piece->dropOpen || (inFu_ && fuLent_);
        fu_.clear();
        inFu_ = true;
        fuLent_ = true;
        // fuSize_ starts at 1 to count the rebuilt header byte toward the cap.
        fuSize_ = 1;
        piece->start = true;
        piece->header = uint8_t((p[0] & 0xe0) | (p[1] & 0x1f));
    } else if (!inFu_) {
        return true;  // a unit whose start was lost
    }
    if (fuSize_ + (n - 2) > kMaxFrameBytes) {
        inFu_ = false;
        // Over the cap, a unit that was just starting is never opened; one already open is dropped
        // through dropOpen.
        if (piece->start)
            piece->start = false;
        else
            piece->dropOpen = true;
        return true;
    }
    fuSize_ += n - 2;
    piece->take = true;
    // Range {2, n-2} skips the indicator and FU header.
    piece->range = {2, n - 2};
    if (end) {
        piece->end = true;
        inFu_ = false;
    }
    return true;
}

// ---- AAC (RFC 3640 AAC-hbr) ----

void AacDepacketizer::push(const RtpHeader &pk, bool gapBefore, std::vector<DepacketizedFrame> &out)
{
    // A gap drops any AU being joined across packets.
    if (gapBefore) {
        fragment_.clear();
        fragmentSize_ = 0;
    }
    const uint8_t *p = pk.payload;
    size_t n = pk.payloadSize;
    // Field widths above 32 cannot be read by Bits, and a size length of 0 cannot describe an AU;
    // such streams yield nothing.
    if (n < 2 || params_.sizeLength == 0 || params_.sizeLength > 32 || params_.indexLength > 32 ||
        params_.indexDeltaLength > 32)
        return;
    // AU-headers-length is in bits. With sizelength 13 and indexlength 3 each header is 16 bits,
    // so two AUs give 32 bits, that is 4 bytes.
    size_t headersBits = size_t(p[0] << 8 | p[1]);
    size_t headersBytes = (headersBits + 7) / 8;
    if (headersBytes > n - 2)
        return;
    Bits bits{p + 2, headersBits};
    std::vector<uint32_t> sizes;
    bool first = true;
    // At most 256 headers are read, and reading stops at a header that does not fit completely.
    while (bits.nbits - bits.pos > 0 && sizes.size() < 256) {
        uint32_t size = 0, index = 0;
        if (!bits.read(params_.sizeLength, &size) ||
            !bits.read(first ? params_.indexLength : params_.indexDeltaLength, &index))
            break;
        sizes.push_back(size);
        first = false;
    }
    const uint8_t *data = p + 2 + headersBytes;
    size_t remaining = n - 2 - headersBytes;
    if (fragmentSize_ != 0) {
        // Continuation of an AU larger than its packet: the header repeats the full size.
        if (sizes.size() != 1 || sizes[0] != fragmentSize_ || pk.timestamp != fragmentTs_ ||
            remaining > fragmentSize_ - fragment_.size()) {
            fragment_.clear();
            fragmentSize_ = 0;
            return;
        }
        fragment_.insert(fragment_.end(), data, data + remaining);
        // The AU is complete when its full size is reached. A marker arriving while it is still
        // short drops it.
        if (fragment_.size() == fragmentSize_ || pk.marker) {
            if (fragment_.size() == fragmentSize_)
                out.push_back({std::move(fragment_), fragmentTs_});
            fragment_.clear();
            fragmentSize_ = 0;
        }
        return;
    }
    // AUs that fit are emitted in order. Once one overruns the data, it and any after it are not
    // emitted.
    for (size_t i = 0; i < sizes.size(); ++i) {
        size_t size = sizes[i];
        if (size <= remaining) {
            out.push_back({std::vector<uint8_t>(data, data + size), pk.timestamp});
            data += size;
            remaining -= size;
            continue;
        }
        // The AU goes on in the next packets; only a single AU may be fragmented.
        if (sizes.size() == 1 && !pk.marker && size <= kMaxFrameBytes) {
            fragment_.assign(data, data + remaining);
            fragmentSize_ = size;
            fragmentTs_ = pk.timestamp;
        }
        return;
    }
}

// ---- Pass-through ----

void PassThroughDepacketizer::push(const RtpHeader &pk, bool, std::vector<DepacketizedFrame> &out)
{
    // An empty payload produces no frame.
    if (pk.payloadSize > 0)
        out.push_back({std::vector<uint8_t>(pk.payload, pk.payload + pk.payloadSize), pk.timestamp});
}

std::unique_ptr<RtpDepacketizer> makeDepacketizer(const SdpMedia &m)
{
    // Codec names are matched exactly as given. For MPEG4-GENERIC, fmtp values that are missing or
    // unreadable fall back to 13/3/3, and unknown codecs pass payloads through.
    if (m.codecName == "H264")
        return std::make_unique<H264Depacketizer>();
    if (m.codecName == "JPEG")
        return std::make_unique<JpegDepacketizer>();
    if (m.codecName == "MPEG4-GENERIC") {
        AacParams params;
        params.sizeLength = fmtpUnsigned(m, "sizelength", 13);
        params.indexLength = fmtpUnsigned(m, "indexlength", 3);
        params.indexDeltaLength = fmtpUnsigned(m, "indexdeltalength", 3);
        return std::make_unique<AacDepacketizer>(params);
    }
    return std::make_unique<PassThroughDepacketizer>();
}

}  // namespace wcam::rtsp
