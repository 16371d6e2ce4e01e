// Codec ids of the streaming side: the payload format name of a stream's description mapped to
// the id that travels with every frame, and the video/audio class tests on those ids.
#pragma once

namespace wcam {

enum StreamCodecId : int {
    kCodecQcelp = 1, kCodecAmr = 2, kCodecAmrWb = 3, kCodecMpa = 4, kCodecMpaRobust = 5,
    kCodecXMp3Draft00 = 6, kCodecMp4aLatm = 7, kCodecVorbis = 8, kCodecVp8 = 9, kCodecAc3 = 16,
    kCodecEac3 = 33, kCodecMp4vEs = 34, kCodecAac = 35, kCodecMpv = 36, kCodecMp2t = 37,
    kCodecH261 = 38, kCodecH263_1998 = 39, kCodecH263_2000 = 40, kCodecH264 = 41, kCodecDv = 48,
    kCodecJpeg = 64, kCodecXQt = 65, kCodecXQuicktime = 66, kCodecPcmu = 67, kCodecGsm = 68,
    kCodecDvi4 = 69, kCodecPcma = 70, kCodecMp1s = 71, kCodecMp2p = 72, kCodecL8 = 73,
    kCodecL16 = 80, kCodecL20 = 96, kCodecL24 = 97, kCodecG726_16 = 98, kCodecG726_24 = 99,
    kCodecG726_32 = 100, kCodecG726_40 = 101, kCodecSpeex = 102, kCodecIlbc = 103,
    kCodecOpus = 104, kCodecT140 = 105, kCodecDat12 = 112, kCodecOnvifMetadata = 129,
    kCodecPcm = 129,  // decoded AAC handed out as 16-bit samples
    kCodecUnknown = 144,
};

/// Exact, case-sensitive lookup of an RTP payload format name; kCodecUnknown when none matches.
int codecIdFromName(const char *name);
bool isVideoCodec(int id);
bool isAudioCodec(int id);
/// Bits per sample the stream's audio format reports: 8 for L8, 16 for L16 and AAC, else 0.
int sampleBitsForCodec(int id);

}  // namespace wcam
