// update_server: the tests' local HTTPS update server as a program of its own, for the demo
// and for trying the updater by hand.
//
//   update_server --folder DIR --pki DIR [--port N] [--port-file FILE]
//
// Serves the files below --folder (as they are when it starts) at
// https://127.0.0.1:PORT/ruk/OskelinDownloads/latest/Windows/<path>, honouring range requests.
// Its certificate comes from a CA made when it starts, written to --pki as ca.pem: an updater
// built with that file as its trusted authorities accepts this server and no other. Listens
// on loopback only, on --port or, without it, on a free port; either way the port is printed
// and, with --port-file, written to that file once the server listens. Stops on SIGINT or
// SIGTERM, exit status 0.

#include "support/test_pki.h"
#include "support/update_server.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* program_name = "update_server";

struct Settings {
    fs::path folder;
    fs::path pki;
    int port = 0;
    std::optional<fs::path> port_file;
};

[[noreturn]] void usage_error(const std::string& what) {
    std::cerr << program_name << ": " << what << "\n"
              << "usage: " << program_name
              << " --folder DIR --pki DIR [--port N] [--port-file FILE]\n";
    std::exit(2);
}

int parse_port(std::string_view text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        usage_error("--port needs a port number from 0 to 65535, not '" + std::string(text) + "'");
    }
    return port;
}

Settings parse_arguments(const std::vector<std::string_view>& arguments) {
    Settings settings;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        if (option == "-h" || option == "--help") {
            std::cout << "usage: " << program_name
                      << " --folder DIR --pki DIR [--port N] [--port-file FILE]\n";
            std::exit(0);
        }
        if (i + 1 == arguments.size()) {
            usage_error(std::string(option) + (option.starts_with("--") ? " needs a value"
                                                                       : ": not an option"));
        }
        const std::string_view value = arguments[++i];
        if (option == "--folder") {
            settings.folder = value;
        } else if (option == "--pki") {
            settings.pki = value;
        } else if (option == "--port") {
            settings.port = parse_port(value);
        } else if (option == "--port-file") {
            settings.port_file = fs::path(value);
        } else {
            usage_error("unknown option '" + std::string(option) + "'");
        }
    }
    if (settings.folder.empty() || settings.pki.empty()) {
        usage_error("--folder and --pki are both needed");
    }
    if (!fs::is_directory(settings.folder)) {
        usage_error("'" + settings.folder.string() + "' is not a folder");
    }
    return settings;
}

// Written beside its place and renamed, so a reader never sees a partial number.
void write_port_file(const fs::path& file, int port) {
    const fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << port << "\n";
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + part.string());
        }
    }
    fs::rename(part, file);
}

std::size_t count_files(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

// The signals that stop the server, blocked in every thread and taken by sigwait.
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int serve(const Settings& settings) {
    // A shell starts a background job with SIGINT ignored, and an ignored signal is dropped
    // before sigwait could take it: take the default back first. Then blocked before the
    // server's threads exist, so they inherit the mask and only sigwait below takes them.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const TestPki pki = make_test_pki(settings.pki);
    UpdateServer server(pki, UpdateServer::Options{settings.port, false});
    server.put_folder(settings.folder);

    std::cout << "Serving " << count_files(settings.folder) << " files of "
              << fs::absolute(settings.folder).string() << " at " << server.url("") << "\n"
              << "Certificate authority: " << fs::absolute(pki.ca_file).string() << "\n"
              << "Port: " << server.port() << "\n"
              << "Stop with Ctrl-C or SIGTERM." << std::endl;
    if (settings.port_file) {
        write_port_file(*settings.port_file, server.port());
    }

    int signal = 0;
    sigwait(&signals, &signal);
    std::cout << "Stopping (" << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ")." << std::endl;
    return 0;  // the server stops and joins its thread as it goes out of scope
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse_arguments(std::vector<std::string_view>(argv + 1, argv + argc));
    try {
        return serve(settings);
    } catch (const std::exception& failure) {
        std::cerr << program_name << ": " << failure.what() << "\n";
        return 1;
    }
}
