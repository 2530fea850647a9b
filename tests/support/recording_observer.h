#pragma once

#include "updater/net/download_observer.h"

#include <string>
#include <string_view>

// Keeps what a download (or a rebuild) told it, as a digest summed meanwhile would see it.
class RecordingObserver : public DownloadObserver {
public:
    void appended(std::string_view bytes) override { seen.append(bytes); }
    void restarted() override { ++restarts; }

    std::string seen;
    int restarts = 0;
};
