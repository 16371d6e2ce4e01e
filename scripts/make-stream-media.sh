#!/usr/bin/env bash
# Makes the camera simulator's stream media with Debian's ffmpeg: a 320x160 H.264 preview
# (baseline, one IDR a second, no B-frames, no SEI), 704x352 MJPEG pictures with the standard
# Huffman tables (optimised tables cannot travel over RTP/JPEG), a 1 kHz stereo AAC tone and a
# 440 Hz 16 kHz mono AAC tone.
# With the mediagen program given, also the live view's 704x352 preview: the test pattern rendered
# through the simulator's calibration (BT.709, as the viewer converts), encoded like the 320x160 one,
# and the PANO clip's picture: the same pattern as one 704x352 JPEG (the clip repeats it for 10 s
# beside the tone). And the card's videos: a 1 s 1920x960 clip with its calibration record, written by
# the same clip writer as the demo camera's clips (the simulator fills it up to each video's size).
# Usage: make-stream-media.sh <output directory> [mediagen program]
set -euo pipefail
out=${1:?output directory}
mediagen=${2:-}
mkdir -p "$out/mjpeg"
ff=(ffmpeg -nostdin -loglevel error -y)
"${ff[@]}" -f lavfi -i testsrc2=size=320x160:rate=30 -t 3 -c:v libx264 -profile:v baseline -g 30 -bf 0 \
    -x264-params sliced-threads=0 -bsf:v filter_units=remove_types=6 -f h264 "$out/prev.264.tmp"
"${ff[@]}" -f lavfi -i testsrc2=size=704x352:rate=15 -t 3 -c:v mjpeg -pix_fmt yuvj420p -huffman default \
    -q:v 5 -f image2 "$out/mjpeg/f_%03d.jpg"
"${ff[@]}" -f lavfi -i sine=f=1000:sample_rate=44100 -ac 2 -t 3 -c:a aac -b:a 96k -f adts "$out/a.aac.tmp"
mv "$out/a.aac.tmp" "$out/a.aac"
"${ff[@]}" -f lavfi -i sine=f=440:sample_rate=16000 -ac 1 -t 3 -c:a aac -b:a 32k -f adts "$out/mono.aac.tmp"
mv "$out/mono.aac.tmp" "$out/mono.aac"
if [[ -n "$mediagen" ]]; then
    "$mediagen" fisheye --size 704x352 "$out/pattern704.rgba"
    "${ff[@]}" -f rawvideo -pix_fmt rgba -video_size 704x352 -framerate 30 -i "$out/pattern704.rgba" \
        -vf "loop=loop=89:size=1:start=0,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" -colorspace bt709 -c:v libx264 -profile:v baseline -g 30 -bf 0 \
        -x264-params sliced-threads=0 -bsf:v filter_units=remove_types=6 -f h264 "$out/pattern704.264.tmp"
    mv "$out/pattern704.264.tmp" "$out/pattern704.264"
    "${ff[@]}" -f rawvideo -pix_fmt rgba -video_size 704x352 -i "$out/pattern704.rgba" -frames:v 1 \
        -c:v mjpeg -pix_fmt yuvj420p -huffman default -q:v 3 -f image2 -update 1 "$out/pano.jpg.tmp"
    mv "$out/pano.jpg.tmp" "$out/pano.jpg"
    rm -f "$out/pattern704.rgba"
    "$mediagen" clip --size 1920x960 --frames 30 "$out/card.mp4"
fi
# Written last: its presence marks a complete set.
mv "$out/prev.264.tmp" "$out/prev.264"
