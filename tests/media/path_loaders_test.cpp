// The thumbnail view's path loaders: a video's frame from 5.0 s with its colours right, a short
// video giving up after ten attempts, the simple photo loader's size, type 5 starting nothing,
// and a picture from a web address served on 127.0.0.1.
#include "media/media_context.h"
#include "media_fixture.h"

#include "grid/media_cell.h"

#include <platform/paths.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

// Serves one HTTP answer with `body` to the first connection on 127.0.0.1.
class OneShotServer {
public:
    explicit OneShotServer(std::string body) : body_(std::move(body))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char buffer[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            requestLine = request.substr(0, request.find("\r\n"));
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~OneShotServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string requestLine;

private:
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct LoaderFixture : MediaFixture {
    void SetUp() override
    {
        MediaFixture::SetUp();
        view = std::make_shared<LazyImageView>("lazeImageView", installedContext());  // over the fixture's services
    }
    void drain()
    {
        view->waitForLoaders();
        platform::MainQueue::shared()->runOnce();
    }
    std::shared_ptr<LazyImageView> view;
};

}  // namespace

// Catches the frame taken before 5.0 s, and red and blue swapped by the BGRA frames.
TEST_F(LoaderFixture, VideoThumbnailFromFiveSeconds)
{
    const fs::path video = home.path / "pano.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=128x64:d=5:r=10 -f lavfi -i "
                           "color=c=blue:s=128x64:d=2:r=10 -filter_complex concat=n=2:v=1 -c:v libx264 -pix_fmt yuv420p "
                           "-g 5 " + video.string()).c_str()), 0);
    view->setThumbnailImage(video.string(), MarkLocalVideo);
    EXPECT_TRUE(view->isPathLoading());
    drain();
    EXPECT_FALSE(view->isPathLoading());
    ASSERT_TRUE(view->image);
    const uint8_t *p = view->image->row(view->image->height / 2) + 4 * (view->image->width / 2);
    EXPECT_LT(p[0], 60);
    EXPECT_GT(p[2], 200);  // blue, in its place
    EXPECT_EQ(ImageCache::sharedImageCache().imageFromKey("pano.mp4"), view->image);
}

// Catches a loader that spins or shows something for a video without a frame at 5.0 s.
TEST_F(LoaderFixture, ShortVideoGivesUpAndClearsTheFlag)
{
    const fs::path video = home.path / "short.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=128x64:d=3:r=10 -c:v libx264 "
                           "-pix_fmt yuv420p " + video.string()).c_str()), 0);
    view->setThumbnailImage(video.string(), MarkLocalVideo);
    drain();
    EXPECT_FALSE(view->image);
    EXPECT_EQ(view->imageName, "noimage");
    EXPECT_FALSE(view->isPathLoading());
}

// Catches a type other than photo or video starting a load (and blocking later ones), and the
// simple loader's scaling rule.
TEST_F(LoaderFixture, OtherTypesStartNothingAndPhotosScale)
{
    const fs::path photo = writeJpeg("big.jpg", 4000, 3000);
    view->setThumbnailImage(photo.string(), MarkOther);
    EXPECT_FALSE(view->isPathLoading());
    view->setThumbnailImage(photo.string(), MarkLocalPhoto);
    EXPECT_TRUE(view->isPathLoading());
    drain();
    ASSERT_TRUE(view->image);
    EXPECT_EQ(view->image->width, 320);  // a 4:3 photo at most 320 on a side
    EXPECT_EQ(view->image->height, 240);

    view->getPhotoThumbnail(photo.string());
    platform::MainQueue::shared()->runOnce();
    ASSERT_TRUE(view->image);
    EXPECT_EQ(view->image->width, 213);  // 4000 / 18.75 = 213.33
    EXPECT_EQ(view->image->height, 160);
    EXPECT_TRUE(ImageCache::sharedImageCache().imageFromKey(photo.string()));  // under the whole path
}

// Catches the web loader not fetching, not decoding or caching under another key.
TEST_F(LoaderFixture, WebImageFromALoopbackServer)
{
    platform::Image img(40, 20);
    std::fill(img.pixels.begin(), img.pixels.end(), 99);
    auto png = platform::encodePng(img);
    OneShotServer server(std::string(png.begin(), png.end()));
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/thumb.png";
    view->getWebImage(address);
    platform::MainQueue::shared()->runOnce();
    ASSERT_TRUE(view->image);
    EXPECT_EQ(view->image->width, 40);
    EXPECT_EQ(server.requestLine, "GET /thumb.png HTTP/1.1");
    EXPECT_TRUE(ImageCache::sharedImageCache().imageFromKey(address));
    EXPECT_TRUE(fs::exists(*ImageCache::diskPath(address, platform::Paths::tmp())));
}
