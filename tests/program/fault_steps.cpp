/*
 * Implements the text checks and the standard published content that rows of several groups share.
 */
#include "fault_steps.h"

#include <map>
#include <string>
#include <vector>

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Output without lines gives an empty string, as back() must not be called on an empty vector.
std::string last_line_of(const std::string& output) {
    const auto lines = lines_of(output);
    return lines.empty() ? std::string() : lines.back();
}

void serve_published(FaultScene& s) { s.serve_published(); }

std::vector<ZipMemberSpec> published_with(std::vector<ZipMemberSpec> extra) {
    std::vector<ZipMemberSpec> members{zip_member("app.txt", "new"),
                                       zip_member("lib/x.txt", "new x"),
                                       zip_member("new.txt", "added")};
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
}

// Keep this in step with the three members in published_with, names and contents alike.
std::map<std::string, std::string> published_files() {
    return {{"app.txt", "new"}, {"lib/x.txt", "new x"}, {"new.txt", "added"}};
}
