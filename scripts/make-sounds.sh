#!/usr/bin/env bash
# Makes the system sounds with ffmpeg's sine source: "shutter" (a short falling click pair) and
# "beep" (a 1 kHz tone), 16-bit mono WAV. Run it again to redraw them.
set -euo pipefail
cd "$(dirname "$0")/../resources"
mkdir -p sounds
ff=(ffmpeg -nostdin -loglevel error -y)
"${ff[@]}" -f lavfi -i "sine=f=2400:sample_rate=22050:d=0.04" -f lavfi -i "sine=f=1600:sample_rate=22050:d=0.06" \
    -filter_complex "[0]afade=t=out:st=0.02:d=0.02[a];[1]adelay=50,afade=t=out:st=0.08:d=0.03[b];[a][b]amix=inputs=2:duration=longest" \
    -ac 1 -c:a pcm_s16le sounds/shutter.wav
"${ff[@]}" -f lavfi -i "sine=f=1000:sample_rate=22050:d=0.15" -af "afade=t=in:d=0.01,afade=t=out:st=0.12:d=0.03" \
    -ac 1 -c:a pcm_s16le sounds/beep.wav
