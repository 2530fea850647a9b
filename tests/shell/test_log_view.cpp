// The log view in a real window (the test runs under xvfb-run): its size in characters and
// lines of its font, its missing scroll bars, and lines logged on other threads, also before
// the view exists.

// GoogleTest first: the X headers that FLTK pulls in define macros such as None.
#include <gtest/gtest.h>

#include "log_view.h"
#include "updater/log/log.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <cstdlib>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int columns = 50;
constexpr int lines = 20;

// Reaches the scroll bars, which the toolkit keeps to itself.
class InspectedLogView : public LogView {
public:
    using LogView::LogView;
    bool shows_a_scroll_bar() const { return shown(mVScrollBar) || shown(mHScrollBar); }

private:
    static bool shown(const Fl_Widget* bar) {
        return bar->visible() && bar->w() > 0 && bar->h() > 0;
    }
};

class LogViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Fl::lock();
        send_log_lines_to_window();
    }

    void SetUp() override {
        window = new Fl_Double_Window(600, 400, "log view test");
        view = new InspectedLogView(75, 50, columns, lines);
        window->end();
        window->show();
        settle();
    }
    void TearDown() override {
        show_log_lines_in(nullptr);
        delete window;
    }

    static void settle() {
        for (int i = 0; i < 20; ++i) {
            Fl::check();
        }
    }

    // Whether the character at `position` lies in the visible part of the view.
    bool visible(int position) const {
        int x = 0;
        int y = 0;
        return view->position_to_xy(position, &x, &y) != 0;
    }

    std::string text() const {
        char* raw = view->buffer()->text();
        std::string copy = raw;
        std::free(raw);
        return copy;
    }

    static std::string numbered_lines(int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) {
            text += "line " + std::to_string(i) + "\n";
        }
        return text;
    }

    Fl_Double_Window* window = nullptr;
    InspectedLogView* view = nullptr;
};

}  // namespace

// Also once the text outgrows the view: a scroll bar appearing then would narrow the text.
TEST_F(LogViewTest, HoldsFiftyCharactersOnALineAndWrapsTheFiftyFirst) {
    for (const int lines_before : {0, 2 * lines}) {
        SCOPED_TRACE(std::to_string(lines_before) + " lines before");
        view->buffer()->text(numbered_lines(lines_before).c_str());
        const int line_start = view->buffer()->length();
        view->append(std::string(columns, '0'));
        settle();
        EXPECT_EQ(view->count_lines(line_start, view->buffer()->length(), true), 1)
            << "fifty characters wrapped";

        view->append("0");
        settle();
        EXPECT_EQ(view->count_lines(line_start, view->buffer()->length(), true), 2)
            << "the 51st did not wrap";
    }
}

TEST_F(LogViewTest, ShowsTwentyLinesAndDoesNotFollowNewOnes) {
    const std::string first_twenty = numbered_lines(lines);
    view->append(first_twenty);
    view->append("line 21\nline 22\n");
    settle();

    EXPECT_TRUE(visible(0));
    EXPECT_TRUE(visible(static_cast<int>(first_twenty.size()) - 2)) << "line 20 is hidden";
    EXPECT_FALSE(visible(static_cast<int>(first_twenty.size()) + 1)) << "line 21 is shown";
    EXPECT_FALSE(view->shows_a_scroll_bar());
}

TEST_F(LogViewTest, LinesLoggedOnOtherThreadsArriveInOrder) {
    show_log_lines_in(view);
    constexpr int count = 500;
    std::thread worker([] {
        for (int i = 1; i <= count; ++i) {
            tPrint("line " + std::to_string(i));
        }
    });

    const std::string expected = numbered_lines(count);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text().size() < expected.size() && std::chrono::steady_clock::now() < give_up) {
        Fl::wait(0.1);
    }
    worker.join();
    settle();
    EXPECT_EQ(text(), expected);
}

TEST_F(LogViewTest, LinesLoggedBeforeAViewIsShownWaitForIt) {
    // As when the window takes longer to appear than the first tick of the timer.
    std::thread worker([] {
        tPrint("early 1");
        tPrint("early 2");
    });
    worker.join();
    settle();
    EXPECT_EQ(text(), "");

    show_log_lines_in(view);
    tPrint("later");
    settle();

    EXPECT_EQ(text(), "early 1\nearly 2\nlater\n");
}

// A burst appended at once held the event loop for as long as the toolkit took over all of
// it; a slice per turn keeps the loop turning, and the lines still arrive whole and in order.
TEST_F(LogViewTest, ABurstArrivesASliceAtATimeWholeAndInOrder) {
    constexpr int count = 20'000;  // far more than one slice
    for (int i = 1; i <= count; ++i) {
        tPrint("line " + std::to_string(i));
    }
    const std::string expected = numbered_lines(count);

    show_log_lines_in(view);
    const std::string first = text();
    EXPECT_LT(first.size(), expected.size()) << "the whole burst in one turn";
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(expected.compare(0, first.size(), first), 0) << "not the oldest lines";
    EXPECT_EQ(first.back(), '\n') << "a line cut in two";

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text().size() < expected.size() && std::chrono::steady_clock::now() < give_up) {
        Fl::wait(0.01);
    }
    EXPECT_EQ(text(), expected);
}
