// WcamFile: the camera file record.
#include <wcam/wcam_file.h>

#include <utility>

namespace {

// The name is what follows the last slash; no slash, or a trailing one, gives no name.
std::string nameOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(slash + 1);
}

} // namespace

WcamFile::WcamFile(int handle) : handle_(handle) {}

WcamFile::WcamFile(int handle, int type, std::string path, uint64_t size)
    : handle_(handle), name_(nameOf(path)), path_(std::move(path)), type_(type), size_(size)
{
}

WcamFile::WcamFile(int handle, int type, std::string path, uint64_t size, std::string date, int width, int height,
                   double frameRate)
    : handle_(handle),
      name_(nameOf(path)),
      path_(std::move(path)),
      date_(std::move(date)),
      type_(type),
      size_(size),
      frameRate_(frameRate),
      width_(static_cast<uint32_t>(width)),
      height_(static_cast<uint32_t>(height))
{
}
