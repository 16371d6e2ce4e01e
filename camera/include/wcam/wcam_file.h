// WcamFile: one file on the camera, a plain value copied into lists and events.
#pragma once

#include <cstdint>
#include <string>

/// Type bits of a camera file; they double as filter masks for listings.
enum WcamFileType : int {
    WCAM_FILE_TYPE_IMAGE = 1,
    WCAM_FILE_TYPE_VIDEO = 2,
    WCAM_FILE_TYPE_AUDIO = 4,
    WCAM_FILE_TYPE_TEXT = 8,
    WCAM_FILE_TYPE_OTHER = 16,
};

class WcamFile {
public:
    /// A file known only by its PTP object handle: type "other", size 0, empty texts.
    explicit WcamFile(int handle);
    /// The name is the text after the path's last slash (empty without a slash or after a trailing one).
    WcamFile(int handle, int type, std::string path, uint64_t size);
    WcamFile(int handle, int type, std::string path, uint64_t size, std::string date, int width, int height,
             double frameRate);

    int getHandle() const { return handle_; }
    std::string getPath() const { return path_; }
    std::string getName() const { return name_; }
    std::string getDate() const { return date_; }
    int getType() const { return type_; }
    uint64_t getSize() const { return size_; }
    double getFrameRate() const { return frameRate_; }
    uint32_t getWidth() const { return width_; }
    uint32_t getHeight() const { return height_; }

    /// Fills in the size of a whole-file download when the record carries none.
    void setSize(uint64_t size) { size_ = size; }

private:
    int32_t handle_;
    std::string name_;
    std::string path_;
    std::string date_;
    int32_t type_ = WCAM_FILE_TYPE_OTHER;
    uint64_t size_ = 0;
    double frameRate_ = 0.0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};
