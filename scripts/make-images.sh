#!/usr/bin/env bash
# Draws the application's bundled pictures with ffmpeg's filters: the home background, the camera side's background, the back button and the five battery levels.
# Each background has its own dominant colour. Run it again to redraw them. (The guide's pages
# are drawn at build time by tools/guidegen.)
set -euo pipefail
cd "$(dirname "$0")/../resources/images"

background() {  # name r g b: a plain vertical gradient around (r,g,b), quiet behind text and grids
    local name=$1 r=$2 g=$3 b=$4
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black:s=750x1334" -frames:v 1 \
        -vf "geq=r='${r}+30*Y/H':g='${g}+30*Y/H':b='${b}+30*Y/H'" "$name"
}

background app_main_bg.png 20 100 110
background device_main_bg.png 70 40 90

# Back button: a white chevron on transparent ground.
ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=88x88,format=rgba" -frames:v 1 \
    -vf "geq=r=255:g=255:b=255:a='if(lt(abs(abs(Y-44)-(X-28)*1.0),5)*lt(X,60)*gt(X,24),255,0)'" btn_back_nor.png

# Battery levels 0..4: an outline with 0 to 4 filled bars, white on a transparent ground (drawn
# white on black, the brightness then becomes the alpha: drawbox does not write alpha).
for level in 0 1 2 3 4; do
    fill=$(( level * 12 ))
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black:s=60x30" -frames:v 1 \
        -vf "drawbox=x=2:y=2:w=52:h=26:color=white:t=3,drawbox=x=54:y=10:w=5:h=10:color=white:t=fill,\
drawbox=x=5:y=5:w=${fill}:h=20:color=white:t=fill,format=rgba,geq=r=255:g=255:b=255:a='r(X,Y)'" battery_${level}.png
done

# Live view: the take button in its modes, the mode switcher, the view-mode buttons and the
# status marks, white on a transparent ground unless coloured.
disc() {  # name size expression-of-r g b a (X, Y, and R = distance from the centre)
    local name=$1 size=$2 r=$3 g=$4 b=$5 a=$6 c
    c=$(( size / 2 ))
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=${size}x${size},format=rgba" -frames:v 1 \
        -vf "geq=r='${r//R/hypot(X-$c,Y-$c)}':g='${g//R/hypot(X-$c,Y-$c)}':b='${b//R/hypot(X-$c,Y-$c)}':a='${a//R/hypot(X-$c,Y-$c)}'" "$name"
}
ring='between(R,62,70)'
disc take_photo_mode_nor.png 144 255 255 255 "if(${ring}+lt(R,54),255,0)"
disc take_photo_mode_pre.png 144 200 200 200 "if(${ring}+lt(R,54),255,0)"
disc btn_record_pre.png 144 "if(lt(R,50),230,255)" "if(lt(R,50),40,255)" "if(lt(R,50),40,255)" "if(${ring}+lt(R,50),255,0)"
disc btn_record_stop_normal.png 144 "if(lt(R,60),230,255)" "if(lt(R,60),40,255)" "if(lt(R,60),40,255)" \
    "if(${ring}+lt(abs(X-72),26)*lt(abs(Y-72),26),255,0)"
disc time_take_nor.png 144 "if(lt(R,54),250,255)" "if(lt(R,54),170,255)" "if(lt(R,54),30,255)" "if(${ring}+lt(R,54),255,0)"
# Mode switcher: a camera body (photo), a film camera (video), a clock (time-lapse).
disc mode_photo.png 100 255 255 255 "if(lt(abs(X-50),34)*lt(abs(Y-54),22)*gt(hypot(X-50,Y-54),12)+lt(abs(X-50),12)*between(Y,24,32),255,0)"
disc mode_video.png 100 255 255 255 "if(lt(abs(X-42),26)*lt(abs(Y-50),18)+between(X,70,88)*lt(abs(Y-50),(X-68)*0.8),255,0)"
disc mode_timelapse.png 100 255 255 255 "if(between(R,30,36)+lt(abs(X-50),3)*between(Y,26,50)+lt(abs(Y-50),3)*between(X,50,68),255,0)"
disc flag_timelapse_video.png 48 250 170 30 "if(lt(R,20)*gt(R,16)+lt(abs(X-20),8)*lt(abs(Y-24),6)+between(X,28,36)*lt(abs(Y-24),(X-27)*0.7),255,0)"
disc flag_timelapse_capture.png 48 250 170 30 "if(lt(R,20)*gt(R,16)+lt(abs(X-24),10)*lt(abs(Y-26),7)*gt(hypot(X-24,Y-26),3),255,0)"
# View modes: little planet (a ring on a line), dome (a half disc), planet (a disc with an
# orbit), glasses (two lenses), reset (a circular arrow), the fold arrow.
disc proj_littleplanet_off.png 88 255 255 255 "if(between(R,20,26)+lt(abs(Y-70),2)*lt(abs(X-44),30),255,0)"
disc indome_normal.png 88 255 255 255 "if(lt(R,30)*lt(Y,46)*gt(R,24)+lt(abs(Y-46),2)*lt(abs(X-44),32),255,0)"
disc planet_normal.png 88 255 255 255 "if(lt(R,18)+between(hypot((X-44)*0.5,(Y-44)*1.5),16,19),255,0)"
disc glasses_normal.png 88 255 255 255 "if(between(hypot(X-28,Y-44),10,15)+between(hypot(X-60,Y-44),10,15)+lt(abs(Y-40),2)*between(X,42,46),255,0)"
disc btn_reset.png 88 255 255 255 "if(between(R,20,26)*not(lt(X,44)*lt(Y,44))+lt(abs(X-38),8)*between(Y,14,26),255,0)"
disc arrow_down.png 88 255 255 255 "if(lt(abs(abs(X-44)-(56-Y)*1.0),4)*between(Y,30,58),255,0)"
disc btn_setting.png 88 255 255 255 "if(between(R,20,28)+lt(R,8),255,0)"
disc btn_upside.png 88 255 255 255 "if(lt(abs(X-44),3)*between(Y,20,68)+lt(abs(abs(X-44)-(Y-20)),3)*lt(Y,34)+lt(abs(abs(X-44)-(68-Y)),3)*gt(Y,54),255,0)"
disc btn_gyro.png 88 255 255 255 "if(between(R,22,27)+between(hypot((X-44)*2.5,Y-44),22,27),255,0)"
disc btn_library.png 100 255 255 255 "if(lt(abs(X-50),30)*lt(abs(Y-50),22)*not(lt(abs(X-50),26)*lt(abs(Y-50),18))+lt(abs(Y-58),2)*lt(abs(X-50),18),255,0)"
# Resolution marks: the picture size in megapixels and the movie sizes, as text.
label() {  # name text
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=96x48,format=rgba" -frames:v 1 \
        -vf "drawbox=x=2:y=2:w=92:h=44:color=white@0.9:t=3,drawtext=text='$2':fontcolor=white:fontsize=22:x=(w-tw)/2:y=(h-th)/2" "$1"
}
for mp in $(seq 1 24) 32 40 48; do label "image_size_${mp}m.png" "${mp}M"; done
label movie_1080.png 1080
label movie_1440.png 1440
label movie_fhd.png FHD
label movie_hd.png HD

