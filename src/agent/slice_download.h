#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/http/transport.h"

namespace agent {

// The slice-download client's transport: keep-alive off, 2 s connect timeout, no proxy.
// A download that moves no byte for `stall_limit` fails instead of holding its caller.
platform::http::TransportOptions SliceDownloadOptions(
    std::chrono::milliseconds stall_limit = std::chrono::seconds(60));

// The process's slice-download client, made on first use and never destroyed.
platform::http::Transport& DefaultHTTPClient();

// Downloads an object-list slice into `path` (created or truncated, mode 0644, its folder
// made when missing) and returns the answer's Content-Length. On failure the caller records
// the size as -1 and removes the partial file; error texts name the URL without its query.
// Once *stop is set the download ends between two reads, failing with "download stopped"
// and leaving no file behind.
platform::Result<int64_t> downloadFile2Local(platform::http::Transport& client,
                                                           const std::string& url, const std::string& path,
                                                           const std::atomic<bool>* stop = nullptr);

}  // namespace agent
