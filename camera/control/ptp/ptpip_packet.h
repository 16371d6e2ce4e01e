// PTP/IP packet framing: the 8-byte header and the payloads of every packet type, as pure
// functions over byte spans (no sockets, no log), so the parsers can be fuzzed alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wcam::ptp {

enum PtpIpType : uint32_t {
    kInitCommandRequest = 1,
    kInitCommandAck = 2,
    kInitEventRequest = 3,
    kInitEventAck = 4,
    kInitFail = 5,
    kOperationRequest = 6,
    kOperationResponse = 7,
    kEvent = 8,
    kStartData = 9,
    kData = 10,
    kCancel = 11,
    kEndData = 12,
    kProbeRequest = 13,
    kProbeResponse = 14,
};

constexpr uint32_t kHeaderSize = 8;
// Largest packet either side accepts; data phases longer than this arrive in several packets.
constexpr uint32_t kMaxPacket = 4u * 1024 * 1024;
constexpr uint32_t kProtocolVersion = 0x00010000;

struct PacketHeader {
    uint32_t length = 0;  // including the header
    uint32_t type = 0;
    uint32_t payloadSize() const { return length - kHeaderSize; }
};

// Checks length >= 8 and <= cap; false refuses the packet (the connection is then unusable).
bool parseHeader(std::span<const uint8_t> eight, uint32_t cap, PacketHeader &out);

struct Container {  // OperationRequest, Response and Event share this shape
    uint32_t phase = 1;   // requests only: 1 none or data in, 2 data out
    uint16_t code = 0;
    uint32_t transactionId = 0;
    uint32_t nparams = 0;
    std::array<uint32_t, 5> params{};
};

struct InitAck {
    uint32_t connectionNumber = 0;
    std::array<uint8_t, 16> guid{};
    std::string name;
    uint32_t version = 0;
};

struct InitRequest {
    std::array<uint8_t, 16> guid{};
    std::string name;
    uint32_t version = 0;
};

// Payload parsers (the span excludes the header). Each returns false on malformed input.
bool parseOperationRequest(std::span<const uint8_t> p, Container &out);
bool parseResponse(std::span<const uint8_t> p, Container &out);  // at most 5 parameters
bool parseEvent(std::span<const uint8_t> p, Container &out);     // at most 3 parameters
bool parseStartData(std::span<const uint8_t> p, uint32_t &tid, uint64_t &total);
bool parseDataTid(std::span<const uint8_t> p, uint32_t &tid);   // Data, EndData, Cancel
bool parseInitCommandAck(std::span<const uint8_t> p, InitAck &out);
bool parseInitCommandRequest(std::span<const uint8_t> p, InitRequest &out);
bool parseInitEventRequest(std::span<const uint8_t> p, uint32_t &connectionNumber);
bool parseInitFail(std::span<const uint8_t> p, uint32_t &reason);

// Builders return a whole packet with its header.
std::vector<uint8_t> buildPacket(uint32_t type, std::span<const uint8_t> payload);
std::vector<uint8_t> buildOperationRequest(const Container &c);
std::vector<uint8_t> buildResponse(const Container &c);
std::vector<uint8_t> buildEvent(const Container &c);
std::vector<uint8_t> buildStartData(uint32_t tid, uint64_t total);
std::vector<uint8_t> buildData(uint32_t type, uint32_t tid, std::span<const uint8_t> data);
std::vector<uint8_t> buildInitCommandRequest(const InitRequest &r);
std::vector<uint8_t> buildInitCommandAck(const InitAck &a);
std::vector<uint8_t> buildInitEventRequest(uint32_t connectionNumber);
std::vector<uint8_t> buildInitFail(uint32_t reason);
std::vector<uint8_t> buildCancel(uint32_t tid);

}  // namespace wcam::ptp