# Grid cells: the thumbnail placeholder (a dim 2:1 panel with a mountain), the play mark, the
# check mark of edit mode and the converted mark of flat panoramas.
ffmpeg -loglevel error -y -f lavfi -i "color=c=0x2a2d34:s=320x160,format=rgba" -frames:v 1 \
    -vf "geq=r='42+40*lt(abs(X-160)*0.6,(Y-50))*lt(Y,120)':g='45+40*lt(abs(X-160)*0.6,(Y-50))*lt(Y,120)':\
b='52+45*lt(abs(X-160)*0.6,(Y-50))*lt(Y,120)':a=255,drawbox=x=0:y=0:w=320:h=160:color=0x4a4f5a:t=3" noimage.png
ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=64x64,format=rgba" -frames:v 1 \
    -vf "geq=r=255:g=255:b=255:a='if(lt(hypot(X-32,Y-32),30)*gt(hypot(X-32,Y-32),26)+lt(X,46)*gt(X,24)*lt(abs(Y-32),(46-X)*0.6),230,if(lt(hypot(X-32,Y-32),26),70,0))'" \
    media_play.png
tick='lt(abs(Y-(X+8)),3)*gt(X,12)*lt(X,22)+lt(abs(Y-(46-X)),3)*gt(X,19)*lt(X,36)'
ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=48x48,format=rgba" -frames:v 1 \
    -vf "geq=r='if(${tick},255,30)':g='if(${tick},255,144)':b=255:a='if(lt(hypot(X-24,Y-24),22)+${tick},255,0)'" media_check.png
ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=48x24,format=rgba" -frames:v 1 \
    -vf "geq=r=255:g='if(lt(abs(Y-12),3)*gt(X,8)*lt(X,40),255,150)':b='if(lt(abs(Y-12),3)*gt(X,8)*lt(X,40),255,40)':a=235" \
    media_converted.png

# Share sheet icons, 88 x 88: a coloured tile with a white mark.
icon() {  # name r g b mark-expression (alpha of the white mark, X and Y in 0..87)
    local name=$1 r=$2 g=$3 b=$4 mark=$5
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=88x88,format=rgba" -frames:v 1 \
        -vf "geq=r='if(${mark},255,${r})':g='if(${mark},255,${g})':b='if(${mark},255,${b})':\
a='if(lt(hypot(max(abs(X-43.5)-32,0),max(abs(Y-43.5)-32,0)),12),255,0)'" "$name"
}
icon youtube_icon.png 220 30 30 'lt(X,60)*gt(X,32)*lt(abs(Y-44),(60-X)*0.55)'
icon facebook_icon.png 60 90 155 '(gt(X,40)*lt(X,50)*gt(Y,22)*lt(Y,72))+(gt(X,34)*lt(X,58)*gt(Y,38)*lt(Y,46))'
icon youku_icon.png 30 140 230 'lt(abs(hypot(X-44,Y-44)-18),5)'
icon 120.png 20 100 110 'lt(abs(hypot(X-44,Y-44)-20),4)+lt(hypot(X-44,Y-44),6)'
icon open_icon.png 110 110 120 '(gt(X,26)*lt(X,62)*gt(Y,54)*lt(Y,62))+(gt(X,40)*lt(X,48)*gt(Y,22)*lt(Y,54))+lt(abs(Y-30)+abs(X-44)*1.0,0)*0+(lt(Y,36)*gt(Y,20)*lt(abs(X-44),(Y-20)*0.9))'

# Trim slider thumbs: a round knob with a darker rim, green while a part of the video is selected
# ("checked"), grey while the whole of it is.
knob() {  # name r g b
    local name=$1 r=$2 g=$3 b=$4
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black@0.0:s=48x48,format=rgba" -frames:v 1 \
        -vf "geq=r='if(lt(hypot(X-23.5,Y-23.5),18),${r},${r}/2)':g='if(lt(hypot(X-23.5,Y-23.5),18),${g},${g}/2)':\
b='if(lt(hypot(X-23.5,Y-23.5),18),${b},${b}/2)':a='if(lt(hypot(X-23.5,Y-23.5),22),255,0)'" "$name"
}
knob slider_control_checked.png 60 200 90
knob slider_control_gray.png 190 190 190
