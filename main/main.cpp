// tavrix360: the desktop companion application of the WiFi 360° camera.
#include <cstdio>

int main()
{
    std::printf("tavrix360\n");
    return 0;
}
