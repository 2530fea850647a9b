#pragma once

#include "updater/archive/early_unpack.h"
#include "updater/net/download_observer.h"

#include <string_view>
#include <vector>

// Hands an archive's bytes as they are written to each of those that need them, in turn.
class DownloadObservers : public DownloadObserver {
public:
    void add(DownloadObserver* observer) { observers_.push_back(observer); }
    bool empty() const { return observers_.empty(); }

    void appended(std::string_view bytes) override {
        for (DownloadObserver* observer : observers_) {
            observer->appended(bytes);
        }
    }
    void restarted() override {
        for (DownloadObserver* observer : observers_) {
            observer->restarted();
        }
    }

private:
    std::vector<DownloadObserver*> observers_;
};

// Unpacks an archive's members from its bytes while it downloads.
class EarlyUnpackingObserver : public DownloadObserver {
public:
    explicit EarlyUnpackingObserver(EarlyUnpacking& unpacking) : unpacking_(unpacking) {}
    void appended(std::string_view bytes) override { unpacking_.appended(bytes); }
    void restarted() override { unpacking_.restarted(); }

private:
    EarlyUnpacking& unpacking_;
};
