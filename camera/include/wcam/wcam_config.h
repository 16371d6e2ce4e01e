// WcamConfig: the application's handle on the camera library's tunable values.
#pragma once

class WcamConfig {
public:
    static WcamConfig *getInstance();

    /// Sets the live preview's output delay and input delay (ms) for the next preview.
    void setPreviewCacheParam(int outDelayTimeMs, int putDelayTimeMS);

private:
    WcamConfig() = default;
};
