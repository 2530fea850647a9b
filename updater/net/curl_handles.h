/*
 * Lets std::unique_ptr own libcurl's C objects: the type of the pointer picks the overload that
 * calls the matching release function, and for a header list that frees its whole chain.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

// Owners of libcurl's C objects.
struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, CurlFree>;
using UrlHandle = std::unique_ptr<CURLU, CurlFree>;
using HeaderList = std::unique_ptr<curl_slist, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;
