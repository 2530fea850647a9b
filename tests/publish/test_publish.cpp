// scripts/publish, the vendor's side of an update, run as the vendor runs it.

#include "tree_listing.h"
#include "updater/record/json_docs.h"
#include "updater/trust/digest.h"
#include "updater/trust/manifest_signature.h"

#include "support/file_tree.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "support/signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2021-03-04 05:06:07 UTC, a time the archive must carry to the other side.
constexpr time_t product_time = 1614834367;

void set_mtime(const fs::path& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

ProcessResult publish(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<std::string> argv = {PUBLISH_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, folder);
}

ProcessResult tool(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, folder);
}

// A product folder: an executable, a link to a file, a nested folder and a hidden file.
fs::path make_product(const fs::path& root) {
    const fs::path product = root / "product";
    fs::create_directories(product / "bin");
    fs::create_directories(product / "data" / "nested");
    write_file(product / "bin" / "tool", "#!/bin/sh\necho tool\n");
    fs::permissions(product / "bin" / "tool", fs::perms(0755));
    set_mtime(product / "bin" / "tool", product_time);
    write_file(product / "data" / "nested" / "readme.txt", "nested\n");
    write_file(product / ".settings", "hidden\n");
    fs::create_symlink("../data/nested/readme.txt", product / "bin" / "readme");
    return product;
}

std::string zip_listing_line(const std::string& listing, const std::string& member) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" " + member)) {
            return line;
        }
    }
    return "";
}

// A process's /proc stat line; empty when the process ended meanwhile (reading the file of a
// process that is gone fails, and the stream then throws).
std::string proc_stat(const fs::path& path) {
    try {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// The processes whose parent is `parent` and whose command is `command`, from /proc.
std::vector<pid_t> children_named(pid_t parent, const std::string& command) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = proc_stat(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == command) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// Whether `pid` is still a process that has not ended (a zombie has ended).
bool still_running(pid_t pid) {
    const std::string stat = proc_stat("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(Publish, PacksSignsAndDescribesAProductFolder) {
    const TempDir root;
    const fs::path product = make_product(root.path());
    const MinisignToolKey key = make_minisign_tool_key(root.path());
    const fs::path out = root / "out";

    const ProcessResult published = publish(
        {"--version", "12", "--out", out.string(), "--key", key.secret_key_file.string(),
         product.string()},
        root.path());
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_NE(published.out.find("Published version 12 in"), std::string::npos) << published.out;
    EXPECT_EQ(names_in(out), (std::set<std::string>{"update.zip", "update.zip.index",
                                                    "update_info.inf", "update_info.inf.minisig"}));
    EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"out", "product", "test.key", "test.pub"}))
        << "nothing beside the published folder";

    // The manifest, as jq and as the updater read it.
    const ProcessResult shape = tool(
        {"jq", "-e",
         R"(.version == 12 and .files == ["update.zip"] and (.sha256 | keys) == ["update.zip"])",
         (out / "update_info.inf").string()},
        root.path());
    EXPECT_EQ(shape.status, 0) << shape.out << shape.err;
    const Json manifest = read_manifest((out / "update_info.inf").string());
    EXPECT_EQ(manifest["sha256"]["update.zip"], sha256_file_hex((out / "update.zip").string()));
    EXPECT_NO_THROW(check_archive_digest(manifest, "update.zip", (out / "update.zip").string()));

    // The signature, with the updater's check and with the tool; another key is refused.
    EXPECT_NO_THROW(verify_manifest_signature((out / "update_info.inf").string(),
                                              (out / "update_info.inf.minisig").string(),
                                              key.public_key_line));
    EXPECT_TRUE(minisign_tool_verifies(key.public_key_file, out / "update_info.inf",
                                       out / "update_info.inf.minisig"));
    EXPECT_THROW(verify_manifest_signature((out / "update_info.inf").string(),
                                           (out / "update_info.inf.minisig").string(),
                                           TestSigningKey().public_key_line()),
                 SignatureError);

    // The archive: the run bit and the time kept, links stored as the files they lead to.
    const ProcessResult listing = tool({"unzip", "-Z", (out / "update.zip").string()}, root.path());
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_TRUE(zip_listing_line(listing.out, "bin/tool").starts_with("-rwxr-xr-x"))
        << listing.out;
    EXPECT_TRUE(zip_listing_line(listing.out, "bin/readme").starts_with("-rw")) << listing.out;
    EXPECT_NE(zip_listing_line(listing.out, "data/nested/readme.txt"), "") << listing.out;
    EXPECT_NE(zip_listing_line(listing.out, ".settings"), "") << listing.out;

    const fs::path unpacked = root / "unpacked";
    const ProcessResult unzip =
        tool({"unzip", "-q", (out / "update.zip").string(), "-d", unpacked.string()}, root.path());
    ASSERT_EQ(unzip.status, 0) << unzip.err;
    const struct stat tool_stat = stat_of(unpacked / "bin" / "tool");
    EXPECT_EQ(tool_stat.st_mode & 07777, 0755u);
    EXPECT_EQ(tool_stat.st_mtime, product_time);
    EXPECT_FALSE(fs::is_symlink(unpacked / "bin" / "readme"));
    EXPECT_EQ(read_file(unpacked / "bin" / "readme"), "nested\n");
    EXPECT_EQ(read_file(unpacked / "data" / "nested" / "readme.txt"), "nested\n");
    EXPECT_EQ(read_file(unpacked / ".settings"), "hidden\n");
}

