#pragma once

#include <string_view>

// Sees a download's file as it is written, on the downloading thread: every byte in order,
// and each time the file is emptied to start over. What it saw since the last restart is
// the file, resumed transfers included, so a digest of the file needs no second reading.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void appended(std::string_view bytes) = 0;
    virtual void restarted() = 0;
};
