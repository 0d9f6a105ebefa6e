#include "agent/web/embedded_files.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

TEST(MimeType, FromTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"index.html", "text/html"},
        {"assets/index-3f9a.js", "text/javascript"},
        {"assets/INDEX.CSS", "text/css"},
        {"favicon.svg", "image/svg+xml"},
        {"fonts/a.woff2", "font/woff2"},
        {"README", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(FindFile, ExactPathOnly) {
    static const unsigned char a[] = "a";
    static const unsigned char b[] = "bb";
    const std::vector<EmbeddedFile> files = {{"index.html", a, 1}, {"assets/x.js", b, 2}};
    ASSERT_NE(find_file(files, "assets/x.js"), nullptr);
    EXPECT_EQ(find_file(files, "assets/x.js")->size, 2u);
    EXPECT_EQ(find_file(files, "x.js"), nullptr);
    EXPECT_EQ(find_file(files, "INDEX.HTML"), nullptr);
}

}  // namespace
}  // namespace corvane::shell