TEST(Publish, WithoutAKeyWritesAnUnsignedManifestForTheNamedArchive) {
    const TempDir root;
    const fs::path product = make_product(root.path());
    const fs::path out = root / "out";
    fs::create_directory(out);  // an empty folder is fine

    const ProcessResult published = publish(
        {"--archive", "app-1.2.zip", "--version", "007", "--out", out.string(), product.string()},
        root.path());
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_NE(published.out.find("Not signed"), std::string::npos) << published.out;
    EXPECT_EQ(names_in(out),
              (std::set<std::string>{"app-1.2.zip", "app-1.2.zip.index", "update_info.inf"}));
    const Json manifest = read_manifest((out / "update_info.inf").string());
    EXPECT_EQ(manifest["version"], 7);
    EXPECT_EQ(manifest["files"], Json::array({"app-1.2.zip"}));
    EXPECT_NO_THROW(check_archive_digest(manifest, "app-1.2.zip", (out / "app-1.2.zip").string()));
}

TEST(Publish, RefusesBadRequestsAndWritesNothing) {
    struct Case {
        const char* name;
        // Prepares the case in the root folder and changes the arguments.
        std::function<void(const fs::path& root, std::vector<std::string>& args)> prepare;
        std::string message;
        int status = 1;
    };
    // Arguments: --version 3 --out ROOT/out --key ROOT/test.key ROOT/product
    const auto set = [](std::size_t index, std::string value) {
        return [index, value](const fs::path&, std::vector<std::string>& args) {
            args[index] = value;
        };
    };
    const Case cases[] = {
        {"a fraction", set(1, "1.5"), "--version must be a whole number, not '1.5'"},
        {"a word", set(1, "four"), "--version must be a whole number, not 'four'"},
        {"a negative number", set(1, "-3"), "--version must be a whole number, not '-3'"},
        {"an empty version", set(1, ""), "--version must be a whole number, not ''"},
        {"a version with a blank", set(1, "3 "), "--version must be a whole number, not '3 '"},
        {"a version beyond 15 digits", set(1, "1234567890123456"),
         "--version 1234567890123456 is too large (at most 15 digits)"},
        {"a missing product folder", set(6, "no-such-folder"),
         "product folder 'no-such-folder' does not exist or is not a folder"},
        {"a file as product folder",
         [](const fs::path& root, std::vector<std::string>& args) {
             write_file(root / "file", "x");
             args[6] = (root / "file").string();
         },
         "does not exist or is not a folder"},
        {"an empty product folder",
         [](const fs::path& root, std::vector<std::string>& args) {
             fs::create_directory(root / "empty");
             args[6] = (root / "empty").string();
         },
         "is empty: nothing to publish"},
        {"an out folder holding a file",
         [](const fs::path& root, std::vector<std::string>&) {
             fs::create_directory(root / "out");
             write_file(root / "out" / "old.txt", "keep me");
         },
         "already holds files; publish into a new or empty folder"},
        {"an out folder holding a hidden file",
         [](const fs::path& root, std::vector<std::string>&) {
             fs::create_directory(root / "out");
             write_file(root / "out" / ".keep", "keep me");
         },
         "already holds files"},
        {"out is a file",
         [](const fs::path& root, std::vector<std::string>&) { write_file(root / "out", "x"); },
         "exists and is not a folder"},
        {"out in a folder that does not exist",
         [](const fs::path& root, std::vector<std::string>& args) {
             args[3] = (root / "missing" / "out").string();
         },
         "that is to hold"},
        {"out inside the product folder",
         [](const fs::path& root, std::vector<std::string>& args) {
             args[3] = (root / "product" / "out").string();
         },
         "lies inside the product folder"},
        {"the product folder as out",
         [](const fs::path& root, std::vector<std::string>& args) {
             args[3] = (root / "product").string();
         },
         "already holds files"},
        {"an archive name without .zip",
         [](const fs::path&, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--archive", "update.tar"});
         },
         "--archive must be a file name of letters, digits, '.', '_' and '-' ending in .zip, "
         "not 'update.tar'"},
        {"an archive name with a folder",
         [](const fs::path&, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--archive", "../up.zip"});
         },
         "not '../up.zip'"},
        {"a missing key file", set(5, "no-such.key"),
         "secret key file 'no-such.key' cannot be read"},
        {"a file that is not a secret key",
         [](const fs::path& root, std::vector<std::string>& args) {
             write_file(root / "bad.key", "untrusted comment: nothing\nAAAA\n");
             args[5] = (root / "bad.key").string();
         },
         "minisign could not sign the manifest"},
        {"an unknown option",
         [](const fs::path&, std::vector<std::string>& args) { args.insert(args.begin(), "--sign"); },
         "unknown option '--sign'", 2},
        {"no out folder",
         [](const fs::path&, std::vector<std::string>& args) {
             args.erase(args.begin() + 2, args.begin() + 4);
         },
         "--out is missing", 2},
        {"no product folder",
         [](const fs::path&, std::vector<std::string>& args) { args.pop_back(); },
         "the product folder is missing", 2},
        {"two product folders",
         [](const fs::path&, std::vector<std::string>& args) { args.push_back("other"); },
         "one product folder only", 2},
        {"a value missing at the end",
         [](const fs::path&, std::vector<std::string>& args) { args.push_back("--key"); },
         "--key needs a value", 2},
        {"an expiry of no days",
         [](const fs::path&, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--expires", "0"});
         },
         "--expires must be a whole number of days from 1 to 36500, not '0'"},
        {"an expiry that is not a number of days",
         [](const fs::path&, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--expires", "2027-01-15"});
         },
         "not '2027-01-15'"},
        {"an expiry beyond a century",
         [](const fs::path&, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--expires", "36501"});
         },
         "not '36501'"},
        {"a product name with a blank, which would split the trusted comment's field",
         [](const fs::path&, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--product", "Acme Editor"});
         },
         "--product must be letters, digits, '.', '_', '+' and '-', as UPDATER_PRODUCT is, not "
         "'Acme Editor'"},
        {"an expiry without a key",
         [](const fs::path&, std::vector<std::string>& args) {
             args.erase(args.begin() + 4, args.begin() + 6);
             args.insert(args.begin(), {"--expires", "30"});
         },
         "--expires is part of the signature: give --key too", 2},
        {"a product without a key",
         [](const fs::path&, std::vector<std::string>& args) {
             args.erase(args.begin() + 4, args.begin() + 6);
             args.insert(args.begin(), {"--product", "Acme"});
         },
         "--product is part of the signature: give --key too", 2},
        {"re-signing with a version and a product folder",
         [](const fs::path& root, std::vector<std::string>& args) {
             args.insert(args.begin(), {"--resign", (root / "product").string()});
         },
         "--resign takes no --version, --out, --archive or product folder", 2},
        {"re-signing without a key",
         [](const fs::path& root, std::vector<std::string>& args) {
             args = {"--resign", (root / "product").string()};
         },
         "--resign needs --key", 2},
        {"re-signing a folder without a manifest",
         [](const fs::path& root, std::vector<std::string>& args) {
             args = {"--resign", (root / "product").string(), "--key", args[5]};
         },
         "holds no update_info.inf to sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        make_product(root.path());
        const MinisignToolKey key = make_minisign_tool_key(root.path());
        std::vector<std::string> args = {"--version", "3",
                                         "--out", (root / "out").string(),
                                         "--key", key.secret_key_file.string(),
                                         (root / "product").string()};
        c.prepare(root.path(), args);
        const auto listing = [&] { return tree_listing(root.path()); };
        const std::vector<std::string> before = listing();

        const ProcessResult refused = publish(args, root.path());
        EXPECT_EQ(refused.status, c.status) << refused.out << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(listing(), before) << "the refusal wrote something";
    }
}

// Whatever the updater would skip or could not place is refused, each path named (control
// characters as the updater's log shows them), and nothing is written.
TEST(Publish, RefusesWhatNoClientWouldInstall) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& product)> prepare;
        std::vector<std::string> lines;  // each a line of the refusal
        std::string absent = "";         // a text the refusal must not hold
    };
    const auto file = [](std::string relative) {
        return [relative](const fs::path& product) {
            fs::create_directories((product / relative).parent_path());
            write_file(product / relative, "x");
        };
    };
    std::string deep_folder = "d";
    for (int level = 1; level < 257; ++level) {
        deep_folder += "/d";
    }
    const Case cases[] = {
        {"a device name", file("CON"),
         {"  CON: Windows cannot store the name \"CON\": it is a device name"}},
        {"a device name with an extension, in a folder", file("bin/aux.c"),
         {"  bin/aux.c: Windows cannot store the name \"aux.c\": it is a device name"}},
        {"a device name in lower case with a blank before the dot", file("nul .txt"),
         {"  nul .txt: Windows cannot store the name \"nul .txt\": it is a device name"}},
        {"a numbered device name", file("data/Lpt9.log"),
         {"  data/Lpt9.log: Windows cannot store the name \"Lpt9.log\": it is a device name"}},
        {"a device name with a superscript digit", file("com\xC2\xB9.txt"),
         {"  com\xC2\xB9.txt: Windows cannot store the name \"com\xC2\xB9.txt\": it is a device "
          "name"}},
        {"a folder with a device name", file("prn/readme.txt"),
         {"  prn: Windows cannot store the name \"prn\": it is a device name"},
         "prn/readme.txt"},
        {"a trailing dot", file("notes."),
         {"  notes.: Windows cannot store the name \"notes.\": it ends with a dot or a blank"}},
        {"a trailing blank", file("data/notes "),
         {"  data/notes : Windows cannot store the name \"notes \": it ends with a dot or a "
          "blank"}},
        {"a question mark", file("what?.txt"),
         {"  what?.txt: Windows cannot store the name \"what?.txt\": it holds \"?\""}},
        {"a backslash", file("back\\slash"),
         {"  back\\slash: Windows cannot store the name \"back\\slash\": it holds \"\\\""}},
        {"a colon", file("data/a:b"),
         {"  data/a:b: Windows cannot store the name \"a:b\": it holds \":\""}},
        {"a tab", file("a\tb.txt"),
         {"  a\\x09b.txt: Windows cannot store the name \"a\\x09b.txt\": it holds a control "
          "character"}},
        {"a line break", file("two\nlines"),
         {"  two\\x0alines: Windows cannot store the name \"two\\x0alines\": it holds a control "
          "character"}},
        {"a folder named my_tmp", file("my_tmp/x"),
         {"  my_tmp: the updater's working folder is my_tmp (in any case on Windows), and it "
          "skips what the archive holds there"},
         "my_tmp/x"},
        {"a file named MY_TMP", file("MY_TMP"),
         {"  MY_TMP: the updater's working folder is my_tmp"}},
        {"the updater's own files at the top, in any case",
         [](const fs::path& product) {
             write_file(product / "registration.inf", R"({"version": 1})");
             write_file(product / "update.lock", "");
             write_file(product / "Update_Info.inf", R"({"version": 1})");
             write_file(product / "update_info.inf.minisig", "signature");
             fs::create_directories(product / "update.zip");
             write_file(product / "update.zip" / "x", "x");
             write_file(product / "UPDATE.ZIP.index", "index");
         },
         {"  registration.inf: the updater keeps the name registration.inf for its record of the "
          "installed version, which only it writes (in any case on Windows), and skips a member "
          "of that name",
          "  update.lock: the updater keeps the name update.lock for the lock that keeps its runs "
          "one at a time",
          "  Update_Info.inf: the updater keeps the name update_info.inf for the manifest it "
          "verified and installs",
          "  update_info.inf.minisig: the updater keeps the name update_info.inf.minisig for the "
          "signature of the manifest it installs",
          "  update.zip: the updater keeps the name update.zip for the archive it downloads",
          "  UPDATE.ZIP.index: the updater keeps the name update.zip.index for the archive's "
          "index it downloads"},
         "update.zip/x"},
        {"names that differ only in case",
         [](const fs::path& product) {
             write_file(product / "A.txt", "upper");
             write_file(product / "a.txt", "lower");
         },
         {"  A.txt and a.txt: names that differ only in letter case, which Windows takes for "
          "one"}},
        {"folders that differ only in case",
         [](const fs::path& product) {
             fs::create_directories(product / "Docs");
             fs::create_directories(product / "docs");
             write_file(product / "Docs" / "x", "1");
             write_file(product / "docs" / "x", "2");
         },
         {"  Docs and docs: names that differ only in letter case"},
         "/x"},
        {"a folder more than 256 levels deep",
         [&deep_folder](const fs::path& product) {
             fs::create_directories(product / deep_folder);
             write_file(product / deep_folder / "f", "deep");
         },
         {"  " + deep_folder + ": more than 256 folder levels deep, which the updater does not "
                               "copy"},
         deep_folder + "/"},
        {"a link to a folder",
         [](const fs::path& product) { fs::create_directory_symlink("..", product / "up"); },
         {"  up: a link to a folder, which an update cannot carry"}},
        {"a dangling link",
         [](const fs::path& product) { fs::create_symlink("nowhere", product / "gone"); },
         {"  gone: a dangling link, which an update cannot carry"}},
        {"a named pipe",
         [](const fs::path& product) {
             ASSERT_EQ(::mkfifo((product / "pipe").c_str(), 0644), 0);
         },
         {"  pipe: a named pipe, a special file, which an update cannot carry"}},
        {"a link to a named pipe",
         [](const fs::path& product) {
             ASSERT_EQ(::mkfifo((product.parent_path() / "pipe").c_str(), 0644), 0);
             fs::create_symlink("../../pipe", product / "bin" / "pipe");
         },
         {"  bin/pipe: a link to a named pipe, a special file, which an update cannot carry"}},
        {"a link to /dev/zero",
         [](const fs::path& product) { fs::create_symlink("/dev/zero", product / "zero"); },
         {"  zero: a link to a device, a special file, which an update cannot carry"}},
        {"several at once",
         [](const fs::path& product) {
             write_file(product / "aux.c", "x");
             write_file(product / "what?.txt", "x");
             fs::create_symlink("/dev/zero", product / "zero");
         },
         {"  aux.c: ", "  what?.txt: ", "  zero: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        const fs::path product = make_product(root.path());
        c.prepare(product);
        const std::vector<std::string> before = tree_listing(root.path());

        const ProcessResult refused =
            publish({"--version", "3", "--out", (root / "out").string(), product.string()},
                    root.path());
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("holds what no client would install:\n"), std::string::npos)
            << refused.err;
        for (const std::string& line : c.lines) {
            EXPECT_NE(refused.err.find("\n" + line), std::string::npos) << refused.err;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(refused.err.find(c.absent), std::string::npos) << refused.err;
        }
        EXPECT_EQ(tree_listing(root.path()), before) << "the refusal wrote something";
    }
}

