#pragma once

#include "updater/net/download_observer.h"
#include "updater/trust/sha256_stream.h"

#include <string>
#include <string_view>

// Sums an archive's SHA-256 as its bytes arrive, so the check after the download needs no
// second reading of the archive.
class Sha256WhileDownloading : public DownloadObserver {
public:
    void appended(std::string_view bytes) override { sha_.update(bytes); }
    void restarted() override { sha_.reset(); }
    std::string hex() const { return sha_.hex(); }

private:
    Sha256Stream sha_;
};
