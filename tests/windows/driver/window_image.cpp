/*
 * Copies an X window's pixels into a packed RGB buffer, which can then be searched for dark pixels
 * or saved as a picture. capture() opens a display connection of its own for the call and fills
 * the buffer row by row, three bytes to a pixel; dark_pixels() and save_ppm() rely on that layout.
 */
#include "window_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroy {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The top bit of a channel mask gives its place; the masks of a 24-bit visual are 8 bits wide.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    // For the mask 0xff00 the shift ends at 8 and the mask at 0xff, so pixel 0x123456 gives 0x34.
    // A narrower channel is stretched to 0..255: 31 under a 5-bit mask becomes 255. A zero mask
    // gives 0, with 1 as the divisor.
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
}

}  // namespace

WindowImage WindowImage::capture(unsigned long window) {
    const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) {
        throw std::runtime_error("no X display");
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0) {
        throw std::runtime_error("the window is gone");
    }
    const std::unique_ptr<XImage, ImageDestroy> image(
        XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!image) {
        throw std::runtime_error("cannot read the window's pixels");
    }
    WindowImage result;
    result.width_ = attributes.width;
    result.height_ = attributes.height;
    result.rgb_.reserve(static_cast<std::size_t>(result.width_) * result.height_ * 3);
    for (int y = 0; y < result.height_; ++y) {
        for (int x = 0; x < result.width_; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            result.rgb_.push_back(channel(pixel, image->red_mask));
            result.rgb_.push_back(channel(pixel, image->green_mask));
            result.rgb_.push_back(channel(pixel, image->blue_mask));
        }
    }
    return result;
}

int WindowImage::dark_pixels(int x, int y, int w, int h) const {
    int count = 0;
    // The rectangle is cut off at the right and bottom edges only, so x and y must not be
    // negative.
    for (int row = y; row < y + h && row < height_; ++row) {
        for (int column = x; column < x + w && column < width_; ++column) {
            const std::size_t at = (static_cast<std::size_t>(row) * width_ + column) * 3;
            // Dark means a channel average below 128: pure blue, with a sum of 255, counts, while
            // mid grey at 384 does not.
            if (rgb_[at] + rgb_[at + 1] + rgb_[at + 2] < 3 * 128) {
                ++count;
            }
        }
    }
    return count;
}

// Binary mode keeps pixel bytes that equal a line feed from being translated.
void WindowImage::save_ppm(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << " " << height_ << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb_.data()), static_cast<std::streamsize>(rgb_.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}