// Names that every system stores and the updater installs are published as they are.
TEST(Publish, PublishesEveryNameTheUpdaterInstalls) {
    const TempDir root;
    const fs::path product = root / "product";
    const std::vector<std::string> names = {
        "plain.txt",
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
        "@",
        "a]b",
        "$HOME",
        "-dash",
        "'quote'",
        " leading blank",
        ".hidden",
        "auxiliary.txt",
        "com10",
        "console.log",
        "my_tmp2",
        "sub/my_tmp",
        "sub/registration.inf",
        "sub/update.lock",
        "update_info.txt",
        "sub/" + std::string(255, 'n'),  // the longest name a file system holds
    };
    for (const std::string& name : names) {
        fs::create_directories((product / name).parent_path());
        write_file(product / name, name);
    }
    const fs::path out = root / "out";

    const ProcessResult published =
        publish({"--version", "5", "--out", out.string(), product.string()}, root.path());
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_NE(published.out.find("(18 files, sha256 "), std::string::npos) << published.out;

    const fs::path unpacked = root / "unpacked";
    const ProcessResult unzip =
        tool({"unzip", "-q", (out / "update.zip").string(), "-d", unpacked.string()}, root.path());
    ASSERT_EQ(unzip.status, 0) << unzip.err;
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(unpacked / name), name) << name;
    }
}

