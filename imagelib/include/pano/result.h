// Result codes of the image library's entry points (mesh, compose).
#pragma once

/// Results of the mesh and compose entry points. 0 is success; callers treat any value of
/// 1000 or more as failure.
enum PanoResult : int {
    PANO_OK = 0,
    PANO_ERR_NO_PATH = 1000,           ///< no path given
    PANO_ERR_OPEN = 1001,              ///< the calibration file cannot be opened or read
    PANO_ERR_EMPTY_FILE = 1002,        ///< the calibration file is empty
    PANO_ERR_NO_PAYLOAD = 1003,        ///< the container reader delivered no payload
    PANO_ERR_NO_TAG = 1005,            ///< no record tag, or fewer than 16 bytes to scan
    PANO_ERR_NO_MEMORY = 1006,         ///< allocation failed; for compose also bad pixels/map/path;
                                       ///< for the calibration file also a file above 1 MiB
    PANO_ERR_EMPTY_TEXT = 1007,        ///< the record's text decodes to nothing
    PANO_ERR_DECIPHER = 1008,          ///< the record does not decipher
    PANO_ERR_LENS_DATA = 1009,         ///< no usable lens data (missing, wrong length or invalid)
    PANO_ERR_NO_LENS_MODE = 1010,      ///< no lens-mode entry
    PANO_ERR_NO_CAMERA_UUID = 1011,    ///< identifier asked for but missing or above 36 characters
    PANO_ERR_NOT_TWO_TO_ONE = 1014,    ///< input width is not twice the input height
};
