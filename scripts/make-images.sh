#!/usr/bin/env bash
# Draws the application's bundled pictures with ffmpeg's filters: the four guide pages, the
# home background, the camera side's background, the back button and the five battery levels.
# Each guide page and each background has its own dominant colour. Run it again to redraw them.
set -euo pipefail
cd "$(dirname "$0")/../resources/images"

picture() {  # name r g b: a vertical gradient around (r,g,b) with a lighter band and a frame
    local name=$1 r=$2 g=$3 b=$4
    ffmpeg -loglevel error -y -f lavfi -i "color=c=black:s=750x1334" -frames:v 1 \
        -vf "geq=r='${r}+30*Y/H':g='${g}+30*Y/H':b='${b}+30*Y/H',\
drawbox=x=75:y=380:w=600:h=420:color=white@0.25:t=fill,\
drawbox=x=75:y=380:w=600:h=420:color=white@0.6:t=6,\
drawbox=x=315:y=540:w=120:h=120:color=white@0.8:t=fill" \
        -q:v 3 "$name"
}

picture guide_1.jpg 30 90 190
picture guide_2.jpg 30 150 70
picture guide_3.jpg 210 110 20
picture guide_4.jpg 120 50 160
picture app_main_bg.png 20 100 110
picture device_main_bg.png 70 40 90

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
