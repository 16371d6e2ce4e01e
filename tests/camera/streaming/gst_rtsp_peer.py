#!/usr/bin/python3
# An independent RTSP server for the streaming tests: GStreamer's RTSP server serving one MP4 file
# (H.264 and AAC) at one path, on 127.0.0.1 only. Prints "port <n>" once it listens, or
# "unavailable <why>" (exit 3) when its bindings cannot load; quits when its standard input closes,
# so it never outlives the test that started it.
#   gst_rtsp_peer.py <file.mp4> <path>
import sys

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtspServer
except (ImportError, ValueError) as error:
    print("unavailable", error, flush=True)
    sys.exit(3)


def main():
    if len(sys.argv) != 3:
        print("usage: gst_rtsp_peer.py <file.mp4> <path>", flush=True)
        return 2
    Gst.init(None)
    for element in ("qtdemux", "h264parse", "aacparse", "rtph264pay", "rtpmp4gpay"):
        if not Gst.ElementFactory.find(element):
            print("error: no GStreamer element", element, flush=True)
            return 1
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( filesrc location=\"%s\" ! qtdemux name=demux "
        "demux.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
        "demux.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % sys.argv[1].replace("\"", ""))
    server.get_mount_points().add_factory(sys.argv[2], factory)
    if server.attach(None) == 0:
        print("error: the server did not start", flush=True)
        return 1
    print("port", server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()

    def input_closed(*_):
        loop.quit()
        return False

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      input_closed)
    loop.run()
    return 0


try:
    sys.exit(main())
except Exception as error:  # reported on the output, which the test shows
    print("error:", error, flush=True)
    sys.exit(1)
