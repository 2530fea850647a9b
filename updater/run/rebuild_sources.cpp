#include "rebuild_sources.h"

#include "updater/files/atomic_file.h"
#include "updater/files/regular_file_stream.h"
#include "updater/platform/fs_path.h"
#include "updater/record/json_docs.h"
#include "updater/text/regex.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A download's temporary file, or the one kept from an earlier start.
bool is_download_leftover(const std::string& name) {
    return name == kept_partial_name ||
           (name.starts_with(".update-") && name.ends_with(".part"));
}

// Only the first bytes of an archive are worth keeping: anything else (a manifest cut short,
// a member being unpacked) cannot give a rebuild a byte.
bool begins_as_zip(const fs::path& path) {
    RegularFileStream in(utf8_text(path));
    char magic[4] = {};
    return in.read(magic, sizeof magic) && std::string_view(magic, 4) == "PK\x03\x04";
}

bool is_plain_file(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The archives the installed manifest listed, by the name each was stored under.
std::vector<std::string> installed_manifest_archives(const std::string& installation) {
    std::vector<std::string> names;
    const std::string manifest = installation + "update_info.inf";
    if (!is_plain_file(fs_path(manifest))) {
        return names;
    }
    try {
        const Json installed = read_manifest(manifest);
        const Json& files = installed.at("files");
        for (const Json& f : files) {
            if (f.is_string() && archive_test(f.get_ref<const std::string&>())) {
                names.push_back(stored_name(f.get<std::string>()));
            }
        }
    } catch (const std::exception&) {
        // An installed manifest that cannot be read offers no archives; the one of the same
        // name may still serve.
    }
    return names;
}

}  // namespace

std::vector<std::string> keep_partial_download(const std::string& working_folder) {
    std::error_code error;
    fs::path largest;
    std::uintmax_t largest_size = 0;
    for (const auto& item : fs::directory_iterator(fs_path(working_folder), error)) {
        const std::string name = utf8_text(item.path().filename());
        if (!is_download_leftover(name) || !is_plain_file(item.path())) {
            continue;
        }
        const std::uintmax_t size = fs::file_size(item.path(), error);
        if (!error && size > largest_size && begins_as_zip(item.path())) {
            largest = item.path();
            largest_size = size;
        }
    }
    if (largest.empty()) {
        return {};
    }
    const fs::path kept = fs_path(working_folder) / fs_path(std::string(kept_partial_name));
    if (largest != kept) {
        fs::rename(largest, kept, error);
        if (error) {
            return {};
        }
    }
    return {std::string(kept_partial_name)};
}

void discard_partial_download(const std::string& working_folder) {
    std::error_code error;
    fs::remove(fs_path(working_folder) / fs_path(std::string(kept_partial_name)), error);
}

RebuildSources rebuild_sources(const InstallJob& job, const std::string& entry) {
    std::vector<std::string> names{stored_name(entry)};
    for (const std::string& name : installed_manifest_archives(job.paths.process_2)) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    RebuildSources sources;
    for (const std::string& name : names) {
        const std::string path = job.paths.process_2 + name;
        if (is_plain_file(fs_path(path))) {
            sources.old_archives.push_back(path);
        }
    }
    const std::string partial = job.paths.destination_path + std::string(kept_partial_name);
    if (is_plain_file(fs_path(partial))) {
        sources.partials.push_back(partial);
    }
    return sources;
}
