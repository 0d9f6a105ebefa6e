#pragma once
// Files built into the binary: the UI bundle and the application icon.
#include <cstddef>
#include <string_view>
#include <vector>

namespace corvane::shell {

struct EmbeddedFile {
    std::string_view path;  // relative to the bundle root, '/'-separated
    const unsigned char* data;
    std::size_t size;
};

// Every file of the UI bundle (generated at build time from the UI's dist folder).
const std::vector<EmbeddedFile>& ui_bundle_files();

// The 256 × 256 application icon, PNG with alpha (generated at build time).
const std::vector<EmbeddedFile>& app_icon_files();

// The file at `path`, or null.
const EmbeddedFile* find_file(const std::vector<EmbeddedFile>& files, std::string_view path);

// Content type for a bundle path, from its extension; "application/octet-stream" when unknown.
// A bare MIME type; the server of the app scheme adds the charset for text types.
std::string_view mime_type_for(std::string_view path);

}  // namespace corvane::shell
