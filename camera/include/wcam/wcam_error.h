// Result codes of the camera library: 0 is success, every failure is negative.
#pragma once

/// Every operation of the camera library returns an int: WCAM_OK or one of these failures.
enum WcamErrorCode : int {
    WCAM_OK = 0,
    WCAM_ERR_GENERIC = -1,             ///< failure without a more precise code
    WCAM_ERR_FAILED = -2,              ///< the camera or the PTP layer reported failure
    WCAM_ERR_NOT_AVAILABLE = -3,       ///< not implemented, or not available in the current state
    WCAM_ERR_TRY_AGAIN = -5,           ///< no frame available yet, or a frame budget is reached
    WCAM_ERR_BUFFER_TOO_SMALL = -6,    ///< the caller's buffer is too small
    WCAM_ERR_SETUP_FAILED = -7,        ///< frame queue or media control could not be set up
    WCAM_ERR_INVALID_PATH = -8,        ///< file path shorter than 2 characters
    WCAM_ERR_NO_HANDLER = -11,         ///< no event handler for the session, or no camera behind the client
    WCAM_ERR_INVALID_ARGUMENT = -12,   ///< null buffer or a kind the operation does not take
    WCAM_ERR_OPERATION_FAILED = -17,   ///< a camera-side operation failed
    WCAM_ERR_NO_STREAM = -18,          ///< no stream is running
    WCAM_ERR_STREAM_NOT_ALLOWED = -20, ///< the camera does not allow the stream, or audio was not opened
    WCAM_ERR_BATTERY_LEVEL = -40,      ///< battery level could not be read
    WCAM_ERR_MODE_UNKNOWN = -41,       ///< current camera mode unknown
    WCAM_ERR_MODE_NOT_ALLOWED = -42,   ///< the camera mode does not allow the operation
    WCAM_ERR_CAMERA_BUSY = -43,        ///< camera busy
    WCAM_ERR_NO_PTP_CLIENT = -44,      ///< no PTP client
    WCAM_ERR_MODE_CHANGE_FAILED = -45, ///< the camera mode could not be changed
    WCAM_ERR_WHITE_BALANCE_VALUE = -46,  ///< white balance (or a listed empty image size) refused
    WCAM_ERR_WHITE_BALANCE_READ = -47,   ///< white balance could not be read
    WCAM_ERR_CAPTURE_DELAY_VALUE = -49,  ///< capture delay refused
    WCAM_ERR_IMAGE_SIZE_VALUE = -52,     ///< image size refused
    WCAM_ERR_IMAGE_SIZE_READ = -53,      ///< image size could not be read
    WCAM_ERR_VIDEO_SIZE_VALUE = -55,     ///< video size refused (also a listed empty one)
    WCAM_ERR_VIDEO_SIZE_READ = -56,      ///< video size could not be read
    WCAM_ERR_LIGHT_FREQUENCY_VALUE = -58, ///< light frequency refused
    WCAM_ERR_LIGHT_FREQUENCY_READ = -59, ///< light frequency could not be read
    WCAM_ERR_BURST_NUMBER_VALUE = -61,   ///< burst number or date stamp refused
    WCAM_ERR_DATE_STAMP_VALUE = -61,     ///< date stamp refused
    WCAM_ERR_DATE_STAMP_READ = -62,      ///< date stamp could not be read
    WCAM_ERR_CAPTURE_FAILED = -64,     ///< still capture failed
    WCAM_ERR_FORMAT_FAILED = -65,      ///< storage format failed
    WCAM_ERR_NO_SD_CARD = -68,         ///< no SD card storage
    WCAM_ERR_PROPERTY_READ = -70,      ///< a property needed by the operation could not be read
    WCAM_ERR_PTP_OPERATION = -71,      ///< a PTP transaction failed
    WCAM_ERR_LISTENER_EXISTS = -72,    ///< the listener is already registered for the event
    WCAM_ERR_LISTENER_NOT_FOUND = -73, ///< the listener is not registered for the event
    WCAM_ERR_PROPERTY_TYPE = -75,      ///< property data type does not match
    WCAM_ERR_PROPERTY_VALUE = -76,     ///< value not in the property's enumeration
    WCAM_ERR_STREAM_SEEK = -78,        ///< the server stream could not be resumed at the seek position
    WCAM_ERR_STREAM_PAUSE = -79,       ///< the server stream could not be paused
    WCAM_ERR_STREAM_RESUME = -80,      ///< the server stream could not be resumed
    WCAM_ERR_CACHING_PAUSED = -84,     ///< caching is paused
    WCAM_ERR_VIDEO_CLOSED = -85,       ///< the video stream is closed or disabled
    WCAM_ERR_AUDIO_CLOSED = -86,       ///< the audio stream is closed or disabled
    WCAM_ERR_PREPARE_FAILED = -91,     ///< session preparation failed
};
