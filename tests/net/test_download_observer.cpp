// What an observer of a download sees is the file, however the transfer went: resumed where
// it broke off, or started over.

#include "download_test.h"
#include "support/case_name.h"

#include <functional>

namespace {

// Keeps what it was told, as a digest summed while downloading would.
class RecordingObserver : public DownloadObserver {
public:
    void appended(std::string_view bytes) override { seen.append(bytes); }
    void restarted() override { seen.clear(); }
    std::string seen;
};

const std::string first_version = random_bytes(300'000);
const std::string second_version(320'000, 'B');

struct ObservedCase {
    std::string name;
    std::function<void(UpdateServer&)> serve;
    std::string file;
};

std::ostream& operator<<(std::ostream& out, const ObservedCase& c) { return out << c.name; }

class Observed : public DownloadTest, public testing::WithParamInterface<ObservedCase> {};

TEST_P(Observed, TheObserverSeesExactlyTheStoredFile) {
    const ObservedCase& c = GetParam();
    c.serve(server);
    RecordingObserver observer;
    options.observer = &observer;

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), c.file);
    EXPECT_TRUE(observer.seen == c.file) << observer.seen.size() << " bytes seen";
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, Observed,
    testing::Values(
        ObservedCase{"in_one_piece", [](UpdateServer& s) { s.put("update.zip", first_version); },
                     first_version},
        ObservedCase{"resumed_after_a_break",
                     [](UpdateServer& s) {
                         s.put("update.zip", first_version);
                         s.drop_after("update.zip", 100'000);
                     },
                     first_version},
        // The server sees the changed ETag and answers the resume with the new file whole.
        ObservedCase{"replaced_by_a_republished_file",
                     [](UpdateServer& s) {
                         s.put("update.zip", first_version);
                         s.drop_after("update.zip", 100'000);
                         s.republish_on_drop("update.zip", second_version);
                     },
                     second_version},
        // Without a validator the other size shows only on the resume: the file starts over.
        ObservedCase{"started_over_after_a_size_change",
                     [](UpdateServer& s) {
                         s.put("update.zip", first_version);
                         s.validators("update.zip",
                                      {UpdateServer::Validators::Etag::none, false});
                         s.drop_after("update.zip", 100'000);
                         s.republish_on_drop("update.zip", second_version);
                     },
                     second_version}),
    CaseName());

}  // namespace
