// The camera library's public interface in one include.
#pragma once

#include <wcam/wcam_camera_property.h>
#include <wcam/wcam_config.h>
#include <wcam/wcam_control.h>
#include <wcam/wcam_error.h>
#include <wcam/wcam_event.h>
#include <wcam/wcam_file.h>
#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_info.h>
#include <wcam/wcam_log.h>
#include <wcam/wcam_playback.h>
#include <wcam/wcam_preview.h>
#include <wcam/wcam_property.h>
#include <wcam/wcam_session.h>
#include <wcam/wcam_state.h>
#include <wcam/wcam_stream_format.h>
#include <wcam/wcam_stream_param.h>
#include <wcam/wcam_video_playback.h>
