#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What a window shows, read from the X server: its pixels as 8-bit RGB.
class WindowImage {
public:
    // Reads the window's current content. Throws std::runtime_error.
    static WindowImage capture(unsigned long window);

    int width() const { return width_; }
    int height() const { return height_; }
    // How many pixels in the rectangle are dark (text, lines), not the light background.
    int dark_pixels(int x, int y, int w, int h) const;
    // Writes the image as a binary PPM file, which image tools convert to anything.
    void save_ppm(const std::filesystem::path& path) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> rgb_;
};
