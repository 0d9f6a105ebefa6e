#include "server/release_page.hpp"

#include <gtest/gtest.h>

namespace corvane::server {
namespace {

TEST(ReleasePage, NotesAreEscapedOneParagraphPerLine) {
    const std::string html =
        release_page_html({"2.1.0", "Nouveau tableau de bord\n\n<script>alert(\"x\")</script> & co",
                           "2027-01-15T10:00:00.000Z"});
    EXPECT_NE(html.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(html.find("Corvane Tessaly v2.1.0"), std::string::npos);
    EXPECT_NE(html.find("Publiée le 15/01/2027"), std::string::npos);
    EXPECT_NE(html.find("<p>Nouveau tableau de bord</p>\n<p></p>\n"
                        "<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co</p>"),
              std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST(ReleasePage, EmptyNotesAndUnknownVersion) {
    EXPECT_NE(release_page_html({"2.1.0", "", "2027-01-15T10:00:00.000Z"})
                  .find("Aucune note pour cette version."),
              std::string::npos);
    const std::string missing = release_not_found_html("9<b>");
    EXPECT_NE(missing.find("Version introuvable"), std::string::npos);
    EXPECT_NE(missing.find("9&lt;b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace corvane::server
