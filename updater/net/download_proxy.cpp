/*
 * Picks the variable and address out of libcurl's note by its fixed wording, and phrases them for
 * a message.
 */
#include "download_proxy.h"

std::optional<EnvironmentProxy> proxy_in_curl_note(std::string_view line) {
    constexpr std::string_view lead = "Uses proxy env variable ";
    constexpr std::string_view equals = " == '";
    if (!line.starts_with(lead)) {
        return std::nullopt;
    }
    line.remove_prefix(lead.size());
    // The line end goes first, since the closing quote must be the last character below.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    const std::size_t middle = line.find(equals);
    if (middle == std::string_view::npos || !line.ends_with('\'')) {
        return std::nullopt;
    }
    const std::size_t start = middle + equals.size();
    return EnvironmentProxy{std::string(line.substr(0, middle)),
                            std::string(line.substr(start, line.size() - 1 - start))};
}

std::string describe(const EnvironmentProxy& proxy) {
    return "through the proxy " + proxy.address + " (from " + proxy.variable + ")";
}
