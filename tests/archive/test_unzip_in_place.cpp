#include "updater/archive/early_unpack.h"
#include "updater/archive/unzip.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/platform/file_identity.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace {

const std::string content = "the installed product's bytes\n";
constexpr std::int64_t member_time = 1'700'000'000;
const ReservedNames working_folder{{"my_tmp", "my_tmp is the working folder's name"}};

void write_text(const fs::path& path, const std::string& text, fs::perms bits) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, bits);
}

// An installation beside the folder an archive of one member, "lib/app.txt" (mode 0644,
// `content`), is unpacked into, and a folder outside both.
struct InPlaceFixture {
    TempDir dir;
    fs::path archive = dir / "update.zip";
    fs::path installation = dir / "installation";
    fs::path out = dir / "installation" / "my_tmp";
    fs::path outside = dir / "outside";

    InPlaceFixture() {
        fs::create_directories(installation / "lib");
        fs::create_directories(out);
        fs::create_directories(outside);
        ZipMemberSpec member = unix_zip_member("lib/app.txt", content, 0100644);
        member.extended_mtime = member_time;
        write_zip(archive, {member});
    }
    fs::path installed() const { return installation / "lib" / "app.txt"; }
    fs::path unpacked() const { return out / "lib" / "app.txt"; }
    FilesInPlace unpack() const {
        return unzip_archive(utf8_text(archive), utf8_text(out), working_folder,
                             utf8_text(installation));
    }
    // With the member unpacked while the archive arrived, as a download hands it over.
    FilesInPlace unpack_arrived_early() const {
        EarlyUnpacking early(utf8_text(out / "my_tmp"));
        early.appended(read_file(archive));
        return unzip_archive(utf8_text(archive), utf8_text(out), working_folder,
                             utf8_text(installation), &early.finish());
    }
};

struct InPlaceCase {
    const char* name;
    std::function<void(const InPlaceFixture&)> install;
    bool left_in_place;
};

void same_file(const InPlaceFixture& f) { write_text(f.installed(), content, fs::perms(0644)); }
void other_last_byte(const InPlaceFixture& f) {
    std::string changed = content;
    changed.back() = '!';
    write_text(f.installed(), changed, fs::perms(0644));
}
void longer(const InPlaceFixture& f) { write_text(f.installed(), content + "more", fs::perms(0644)); }
void other_bits(const InPlaceFixture& f) { write_text(f.installed(), content, fs::perms(0755)); }
void link_to_same_content(const InPlaceFixture& f) {
    write_text(f.outside / "app.txt", content, fs::perms(0644));
    fs::create_symlink(f.outside / "app.txt", f.installed());
}
void folder_link_out(const InPlaceFixture& f) {
    fs::remove(f.installation / "lib");
    write_text(f.outside / "app.txt", content, fs::perms(0644));
    fs::create_directory_symlink(f.outside, f.installation / "lib");
}
void nothing_installed(const InPlaceFixture&) {}

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

// Each case also with the member unpacked early, while the archive arrived.
class UnzipInPlace : public testing::TestWithParam<std::tuple<InPlaceCase, bool>> {};

// Whatever the installation holds, the unpacked file is the member; only an installed file
// that already is the member, a plain file inside the installation, is shared rather than
// written, and nothing outside the installation gains a name.
TEST_P(UnzipInPlace, SharesOnlyAnInstalledFileThatAlreadyIsTheMember) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always writes members anew";
#endif
    const auto& [installed, arrived_early] = GetParam();
    InPlaceFixture f;
    installed.install(f);
    const FileTree before = tree_below(f.dir.path());

    const FilesInPlace in_place = arrived_early ? f.unpack_arrived_early() : f.unpack();

    EXPECT_EQ(tree_below(f.out).files,
              (std::map<std::string, std::string>{{"lib/app.txt", content}}));
    EXPECT_EQ(permissions_of(f.unpacked()) & fs::perms::all, fs::perms(0644));
    const bool shared = file_identity(utf8_text(f.unpacked())) == file_identity(utf8_text(f.installed()));
    EXPECT_EQ(shared, installed.left_in_place);
    if (installed.left_in_place) {
        EXPECT_EQ(in_place, (FilesInPlace{{utf8_text(f.unpacked()), member_time}}));
    } else {
        EXPECT_TRUE(in_place.empty());
        EXPECT_EQ(fs::last_write_time(f.unpacked()),
                  fs::file_time_type::clock::from_sys(
                      std::chrono::sys_seconds(std::chrono::seconds(member_time))));
    }
    // The installation is left as it was until the merge.
    FileTree after = tree_below(f.dir.path());
    for (auto it = after.files.begin(); it != after.files.end();) {
        it = it->first.starts_with("installation/my_tmp/") ? after.files.erase(it) : std::next(it);
    }
    after.folders.erase("installation/my_tmp/lib");
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.others, before.others);
    if (fs::exists(f.outside / "app.txt")) {
        EXPECT_EQ(fs::hard_link_count(f.outside / "app.txt"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Unzip, UnzipInPlace,
    testing::Combine(
        testing::Values(InPlaceCase{"same_content_and_bits", same_file, true},
                        InPlaceCase{"last_byte_differs", other_last_byte, false},
                        InPlaceCase{"longer_with_the_same_start", longer, false},
                        InPlaceCase{"other_permission_bits", other_bits, false},
                        InPlaceCase{"a_link_to_the_same_content", link_to_same_content, false},
                        InPlaceCase{"in_a_folder_leading_out", folder_link_out, false},
                        InPlaceCase{"nothing_installed", nothing_installed, false}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<InPlaceCase, bool>>& param) {
        return std::string(std::get<0>(param.param).name) +
               (std::get<1>(param.param) ? "_arrived_early" : "");
    });

// The member is checked as when it is written: its listed CRC-32 is wrong, and an installed
// file holding the very bytes does not make it pass.
TEST(UnzipInPlaceChecks, AMemberWithAWrongCrcFailsEvenWhenTheInstalledFileMatchesItsBytes) {
    InPlaceFixture f;
    same_file(f);
    std::string bytes;
    {
        std::ifstream in(f.archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    bytes[central + 19] ^= 0x01;  // the last byte of the listed CRC-32
    std::ofstream(f.archive, std::ios::binary | std::ios::trunc) << bytes;

    EXPECT_THROW(f.unpack(), UnzipError);
    EXPECT_TRUE(tree_below(f.out).files.empty());
    EXPECT_EQ(fs::hard_link_count(f.installed()), 1u);
}

}  // namespace