// The archive's own name is kept for the archive: another one is an ordinary name.
TEST(Publish, RefusesAFileNamedLikeTheArchiveItPublishes) {
    const TempDir root;
    const fs::path product = make_product(root.path());
    write_file(product / "update.zip", "an archive of an earlier release");
    write_file(product / "app.zip", "a stale copy");

    const ProcessResult refused = publish(
        {"--version", "3", "--archive", "app.zip", "--out", (root / "out").string(),
         product.string()},
        root.path());

    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("\n  app.zip: the updater keeps the name app.zip for the archive it "
                               "downloads"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("  update.zip"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(root / "out"));
}

// The count reported is the archive's own: a file that zip leaves out fails the publication.
TEST(Publish, FailsWhenTheArchiveHoldsFewerFilesThanTheFolder) {
    const TempDir root;
    const fs::path product = make_product(root.path());
    // A zip that packs, then drops a member, as zip does with what it cannot read.
    const fs::path tools = root / "tools";
    fs::create_directory(tools);
    write_file(tools / "zip",
               "#!/bin/sh\n"
               "/usr/bin/zip \"$@\" || exit\n"
               "for a in \"$@\"; do case $a in *.zip) exec /usr/bin/zip -q -d \"$a\" "
               ".settings ;; esac; done\n");
    fs::permissions(tools / "zip", fs::perms(0755));
    const char* path = std::getenv("PATH");
    const std::vector<std::string> before = tree_listing(root.path());

    std::vector<std::string> argv = {PUBLISH_SCRIPT, "--version", "3", "--out",
                                     (root / "out").string(), product.string()};
    const ProcessResult published =
        run_process(argv, root.path(),
                    {{"PATH", tools.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
    EXPECT_EQ(published.status, 1) << published.out << published.err;
    EXPECT_NE(published.err.find("zip packed 3 of the 4 files in '" + product.string() +
                                 "'; nothing was published"),
              std::string::npos)
        << published.err;
    EXPECT_EQ(tree_listing(root.path()), before) << "the failure left something behind";
}

// Stopped while zip packs, the command stops zip too and leaves nothing behind.
TEST(Publish, StoppedWhilePackingEndsZipAndLeavesNothing) {
    const TempDir root;
    const fs::path product = root / "product";
    fs::create_directory(product);
    // Bytes that do not compress keep zip busy for a second or more.
    const std::string bytes = random_bytes(16 << 20);
    for (int i = 0; i < 4; ++i) {
        write_file(product / ("data" + std::to_string(i)), bytes);
    }
    const fs::path out = root / "out";

    Process publishing({PUBLISH_SCRIPT, "--version", "3", "--out", out.string(), product.string()},
                       root.path());
    std::vector<pid_t> zips;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (zips.empty() && std::chrono::steady_clock::now() < deadline &&
           !publishing.wait(std::chrono::milliseconds(0))) {
        zips = children_named(publishing.pid(), "zip");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(zips.size(), 1u) << "zip never started: " << publishing.err();
    ASSERT_EQ(::kill(publishing.pid(), SIGTERM), 0);

    const std::optional<int> status = publishing.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const bool zip_left = still_running(zips[0]);
    if (zip_left) {
        ::kill(zips[0], SIGKILL);
        for (int i = 0; i < 200 && still_running(zips[0]); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_FALSE(zip_left) << "zip kept running after the command was stopped";
    EXPECT_NE(publishing.err().find("stopped by SIGTERM; nothing was published"),
              std::string::npos)
        << publishing.err();
    EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"product"}))
        << "nothing in or beside the output folder";
}
