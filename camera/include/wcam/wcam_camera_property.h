// Camera property codes (PTP device property codes, standard and vendor) and the capability
// modes derived from them.
#pragma once

/// The 16-bit PTP device property codes the library reads or writes, with the data type it
/// transfers each one as.
enum WcamCameraProperty : int {
    WCAM_PROPERTY_BATTERY_LEVEL = 0x5001,        ///< UINT8
    WCAM_PROPERTY_IMAGE_SIZE = 0x5003,           ///< string, enumeration of allowed sizes
    WCAM_PROPERTY_WHITE_BALANCE = 0x5005,        ///< UINT16
    WCAM_PROPERTY_DATE_TIME = 0x5011,            ///< string "yyyyMMddTHHmmss.S"
    WCAM_PROPERTY_CAPTURE_DELAY = 0x5012,        ///< UINT32
    WCAM_PROPERTY_DIGITAL_ZOOM = 0x5016,         ///< UINT32, current zoom ratio
    WCAM_PROPERTY_BURST_NUMBER = 0x5018,         ///< UINT16
    WCAM_PROPERTY_TIMELAPSE_DURATION = 0x501A,   ///< UINT16
    WCAM_PROPERTY_TIMELAPSE_INTERVAL = 0x501B,   ///< UINT32
    WCAM_PROPERTY_PRODUCT_NAME = 0x501E,         ///< string
    WCAM_PROPERTY_FW_VERSION = 0x501F,           ///< string
    WCAM_PROPERTY_CAMERA_MODE = 0xD604,          ///< UINT16, enumeration of offered modes
    WCAM_PROPERTY_VIDEO_SIZE = 0xD605,           ///< string, enumeration of allowed sizes
    WCAM_PROPERTY_LIGHT_FREQUENCY = 0xD606,      ///< UINT8
    WCAM_PROPERTY_DATE_STAMP = 0xD607,           ///< UINT8
    WCAM_PROPERTY_REMAIN_RECORDING_TIME = 0xD610, ///< UINT32, seconds, range form
    WCAM_PROPERTY_UPSIDE_DOWN = 0xD614,          ///< UINT8
    WCAM_PROPERTY_SLOW_MOTION = 0xD615,          ///< UINT8
    WCAM_PROPERTY_MAX_ZOOM_RATIO = 0xD616,       ///< UINT32
    WCAM_PROPERTY_CAPABILITY = 0xD700,           ///< UINT8 capability bits
    WCAM_PROPERTY_VIDEO_PLAYBACK = 0xD75F,       ///< UINT32, 1 = camera-side playback supported
    WCAM_PROPERTY_STREAMING_INFO = 0xD7AB,       ///< UINT32, packed live stream format
    WCAM_PROPERTY_STREAMING_FPS = 0xD7AE,        ///< UINT32, frame rate in the low 7 bits
    WCAM_PROPERTY_CONNECTED_APP = 0xD7F0,        ///< UINT32, written as 1 at connection
    WCAM_PROPERTY_SD_CARD_GRADE = 0xD7F2,        ///< UINT32
    WCAM_PROPERTY_RECORDED_SECONDS = 0xD7FD,     ///< UINT32
    WCAM_PROPERTY_PREVIEW_CACHE_TIME = 0xD7FE,   ///< UINT32, milliseconds
    WCAM_PROPERTY_PREVIEW_PERMISSION = 0xD7FF,   ///< UINT32, 0 refuses a preview
    WCAM_PROPERTY_CALIBRATION_PATH = 0xD801,     ///< string, camera path of the calibration file
    WCAM_PROPERTY_WIFI_PASSWORD = 0xD83D,        ///< string
};

/// Capability modes of the camera; 3 means it can run time-lapses.
enum WcamMode : int {
    WCAM_MODE_VIDEO = 1,
    WCAM_MODE_PHOTO = 2,
    WCAM_MODE_TIMELAPSE = 3,
};
