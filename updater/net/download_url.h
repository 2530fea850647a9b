#pragma once

#include <string>

// A manifest entry with a blank ("b c.zip") goes into the URL as it stands; URLs hold no
// blanks, so it is sent percent-encoded.
std::string with_blanks_encoded(const std::string& url);
