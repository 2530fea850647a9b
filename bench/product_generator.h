#pragma once

#include "support/zip_builder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A generated product for the benchmarks: `files` files in three levels of folders, about
// `total_bytes` in all with sizes spread around the mean, every other file random bytes
// (which deflate cannot shrink) and the rest text. The same arguments give the same bytes.
struct ProductShape {
    std::size_t total_bytes = std::size_t{150} << 20;
    int files = 3000;
};

// One release of the product: which files differ from the first release, and the
// modification time every member carries.
struct ProductRelease {
    // Whether file `index` has other content (of the same size) than in the first release.
    std::function<bool(int index)> changed = [](int) { return false; };
    std::int64_t mtime = 1704067200;  // 2024-01-01
};

// The release's files as archive members made on Unix (mode 0644), in the product's order.
std::vector<ZipMemberSpec> product_members(const ProductShape& shape,
                                           const ProductRelease& release = {});
