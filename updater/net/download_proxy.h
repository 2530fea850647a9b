#pragma once

#include <optional>
#include <string>
#include <string_view>

// A proxy that libcurl took from the environment (https_proxy, all_proxy, ... unless
// no_proxy exempts the host).
struct EnvironmentProxy {
    std::string variable;
    std::string address;
};

// libcurl tells which proxy variable it uses only in an informational line of its verbose
// output: "Uses proxy env variable https_proxy == 'http://proxy:3128'". Nothing for any other
// line.
std::optional<EnvironmentProxy> proxy_in_curl_note(std::string_view line);

// "through the proxy http://proxy:3128 (from https_proxy)"
std::string describe(const EnvironmentProxy& proxy);
